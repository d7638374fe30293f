#include "main/uploader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "core/console.h"
#include "core/file/savemanager.h"
#include "core/logmanager.h"
#include "core/pytext.h"
#include "core/quenby_api.h"
#include "platform/clock.h"
#include "platform/httpclient.h"
#include "util/jsontext.h"

namespace quenby::uploader {
namespace {

constexpr const char* kNs = "app_system";

// UPLOAD_BUFFER: the batch being filled plus an index from key to bucket,
// so a lookup stays cheap however many keys a group sender invents.
struct Buffer {
  Batch batch;
  std::unordered_map<std::string, size_t> index;
  size_t bytes = 0;  // message text held, counted toward the held-bytes budget

  // `expected`: how many bytes a new bucket is likely to get. Its first
  // block is made that large, sparing the allocator a run of growing
  // blocks at every bucket of a busy plugin.
  MessageList& BucketFor(const std::string& key, size_t& expected) {
    auto& b = batch.buckets;
    if (!b.empty() && b.back().first == key) return b.back().second;  // the usual case
    if (!b.empty()) expected = b.back().second.TextSize();
    auto [it, inserted] = index.try_emplace(key, b.size());
    if (inserted) {
      b.emplace_back(key, MessageList{});
      b.back().second.ReserveBytes(expected);
    }
    return b[it->second].second;
  }

  // After a swap the next bucket starts in an empty buffer: take the hint
  // from the last bucket of the one swapped out.
  static void NoteSwappedOut(const Buffer& taken, size_t& expected) {
    if (!taken.batch.buckets.empty()) expected = taken.batch.buckets.back().second.TextSize();
  }
};

struct State {
  std::once_flag init_once;
  double UPLOAD_INTERVAL = 1.0;  // written once, before the loop starts
  std::atomic<bool> UPLOAD_STATE{false};
  std::atomic<double> UPLOAD_RETRY_TIME{1.0};
  std::mutex buffer_mu;
  Buffer UPLOAD_BUFFER;
  // Size of the last bucket of the buffer (kept across swaps): the message
  // rate changes slowly, so it predicts the next bucket's size.
  size_t bucket_size_hint = 0;  // guarded by buffer_mu
  std::atomic<bool> UPLOADER_THREAD_TERMINATE_FRAG{false};
  // Rung once, at shut-down, so the loop need not wake before its next tick
  // just to look at the flag.
  platform::WakeSignal loop_wake;
  std::mutex thread_mu;
  std::thread UPLOADER_THREAD;
  bool thread_started = false;
  std::mutex senders_mu;
  std::condition_variable senders_cv;
  int senders = 0;
  std::atomic<uint64_t> ticks{0};
  // Message text in the buffer and in batches not yet sent: what a flood of
  // messages costs in memory. Senders of the plugin language wait for room
  // while it is over the budget.
  std::mutex room_mu;
  std::condition_variable room_cv;
  size_t held_bytes = 0;  // guarded by room_mu
  size_t held_budget = kHeldBytesBudget;
};

// Never destroyed: detached sender threads may still use it while the
// process exits.
State& S() {
  static State* state = new State;
  return *state;
}

// A number, a bool (as the plugin language counts it) or a text holding a
// decimal number; nullopt otherwise.
std::optional<double> ToNumber(const Value& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return std::nullopt;
    s = s.substr(b, e - b + 1);
    if (s.find_first_of("xX") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

void LogUploadError(std::vector<Value> texts, const std::string& console_line) {
  texts.insert(texts.begin(), "UploadError");
  logmanager::PrintLog_error(texts);
  console::PrintLine(console_line);
}

void JudgeResult(const std::optional<http::Response>& result) {
  if (!result) {
    LogUploadError({"- Connection Faild"}, "- Connection Faild");
    return;
  }
  long status = result->status;
  auto unexpected = [&] {
    std::string line = "- Unexpected Response status=" + std::to_string(status);
    LogUploadError({line}, line);
  };
  if (status / 100 == 4) {
    Value body = Value::parse(result->body, nullptr, /*allow_exceptions=*/false);
    if (body.is_object() && body.contains("errorcode") && body.contains("error")) {
      LogUploadError({body["errorcode"], body["error"]},
                     pytext::Str(body["errorcode"]) + " " + pytext::Str(body["error"]));
    } else {
      unexpected();
    }
  } else if (status == 500) {
    LogUploadError({"- Service Internal Error"}, "- Service Internal Error");
  } else if (status == 520) {
    LogUploadError({"- Service is Down now"}, "- Service is Down now");
  } else if (status == 502) {
    LogUploadError({"- Connection Faild"}, "- Connection Faild");
  } else if (status / 100 != 2) {
    unexpected();
  }
}

// The last word of a sender that failed in an unforeseen way: an
// "UploadError" entry instead of an exception that would end the process.
void ReportSenderFailure(const std::string& what) noexcept {
  try {
    LogUploadError({what}, what);
  } catch (...) {
  }
}

bool SenderSlotFree() {
  std::lock_guard<std::mutex> lock(S().senders_mu);
  return S().senders < kMaxSendersInFlight;
}

// A batch this large has gone through blocks the allocator keeps for
// itself once freed (the body alone raises glibc's mmap threshold to its
// size): give them back, or a flood's peak stays resident for good.
constexpr size_t kTrimAfterBytes = 8 * 1024 * 1024;

void ReturnFreeMemory() { malloc_trim(0); }

void HoldBytes(size_t n) {
  std::lock_guard<std::mutex> lock(S().room_mu);
  S().held_bytes += n;
}

void ReleaseBytes(size_t n) {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.room_mu);
    s.held_bytes -= std::min(n, s.held_bytes);
  }
  s.room_cv.notify_all();
}

void StartSender(Batch batch, size_t bytes) {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.senders_mu);
    ++s.senders;
  }
  auto done = [&s, bytes] {
    ReleaseBytes(bytes);  // sent or given up: its memory is gone
    std::lock_guard<std::mutex> lock(s.senders_mu);
    --s.senders;
    s.senders_cv.notify_all();
  };
  try {
    std::thread([batch = std::move(batch), done]() mutable {
      // A failure ends only this sender; the loop and other senders go on.
      QuenbyServerUploderThread(std::move(batch));  // catches everything itself
      done();
    }).detach();
  } catch (const std::exception& e) {
    ReportSenderFailure(e.what());
    done();
  }
}

}  // namespace

