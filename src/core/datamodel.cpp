/*
 * Turns loosely typed values into typed records and back, and builds hashed message frames. Each
 * record's FromDict gives Validate a static field table; Validate checks and converts the fields
 * and passes each accepted value with its table index to a switch that stores it, while ToDict
 * writes the members out again. TolvaneMessageFrame turns its keys into text, computes its hashes
 * during construction and hands everything out through get_dict. The SHA-256 and UUID helpers at
 * the end serve the frames and PluginModel.
 */
#include "core/datamodel.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include "core/pytext.h"

namespace quenby::datamodel {
namespace {

// Two errors read as `LogModel: 2 validation errors: logtype: expected text; logtag: expected text
// or null`. A single error drops the plural s and the semicolon.
std::string JoinErrors(const std::string& record, const std::vector<FieldError>& errors) {
  std::string msg = record + ": " + std::to_string(errors.size()) + " validation error" +
                    (errors.size() == 1 ? "" : "s") + ":";
  for (size_t i = 0; i < errors.size(); ++i) {
    msg += (i ? "; " : " ") + errors[i].field + ": " + errors[i].reason;
  }
  return msg;
}

// One small record layer shared by the validated records: each record lists
// its fields once, with a kind, an optional default and a setter.
enum class Kind { Text, OptText, Integer, Boolean, List };

// The position of a Field in its table is the index that the record's switch receives, so table
// and switch must be edited together. An absent field that is not required leaves the record's
// default in place.
struct Field {
  const char* name;
  Kind kind;
  bool required;
};

// Numbers fit a text field and are converted. Booleans, null, lists and objects give nullopt,
// which Validate reports.
std::optional<std::string> AsText(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return pytext::Str(v);
  return std::nullopt;
}

// Accepts integers within the int64 range, floats without a fraction, and decimal text with
// optional outer whitespace and plus sign. So 3.0 gives 3 and " +12 " gives 12, while 3.5, "1e3",
// true and null give nullopt.
std::optional<int64_t> AsInteger(const Value& v) {
  // is_number_integer is true for unsigned values as well; they are left to the next branch, which
  // checks their range.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Casting a double outside the int64 range is undefined behaviour, so the limits lie just
    // inside it, and isfinite keeps out infinity and NaN.
    if (std::isfinite(d) && d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18)
      return static_cast<int64_t>(d);
    return std::nullopt;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    std::string_view t(s);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    // from_chars accepts a leading minus but not a plus.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int64_t out = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    // The whole text must be consumed: for "12x" from_chars reports success with 12 but stops at
    // the x, so the result is refused. Text beyond the int64 range sets r.ec.
    if (!t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size()) return out;
  }
  return std::nullopt;
}

// Takes real booleans, the integers 0 and 1, and the words true and false in any letter case. 2,
// 1.0, "yes" and null give nullopt.
std::optional<bool> AsBoolean(const Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if (i == 0 || i == 1) return i == 1;
  }
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s == "true") return true;
    if (s == "false") return false;
  }
  return std::nullopt;
}

const char* KindReason(Kind k) {
  switch (k) {
    case Kind::Text: return "expected text";
    case Kind::OptText: return "expected text or null";
    case Kind::Integer: return "expected integer";
    case Kind::Boolean: return "expected boolean";
    case Kind::List: return "expected list";
  }
  return "invalid";
}

