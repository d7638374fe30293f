#include "main/plugin_manager/plugin_resource.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/console.h"
#include "core/custommodule/pybridge.h"
#include "core/file/savemanager.h"
#include "core/pyembed.h"
#include "main/plugin_manager/http_error_bridge.h"
#include "main/plugin_manager/message_text.h"
#include "main/uploader.h"
#include "platform/documenttable.h"
#include "platform/httpclient.h"
#include "util/jsontext.h"

namespace quenby::plugin_resource {

struct PluginBinding {
  PluginBinding(ModelPtr m, std::string eventspace)
      : model(std::move(m)), encoder(model ? model->name : std::string(), std::move(eventspace)) {}
  std::atomic<bool> registered{false};
  const ModelPtr model;
  const MessageEncoder encoder;
};

namespace {

namespace pyb = pybridge;

// Longest a SendTolvane waits for room in the upload buffer: short beside
// the watchdog's 5 s, so a flooding plugin that asks CheckExit between its
// sends is never taken for a stale one.
constexpr double kRoomWaitSeconds = 0.1;

// The registry: entries {id, name, key} in subscription order, and the
// models by id. One lock guards both, and the models' `key` where we write it.
// Never destroyed: plugin threads and the watchdog may still use it while
// the process ends.
std::mutex g_mu;
platform::DocumentTable& g_PLUGIN_ID_STORE = *new platform::DocumentTable;
std::vector<std::pair<std::string, ModelPtr>>& g_PLUGIN_INSTANCES =
    *new std::vector<std::pair<std::string, ModelPtr>>;
// Index of the entries by registry key, with each plugin's registration as
// its helper module binds it.
std::unordered_map<std::string, ModelPtr>& g_BY_KEY =
    *new std::unordered_map<std::string, ModelPtr>;
std::unordered_map<std::string, std::shared_ptr<PluginBinding>>& g_BINDINGS =
    *new std::unordered_map<std::string, std::shared_ptr<PluginBinding>>;

ModelPtr InstanceLocked(const std::string& id) {
  for (auto& [k, m] : g_PLUGIN_INSTANCES)
    if (k == id) return m;
  return nullptr;
}

// Lookup by one field; the caller holds g_mu.
ModelPtr FindLocked(const char* field, const std::string& value) {
  if (value.empty()) return nullptr;
  const Value* entry = g_PLUGIN_ID_STORE.FindFirst(field, Value(value));
  if (!entry) return nullptr;
  return InstanceLocked((*entry)["id"].get<std::string>());
}

std::string Text(py::handle obj) { return pyb::StrText(obj); }

std::string ItemKey(py::handle key, const std::string& pluginName) {
  return Text(key) + "_" + pluginName;
}

// ---- HTTP ----

// What the client sent and got, behind HttpResult.
struct HttpResponse {
  std::string method;
  http::Response response;
};

bool g_registered = false;
PyObject* g_httpResultType = nullptr;

void Register() {
  pyb::RegisterOnce(g_registered, [](py::module_& m) {
    py::class_<HttpResponse>(m, "HttpResponse")
        .def_property_readonly("method", [](const HttpResponse& r) { return r.method; })
        .def_property_readonly("status_code",
                               [](const HttpResponse& r) { return r.response.status; })
        .def_property_readonly("text", [](const HttpResponse& r) { return r.response.Text(); })
        .def("json", [](const HttpResponse& r) {
          return pyb::HostModule("json").attr("loads")(r.response.Text());
        });
    // A plain class of the plugin language, so its fields appear in this
    // order and `json` is the response's own (uncalled) parse operation.
    py::dict ns;
    ns["__builtins__"] = pyb::HostModule("builtins");
    ns["__name__"] = "_quenby_plugin";
    py::exec(R"(
class HttpResult:
    def __init__(self, result):
        self.method = result.method
        self.status_code = result.status_code
        self.text = result.text
        self.json = result.json
)",
             ns);
    py::object cls = ns["HttpResult"];
    m.attr("HttpResult") = cls;
    g_httpResultType = cls.release().ptr();  // lives as long as the process
  });
}

// Name/value pairs from a mapping (or a sequence of pairs); a list or tuple
// value repeats its name; None values are left out.
http::Pairs ToPairs(py::handle obj, const char* what, bool repeatLists) {
  http::Pairs out;
  py::object items;
  if (PyDict_Check(obj.ptr())) {
    items = py::reinterpret_borrow<py::dict>(obj).attr("items")();
  } else if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
    items = py::reinterpret_borrow<py::object>(obj);
  } else {
    throw py::type_error(std::string(what) + " must be a dict, not " + Py_TYPE(obj.ptr())->tp_name);
  }
  for (py::handle item : items) {
    py::sequence kv = py::reinterpret_borrow<py::sequence>(item);
    if (!PySequence_Check(item.ptr()) || kv.size() != 2) {
      throw py::value_error(std::string(what) + " items must be (name, value) pairs");
    }
    std::string name = Text(kv[0]);
    py::object v = kv[1];
    if (v.is_none()) continue;
    if (repeatLists && (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()))) {
      for (py::handle e : v)
        if (!e.is_none()) out.emplace_back(name, Text(e));
    } else {
      out.emplace_back(name, Text(v));
    }
  }
  return out;
}

}  // namespace

