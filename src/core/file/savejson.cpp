/*
 * Turns JSON text into Value trees and trees back into text, either indented or as one line with
 * sorted keys. Text is checked in full before a tree is built from it, and reader and writers
 * apply the same depth limit. That limit is what makes the recursive functions here acceptable, so
 * each public entry point meets it before or while recursing. Parsing keeps no state between
 * calls; the writers share only two size hints, which affect how much memory is reserved and not
 * what is written.
 */
#include "core/file/savejson.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <vector>

#include "util/jsontext.h"
#include "util/utf8.h"

namespace quenby::savejson {

// The offset counts bytes from the start of the text, a leading byte order mark included. It is
// both kept as a number and put into the message, as in "bad number at offset 12".
ParseError::ParseError(const std::string& what, size_t offset)
    : std::runtime_error(what + " at offset " + std::to_string(offset)), offset_(offset) {}

// A scalar has depth 0 and an empty list or object depth 1, so {"a": [1]} gives 2. The reader
// counts levels the same way.
int NestingDepth(const Value& v) {
  // Iterative, so a value of any depth is measured without deep recursion.
  int deepest = 0;
  // Each entry pairs a value with the number of containers around it. The pointers refer into v,
  // which must stay unchanged during the walk. The visiting order is free, since only the maximum
  // counts.
  std::vector<std::pair<const Value*, int>> stack{{&v, 0}};
  while (!stack.empty()) {
    auto [cur, d] = stack.back();
    stack.pop_back();
    if (!cur->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *cur)
      if (child.is_structured()) stack.push_back({&child, d + 1});
  }
  return deepest;
}

namespace {

using util::json::AppendString;

void AppendScalar(std::string& out, const Value& v) {
  util::json::AppendScalar(out, v, util::json::Strictness::kLenient);
}

void AppendIndent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 4, ' '); }

// Expects the caller to have placed the cursor where the value starts, and ends without a newline.
// That lets a child follow its key on the same line. depth is the level of the line holding the
// opening bracket: members go one level deeper, and the closing bracket returns to depth.
void WritePrettyTo(std::string& out, const Value& v, int depth) {
  if (v.is_object()) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& [k, child] : v.items()) {
      if (!first) out += ",\n";
      first = false;
      AppendIndent(out, depth + 1);
      AppendString(out, k);
      out += ": ";
      WritePrettyTo(out, child, depth + 1);
    }
    out += '\n';
    AppendIndent(out, depth);
    out += '}';
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& child : v) {
      if (!first) out += ",\n";
      first = false;
      AppendIndent(out, depth + 1);
      WritePrettyTo(out, child, depth + 1);
    }
    out += '\n';
    AppendIndent(out, depth);
    out += ']';
  } else {
    AppendScalar(out, v);
  }
}

// Sorting applies at each object level, while lists keep their order because it carries meaning.
// Two trees that differ only in member order therefore give the same text.
void WriteSortedTo(std::string& out, const Value& v) {
  if (v.is_object()) {
    // Pointers are sorted rather than the members: the keys are const and cannot be swapped in
    // place, and no subtree has to be copied.
    std::vector<const std::pair<const std::string, Value>*> members;
    members.reserve(v.size());
    for (const auto& m : v.get_ref<const Value::object_t&>()) members.push_back(&m);
    // Byte order of UTF-8 equals code point order.
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out += '{';
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) out += ", ";
      AppendString(out, members[i]->first);
      out += ": ";
      WriteSortedTo(out, members[i]->second);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& child : v) {
      if (!first) out += ", ";
      first = false;
      WriteSortedTo(out, child);
    }
    out += ']';
  } else {
    AppendScalar(out, v);
  }
}

// Must run before a recursive writer starts, as the writers do not check depth themselves. Depth
// equal to kMaxDepth is still accepted.
void CheckDepth(const Value& v) {
  if (NestingDepth(v) > kMaxDepth)
    throw std::invalid_argument("value nested deeper than " + std::to_string(kMaxDepth) +
                                " levels");
}

