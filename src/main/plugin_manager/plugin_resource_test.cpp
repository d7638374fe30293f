/*
 * Tests the plugin registry and the services plugins reach through pluginHelper: saved values,
 * message sending and HTTP access. Registry tests call the C++ functions directly; the others run
 * Python snippets in a PluginSandbox and then compare Python results, the save store, the
 * uploader's buffer or the requests a fake server received. Registry, store, buffer and uploader
 * are process-wide, so the fixtures reset the first two, and tests that count messages empty the
 * buffer themselves. The interpreter lock must be held around sandbox use and is released while
 * the uploader is started or stopped.
 */
#include "main/plugin_manager/plugin_resource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <atomic>
#include <regex>
#include <thread>

#include "core/file/savemanager.h"
#include "core/file/textfileio.h"
#include "core/pyembed.h"
#include "main/plugin_manager/plugin_resource_host.h"
#include "main/uploader.h"
#include "platform/httpclient.h"
#include "support/https_fake.h"
#include "support/memory_cap.h"
#include "support/plugin_sandbox.h"

namespace py = pybind11;
namespace fs = std::filesystem;
using namespace quenby;
using quenby::testing::PluginSandbox;
namespace res = quenby::plugin_resource;

namespace {

// A model with a name only: no key, as before registration, and default raw data.
res::ModelPtr Model(const std::string& name) {
  return std::make_shared<datamodel::PluginModel>(name, std::nullopt, datamodel::RawPluginData{});
}

// Clears the registry before each test and does not start the interpreter, so tests here work with
// bare models instead of sandboxes.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { res::ResetRegistryForTesting(); }
};

// Gives each test its own temporary application folder, an emptied registry and a reset store.
class ServicesTest : public ::testing::Test {
 protected:
  // Runs once per suite, and the HTTP suite derived from this fixture runs it again, so Start() is
  // called twice when both suites share a process.
  static void SetUpTestSuite() { pyembed::Start(); }
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/plugin_resourceXXXXXX";
    root_ = mkdtemp(tmpl);
    // The path is switched before the store is reset, so that the store does not start over on the
    // previous test's folder.
    textfileio::SetAppPathForTesting(root_);
    savemanager::ResetStoreForTesting();
    res::ResetRegistryForTesting();
  }
  void TearDown() override {
    // Has to come before the removal, or a late write would find its folder gone.
    savemanager::SettleTrailingWriteForTesting();  // a save held back may still be due
    fs::remove_all(root_);
  }
  fs::path root_;
};

// Comparing the Python repr also checks types: 5 and '5' differ, as do 1 and True, which Python's
// == would treat as equal.
std::string Repr(py::handle h) { return py::repr(h).cast<std::string>(); }

}  // namespace

