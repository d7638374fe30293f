#pragma once
// The upload buffer and the uploader: plugins' event messages are grouped
// in 0.05 s buckets (keyed by wall-clock time) and everything collected in
// one interval goes to the target stream instance as one batch, from a
// short-lived sender thread per batch, with a single retry and failures
// logged in the in-app log under "UploadError".
//
// At most kMaxSendersInFlight senders run at once. A tick that finds them
// all busy (a slow service) leaves the buffer as it is: its messages go with
// the next batch that gets a sender, none is dropped for it.
//
// Lifecycle: InitUploader (once, after the store is loaded; starts no
// thread) -> StartTolvaneUploader (the loop thread) -> StartUploader /
// StopUploader any number of times -> ShutdownTolvaneUploader (joins the
// loop; buffered messages are dropped, senders in flight are not waited
// for).
//
// Thread-safety: every function may be called from any thread. The buffer
// has one lock of its own, held only for a lookup and an append (of text
// already encoded), or for swapping the whole buffer out at a tick; no log,
// store or network call is made under it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/storevalue.h"
#include "main/upload_batch.h"

namespace quenby::uploader {

// Reads `upload_interval` and `upload_retry_time` of "app_system" (default
// 1.0 each, written when absent) once for the run. A text holding a decimal
// number counts as that number. An interval that is not a positive finite
// number falls back to 1.0; a negative retry time counts as 0, one that is
// not a finite number as 1.0. Later calls do nothing.
void InitUploader();

// Prints "> StartUploader" / "< StopUploader" and switches uploading on/off.
void StartUploader();
void StopUploader();
bool GetUploaderStatus();

// Null does nothing; otherwise the retry wait becomes max(0, retryTime) and
// is stored as `upload_retry_time`. 0 turns the retry off.
void SetRetryTime(std::optional<double> retryTime = std::nullopt);
double GetRetryTime();
double GetUploadInterval();

// Adds one message object (a TolvaneMessageFrame's get_dict()) to the
// bucket of the current wall-clock time. Dropped silently while uploading
// is off, for null, and for a message holding a number JSON cannot carry
// (NaN, infinity) or text that is not UTF-8, so one bad value cannot spoil
// a whole batch. Integers
// beyond 64 bits cannot be held by a Value: callers converting from the
// plugin language must refuse them.
void AddTolvaneMessage(Value messageFrame = nullptr);

// The same for a message already encoded (the plugin services' path):
// `json` is the message object's compact JSON text, exactly as util::json::Compact
// writes it. The caller checks GetUploaderStatus() first, so nothing is
// encoded for a message that would be dropped; it is tested here again.
void AddTolvaneMessageText(std::string_view json);

// Adds a list of message objects under the caller's `timestamp` (its text
// form is the bucket key: "100" for the integer 100, "100.0" for the float).
// Nothing happens for an empty or non-list `messageFrames` or while
// uploading is off; items JSON cannot carry are left out. The list is
// copied: later changes by the caller do not travel with the batch.
void AddTolvaneMessageGroup(const Value& messageFrames = Value::array(),
                            const Value& timestamp = 0);

// Sender threads running at once, at most.
inline constexpr int kMaxSendersInFlight = 3;

// Message text (bytes) that may wait in the buffer and in batches being
// sent before senders of the plugin language are asked to wait for room.
inline constexpr size_t kHeldBytesBudget = 96u * 1024 * 1024;

// True while more message text than the budget waits for upload.
bool OverHeldBytesBudget();
// Blocks the caller at most `maxSeconds` until the message text waiting for
// upload is back within the budget (or uploading stops). Nothing is ever
// dropped for want of room: the wait only paces a flooding sender to what
// the service takes. Never call it holding a lock another sender needs.
void WaitForRoomToBuffer(double maxSeconds);

// Body of the loop thread: every `upload_interval` seconds (monotonic
// clock) swaps the buffer out and, while uploading is on, starts a sender
// thread with it; until the terminate flag is set. Between ticks it sleeps
// until the next one is due; ShutdownTolvaneUploader wakes it at once.
// While uploading is on and kMaxSendersInFlight senders are running, the
// tick leaves the buffer in place.
void UploaderLoop();

// Body of one sender thread: posts the batch to the target instance,
// retries once after the retry time on no answer or 502, logs the outcome.
// Throws nothing: a failure of its own (store, memory, ...) becomes an
// "UploadError" entry with the error's message, and that message on
// standard output. A large batch's memory is handed back to the system
// afterwards.
void QuenbyServerUploderThread(Batch timeline_data = {});

// Starts the loop thread; a second call throws std::runtime_error.
void StartTolvaneUploader();
// Sets the terminate flag, wakes and joins the loop thread, prints
// "ShutdownTolvaneUploader".
void ShutdownTolvaneUploader();

// Bucket key of a wall-clock time: floored to a multiple of 0.05 s, in the
// plugin language's float text ("100.05", "101.0").
std::string BucketKey(double wallSeconds);

// The setting conversions InitUploader applies.
double IntervalFromSetting(const Value& v);
double RetryTimeFromSetting(const Value& v);

// Tests and benchmarks.
Batch PeekBufferForTesting();
// Swaps the buffer out as the loop's tick does (without sending).
Batch TakeBufferForTesting();
// Number of ticks the loop has made (counted after the buffer is swapped out
// and its sender started).
uint64_t TickCountForTesting();
// Sender threads still running.
int SendersInFlightForTesting();
// Replaces kHeldBytesBudget.
void SetHeldBytesBudgetForTesting(size_t bytes);
// Waits until no sender thread is running.
void WaitForSendersForTesting();

}  // namespace quenby::uploader
