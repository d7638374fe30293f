// The dump of a damaged save file, masked for the log (RedactTokens).
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/file/logline.h"
#include "core/file/secretshape.h"
#include "util/utf8.h"
#include "core/file/tokenprotect.h"

namespace quenby::tokenprotect {
namespace {

// The dump's masking reads a text that failed to parse: nothing in it can
// be trusted, not its structure, its quotes or its spelling. So nothing is
// parsed: what stands near a token name is masked, and a token far from
// any name is masked by its own shape.

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

using Ranges = std::vector<std::pair<size_t, size_t>>;

// `t` with each range replaced by "***"; overlapping ranges count as one.
// The passes hand their ranges over in order (each pass's own are, and they
// are merged), so this stays linear; a sort is the fallback.
std::string ApplyMasks(std::string_view t, Ranges masks) {
  if (!std::is_sorted(masks.begin(), masks.end())) std::sort(masks.begin(), masks.end());
  std::string out;
  out.reserve(t.size());
  size_t pos = 0;
  for (auto [b, e] : masks) {
    if (b >= pos) {
      out.append(t.substr(pos, b - pos));
      out += "***";
      pos = e;
    } else {
      pos = std::max(pos, e);  // overlaps the last mask: widen that one
    }
  }
  out.append(t.substr(std::min(pos, t.size())));
  return out;
}

// ---- what stands near a token name ------------------------------------------
//
// The text is read as a person reads it, character by character: a \uXXXX
// escape is the character it stands for (NUL bytes inside it passed over,
// as in a file saved as UTF-16), and what shows nothing is passed over: NUL
// bytes, zero-width characters (U+200B-U+200D, U+2060, U+FEFF) and soft
// hyphens (U+00AD), in UTF-8 or as escapes, and a backslash that starts no
// \u escape (so "\\", "\"" and "\n" read as what follows the backslash).

// One character as read: its bytes in the text, and the character (NUL for
// one beyond ASCII).
struct Char {
  size_t begin, end;
  char c;
};

bool ShowsNothing(unsigned v) {
  return v == 0 || v == 0xAD || (v >= 0x200B && v <= 0x200D) || v == 0x2060 || v == 0xFEFF;
}

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}

  // The next character that shows something; false at the end. A
  // backslash reads ahead at most five bytes that are not NUL, so a NUL
  // byte is read by a handful of backslashes at most, however long its run.
  bool Next(Char& ch) {
    while (i_ < t_.size()) {
      const size_t b = i_;
      const unsigned char c = static_cast<unsigned char>(t_[b]);
      if (c == 0) {
        ++i_;
        continue;
      }
      if (c == 0xC2 && b + 1 < t_.size() && static_cast<unsigned char>(t_[b + 1]) == 0xAD) {
        i_ += 2;  // soft hyphen
        continue;
      }
      if ((c == 0xE2 || c == 0xEF) && b + 2 < t_.size()) {
        const std::string_view three = t_.substr(b, 3);
        if (three == "\xE2\x80\x8B" || three == "\xE2\x80\x8C" || three == "\xE2\x80\x8D" ||
            three == "\xE2\x81\xA0" || three == "\xEF\xBB\xBF") {
          i_ += 3;
          continue;
        }
      }
      if (c == '\\') {
        size_t k = SkipNul(b + 1);
        if (k < t_.size() && t_[k] == 'u') {
          unsigned v = 0;
          bool hex = true;
          for (int n = 0; n < 4 && hex; ++n) {
            k = SkipNul(k + 1);
            hex = k < t_.size() && HexDigit(t_[k]) >= 0;
            if (hex) v = v * 16 + static_cast<unsigned>(HexDigit(t_[k]));
          }
          if (hex) {
            i_ = k + 1;
            if (ShowsNothing(v)) continue;
            ch = {b, i_, v < 0x80 ? static_cast<char>(v) : '\0'};
            return true;
          }
        }
        ++i_;  // a backslash on its own
        continue;
      }
      ++i_;
      ch = {b, i_, c < 0x80 ? static_cast<char>(c) : '\0'};
      return true;
    }
    return false;
  }

 private:
  size_t SkipNul(size_t i) const {
    while (i < t_.size() && t_[i] == '\0') ++i;
    return i;
  }

  std::string_view t_;
  size_t i_ = 0;
};