// ---- reader ----------------------------------------------------------------

using util::AppendUtf8;
using util::Utf8SequenceLength;

// Reads the text twice over for Parse: first only to check it (kBuild
// false: nothing is built, no memory is taken but the call stack), then
// to build the value. A damaged file whose long valid beginning would
// build a value many times its size fails the first reading with nothing
// built. Both readings fail alike: one grammar, one ParseError.
template <bool kBuild>
class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}

  Value ReadDocument() {
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    SkipWs();
    Value v = ReadValue(0);
    SkipWs();
    if (pos_ != t_.size()) Fail("extra data after the JSON value");
    return v;
  }

 private:
  // Reports the current pos_, so where a caller stands when it fails decides the offset the user
  // sees. Being noreturn lets the reading functions end in a call to it without returning a value.
  [[noreturn]] void Fail(const std::string& what) { throw ParseError(what, pos_); }

  void SkipWs() {
    while (pos_ < t_.size() &&
           (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
      ++pos_;
  }

  // Moves only on a full match, so a failed word is reported at its first letter. What follows the
  // word is not looked at: in "truex" the word matches, and the caller then fails on the x.
  bool Consume(std::string_view word) {
    if (t_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  // depth is the number of containers already open around this value. The container functions get
  // depth + 1 and test it before reading on, which bounds the recursion on hostile or damaged
  // nesting alike.
  Value ReadValue(int depth) {
    if (pos_ >= t_.size()) Fail("unexpected end of text");
    char c = t_[pos_];
    switch (c) {
      case '{': return ReadObject(depth + 1);
      case '[': return ReadArray(depth + 1);
      case '"': return Value(ReadString());
      case 't':
        if (Consume("true")) return true;
        break;
      case 'f':
        if (Consume("false")) return false;
        break;
      case 'n':
        if (Consume("null")) return nullptr;
        break;
      case 'N':
        if (Consume("NaN")) return std::numeric_limits<double>::quiet_NaN();
        break;
      case 'I':
        if (Consume("Infinity")) return std::numeric_limits<double>::infinity();
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return ReadNumber();
    }
    Fail("unexpected character");
  }

  Value ReadObject(int depth) {
    if (depth > kMaxDepth) Fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    ++pos_;  // '{'
    Value obj = kBuild ? Value::object() : Value();
    // Maps each key to its position in the member sequence. A repeated key replaces the earlier
    // value but keeps the earlier place: {"a":1,"b":2,"a":3} yields a = 3, then b = 2.
    std::unordered_map<std::string, size_t> index;
    SkipWs();
    if (pos_ < t_.size() && t_[pos_] == '}') {
      ++pos_;
      return obj;
    }
    while (true) {
      SkipWs();
      if (pos_ >= t_.size() || t_[pos_] != '"') Fail("expected a key");
      std::string key = ReadString();
      SkipWs();
      if (pos_ >= t_.size() || t_[pos_] != ':') Fail("expected ':'");
      ++pos_;
      SkipWs();
      Value v = ReadValue(depth);
      if constexpr (kBuild) {
        auto& members = obj.get_ref<Value::object_t&>();
        // The size before appending is the position the new member will get. The index takes its
        // own copy of the key, so the key can still be moved into the member afterwards.
        auto [it, fresh] = index.emplace(key, members.size());
        // Appending to the underlying sequence keeps building linear; the
        // index above stands in for the map's own linear key search.
        if (fresh)
          members.emplace_back(std::move(key), std::move(v));
        else
          (members.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(v);
      }
      SkipWs();
      if (pos_ >= t_.size()) Fail("unexpected end of text in an object");
      if (t_[pos_] == ',') {
        ++pos_;
        // Going round again demands another key, so a trailing comma as in {"a":1,} is refused.
        continue;
      }
      if (t_[pos_] == '}') {
        ++pos_;
        return obj;
      }
      Fail("expected ',' or '}'");
    }
  }

  Value ReadArray(int depth) {
    if (depth > kMaxDepth) Fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    ++pos_;  // '['
    Value arr = kBuild ? Value::array() : Value();
    SkipWs();
    if (pos_ < t_.size() && t_[pos_] == ']') {
      ++pos_;
      return arr;
    }
    while (true) {
      SkipWs();
      // After a comma a value is required, so [1,] fails in ReadValue on the closing bracket.
      if constexpr (kBuild)
        arr.push_back(ReadValue(depth));
      else
        ReadValue(depth);
      SkipWs();
      if (pos_ >= t_.size()) Fail("unexpected end of text in a list");
      if (t_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (t_[pos_] == ']') {
        ++pos_;
        return arr;
      }
      Fail("expected ',' or ']'");
    }
  }

  uint32_t ReadHex4() {
    if (pos_ + 4 > t_.size()) Fail("short \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = t_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        Fail("bad \\u escape");
    }
    return v;
  }

  static void Put(std::string& out, char c) {
    if constexpr (kBuild) out += c;
  }

  std::string ReadString() {
    ++pos_;  // opening quote
    std::string out;
    // Start of the plain bytes not yet copied. They are appended in one piece at an escape or at
    // the closing quote. For a\nb that means: copy "a", put the newline, restart the run at b,
    // copy "b" at the quote.
    size_t run = pos_;
    while (true) {
      if (pos_ >= t_.size()) Fail("unterminated text");
      unsigned char c = static_cast<unsigned char>(t_[pos_]);
      if (c == '"') {
        if constexpr (kBuild) out.append(t_.data() + run, pos_ - run);
        ++pos_;
        return out;
      }
      if (c < 0x20) Fail("control character in text");
      if (c >= 0x80) {
        // Every text the reader gives back is UTF-8, so it can always be
        // written, logged and handed to a plugin as it is.
        size_t len = Utf8SequenceLength(t_, pos_);
        if (len == 0) Fail("invalid UTF-8 in text");
        // Skips the whole sequence and leaves it in the current run, so it is copied unchanged.
        pos_ += len;
        continue;
      }
      if (c != '\\') {
        ++pos_;
        continue;
      }
      if constexpr (kBuild) out.append(t_.data() + run, pos_ - run);
      ++pos_;
      if (pos_ >= t_.size()) Fail("unterminated escape");
      char e = t_[pos_++];
      switch (e) {
        case '"': Put(out, '"'); break;
        case '\\': Put(out, '\\'); break;
        case '/': Put(out, '/'); break;
        case 'b': Put(out, '\b'); break;
        case 'f': Put(out, '\f'); break;
        case 'n': Put(out, '\n'); break;
        case 'r': Put(out, '\r'); break;
        case 't': Put(out, '\t'); break;
        case 'u': {
          uint32_t cp = ReadHex4();
          // A high surrogate needs a low one right after it. D83D then DE00 gives 0x10000 + (0x3D
          // << 10) + 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD, so
          // AppendUtf8 is not handed a surrogate.
          if (cp >= 0xD800 && cp < 0xDC00) {
            size_t save = pos_;
            if (t_.substr(pos_, 2) == "\\u") {
              pos_ += 2;
              uint32_t lo = ReadHex4();
              if (lo >= 0xDC00 && lo < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              } else {
                pos_ = save;
                cp = 0xFFFD;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          if constexpr (kBuild) AppendUtf8(out, cp);
          break;
        }
        default: Fail("bad escape");
      }
      // The next run starts after the escape; otherwise its raw characters would be copied too.
      run = pos_;
    }
  }

  // Checks the grammar by hand first, because the conversion functions accept forms that JSON does
  // not. Integers become signed 64-bit where they fit, then unsigned, then double:
  // 9223372036854775808 is read as unsigned, 18446744073709551616 as a double.
  Value ReadNumber() {
    size_t start = pos_;
    if (t_[pos_] == '-') {
      ++pos_;
      if (Consume("Infinity")) return -std::numeric_limits<double>::infinity();
    }
    auto digits = [&] {
      size_t s = pos_;
      while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') ++pos_;
      return pos_ - s;
    };
    size_t intStart = pos_;
    size_t nInt = digits();
    if (nInt == 0) Fail("bad number");
    // Measured from after the sign, so -01 is refused as well as 01, while 0 and 0.5 pass.
    if (nInt > 1 && t_[intStart] == '0') Fail("leading zero in a number");
    bool isFloat = false;
    if (pos_ < t_.size() && t_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) Fail("bad number");
      isFloat = true;
    }
    if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
      if (digits() == 0) Fail("bad number");
      isFloat = true;
    }
    if constexpr (!kBuild) return Value();
    const char* b = t_.data() + start;
    const char* e = t_.data() + pos_;
    if (!isFloat) {
      if (*b == '-') {
        int64_t i;
        auto r = std::from_chars(b, e, i);
        // An integer out of range is no error here; it falls through to the double conversion
        // below.
        if (r.ec == std::errc() && r.ptr == e) return i;
      } else {
        uint64_t u;
        auto r = std::from_chars(b, e, u);
        if (r.ec == std::errc() && r.ptr == e) {
          if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return static_cast<int64_t>(u);
          return u;
        }
      }
    }
    double d;
    auto r = std::from_chars(b, e, d);
    if (r.ptr != e) Fail("bad number");
    // from_chars leaves d unset in this case, so the value must come from elsewhere. strtod needs
    // a terminated string, hence the copy; 1e400 becomes infinity.
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow reads as infinity, underflow as zero, as strtod does.
      d = std::strtod(std::string(b, e).c_str(), nullptr);
    }
    return d;
  }

  // Only a view: the text must outlive the reader.
  std::string_view t_;
  size_t pos_ = 0;
};

}  // namespace

// Growing a text of a megabyte step by step costs more than writing it (the
// allocator hands the memory back and faults it in again at every doubling),
// so each writer reserves about what it wrote last time.
std::atomic<size_t> g_prettyHint{0};
// Kept apart from the other hint because indentation makes the two forms differ in size.
std::atomic<size_t> g_sortedHint{0};

std::string WritePretty(const Value& v) {
  CheckDepth(v);
  std::string out;
  // Reserves about an eighth more than last time, plus 256 bytes: a hint of 800 gives 1156.
  // Relaxed order is enough, since a stale hint costs at most a reallocation or some spare memory.
  out.reserve(g_prettyHint.load(std::memory_order_relaxed) / 8 * 9 + 256);
  WritePrettyTo(out, v, 0);
  g_prettyHint.store(out.size(), std::memory_order_relaxed);
  return out;
}

std::string WriteSortedCompact(const Value& v) {
  CheckDepth(v);
  std::string out;
  out.reserve(g_sortedHint.load(std::memory_order_relaxed) / 8 * 9 + 256);
  WriteSortedTo(out, v);
  g_sortedHint.store(out.size(), std::memory_order_relaxed);
  return out;
}

Value Parse(std::string_view text) {
  Reader<false>(text).ReadDocument();
  return Reader<true>(text).ReadDocument();
}

// Malformed text throws ParseError whatever its top level is; well-formed text that is not an
// object throws std::invalid_argument.
Value ParseObject(std::string_view text) {
  Reader<false>(text).ReadDocument();
  // Checked before anything is built: a huge list would be built in full
  // only to be refused.
  std::string_view rest = text.substr(text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0);
  // Skips the same mark and whitespace as ReadDocument, so the character tested is the one the
  // value starts with.
  const size_t first = rest.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || rest[first] != '{')
    throw std::invalid_argument("top level is not an object");
  return Reader<true>(text).ReadDocument();
}

}  // namespace quenby::savejson
