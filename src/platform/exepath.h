#pragma once
#include <filesystem>

namespace quenby::platform {
// Folder that holds the running executable (the folder of /proc/self/exe).
// Data folders and resources are looked for beside the program, not in the
// current directory, so a start from anywhere finds the same files.
std::filesystem::path ExecutableDir();
}  // namespace quenby::platform
