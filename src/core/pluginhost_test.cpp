// The helper module and the executer reach the application only through
// the installed plugin host: a fake host here records what arrives.
#include "core/pluginhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/custommodule/pluginHelper.h"
#include "core/datamodel.h"
#include "core/pluginexecuter.h"
#include "core/pyembed.h"

namespace py = pybind11;
using namespace quenby;

namespace {

// Comparing by repr keeps types apart in the recorded text: the string '7' and the number 7 would
// look alike through str(). The caller must hold the GIL.
std::string Repr(py::handle h) { return py::repr(h).cast<std::string>(); }

// Shared by pointer between the host and each registration it hands out, so a registration that
// outlives the host can still record.
struct Recorder {
  std::vector<std::string> calls;
};

class FakeRegistration : public pluginhost::PluginRegistration {
 public:
  FakeRegistration(std::shared_ptr<Recorder> r, std::string key)
      : rec_(std::move(r)), key_(std::move(key)) {}
  void SendMessage(py::handle eventkey, py::handle value, py::handle redundantmode) override {
    // SendMessage is given no plugin key, so the one recorded here shows which key the
    // registration was bound with.
    rec_->calls.push_back("SendMessage " + key_ + " " + Repr(eventkey) + " " + Repr(value) + " " +
                          Repr(redundantmode));
  }

 private:
  std::shared_ptr<Recorder> rec_;
  std::string key_;
};

class FakeHost : public pluginhost::PluginHost {
 public:
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  // FindPlugin gives this for whatever key is asked, and null until a test sets it.
  std::shared_ptr<datamodel::PluginModel> model;

  std::shared_ptr<datamodel::PluginModel> FindPlugin(const std::string& key) override {
    rec->calls.push_back("FindPlugin " + key);
    return model;
  }
  bool UnsubscribePlugin(const std::string& name) override {
    rec->calls.push_back("UnsubscribePlugin " + name);
    return true;
  }
  std::shared_ptr<pluginhost::PluginRegistration> BindPlugin(const std::string& key) override {
    rec->calls.push_back("BindPlugin " + key);
    return std::make_shared<FakeRegistration>(rec, key);
  }
  bool WriteValue(const std::string& pk, py::handle key, py::handle value) override {
    rec->calls.push_back("WriteValue " + pk + " " + Repr(key) + " " + Repr(value));
    return true;
  }
  py::object ReadValue(const std::string& pk, py::handle key) override {
    rec->calls.push_back("ReadValue " + pk + " " + Repr(key));
    // A fixed text that no test passes in, so seeing it as a result proves that the host's answer
    // travels back to the plugin code.
    return py::str("stored");
  }
  py::object ReadValueWithDefault(const std::string& pk, py::handle key,
                                  py::handle default_) override {
    rec->calls.push_back("ReadValueWithDefault " + pk + " " + Repr(key) + " " + Repr(default_));
    // The handle is only borrowed from the caller, so the returned object has to take a reference
    // of its own.
    return py::reinterpret_borrow<py::object>(default_);
  }
  py::object HTTPAccess(const std::string& pk, py::handle method, py::handle url, py::handle params,
                        py::handle headers, py::handle cookies, py::handle data,
                        py::handle json) override {
    rec->calls.push_back("HTTPAccess " + pk + " " + Repr(method) + " " + Repr(url) + " " +
                         Repr(params) + " " + Repr(headers) + " " + Repr(cookies) + " " +
                         Repr(data) + " " + Repr(json));
    return py::none();
  }
  py::object HttpResultType() override { return py::module_::import("builtins").attr("object"); }
  void AddPluginGlobals(const std::string& name, py::dict globals) override {
    rec->calls.push_back("AddPluginGlobals " + name);
    // `globals` is a py::dict passed by value, but it refers to the same Python dict, so the entry
    // shows up in the caller's globals.
    globals["ExtraFromHost"] = name;
  }
};

// Puts a fake in the real host's place for one test and gives the real one
// back afterwards.
class PluginHostTest : public ::testing::Test {
 protected:
  // The interpreter must be running before a test takes the GIL. Start also waits for the
  // host-module imports, and calling it again does not start a second interpreter.
  static void SetUpTestSuite() { pyembed::Start(); }
  void SetUp() override { previous_ = pluginhost::Install(&host_); }
  // The installed pointer is a raw one to a member of this fixture, so the real host has to be
  // back before the fixture is destroyed.
  void TearDown() override { pluginhost::Install(previous_); }

