#include "lib/quenbylogcollecter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/custommodule/pybridge.h"
#include "core/pyembed.h"
#include "platform/clock.h"

namespace quenby::quenbylogcollecter {
namespace {

namespace fs = std::filesystem;

std::once_flag g_loadOnce;
std::string g_appdataPath;

// Read state of every file any collector has read; entries are never removed.
std::mutex g_mu;
std::map<std::string, LogFileInfo> g_logfileinfos;

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

bool EndsWithTxt(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".txt";
}

struct Candidate {
  std::string path;
  double mtime;
};

// Length of a UTF-8 sequence from its lead byte; 0 for a byte that cannot lead.
int SeqLen(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// Drops a multi-byte sequence cut off at the end: the writer has not
// finished that character yet.
void TrimIncompleteTail(std::string& s) {
  size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
    int len = SeqLen(c);
    if (len > static_cast<int>(back)) s.resize(n - back);
    return;
  }
}

// Offset of the first invalid byte, or -1 when `s` is valid UTF-8.
long long FirstInvalid(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = SeqLen(c);
    if (len == 0 || i + len > n) return static_cast<long long>(i);
    for (int k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return static_cast<long long>(i);
    }
    if (len == 3) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F)) return static_cast<long long>(i);
    } else if (len == 4) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) return static_cast<long long>(i);
    }
    i += len;
  }
  return -1;
}

// CRLF and a lone CR read as one line feed, as a text-mode read does.
std::string UniversalNewlines(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ReadError(ReadError::Kind::kOs, "cannot open " + path, path, errno ? errno : ENOENT);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ReadError(ReadError::Kind::kOs, "cannot read " + path, path, errno ? errno : EIO);
  return data;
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
      PyObject* u = PyUnicode_DecodeUTF8(e.bytes.data(), static_cast<Py_ssize_t>(e.bytes.size()),
                                         "strict");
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

  std::vector<Match> matches;
  try {
    pyembed::GilRelease nogil;
    matches = self.LoadVRCLog(keywords, duration);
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
    found = g_logfileinfos.emplace(newest.path, LogFileInfo(newest.path)).first;
  }
  LogFileInfo& info = found->second;

  std::string raw = ReadWhole(newest.path);
  TrimIncompleteTail(raw);
  if (long long bad = FirstInvalid(raw); bad >= 0) {
    throw ReadError(ReadError::Kind::kDecode, "invalid UTF-8 in " + newest.path, newest.path, 0,
                    std::move(raw), bad);
  }
  std::string text = UniversalNewlines(raw);

  long long pieces = 1 + std::count(text.begin(), text.end(), '\n');
  if (pieces == info.readedlinecount) return {};

  std::vector<Match> result;
  long long n = 0;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    size_t stop = end == std::string::npos ? text.size() : end;
    if (info.readedlinecount <= n + 1) {
      std::string_view piece(text.data() + start, stop - start);
      for (const std::string& kw : targetKeyWords) {
        if (kw.empty()) throw ReadError(ReadError::Kind::kEmptyKeyword, "empty separator");
        size_t at = piece.find(kw);
        if (at != std::string_view::npos) {
          result.emplace_back(kw, std::string(piece.substr(at + kw.size())));
        }
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
    ++n;
  }
  info.readedlinecount = pieces;
  return result;
}

py::object NewPythonCollecter() {
  Register();
  return py::cast(QuenbyLogCollecter());
}

void ResetForTesting() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_logfileinfos.clear();
}

}  // namespace quenby::quenbylogcollecter
