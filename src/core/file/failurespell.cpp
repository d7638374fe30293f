#include "core/file/failurespell.h"

#include <algorithm>

namespace quenby::textfileio {

void FailureSpell::Failed(const std::string& reason) {
  failing_ = true;
  reason_ = reason;
  workingSince_.reset();
}

void FailureSpell::Worked(double now) {
  if (!failing_) return;
  failing_ = false;
  workingSince_ = now;
}

FailureSpell::Say FailureSpell::Take(double now) {
  if (FailureUnsaid()) {
    if (!QuietOver(now)) return Say::kNothing;
    open_ = true;
    saidReason_ = reason_;
    lastSaid_ = now;
    return Say::kFailure;
  }
  if (open_ && !failing_ && workingSince_ && now - *workingSince_ >= kSettleSeconds &&
      QuietOver(now)) {
    open_ = false;
    saidReason_.clear();
    lastSaid_ = now;
    return Say::kRecovery;
  }
  return Say::kNothing;
}

std::optional<double> FailureSpell::NextLook() const {
  const double quietEnd = lastSaid_ ? *lastSaid_ + kQuietSeconds : 0.0;
  if (FailureUnsaid()) return quietEnd;
  if (open_ && !failing_ && workingSince_)
    return std::max(*workingSince_ + kSettleSeconds, quietEnd);
  return std::nullopt;
}

}  // namespace quenby::textfileio
