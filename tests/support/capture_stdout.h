#pragma once
#include <string>

namespace quenby::testing {

// Sends everything written to standard output (file descriptor 1: C stdio,
// iostreams and Python's print alike) into a temporary file while the object
// lives; Text() gives what was written so far. At the end the captured text
// goes on to the real standard output. One at a time per process.
class CaptureStdout {
 public:
  CaptureStdout();
  ~CaptureStdout();
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;
  std::string Text() const;

 private:
  int saved_ = -1;
  std::string path_;
};

}  // namespace quenby::testing