TEST_F(RegistryTest, SubscribeRefusesDuplicateNamesSilently) {
  // The third name differs in case only and must be accepted, since names are compared exactly.
  auto a = Model("Alpha"), dup = Model("Alpha"), lower = Model("alpha");
  ::testing::internal::CaptureStdout();
  auto key = res::SubscribePlugin(a);
  EXPECT_FALSE(res::SubscribePlugin(dup).has_value());
  EXPECT_FALSE(res::SubscribePlugin(nullptr).has_value());
  EXPECT_TRUE(res::SubscribePlugin(lower).has_value());
  // Two lines for four calls: the duplicate and the null model are refused without any output.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "-> SubscribePlugin Alpha\n-> SubscribePlugin alpha\n");
  ASSERT_TRUE(key.has_value());
  // The form of a random (version 4) UUID: the third group starts with 4, the fourth with 8, 9, a
  // or b.
  EXPECT_TRUE(std::regex_match(
      *key, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_FALSE(a->key.has_value()) << "the caller stores the key";
  EXPECT_EQ(res::GetPluginByKey(*key), a);
  EXPECT_EQ(res::GetPluginByName("Alpha"), a);
  EXPECT_EQ(res::GetPluginByName(""), nullptr);
  EXPECT_EQ(res::GetPluginByKey(""), nullptr);
  // Compares pointers, so it checks that the registered objects themselves come back, in the order
  // they were subscribed.
  EXPECT_EQ(res::GetAllPluginModels(), (std::vector<res::ModelPtr>{a, lower}));
  EXPECT_TRUE(std::regex_match(res::PLATFORM_ID(), std::regex("[0-9a-f]{8}")));
}

TEST_F(RegistryTest, UnsubscribeOnceClearsKeyAndLeavesSnapshots) {
  auto a = Model("Alpha"), b = Model("Beta");
  ::testing::internal::CaptureStdout();
  auto ka = res::SubscribePlugin(a);
  // Done by hand because subscribing leaves the model's key unset; the test can then see that
  // unregistering clears it.
  a->key = ka;
  res::SubscribePlugin(b);
  // Taken before the removal and still holding two models after it, which shows that the returned
  // list is a copy and not a view of the registry.
  auto before = res::GetAllPluginModels();
  EXPECT_TRUE(res::UnSubscribePlugin("Alpha"));
  EXPECT_FALSE(res::UnSubscribePlugin("Alpha"));
  EXPECT_FALSE(res::UnSubscribePlugin(""));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "-> SubscribePlugin Alpha\n-> SubscribePlugin Beta\n-> UnSubscribePlugin Alpha\n");
  EXPECT_FALSE(a->key.has_value());
  // ka is the test's own copy of the key, so it can still be looked up after the model's key was
  // cleared.
  EXPECT_EQ(res::GetPluginByKey(*ka), nullptr);
  EXPECT_EQ(before.size(), 2u);
  EXPECT_EQ(res::GetAllPluginModels(), (std::vector<res::ModelPtr>{b}));
}

TEST_F(RegistryTest, EmptyNamesAreNeverDuplicates) {
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(res::SubscribePlugin(Model("")).has_value());
  EXPECT_TRUE(res::SubscribePlugin(Model("")).has_value());
  ::testing::internal::GetCapturedStdout();
  // Both unnamed models were accepted, although a second "Alpha" would be refused. An empty name
  // cannot be used for removal either, as it would not say which model is meant.
  EXPECT_EQ(res::GetAllPluginModels().size(), 2u);
  EXPECT_FALSE(res::UnSubscribePlugin(""));
  // Removed by identity instead, each exactly once, keys dead afterwards.
  auto models = res::GetAllPluginModels();
  auto key = res::SubscribePlugin(Model("Named"));
  ::testing::internal::CaptureStdout();
  // models[0] and models[1] share the empty name, so only the pointer tells them apart. The second
  // attempt with the same pointer must fail and must not remove the other unnamed model.
  EXPECT_TRUE(res::UnSubscribePluginModel(models[0]));
  EXPECT_FALSE(res::UnSubscribePluginModel(models[0]));
  EXPECT_FALSE(res::UnSubscribePluginModel(nullptr));
  EXPECT_TRUE(res::UnSubscribePluginModel(res::GetPluginByKey(*key)));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "-> UnSubscribePlugin \n-> UnSubscribePlugin Named\n");
  EXPECT_EQ(res::GetPluginByKey(*key), nullptr);
  // Three models were registered and two removed; the one left is models[1].
  EXPECT_EQ(res::GetAllPluginModels().size(), 1u);
}

TEST_F(ServicesTest, ValuesArePerPluginNameAndSurviveInTheStore) {
  pyembed::GilAcquire gil;
  // Both sandboxes are declared after the lock and so are destroyed before it is released. The
  // other tests keep the same order.
  PluginSandbox a("Counter"), b("Other");
  std::string out = a.Run(R"(
h = pluginHelper
r = [h.SaveValue('total', 5), h.ReadValue('total'), h.ReadValue('never'),
     h.ReadValueWithDefault('fresh', {'a': [1, 2.5, None, True]}), h.ReadValue('fresh'),
     h.SaveValue(5, 'five'), h.SaveValue('', (1, 'x'))]
)");
  // (the store may announce its new log file in between)
  out = std::regex_replace(out, std::regex("Create new Logfile\n"), "");
  // The seven helper calls print the plugin's name six times in all.
  EXPECT_EQ(out, "Counter\nCounter\nCounter\nCounter\nCounter\nCounter\n");
  EXPECT_EQ(
      Repr(a.Eval("r")),
      "[True, 5, None, {'a': [1, 2.5, None, True]}, {'a': [1, 2.5, None, True]}, True, True]");
  // An entry's name in the store is the key's text, an underscore and the plugin's name: 'total'
  // becomes total_Counter, the number 5 becomes 5_Counter, and an empty key leaves just _Counter.
  // The tuple (1, 'x') is stored as a JSON array.
  EXPECT_EQ(savemanager::GetValue("plugin_saves", "total_Counter"), Value(5));
  EXPECT_EQ(savemanager::GetValue("plugin_saves", "5_Counter"), Value("five"));
  EXPECT_EQ(savemanager::GetValue("plugin_saves", "_Counter"), Value::parse(R"([1,"x"])"));

  // This plugin's key maps to total_Other, so it reads None at first, and its saved 7 leaves
  // Counter's 5 alone.
  b.Run("r = [pluginHelper.ReadValue('total'), pluginHelper.SaveValue('total', 7)]");
  EXPECT_EQ(Repr(b.Eval("r")), "[None, True]");
  EXPECT_EQ(Repr(a.Eval("pluginHelper.ReadValue('total')")), "5");

  // Null counts as missing for the default; the default is stored.
  savemanager::SetValue("plugin_saves", "n_Counter", nullptr);
  EXPECT_EQ(Repr(a.Eval("pluginHelper.ReadValueWithDefault('n', 3)")), "3");
  EXPECT_EQ(savemanager::GetValue("plugin_saves", "n_Counter"), Value(3));
}

