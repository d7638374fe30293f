/*
 * Resolves the program's folder through the link Linux keeps in procfs.
 */
#include "platform/exepath.h"

#include <system_error>

namespace quenby::platform {
std::filesystem::path ExecutableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link can't be read (no /proc mounted), the working directory stands in.
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}
}  // namespace quenby::platform