// Finds "access" and "token" with any number of '_', '-', '.', blanks or
// nothing between, in any letter case, character by character; true at the
// last letter of each. What stands before and after does not matter
// ("current_access_token", "accessTokens", "ACCESS-TOKEN_v2").
class NameMatcher {
 public:
  bool Feed(char c) {
    static constexpr std::string_view kAccess = "access", kToken = "token";
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (state_ < kAccess.size()) {
      state_ = c == kAccess[state_] ? state_ + 1 : c == 'a';  // 'a' only begins the word
      return false;
    }
    const size_t k = state_ - kAccess.size();  // letters of "token" matched
    if (k == 0 && (c == '_' || c == '-' || c == '.' || c == ' ' || c == '\t')) return false;
    if (c == kToken[k]) {
      state_ = k + 1 == kToken.size() ? 0 : state_ + 1;
      return state_ == 0;
    }
    state_ = c == 'a';
    return false;
  }

 private:
  size_t state_ = 0;
};

// A member name the app writes that is no token name: after a token name,
// such a name followed by ':' (quotes and blanks may stand between) ends
// what is masked, so the dump still shows the settings after the tokens.
bool EndsTheReach(std::string_view run) {
  return run != "access_token" && run != "current_access_token" && IsSaveFileMemberName(run);
}

// A run of token characters that is no token, and stays near a name too.
bool KeptNearAName(std::string_view run) {
  return run == "null" || run == "true" || run == "false" || IsSaveFileMemberName(run);
}

// Every run of token characters that holds a letter or digit and begins
// within kNameReach characters (as read) after a token name, up to the next
// member name that ends the reach, whatever stands between; the rest of the
// word the name stands in too ("access_token=abc", "access_tokens"). The
// names are looked for in the text as read and in its bytes as they stand
// (NUL bytes passed over): an escape before a name can take its first
// letter when read ("\u000access_token"). One pass, each byte read a
// bounded number of times; the masks come out in order.
Ranges NearNameMasks(std::string_view t) {
  Ranges masks;
  Reader reader(t);
  NameMatcher asRead, asBytes;
  size_t read = 0;        // characters read so far
  size_t reachTo = 0;     // characters before this one lie in a reach
  bool stopNext = false;  // a member name that ends the reach, if a ':' follows
  struct Run {
    bool open = false;
    size_t begin = 0, end = 0, length = 0;
    bool near = false, alnum = false;      // begins in a reach; holds a letter or digit
    size_t from = std::string_view::npos;  // a name in it ends here (when not near)
    bool alnumFrom = false;                // a letter or digit after `from`
    std::string text;                      // its first characters
  } run;
  constexpr size_t kLongestMemberName = 32;
  auto closeRun = [&] {
    if (!run.open) return;
    run.open = false;
    const bool whole = run.length == run.text.size();
    if (run.near && run.alnum && !(whole && KeptNearAName(run.text)))
      masks.push_back({run.begin, run.end});
    else if (run.from != std::string_view::npos && run.alnumFrom)
      masks.push_back({run.from, run.end});
    stopNext = whole && EndsTheReach(run.text);
  };
  size_t fedTo = 0;  // bytes given to `asBytes`
  Char ch;
  while (reader.Next(ch)) {
    bool named = false;
    for (; fedTo < ch.end; ++fedTo)
      if (t[fedTo] != '\0') named = asBytes.Feed(t[fedTo]) || named;
    named = asRead.Feed(ch.c) || named;
    if (IsTokenShapeChar(ch.c)) {
      if (!run.open) {
        run = Run{};
        run.open = true;
        run.begin = ch.begin;
        run.near = read < reachTo;
        stopNext = false;
      }
      run.end = ch.end;
      if (run.text.size() <= kLongestMemberName) run.text += ch.c;
      ++run.length;
      if (IsAlnum(ch.c)) {
        run.alnum = true;
        run.alnumFrom = run.from != std::string_view::npos;
      }
    } else {
      closeRun();
      if (stopNext && ch.c == ':') {
        reachTo = std::min(reachTo, read);
        stopNext = false;
      } else {
        stopNext = stopNext && (ch.c == '"' || ch.c == '\'' || ch.c == ' ' || ch.c == '\t' ||
                                ch.c == '\n' || ch.c == '\r');
      }
    }
    ++read;
    if (named) {
      reachTo = std::max(reachTo, read + kNameReach);
      // The name's last letter is a token character: a run is open.
      if (!run.near && run.from == std::string_view::npos) {
        run.from = ch.end;
        run.alnumFrom = false;
      }
    }
  }
  closeRun();
  return masks;
}

