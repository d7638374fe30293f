#include "core/pyembed.h"

#include "core/console.h"
#include "ui/dispatcher.h"

#include <pybind11/embed.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace py = pybind11;

namespace quenby::pyembed {
namespace {

// Debian keeps its python3-* packages (RestrictedPython among them) here;
// site.py adds it for /usr, the explicit check keeps it there regardless.
constexpr const char* kDistPackages = "/usr/lib/python3/dist-packages";
// The interpreter finds its standard library relative to this program name.
constexpr const wchar_t* kProgramName = L"/usr/bin/python3.11";

std::once_flag g_startOnce;
std::atomic<bool> g_started{false};
StartTimes g_times;

// The host modules are imported on a thread of their own; Start() waits
// for them.
struct ImportWait {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // guarded by mu
  // The importing thread until a waiter takes it to join; `joined` once it
  // has ended, exit handlers of the libraries it used (OpenSSL's per-thread
  // state) included, so the process's own exit handlers never race them.
  std::thread thread;   // guarded by mu
  bool joined = false;  // guarded by mu
};
// Never destroyed: any thread may call Start(), also while the process ends.
ImportWait& Imports() {
  static ImportWait* wait = new ImportWait();
  return *wait;
}

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Per-thread pending text of each stream: a line is emitted only once it is
// complete, so print()'s separate writes of text and line end, or two threads
// printing at once, never split or interleave a line.
thread_local std::string t_pendingOut;
thread_local std::string t_pendingErr;

void Emit(FILE* stream, const std::string& text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// sys.stdout / sys.stderr replacement handing whole lines to C stdio.
struct LineWriter {
  bool isErr = false;

  std::string& Pending() const { return isErr ? t_pendingErr : t_pendingOut; }
  FILE* Stream() const { return isErr ? stderr : stdout; }

  py::ssize_t write(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) {
      throw py::type_error("write() argument must be str, not " +
                           std::string(Py_TYPE(text.ptr())->tp_name));
    }
    py::ssize_t n = PyUnicode_GetLength(text.ptr());
    PyObject* bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace");
    if (!bytes) throw py::error_already_set();
    std::string& pending = Pending();
    pending.append(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    size_t cut = pending.rfind('\n');
    if (cut != std::string::npos) {
      std::string whole = pending.substr(0, cut + 1);
      pending.erase(0, cut + 1);
      py::gil_scoped_release nogil;  // a slow reader of the pipe must not stall Python
      Emit(Stream(), whole);
    }
    return n;
  }

  void flush() {
    std::string whole;
    whole.swap(Pending());
    py::gil_scoped_release nogil;
    if (whole.empty()) {
      std::fflush(Stream());
    } else {
      Emit(Stream(), whole);
    }
  }
};

void InstallWriters() {
  py::module_ sys = py::module_::import("sys");
  // The writer class lives in a small module of the host's own.
  static py::module_::module_def def;
  py::module_ m = py::module_::create_extension_module("_quenby_stdio", nullptr, &def);
  py::class_<LineWriter>(m, "LineWriter")
      .def("write", &LineWriter::write, py::arg("s"))
      .def("flush", &LineWriter::flush)
      .def("isatty", [](const LineWriter&) { return false; })
      .def("writable", [](const LineWriter&) { return true; })
      .def("readable", [](const LineWriter&) { return false; })
      .def("seekable", [](const LineWriter&) { return false; })
      .def("fileno", [](const LineWriter& w) { return w.isErr ? 2 : 1; })
      .def_property_readonly("encoding", [](const LineWriter&) { return "utf-8"; })
      .def_property_readonly("errors", [](const LineWriter&) { return "backslashreplace"; })
      .def_property_readonly("closed", [](const LineWriter&) { return false; })
      .def_property_readonly("line_buffering", [](const LineWriter&) { return true; });
  sys.attr("modules")["_quenby_stdio"] = m;
  LineWriter out;
  LineWriter err;
  err.isErr = true;
  sys.attr("stdout") = py::cast(out);
  sys.attr("stderr") = py::cast(err);
}

void ImportHostModules() {
  PyGILState_STATE gil = PyGILState_Ensure();
  auto t1 = std::chrono::steady_clock::now();
  for (const std::string& name : HostModules()) {
    PyObject* mod = PyImport_ImportModule(name.c_str());
    if (mod) {
      Py_DECREF(mod);
    } else {
      std::fprintf(stderr, "host module %s could not be imported:\n", name.c_str());
      PrintCurrentError();
    }
  }
  g_times.hostModules = Since(t1);
  PyGILState_Release(gil);
  ImportWait& w = Imports();
  {
    std::lock_guard<std::mutex> lock(w.mu);
    w.done = true;
    g_started = true;
  }
  w.cv.notify_all();
}

void DoStart() {
  auto t0 = std::chrono::steady_clock::now();

  PyPreConfig pre;
  PyPreConfig_InitIsolatedConfig(&pre);
  pre.utf8_mode = 1;  // file names and texts are UTF-8 whatever the locale says
  PyStatus st = Py_PreInitialize(&pre);
  if (PyStatus_Exception(st)) {
    throw std::runtime_error(std::string("Python pre-initialisation failed: ") +
                             (st.err_msg ? st.err_msg : "?"));
  }

  // Isolated: no PYTHONHOME / PYTHONPATH / user site, no signal handlers
  // (the host owns signals), no argv parsing.
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  config.install_signal_handlers = 0;
  config.buffered_stdio = 0;
  config.write_bytecode = 0;
  config.parse_argv = 0;
  st = PyConfig_SetString(&config, &config.program_name, kProgramName);
  if (!PyStatus_Exception(st)) st = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(st)) {
    throw std::runtime_error(std::string("Python initialisation failed: ") +
                             (st.err_msg ? st.err_msg : "?"));
  }

  {
    py::module_ sys = py::module_::import("sys");
    py::list path = sys.attr("path");
    if (!path.contains(py::str(kDistPackages))) path.append(kDistPackages);
    InstallWriters();
    // threading takes the importing thread as the program's main thread:
    // that must be this one, not the importing thread below.
    py::module_::import("threading");
  }
  g_times.interpreter = Since(t0);

  // The starting thread keeps its thread state; PyGILState_Ensure finds it
  // again when this thread needs Python later.
  PyEval_SaveThread();
  ImportWait& w = Imports();
  std::lock_guard<std::mutex> lock(w.mu);
  w.thread = std::thread(ImportHostModules);
}

// Waits for the host-module imports without holding the GIL (the importing
// thread needs it).
void WaitForHostModules() {
  ImportWait& w = Imports();
  std::unique_lock<std::mutex> lock(w.mu);
  if (w.joined) return;
  lock.unlock();
  std::optional<GilRelease> unlocked;
  if (PyGILState_Check()) unlocked.emplace();
  lock.lock();
  w.cv.wait(lock, [&w] { return w.done; });
  if (!w.thread.joinable()) {
    w.cv.wait(lock, [&w] { return w.joined; });
    return;
  }
  std::thread importer = std::move(w.thread);
  lock.unlock();
  importer.join();
  lock.lock();
  w.joined = true;
  w.cv.notify_all();
}

}  // namespace

const std::vector<std::string>& HostModules() {
  // Plain standard-library modules that plugin code commonly uses, and the
  // guard library the plugin globals come from. Keep it free of modules
  // with side effects at import (GUI toolkits, network servers).
  static const std::vector<std::string> kModules = {
      "json",
      "time",
      "threading",
      "datetime",
      "re",
      "math",
      "random",
      "os",
      "os.path",
      "copy",
      "collections",
      "collections.abc",
      "itertools",
      "functools",
      "operator",
      "traceback",
      "urllib",
      "urllib.parse",
      "base64",
      "hashlib",
      "hmac",
      "uuid",
      "queue",
      "typing",
      "string",
      "struct",
      "enum",
      "dataclasses",
      "statistics",
      "decimal",
      "fractions",
      "textwrap",
      "io",
      "csv",
      "zlib",
      "heapq",
      "bisect",
      "calendar",
      "secrets",
      "pathlib",
      "glob",
      "shutil",
      "tempfile",
      "unicodedata",
      "html",
      "weakref",
      "abc",
      "contextlib",
      "importlib",
      "importlib.util",
      "RestrictedPython",
      "RestrictedPython.Guards",
      "RestrictedPython.Eval",
  };
  return kModules;
}

namespace {
// A thread waiting for the GUI thread blocks, so it must not hold the GIL;
// the GUI work it waits for may itself need Python.
void* ReleaseGilForGuiWait() {
  return Py_IsInitialized() && PyGILState_Check() ? PyEval_SaveThread() : nullptr;
}
void RestoreGilAfterGuiWait(void* token) {
  if (token) PyEval_RestoreThread(static_cast<PyThreadState*>(token));
}
constexpr ui::GuiWaitHooks kGuiWaitHooks = {ReleaseGilForGuiWait, RestoreGilAfterGuiWait};
}  // namespace

void StartInBackground() {
  ui::SetGuiWaitHooks(&kGuiWaitHooks);
  std::call_once(g_startOnce, DoStart);
}

void Start() {
  StartInBackground();
  WaitForHostModules();
}

bool IsStarted() { return g_started; }

StartTimes GetStartTimes() { return g_times; }

GilAcquire::GilAcquire() : state_(PyGILState_Ensure()) {}
GilAcquire::~GilAcquire() { PyGILState_Release(state_); }

GilRelease::GilRelease() : saved_(PyEval_SaveThread()) {}
GilRelease::~GilRelease() { PyEval_RestoreThread(saved_); }

bool PendingIsSystemExit() { return PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_SystemExit); }

void PrintCurrentError() {
  if (!PyErr_Occurred()) return;
  if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
    PyErr_Clear();
    return;
  }
  PyErr_PrintEx(0);  // 0: do not keep the traceback alive in sys.last_*
}

std::string TakeCurrentErrorText() {
  if (!PyErr_Occurred()) return "";
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  std::string text;
  if (value) {
    PyObject* s = PyObject_Str(value);
    if (s) {
      Py_ssize_t n = 0;
      const char* u = PyUnicode_AsUTF8AndSize(s, &n);
      if (u) text.assign(u, static_cast<size_t>(n));
      Py_DECREF(s);
    }
    PyErr_Clear();  // a failing __str__ must not leave an error behind
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  return text;
}

void ConsoleLine(std::string_view text) { console::PrintLine(text); }

}  // namespace quenby::pyembed
