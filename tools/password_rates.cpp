// How the dump's masking fares on passwords under keys that hold no
// secret's name, and on ordinary values that mix letters, digits and
// symbols: each value written as a text value ("memo_Notes": "<value>"),
// masked by tokenprotect::RedactTokens, counted as hidden when the value
// became "***" whole.
//
//   build/tool_password_rates [samples per length]     (default 2000)
//
// Reports, by generator and length band, how many random passwords still
// show; how many pronounceable ones (pwgen's default kind, 16-24
// characters) show; and how many realistic values (paths, addresses,
// e-mail addresses, dates, file names, identifiers, in English and romaji)
// the password rule hides though they hold no secret. Fixed seeds: the same figures
// every run.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/file/mask/passwords.h"
#include "core/file/tokenprotect.h"

using namespace quenby;

namespace {

std::string JsonText(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool HiddenWhole(std::string_view value) {
  const std::string text = "{\"memo_Notes\": \"" + JsonText(value) + "\", \"n\": 1}";
  return tokenprotect::RedactTokens(text) == "{\"memo_Notes\": \"***\", \"n\": 1}";
}

const std::string kLower = "abcdefghijklmnopqrstuvwxyz", kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                  kDigits = "0123456789";

// A password as a manager makes it: drawn from the alphabet, with at least
// one letter, one digit and one symbol.
std::string Generated(std::mt19937_64& random, const std::string& symbols, size_t length) {
  const std::string alphabet = kLower + kUpper + kDigits + symbols;
  for (;;) {
    std::string pw;
    bool letter = false, digit = false, symbol = false;
    for (size_t i = 0; i < length; ++i) {
      const char c = alphabet[random() % alphabet.size()];
      pw += c;
      letter = letter || kLower.find(c) != std::string::npos || kUpper.find(c) != std::string::npos;
      digit = digit || kDigits.find(c) != std::string::npos;
      symbol = symbol || symbols.find(c) != std::string::npos;
    }
    if (letter && digit && symbol) return pw;
  }
}

// pwgen's pronounceable kind: consonant and vowel sounds taking turns, a
// capital and a digit among them.
std::string Pronounceable(std::mt19937_64& random, size_t length) {
  struct Sound {
    const char* s;
    bool vowel, notFirst;
  };
  static const Sound kSounds[] = {
      {"a", true, false},  {"ae", true, false}, {"ah", true, false},  {"ai", true, false},
      {"b", false, false}, {"c", false, false}, {"ch", false, false}, {"d", false, false},
      {"e", true, false},  {"ee", true, false}, {"ei", true, false},  {"f", false, false},
      {"g", false, false}, {"gh", false, true}, {"h", false, false},  {"i", true, false},
      {"ie", true, false}, {"j", false, false}, {"k", false, false},  {"l", false, false},
      {"m", false, false}, {"n", false, false}, {"ng", false, true},  {"o", true, false},
      {"oh", true, false}, {"oo", true, false}, {"p", false, false},  {"ph", false, false},
      {"qu", false, false}, {"r", false, false}, {"s", false, false}, {"sh", false, false},
      {"t", false, false}, {"th", false, false}, {"u", true, false},  {"v", false, false},
      {"w", false, false}, {"x", false, false}, {"y", false, false},  {"z", false, false}};
  for (;;) {
    std::string pw;
    bool vowel = random() % 2 == 0, upper = false, digit = false;
    while (pw.size() < length) {
      const Sound& s = kSounds[random() % std::size(kSounds)];
      if (s.vowel != vowel || (pw.empty() && s.notFirst)) continue;
      std::string piece = s.s;
      if (pw.size() + piece.size() > length) continue;
      if (random() % 10 < 2) {
        piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
        upper = true;
      }
      pw += piece;
      if (pw.size() < length && !pw.empty() && random() % 10 < 3) {
        pw += static_cast<char>('0' + random() % 10);
        digit = true;
        vowel = random() % 2 == 0;
        continue;
      }
      vowel = !vowel;
    }
    if (upper && digit) return pw;
  }
}

// Ordinary values that mix letters, digits and symbols.
std::string Realistic(std::mt19937_64& random, int& kind) {
  static const char* const kWords[] = {
      "music", "player", "notes", "photo", "backup", "config", "world", "friend", "stream",
      "upload", "report", "screen", "sample", "counter", "theme", "window", "settings", "memo",
      "kyou", "ashita", "nikki", "shashin", "ongaku", "yotei", "tomodachi", "kaigi", "gazou",
      "shigoto", "sekai", "haikei", "kenji", "tanaka", "yuki", "sato", "haruka", "suzuki",
      "takahashi", "mirai", "sakura", "hikari", "documents", "downloads", "images", "plugins"};
  static const char* const kExts[] = {"txt", "json", "png", "jpg", "mp3", "m3u", "pdf", "log"};
  static const char* const kHosts[] = {"example.com", "example.co.jp", "mail.example.jp",
                                       "cdn.example.net", "api.tolvane.example.com"};
  auto w = [&] { return std::string(kWords[random() % std::size(kWords)]); };
  auto cap = [](std::string s) {
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
  };
  auto n = [&](int most) { return std::to_string(random() % most); };
  auto two = [&](int most) {
    std::string s = std::to_string(1 + random() % most);
    return s.size() < 2 ? "0" + s : s;
  };
  auto ext = [&] { return std::string(kExts[random() % std::size(kExts)]); };
  auto host = [&] { return std::string(kHosts[random() % std::size(kHosts)]); };
  kind = static_cast<int>(random() % 12);
  switch (kind) {
    case 0:
      return "C:\\Users\\" + w() + "\\" + cap(w()) + "\\" + w() + "_" + n(100) + "." + ext();
    case 1:
      return "/home/" + w() + "/" + cap(w()) + "/" + w() + "(" + n(10) + ")." + ext();
    case 2:
      return "https://" + host() + "/" + w() + "?" + w() + "=" + w() + "&page=" + n(50);
    case 3:
      return w() + "." + w() + n(100) + "@" + host();
    case 4:
      return "2026-" + two(12) + "-" + two(28) + "T" + two(23) + ":" + two(59) + ":" + two(59) +
             "+09:00";
    case 5:
      return w() + "_" + w() + "(" + n(10) + ")#" + n(1000) + "." + ext();
    case 6:
      return w() + "::" + cap(w()) + "::" + w() + "_v" + n(10);
    case 7:
      return "@" + w() + "_" + w() + "#" + n(10000);
    case 8:
      return w() + "[" + n(100) + "]." + w() + "[" + n(10) + "]";
    case 9:
      return "IMG_" + two(12) + two(28) + "_" + w() + "!" + n(100) + "." + ext();
    case 10:
      return "rgba(" + n(256) + "," + n(256) + "," + n(256) + ",0." + n(10) + ")_" + w();
    default:
      return cap(w()) + "<" + cap(w()) + ", " + n(100) + ">";  // with a blank: no candidate
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 2000;
  struct Generator {
    const char* name;
    std::string symbols;
  } generators[] = {
      {"all ASCII symbols", "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
      {"!@#$%^&*", "!@#$%^&*"},
      {"-_.:!", "-_.:!"},
      {"!#$%&*@^", "!#$%&*@^"},
  };
  std::mt19937_64 random(20261218);
  size_t allShown = 0, allTried = 0;
  for (const Generator& g : generators) {
    const size_t bands[][2] = {{16, 24}, {25, 40}, {41, 64}};
    std::printf("%-18s", g.name);
    for (const auto& band : bands) {
      size_t shown = 0, tried = 0;
      for (size_t length = band[0]; length <= band[1]; ++length)
        for (int i = 0; i < samples; ++i, ++tried)
          shown += !HiddenWhole(Generated(random, g.symbols, length));
      allShown += shown;
      allTried += tried;
      std::printf("  %zu-%zu: %zu of %zu shown (%.3f %%)", band[0], band[1], shown, tried,
                  100.0 * static_cast<double>(shown) / static_cast<double>(tried));
    }
    std::printf("\n");
  }
  std::printf("random passwords 16-64: %zu of %zu shown (%.4f %%)\n", allShown, allTried,
              100.0 * static_cast<double>(allShown) / static_cast<double>(allTried));
  {
    size_t shown = 0, tried = 0;
    std::string example;
    for (size_t length = 16; length <= 24; ++length)
      for (int i = 0; i < samples; ++i, ++tried) {
        const std::string pw = Pronounceable(random, length);
        if (!HiddenWhole(pw)) {
          ++shown;
          if (example.empty()) example = pw;
        }
      }
    std::printf("pronounceable 16-24: %zu of %zu shown (%.2f %%), e.g. %s\n", shown, tried,
                100.0 * static_cast<double>(shown) / static_cast<double>(tried), example.c_str());
  }
  {
    size_t hidden[12] = {}, tried[12] = {}, all = 0, allHidden = 0;
    std::string examples[12];
    for (int i = 0; i < samples * 20; ++i) {
      int kind = 0;
      const std::string v = Realistic(random, kind);
      const std::string text = "{\"memo_Notes\": \"" + JsonText(v) + "\", \"n\": 1}";
      // The password rule's own doing (a web address's query values are
      // hidden by the address rule whatever they are).
      bool wrong = false;
      passwords::ForEachPassword(text, [&](size_t, size_t) { wrong = true; });
      ++tried[kind];
      ++all;
      if (wrong) {
        ++hidden[kind];
        ++allHidden;
        if (examples[kind].empty()) examples[kind] = v;
      }
    }
    for (int k = 0; k < 12; ++k)
      std::printf("realistic kind %2d: %zu of %zu hidden (%.2f %%) %s\n", k, hidden[k], tried[k],
                  100.0 * static_cast<double>(hidden[k]) / static_cast<double>(tried[k]),
                  examples[k].c_str());
    std::printf("realistic values: %zu of %zu hidden (%.3f %%)\n", allHidden, all,
                100.0 * static_cast<double>(allHidden) / static_cast<double>(all));
  }
}
