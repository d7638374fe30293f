#pragma once
// What the engine needs from the application to run plugins: its plugin
// registry and the services behind each plugin's pluginHelper module. The
// engine knows plugins only by their registry key; the application
// (main/plugin_manager/plugin_resource_host.h) installs the one host at
// start-up, before any plugin is made, and tests may put a fake in its
// place.
//
// Threads and the GIL: FindPlugin and UnsubscribePlugin are called without
// the GIL and take none; every other call is made with the GIL held, from
// plugin code, and raises into it as the plugin language's exceptions. A
// key that is not registered makes a service do nothing and give False /
// None, as the registry's own services do.
#include <memory>
#include <string>

#include <pybind11/embed.h>

namespace quenby::datamodel {
struct PluginModel;
}  // namespace quenby::datamodel

namespace quenby::pluginhost {

namespace py = pybind11;

// One plugin's registration as its helper module holds it: message sending
// is on every plugin's busy road, so the key is looked up once, here, and
// not per message.
class PluginRegistration {
 public:
  virtual ~PluginRegistration() = default;
  // SendTolvane(eventkey, value, redundantmode); nothing once the plugin is
  // no longer registered.
  virtual void SendMessage(py::handle eventkey, py::handle value, py::handle redundantmode) = 0;
};

class PluginHost {
 public:
  virtual ~PluginHost() = default;

  // ---- registry (no GIL) ----
  // The registered model with this key, or null.
  virtual std::shared_ptr<datamodel::PluginModel> FindPlugin(const std::string& pluginKey) = 0;
  // Unregisters the plugin named `pluginName`; false when none is.
  virtual bool UnsubscribePlugin(const std::string& pluginName) = 0;
  // The registration of the plugin with this key (one that never sends for
  // a key not registered).
  virtual std::shared_ptr<PluginRegistration> BindPlugin(const std::string& pluginKey) = 0;

  // ---- services (GIL held) ----
  virtual bool WriteValue(const std::string& pluginKey, py::handle key, py::handle value) = 0;
  virtual py::object ReadValue(const std::string& pluginKey, py::handle key) = 0;
  virtual py::object ReadValueWithDefault(const std::string& pluginKey, py::handle key,
                                          py::handle default_) = 0;
  virtual py::object HTTPAccess(const std::string& pluginKey, py::handle method, py::handle url,
                                py::handle params, py::handle headers, py::handle cookies,
                                py::handle data, py::handle json) = 0;
  // The class of HTTPAccess's results (pluginHelper.HttpResult).
  virtual py::object HttpResultType() = 0;

  // Globals that only some plugins get, chosen by the plugin's name, added
  // to `globals` before its program runs.
  virtual void AddPluginGlobals(const std::string& pluginName, py::dict globals) = 0;
};

// Installs `host` (never freed: plugins may use it until the process ends)
// and gives the one it replaces, or null.
PluginHost* Install(PluginHost* host);
// The installed host; throws std::logic_error when none is.
PluginHost& Host();

}  // namespace quenby::pluginhost
