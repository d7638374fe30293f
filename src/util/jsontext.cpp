/*
 * Writes Value trees as JSON by appending to a string. Compact first walks the tree with IsFinite,
 * then AppendCompact recurses through lists and objects and hands each scalar to AppendScalar in
 * strict mode. The two string writers share NeedsEscape and AppendEscape, so they differ in the
 * UTF-8 check and not in their escapes. Lenient output is chosen by calling AppendScalar directly,
 * one scalar at a time.
 */
#include "util/jsontext.h"

#include <charconv>
#include <cmath>

#include "util/floattext.h"
#include "util/utf8.h"

namespace quenby::util::json {
namespace {

constexpr char kNotFiniteText[] = "Out of range float values are not JSON compliant";

// Writes the escape for the ASCII byte c, which is a control character, '"'
// or '\\'.
void AppendEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
  }
}

// c has to be unsigned: as a negative signed char, a byte from 0x80 up would count as below 0x20.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

template <typename Int>
void AppendInteger(std::string& out, Int v) {
  // The longest results, INT64_MIN and the largest uint64_t, take 20 characters. to_chars adds no
  // terminator, so the append goes by r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  size_t run = 0;  // start of the bytes copied as they are
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!NeedsEscape(c)) continue;
    // Copies the plain bytes waiting before c. For a"b this writes a, then the escape, and the
    // append after the loop writes b.
    out.append(s.data() + run, i - run);
    AppendEscape(out, c);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void AppendCheckedString(std::string& out, std::string_view s) {
  out += '"';
  size_t run = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 && !NeedsEscape(c)) {  // the common case first
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t len = Utf8SequenceLength(s, i);
      if (!len)
        throw TextError(TextError::Kind::kNotUtf8,
                        "JSON body cannot be encoded: text is not valid UTF-8");
      // Steps over the whole sequence but leaves run alone, so its bytes are copied later together
      // with their neighbours.
      i += len;
      continue;
    }
    out.append(s.data() + run, i - run);
    AppendEscape(out, c);
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void AppendScalar(std::string& out, const Value& v, Strictness strictness) {
  const bool strict = strictness == Strictness::kStrict;
  switch (v.type()) {
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer: AppendInteger(out, v.get<int64_t>()); break;
    case Value::value_t::number_unsigned: AppendInteger(out, v.get<uint64_t>()); break;
    case Value::value_t::number_float: {
      double d = v.get<double>();
      if (std::isfinite(d))
        out += FloatText(d);
      else if (strict)
        throw TextError(TextError::Kind::kNotFinite, kNotFiniteText);
      else if (std::isnan(d))
        out += "NaN";
      else
        out += d < 0 ? "-Infinity" : "Infinity";
      break;
    }
    case Value::value_t::string:
      if (strict)
        AppendCheckedString(out, v.get_ref<const std::string&>());
      else
        AppendString(out, v.get_ref<const std::string&>());
      break;
    case Value::value_t::binary:
      if (strict)
        throw TextError(TextError::Kind::kBinary, "JSON body cannot be encoded: binary value");
      out += "null";
      break;
    // Takes null, and also a list or object passed in directly; AppendCompact handles those two
    // before it gets here.
    default: out += "null"; break;
  }
}

void AppendCompact(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.get_ref<const Value::array_t&>()) {
        if (!first) out += ',';
        first = false;
        AppendCompact(out, item);
      }
      out += ']';
      break;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.get_ref<const Value::object_t&>()) {
        if (!first) out += ',';
        first = false;
        // Keys get the same UTF-8 check as texts, so a bad key is refused as kNotUtf8.
        AppendCheckedString(out, key);
        out += ':';
        AppendCompact(out, item);
      }
      out += '}';
      break;
    }
    default: AppendScalar(out, v, Strictness::kStrict);
  }
}

std::string Compact(const Value& v) {
  // AppendCompact stops at the first value it refuses, so without this pass a bad text placed
  // before a NaN would be reported as kNotUtf8.
  if (!IsFinite(v)) throw TextError(TextError::Kind::kNotFinite, kNotFiniteText);
  std::string out;
  AppendCompact(out, v);
  return out;
}

bool IsFinite(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_float: return std::isfinite(v.get<double>());
    case Value::value_t::array:
    case Value::value_t::object:
      // Iterating an object gives its values, not its keys. An empty list or object counts as
      // finite.
      for (const auto& item : v)
        if (!IsFinite(item)) return false;
      return true;
    default: return true;
  }
}

}  // namespace quenby::util::json
