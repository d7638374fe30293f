/*
 * Picks the most recently modified .txt file of a folder and returns the text that follows each
 * keyword in the lines not yet counted. LoadVRCLog runs the helpers in a fixed order: read, trim
 * an unfinished last character, check the UTF-8, unify line ends, then scan. Between calls only
 * counts_ is kept, the number of pieces seen per path. It is updated after a complete scan, so a
 * throw on the way leaves the old count and the next call covers the same lines again. There is no
 * lock around it.
 */
#pragma once
// The VRChat log collector as it was before it learned to read only what was
// appended: every call lists the folder, reads the newest file whole through
// a stream iterator, checks and converts all of it and counts its pieces.
// Kept as the yardstick: tests compare the collector with it call by call,
// and bench/logcollector.cpp measures it as the "before" figure. Its read
// state is its own (one count per path), so it runs beside the real
// collector without disturbing it.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/quenbylogcollecter.h"
#include "platform/clock.h"

namespace quenby::testing {

class ReferenceLogCollector {
 public:
  using Match = quenbylogcollecter::Match;
  using ReadError = quenbylogcollecter::ReadError;

  std::vector<Match> LoadVRCLog(const std::string& logdir,
                                const std::vector<std::string>& targetKeyWords,
                                double searchDuration = std::nan("")) {
    namespace fs = std::filesystem;
    struct Candidate {
      std::string path;
      double mtime;
    };
    std::vector<Candidate> files;
    std::error_code ec;
    fs::directory_iterator it(logdir, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return {};
      std::string name = it->path().filename().string();
      if (name.empty() || name[0] == '.' || !EndsWithTxt(name)) continue;
      struct stat st {};
      // stat follows symbolic links, so a link to a regular file counts; a file that vanished
      // since the listing is skipped.
      if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
      files.push_back({it->path().string(), mtime});
    }
    if (files.empty()) return {};
    // Ascending and stable: among files with equal times, the one listed last ends up at the back
    // and is chosen.
    std::stable_sort(files.begin(), files.end(),
                     [](const Candidate& a, const Candidate& b) { return a.mtime < b.mtime; });
    const Candidate& newest = files.back();
    // With the default NaN this comparison is false, so no age limit applies.
    if (platform::GetClock().WallSeconds() - newest.mtime > searchDuration) return {};

    // A path seen for the first time gets a count of 0, which lets the scan below take in every
    // piece.
    long long& readedlinecount = counts_[newest.path];
    std::string raw = ReadWhole(newest.path);
    // Must come before the check: a character only half written at the end of the file would
    // otherwise be reported as invalid UTF-8.
    TrimIncompleteTail(raw);
    if (long long bad = FirstInvalid(raw); bad >= 0) {
      throw ReadError(ReadError::Kind::kDecode, "invalid UTF-8 in " + newest.path, newest.path, 0,
                      std::move(raw), bad);
    }
    std::string text = UniversalNewlines(raw);

    // Pieces are line feeds plus one: "a\nb\n" has 3, the last one empty. Text that merely
    // lengthens the last piece leaves the count equal, and is looked at once another line break
    // arrives.
    long long pieces = 1 + std::count(text.begin(), text.end(), '\n');
    if (pieces == readedlinecount) return {};

    std::vector<Match> result;
    long long n = 0;
    size_t start = 0;
    while (true) {
      size_t end = text.find('\n', start);
      size_t stop = end == std::string::npos ? text.size() : end;
      // Scanning resumes at the last piece of the previous call, which may have been unfinished
      // then. After "a\nb" the count is 2; when the file becomes "a\nbc\nd", pieces n = 1 ("bc")
      // and n = 2 ("d") are scanned. If the file shrank below the count, nothing is scanned and
      // the smaller count is stored.
      if (readedlinecount <= n + 1) {
        std::string_view piece(text.data() + start, stop - start);
        for (const std::string& kw : targetKeyWords) {
          if (kw.empty()) throw ReadError(ReadError::Kind::kEmptyKeyword, "empty separator");
          // Only the first occurrence in a piece counts, so a keyword gives at most one match per
          // line; matches come in line order, then keyword order.
          size_t at = piece.find(kw);
          if (at != std::string_view::npos) {
            result.emplace_back(kw, std::string(piece.substr(at + kw.size())));
          }
        }
      }
      if (end == std::string::npos) break;
      start = end + 1;
      ++n;
    }
    readedlinecount = pieces;
    return result;
  }

  // The count a path's record holds (0 when it has none).
  long long Count(const std::string& path) const {
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  static bool EndsWithTxt(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext == ".txt";
  }

  // Length of the UTF-8 sequence a lead byte announces; 0 for continuation bytes and for bytes
  // that cannot start a valid sequence (C0, C1, F5 and up).
  static int SeqLen(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
  }

  static void TrimIncompleteTail(std::string& s) {
    size_t n = s.size();
    // Three bytes back are enough, since a four-byte character lacks at least its last byte when
    // cut. For a tail of E3 81, the lead is found at back = 2 and announces 3, so both bytes go. A
    // bad lead byte has length 0 and is left for FirstInvalid.
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
      unsigned char c = static_cast<unsigned char>(s[n - back]);
      if ((c & 0xC0) == 0x80) continue;
      int len = SeqLen(c);
      if (len > static_cast<int>(back)) s.resize(n - back);
      return;
    }
  }

  // Gives the offset of the first bad sequence's lead byte, or -1 when the whole text is valid.
  static long long FirstInvalid(const std::string& s) {
    size_t i = 0, n = s.size();
    while (i < n) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      int len = SeqLen(c);
      if (len == 0 || i + len > n) return static_cast<long long>(i);
      for (int k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return static_cast<long long>(i);
      }
      if (len == 3) {
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
        // be a surrogate.
        if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F)) return static_cast<long long>(i);
      } else if (len == 4) {
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        // Likewise F0 needs 90 or more to reach U+10000, and F4 at most 8F to stay within
        // U+10FFFF.
        if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) return static_cast<long long>(i);
      }
      i += len;
    }
    return -1;
  }

  static std::string UniversalNewlines(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\r') {
        out.push_back('\n');
        // CR LF is one break, and so is a lone CR. A CR at the end of one read whose LF arrives
        // later therefore leaves the piece count the same.
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  }

  static std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A failed stream need not set errno, so a fixed code stands in when it is 0.
    if (!in)
      throw ReadError(ReadError::Kind::kOs, "cannot open " + path, path, errno ? errno : ENOENT);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
      throw ReadError(ReadError::Kind::kOs, "cannot read " + path, path, errno ? errno : EIO);
    return data;
  }

  std::map<std::string, long long> counts_;
};

}  // namespace quenby::testing
