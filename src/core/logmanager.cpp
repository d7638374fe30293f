/*
 * Turns logged values into text lines, keeps them as typed entries in a bounded in-memory cache
 * and hands each new entry to the subscribers. The three PrintLog calls differ only in the type
 * string and the file-log function they pass to AddEntry, which converts, stores, trims, notifies
 * and then writes the file if asked. One mutex covers both cache and subscriber list, so a
 * registration with its replay, or a snapshot, cannot fall between storing an entry and announcing
 * it.
 */
#include "core/logmanager.h"

#include <mutex>

#include "core/console.h"
#include "core/file/savemanager.h"
#include "core/pytext.h"

namespace quenby::logmanager {
namespace {

// The in-app log lock: the cache and the subscriber list. Never destroyed:
// detached plugin threads still log ("... is exited.") while the process
// ends.
std::mutex g_mu;
std::vector<datamodel::LogModel>& allLogmodels = *new std::vector<datamodel::LogModel>;
std::vector<LogCallback>& onLogAddCallback_func = *new std::vector<LogCallback>;

// Caller holds g_mu.
void CallLogAdd(const datamodel::LogModel& newLogmodel) {
  for (const auto& cb : onLogAddCallback_func) {
    try {
      cb(newLogmodel, allLogmodels);
    } catch (const std::exception& e) {
      console::PrintLine(e.what());
    } catch (...) {
      console::PrintLine("log subscriber failed");
    }
  }
}

void AddEntry(const std::vector<Value>& logtexts, bool writeFile, const char* logtype,
              void (*fileLog)(const std::vector<Value>&)) {
  std::vector<std::string> lines = LogPaerser(logtexts);
  // No lines, as from an empty list or a list of numbers, means no entry, no callback and no file
  // output even with writeFile.
  if (lines.empty()) return;
  datamodel::LogModel entry = ConvertLogModel(lines, logtype, "");
  {
    std::lock_guard<std::mutex> lock(g_mu);
    allLogmodels.push_back(entry);
    // Trimming comes before the callbacks, so they see 50 entries at most. With 51 cached, end() -
    // 50 is one past the oldest, and only that one goes.
    if (allLogmodels.size() > static_cast<size_t>(maxCacheLineCount))
      allLogmodels.erase(allLogmodels.begin(), allLogmodels.end() - maxCacheLineCount);
    CallLogAdd(allLogmodels.back());
  }
  // Written after the lock is released, so file work does not hold up other logging threads.
  if (writeFile) fileLog(std::vector<Value>(lines.begin(), lines.end()));
}

}  // namespace

std::vector<std::string> LogPaerser(const std::vector<Value>& logtexts) {
  std::vector<std::string> lines;
  for (const Value& v : logtexts) {
    if (v.is_array()) {
      for (const Value& m : v)
        if (m.is_string()) lines.push_back(m.get<std::string>());
    } else {
      lines.push_back(pytext::Str(v));
    }
  }
  return lines;
}

void PrintLog(const std::vector<Value>& logtexts, bool writeFile) {
  AddEntry(logtexts, writeFile, "log", &savemanager::TextLog);
}

void PrintLog_warn(const std::vector<Value>& logtexts, bool writeFile) {
  AddEntry(logtexts, writeFile, "warn", &savemanager::TextLogWarn);
}

void PrintLog_error(const std::vector<Value>& logtexts, bool writeFile) {
  AddEntry(logtexts, writeFile, "error", &savemanager::TextLogError);
}

datamodel::LogModel ConvertLogModel(std::vector<std::string> loglines, std::string logtype,
                                    std::string logtag) {
  datamodel::LogModel m;
  m.loglines.assign(loglines.begin(), loglines.end());
  m.logtype = std::move(logtype);
  m.logtag = std::move(logtag);
  return m;
}

void addCallback_onLogAdd(LogCallback callbackFunction, bool replayCache) {
  std::lock_guard<std::mutex> lock(g_mu);
  onLogAddCallback_func.push_back(std::move(callbackFunction));
  if (!replayCache || allLogmodels.empty()) return;
  try {
    onLogAddCallback_func.back()(allLogmodels.back(), allLogmodels);
  } catch (const std::exception& e) {
    console::PrintLine(e.what());
  } catch (...) {
    console::PrintLine("log subscriber failed");
  }
}

std::vector<datamodel::LogModel> CachedLogs() {
  std::lock_guard<std::mutex> lock(g_mu);
  // The copy is complete before the guard unlocks, so it is a consistent snapshot.
  return allLogmodels;
}

}  // namespace quenby::logmanager