// Checks `dict` against `fields` and hands every present, fitting value to
// `take` (field index, converted value). Throws one error for all failures.
void Validate(const char* record, const Value& dict, const std::vector<Field>& fields,
              const std::function<void(size_t, const Value&)>& take) {
  if (!dict.is_object()) {
    throw ValidationError(record,
                          {{"__root__", "expected an object, got " + pytext::TypeText(dict)}});
  }
  std::vector<FieldError> errors;
  // Errors are gathered over the whole table, so the caller learns of all bad fields at once.
  // `take` may already have stored earlier fields when the error is thrown; the record being
  // filled is a local of FromDict and is then discarded. Keys that are not in the table are
  // ignored.
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    auto it = dict.find(f.name);
    // Absent and null differ: an absent optional field is skipped, while a null in a Text field
    // goes on to the checks and is reported as `expected text`.
    if (it == dict.end()) {
      if (f.required) errors.push_back({f.name, "missing"});
      continue;
    }
    const Value& v = *it;
    bool ok = true;
    // `take` gets the converted value, not the original, so the get calls in the setters cannot
    // meet a wrong type. An integer field given "12" arrives there as the number 12.
    switch (f.kind) {
      case Kind::Text:
        if (auto t = AsText(v))
          take(i, *t);
        else
          ok = false;
        break;
      case Kind::OptText:
        if (v.is_null())
          take(i, v);
        else if (auto t = AsText(v))
          take(i, *t);
        else
          ok = false;
        break;
      case Kind::Integer:
        if (auto n = AsInteger(v))
          take(i, *n);
        else
          ok = false;
        break;
      case Kind::Boolean:
        if (auto b = AsBoolean(v))
          take(i, *b);
        else
          ok = false;
        break;
      case Kind::List:
        if (v.is_array())
          take(i, v);
        else
          ok = false;
        break;
    }
    if (!ok) errors.push_back({f.name, KindReason(f.kind)});
  }
  if (!errors.empty()) throw ValidationError(record, std::move(errors));
}

}  // namespace

// The base class is initialized before the members, so JoinErrors reads record and errors before
// they are moved from.
ValidationError::ValidationError(std::string record, std::vector<FieldError> errors)
    : std::runtime_error(JoinErrors(record, errors)),
      record_(std::move(record)),
      errors_(std::move(errors)) {}

// ---- AccessToken ---------------------------------------------------------

AccessToken AccessToken::FromDict(const Value& dict) {
  // No field is required: an empty object gives a token with default members.
  static const std::vector<Field> kFields = {
      {"id", Kind::Text, false},     {"user", Kind::Text, false},   {"userhash", Kind::Text, false},
      {"exp", Kind::Integer, false}, {"cre", Kind::Integer, false}, {"scope", Kind::Text, false}};
  AccessToken r;
  Validate("AccessToken", dict, kFields, [&](size_t i, const Value& v) {
    switch (i) {
      case 0: r.id = v.get<std::string>(); break;
      case 1: r.user = v.get<std::string>(); break;
      case 2: r.userhash = v.get<std::string>(); break;
      case 3: r.exp = v.get<int64_t>(); break;
      case 4: r.cre = v.get<int64_t>(); break;
      case 5: r.scope = v.get<std::string>(); break;
    }
  });
  return r;
}

Value AccessToken::ToDict() const {
  Value d = Value::object();
  d["id"] = id;
  d["user"] = user;
  d["userhash"] = userhash;
  d["exp"] = exp;
  d["cre"] = cre;
  d["scope"] = scope;
  return d;
}

// Differs from ToDict in giving exp and cre as text, 1700 as "1700". The keys keep their places,
// and FromDict can read the result back because AsInteger accepts decimal text.
Value AccessToken::get_dict() const {
  Value d = ToDict();
  d["exp"] = std::to_string(exp);
  d["cre"] = std::to_string(cre);
  return d;
}

// ---- StreamInstance ------------------------------------------------------

StreamInstance StreamInstance::FromDict(const Value& dict) {
  // All five fields are required, so leaving one out is an error and never falls back to a
  // default.
  static const std::vector<Field> kFields = {{"id", Kind::Text, true},
                                             {"displayname", Kind::Text, true},
                                             {"description", Kind::Text, true},
                                             {"created", Kind::Text, true},
                                             {"publishing", Kind::Boolean, true}};
  StreamInstance r;
  Validate("StreamInstance", dict, kFields, [&](size_t i, const Value& v) {
    switch (i) {
      case 0: r.id = v.get<std::string>(); break;
      case 1: r.displayname = v.get<std::string>(); break;
      case 2: r.description = v.get<std::string>(); break;
      case 3: r.created = v.get<std::string>(); break;
      case 4: r.publishing = v.get<bool>(); break;
    }
  });
  return r;
}

