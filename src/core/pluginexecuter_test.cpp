// Real plugin folders run end to end in the embedded interpreter, without a
// window: how a program's end, error or SystemExit is handled, and exactly
// what its globals hold.
#include "core/pluginexecuter.h"

#include <gtest/gtest.h>

#include "core/datamodel.h"
#include "core/logmanager.h"
#include "core/custommodule/safe_sys.h"
#include "core/pyembed.h"
#include "main/plugin_manager/plugin_observer.h"
#include "main/plugin_manager/plugin_resource.h"
#include "main/plugin_manager/plugin_setup.h"
#include "support/capture_stdout.h"
#include "support/plugin_world.h"

namespace quenby {
namespace {

using testing::CaptureStdout;
using testing::LogsWithLine;
using testing::PluginWorld;
using testing::WaitUntil;

// Searches the loaded list and not the registry: a short program may already have ended and been
// unregistered by the time a test asks, and its model must still be found. Gives null when no
// model has the name, so callers assert before they use it.
std::shared_ptr<datamodel::PluginModel> Loaded(const std::string& name) {
  for (const auto& m : *plugin_setup::GetLoadedPlugins())
    if (m->name == name) return m;
  return nullptr;
}

TEST(PluginThread, ProgramThatReturnsIsUnregisteredAndIdlesUntilShutdown) {
  PluginWorld world;
  world.AddPlugin("a", "Quick", "x = 1\n");
  // Capturing has to begin before activation, because the plugin threads print as soon as they
  // run.
  CaptureStdout out;
  plugin_setup::activatePlugins();
  auto model = Loaded("Quick");
  ASSERT_TRUE(model && model->executer);
  ASSERT_TRUE(WaitUntil([] { return !LogsWithLine("Quick is exited.").empty(); }));
  auto entries = LogsWithLine("Quick is exited.");
  // A plain return leaves one entry of type "log"; a program that raises leaves two, as the next
  // test shows.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].logtype, "log");
  EXPECT_EQ(plugin_resource::GetPluginByName("Quick"), nullptr);
  EXPECT_NE(out.Text().find("-> UnSubscribePlugin Quick\n"), std::string::npos);

  // Idle: the thread lives on and keeps stamping.
  auto& ex = *model->executer;
  // Any later stamp proves that the thread is still looping: the program itself was a single
  // assignment and ended long before, so only the idle loop can move the value.
  const double stamp = ex.activecall_timestamp;
  ASSERT_TRUE(WaitUntil([&] { return ex.activecall_timestamp > stamp; }, 2));
  EXPECT_FALSE(ex.thread->ended());
  EXPECT_NE(ex.thread_id.load(), 0u);

  // Shut-down is what lets the idle loop end. The reference `ex` stays valid after it because
  // `model` still holds the executer.
  pluginexecuter::ShutdownPlugins();
  EXPECT_TRUE(ex.thread->WaitFor(2));
  EXPECT_EQ(ex.thread_id.load(), 0u);  // cleared when the thread ended
}

TEST(PluginThread, ProgramThatRaisesPrintsBlockAndLogsTwice) {
  PluginWorld world;
  world.AddPlugin("a", "Boom", "raise ValueError('bad thing')\n");
  CaptureStdout out;
  plugin_setup::activatePlugins();
  // Waits for both entries, since they are written one after the other and a wait for the first
  // alone could read the list too early.
  ASSERT_TRUE(WaitUntil([] { return LogsWithLine("Boom is exited.").size() == 2; }));
  EXPECT_NE(out.Text().find("========= Plugin Execute Error =========\n"
                            "bad thing\n"
                            "========================================\n"),
            std::string::npos);
  auto entries = LogsWithLine("Boom is exited.");
  EXPECT_EQ(entries[0].logtype, "error");
  // The searched text is the second line here and the only line of the next entry, so LogsWithLine
  // matches a line at any position in an entry. The exception's own text comes last, without its
  // type name.
  EXPECT_EQ(entries[0].LineTexts(),
            (std::vector<std::string>{"Plugin Executer", "Boom is exited.", "bad thing"}));
  EXPECT_EQ(entries[1].logtype, "log");
  EXPECT_EQ(entries[1].LineTexts(), (std::vector<std::string>{"Boom is exited."}));
  EXPECT_EQ(plugin_resource::GetPluginByName("Boom"), nullptr);
}

TEST(PluginThread, SystemExitEndsTheThreadSilently) {
  PluginWorld world;
  world.AddPlugin("a", "Leaver", "raise SystemExit(3)\n");
  // A bare exit() call has to end the thread in the same way as an explicit raise, and the exit
  // code 3 of the other plugin makes no difference.
  world.AddPlugin("b", "Quitter", "import sys\nexit()\n");
  CaptureStdout out;
  plugin_setup::activatePlugins();
  for (const char* name : {"Leaver", "Quitter"}) {
    auto model = Loaded(name);
    ASSERT_TRUE(model && model->executer) << name;
    // There is no log entry to wait for in this case, so the end of the thread is the signal. The
    // checks for absent output below mean something only after it.
    ASSERT_TRUE(model->executer->thread->WaitFor(5)) << name;
    EXPECT_EQ(model->executer->thread_id.load(), 0u) << name;
    // Still registered: only the watchdog removes it, once its stamp is old.
    EXPECT_NE(plugin_resource::GetPluginByName(name), nullptr) << name;
    EXPECT_TRUE(LogsWithLine(std::string(name) + " is exited.").empty()) << name;
  }
  EXPECT_EQ(out.Text().find("Plugin Execute Error"), std::string::npos);
}

TEST(PluginThread, GlobalsHoldExactlyTheDocumentedEntries) {
  PluginWorld world;
  // The program takes the key list before the name `keys` is bound, so the list holds
  // pluginHelper, which was imported first, but not `keys` itself. The 'hostprint' entry is
  // written last, and the test relies on that order.
  world.AddPlugin("a", "Globals", R"PY(
import pluginHelper
keys = list(globals().keys())
pluginHelper.PrintLog('keys', ','.join(keys))
pluginHelper.PrintLog('metaclass', repr(__metaclass__), 'name', __name__)
pluginHelper.PrintLog('write', str(_write_([1]) == [1]), str('__file__' in globals()))
try:
    __import__('json')
except TypeError as e:
    pluginHelper.PrintLog('import1', str(e))
import sys
pluginHelper.PrintLog('sys', sys.platform)
pluginHelper.PrintLog('order', ','.join(list(__builtins__)[:8]))
__builtins__['print'] = None
import builtins
pluginHelper.PrintLog('hostprint', str(builtins.print is not None))
)PY");
  plugin_setup::activatePlugins();
  // Once the last entry is there, all the earlier ones are too, so a single wait is enough for
  // every check below.
  ASSERT_TRUE(WaitUntil([] { return !LogsWithLine("hostprint").empty(); }));
  // at() makes a missing entry or line throw and fail the test, where plain indexing would read
  // past the end.
  auto line = [](const std::string& tag) { return LogsWithLine(tag).at(0).LineTexts(); };
  EXPECT_EQ(line("keys").at(1),
            "__builtins__,_getattr_,_getitem_,_getiter_,_iter_unpack_sequence_,"
            "__metaclass__,__name__,_write_,pluginHelper");
  // The inner quotes matter: __metaclass__ is the string 'type', not the class, whose repr would
  // be <class 'type'>.
  EXPECT_EQ(line("metaclass"),
            (std::vector<std::string>{"metaclass", "'type'", "name", "__main__"}));
  EXPECT_EQ(line("write"), (std::vector<std::string>{"write", "True", "False"}));
  // The program passes one argument, 'json', so of the five required ones the four named b to e
  // are reported missing.
  EXPECT_EQ(line("import1").at(1),
            "__import__() missing 4 required positional arguments: 'b', 'c', 'd', and 'e'");
  // The value comes from the plugin's own sys object, and so it differs from the platform the
  // interpreter really runs on.
  EXPECT_EQ(line("sys").at(1), "win32");
  // __import__ keeps its place among the built-ins.
  EXPECT_EQ(line("order").at(1),
            "__name__,__doc__,__package__,__loader__,__spec__,__build_class__,__import__,abs");
  // The program set print to None in its own __builtins__ table. The real builtins module must not
  // see that change, or every other plugin would lose print.
  EXPECT_EQ(line("hostprint").at(1), "True");
}

TEST(PluginThread, OnlyTheExactCollectorNameGetsTheCollectorGlobals) {
  PluginWorld world;
  const char* probe = R"PY(
import pluginHelper
pluginHelper.PrintLog('probe', __name__, str('LogCollecter' in globals()),
                      str('AddTolvaneMessageGroup' in globals()))
)PY";
  // The rows cover the exact name, a change of case in the first letter, one character too many
  // and one too few. Together they rule out a match that ignores case or compares only a prefix.
  struct Case {
    const char* name;
    bool gets;
  } cases[] = {{"ZIDEviVoduzediz", true},
               {"zIDEviVoduzediz", false},
               {"ZIDEviVoduzediz2", false},
               {"ZIDEviVoduzedi", false}};
  int i = 0;
  for (const auto& c : cases) world.AddPlugin("p" + std::to_string(i++), c.name, probe);
  plugin_setup::activatePlugins();
  ASSERT_TRUE(WaitUntil([] { return LogsWithLine("probe").size() == 4; }));
  for (const auto& c : cases) {
    auto model = Loaded(c.name);
    ASSERT_TRUE(model && model->executer);
    // Looking into a Python dict needs the GIL. It is taken only after the wait above, because
    // holding it while waiting would keep the plugin threads from running.
    pyembed::GilAcquire gil;
    const auto& g = model->executer->plugin_globals();
    EXPECT_EQ(g.contains("LogCollecter"), c.gets) << c.name;
    EXPECT_EQ(g.contains("AddTolvaneMessageGroup"), c.gets) << c.name;
  }
}

TEST(PluginThread, TwoPluginsHaveTheirOwnSysAndModuleTable) {
  PluginWorld world;
  // Each sets a marker in its module table, waits until both markers are
  // set, then reports what its own table holds.
  auto source = [](const std::string& mine) {
    // The loop also ends when CheckExit answers False, so a plugin whose 'go' never comes can
    // still stop at shut-down.
    return "import pluginHelper, sys, time\n"
           "sys.modules['marker_" +
           mine +
           "'] = 1\n"
           "sys.argv.append('" +
           mine +
           "')\n"
           "while pluginHelper.CheckExit() and not pluginHelper.ReadValue('go'):\n"
           "    time.sleep(0.02)\n"
           "pluginHelper.PrintLog('tables', '" +
           mine +
           "', "
           "','.join(sorted(k for k in sys.modules if k.startswith('marker_'))), "
           "','.join(sys.argv), str(id(sys)))\n";
  };
  world.AddPlugin("a", "One", source("One"));
  world.AddPlugin("b", "Two", source("Two"));
  plugin_setup::activatePlugins();
  auto one = Loaded("One"), two = Loaded("Two");
  ASSERT_TRUE(one && two && one->executer && two->executer);
  ASSERT_TRUE(WaitUntil([&] {
    // Taken anew for each poll and given back in between, so that both programs can get on and set
    // their markers.
    pyembed::GilAcquire gil;
    return one->executer->safe_sys().modules.contains("marker_One") &&
           two->executer->safe_sys().modules.contains("marker_Two");
  }));
  {
    pyembed::GilAcquire gil;
    // A saved value belongs to the plugin whose helper saved it, so 'go' has to be set once
    // through each helper.
    one->executer->plugin_helper().attr("SaveValue")("go", true);
    two->executer->plugin_helper().attr("SaveValue")("go", true);
  }
  ASSERT_TRUE(WaitUntil([] { return LogsWithLine("tables").size() == 2; }));
  for (const auto& entry : LogsWithLine("tables")) {
    auto l = entry.LineTexts();
    EXPECT_EQ(l.at(2), "marker_" + l.at(1));
    EXPECT_EQ(l.at(3), l.at(1));
  }
  // Ids can be compared because `one` and `two` keep both executers alive; Python may reuse the id
  // of an object that is gone.
  EXPECT_NE(LogsWithLine("tables")[0].LineTexts().at(4),
            LogsWithLine("tables")[1].LineTexts().at(4));
}

TEST(PluginThread, CheckExitAnswersPerPluginAndStopsAtShutdown) {
  PluginWorld world;
  const char* source = R"PY(
import pluginHelper, threading, time
pluginHelper.PrintLog('ident', str(threading.get_ident()))
while pluginHelper.CheckExit():
    time.sleep(0.01)
pluginHelper.PrintLog('stopped')
)PY";
  world.AddPlugin("a", "Kept", source);
  world.AddPlugin("b", "Told", source);
  plugin_setup::activatePlugins();
  auto kept = Loaded("Kept"), told = Loaded("Told");
  ASSERT_TRUE(kept && told && kept->executer && told->executer);
  ASSERT_TRUE(WaitUntil([] { return LogsWithLine("ident").size() == 2; }));
  // The two entries can arrive in either order, so each id may match either plugin.
  for (const auto& entry : LogsWithLine("ident")) {
    const auto id = std::stoul(entry.LineTexts().at(1));
    EXPECT_TRUE(id == kept->executer->thread_id || id == told->executer->thread_id) << id;
  }
  EXPECT_NE(kept->executer->thread_id.load(), told->executer->thread_id.load());
  // Affects Told alone: its next CheckExit gives False, the loop ends, and the program returns
  // normally, which writes the exit entry.
  told->executer->TerminatePluginThread();
  ASSERT_TRUE(WaitUntil([] { return LogsWithLine("Told is exited.").size() == 1; }));
  EXPECT_TRUE(LogsWithLine("Kept is exited.").empty());
  // True means "carry on" here, despite the method's name.
  EXPECT_TRUE(kept->executer->CheckPluginShutdownFlag());

