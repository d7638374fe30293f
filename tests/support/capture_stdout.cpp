/*
 * Points file descriptor 1 at a temporary file while the object lives, which catches stdio output
 * and direct writes alike. The destructor restores the descriptor and prints the captured text.
 */
#include "support/capture_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quenby::testing {

CaptureStdout::CaptureStdout() {
  std::string tmpl = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  tmpl += "/quenby-stdout-XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  path_ = tmpl;
  // Sends text buffered earlier to the real output, not into the capture.
  std::fflush(stdout);
  saved_ = dup(1);
  dup2(fd, 1);
  close(fd);
}

CaptureStdout::~CaptureStdout() {
  // Read before the restore, because Text flushes what is still buffered into the file.
  const std::string text = Text();
  if (saved_ >= 0) {
    dup2(saved_, 1);
    close(saved_);
  }
  unlink(path_.c_str());
  // Pass it on, so test logs still show what was printed (failures too).
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string CaptureStdout::Text() const {
  std::fflush(stdout);
  std::ifstream in(path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace quenby::testing