TEST_F(ServicesTest, UnstorableValuesRaiseAndLeaveTheStoreUntouched) {
  pyembed::GilAcquire gil;
  PluginSandbox p("Saver");
  p.Run("pluginHelper.SaveValue('k', 'kept')");
  // Values of a kind the store has no form for raise TypeError, at any depth and also as dict
  // keys. Numbers it cannot hold raise ValueError: NaN, infinity and integers outside -(2^63) to
  // 2^64 - 1. The last two cases lie exactly one step beyond each end.
  const std::pair<const char*, PyObject*> cases[] = {
      {"{1, 2}", PyExc_TypeError},        {"object()", PyExc_TypeError},
      {"[1, {2}]", PyExc_TypeError},      {"{(1, 2): 3}", PyExc_TypeError},
      {"float('nan')", PyExc_ValueError}, {"[float('inf')]", PyExc_ValueError},
      {"2 ** 64", PyExc_ValueError},      {"-(2 ** 63) - 1", PyExc_ValueError},
  };
  for (auto& [expr, type] : cases) {
    SCOPED_TRACE(expr);
    try {
      p.Run(std::string("pluginHelper.SaveValue('k', ") + expr + ")");
      // Reached only if the call did not raise; the failure is recorded and the loop goes on to
      // the remaining cases.
      ADD_FAILURE() << "stored an unstorable value";
    } catch (py::error_already_set& e) {
      EXPECT_TRUE(e.matches(type)) << e.what();
    }
    try {
      // The key 'd' has no stored value, so the default would have to be stored, and it must pass
      // the same checks as a saved value.
      p.Run(std::string("pluginHelper.ReadValueWithDefault('d', ") + expr + ")");
      ADD_FAILURE() << "stored an unstorable default";
    } catch (py::error_already_set& e) {
      EXPECT_TRUE(e.matches(type)) << e.what();
    }
  }
  EXPECT_EQ(savemanager::GetValue("plugin_saves", "k_Saver"), Value("kept"));
  // "absent" is the fallback for a missing entry; getting it back proves that no refused default
  // was written, not even as null.
  EXPECT_EQ(savemanager::GetValue("plugin_saves", "d_Saver", "absent"), Value("absent"));
  // Edge values the store can hold, and keys json.dumps would turn into text.
  p.Run("pluginHelper.SaveValue('k', [2 ** 64 - 1, -(2 ** 63), {1: 'a', None: 'b', 2.5: 'c'}])");
  // The two integers are the largest and smallest allowed. Dict keys become text, 1 as "1" and
  // None as "null", and keep their insertion order; sorted keys would put "2.5" before "null".
  EXPECT_EQ(savemanager::GetValue("plugin_saves", "k_Saver").dump(),
            R"([18446744073709551615,-9223372036854775808,{"1":"a","null":"b","2.5":"c"}])");
  // A list holding itself is refused, not recursed into forever.
  EXPECT_THROW(p.Run("l = []\nl.append(l)\npluginHelper.SaveValue('k', l)"), py::error_already_set);
}

// A helper can outlive its plugin's registration. Its calls then return False or None instead of
// raising, and touch neither the store nor the network.
TEST_F(ServicesTest, UnregisteredKeysDoNothing) {
  pyembed::GilAcquire gil;
  PluginSandbox p("Gone");
  ::testing::internal::CaptureStdout();
  res::UnSubscribePlugin("Gone");
  ::testing::internal::GetCapturedStdout();
  // For a registered plugin the address with port 1 raises ConnectionError, so the None here shows
  // that no connection was tried. A missing URL still raises ValueError, so that check comes
  // before the registration check.
  std::string out = p.Run(R"(
h = pluginHelper
r = [h.SaveValue('k', 1), h.ReadValue('k'), h.ReadValueWithDefault('k', 3),
     h.SendTolvane('e', 1, 0), h.HTTPAccess(url='https://127.0.0.1:1/')]
try:
    h.HTTPAccess()
except ValueError as e:
    r.append(str(e))
)");
  EXPECT_EQ(out, "");
  EXPECT_EQ(Repr(p.Eval("r")), "[False, None, None, None, None, 'Invalid URL: None']");
  EXPECT_EQ(savemanager::GetValue("plugin_saves", "k_Gone", "absent"), Value("absent"));
}

