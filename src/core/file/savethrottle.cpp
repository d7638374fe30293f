#include "core/file/savethrottle.h"

#include <string>
#include <utility>

#include "core/file/savejson.h"
#include "platform/clock.h"

namespace quenby::textfileio {
namespace {

constexpr double kSaveWindowSeconds = 0.1;
// A request exactly 0.1 s after the last write is dropped; the slack keeps
// "exactly" from depending on how the two clock readings round.
constexpr double kSaveWindowSlack = 1e-9;
// How far past the window's end a held-back request is made again: clear of
// the slack and of rounding at any clock reading, far below anything a user
// could notice.
constexpr double kTrailingPastWindow = 1e-6;

}  // namespace

SaveThrottle::Hash SaveThrottle::HashOf(const Value& content) {
  const std::string text = savejson::WriteSortedCompact(content);
  Hash h{};
  crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), nullptr, 0);
  return h;
}

std::optional<double> SaveThrottle::Request(uint64_t contentVersion,
                                            const std::function<Value()>& snapshot,
                                            const std::function<void(Value)>& write) {
  double now = platform::GetClock().MonotonicSeconds();
  if (lastSaveTime_ && now - *lastSaveTime_ <= kSaveWindowSeconds + kSaveWindowSlack) {
    const bool knownWritten = hashedVersion_ && *hashedVersion_ == contentVersion &&
                              lastSaveHash_ && *lastSaveHash_ == hashedHash_;
    if (knownWritten) return std::nullopt;
    return *lastSaveTime_ + kSaveWindowSeconds + kTrailingPastWindow;
  }
  std::optional<Value> snap;
  if (!hashedVersion_ || *hashedVersion_ != contentVersion) {
    snap = snapshot();
    hashedHash_ = HashOf(*snap);
    hashedVersion_ = contentVersion;
  }
  if (lastSaveHash_ && *lastSaveHash_ == hashedHash_) return std::nullopt;
  if (!snap) snap = snapshot();
  write(std::move(*snap));
  lastSaveTime_ = platform::GetClock().MonotonicSeconds();
  lastSaveHash_ = hashedHash_;
  return std::nullopt;
}

void SaveThrottle::Reset() {
  lastSaveTime_.reset();
  lastSaveHash_.reset();
  hashedVersion_.reset();
}

}  // namespace quenby::textfileio
