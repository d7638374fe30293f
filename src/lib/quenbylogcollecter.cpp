#include "lib/quenbylogcollecter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/custommodule/pybridge.h"
#include "core/pyembed.h"
#include "lib/quenbylogcollecter_follow.h"
#include "platform/clock.h"

namespace quenby::quenbylogcollecter {
namespace {

namespace fs = std::filesystem;

// Never destroyed, nor are the read states below: plugin threads may still
// collect while the process ends.
std::once_flag g_loadOnce;
std::string& g_appdataPath = *new std::string;

// Read state of every file any collector has read; entries are never removed.
// Reads happen under the lock too, so two calls never report the same pieces
// and never move one file's position at once.
std::mutex g_mu;
std::map<std::string, follow::FileRecord>& g_logfileinfos =
    *new std::map<std::string, follow::FileRecord>;
follow::ReadStats g_lastRead;

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

bool EndsWithTxt(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".txt";
}

struct Candidate {
  std::string path;
  double mtime;
};

// Steps of LoadVRCLog for the folder `logdir`.
std::vector<Match> LoadNewest(const std::string& logdir,
                              const std::vector<std::string>& targetKeyWords,
                              double searchDuration) {
  // 1-2: the newest regular "*.txt" file; listing order breaks ties (last wins).
  std::vector<Candidate> files;
  std::error_code ec;
  fs::directory_iterator it(logdir, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || !EndsWithTxt(name)) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    files.push_back({it->path().string(), mtime});
  }
  if (files.empty()) return {};
  std::stable_sort(files.begin(), files.end(),
                   [](const Candidate& a, const Candidate& b) { return a.mtime < b.mtime; });
  const Candidate& newest = files.back();

  // 3: age test; NaN compares false, so the default never refuses.
  if (platform::GetClock().WallSeconds() - newest.mtime > searchDuration) return {};

  std::lock_guard<std::mutex> lock(g_mu);
  auto found = g_logfileinfos.find(newest.path);
  if (found == g_logfileinfos.end()) {
    found = g_logfileinfos.emplace(newest.path, follow::FileRecord(newest.path)).first;
  }
  return follow::ReadNewPieces(newest.path, found->second, targetKeyWords, g_lastRead);
}

bool g_registered = false;

void RaiseReadError(const ReadError& e) {
  switch (e.kind) {
    case ReadError::Kind::kOs:
      errno = e.err;
      PyErr_SetFromErrnoWithFilename(PyExc_OSError, e.path.c_str());
      break;
    case ReadError::Kind::kDecode: {
      // Let the interpreter's own decoder raise its UnicodeDecodeError.
      PyObject* u =
          PyUnicode_DecodeUTF8(e.bytes.data(), static_cast<Py_ssize_t>(e.bytes.size()), "strict");
      if (u) {
        Py_DECREF(u);
        PyErr_SetString(PyExc_UnicodeError, e.what());
      }
      break;
    }
    case ReadError::Kind::kEmptyKeyword:
      PyErr_SetString(PyExc_ValueError, "empty separator");
      break;
  }
  throw py::error_already_set();
}

py::list PyLoadVRCLog(const QuenbyLogCollecter& self, py::object targetKeyWords,
                      py::object searchDuration) {
  std::vector<std::string> keywords;
  for (py::handle k : targetKeyWords) {
    if (!PyUnicode_Check(k.ptr())) {
      throw py::type_error(std::string("'in <string>' requires string as left operand, not ") +
                           Py_TYPE(k.ptr())->tp_name);
    }
    keywords.push_back(pybridge::Utf8Text(k));
  }
  double duration = PyFloat_AsDouble(searchDuration.ptr());
  if (duration == -1.0 && PyErr_Occurred()) throw py::error_already_set();

  // Plugin code may set `logdir` from another thread while this one reads
  // without the GIL: read the folder's name while the GIL is still held.
  std::string logdir = self.logdir;
  std::vector<Match> matches;
  try {
    pyembed::GilRelease nogil;
    matches = LoadNewest(logdir, keywords, duration);
  } catch (const ReadError& e) {
    RaiseReadError(e);
  }
  py::list result;
  for (auto& [kw, rest] : matches) {
    py::list pair;
    pair.append(py::str(kw));
    pair.append(py::str(rest));
    result.append(pair);
  }
  return result;
}

void Register() {
  pybridge::RegisterOnce(g_registered, [](py::module_& m) {
    py::class_<QuenbyLogCollecter>(m, "QuenbyLogCollecter", py::dynamic_attr())
        .def(py::init<>())
        .def_readwrite("logdir", &QuenbyLogCollecter::logdir)
        .def("LoadVRCLog", &PyLoadVRCLog, py::arg("targetKeyWords") = py::list(),
             py::arg("searchDuration") = std::nan(""));
  });
}

}  // namespace

void Load() {
  std::call_once(g_loadOnce, [] {
    g_appdataPath = (fs::path(HomeFolder()) / "AppData").string();
    pyembed::ConsoleLine("APPDATA_PATH=" + g_appdataPath);
  });
}

const std::string& APPDATA_PATH() {
  Load();
  return g_appdataPath;
}

QuenbyLogCollecter::QuenbyLogCollecter()
    : logdir((fs::path(APPDATA_PATH()) / "LocalLow" / "VRChat" / "VRChat").string()) {}

std::vector<Match> QuenbyLogCollecter::LoadVRCLog(const std::vector<std::string>& targetKeyWords,
                                                  double searchDuration) const {
  return LoadNewest(logdir, targetKeyWords, searchDuration);
}

py::object NewPythonCollecter() {
  Register();
  return py::cast(QuenbyLogCollecter());
}

void ResetForTesting() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_logfileinfos.clear();
  g_lastRead = {};
}

long long ReadedLineCountForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_logfileinfos.find(path);
  return it == g_logfileinfos.end() ? 0 : it->second.info.readedlinecount;
}

LastRead LastReadForTesting() {
  std::lock_guard<std::mutex> lock(g_mu);
  return {g_lastRead.incremental, g_lastRead.bytesRead};
}

}  // namespace quenby::quenbylogcollecter
