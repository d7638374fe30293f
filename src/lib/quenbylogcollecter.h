#pragma once
// Follows the log files VRChat writes while it runs, for the one plugin that
// gets a collector. Each LoadVRCLog call finds the newest "*.txt" file of
// `logdir` and reports the pieces (text between line feeds) added since the
// previous call, plus the last piece of that call again (it may have been a
// line still being written), that contain given keywords.
// The read state per file (LOGFILEINFOS) is shared by every collector of the
// process and guarded by one lock of this module. Besides the piece count it
// remembers where the reading stopped, so a call reads only what was appended
// since; the result is always the one a read of the whole file gives (see
// quenbylogcollecter_follow.h for when the file is read whole again).
//
// A multi-byte UTF-8 sequence cut off at the very end of the file is a
// character still being written: it is left out of this read. Only regular
// files count; ".txt" matches in any letter case.
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/embed.h>

#include "lib/quenbylogcollecter_types.h"

namespace quenby::quenbylogcollecter {

namespace py = pybind11;

// Computes APPDATA_PATH (the home folder joined with "AppData") and prints
// "APPDATA_PATH=<path>" once per process. Later calls do nothing. Thread-safe.
void Load();
// The value fixed by Load() (Load() is called if needed).
const std::string& APPDATA_PATH();

class QuenbyLogCollecter {
 public:
  QuenbyLogCollecter();  // logdir = APPDATA_PATH/LocalLow/VRChat/VRChat

  // Reads as described above; no GIL needed, blocks on the file system.
  // searchDuration: the newest file's greatest age in seconds (NaN: any).
  // Throws ReadError; the file's count then stays as it was.
  std::vector<Match> LoadVRCLog(const std::vector<std::string>& targetKeyWords,
                                double searchDuration = std::nan("")) const;

  std::string logdir;
};

// A new collector as a plugin-language object (attribute `logdir`, method
// LoadVRCLog(targetKeyWords=[], searchDuration=nan) -> [[keyword, rest], ...]).
// The GIL is released while files are read. GIL required.
py::object NewPythonCollecter();

// Tests only: forgets every file's read state.
void ResetForTesting();

// Tests only: how the last LoadVRCLog call that reached the file read it.
struct LastRead {
  bool incremental;  // from the remembered position, not the whole file
  long long bytesRead;
};
LastRead LastReadForTesting();
// Tests only: the readedlinecount of the file's record (0 when it has none).
long long ReadedLineCountForTesting(const std::string& path);

}  // namespace quenby::quenbylogcollecter
