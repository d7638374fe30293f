/*
 * Builds the text forms by appending to one output string that is handed down through the
 * recursion, so nested values create no intermediate copies of their containers. Str and Repr
 * differ only in their entry point: AppendStr writes a top-level text raw, while AppendRepr sends
 * texts to ReprText and everything else back to AppendStr. Elements of lists and objects go
 * through AppendRepr at every depth, which is why a nested text is quoted even under Str. ReprText
 * decodes its input one code point at a time and decides for each whether to copy or escape it.
 */
#include "core/pytext.h"

#include "util/floattext.h"
#include "util/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace quenby::pytext {

std::string FloatText(double d) { return util::FloatText(d); }

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i.
// An invalid byte comes back as 0xDC00+byte (how the plugin language keeps
// undecodable bytes), one byte consumed.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length; 0 marks a byte that cannot start a sequence, such
  // as a stray continuation byte. For C3 A9 the length is 2, and the payload bits 3 and 0x29
  // combine to 0xE9.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xDC00 + c;
  }
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc >> 6) != 2) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh on
      // the next call.
      ++i;
      return 0xDC00 + c;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

void AppendEscape(std::string& out, char32_t cp) {
  // The longest form, backslash, U and eight digits, needs 11 bytes with the terminator.
  char buf[16];
  if (cp < 0x100)
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
  else if (cp < 0x10000)
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  else
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
  out += buf;
}

void AppendRepr(std::string& out, const Value& v);

void AppendStr(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: out += "None"; break;
    case Value::value_t::boolean: out += v.get<bool>() ? "True" : "False"; break;
    case Value::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    case Value::value_t::number_float: out += FloatText(v.get<double>()); break;
    case Value::value_t::string: out += v.get_ref<const std::string&>(); break;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        // AppendRepr rather than AppendStr: the list holding the text a must print as ['a'], not
        // [a].
        AppendRepr(out, e);
      }
      out += ']';
      break;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ", ";
        first = false;
        out += ReprText(k);
        out += ": ";
        AppendRepr(out, e);
      }
      out += '}';
      break;
    }
    case Value::value_t::binary: out += "b''"; break;
    case Value::value_t::discarded: out += "None"; break;
  }
}

void AppendRepr(std::string& out, const Value& v) {
  if (v.is_string())
    out += ReprText(v.get_ref<const std::string&>());
  else
    AppendStr(out, v);
}

}  // namespace

std::string ReprText(std::string_view s) {
  bool hasSingle = s.find('\'') != std::string_view::npos;
  bool hasDouble = s.find('"') != std::string_view::npos;
  // Double quotes are chosen only when they save escaping; a text holding both kinds keeps single
  // quotes and escapes the inner ones.
  char quote = (hasSingle && !hasDouble) ? '"' : '\'';
  std::string out(1, quote);
  // No increment here: NextCodePoint moves i forward by at least one byte, which guarantees the
  // loop ends.
  for (size_t i = 0; i < s.size();) {
    char32_t cp = NextCodePoint(s, i);
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) ||
               (cp >= 0xD800 && cp < 0xE000) || cp == 0xAD || cp == 0x2028 || cp == 0x2029 ||
               cp == 0xFEFF) {
      AppendEscape(out, cp);
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      // Printable non-ASCII stays as it is (UTF-8).
      util::AppendUtf8(out, static_cast<uint32_t>(cp));
    }
  }
  out += quote;
  return out;
}

std::string Str(const Value& v) {
  std::string out;
  AppendStr(out, v);
  return out;
}

std::string Repr(const Value& v) {
  std::string out;
  AppendRepr(out, v);
  return out;
}

std::string TypeText(const Value& v) {
  switch (v.type()) {
    case Value::value_t::string: return "<class 'str'>";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "<class 'int'>";
    case Value::value_t::number_float: return "<class 'float'>";
    case Value::value_t::boolean: return "<class 'bool'>";
    case Value::value_t::array: return "<class 'list'>";
    case Value::value_t::object: return "<class 'dict'>";
    case Value::value_t::binary: return "<class 'bytes'>";
    // Null and discarded values end here, matching the None that AppendStr prints for both.
    default: return "<class 'NoneType'>";
  }
}

}  // namespace quenby::pytext