// A zero, negative or NaN interval would tick on every pass and start a
// sender each time; an infinite one would never tick.
double IntervalFromSetting(const Value& v) {
  std::optional<double> i = ToNumber(v);
  return i && std::isfinite(*i) && *i > 0 ? *i : 1.0;
}

double RetryTimeFromSetting(const Value& v) {
  std::optional<double> r = ToNumber(v);
  return r && std::isfinite(*r) ? std::max(0.0, *r) : 1.0;
}

void InitUploader() {
  State& s = S();
  std::call_once(s.init_once, [&s] {
    Value interval = savemanager::GetValueAsWriteDefault(kNs, "upload_interval", 1.0);
    Value retry = savemanager::GetValueAsWriteDefault(kNs, "upload_retry_time", 1.0);
    s.UPLOAD_INTERVAL = IntervalFromSetting(interval);
    s.UPLOAD_RETRY_TIME = RetryTimeFromSetting(retry);
  });
}

void StartUploader() {
  console::PrintLine("> StartUploader");
  S().UPLOAD_STATE = true;
}

void StopUploader() {
  console::PrintLine("< StopUploader");
  S().UPLOAD_STATE = false;
}

bool GetUploaderStatus() { return S().UPLOAD_STATE; }

void SetRetryTime(std::optional<double> retryTime) {
  if (!retryTime) return;
  double value = *retryTime > 0 ? *retryTime : 0.0;  // NaN gives 0 too
  S().UPLOAD_RETRY_TIME = value;
  savemanager::SetValue(kNs, "upload_retry_time", value);
}