Value StreamInstance::ToDict() const {
  Value d = Value::object();
  d["id"] = id;
  d["displayname"] = displayname;
  d["description"] = description;
  d["created"] = created;
  d["publishing"] = publishing;
  return d;
}

// ---- RawPluginData -------------------------------------------------------

RawPluginData RawPluginData::FromDict(const Value& dict) {
  static const std::vector<Field> kFields = {
      {"plugin_name", Kind::Text, false},      {"plugin_file", Kind::Text, false},
      {"update_check_url", Kind::Text, false}, {"repository_url", Kind::Text, false},
      {"explain", Kind::Text, false},          {"load", Kind::Boolean, false},
      {"plugin_filepath", Kind::Text, false},  {"exec_code", Kind::Text, false}};
  RawPluginData r;
  Validate("RawPluginData", dict, kFields, [&](size_t i, const Value& v) {
    switch (i) {
      case 0: r.plugin_name = v.get<std::string>(); break;
      case 1: r.plugin_file = v.get<std::string>(); break;
      case 2: r.update_check_url = v.get<std::string>(); break;
      case 3: r.repository_url = v.get<std::string>(); break;
      case 4: r.explain = v.get<std::string>(); break;
      case 5: r.load = v.get<bool>(); break;
      case 6: r.plugin_filepath = v.get<std::string>(); break;
      case 7: r.exec_code = v.get<std::string>(); break;
    }
  });
  return r;
}

Value RawPluginData::ToDict() const {
  Value d = Value::object();
  d["plugin_name"] = plugin_name;
  d["plugin_file"] = plugin_file;
  d["update_check_url"] = update_check_url;
  d["repository_url"] = repository_url;
  d["explain"] = explain;
  d["load"] = load;
  d["plugin_filepath"] = plugin_filepath;
  d["exec_code"] = exec_code;
  return d;
}

// ---- LogModel ------------------------------------------------------------

LogModel LogModel::FromDict(const Value& dict) {
  static const std::vector<Field> kFields = {{"loglines", Kind::List, false},
                                             {"logtype", Kind::Text, false},
                                             {"logtag", Kind::OptText, false}};
  LogModel r;
  Validate("LogModel", dict, kFields, [&](size_t i, const Value& v) {
    switch (i) {
      // Only the list itself was checked; its elements keep their own types, and LineTexts turns
      // them into text when asked.
      case 0: r.loglines.assign(v.begin(), v.end()); break;
      case 1: r.logtype = v.get<std::string>(); break;
      case 2:
        // An explicit null clears the tag. An absent key does not get here and leaves the default.
        if (v.is_null())
          r.logtag.reset();
        else
          r.logtag = v.get<std::string>();
        break;
    }
  });
  return r;
}

Value LogModel::ToDict() const {
  Value d = Value::object();
  d["loglines"] = Value::array();
  for (const auto& l : loglines) d["loglines"].push_back(l);
  d["logtype"] = logtype;
  // A missing tag is written as null, so the dict has the same three keys either way.
  d["logtag"] = logtag ? Value(*logtag) : Value(nullptr);
  return d;
}

std::vector<std::string> LogModel::LineTexts() const {
  std::vector<std::string> out;
  out.reserve(loglines.size());
  for (const auto& l : loglines)
    out.push_back(l.is_string() ? l.get<std::string>() : pytext::Str(l));
  return out;
}

// ---- PluginModel ---------------------------------------------------------

PluginModel::PluginModel(std::string name_, std::optional<std::string> key_,
                         RawPluginData rawplugindata_)
    : id(NewUuid4()),
      name(std::move(name_)),
      key(std::move(key_)),
      rawplugindata(std::move(rawplugindata_)) {}

