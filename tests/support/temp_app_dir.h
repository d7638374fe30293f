#pragma once
// A fresh data root for one test: the store's save file and the log files
// go to a temporary folder instead of the folder beside the test binary.
#include <filesystem>
#include <string>

namespace quenby::testing {

class TempAppDir {
 public:
  TempAppDir();   // makes the folder and points textfileio at it
  ~TempAppDir();  // removes it
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quenby::testing
