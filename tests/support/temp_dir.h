#pragma once
#include <filesystem>
#include <string>

namespace quenby::testing {

// A fresh folder under $TMPDIR (mkdtemp), removed with everything in it when
// the object goes away. Tests never share fixed paths.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whole content of a file ("" when it cannot be read).
std::string ReadFileText(const std::filesystem::path& p);
// Replaces a file's content, creating parent folders.
void WriteFileText(const std::filesystem::path& p, const std::string& text);

}  // namespace quenby::testing
