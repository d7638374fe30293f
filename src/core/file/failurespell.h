#pragma once
// When to say that a file the app writes cannot be written, over a run of
// hours. Saying a failure only the first time it happens leaves the user
// with a stale word: the disk that was read-only fills up later, the panel
// scrolls the entry away, writing works again and nothing says so. So a
// failure is said at the start of each failing spell and again when its
// reason changes, and the end of the spell is said too.
//
// A spell ends only once writes have worked for kSettleSeconds with no
// failure between, and no two things are said within kQuietSeconds of each
// other, so a disk that fails and recovers over and over is said about at
// most a few times a minute. What the quiet time holds back is said when it
// is over (NextLook), so the last word is always the true one: a failure
// held back is said even when writes work again by then (its end follows
// once the quiet time after it is over), so no spell goes unsaid. The exit
// cannot wait: TakeNow says what is held back at once, the newest
// outcome last.
//
// Pure bookkeeping on times the caller passes (monotonic seconds); not
// locked.
#include <optional>
#include <string>

namespace quenby::textfileio {

class FailureSpell {
 public:
  static constexpr double kSettleSeconds = 5.0;
  static constexpr double kQuietSeconds = 10.0;

  enum class Say { kNothing, kFailure, kRecovery };

  // A write failed; `reason` tells one failure from another. True when this
  // failure is the one a kFailure will say next (false: the failure said
  // last is true again and nothing new is to be said).
  bool Failed(const std::string& reason);
  // A write worked.
  void Worked(double now);
  // What is to be said at `now`, counted as said. kFailure: the newest
  // failure that Failed answered true for.
  Say Take(double now);
  // The same with neither the quiet time nor the settling: for the exit,
  // where nothing can be said later. Call until it says nothing: a failure
  // held back comes first, then the end when the newest write worked.
  Say TakeNow(double now);
  // When Take will have something it holds back now, if anything.
  std::optional<double> NextLook() const;

 private:
  bool QuietOver(double now) const { return !lastSaid_ || now - *lastSaid_ >= kQuietSeconds; }
  bool Settled(double now) const {
    return open_ && !failing_ && workingSince_ && now - *workingSince_ >= kSettleSeconds;
  }
  Say SayFailure(double now);
  Say SayRecovery(double now);

  bool failing_ = false;  // the newest write failed
  bool open_ = false;     // a failure was said and its end was not
  std::string saidReason_;
  // A failure that is still to be said, and its reason: kept when writes
  // work again before the quiet time lets it be said.
  bool unsaid_ = false;
  std::string unsaidReason_;
  std::optional<double> workingSince_;  // the first write that worked after the newest failure
  std::optional<double> lastSaid_;
};

}  // namespace quenby::textfileio