  // Needs the GIL. Puts the module straight into the globals, so the code under test uses it
  // without an import. Creating the module already records a BindPlugin call on the host.
  py::dict HelperGlobals(const std::string& key) {
    py::dict globals;
    globals["pluginHelper"] =
        pluginHelper::pluginHelper::Create(key, py::none(), py::cpp_function([] { return true; }))
            ->Get_pluginHelper();
    return globals;
  }

  FakeHost host_;
  pluginhost::PluginHost* previous_ = nullptr;
};

}  // namespace

TEST_F(PluginHostTest, EveryHelperServiceReachesTheHostWithThePluginKey) {
  pyembed::GilAcquire gil;
  // Each row gives the code to run, the repr of its result and the one call the host should see.
  // Arguments left out arrive as their defaults: HTTPAccess with only url and data reaches the
  // host with 'GET' and None for the rest.
  const struct {
    const char* code;
    const char* result;
    const char* call;
  } cases[] = {
      {"pluginHelper.SaveValue('k', [1, 'a'])", "True", "WriteValue key-7 'k' [1, 'a']"},
      {"pluginHelper.ReadValue(value='k')", "'stored'", "ReadValue key-7 'k'"},
      {"pluginHelper.ReadValueWithDefault('k', 3)", "3", "ReadValueWithDefault key-7 'k' 3"},
      {"pluginHelper.HTTPAccess(url='http://h/p', data=b'x')", "None",
       "HTTPAccess key-7 'GET' 'http://h/p' None None None b'x' None"},
      // The fast path (positional and by name) and the fallback's path.
      {"pluginHelper.SendTolvane('score', 7, 1)", "None", "SendMessage key-7 'score' 7 1"},
      {"pluginHelper.SendTolvane(value=2.5, redundantmode=0, eventkey='e')", "None",
       "SendMessage key-7 'e' 2.5 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    py::dict globals = HelperGlobals("key-7");
    // Drops the BindPlugin entry that HelperGlobals caused, so that the comparison below sees only
    // the call made by the row's code.
    host_.rec->calls.clear();
    EXPECT_EQ(Repr(py::eval(c.code, globals)), c.result);
    EXPECT_EQ(host_.rec->calls, std::vector<std::string>{c.call});
  }
}

TEST_F(PluginHostTest, ModuleBindsTheRegistrationOnceAndArgumentErrorsReachNothing) {
  pyembed::GilAcquire gil;
  py::dict globals = HelperGlobals("key-8");
  EXPECT_EQ(host_.rec->calls, std::vector<std::string>{"BindPlugin key-8"});
  host_.rec->calls.clear();
  // The three calls leave out redundantmode, add an unknown keyword and leave out the value. Each
  // has to fail while its arguments are checked, before the host or the registration hears of it.
  py::exec(R"(
errors = []
for call in (lambda: pluginHelper.SendTolvane('e', 1),
             lambda: pluginHelper.SendTolvane('e', 1, 0, extra=1),
             lambda: pluginHelper.SaveValue('k')):
    try:
        call()
    except TypeError:
        errors.append('TypeError')
)",
           globals);
  EXPECT_EQ(Repr(globals["errors"]), "['TypeError', 'TypeError', 'TypeError']");
  EXPECT_TRUE(host_.rec->calls.empty());
}

TEST_F(PluginHostTest, ExecuterAsksTheHostForThePluginAndItsExtraGlobals) {
  // Name and key differ on purpose of the checks below: FindPlugin must be asked with "key-9",
  // while AddPluginGlobals must get the model's name, "Named".
  host_.model =
      std::make_shared<datamodel::PluginModel>("Named", std::nullopt, datamodel::RawPluginData{});
  // Built before the GIL is taken, as FindPlugin is meant to be called without it. Being declared
  // first, the executer is also destroyed after `gil` has released the lock.
  pluginexecuter::PluginExecuter executer("key-9");
  pyembed::GilAcquire gil;
  EXPECT_EQ(Repr(executer.plugin_globals()["ExtraFromHost"]), "'Named'");
  const auto& calls = host_.rec->calls;
  // Searches for the two calls instead of comparing the whole list, so other host calls and their
  // order are left open.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "AddPluginGlobals Named"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "FindPlugin key-9"), calls.end());
}