TEST_F(ServicesTest, SendTolvaneBuildsFramesForExactTypesOnly) {
  pyembed::GilAcquire gil;
  PluginSandbox p("Sender");
  {
    pyembed::GilRelease nogil;
    ::testing::internal::CaptureStdout();
    uploader::InitUploader();
    uploader::StartUploader();
    ::testing::internal::GetCapturedStdout();
  }
  // Of the twelve values in the loop only 'text', 1 and 1.5 are sent. Booleans, None, containers,
  // the int subclass, non-finite floats and 2 ** 70 are dropped without an error, as is the later
  // message whose mode is a set. With the send under key 7 that makes four messages.
  p.Run(R"(
class MyInt(int):
    pass
h = pluginHelper
for v in ['text', 1, 1.5, True, False, None, [1], {'a': 1}, MyInt(3), float('nan'),
          float('inf'), 2 ** 70]:
    h.SendTolvane('ev', v, 0)
h.SendTolvane(7, 2, 1)
h.SendTolvane('ev', 3, {1})
try:
    h.SendTolvane('ev', 1)
except TypeError:
    sent_two = False
)");
  // The name exists only if the call with two arguments raised TypeError; otherwise evaluating it
  // fails.
  EXPECT_FALSE(p.Eval("sent_two").cast<bool>());
  std::vector<Value> sent;
  // Messages lie grouped in buckets; this flattens them in buffer order and leaves the buffer as
  // it is.
  for (auto& [bucket, msgs] : uploader::PeekBufferForTesting().buckets)
    for (auto& m : msgs) sent.push_back(m);
  ASSERT_EQ(sent.size(), 4u);
  const std::string space = "LocalApp@" + res::PLATFORM_ID();
  EXPECT_EQ(sent[0]["value"], Value("text"));
  EXPECT_EQ(sent[1]["value"], Value(1));
  EXPECT_EQ(sent[2]["value"], Value(1.5));
  for (auto& m : sent) {
    EXPECT_EQ(m["namespace"], Value("Sender"));
    EXPECT_EQ(m["eventspace"], Value(space));
  }
  // Mode 0 leaves the hash null, while mode 1, used for the fourth message, fills it with text.
  // That message also shows the number 7 turned into the event key "7".
  EXPECT_TRUE(sent[0]["spacehash"].is_null());
  EXPECT_EQ(sent[3]["eventkey"], Value("7"));
  EXPECT_EQ(sent[3]["redundantmode"], Value(1));
  EXPECT_TRUE(sent[3]["spacehash"].is_string());
}

// Counts over all buckets, since messages may be spread across several, and removes nothing.
size_t BufferedMessages() {
  size_t n = 0;
  for (const auto& [key, msgs] : uploader::PeekBufferForTesting().buckets) n += msgs.size();
  return n;
}

// The caller must hold the interpreter lock: it is released here for the duration of the start and
// taken again on return. The uploader's console output is captured and thrown away.
void StartUploading() {
  pyembed::GilRelease nogil;
  ::testing::internal::CaptureStdout();
  uploader::InitUploader();
  uploader::StartUploader();
  ::testing::internal::GetCapturedStdout();
}

// Counterpart of StartUploading with the same precondition. It does not empty the buffer, so tests
// that count messages do that separately.
void StopUploading() {
  pyembed::GilRelease nogil;
  ::testing::internal::CaptureStdout();
  uploader::StopUploader();
  ::testing::internal::GetCapturedStdout();
}

