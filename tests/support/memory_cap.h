#pragma once
// Address-space caps for tests that meet hostile input: a fault that makes
// the code under test allocate without end hits the cap (std::bad_alloc,
// MemoryError) instead of taking the machine into the kernel's OOM killer.
#include <cstddef>
#include <functional>
#include <string>

namespace quenby::testing {

// Lowers this process's soft RLIMIT_AS to its present size plus `headroom`
// bytes for the object's lifetime; the previous limit comes back after.
class ScopedAddressSpaceCap {
 public:
  explicit ScopedAddressSpaceCap(size_t headroom);
  ~ScopedAddressSpaceCap();
  ScopedAddressSpaceCap(const ScopedAddressSpaceCap&) = delete;
  ScopedAddressSpaceCap& operator=(const ScopedAddressSpaceCap&) = delete;

 private:
  unsigned long long old_soft_ = 0;
};

struct CappedRun {
  // What `fn` returned; "bad_alloc", "exception: <what>" when it threw;
  // "signal <n>" / "exit <n>" when the child ended otherwise.
  std::string result;
  // Growth of the child's peak resident memory (VmHWM) while `fn` ran.
  long peak_growth_kib = 0;
};

// Runs `fn` in a forked child under ScopedAddressSpaceCap(headroom) and
// returns its outcome. Call it while this process has no other thread.
CappedRun RunInCappedChild(size_t headroom, const std::function<std::string()>& fn);

}  // namespace quenby::testing
