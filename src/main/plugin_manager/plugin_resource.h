#pragma once
// The plugin registry (which plugins are loaded in this run, by name and by
// registry key) and the host services behind each plugin's pluginHelper
// module: values kept per plugin in the store, single HTTP requests, and
// event messages for the uploader.
//
// Registry: PLUGIN_ID_STORE (entries id / name / key, in subscription order)
// and PLUGIN_INSTANCES (id -> model), both guarded by one registry lock.
// Registry operations are thread-safe, need no GIL and take none.
// Message sending, the one service on every plugin's busy road, does not
// look its key up per call: the helper module binds the plugin's
// registration once (BindPlugin), and an atomic flag of it tells whether the
// plugin is still registered.
//
// Services: called from plugin code with the GIL held and the calling
// plugin's registry key. A key that is not registered (never was, or was
// unsubscribed) makes a service do nothing and give False / None. Errors are
// raised into plugin code as the plugin language's exceptions. The GIL is
// released around the store, the log and HTTP; only short non-blocking
// locks (registry, upload buffer) are taken with the GIL held.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/embed.h>

#include "core/datamodel.h"

namespace quenby::plugin_resource {

namespace py = pybind11;
using ModelPtr = std::shared_ptr<datamodel::PluginModel>;

// Identifies this run in every plugin message: the first 8 lower-case hex
// digits of a random version-4 UUID, fixed at start.
const std::string& PLATFORM_ID();
// The store namespace holding the values of all plugins.
inline constexpr const char* PLUGIN_NAMESPACE = "plugin_saves";

// Registers `new_plugin` and returns its new registry key (a random UUID in
// canonical text), printing "-> SubscribePlugin <name>". A null model or a
// name already registered gives nullopt, silently. The model's own `key`
// field is left to the caller.
std::optional<std::string> SubscribePlugin(const ModelPtr& new_plugin);

// Removes the plugin named `pluginName`, printing "-> UnSubscribePlugin
// <name>", and sets the model's `key` to null. False (silently) when no
// plugin of that name is registered.
bool UnSubscribePlugin(const std::string& pluginName);

// Removes exactly this model (found by identity, so a plugin with an empty
// or shared name is removed too), printing "-> UnSubscribePlugin <name>",
// and sets its `key` to null. False when it is not registered.
bool UnSubscribePluginModel(const ModelPtr& plugin);

// The registered model with this key / name, or null (also for "").
ModelPtr GetPluginByKey(const std::string& pluginKey);
ModelPtr GetPluginByName(const std::string& pluginName);

// A snapshot of the registered models in subscription order.
std::vector<ModelPtr> GetAllPluginModels();

// One plugin's registration, held by its helper module. It stops counting
// as registered the moment the plugin is unsubscribed (or the registry is
// reset), and never counts again.
struct PluginBinding;
// The registration of the plugin with this key; for a key not registered,
// one that never counts as registered. Takes the registry lock once.
std::shared_ptr<PluginBinding> BindPlugin(const std::string& pluginKey);

// ---- services (GIL held by the caller) ----

// Stores `value` under "<str(key)>_<plugin name>" in PLUGIN_NAMESPACE. True
// when stored, False for an unregistered key. A value the store cannot hold
// raises TypeError / ValueError and leaves the store untouched.
bool WriteValue(const std::string& pluginKey, py::handle key, py::handle value);
// The stored value, or None (never written, or unregistered key).
py::object ReadValue(const std::string& pluginKey, py::handle key);
// The stored value; when missing or null, `default_` is stored and given.
// None (nothing stored) for an unregistered key.
py::object ReadValueWithDefault(const std::string& pluginKey, py::handle key, py::handle default_);
// One HTTP request (GET, POST, PUT, PATCH, DELETE; any letter case) with a
// 5 s time-out per phase, http and https only. A None url raises
// ValueError("Invalid URL: None") before the key is looked at; another
// method raises ValueError("Unsupported HTTP method: <method>"). No answer
// raises ConnectionError (TimeoutError for a time-out). Gives an HttpResult,
// or None for an unregistered key.
py::object HTTPAccess(const std::string& pluginKey, py::handle method, py::handle url,
                      py::handle params, py::handle headers, py::handle cookies, py::handle data,
                      py::handle json);
// Builds a message frame (namespace = plugin name, eventspace =
// "LocalApp@" + PLATFORM_ID) and hands it to the uploader. Values whose type
// is not exactly str, int or float, or that JSON cannot carry, are dropped.
// An event key, value or mode holding text that UTF-8 cannot carry (a lone
// surrogate) raises UnicodeEncodeError and nothing is sent. While uploading
// is off the message is dropped before anything is converted. The message
// is encoded to its upload text here, once.
void SendMessage(const std::string& pluginKey, py::handle eventkey, py::handle value,
                 py::handle redundantmode);
// The same for a bound plugin (the helper module's path).
void SendMessage(const PluginBinding& plugin, py::handle eventkey, py::handle value,
                 py::handle redundantmode);

// The HttpResult class (fields method, status_code, text, json()).
py::object HttpResultType();

// Tests only: empties the registry.
void ResetRegistryForTesting();

}  // namespace quenby::plugin_resource
