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
// is over (NextLook), so the last word is always the true one.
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

  // A write failed; `reason` tells one failure from another.
  void Failed(const std::string& reason);
  // A write worked.
  void Worked(double now);
  // What is to be said at `now`, counted as said. kFailure: the newest
  // failure (the caller keeps what it says).
  Say Take(double now);
  // When Take will have something it holds back now, if anything.
  std::optional<double> NextLook() const;

 private:
  bool QuietOver(double now) const { return !lastSaid_ || now - *lastSaid_ >= kQuietSeconds; }
  bool FailureUnsaid() const { return failing_ && (!open_ || reason_ != saidReason_); }

  bool failing_ = false;  // the newest write failed
  std::string reason_;    // of the newest failure
  bool open_ = false;     // a failure was said and its end was not
  std::string saidReason_;
  std::optional<double> workingSince_;  // the first write that worked after the newest failure
  std::optional<double> lastSaid_;
};

}  // namespace quenby::textfileio
