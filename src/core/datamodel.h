#pragma once
// Records exchanged between the subsystems.
//
// AccessToken, StreamInstance, RawPluginData and LogModel are validated
// records: FromDict builds one from an object whose keys are field names
// (keys that name no field are ignored, missing keys take their defaults) and
// throws ValidationError naming every failing field. Fields assigned after
// construction are not checked. ToDict gives the fields back in declaration
// order. PluginModel and TolvaneMessageFrame are plain classes that check
// nothing.
//
// Records are values without locks; share them between threads only as
// copies or behind the owner's lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/storevalue.h"

namespace quenby::pluginexecuter {
class PluginExecuter;
}  // namespace quenby::pluginexecuter

namespace quenby::datamodel {

struct FieldError {
  std::string field;
  std::string reason;  // "missing", "expected text", ...
};

// Raised by FromDict. what() reads e.g.
// "StreamInstance: 2 validation errors: id: missing; publishing: expected boolean".
class ValidationError : public std::runtime_error {
 public:
  ValidationError(std::string record, std::vector<FieldError> errors);
  const std::string& record() const { return record_; }
  const std::vector<FieldError>& errors() const { return errors_; }

 private:
  std::string record_;
  std::vector<FieldError> errors_;
};

// Near kinds accepted by validation (everything else of the wrong kind is
// refused): an integer field takes a whole-number float or a text of decimal
// digits; a boolean field takes 0 or 1 and the texts "true"/"false" (any
// letter case); a text field takes an integer or float as its text form.

// Claims of a service access token.
struct AccessToken {
  std::string id;
  std::string user;
  std::string userhash;
  int64_t exp = 0;  // expiry, seconds since the UNIX epoch
  int64_t cre = 0;
  std::string scope;

  static AccessToken FromDict(const Value& dict);
  Value ToDict() const;
  // As ToDict, but "exp" and "cre" hold the decimal text of the integers.
  Value get_dict() const;
};

// One stream instance of the user; every field required.
struct StreamInstance {
  std::string id;
  std::string displayname;
  std::string description;
  std::string created;  // seconds since the epoch as decimal text
  bool publishing = false;

  static StreamInstance FromDict(const Value& dict);
  Value ToDict() const;
};

// A plugin manifest plus the two fields the folder scan fills in.
struct RawPluginData {
  std::string plugin_name;
  std::string plugin_file;
  std::string update_check_url;
  std::string repository_url;
  std::string explain;
  bool load = true;
  std::string plugin_filepath;  // set by the scan: the plugin folder
  std::string exec_code;        // set by the scan: the source text

  static RawPluginData FromDict(const Value& dict);
  Value ToDict() const;
};

// One in-app log entry.
struct LogModel {
  std::vector<Value> loglines;        // the entry's lines (texts from the log)
  std::string logtype = "log";        // "log", "warn" or "error"
  std::optional<std::string> logtag;  // null by default; the log sets ""

  static LogModel FromDict(const Value& dict);
  Value ToDict() const;
  // The lines as texts (a non-text line in its str() form).
  std::vector<std::string> LineTexts() const;
};

// One loaded plugin. `key` and `executer` are filled in by activation.
struct PluginModel {
  PluginModel(std::string name, std::optional<std::string> key, RawPluginData rawplugindata);

  std::string id;  // random version-4 UUID, lower-case canonical text
  std::string name;
  std::optional<std::string> key;
  RawPluginData rawplugindata;
  std::shared_ptr<pluginexecuter::PluginExecuter> executer;
};

// One event message. The text fields take the str() form of what is passed;
// `value` and `redundantmode` are kept unchanged. When `redundantmode` is not
// numerically zero (0, 0.0 and false are zero; anything else, a text too, is
// not) the two SHA-256 hashes are computed once, here:
//   spacehash = sha256(namespace + eventkey)
//   eventhash = sha256(namespace + eventkey + str(value) + type text of value)
// as 64 lower-case hex digits; otherwise both stay null.
class TolvaneMessageFrame {
 public:
  explicit TolvaneMessageFrame(const Value& namespace_ = "", const Value& eventspace = "",
                               const Value& eventkey = "", Value value = nullptr,
                               Value redundantmode = 0);
  // The same frame from text fields already in their str() form (the
  // plugin services' path: no conversion, no copy).
  static TolvaneMessageFrame FromTexts(std::string namespace_, std::string eventspace,
                                       std::string eventkey, Value value, Value redundantmode);

  const std::string& ns() const { return namespace_; }
  const std::string& eventspace() const { return eventspace_; }
  const std::string& eventkey() const { return eventkey_; }
  const Value& value() const { return value_; }
  const Value& redundantmode() const { return redundantmode_; }
  const std::optional<std::string>& spacehash() const { return spacehash_; }
  const std::optional<std::string>& eventhash() const { return eventhash_; }

  // New object with "namespace", "eventspace", "eventkey", "value",
  // "redundantmode", "spacehash", "eventhash" in this order (the upload form).
  Value get_dict() const&;
  // The same object, with the fields moved into it (the frame is spent).
  Value get_dict() &&;

 private:
  TolvaneMessageFrame(std::string ns, std::string eventspace, std::string eventkey, Value value,
                      Value redundantmode, bool /*texts*/);
  void ComputeHashes();

  std::string namespace_;
  std::string eventspace_;
  std::string eventkey_;
  Value value_;
  Value redundantmode_;
  std::optional<std::string> spacehash_;
  std::optional<std::string> eventhash_;
};

// SHA-256 of `bytes` as 64 lower-case hex digits. Thread-safe.
std::string Sha256Hex(std::string_view bytes);

// A new random version-4 UUID in canonical lower-case text.
std::string NewUuid4();

}  // namespace quenby::datamodel
