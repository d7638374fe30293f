#pragma once
// Runs a piece of a test in a child process with a mount namespace of its
// own, so the read-only or full file systems it mounts go away with it.
// Mounting needs its right (root, as CI runs); without it the caller skips.
#include <functional>
#include <optional>
#include <string>

namespace quenby::testing {

// Runs `body` in a forked child with private mounts; its result is the
// child's exit status (0: passed; what failed it prints to standard error).
// nullopt when this process may not mount, or `body` said so by returning
// kCannotMount.
inline constexpr int kCannotMount = 77;
std::optional<int> RunWithPrivateMounts(const std::function<int()>& body);

// Mounts a tmpfs of `bytes` at `dir`, runs `prepare` (files that were
// there before the disk filled), and fills it up but for about `leftBytes`
// (a disk that is full, or nearly). False when it cannot.
bool MountFullDisk(const std::string& dir, size_t bytes, size_t leftBytes = 0,
                   const std::function<void()>& prepare = {});

// Makes `dir` a read-only mount of itself. False when it cannot.
bool MountReadOnly(const std::string& dir);

// Makes `dir` a writable mount of itself, which SetReadOnly can then turn
// read-only and back while a program writes in it; a folder inside it that
// is a mount of its own stays as it is. SetReadOnly waits out a file open
// for writing on it (the mount refuses until it is closed). False when it
// cannot.
bool MountSelf(const std::string& dir);
bool SetReadOnly(const std::string& dir, bool readOnly);

}  // namespace quenby::testing
