/*
 * Forks a child into its own mount namespace and offers the mounts a test body makes there. The
 * body's result travels back as the exit status, with one value reserved for "cannot mount". The
 * mount helpers act on whatever namespace calls them, so they belong inside the body.
 */
#include "support/private_mounts.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace quenby::testing {

std::optional<int> RunWithPrivateMounts(const std::function<int()>& body) {
  // Empties the stdio buffers before the fork; otherwise the child would inherit pending output
  // and print it a second time.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // A new namespace can still share mount events with its parent, so the whole tree is made
    // private before the body mounts anything.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      std::_Exit(kCannotMount);
    int rc = body();
    std::fflush(nullptr);
    // Skips the exit handlers and static destructors inherited from the parent; it need not flush
    // stdio, hence the flush above.
    std::_Exit(rc);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 1;
  if (WEXITSTATUS(status) == kCannotMount) return std::nullopt;
  return WEXITSTATUS(status);
}

bool MountFullDisk(const std::string& dir, size_t bytes, size_t leftBytes,
                   const std::function<void()>& prepare) {
  std::filesystem::create_directories(dir);
  const std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0) return false;
  if (prepare) prepare();
  FILE* f = std::fopen((dir + "/.filler").c_str(), "w");
  if (!f) return false;
  char block[512] = {};
  struct statvfs vfs {};
  while (::statvfs(dir.c_str(), &vfs) == 0 && vfs.f_bavail * vfs.f_frsize > leftBytes) {
    if (std::fwrite(block, 1, sizeof block, f) != sizeof block) break;
    // Pushes each block to the file system so the next statvfs counts it.
    std::fflush(f);
  }
  std::fclose(f);
  return true;
}

bool MountReadOnly(const std::string& dir) { return MountSelf(dir) && SetReadOnly(dir, true); }

bool MountSelf(const std::string& dir) {
  return ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

bool SetReadOnly(const std::string& dir, bool readOnly) {
  // With MS_BIND, the remount changes this mount's flag alone, not the underlying file system;
  // `dir` must already be a mount point.
  const unsigned long flags = MS_BIND | MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
  // A mount refuses to go read-only while a file on it is open for writing
  // (EBUSY): a write in flight ends soon, so try again until it has.
  for (int tries = 0; tries < 30000; ++tries) {
    if (::mount(nullptr, dir.c_str(), nullptr, flags, nullptr) == 0) return true;
    if (errno != EBUSY) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace quenby::testing