// ---- the token's own shape ------------------------------------------------
//
// Whatever the damage did around a token, the token itself still looks like
// one: a long run of letters, digits and -_.+/=~% (the percent sign for a
// token percent-encoded in a URL, which would otherwise fall apart into
// short pieces). Such a run is masked
// wherever it stands, also when its characters are written as \u escapes or
// with NUL bytes between them (a file saved as UTF-16, either byte order).

bool IsHexDigit(char c) { return HexDigit(c) >= 0; }

// Closes runs and collects the ones to mask: a run of kTokenShapeRun or
// more that looks like a secret (secretshape::LooksRandom), read as its
// characters stand; a member name of the save file and the protected
// form's fixed head stay whatever they look like.
class RunCollector {
 public:
  explicit RunCollector(Ranges& masks) : masks_(masks) {}
  void Add(char c, size_t begin, size_t end) {
    if (text_.empty()) begin_ = begin;
    end_ = end;
    text_ += c;
  }
  void Break() {
    if (text_.size() >= kTokenShapeRun && !IsSaveFileMemberName(text_) &&
        text_ != kMark.substr(0, kMark.find(':')) && secretshape::LooksRandom(text_))
      masks_.push_back({begin_, end_});
    text_.clear();
  }

 private:
  Ranges& masks_;
  size_t begin_ = 0, end_ = 0;
  std::string text_;  // the run as read; its memory is kept for the next
};

// Runs of the text as its bytes stand (NUL bytes passed over): this also
// finds a token whose neighbour is an escape of another character, as in
// "\u0022<token>".
void MaskPlainRuns(std::string_view t, Ranges& masks) {
  RunCollector run(masks);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\0') continue;
    if (IsTokenShapeChar(t[i]))
      run.Add(t[i], i, i + 1);
    else
      run.Break();
  }
  run.Break();
}

// Runs of the text read with \uXXXX (any ASCII character) and \/ escapes
// decoded, NUL bytes passed over, also inside an escape; an escaped NUL is
// passed over like a raw one. A backslash reads ahead at most five bytes
// that are not NUL, so any NUL byte is read by a handful of backslashes at
// most, however long its run.
void MaskDecodedRuns(std::string_view t, Ranges& masks) {
  RunCollector run(masks);
  // Index of the first byte at or after `i` that is not NUL.
  auto skipNul = [&](size_t i) {
    while (i < t.size() && t[i] == '\0') ++i;
    return i;
  };
  for (size_t i = 0; i < t.size();) {
    if (t[i] == '\0') {
      ++i;
      continue;
    }
    if (t[i] == '\\') {
      size_t k = skipNul(i + 1);
      if (k < t.size() && t[k] == '/') {
        run.Add('/', i, k + 1);
        i = k + 1;
        continue;
      }
      if (k < t.size() && t[k] == 'u') {
        int v = 0;
        bool hex = true;
        for (int n = 0; n < 4 && hex; ++n) {
          k = skipNul(k + 1);
          hex = k < t.size() && IsHexDigit(t[k]);
          if (hex) v = v * 16 + HexDigit(t[k]);
        }
        if (hex) {
          if (v != 0) {
            if (v < 0x80 && IsTokenShapeChar(static_cast<char>(v)))
              run.Add(static_cast<char>(v), i, k + 1);
            else
              run.Break();
          }
          i = k + 1;
          continue;
        }
      }
    }
    if (IsTokenShapeChar(t[i]))
      run.Add(t[i], i, i + 1);
    else
      run.Break();
    ++i;
  }
  run.Break();
}

}  // namespace

bool IsTokenShapeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '+' || c == '/' || c == '=' || c == '~' || c == '%';
}

bool IsSaveFileMemberName(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "app_system",        "plugin_saves",
      "access_token",      "appearance_mode",
      "app_window_size",   "current_access_token",
      "servicehost",       "upload_interval",
      "upload_retry_time", "upload_target_instance_id",
  };
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

namespace {

// The protected form's payload: what follows its fixed head up to the next
// character that is no token character, whatever it looks like.
void MaskProtectedPayloads(std::string_view t, Ranges& masks) {
  for (size_t at = t.find(kMark); at != std::string_view::npos; at = t.find(kMark, at + 1)) {
    const size_t b = at + kMark.size();
    size_t e = b;
    while (e < t.size() && IsTokenShapeChar(t[e])) ++e;
    if (e > b) masks.push_back({b, e});
  }
}

// Where `text` has a run that looks like a secret (both readings) or a
// protected payload, in order.
Ranges ShapeMasks(std::string_view text) {
  Ranges masks;
  MaskProtectedPayloads(text, masks);
  const size_t payloads = masks.size();
  MaskPlainRuns(text, masks);
  std::inplace_merge(masks.begin(), masks.begin() + static_cast<std::ptrdiff_t>(payloads),
                     masks.end());
  const size_t plain = masks.size();
  MaskDecodedRuns(text, masks);
  std::inplace_merge(masks.begin(), masks.begin() + static_cast<std::ptrdiff_t>(plain),
                     masks.end());
  return masks;
}

// `text` with every long run masked by its shape (both readings).
std::string MaskShapes(std::string text) {
  Ranges masks = ShapeMasks(text);
  if (masks.empty()) return text;
  return ApplyMasks(text, std::move(masks));
}

}  // namespace