// The helper module binds the plugin's registration once; sending must
// still stop the moment the plugin is unregistered, however it goes.
TEST_F(ServicesTest, SendTolvaneStopsTheMomentThePluginIsUnregistered) {
  pyembed::GilAcquire gil;
  StartUploading();
  // Each way a registration can end, run against a sandbox that has already sent once.
  struct Case {
    const char* name;
    std::function<void(PluginSandbox&)> unregister;
  };
  const std::vector<Case> cases = {
      {"by name", [](PluginSandbox& p) { res::UnSubscribePlugin(p.model->name); }},
      {"by model", [](PluginSandbox& p) { res::UnSubscribePluginModel(p.model); }},
      {"registry reset", [](PluginSandbox&) { res::ResetRegistryForTesting(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops what the previous case left, so that the counts below start from zero.
    uploader::TakeBufferForTesting();
    PluginSandbox p(std::string("Bound") + c.name);
    // The first send must get through: it proves that the binding works before the registration is
    // taken away.
    p.Run("pluginHelper.SendTolvane('e', 1, 0)");
    EXPECT_EQ(BufferedMessages(), 1u);
    ::testing::internal::CaptureStdout();
    c.unregister(p);
    ::testing::internal::GetCapturedStdout();
    // Tries the positional and the named form, as each could reach the binding by its own path.
    // The count has to stay at the one earlier message.
    p.Run(
        "pluginHelper.SendTolvane('e', 2, 0)\npluginHelper.SendTolvane(eventkey='e', value=3, "
        "redundantmode=1)");
    EXPECT_EQ(BufferedMessages(), 1u);
  }
  StopUploading();
}

// While uploading is off nothing of the message is converted: an event key
// that is not text is not even asked for its str() form.
TEST_F(ServicesTest, SendTolvaneConvertsNothingWhileUploadingIsOff) {
  pyembed::GilAcquire gil;
  PluginSandbox p("Quiet");
  // Uploading may still be on from an earlier test, so it is switched off explicitly and the
  // buffer emptied afterwards.
  StopUploading();
  uploader::TakeBufferForTesting();
  p.Run(R"(
asked = []
class Key:
    def __str__(self):
        asked.append(1)
        return 'key'
pluginHelper.SendTolvane(Key(), 1, 1)
)");
  EXPECT_EQ(Repr(p.Eval("asked")), "[]");
  EXPECT_EQ(BufferedMessages(), 0u);
  StartUploading();
  p.Run("pluginHelper.SendTolvane(Key(), 1, 1)");
  // One entry, so the key's str() form is asked for exactly once per message sent; it also shows
  // that the earlier empty list was not due to a faulty Key class.
  EXPECT_EQ(Repr(p.Eval("asked")), "[1]");
  ASSERT_EQ(BufferedMessages(), 1u);
  EXPECT_EQ(uploader::PeekBufferForTesting().buckets.back().second[0]["eventkey"], "key");
  StopUploading();
}

// The fast-call function binds arguments as the declared signature does;
// whatever does not bind fails with the same TypeError as before.
TEST_F(ServicesTest, SendTolvaneArgumentsByPositionAndName) {
  pyembed::GilAcquire gil;
  PluginSandbox p("Args");
  StartUploading();
  uploader::TakeBufferForTesting();
  // The four good calls cover all positions, all names, names out of order and a mix of both. The
  // six bad ones are: too few arguments, too many, an unknown name, eventkey given twice, none at
  // all, and a missing redundantmode with the others named.
  p.Run(R"(
h = pluginHelper
h.SendTolvane('a', 1, 0)
h.SendTolvane(eventkey='b', value=2, redundantmode=0)
h.SendTolvane('c', redundantmode=0, value=3)
h.SendTolvane('d', 4, redundantmode=0)
errors = []
for args, kwargs in [(('e', 1), {}), (('e', 1, 0, 5), {}), (('e', 1), {'mode': 0}),
                     (('e', 1, 0), {'eventkey': 'f'}), ((), {}),
                     ((), {'eventkey': 'e', 'value': 1})]:
    try:
        h.SendTolvane(*args, **kwargs)
    except TypeError as e:
        errors.append(str(e).split(chr(10))[0])
)");
  std::vector<Value> sent;
  for (auto& [bucket, msgs] : uploader::PeekBufferForTesting().buckets)
    for (auto& m : msgs) sent.push_back(m);
  ASSERT_EQ(sent.size(), 4u);
  const char* keys[] = {"a", "b", "c", "d"};
  for (int i = 0; i < 4; ++i) {
    // Keys a to d carry the values 1 to 4, so a swapped argument or a changed order shows up here.
    EXPECT_EQ(sent[i]["eventkey"], keys[i]);
    EXPECT_EQ(sent[i]["value"], i + 1);
  }
  // Only the first line of each message is compared; the snippet cuts the rest off at the first
  // line break.
  const std::string line =
      "'SendTolvane(): incompatible function arguments. The following argument types are "
      "supported:'";
  EXPECT_EQ(Repr(p.Eval("errors")),
            "[" + line + ", " + line + ", " + line + ", " + line + ", " + line + ", " + line + "]");
  StopUploading();
}

// Text that UTF-8 cannot carry is the plugin's mistake, not a value to drop
// quietly: the call raises the plugin language's UnicodeEncodeError and
// nothing of it is queued (not one item of a group), while the good messages
// around it go on in their order.
TEST_F(ServicesTest, TextUtf8CannotCarryRaisesAndQueuesNothingOfTheCall) {
  pyembed::GilAcquire gil;
  // The sandbox takes the collector's name because AddPluginGlobals ignores other names, and the
  // group cases below need AddTolvaneMessageGroup.
  PluginSandbox p(res::kCollectorPluginName);
  ::testing::internal::CaptureStdout();  // the log collector names its folder
  res::ResourceHost().AddPluginGlobals(res::kCollectorPluginName, p.globals);
  ::testing::internal::GetCapturedStdout();
  StartUploading();
  // outcome() takes a function so that the bad call runs inside its try block. It answers
  // 'UnicodeEncodeError' only if the message also speaks of surrogates; any other result comes
  // back as different text and fails the comparison.
  p.Run(R"(
h = pluginHelper
class Odd:
    def __str__(self):
        return 'a\ud800'
def outcome(call):
    try:
        r = call()
    except UnicodeEncodeError as e:
        return 'UnicodeEncodeError' if 'surrogates not allowed' in str(e) else str(e)
    except Exception as e:
        return type(e).__name__ + ': ' + str(e)
    return 'returned ' + repr(r)
def good(key):
    return {'namespace': 'n', 'eventkey': key, 'value': 1}
)");
  struct Case {
    const char* name;
    const char* call;
  };
  const std::vector<Case> cases = {
      {"key", R"(h.SendTolvane('bad\ud800', 1, False))"},
      {"value", R"(h.SendTolvane('k', 'v\udc00', False))"},
      {"value with hashes", R"(h.SendTolvane('k', '\udfff', 1))"},
      {"key by name", R"(h.SendTolvane(value=1, redundantmode=0, eventkey='\ud800'))"},
      {"key of a message dropped for its value", R"(h.SendTolvane('\ud800', [1], 0))"},
      {"text inside the mode", R"(h.SendTolvane('k', 1, ['\ud800']))"},
      {"key's str()", R"(h.SendTolvane(Odd(), 1, 0))"},
      {"group item",
       R"(AddTolvaneMessageGroup([good('g1'), {'eventkey': 'k', 'value': 'v\ud800'}, good('g2')], 100))"},
      {"group key inside an item", R"(AddTolvaneMessageGroup([good('g1'), {'\ud800': 1}], 100))"},
      {"group timestamp", R"(AddTolvaneMessageGroup([good('g1')], '\ud800'))"},
  };
  // Takes the buffer instead of peeking, so each reading also empties it. A message without an
  // event key would show up as "?".
  auto queuedKeys = [] {
    std::vector<std::string> keys;
    for (auto& [bucket, msgs] : uploader::TakeBufferForTesting().buckets)
      for (auto& m : msgs) keys.push_back(m.value("eventkey", std::string("?")));
    return keys;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uploader::TakeBufferForTesting();
    // Good messages on both sides of the bad call show that it neither loses what was queued
    // before nor blocks what follows.
    p.Run(std::string("h.SendTolvane('before', 1, 0)\nr = outcome(lambda: ") + c.call +
          ")\nh.SendTolvane('after', 2, 1)");
    EXPECT_EQ(p.Eval("r").cast<std::string>(), "UnicodeEncodeError");
    EXPECT_EQ(queuedKeys(), (std::vector<std::string>{"before", "after"}));
  }
  // The same calls with good text are queued whole, so the checks above
  // could see what a bad one left behind.
  p.Run(R"(
h.SendTolvane('k', 'v', 1)
AddTolvaneMessageGroup([good('g1'), good('g2')], 100)
)");
  EXPECT_EQ(queuedKeys(), (std::vector<std::string>{"k", "g1", "g2"}));
  StopUploading();
}

// Adds nothing to the fixture; it only gives the HTTP tests a suite of their own.
class HttpAccessTest : public ServicesTest {};

TEST_F(HttpAccessTest, MethodsArgumentsAndResults) {
  // One scripted answer serves all five requests. The fake is declared before the lock and
  // therefore destroyed after the lock has been released.
  quenby::testing::HttpsFake fake({{.status = 200, .body = R"({"ok": [1, 2]})"}});
  fake.TrustForThisProcess();
  pyembed::GilAcquire gil;
  PluginSandbox p("Web");
  p.globals["base"] = fake.url("/");
  // The method defaults to GET and may be given in any case; the result reports it in capitals.
  // HEAD and None are refused with ValueError, the text naming the method as it was given.
  p.Run(R"(
h = pluginHelper
r = h.HTTPAccess(url=base + 'a', params={'q': 'x y', 'n': [1, 2], 'skip': None},
                 headers={'X-Test': 'v'}, cookies={'c': '1'})
got = (type(r) is h.HttpResult, list(vars(r)), r.method, r.status_code, r.text, r.json())
posted = [h.HTTPAccess(m, base + 'b', data={'f': 'v'}).method for m in ['post', 'Put', 'PATCH']]
deleted = h.HTTPAccess('delete', base + 'c', data={'ignored': '1'}).method
errors = []
for m in ['HEAD', None]:
    try:
        h.HTTPAccess(m, base)
    except ValueError as e:
        errors.append(str(e))
)");
  EXPECT_EQ(Repr(p.Eval("got")),
            "(True, ['method', 'status_code', 'text', 'json'], 'GET', 200, '{\"ok\": [1, 2]}', "
            "{'ok': [1, 2]})");
  EXPECT_EQ(Repr(p.Eval("posted")), "['POST', 'PUT', 'PATCH']");
  EXPECT_EQ(Repr(p.Eval("deleted")), "'DELETE'");
  EXPECT_EQ(Repr(p.Eval("errors")),
            "['Unsupported HTTP method: HEAD', 'Unsupported HTTP method: None']");

  auto reqs = fake.requests();
  // One GET, three requests with a body and one DELETE; the two refused methods never reached the
  // server.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].method, "GET");
  // The space is sent as '+', a list repeats its name once per item, and a parameter set to None
  // is left out.
  EXPECT_EQ(reqs[0].path, "/a?q=x+y&n=1&n=2");
  EXPECT_EQ(reqs[0].Header("X-Test"), "v");
  EXPECT_EQ(reqs[0].Header("Cookie"), "c=1");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, "f=v");
  EXPECT_EQ(reqs[2].method, "PUT");
  EXPECT_EQ(reqs[3].method, "PATCH");
  EXPECT_EQ(reqs[4].method, "DELETE");
  // Form data given to a DELETE is accepted but not sent.
  EXPECT_EQ(reqs[4].body, "");
}

// The helper module hands no JSON argument on, but the service entry takes
// one: its body, content type and refusals are what the HTTP client once made.
TEST_F(HttpAccessTest, JsonBodyIsCompactUtf8AndRefusalsAreValueErrors) {
  quenby::testing::HttpsFake fake({{.status = 200, .body = "ok"}});
  fake.TrustForThisProcess();
  pyembed::GilAcquire gil;
  PluginSandbox p("Web");
  // Called through the interpreter, so C++ errors turn into Python ones as
  // they do for a plugin.
  py::cpp_function entry([&](py::object url, py::object json) {
    return plugin_resource::HTTPAccess(p.key, py::str("POST"), url, py::none(), py::none(),
                                       py::dict(py::arg("c") = "1"), py::none(), json);
  });
  // The JSON argument is written as Python source and evaluated, so that NaN and infinity can be
  // passed too.
  auto call = [&](const std::string& url, const char* json) { return entry(url, py::eval(json)); };
  py::object r = call(fake.url("/j"), "{'k': '\\u00fc', 'v': [1.5, None, True, 10 ** 16 * 1.0]}");
  EXPECT_EQ(Repr(r.attr("status_code")), "200");
  struct Refusal {
    std::string url;
    const char* json;
    std::string message;
  };
  for (const Refusal& c : std::vector<Refusal>{
           {fake.url("/n"), "{'x': [float('nan')]}",
            "Out of range float values are not JSON compliant"},
           {fake.url("/i"), "['ok', float('-inf')]",
            "Out of range float values are not JSON compliant"},
           {"ftp://127.0.0.1/", "'x'", "URL scheme not allowed: ftp"},
       }) {
    SCOPED_TRACE(c.json);
    try {
      call(c.url, c.json);
      ADD_FAILURE() << "sent";
    } catch (py::error_already_set& e) {
      EXPECT_TRUE(e.matches(PyExc_ValueError));
      EXPECT_EQ(std::string(py::str(e.value())), c.message);
    }
  }
  auto reqs = fake.requests();
  // The first call is the only one to arrive: both out-of-range bodies and the ftp address are
  // refused before sending.
  ASSERT_EQ(reqs.size(), 1u) << "a refused body sends nothing";
  // No spaces after separators, the umlaut as plain UTF-8 and not as an escape, and 10 ** 16 * 1.0
  // in Python's float form, 1e+16.
  EXPECT_EQ(reqs[0].body, "{\"k\":\"\u00fc\",\"v\":[1.5,null,true,1e+16]}");
  std::vector<std::string> names;
  for (const auto& [name, value] : reqs[0].headers) names.push_back(name);
  // The order of the headers is checked as well as their names, so adding or moving one in the
  // client breaks this test.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Host", "Accept", "Accept-Encoding", "Connection",
                                      "User-Agent", "Cookie", "Content-Type", "Content-Length"}));
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
}

