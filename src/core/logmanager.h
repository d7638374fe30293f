#pragma once
// The in-app log: every log call becomes one LogModel entry; the newest
// maxCacheLineCount entries are kept; subscribers are called after each new
// entry, on the logging thread, under the in-app log lock (so each sees the
// entries one at a time, in cache order). A subscriber must return promptly,
// must not log, and must copy the cache if it keeps it. Optionally the lines
// go to the file log as well.
//
// Thread-safe. File-log failures (writeFile) reach the caller after the
// entry was added and the subscribers were called.
#include <functional>
#include <string>
#include <vector>

#include "core/datamodel.h"
#include "core/storevalue.h"

namespace quenby::logmanager {

constexpr int maxCacheLineCount = 50;

using LogCallback = std::function<void(const datamodel::LogModel& newLogmodel,
                                       const std::vector<datamodel::LogModel>& allLogmodels)>;

// Values to lines: a list contributes each of its text members (others are
// dropped); any other value gives one line, its str() form.
std::vector<std::string> LogPaerser(const std::vector<Value>& logtexts);

// Add an entry of type "log" / "warn" / "error" when the values give at least
// one line; with writeFile the lines also go to TextLog/TextLogWarn/TextLogError.
void PrintLog(const std::vector<Value>& logtexts, bool writeFile = false);
void PrintLog_warn(const std::vector<Value>& logtexts, bool writeFile = false);
void PrintLog_error(const std::vector<Value>& logtexts, bool writeFile = false);

// A new LogModel holding the given fields.
datamodel::LogModel ConvertLogModel(std::vector<std::string> loglines = {},
                                    std::string logtype = "log", std::string logtag = "");

// Appends a subscriber (no removal; registering twice calls it twice). A
// subscriber that throws has its message printed; the others still run.
// With replayCache, a cache that already holds entries is handed to the new
// subscriber at once (its newest entry as the new one), under the same lock
// that registers it: it sees what was logged before it, and every later
// call brings a newer cache.
void addCallback_onLogAdd(LogCallback callbackFunction, bool replayCache = false);

// A copy of the cache, oldest first.
std::vector<datamodel::LogModel> CachedLogs();

}  // namespace quenby::logmanager
