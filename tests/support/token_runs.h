#pragma once
// What the damaged-file dump must never show, read independently of the
// masking itself: runs of token-shaped characters long enough to be a token,
// in the text's bytes as they stand and with its \uXXXX and \/ escapes
// decoded. NUL bytes (raw or escaped) break no run, so text saved as UTF-16
// counts too. The save file's own member names are allowed.
#include <string>
#include <string_view>
#include <vector>

#include "core/file/tokenprotect.h"

namespace quenby::testing {

inline std::vector<std::string> LongTokenRuns(std::string_view text) {
  std::string plain;
  for (char c : text)
    if (c != '\0') plain += c;
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == '\\' && i + 1 < plain.size() && plain[i + 1] == '/') {
      decoded += '/';
      ++i;
      continue;
    }
    if (plain[i] == '\\' && i + 5 < plain.size() && plain[i + 1] == 'u') {
      int v = 0;
      bool ok = true;
      for (size_t k = i + 2; k < i + 6; ++k) {
        ok = ok && hex(plain[k]) >= 0;
        if (ok) v = v * 16 + hex(plain[k]);
      }
      if (ok) {
        if (v != 0) decoded += v < 0x80 ? static_cast<char>(v) : '\x01';
        i += 5;
        continue;
      }
    }
    decoded += plain[i];
  }
  std::vector<std::string> runs;
  for (const std::string* view : {&plain, &decoded}) {
    std::string run;
    for (size_t i = 0; i <= view->size(); ++i) {
      if (i < view->size() && tokenprotect::IsTokenShapeChar((*view)[i])) {
        run += (*view)[i];
        continue;
      }
      if (run.size() >= tokenprotect::kTokenShapeRun && !tokenprotect::IsSaveFileMemberName(run))
        runs.push_back(run);
      run.clear();
    }
  }
  return runs;
}

// `ascii` as UTF-16 text: a NUL byte after (little-endian) or before
// (big-endian) every character.
inline std::string Utf16(std::string_view ascii, bool bigEndian) {
  std::string out;
  for (char c : ascii) {
    if (bigEndian) out += '\0';
    out += c;
    if (!bigEndian) out += '\0';
  }
  return out;
}

}  // namespace quenby::testing