double GetRetryTime() { return S().UPLOAD_RETRY_TIME; }

double GetUploadInterval() { return S().UPLOAD_INTERVAL; }

namespace {
// BucketKey of `wallSeconds`, keeping the last text per thread: messages
// come many to a bucket, and the float text is the dearest step of an
// append.
const std::string& CurrentBucketKey(double wallSeconds) {
  thread_local uint64_t lastBits = 0;
  thread_local std::string lastKey;
  double floored = std::floor(wallSeconds * 20) / 20;
  uint64_t bits = std::bit_cast<uint64_t>(floored);  // -0.0 and 0.0 differ in text
  if (lastKey.empty() || bits != lastBits) {
    lastKey = pytext::FloatText(floored);
    lastBits = bits;
  }
  return lastKey;
}
}  // namespace

std::string BucketKey(double wallSeconds) {
  return pytext::FloatText(std::floor(wallSeconds * 20) / 20);
}

void AddTolvaneMessage(Value messageFrame) {
  State& s = S();
  if (messageFrame.is_null() || !s.UPLOAD_STATE) return;
  std::string text;
  try {
    text = util::json::Compact(messageFrame);  // refuses NaN, infinity and broken text
  } catch (const util::json::TextError&) {
    return;
  }
  AddTolvaneMessageText(text);
}

void AddTolvaneMessageText(std::string_view json) {
  State& s = S();
  if (!s.UPLOAD_STATE) return;
  const std::string& key = CurrentBucketKey(platform::GetClock().WallSeconds());
  {
    std::lock_guard<std::mutex> lock(s.buffer_mu);
    s.UPLOAD_BUFFER.BucketFor(key, s.bucket_size_hint).AppendEncoded(json);
    s.UPLOAD_BUFFER.bytes += json.size() + 1;
  }
  HoldBytes(json.size() + 1);
}

void WaitForRoomToBuffer(double maxSeconds) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.room_mu);
  s.room_cv.wait_for(lock, std::chrono::duration<double>(maxSeconds), [&s] {
    return s.held_bytes <= s.held_budget || !s.UPLOAD_STATE || s.UPLOADER_THREAD_TERMINATE_FRAG;
  });
}

bool OverHeldBytesBudget() {
  std::lock_guard<std::mutex> lock(S().room_mu);
  return S().held_bytes > S().held_budget;
}

void AddTolvaneMessageGroup(const Value& messageFrames, const Value& timestamp) {
  State& s = S();
  if (!messageFrames.is_array() || messageFrames.empty()) return;
  if (!s.UPLOAD_STATE) return;
  std::string key = pytext::Str(timestamp);
  std::vector<std::string> items;
  items.reserve(messageFrames.size());
  try {
    util::json::Compact(Value(key));  // a key the body could not carry: the group is left out
    for (const auto& m : messageFrames) {
      try {
        items.push_back(util::json::Compact(m));
      } catch (const util::json::TextError&) {
        // left out, as JSON cannot carry it
      }
    }
  } catch (const util::json::TextError&) {
    return;
  }
  size_t bytes = 0;
  for (const auto& m : items) bytes += m.size() + 1;
  {
    std::lock_guard<std::mutex> lock(s.buffer_mu);
    auto& bucket = s.UPLOAD_BUFFER.BucketFor(key, s.bucket_size_hint);
    for (const auto& m : items) bucket.AppendEncoded(m);
    s.UPLOAD_BUFFER.bytes += bytes;
  }
  HoldBytes(bytes);
}