// ---- TolvaneMessageFrame -------------------------------------------------

namespace {
// False, 0, 0.0 and -0.0 count as zero; null, containers and text, "0" included, do not.
// ComputeHashes uses this to decide whether a frame gets hashes.
bool IsZero(const Value& v) {
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number_float()) return v.get<double>() == 0.0;
  if (v.is_number_unsigned()) return v.get<uint64_t>() == 0;
  if (v.is_number_integer()) return v.get<int64_t>() == 0;
  return false;
}

// str() of a value as the hash input takes it; the usual types without a
// temporary text.
void AppendHashText(std::string& out, const Value& v) {
  // The longest 64-bit numbers, -9223372036854775808 and 18446744073709551615, take 20 characters
  // each, so to_chars does not run out of room and its error code needs no check.
  char buf[24];
  switch (v.type()) {
    case Value::value_t::string: out += v.get_ref<const std::string&>(); return;
    case Value::value_t::number_integer: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case Value::value_t::number_unsigned: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>());
      out.append(buf, r.ptr);
      return;
    }
    default: out += pytext::Str(v);
  }
}

// The frame dict in upload order. The keys are distinct, so they go
// straight into the ordered map's storage.
Value FrameDict(Value ns, Value eventspace, Value eventkey, Value value, Value mode,
                Value spacehash, Value eventhash) {
  Value d = Value::object();
  // Appending to the map's underlying container skips the search for an existing key that
  // operator[] makes. Nothing here would notice a repeated key, so a new member needs a name of
  // its own and a larger reserve.
  auto& members = d.get_ref<Value::object_t&>();
  members.reserve(7);
  members.Container::emplace_back("namespace", std::move(ns));
  members.Container::emplace_back("eventspace", std::move(eventspace));
  members.Container::emplace_back("eventkey", std::move(eventkey));
  members.Container::emplace_back("value", std::move(value));
  members.Container::emplace_back("redundantmode", std::move(mode));
  members.Container::emplace_back("spacehash", std::move(spacehash));
  members.Container::emplace_back("eventhash", std::move(eventhash));
  return d;
}

// An absent hash becomes null, so the frame dict carries both hash keys in either case. The
// overload below moves the text out instead of copying it.
Value HashValue(const std::optional<std::string>& h) { return h ? Value(*h) : Value(nullptr); }
Value HashValue(std::optional<std::string>&& h) {
  return h ? Value(std::move(*h)) : Value(nullptr);
}
}  // namespace

TolvaneMessageFrame::TolvaneMessageFrame(const Value& ns, const Value& eventspace,
                                         const Value& eventkey, Value value, Value redundantmode)
    : TolvaneMessageFrame(pytext::Str(ns), pytext::Str(eventspace), pytext::Str(eventkey),
                          std::move(value), std::move(redundantmode), true) {}

// The unnamed bool carries no information; it gives this constructor a signature distinct from the
// one that takes Values.
TolvaneMessageFrame::TolvaneMessageFrame(std::string ns, std::string eventspace,
                                         std::string eventkey, Value value, Value redundantmode,
                                         bool)
    : namespace_(std::move(ns)),
      eventspace_(std::move(eventspace)),
      eventkey_(std::move(eventkey)),
      value_(std::move(value)),
      redundantmode_(std::move(redundantmode)) {
  // Has to run after the members are set, since it hashes the members and the parameters have been
  // moved from.
  ComputeHashes();
}

// For callers whose keys are already text: the strings are moved through without a pytext::Str
// conversion.
TolvaneMessageFrame TolvaneMessageFrame::FromTexts(std::string ns, std::string eventspace,
                                                   std::string eventkey, Value value,
                                                   Value redundantmode) {
  return TolvaneMessageFrame(std::move(ns), std::move(eventspace), std::move(eventkey),
                             std::move(value), std::move(redundantmode), true);
}

