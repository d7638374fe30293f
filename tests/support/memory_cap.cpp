/*
 * Limits how much more address space a piece of code may take, either for a scope or in a forked
 * child. The child runs the function under the cap and sends its peak memory growth and result
 * through a pipe. The parent turns that, or the way the child died, into a CappedRun.
 */
#include "support/memory_cap.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <stdexcept>

namespace quenby::testing {
namespace {

// A field of /proc/self/status in KiB ("VmSize:", "VmHWM:", "VmRSS:").
long StatusKib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  // stol skips the blanks after the field name and stops before "kB"; a missing field gives 0.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return 0;
}

}  // namespace

ScopedAddressSpaceCap::ScopedAddressSpaceCap(size_t headroom) {
  rlimit lim{};
  getrlimit(RLIMIT_AS, &lim);
  old_soft_ = lim.rlim_cur;
  // The cap is relative to what is mapped now: 1000 KiB in use and 4096 bytes of headroom give
  // 1028096 bytes.
  rlim_t cap = static_cast<rlim_t>(StatusKib("VmSize:")) * 1024 + headroom;
  // A soft limit above the hard one would make setrlimit fail.
  if (lim.rlim_max != RLIM_INFINITY && cap > lim.rlim_max) cap = lim.rlim_max;
  lim.rlim_cur = cap;
  if (setrlimit(RLIMIT_AS, &lim) != 0) throw std::runtime_error("setrlimit(RLIMIT_AS) failed");
}

ScopedAddressSpaceCap::~ScopedAddressSpaceCap() {
  rlimit lim{};
  getrlimit(RLIMIT_AS, &lim);
  lim.rlim_cur = static_cast<rlim_t>(old_soft_);
  setrlimit(RLIMIT_AS, &lim);
}

CappedRun RunInCappedChild(size_t headroom, const std::function<std::string()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Empties the stdio buffers so that the child does not inherit, and perhaps print again, pending
  // output.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    std::ofstream("/proc/self/clear_refs") << "5";  // restarts VmHWM from here
    long before = StatusKib("VmRSS:");
    try {
      // The cap is lifted during unwinding, before a handler below builds its text.
      ScopedAddressSpaceCap cap(headroom);
      out = fn();
    } catch (const std::bad_alloc&) {
      out = "bad_alloc";
    } catch (const std::exception& e) {
      out = std::string("exception: ") + e.what();
    } catch (...) {
      out = "exception: unknown";
    }
    out = std::to_string(StatusKib("VmHWM:") - before) + "\n" + out;
    for (size_t done = 0; done < out.size();) {
      ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  // Read to the end before waiting: a child whose result overfills the pipe blocks in write until
  // someone reads.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  CappedRun run;
  // The first line is the growth; the result after it may contain line feeds itself.
  size_t nl = text.find('\n');
  if (WIFSIGNALED(status)) {
    run.result = "signal " + std::to_string(WTERMSIG(status));
  } else if (nl == std::string::npos) {
    run.result = "exit " + std::to_string(WEXITSTATUS(status));
  } else {
    run.peak_growth_kib = std::stol(text.substr(0, nl));
    run.result = text.substr(nl + 1);
  }
  return run;
}

}  // namespace quenby::testing