TEST_F(HttpAccessTest, StatusRedirectsAndRefusedSchemes) {
  // The answers are used in order: 404 for the first request, 302 for the second.
  quenby::testing::HttpsFake fake({{.status = 404, .body = "missing"},
                                   {.status = 302, .headers = {{"Location", "/elsewhere"}}}});
  fake.TrustForThisProcess();
  pyembed::GilAcquire gil;
  PluginSandbox p("Web");
  p.globals["base"] = fake.url("/");
  p.Run(R"(
h = pluginHelper
r404 = h.HTTPAccess('POST', base + 'x')
r302 = h.HTTPAccess(url=base + 'y')
errs = []
for u in ['file:///etc/passwd', 'ftp://127.0.0.1/']:
    try:
        h.HTTPAccess(url=u)
    except ValueError as e:
        errs.append('ValueError')
try:
    h.HTTPAccess(url='https://127.0.0.1:1/')
except ConnectionError:
    errs.append('ConnectionError')
)");
  // An error status is an ordinary result for the plugin, with its body readable; only refused
  // addresses and failed connections raise.
  EXPECT_EQ(Repr(p.Eval("(r404.method, r404.status_code, r404.text)")), "('POST', 404, 'missing')");
  EXPECT_EQ(Repr(p.Eval("r302.status_code")), "302");
  EXPECT_EQ(Repr(p.Eval("errs")), "['ValueError', 'ValueError', 'ConnectionError']");
  EXPECT_EQ(fake.requests().size(), 2u) << "the redirect is not followed";
}

