#pragma once
// What the store says about the files it writes, as a test hears it: the
// log panel's entries (error and info alike, from whichever thread says
// them), and a full disk as a save meets it.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/file/savemanager.h"
#include "core/file/textfileio.h"
#include "support/plugin_world.h"

namespace quenby::testing {

struct Reports {
  std::mutex mu;
  std::vector<std::vector<std::string>> entries;  // the entry's lines, the level first
  Reports() {
    savemanager::SetErrorLog([this](const std::vector<Value>& texts) { Add("error", texts); });
    savemanager::SetInfoLog([this](const std::vector<Value>& texts) { Add("info", texts); });
  }
  ~Reports() {
    savemanager::SetErrorLog(nullptr);
    savemanager::SetInfoLog(nullptr);
  }
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;
  void Add(const char* level, const std::vector<Value>& texts) {
    std::vector<std::string> lines{level};
    for (const Value& v : texts) lines.push_back(v.get<std::string>());
    std::lock_guard<std::mutex> lock(mu);
    entries.push_back(lines);
  }
  // The tags of the entries so far, in order ("SaveFileError", ...).
  std::vector<std::string> Tags() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> tags;
    for (const auto& e : entries) tags.push_back(e.size() > 1 ? e[1] : "");
    return tags;
  }
  std::vector<std::string> Last() {
    std::lock_guard<std::mutex> lock(mu);
    return entries.empty() ? std::vector<std::string>{} : entries.back();
  }
  // The newest entry tagged `tag`, or none.
  std::vector<std::string> LastTagged(const std::string& tag) {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (it->size() > 1 && (*it)[1] == tag) return *it;
    return {};
  }
  std::string All() {
    std::lock_guard<std::mutex> lock(mu);
    return Value(entries).dump();
  }
  // Whether the `n`th thing was said once the store's background thread
  // has done what is due at the clock's present time. It posts an entry to
  // the panel before it queues it to the day's log: waiting for the entry
  // alone would let a test read the log before the entry reached it.
  bool WaitFor(size_t n) {
    savemanager::CatchUpBackgroundForTesting();
    return Tags().size() >= n;
  }
};

// A full disk as a save meets it: the write of the temporary file fails.
inline void DiskFull(std::string_view step) {
  if (step != "write") return;
  const std::string tmp = textfileio::SAVE_PATH().string() + ".tmp-Ab3xY9";
  throw textfileio::FileError("cannot write " + tmp + ": No space left on device", tmp,
                              "No space left on device");
}

// A full disk as a write of the log file meets it.
inline void LogDiskFull(std::string_view step) {
  if (step != "write") return;
  throw textfileio::FileError(
      "cannot write " + textfileio::LOG_PATH().string() + ": No space left on device",
      textfileio::LOG_PATH(), "No space left on device");
}

}  // namespace quenby::testing