const std::string& PLATFORM_ID() {
  static const std::string& id = *new std::string(datamodel::NewUuid4().substr(0, 8));
  return id;
}

namespace {
const std::string& EventSpace() {
  static const std::string& space = *new std::string("LocalApp@" + PLATFORM_ID());
  return space;
}
}  // namespace

std::optional<std::string> SubscribePlugin(const ModelPtr& new_plugin) {
  if (!new_plugin) return std::nullopt;
  std::string key;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (FindLocked("name", new_plugin->name)) return std::nullopt;
    key = datamodel::NewUuid4();
    g_PLUGIN_INSTANCES.emplace_back(new_plugin->id, new_plugin);
    g_PLUGIN_ID_STORE.Insert(
        Value{{"id", new_plugin->id}, {"name", new_plugin->name}, {"key", key}});
    g_BY_KEY.emplace(key, new_plugin);
    auto binding = std::make_shared<PluginBinding>(new_plugin, EventSpace());
    binding->registered.store(true, std::memory_order_release);
    g_BINDINGS.emplace(key, std::move(binding));
  }
  console::PrintLine("-> SubscribePlugin " + new_plugin->name);
  return key;
}

namespace {
// Takes `model` out of both tables and the key index; the caller holds g_mu.
void RemoveLocked(const ModelPtr& model) {
  for (const Value& entry : g_PLUGIN_ID_STORE.Search("id", Value(model->id))) {
    const std::string& key = entry["key"].get_ref<const std::string&>();
    g_BY_KEY.erase(key);
    if (auto it = g_BINDINGS.find(key); it != g_BINDINGS.end()) {
      it->second->registered.store(false, std::memory_order_release);
      g_BINDINGS.erase(it);
    }
  }
  g_PLUGIN_ID_STORE.Remove("id", Value(model->id));
  std::erase_if(g_PLUGIN_INSTANCES, [&](const auto& e) { return e.first == model->id; });
  model->key = std::nullopt;
}
}  // namespace

bool UnSubscribePlugin(const std::string& pluginName) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    ModelPtr model = FindLocked("name", pluginName);
    if (!model) return false;
    RemoveLocked(model);
  }
  console::PrintLine("-> UnSubscribePlugin " + pluginName);
  return true;
}

bool UnSubscribePluginModel(const ModelPtr& plugin) {
  if (!plugin) return false;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    bool registered = std::any_of(g_PLUGIN_INSTANCES.begin(), g_PLUGIN_INSTANCES.end(),
                                  [&](const auto& e) { return e.second == plugin; });
    if (!registered) return false;
    RemoveLocked(plugin);
  }
  console::PrintLine("-> UnSubscribePlugin " + plugin->name);
  return true;
}

ModelPtr GetPluginByKey(const std::string& pluginKey) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_BY_KEY.find(pluginKey);
  return it == g_BY_KEY.end() ? nullptr : it->second;
}

ModelPtr GetPluginByName(const std::string& pluginName) {
  std::lock_guard<std::mutex> lock(g_mu);
  return FindLocked("name", pluginName);
}

std::vector<ModelPtr> GetAllPluginModels() {
  std::lock_guard<std::mutex> lock(g_mu);
  std::vector<ModelPtr> out;
  out.reserve(g_PLUGIN_INSTANCES.size());
  for (auto& [id, m] : g_PLUGIN_INSTANCES) out.push_back(m);
  return out;
}

void ResetRegistryForTesting() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_PLUGIN_ID_STORE.Clear();
  g_PLUGIN_INSTANCES.clear();
  g_BY_KEY.clear();
  for (auto& [key, binding] : g_BINDINGS)
    binding->registered.store(false, std::memory_order_release);
  g_BINDINGS.clear();
}