TEST_F(HttpAccessTest, AnswersPastThePluginCapRaiseValueErrorNamingIt) {
  constexpr uint64_t kTwoGB = uint64_t{2} << 30;
  // The first answer streams 2 GiB plainly, the second under gzip coding, and the third is small,
  // to show that requests still work after two stopped transfers.
  quenby::testing::HttpsFake fake({{.stream_bytes = kTwoGB},
                                   {.coding = "gzip", .stream_bytes = kTwoGB},
                                   {.status = 200, .body = "small"}},
                                  quenby::testing::HttpsFake::Mode::kHttp);
  fake.TrustForThisProcess();
  // Kept whole, either answer would pass this cap long before its end.
  quenby::testing::ScopedAddressSpaceCap cap(size_t{1} << 30);
  pyembed::GilAcquire gil;
  PluginSandbox p("Fetcher");
  p.globals["base"] = fake.url("/");
  p.Run(R"(
outcomes = []
for name in ['body', 'bomb']:
    try:
        r = pluginHelper.HTTPAccess(url=base + name)
        outcomes.append('answer of %d characters' % len(r.text))
    except ValueError as e:
        outcomes.append('ValueError: ' + str(e))
    except Exception as e:
        outcomes.append(type(e).__name__)
after = pluginHelper.HTTPAccess(url=base + 'after').text
)");
  const std::string error =
      "'ValueError: Answer body larger than the limit of 64 MiB; transfer stopped'";
  EXPECT_EQ(Repr(p.Eval("outcomes")), "[" + error + ", " + error + "]");
  EXPECT_EQ(Repr(p.Eval("after")), "'small'");
  // Ties the constant to the wording above: 64 shifted left by 20 bits is 67108864 bytes, or 64
  // MiB.
  EXPECT_EQ(http::kPluginMaxBody, size_t{64} << 20);
}

