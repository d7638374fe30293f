/*
 * Runs Python snippets against the module that Get_pluginHelper builds and compares the results,
 * as repr text, with what plugins rely on. The fixture starts the interpreter once for the suite,
 * then gives each test its own data folder, a reset store and a reset plugin registry. Most tests
 * take the GIL, open a sandbox for a named plugin and read variables back from its globals. The
 * in-app log is read through logmanager and the value store through savemanager, so effects are
 * checked outside Python too.
 */
#include "core/custommodule/pluginHelper.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/file/savemanager.h"
#include "core/file/textfileio.h"
#include "core/logmanager.h"
#include "core/pyembed.h"
#include "main/plugin_manager/plugin_resource.h"
#include "support/plugin_sandbox.h"

namespace py = pybind11;
using namespace quenby;
using quenby::testing::PluginSandbox;

namespace {

class PluginHelperTest : public ::testing::Test {
 protected:
  // Every test body begins by taking the GIL, which needs a running interpreter, so this comes
  // before the first of them.
  static void SetUpTestSuite() { pyembed::Start(); }
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // array.
    char tmpl[] = "/tmp/pluginHelperXXXXXX";
    root_ = mkdtemp(tmpl);
    textfileio::SetAppPathForTesting(root_);
    savemanager::ResetStoreForTesting();
    plugin_resource::ResetRegistryForTesting();
  }
  void TearDown() override {
    // Settled while the folder still exists; removing the folder first would leave a late write
    // without its target.
    savemanager::SettleTrailingWriteForTesting();
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path root_;
};

std::string Repr(py::handle h) { return py::repr(h).cast<std::string>(); }

}  // namespace

TEST_F(PluginHelperTest, ModuleCarriesElevenAttributesInOrder) {
  // Declared first so that it is destroyed last: the sandbox and the Python references below are
  // released with the GIL still held.
  pyembed::GilAcquire gil;
  PluginSandbox p("Sample");
  // vars() keeps insertion order, so names also pins the order in which the attributes are set.
  // Each signature is the rest of the docstring's first line after the function name:
  // "ReadValue(value: object) -> object" gives "(value: object) -> object".
  py::exec(R"(
m = pluginHelper
names = [n for n in vars(m) if not n.startswith('__')]
sigs = {n: getattr(m, n).__doc__.split(n, 1)[1].splitlines()[0] for n in
        ['SaveValue', 'ReadValue', 'ReadValueWithDefault', 'HTTPAccess', 'SendTolvane']}
)",
           p.globals);
  EXPECT_EQ(Repr(p.Eval("names")),
            "['guiMaster', 'PrintLog', 'PrintLog_warn', 'PrintLog_error', 'CheckExit', "
            "'SaveValue', 'ReadValue', 'ReadValueWithDefault', 'HttpResult', 'HTTPAccess', "
            "'SendTolvane']");
  EXPECT_EQ(Repr(p.Eval("(m.__name__, m.__doc__, hasattr(m, '__file__'), m.guiMaster)")),
            "('pluginHelper', None, False, 'frame-of-Sample')");
  EXPECT_EQ(Repr(p.Eval("sigs")),
            "{'SaveValue': '(key: object, value: object) -> bool', "
            "'ReadValue': '(value: object) -> object', "
            "'ReadValueWithDefault': '(key: object, default: object) -> object', "
            "'HTTPAccess': \"(method: object = 'GET', url: object = None, params: object = None, "
            "headers: object = None, cookies: object = None, data: object = None) -> object\", "
            "'SendTolvane': '(eventkey: object, value: object, redundantmode: object) -> None'}");
}

TEST_F(PluginHelperTest, TwoModulesShareTheLogAndTypeButNotForwarders) {
  pyembed::GilAcquire gil;
  auto h =
      pluginHelper::pluginHelper::Create("k", py::none(), py::cpp_function([] { return false; }));
  py::module_ a = h->Get_pluginHelper(), b = h->Get_pluginHelper();
  EXPECT_FALSE(a.is(b));
  // Compares identity, not equality: these attributes must be the very same Python objects in both
  // modules.
  for (const char* n :
       {"guiMaster", "PrintLog", "PrintLog_warn", "PrintLog_error", "CheckExit", "HttpResult"})
    EXPECT_TRUE(a.attr(n).is(b.attr(n))) << n;
  EXPECT_FALSE(a.attr("SaveValue").is(b.attr("SaveValue")));
  EXPECT_FALSE(a.attr("CheckExit")().cast<bool>());
  // Even a helper with another key gets the same PrintLog, because that object is held in a
  // function-local static.
  auto other = pluginHelper::pluginHelper::Create("k2", py::none(), py::none());
  EXPECT_TRUE(other->Get_pluginHelper().attr("PrintLog").is(a.attr("PrintLog")));
}