std::shared_ptr<PluginBinding> BindPlugin(const std::string& pluginKey) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (auto it = g_BINDINGS.find(pluginKey); it != g_BINDINGS.end()) return it->second;
  }
  return std::make_shared<PluginBinding>(nullptr, std::string());
}

// ---- services ----

bool WriteValue(const std::string& pluginKey, py::handle key, py::handle value) {
  ModelPtr model = GetPluginByKey(pluginKey);
  if (!model) return false;
  pyb::HostPrint(model->name);
  std::string item = ItemKey(key, model->name);
  Value v = pyb::ToValue(value);  // refuses before the store is touched
  pyembed::GilRelease nogil;
  savemanager::SetValue(PLUGIN_NAMESPACE, item, std::move(v));
  return true;
}

py::object ReadValue(const std::string& pluginKey, py::handle key) {
  ModelPtr model = GetPluginByKey(pluginKey);
  if (!model) return py::none();
  pyb::HostPrint(model->name);
  std::string item = ItemKey(key, model->name);
  Value v;
  {
    pyembed::GilRelease nogil;
    v = savemanager::GetValue(PLUGIN_NAMESPACE, item);
  }
  return pyb::FromValue(v);
}

py::object ReadValueWithDefault(const std::string& pluginKey, py::handle key, py::handle default_) {
  ModelPtr model = GetPluginByKey(pluginKey);
  if (!model) return py::none();
  std::string item = ItemKey(key, model->name);
  Value def = pyb::ToValue(default_);
  Value v;
  {
    pyembed::GilRelease nogil;
    v = savemanager::GetValueAsWriteDefault(PLUGIN_NAMESPACE, item, std::move(def));
  }
  return pyb::FromValue(v);
}

py::object HttpResultType() {
  Register();
  return py::reinterpret_borrow<py::object>(g_httpResultType);
}

py::object HTTPAccess(const std::string& pluginKey, py::handle method, py::handle url,
                      py::handle params, py::handle headers, py::handle cookies, py::handle data,
                      py::handle json) {
  Register();
  if (url.is_none()) throw py::value_error("Invalid URL: None");
  if (!GetPluginByKey(pluginKey)) return py::none();

  std::string upper = pyb::StrText(py::str(method).attr("upper")());
  bool withBody = upper == "POST" || upper == "PUT" || upper == "PATCH";
  if (!withBody && upper != "GET" && upper != "DELETE") {
    throw py::value_error("Unsupported HTTP method: " + Text(method));
  }

  http::Request req;
  req.method = upper;
  req.url = Text(url);
  req.timeout = 5.0;
  req.schemes = http::Schemes::kHttpAndHttps;
  req.max_body = http::kPluginMaxBody;
  if (!params.is_none()) req.params = ToPairs(params, "params", true);
  if (!headers.is_none()) req.headers = ToPairs(headers, "headers", false);
  if (!cookies.is_none()) req.cookies = ToPairs(cookies, "cookies", false);
  if (withBody) {
    // With both given, the form body goes (as the common HTTP libraries do).
    if (!data.is_none()) {
      if (PyUnicode_Check(data.ptr())) {
        req.body = pyb::Utf8Text(data);
      } else if (PyBytes_Check(data.ptr())) {
        req.body = std::string(PyBytes_AS_STRING(data.ptr()),
                               static_cast<size_t>(PyBytes_GET_SIZE(data.ptr())));
      } else {
        req.form = ToPairs(data, "data", true);
      }
    } else if (!json.is_none()) {
      try {
        req.body = util::json::Compact(pyb::ToValue(json));
      } catch (const util::json::TextError& e) {
        throw py::value_error(e.what());
      }
      req.content_type = "application/json";
    }
  }

  HttpResponse result;
  result.method = upper;
  try {
    pyembed::GilRelease nogil;
    result.response = http::Send(req);
  } catch (const http::HttpError& e) {
    RaiseHttpError(e);
  }
  py::object response = py::cast(std::move(result));
  return HttpResultType()(py::arg("result") = response);
}