void UploaderLoop() {
  State& s = S();
  double stamp = platform::GetClock().MonotonicSeconds();
  while (!s.UPLOADER_THREAD_TERMINATE_FRAG) {
    platform::Clock& clock = platform::GetClock();
    const double due = stamp + s.UPLOAD_INTERVAL;
    if (clock.MonotonicSeconds() < due) {
      clock.WaitUntil(due, s.loop_wake);
      continue;
    }
    stamp = clock.MonotonicSeconds();
    if (s.UPLOAD_STATE && !SenderSlotFree()) {
      // A slow service holds every sender: the buffer keeps this interval's
      // messages and a later tick sends them with the next ones.
      ++s.ticks;
      continue;
    }
    Buffer taken;
    {
      std::lock_guard<std::mutex> lock(s.buffer_mu);
      std::swap(taken, s.UPLOAD_BUFFER);
      Buffer::NoteSwappedOut(taken, s.bucket_size_hint);
    }
    if (s.UPLOAD_STATE) {
      StartSender(std::move(taken.batch), taken.bytes);
    } else {
      ReleaseBytes(taken.bytes);  // the batch is dropped here, outside the lock
    }
    ++s.ticks;
  }
}

namespace {
void SendBatch(Batch timeline_data) {
  if (timeline_data.empty()) return;
  Value id = savemanager::GetValueAsWriteDefault(kNs, "upload_target_instance_id", nullptr);
  Value token = savemanager::GetValueAsWriteDefault(kNs, "current_access_token", nullptr);
  if (!quenby_api::IsSettingSet(id) || !quenby_api::IsSettingSet(token)) return;
  std::string body = std::move(timeline_data).EncodeBody();
  auto result = quenby_api::SetTolvaneInstanceBody(body);
  double retry = S().UPLOAD_RETRY_TIME;
  if ((!result || result->status == 502) && retry != 0) {
    platform::GetClock().SleepFor(retry);
    console::PrintLine("|Retry Send Tolvane");
    result = quenby_api::SetTolvaneInstanceBody(body);
  }
  const bool large = body.capacity() >= kTrimAfterBytes;
  std::string().swap(body);
  JudgeResult(result);
  if (large) ReturnFreeMemory();
}
}  // namespace

void QuenbyServerUploderThread(Batch timeline_data) {
  try {
    SendBatch(std::move(timeline_data));
  } catch (const std::exception& e) {
    ReportSenderFailure(e.what());
  } catch (...) {
    ReportSenderFailure("unknown error");
  }
}

void StartTolvaneUploader() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.thread_mu);
  if (s.thread_started) throw std::runtime_error("threads can only be started once");
  s.thread_started = true;
  s.UPLOADER_THREAD = std::thread(UploaderLoop);
}

void ShutdownTolvaneUploader() {
  State& s = S();
  s.UPLOADER_THREAD_TERMINATE_FRAG = true;
  s.loop_wake.Notify();
  {
    std::lock_guard<std::mutex> lock(s.thread_mu);
    if (s.UPLOADER_THREAD.joinable()) s.UPLOADER_THREAD.join();
  }
  console::PrintLine("ShutdownTolvaneUploader");
}

Batch PeekBufferForTesting() {
  std::lock_guard<std::mutex> lock(S().buffer_mu);
  return S().UPLOAD_BUFFER.batch;
}

Batch TakeBufferForTesting() {
  Buffer taken;
  {
    std::lock_guard<std::mutex> lock(S().buffer_mu);
    std::swap(taken, S().UPLOAD_BUFFER);
    Buffer::NoteSwappedOut(taken, S().bucket_size_hint);
  }
  ReleaseBytes(taken.bytes);
  return std::move(taken.batch);
}

void SetHeldBytesBudgetForTesting(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(S().room_mu);
    S().held_budget = bytes;
  }
  S().room_cv.notify_all();
}

uint64_t TickCountForTesting() { return S().ticks; }

int SendersInFlightForTesting() {
  std::lock_guard<std::mutex> lock(S().senders_mu);
  return S().senders;
}

void WaitForSendersForTesting() {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.senders_mu);
  s.senders_cv.wait(lock, [&s] { return s.senders == 0; });
}

}  // namespace quenby::uploader
