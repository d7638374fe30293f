#include "core/pyembed.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace py = pybind11;
using namespace quenby;

namespace {

// Runs `fn` with the process's standard output going to a temporary file and
// returns what was written.
template <class Fn>
std::string CaptureStdout(Fn fn) {
  char path[] = "/tmp/pyembed_outXXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  std::fflush(stdout);
  int saved = dup(1);
  dup2(fd, 1);
  fn();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(fd);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  unlink(path);
  return ss.str();
}

void RunPython(const char* code) {
  pyembed::GilAcquire gil;
  py::exec(code);
}

}  // namespace

TEST(PyEmbed, StartsOnceIgnoringEnvironmentAndReleasesTheLock) {
  setenv("PYTHONHOME", "/nonexistent/home", 1);
  setenv("PYTHONPATH", "/nonexistent/path", 1);
  pyembed::Start();
  pyembed::Start();  // second call is a no-op
  ASSERT_TRUE(pyembed::IsStarted());
  EXPECT_EQ(PyGILState_Check(), 0) << "the starting thread must not keep the GIL";

  pyembed::GilAcquire gil;
  py::module_ sys = py::module_::import("sys");
  EXPECT_EQ(sys.attr("prefix").cast<std::string>(), "/usr");
  std::string path = py::str(sys.attr("path")).cast<std::string>();
  EXPECT_NE(path.find("/usr/lib/python3/dist-packages"), std::string::npos);
  EXPECT_EQ(path.find("nonexistent"), std::string::npos);
  // The guard functions the plugin globals need come from Debian's package.
  py::module_ guards = py::module_::import("RestrictedPython.Guards");
  EXPECT_TRUE(py::hasattr(guards, "safer_getattr"));
  EXPECT_TRUE(py::hasattr(py::module_::import("RestrictedPython.Eval"), "default_guarded_getiter"));
  py::dict mods = sys.attr("modules");
  for (const std::string& name : pyembed::HostModules()) {
    EXPECT_TRUE(mods.contains(name)) << name;
  }
}

TEST(PyEmbed, ThreadsTakeTurnsAndSeeTheirOwnIdent) {
  pyembed::Start();
  std::vector<std::thread> threads;
  std::vector<long> idents(4), natives(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i, &idents] {
      pyembed::GilAcquire gil;
      idents[i] = py::module_::import("threading").attr("get_ident")().cast<long>();
      {
        pyembed::GilRelease nogil;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      py::exec("x = sum(range(1000))");
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) EXPECT_NE(idents[i], idents[j]);
  }
}

TEST(PyEmbed, SystemExitIsClearedNeverExits) {
  pyembed::Start();
  pyembed::GilAcquire gil;
  PyRun_SimpleString("pass");  // interpreter usable
  PyObject* r =
      PyRun_String("raise SystemExit(3)", Py_file_input, py::globals().ptr(), py::globals().ptr());
  ASSERT_EQ(r, nullptr);
  EXPECT_TRUE(pyembed::PendingIsSystemExit());
  pyembed::PrintCurrentError();  // would end the process if it reached PyErr_Print
  EXPECT_EQ(PyErr_Occurred(), nullptr);

  r = PyRun_String("raise ValueError('bad value')", Py_file_input, py::globals().ptr(),
                   py::globals().ptr());
  ASSERT_EQ(r, nullptr);
  EXPECT_FALSE(pyembed::PendingIsSystemExit());
  EXPECT_EQ(pyembed::TakeCurrentErrorText(), "bad value");
  EXPECT_EQ(PyErr_Occurred(), nullptr);
  EXPECT_EQ(pyembed::TakeCurrentErrorText(), "");
}

TEST(PyEmbed, PythonAndCppLinesKeepOrderAndStayWhole) {
  pyembed::Start();
  std::string out = CaptureStdout([] {
    std::printf("c1\n");
    RunPython("print('p1')\nprint('p2', 3, end='')\nprint('|')");
    pyembed::ConsoleLine("c2");
    std::fputs("c3\n", stdout);
    RunPython("import sys\nsys.stdout.write('p3\\n')\nprint('日本')");
  });
  EXPECT_EQ(out, "c1\np1\np2 3|\nc2\nc3\np3\n日本\n");

  // Many threads printing at once: every line arrives whole.
  out = CaptureStdout([] {
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) {
      ts.emplace_back([t] {
        for (int i = 0; i < 50; ++i) {
          pyembed::GilAcquire gil;
          py::print("thread", t, "line", i, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
          pyembed::GilRelease nogil;
          pyembed::ConsoleLine("cpp line yyyyyyyyyyyyyyyyyyyyyyyy");
        }
      });
    }
    for (auto& t : ts) t.join();
  });
  std::istringstream lines(out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    bool pyLine = line.rfind("thread ", 0) == 0 && line.size() > 32 &&
                  line.substr(line.size() - 32) == std::string(32, 'x');
    bool cppLine = line == "cpp line yyyyyyyyyyyyyyyyyyyyyyyy";
    EXPECT_TRUE(pyLine || cppLine) << line;
  }
  EXPECT_EQ(count, 400);
}

// Start-up begins the interpreter and goes on building the window while the
// host modules are imported elsewhere: the starting thread stays the
// program's main thread, and Start(), even called with the GIL held, returns
// only once every host module is there.
TEST(PyEmbed, BackgroundImportsKeepTheMainThreadAndFinishBeforeStart) {
  pyembed::StartInBackground();
  EXPECT_EQ(PyGILState_Check(), 0) << "the starting thread must not keep the GIL";
  const unsigned long self = PyThread_get_thread_ident();
  {
    pyembed::GilAcquire gil;
    pyembed::Start();  // waits with the GIL let go, or the imports could never end
    ASSERT_TRUE(pyembed::IsStarted());
    py::dict mods = py::module_::import("sys").attr("modules");
    for (const std::string& name : pyembed::HostModules()) EXPECT_TRUE(mods.contains(name)) << name;
    py::module_ threading = py::module_::import("threading");
    EXPECT_EQ(threading.attr("main_thread")().attr("ident").cast<unsigned long>(), self);
  }
  std::thread other([] {
    pyembed::Start();  // from another thread: returns at once now
    pyembed::GilAcquire gil;
    EXPECT_TRUE(py::module_::import("threading")
                    .attr("current_thread")()
                    .attr("name")
                    .cast<std::string>() != "MainThread");
  });
  other.join();
}
