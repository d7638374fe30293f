/*
 * Forwards the engine's plugin-host interface to the plugin registry and its services. The engine
 * reaches it through a single host object, installed at start-up. Most calls name their plugin by
 * key on each use and go straight to the free functions of this namespace, while message sends go
 * through a binding obtained once and kept. The collector plugin also gets a log collector and a
 * group-send function placed in its globals.
 */
#include "main/plugin_manager/plugin_resource_host.h"

#include <utility>

#include "core/custommodule/pybridge.h"
#include "core/datamodel.h"
#include "core/pyembed.h"
#include "lib/quenbylogcollecter.h"
#include "main/plugin_manager/plugin_resource.h"
#include "main/uploader.h"

namespace quenby::plugin_resource {

namespace {

// The registry's binding as the engine holds it: one forwarding call on the
// way to the binding's own send, no look-up.
class BoundPlugin final : public pluginhost::PluginRegistration {
 public:
  explicit BoundPlugin(std::shared_ptr<PluginBinding> b) : binding_(std::move(b)) {}
  void SendMessage(py::handle eventkey, py::handle value, py::handle redundantmode) override {
    plugin_resource::SendMessage(*binding_, eventkey, value, redundantmode);
  }

 private:
  const std::shared_ptr<PluginBinding> binding_;
};

// The uploader's group send as a plugin-language function with its own
// parameter names.
py::object AddTolvaneMessageGroupFunction() {
  static py::object* fn = nullptr;  // GIL held; never freed
  if (!fn) {
    fn = new py::object(py::cpp_function(
        [](py::handle messageFrames, py::handle timestamp) {
          // Converted whole before anything is buffered: a value the
          // upload cannot carry raises in the plugin and adds nothing.
          Value frames = pybridge::ToValue(messageFrames);
          Value stamp = pybridge::ToValue(timestamp);
          // Declared after both values, so it is destroyed first and the interpreter lock is back
          // before the call returns to Python. While it lives, only the converted values may be
          // used, not the Python handles.
          pyembed::GilRelease unlocked;
          uploader::AddTolvaneMessageGroup(frames, stamp);
        },
        py::name("AddTolvaneMessageGroup"), py::arg("messageFrames") = py::list(),
        py::arg("timestamp") = 0));
  }
  return *fn;
}

class ResourcePluginHost final : public pluginhost::PluginHost {
 public:
  std::shared_ptr<datamodel::PluginModel> FindPlugin(const std::string& pluginKey) override {
    return GetPluginByKey(pluginKey);
  }
  bool UnsubscribePlugin(const std::string& pluginName) override {
    // The namespace function differs from this method only in its capital S; spelt alike, the call
    // would find the method itself and recurse.
    return UnSubscribePlugin(pluginName);
  }
  std::shared_ptr<pluginhost::PluginRegistration> BindPlugin(
      const std::string& pluginKey) override {
    // The qualifier is needed because the method's own name hides the namespace function; the same
    // holds for the forwards below.
    return std::make_shared<BoundPlugin>(plugin_resource::BindPlugin(pluginKey));
  }
  bool WriteValue(const std::string& pluginKey, py::handle key, py::handle value) override {
    return plugin_resource::WriteValue(pluginKey, key, value);
  }
  py::object ReadValue(const std::string& pluginKey, py::handle key) override {
    return plugin_resource::ReadValue(pluginKey, key);
  }
  py::object ReadValueWithDefault(const std::string& pluginKey, py::handle key,
                                  py::handle default_) override {
    return plugin_resource::ReadValueWithDefault(pluginKey, key, default_);
  }
  py::object HTTPAccess(const std::string& pluginKey, py::handle method, py::handle url,
                        py::handle params, py::handle headers, py::handle cookies, py::handle data,
                        py::handle json) override {
    return plugin_resource::HTTPAccess(pluginKey, method, url, params, headers, cookies, data,
                                       json);
  }
  py::object HttpResultType() override { return plugin_resource::HttpResultType(); }
  void AddPluginGlobals(const std::string& pluginName, py::dict globals) override {
    // The dict parameter refers to the caller's own dict, so the entries set below reach the
    // plugin's code. The send function is one shared object, while the collector is requested anew
    // on each call.
    if (pluginName != kCollectorPluginName) return;
    globals["LogCollecter"] = quenbylogcollecter::NewPythonCollecter();
    globals["AddTolvaneMessageGroup"] = AddTolvaneMessageGroupFunction();
  }
};

}  // namespace

pluginhost::PluginHost& ResourceHost() {
  static auto* host = new ResourcePluginHost();  // never freed: plugins outlive statics
  return *host;
}

void InstallPluginHost() { pluginhost::Install(&ResourceHost()); }

}  // namespace quenby::plugin_resource