namespace {
// Out of line and cold, so that Utf8View folds into the send, which is on
// every plugin's busy road.
[[noreturn, gnu::cold, gnu::noinline]] void ThrowPendingError() { throw py::error_already_set(); }

// The interpreter's own UTF-8 form of an exact str, which it keeps with the
// object, so a key sent over and over is converted once. A str UTF-8 cannot
// carry raises UnicodeEncodeError (the interpreter's own error, set by the
// conversion), as every other text a plugin hands us does.
inline std::string_view Utf8View(PyObject* str) {
  Py_ssize_t n = 0;
  const char* u = PyUnicode_AsUTF8AndSize(str, &n);
  if (!u) ThrowPendingError();
  return std::string_view(u, static_cast<size_t>(n));
}

// The value for the encoder when its type is exactly str, int or float and
// JSON can carry it; false otherwise (nothing raised). A text UTF-8 cannot
// carry is not a value to drop but a plugin's mistake: it raises.
bool MessageValueOf(py::handle value, MessageValue& out) {
  PyObject* p = value.ptr();
  PyTypeObject* type = Py_TYPE(p);
  if (type == &PyUnicode_Type) {
    out.text = Utf8View(p);
    out.kind = MessageValue::Kind::kText;
    return true;
  }
  if (type == &PyLong_Type) {
    int overflow = 0;
    long long i = PyLong_AsLongLongAndOverflow(p, &overflow);
    if (overflow == 0 && !(i == -1 && PyErr_Occurred())) {
      out.kind = MessageValue::Kind::kInt;
      out.i = i;
      return true;
    }
    PyErr_Clear();
    if (!pyb::IsStorable(value)) return false;  // beyond 64 bits
    Value v = pyb::ToValue(value);
    if (v.is_number_unsigned()) {
      out.kind = MessageValue::Kind::kUnsigned;
      out.u = v.get<uint64_t>();
      return true;
    }
    if (!v.is_number_integer()) return false;
    out.kind = MessageValue::Kind::kInt;
    out.i = v.get<int64_t>();
    return true;
  }
  if (type == &PyFloat_Type) {
    double d = PyFloat_AS_DOUBLE(p);
    if (!std::isfinite(d)) return false;
    out.kind = MessageValue::Kind::kFloat;
    out.d = d;
    return true;
  }
  return false;
}
}  // namespace

void SendMessage(const std::string& pluginKey, py::handle eventkey, py::handle value,
                 py::handle redundantmode) {
  SendMessage(*BindPlugin(pluginKey), eventkey, value, redundantmode);
}

void SendMessage(const PluginBinding& plugin, py::handle eventkey, py::handle value,
                 py::handle redundantmode) {
  if (!plugin.registered.load(std::memory_order_acquire)) return;
  if (!uploader::GetUploaderStatus()) return;  // would be dropped: convert nothing
  if (uploader::OverHeldBytesBudget()) {
    // A flood outruns the service: pace it rather than let the buffer take
    // the machine's memory. Briefly, so the plugin's own loop (and its
    // CheckExit) goes on; before encoding, as the encoder is the plugin's.
    py::gil_scoped_release unlocked;
    uploader::WaitForRoomToBuffer(kRoomWaitSeconds);
  }

  // Exactly str, int or float (bool and other subclasses are dropped), and
  // only what JSON can carry: the batch must never fail to encode. A text
  // UTF-8 cannot carry raises, as everywhere else, even in a message dropped
  // for another of its parts: every text is looked at before the drop.
  MessageValue v;
  bool sendable = MessageValueOf(value, v);
  MessageMode mode;
  Value modeValue;
  bool plainInt = false;
  if (Py_TYPE(redundantmode.ptr()) == &PyLong_Type) {
    int overflow = 0;
    long long i = PyLong_AsLongLongAndOverflow(redundantmode.ptr(), &overflow);
    if (overflow == 0 && !(i == -1 && PyErr_Occurred())) {
      plainInt = true;
      mode.i = i;
    } else {
      PyErr_Clear();
    }
  }
  if (!plainInt) {
    try {
      modeValue = pyb::ToValue(redundantmode);
      mode.isInt = false;
      mode.value = &modeValue;
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_UnicodeEncodeError)) throw;
      sendable = false;  // what the store could not hold: dropped
    } catch (const std::exception&) {
      sendable = false;
    }
  }
  std::string keyText;
  std::string_view key;
  if (Py_TYPE(eventkey.ptr()) == &PyUnicode_Type) {
    key = Utf8View(eventkey.ptr());
  } else if (sendable) {
    // Asked only of a message that is sent; the frame keeps str() of it.
    keyText = Text(eventkey);
    key = keyText;
  }
  if (!sendable) return;

  std::string_view json = plugin.encoder.Encode(key, v, mode);
  if (!json.empty()) uploader::AddTolvaneMessageText(json);
}

}  // namespace quenby::plugin_resource