TEST_F(PluginHelperTest, ArgumentErrorsReachNoService) {
  pyembed::GilAcquire gil;
  PluginSandbox p("Strict");
  // A call that raised nothing would leave the list shorter than four. SendTolvane with two
  // arguments fails its fast binding and gets its TypeError from the pybind11 fallback.
  py::exec(R"(
errors = []
for call in [lambda: pluginHelper.SendTolvane('e', 1),
             lambda: pluginHelper.SaveValue('k'),
             lambda: pluginHelper.ReadValueWithDefault(key='k'),
             lambda: pluginHelper.HTTPAccess(json={'a': 1})]:
    try:
        call()
    except TypeError:
        errors.append('TypeError')
)",
           p.globals);
  EXPECT_EQ(Repr(p.Eval("errors")), "['TypeError', 'TypeError', 'TypeError', 'TypeError']");
  EXPECT_EQ(savemanager::GetValue("plugin_saves", "k_Strict", "absent"), Value("absent"));
}

TEST_F(PluginHelperTest, LogFunctionsWriteTextFormsToTheInAppLog) {
  pyembed::GilAcquire gil;
  PluginSandbox p("Logger");
  // The list argument loses its 2, since only text items of a list become lines, while the bare
  // 1.0 and None are logged as their str() text.
  py::exec(R"(
pluginHelper.PrintLog('tag', 1.0, None, {'a': (1,)})
pluginHelper.PrintLog_warn('w', ['x', 2, 'y'])
pluginHelper.PrintLog_error(ValueError('bad'), writeFile=False)
)",
           p.globals);
  auto logs = logmanager::CachedLogs();
  // Stops the test before the unsigned subtractions below could wrap. Counting from the end leaves
  // room for entries logged earlier in the process.
  ASSERT_GE(logs.size(), 3u);
  auto& a = logs[logs.size() - 3];
  auto& b = logs[logs.size() - 2];
  auto& c = logs[logs.size() - 1];
  EXPECT_EQ(a.logtype, "log");
  EXPECT_EQ(a.LineTexts(), (std::vector<std::string>{"tag", "1.0", "None", "{'a': (1,)}"}));
  EXPECT_EQ(b.logtype, "warn");
  EXPECT_EQ(b.LineTexts(), (std::vector<std::string>{"w", "x", "y"}));
  EXPECT_EQ(c.logtype, "error");
  EXPECT_EQ(c.LineTexts(), (std::vector<std::string>{"bad"}));
  EXPECT_THROW(py::exec("pluginHelper.PrintLog('x', other=1)", p.globals), py::error_already_set);
}

// A str that UTF-8 cannot carry (a lone surrogate) is refused with the
// plugin language's own ValueError (UnicodeEncodeError) wherever a plugin
// hands text to the host, never with a cast failure.
TEST_F(PluginHelperTest, LoneSurrogatesRaiseValueError) {
  pyembed::GilAcquire gil;
  PluginSandbox p("Sample");
  // Odd hides the surrogate behind __str__, so it appears only once the host converts the object.
  // Matching the message tells the encoding error from any other ValueError, and unexpected
  // outcomes stay in bad under the call's name.
  p.Run(R"(
h = pluginHelper
class Odd:
    def __str__(self):
        return 'a\ud800'
calls = {
    'SaveValue key': lambda: h.SaveValue('\ud800', 1),
    'SaveValue key str()': lambda: h.SaveValue(Odd(), 1),
    'SaveValue value': lambda: h.SaveValue('k', '\ud800'),
    'ReadValue key': lambda: h.ReadValue('\ud800'),
    'ReadValueWithDefault key': lambda: h.ReadValueWithDefault('\ud800', 1),
    'PrintLog text': lambda: h.PrintLog('\ud800'),
    'PrintLog str()': lambda: h.PrintLog(Odd()),
    'PrintLog list item': lambda: h.PrintLog(['ok', '\ud800']),
    'PrintLog keyword': lambda: h.PrintLog('x', **{'\ud800': 1}),
    'HTTPAccess url': lambda: h.HTTPAccess('GET', 'http://127.0.0.1:9/\ud800'),
    'HTTPAccess method': lambda: h.HTTPAccess('G\ud800T', 'http://127.0.0.1:9/'),
    'HTTPAccess params': lambda: h.HTTPAccess('GET', 'http://127.0.0.1:9/', params={'\ud800': 'v'}),
    'HTTPAccess headers': lambda: h.HTTPAccess('GET', 'http://127.0.0.1:9/', headers={'h': '\ud800'}),
    'HTTPAccess data': lambda: h.HTTPAccess('POST', 'http://127.0.0.1:9/', data='\ud800'),
}
results = {}
for name, call in calls.items():
    try:
        call()
        results[name] = 'no error'
    except ValueError as e:
        results[name] = 'ValueError' if 'surrogates not allowed' in str(e) else 'ValueError: ' + str(e)
    except Exception as e:
        results[name] = type(e).__name__ + ': ' + str(e)
bad = {k: v for k, v in results.items() if v != 'ValueError'}
)");
  EXPECT_EQ(Repr(p.Eval("bad")), "{}");
  // An empty bad proves nothing unless all the calls ran, hence the count.
  EXPECT_EQ(p.Eval("len(results)").cast<int>(), 14);
  // Nothing half-done: no value was stored under a mangled key.
  EXPECT_EQ(savemanager::GetValue("plugin_saves", "k_Sample", "absent"), Value("absent"));
}
