#pragma once
// Realistic damaged save files, to measure what the dump still shows: the
// app's own settings with protected tokens, and eight plugins' ordinary
// values (counters, names, dates, a file path, a URL, a colour, a list of
// names, a note), each damaged one way (cut at 30-97 %, a missing comma, a
// stray letter, a lost quote, a NUL tail, a trailing comma).
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenby::testing {

struct DamagedSave {
  std::string name;
  std::string text;
};

// The protected tokens' payloads; their text is no ordinary text.
inline const std::vector<std::string>& ProtectedPayloads() {
  static const std::vector<std::string> payloads = {
      "Vq3xN0b9kYp1sD7uHc2mW5eR8tZa4LgF6jQiXoBn0yTk9Cw3Ev7rPs1Ud5Mh2Ja8Gz==",
      "Rk8dLw2Yq0Pm5Xv7Hs3Nc9Tb1Ge4Fa6Jz8Uo2Ki5Wr7Ey0Qp3Vm9Ld1Cs4Bt6Hx8Nj==",
  };
  return payloads;
}

// The plugins' keys as stored ("<key>_<PluginName>").
inline const std::vector<std::string>& PluginKeys() {
  static const std::vector<std::string> keys = {
      "count_SampleCounter", "last_world_P",        "show_access_token_P",
      "access_token_expires_at_P", "started_on_Diary",   "entries_Diary",
      "playlist_path_Music", "volume_Music",        "feed_url_Reader",
      "unread_Reader",       "accent_colour_Theme", "font_size_Theme",
      "friends_Chat",        "greeting_Chat",       "memo_Notes",
      "pinned_Notes",
  };
  return keys;
}

inline std::string WholeSave() {
  const auto& p = ProtectedPayloads();
  return std::string(R"({
  "app_system": {
    "appearance_mode": "dark",
    "app_window_size": "1280x800",
    "current_access_token": "quenby-protected:v1:)") +
         p[0] + R"(",
    "access_token": {"1700000000.0": "quenby-protected:v1:)" + p[1] + R"("},
    "servicehost": "https://api.example.com",
    "upload_interval": 30,
    "upload_retry_time": 5,
    "upload_target_instance_id": "inst42"
  },
  "plugin_saves": {
    "count_SampleCounter": 42,
    "last_world_P": "The Black Cat",
    "show_access_token_P": false,
    "access_token_expires_at_P": 1731050000,
    "started_on_Diary": "2024-11-08",
    "entries_Diary": 317,
    "playlist_path_Music": "/home/user/Music/list.m3u",
    "volume_Music": 65,
    "feed_url_Reader": "https://example.com/feed?page=2",
    "unread_Reader": 12,
    "accent_colour_Theme": "#ff8800",
    "font_size_Theme": 14,
    "friends_Chat": ["Alice", "Bob", "Carol", "Dmitri"],
    "greeting_Chat": "Good morning",
    "memo_Notes": "Buy milk and bread on Friday",
    "pinned_Notes": true
  }
}
)";
}

inline std::vector<DamagedSave> DamagedSaves() {
  const std::string whole = WholeSave();
  auto cut = [&](double share) { return whole.substr(0, static_cast<size_t>(whole.size() * share)); };
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = whole;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  return {
      {"cut at 30 %", cut(0.30)},
      {"cut at 55 %", cut(0.55)},
      {"cut at 80 %", cut(0.80)},
      {"cut at 97 %", cut(0.97)},
      {"a missing comma", replaced("false,", "false")},
      {"a stray letter", replaced("\"volume_Music\": 65,", "\"volume_Music\": 65x,")},
      {"a lost quote", replaced("\"The Black Cat\"", "\"The Black Cat")},
      {"a NUL tail", whole.substr(0, whole.size() * 2 / 3) + std::string(400, '\0')},
      {"a trailing comma", replaced("\"pinned_Notes\": true", "\"pinned_Notes\": true,")},
      {"a missing comma after the tokens", replaced("\"upload_interval\": 30,", "\"upload_interval\": 30")},
  };
}

// The ordinary letters and digits of `text`: the protected tokens' payloads,
// their mark and the masks left out.
inline size_t OrdinaryLettersAndDigits(std::string text) {
  for (const std::string& cut : ProtectedPayloads())
    for (size_t at; (at = text.find(cut)) != std::string::npos;) text.erase(at, cut.size());
  for (std::string_view cut : {std::string_view("quenby-protected:v1:"), std::string_view("***")})
    for (size_t at; (at = text.find(cut)) != std::string::npos;) text.erase(at, cut.size());
  size_t n = 0;
  for (char c : text) n += std::isalnum(static_cast<unsigned char>(c)) != 0;
  return n;
}

// What a masking shows of the damaged files: the share of their ordinary
// letters and digits, and how many plugin keys stand whole.
struct Shown {
  double share = 0;
  size_t keysWhole = 0, keys = 0;
};

template <typename Mask>
Shown ShownOfDamagedSaves(Mask mask) {
  size_t before = 0, after = 0;
  Shown shown;
  for (const DamagedSave& d : DamagedSaves()) {
    const std::string masked = mask(d.text);
    before += OrdinaryLettersAndDigits(d.text);
    after += OrdinaryLettersAndDigits(masked);
    for (const std::string& key : PluginKeys()) {
      if (d.text.find('"' + key + '"') == std::string::npos) continue;
      ++shown.keys;
      shown.keysWhole += masked.find('"' + key + '"') != std::string::npos;
    }
  }
  shown.share = before ? static_cast<double>(after) / static_cast<double>(before) : 0;
  return shown;
}

}  // namespace quenby::testing
