#pragma once
// The save throttle: decides whether a save request writes the save file.
// Not locked: its owner (the store, savemanager.cpp) keeps it beside the
// store lock and holds that lock around every call.
//
// The rule: a request is dropped when the last throttled write was at most
// 0.1 s ago (monotonic seconds of platform::GetClock) or when the key-sorted
// compact text of the content (savejson::WriteSortedCompact) hashes equal to
// that of the last throttled write. Otherwise it writes, then remembers the
// time and the content's hash; a failed write changes neither and throws.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include <sodium.h>

#include "core/storevalue.h"

namespace quenby::textfileio {

class SaveThrottle {
 public:
  // One request for content that the caller counts by `contentVersion`:
  // when it equals the version of the last request that was hashed, the
  // content is known unchanged and the request costs O(1). `snapshot` is
  // called only when a hash or a write is needed; `write` writes the save
  // file. Returns, for a request dropped inside the 0.1 s window whose
  // content may differ from the file, the monotonic time just past the
  // window's end, when the same request would pass (the caller makes it
  // again then, so that a held-back change reaches the file with no further
  // change); otherwise nothing.
  std::optional<double> Request(uint64_t contentVersion, const std::function<Value()>& snapshot,
                                const std::function<void(Value)>& write);

  // Forgets every write and hash: the next request is judged afresh.
  void Reset();

 private:
  using Hash = std::array<unsigned char, crypto_generichash_BYTES>;
  static Hash HashOf(const Value& content);

  std::optional<double> lastSaveTime_;  // monotonic seconds of the last throttled write
  std::optional<Hash> lastSaveHash_;
  std::optional<uint64_t> hashedVersion_;  // content version whose hash is hashedHash_
  Hash hashedHash_{};
};

}  // namespace quenby::textfileio
