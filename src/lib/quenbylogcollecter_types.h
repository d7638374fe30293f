#pragma once
// A log file's read record, a match and the failure of a read: shared by the
// collector (quenbylogcollecter.h) and its per-file reader
// (quenbylogcollecter_follow.h), below both.
#include <stdexcept>
#include <string>
#include <utility>

namespace quenby::quenbylogcollecter {

struct LogFileInfo {
  explicit LogFileInfo(std::string filepath = "") : filepath(std::move(filepath)) {}
  std::string filepath;
  long long readedlinecount = 0;
};

// Why a read failed; the plugin sees the matching plugin-language error.
struct ReadError : std::runtime_error {
  enum class Kind { kOs, kDecode, kEmptyKeyword };
  ReadError(Kind kind, std::string message, std::string path = "", int err = 0,
            std::string bytes = "", long long badOffset = 0)
      : std::runtime_error(message),
        kind(kind),
        path(std::move(path)),
        err(err),
        bytes(std::move(bytes)),
        badOffset(badOffset) {}
  Kind kind;
  std::string path;
  int err;            // errno for kOs
  std::string bytes;  // the file's bytes for kDecode
  long long badOffset;
};

using Match = std::pair<std::string, std::string>;  // keyword, rest of the piece

}  // namespace quenby::quenbylogcollecter
