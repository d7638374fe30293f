/*
 * Failed and Worked record outcomes; Take and TakeNow turn them into one message per call and mark
 * it said as they return it.
 */
#include "core/file/failurespell.h"

#include <algorithm>

namespace quenby::textfileio {

bool FailureSpell::Failed(const std::string& reason) {
  failing_ = true;
  workingSince_.reset();
  if (open_ && reason == saidReason_) {
    // What was said last is true again: a reason that came and went
    // before it could be said is not news.
    unsaid_ = false;
    return false;
  }
  unsaid_ = true;
  unsaidReason_ = reason;
  return true;
}

void FailureSpell::Worked(double now) {
  // Later successes leave workingSince_ alone; moving it on each write would keep a busy file from
  // ever settling.
  if (!failing_) return;
  failing_ = false;
  workingSince_ = now;
}

FailureSpell::Say FailureSpell::SayFailure(double now) {
  open_ = true;
  saidReason_ = unsaidReason_;
  unsaid_ = false;
  lastSaid_ = now;
  return Say::kFailure;
}

FailureSpell::Say FailureSpell::SayRecovery(double now) {
  open_ = false;
  saidReason_.clear();
  lastSaid_ = now;
  return Say::kRecovery;
}

FailureSpell::Say FailureSpell::Take(double now) {
  // An unsaid failure goes first: SayFailure sets open_, without which Settled lets no recovery
  // through.
  if (unsaid_) return QuietOver(now) ? SayFailure(now) : Say::kNothing;
  if (Settled(now) && QuietOver(now)) return SayRecovery(now);
  return Say::kNothing;
}

FailureSpell::Say FailureSpell::TakeNow(double now) {
  if (unsaid_) return SayFailure(now);
  if (open_ && !failing_ && workingSince_) return SayRecovery(now);
  return Say::kNothing;
}

std::optional<double> FailureSpell::NextLook() const {
  const double quietEnd = lastSaid_ ? *lastSaid_ + kQuietSeconds : 0.0;
  if (unsaid_) return quietEnd;
  // A failure said at 0 and writes working from 20 give max(25, 10), so the next look is at 25.
  if (open_ && !failing_ && workingSince_)
    return std::max(*workingSince_ + kSettleSeconds, quietEnd);
  return std::nullopt;
}

}  // namespace quenby::textfileio