  pluginexecuter::ShutdownPlugins();
  // Read after shut-down has begun, when answers are already False. The exact comparison of
  // doubles below is right, since the same stored value is read twice.
  const double stamp = kept->executer->activecall_timestamp;
  EXPECT_FALSE(kept->executer->CheckPluginShutdownFlag());
  EXPECT_EQ(kept->executer->activecall_timestamp, stamp);  // a False answer does not stamp
  ASSERT_TRUE(kept->executer->thread->WaitFor(5));
  // Ended after shut-down began: stays registered and writes no entry.
  EXPECT_NE(plugin_resource::GetPluginByName("Kept"), nullptr);
  EXPECT_TRUE(LogsWithLine("Kept is exited.").empty());
  // Both programs left their loops and ran to their last line: Told through its own flag, Kept
  // through the general shut-down.
  EXPECT_EQ(LogsWithLine("stopped").size(), 2u);
}

TEST(PluginThread, SyntaxErrorGivesNoExecuterAndOneConsoleLine) {
  PluginWorld world;
  world.AddPlugin("a", "Broken", "def f(:\n");
  world.AddPlugin("b", "Fine", "import pluginHelper\npluginHelper.PrintLog('fine ran')\n");
  CaptureStdout out;
  auto list = plugin_setup::activatePlugins();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->name, "Broken");
  // A program that does not compile still keeps its place in the list and in the registry; only
  // its executer stays null, so code that walks the list has to check for that.
  EXPECT_EQ((*list)[0]->executer, nullptr);
  EXPECT_NE(plugin_resource::GetPluginByName("Broken"), nullptr);
  EXPECT_NE(out.Text().find("invalid syntax (<inline>, line 1)\n"), std::string::npos);
  pluginexecuter::StartPluginThread((*list)[0]);  // nothing to start
  // Fine comes after Broken in the list, so its entry shows that a failed plugin does not stop the
  // ones behind it.
  ASSERT_TRUE(WaitUntil([] { return !LogsWithLine("fine ran").empty(); }));
}

}  // namespace
}  // namespace quenby