TEST_F(HttpAccessTest, SilentServerRaisesTimeoutErrorInPluginCode) {
  // The answer is held back for longer than the client waits.
  quenby::testing::HttpsFake fake({{.status = 200, .delay = 7}});
  fake.TrustForThisProcess();
  pyembed::GilAcquire gil;
  PluginSandbox p("Slow");
  p.globals["base"] = fake.url("/");
  // Only TimeoutError is caught, so a ConnectionError, or any other kind, would leave the snippet
  // and fail the test.
  p.Run(R"(
try:
    pluginHelper.HTTPAccess(url=base)
    outcome = 'answered'
except TimeoutError:
    outcome = 'TimeoutError'
)");
  EXPECT_EQ(p.Eval("outcome").cast<std::string>(), "TimeoutError");
}

TEST_F(HttpAccessTest, RequestInFlightDoesNotHoldTheInterpreterLock) {
  quenby::testing::HttpsFake fake({{.status = 200, .body = "late", .delay = 2}});
  fake.TrustForThisProcess();
  // Held by pointer because the sandbox has to be made and destroyed under the lock, while this
  // thread must give the lock up in between.
  std::unique_ptr<PluginSandbox> p;
  {
    pyembed::GilAcquire gil;
    p = std::make_unique<PluginSandbox>("Waiter");
    p->globals["base"] = fake.url("/");
  }
  std::atomic<bool> done{false};
  std::thread plugin([&] {
    pyembed::GilAcquire gil;
    py::exec("r = pluginHelper.HTTPAccess(url=base).text", p->globals);
    done = true;
  });
  // Once the fake has seen the request, the plugin thread is inside HTTPAccess, waiting for the
  // delayed answer.
  ASSERT_TRUE(fake.WaitForRequests(1));
  {
    // Blocks until the request ends if the plugin thread kept the lock.
    pyembed::GilAcquire gil;
    // Still false means that the lock was obtained while the request was under way.
    EXPECT_FALSE(done.load());
  }
  // Joined without the lock: the plugin thread needs it to finish, so holding it here would
  // deadlock.
  plugin.join();
  pyembed::GilAcquire gil;
  EXPECT_EQ(p->Eval("r").cast<std::string>(), "late");
  // Without this the sandbox would be destroyed after gil, which is declared later, and so without
  // the lock.
  p.reset();
}