std::string RedactTokens(std::string_view text) {
  // What stands near a name (a token shorter than a long run still goes
  // with the name before it) and the long runs, both read on the text as it
  // stands, so masking near a name never lets a run through by cutting it
  // short; then the runs once more over the result, so nothing the masks
  // left can form a run either.
  Ranges masks = NearNameMasks(text);
  const size_t named = masks.size();
  Ranges shapes = ShapeMasks(text);
  masks.insert(masks.end(), shapes.begin(), shapes.end());
  std::inplace_merge(masks.begin(), masks.begin() + static_cast<std::ptrdiff_t>(named),
                     masks.end());
  return MaskShapes(ApplyMasks(text, std::move(masks)));
}

std::string RedactTokensForLog(std::string_view text) {
  // Writing a control byte as an escape can cut a member name that NUL
  // bytes ran through ("curr\0ent_access_token") into a piece that is no
  // longer a name but still a long run: the runs are looked at once more
  // as the log file will hold them.
  return MaskShapes(logline::LogFileText(RedactTokens(text)));
}

namespace {

// Bytes of `text`'s beginning whose log form (logline::LogFileText) is at
// most `limit` long, ending at a whole UTF-8 character.
size_t PrefixWithLogFormWithin(std::string_view text, size_t limit) {
  size_t used = 0;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t bytes = 1, written = 1;
    if (c < 0x20 ? !(c == '\t' || c == '\n' || c == '\r') : c == 0x7F) {
      written = 6;  // \x{hh}
    } else if (c >= 0x80) {
      bytes = std::max<size_t>(util::Utf8SequenceLength(text, i), 1);
      written = bytes == 1 || (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
                    ? 6  // \x{hh} for a broken byte, \u{hh} for a C1 control
                    : bytes;
    }
    if (used + written > limit) break;
    used += written;
    i += bytes;
  }
  return i;
}

// `end` moved back out of a run of token characters and of the backslashes
// and NUL bytes that can spell one (escapes, UTF-16); NUL bytes alone are
// no run.
size_t BeforeTheRun(std::string_view text, size_t end) {
  if (end >= text.size()) return text.size();
  size_t begin = end;
  bool run = false;
  while (begin > 0 && (IsTokenShapeChar(text[begin - 1]) || text[begin - 1] == '\\' ||
                       text[begin - 1] == '\0')) {
    run = run || text[begin - 1] != '\0';
    --begin;
  }
  return run ? begin : end;
}

}  // namespace

std::vector<std::string> DumpForLog(std::string_view text) {
  const size_t limit = std::min(kDumpBytes, text.size() + kDumpSlack);
  size_t shown = BeforeTheRun(text, PrefixWithLogFormWithin(text, limit));
  std::string dump = RedactTokensForLog(text.substr(0, shown));
  // Masks can make a text longer too ("1" becomes "***"): then a shorter
  // beginning, in proportion, until it fits (a mask at most triples a byte
  // and an escape makes it six, so this ends within a few rounds).
  while (dump.size() > limit) {
    size_t fewer = std::min(shown - 1, static_cast<size_t>(static_cast<double>(shown) * 0.9 *
                                                           static_cast<double>(limit) /
                                                           static_cast<double>(dump.size())));
    while (fewer > 0 && (static_cast<unsigned char>(text[fewer]) & 0xC0) == 0x80) --fewer;
    shown = BeforeTheRun(text, fewer);
    dump = RedactTokensForLog(text.substr(0, shown));
  }
  std::vector<std::string> lines;
  lines.push_back(std::move(dump));
  if (shown < text.size())
    lines.push_back("========== dump cut: the last " + std::to_string(text.size() - shown) +
                    " of " + std::to_string(text.size()) +
                    " bytes are left out; the whole file is in its .damaged-* copy ==========");
  return lines;
}

}  // namespace quenby::tokenprotect
