// A plugin builds widgets in its frame from its own thread (under Xvfb); the
// GUI thread runs their commands with the global lock; after the main loop
// has ended plugin calls fail with RuntimeError instead of hanging.
#include "core/custommodule/quenbyui.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/file/savemanager.h"
#include "core/file/textfileio.h"
#include "core/pluginexecuter.h"
#include "core/pyembed.h"
#include "main/plugin_manager/plugin_observer.h"
#include "main/plugin_manager/plugin_setup.h"
#include "support/plugin_world.h"
#include "ui/dispatcher.h"
#include "ui/widget.h"

namespace quenby {
namespace {

using testing::LogsWithLine;
using testing::PluginWorld;

// Runs the GUI's events until `cond` holds (at most `seconds`).
bool PumpUntil(const std::function<bool()>& cond, double seconds = 10) {
  // The test thread plays the GUI thread, so each round handles pending events before asking cond.
  // Widget calls from the plugin thread wait for this; a plain WaitUntil would leave them blocked
  // and the condition unmet.
  return testing::WaitUntil(
      [&] {
        ui::Update();
        return cond();
      },
      seconds);
}

// Reports its progress through log lines that the test waits for. "bad option" is logged after all
// widgets exist, so from then on the test can read them from the plugin's globals. The closing
// loop polls until the test saves "loop ended", or until CheckExit turns false, and only then
// makes the late configure call.
const char* kPlugin = R"PY(
import pluginHelper, quenbyui, time
base = pluginHelper.guiMaster
label = quenbyui.Label(base, text='hello', anchor='w')
label.grid(row=0, column=0, sticky='nsew', padx=(4, 4))
var = quenbyui.StringVar(value='a')
radio = quenbyui.RadioButton(base, text='B', variable=var, value='b',
                             command=lambda: pluginHelper.PrintLog('radio', var.get()))
radio.grid(row=1, column=0)
seg = quenbyui.SegmentedButton(base, values=['x', 'y'],
                               command=lambda v: pluginHelper.PrintLog('seg', v))
entry = quenbyui.Entry(base, width=120)
entry.insert(0, 'abc')
button = quenbyui.Button(base, text='go', command=lambda: pluginHelper.PrintLog('clicked', entry.get()))
button.grid(row=2, column=0)
broken = quenbyui.Button(base, text='bad', command=lambda: 1 / 0)
box = quenbyui.ScrollableFrame(base)
inner = quenbyui.Label(box, text='inside')
pluginHelper.PrintLog('built', label.cget('text'), str(quenbyui.run_on_gui(lambda: 6 * 7)))
try:
    quenbyui.Label(base, no_such_option=1)
except RuntimeError as e:
    pluginHelper.PrintLog('bad option', type(e).__name__)
while pluginHelper.CheckExit() and not pluginHelper.ReadValue('loop ended'):
    time.sleep(0.02)
try:
    label.configure(text='late')
except RuntimeError:
    pluginHelper.PrintLog('late call', 'RuntimeError')
)PY";

// Follows one plugin from building its widgets, through commands fired by the test, to a call made
// after the GUI has stopped. Several steps depend on the one before, hence the ASSERT on each
// wait.
TEST(QuenbyUi, PluginBuildsWidgetsFromItsThreadAndCommandsRunOnTheGuiThread) {
  PluginWorld world;
  ui::MainWindow root;
  ui::Frame area(root);
  world.AddPlugin("a", "Widgets", kPlugin);
  auto list = plugin_setup::activatePlugins(&area);
  ASSERT_EQ(list->size(), 1u);
  auto& ex = *(*list)[0]->executer;
  ASSERT_TRUE(ex.pluginGuiBase.valid());
  ASSERT_TRUE(PumpUntil([] { return !LogsWithLine("built").empty(); }));
  // "hello" shows that cget returns the constructor's option, and "42" is 6 * 7 computed in
  // run_on_gui and carried back to the plugin thread.
  EXPECT_EQ(LogsWithLine("built")[0].LineTexts(),
            (std::vector<std::string>{"built", "hello", "42"}));
  ASSERT_TRUE(PumpUntil([] { return !LogsWithLine("bad option").empty(); }));
  EXPECT_EQ(LogsWithLine("bad option")[0].LineTexts().at(1), "RuntimeError");

  {
    // Touching the plugin's globals and calling its objects needs the global lock, which this
    // thread does not hold by default.
    pyembed::GilAcquire gil;
    const auto& g = ex.plugin_globals();
    // guiMaster is the plugin's own frame; the widgets are its children.
    std::string labelPath = g["label"].cast<ui::Widget&>().path();
    // rfind with position 0 is a prefix test: the label's path must begin with the plugin frame's
    // path and a dot.
    EXPECT_EQ(labelPath.rfind(ex.pluginGuiBase.path() + ".", 0), 0u) << labelPath;
    // The command raises ZeroDivisionError. CallPython prints it, so invoke returns normally and
    // the lines below still run.
    g["broken"].attr("invoke")();  // printed, nothing stops
    g["button"].attr("invoke")();
    g["radio"].attr("invoke")();
    g["seg"].attr("set")("x");  // no command for set()
  }
  // No waiting is needed: this is the GUI thread, so invoke has run the command before returning.
  // "abc" is the text the script inserted into the entry.
  EXPECT_EQ(LogsWithLine("clicked")[0].LineTexts(), (std::vector<std::string>{"clicked", "abc"}));
  // The variable starts as 'a', so logging "b" shows that invoke selected the radio button before
  // running its command.
  EXPECT_EQ(LogsWithLine("radio")[0].LineTexts(), (std::vector<std::string>{"radio", "b"}));
  EXPECT_TRUE(LogsWithLine("seg").empty());

  // Dispatch has to end before "loop ended" is saved. In the other order the plugin could make its
  // late call while the GUI still served it, and no RuntimeError would be logged.
  ui::EndGuiDispatch();
  {
    pyembed::GilAcquire gil;
    ex.plugin_helper().attr("SaveValue")("loop ended", true);
  }
  // Waits without pumping events, so the plugin's late call has to fail by itself instead of being
  // served by this thread.
  ASSERT_TRUE(testing::WaitUntil([] { return !LogsWithLine("late call").empty(); }));
  plugin_observer::ShutdownPluginThreads();
}

TEST(QuenbyUi, IsAHostModuleThePluginImportHookServes) {
  PluginWorld world;
  quenbyui::Install();
  // The second call must return early; running Define again would make pybind11 throw over types
  // that are already registered.
  quenbyui::Install();
  // The hasattr filter leaves out names the module lacks, so a missing kind shows up as a gap in
  // the logged list instead of stopping the script.
  world.AddPlugin("a", "Importer", R"PY(
import pluginHelper, quenbyui
pluginHelper.PrintLog('kinds', ','.join(k for k in ['Frame', 'ScrollableFrame', 'Label', 'Button',
    'Entry', 'RadioButton', 'SegmentedButton', 'StringVar', 'run_on_gui'] if hasattr(quenbyui, k)))
pluginHelper.PrintLog('master', str(pluginHelper.guiMaster))
try:
    quenbyui.run_on_gui(lambda: 1)
except RuntimeError:
    pluginHelper.PrintLog('no gui', 'RuntimeError')
)PY");
  plugin_setup::activatePlugins();  // no window: guiMaster is None
  // No window exists here, so run_on_gui has to raise instead of waiting. This line is logged
  // last, which means "kinds" and "master" are already there for the checks below.
  ASSERT_TRUE(testing::WaitUntil([] { return !LogsWithLine("no gui").empty(); }));
  EXPECT_EQ(LogsWithLine("kinds")[0].LineTexts().at(1),
            "Frame,ScrollableFrame,Label,Button,Entry,RadioButton,SegmentedButton,StringVar,"
            "run_on_gui");
  EXPECT_EQ(LogsWithLine("master")[0].LineTexts().at(1), "None");
}

// Runs the plugin from the examples folder as it stands, so a change to the sample's variable
// names, texts or save key has to be matched here.
TEST(QuenbyUi, TheSamplePluginRuns) {
  PluginWorld world;
  const auto sample = std::filesystem::path(QUENBY_SOURCE_DIR) / "examples" / "sample_plugin";
  // The copy must be in the plugin folder before activatePlugins looks for plugins.
  std::filesystem::copy(sample, textfileio::PLUGIN_PATH() / "sample_plugin",
                        std::filesystem::copy_options::recursive);
  ui::MainWindow root;
  ui::Frame area(root);
  auto list = plugin_setup::activatePlugins(&area);
  ASSERT_EQ(list->size(), 1u);
  ASSERT_TRUE(PumpUntil([] { return !LogsWithLine("ready, count = 0").empty(); }));
  auto& ex = *(*list)[0]->executer;
  {
    pyembed::GilAcquire gil;
    ex.plugin_globals()["note"].attr("insert")(0, "hi");
    // One click raises the count from 0 to 1, updates the label and empties the entry that was
    // just filled with "hi"; the checks after it cover all three effects, the stored count
    // included.
    ex.plugin_globals()["click"].attr("invoke")();
    EXPECT_EQ(ex.plugin_globals()["shown"].attr("cget")("text").cast<std::string>(), "Clicks: 1");
    EXPECT_EQ(ex.plugin_globals()["note"].attr("get")().cast<std::string>(), "");
  }
  EXPECT_EQ(savemanager::GetValue("plugin_saves", "count_SampleCounter"), 1);
  ui::EndGuiDispatch();
  plugin_observer::ShutdownPluginThreads();
}

}  // namespace
}  // namespace quenby
