#pragma once
// Reading one log file for the collector: the pieces added since the
// previous call, without reading again what an earlier call already read.
//
// The answer is the one a read of the whole file would give. What is kept
// between calls lets the next call start at the last piece, which may still
// grow: the file's identity (device, inode), the bytes seen, where that piece
// starts and its index. A file that was replaced (other identity), that
// shrank, or whose bytes near the old end or at its head no longer match
// what was seen, is read whole again. A file rewritten in place in its
// middle while it keeps growing is not noticed: log writers only append.
#include <sys/types.h>

#include <string>
#include <vector>

#include "lib/quenbylogcollecter_types.h"

namespace quenby::quenbylogcollecter::follow {

// Where the last read of a file ended. Meaningful only when `known`.
struct ReadPosition {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  long long size = 0;        // bytes read up to the end of the file
  long long pieceStart = 0;  // file offset of the last piece, the one still open
  long long pieceIndex = 0;  // its index: the number of line ends before it
  bool afterCR = false;      // a CR ends the piece before it; an LF next would belong to it
  long long checkFrom = 0;   // [checkFrom, size) is fingerprinted by checkHash
  size_t checkHash = 0;
  long long headSize = 0;  // the file's first headSize bytes are fingerprinted by headHash
  size_t headHash = 0;
};

// A log file's read state: its count of pieces and where the reading stopped.
struct FileRecord {
  explicit FileRecord(const std::string& path) : info(path) {}
  LogFileInfo info;
  ReadPosition pos;
};

// How the last call read its file (for tests).
struct ReadStats {
  bool incremental = false;  // started at the remembered piece
  long long bytesRead = 0;
};

// Reads `path` and reports the matches of `keywords` in the pieces from index
// readedlinecount - 1 on, then stores the file's piece count, exactly as a
// read of the whole file does. The caller holds the lock that guards
// `record`. Throws ReadError; `record` is then left as it was.
std::vector<Match> ReadNewPieces(const std::string& path, FileRecord& record,
                                 const std::vector<std::string>& keywords, ReadStats& stats);

}  // namespace quenby::quenbylogcollecter::follow