// The space hash covers namespace and event key; the event hash covers the same text followed by
// the value's text and its type text. For namespace "ns", key "k" and value 5, the first input is
// "nsk" and the second is "nsk5" plus the type text. Adding the type text separates values that
// look alike as text but differ in type text. The eventspace enters neither hash.
void TolvaneMessageFrame::ComputeHashes() {
  // A zero redundantmode leaves both hashes unset, and get_dict then reports them as null.
  if (IsZero(redundantmode_)) return;
  // One input buffer per thread, grown once: no allocation per message.
  // Plugins send the same event key over and over, so the last space hash of
  // the thread is kept and reused when its input comes again.
  thread_local std::string input;
  thread_local std::string lastSpaceInput;
  thread_local std::string lastSpaceHash;
  input.assign(namespace_).append(eventkey_);
  // The check for an empty hash covers the thread's first call: an empty input would equal the
  // still empty lastSpaceInput and be given an empty hash.
  if (lastSpaceHash.empty() || input != lastSpaceInput) {
    lastSpaceHash = Sha256Hex(input);
    lastSpaceInput = input;
  }
  spacehash_ = lastSpaceHash;
  // `input` still holds namespace and key, so the event input simply extends it. The copy in
  // lastSpaceInput must be made before this point, or the next comparison would be against the
  // longer text.
  AppendHashText(input, value_);
  input += pytext::TypeText(value_);
  eventhash_ = Sha256Hex(input);
}

// Copies the members, so the frame can be used again afterwards.
Value TolvaneMessageFrame::get_dict() const& {
  return FrameDict(namespace_, eventspace_, eventkey_, value_, redundantmode_,
                   HashValue(spacehash_), HashValue(eventhash_));
}

// Chosen for temporaries and moved frames. It moves the texts and the value out, so the frame's
// contents must not be relied on afterwards.
Value TolvaneMessageFrame::get_dict() && {
  return FrameDict(std::move(namespace_), std::move(eventspace_), std::move(eventkey_),
                   std::move(value_), std::move(redundantmode_), HashValue(std::move(spacehash_)),
                   HashValue(std::move(eventhash_)));
}

// ---- helpers -------------------------------------------------------------

namespace {
// The digest is fetched once and each thread keeps its own context: fetching
// per call costs more than the hash of a short message.
EVP_MD_CTX* ThreadDigestContext() {
  // Each thread's context is freed when that thread ends. EVP_MD_CTX_new can return null, which
  // Sha256Hex checks before use.
  thread_local std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(),
                                                                      &EVP_MD_CTX_free);
  return ctx.get();
}
}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = ThreadDigestContext();
  // The chain stops at the first step that fails. Initializing again resets the context, so it can
  // be reused for each hash, even after an earlier one failed halfway.
  bool ok = md && ctx && EVP_DigestInit_ex2(ctx, md, nullptr) == 1 &&
            EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) == 1 &&
            EVP_DigestFinal_ex(ctx, digest, &len) == 1 && len == sizeof digest;
  // The fallback hashes the input from its beginning and overwrites the whole digest, so nothing
  // of a failed attempt remains. Both ways compute SHA-256, so the result does not depend on which
  // one ran.
  if (!ok) {
    // OpenSSL without its default provider: the portable implementation.
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  char out[64];
  for (size_t i = 0; i < sizeof digest; ++i) {
    // The high four bits come first: a byte 0xAF becomes "af". 32 bytes fill the 64 characters
    // exactly, and the string is built with an explicit length because there is no terminating
    // zero.
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return std::string(out, sizeof out);
}

std::string NewUuid4() {
  // A function-local static, so sodium_init runs once, at the first call and before random bytes
  // are drawn.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Sets the version and variant bits of a random UUID. A byte 6 of 0xAB becomes 0x4B, so the
  // third group starts with 4; byte 8 keeps its low six bits under the top bits 10, so the fourth
  // group starts with 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating zero.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

}  // namespace quenby::datamodel
