#pragma once
// Shared by the fuzz targets that go through the data folder: a private
// folder made once per process (removed at exit), standard output silenced
// (the file layer's console lines would drown libFuzzer's own, which go to
// standard error).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/file/textfileio.h"

namespace quenby::fuzzing {

inline const std::filesystem::path& DataRoot() {
  static const std::filesystem::path root = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quenby-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    std::filesystem::path p(tmpl);
    textfileio::SetAppPathForTesting(p);
    std::filesystem::create_directories(p / "QuenbyAppData" / "plugin");
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    static const std::filesystem::path keep = p;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    return p;
  }();
  return root;
}

inline void WriteFile(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

}  // namespace quenby::fuzzing
