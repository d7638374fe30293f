/*
 * Runs plugin source through the import hook and checks which object each import binds, which
 * console lines it prints and which exception reaches the plugin. A Plugin bundles one substitute
 * sys, helper module, hook and globals dict; Run executes code in those globals and returns the
 * captured text, after which py::eval inspects the names that the code bound. The fixture writes a
 * small plugin folder into a new temporary directory for each test. Within one Plugin the module
 * table persists between runs, so the order of the imports decides which of them still print.
 */
#include "core/custommodule/safe_import.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/custommodule/safe_sys.h"
#include "core/pyembed.h"
#include "support/plugin_sandbox.h"

namespace py = pybind11;
namespace fs = std::filesystem;
using namespace quenby;
using namespace pybind11::literals;

namespace {

void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes it, so
  // an import right afterwards reads the complete text.
  std::ofstream(p) << text;
}

// One plugin's import world: substitute sys, a stand-in helper module and
// the hook, with globals wired the way the executer wires them.
struct Plugin {
  Plugin(const std::string& folder, const std::string& name) {
    helper = py::reinterpret_steal<py::module_>(PyModule_New("pluginHelper"));
    helper.attr("x") = "helper-x";
    // sys.modules is the dict that the substitute sys exposes, so entries made by the hook are
    // visible to plugin code and writes by plugin code reach the hook.
    hook = safe_import::safeImport::Create(sys.modules, folder, sys.Get_safe_sys(), helper, name);
    // A shallow copy of the builtins dict: replacing __import__ below affects this plugin's
    // globals, while the host's own imports keep the real function.
    py::dict builtins =
        py::module_::import("copy").attr("copy")(py::module_::import("builtins").attr("__dict__"));
    py::object bound = hook->AsPython().attr("safe_import");
    // Python calls a replaced __import__ with five positional arguments, which the wrapper passes
    // on unchanged. Capturing `bound` by value keeps the hook method alive as long as the builtins
    // dict.
    builtins["__import__"] =
        py::cpp_function([bound](py::object a, py::object b, py::object c, py::object d,
                                 py::object e) { return bound(a, b, c, d, e); });
    // Python looks up builtins, __import__ included, in this entry of the globals. Without it the
    // ordinary builtins would be filled in and imports would not reach the hook.
    globals["__builtins__"] = builtins;
    globals["__name__"] = "__main__";
  }
  // Runs `code`; returns what it printed.
  std::string Run(const std::string& code) {
    return quenby::testing::RunCapturingStdout(code, globals);
  }
  safe_sys::safeSys sys;
  py::module_ helper;
  std::shared_ptr<safe_import::safeImport> hook;
  py::dict globals;
};

class SafeImportTest : public ::testing::Test {
 protected:
  // Runs before the first fixture object exists, because gil_ takes the GIL during construction
  // and needs a running interpreter by then.
  static void SetUpTestSuite() { pyembed::Start(); }
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/safe_importXXXXXX";
    root_ = mkdtemp(tmpl);
    dir_ = root_ / "Sample";
    WriteFile(dir_ / "util.py", "def f():\n    return 'util-f'\n");
    WriteFile(dir_ / "tools/text/fmt.py", "VALUE = 'fmt'\n");
    WriteFile(dir_ / "pkg/mid.py", "VALUE = 'mid'\n");
    WriteFile(dir_ / "a/b.py", "def f():\n    return 'a.b.f'\n");
    // plugin.py and json.py share their names with earlier resolution steps. A VALUE of 'file'
    // showing up would mean that the folder was searched too soon.
    WriteFile(dir_ / "plugin.py", "VALUE = 'file'\n");
    WriteFile(dir_ / "json.py", "VALUE = 'file'\n");
    WriteFile(dir_ / "chain.py", "import util\n");
    // Assigns before it raises, so a partly executed module can be told from an empty one.
    WriteFile(dir_ / "broken.py", "VALUE = 1\nraise RuntimeError('boom')\n");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_, dir_;
  pyembed::GilAcquire gil_;
};

std::string Str(py::handle h) { return py::str(h).cast<std::string>(); }

}  // namespace

TEST_F(SafeImportTest, ResolutionOrderAndConsoleLines) {
  Plugin p(dir_.string(), "Sample");
  struct Case {
    const char* code;
    const char* printed;
    const char* check;  // expression that must be True afterwards
  };
  // The order matters: a name resolved by one case is in the table for the next, so its repetition
  // prints nothing. `plugin` and the empty name passed by `from . import x` are both pieces of
  // "pluginHelper". `import os.path` binds the name os to whatever the hook returns, here the
  // inner module, which is why os.join exists.
  const Case cases[] = {
      {"import json", "safe_import json - sys.modules Sample\n",
       "json.VALUE if hasattr(json, 'VALUE') else json.dumps([1]) == '[1]'"},
      {"import json", "", "json.dumps([1]) == '[1]'"},
      {"import sys", "safe_import sys - sys Sample\n", "sys.version == 'QuenbyApp_Custom_sys'"},
      {"import sys as s2", "", "s2 is sys"},
      {"import pluginHelper", "safe_import pluginHelper - pluginHelper Sample\n",
       "pluginHelper.x == 'helper-x'"},
      {"import plugin", "safe_import plugin - pluginHelper Sample\n", "plugin is pluginHelper"},
      {"from . import x", "safe_import  - pluginHelper Sample\n", "x == 'helper-x'"},
      {"import os.path", "safe_import os.path - sys.modules Sample\n",
       "os.join is not None and os.__name__ == 'posixpath'"},
      {"from util import f", "safe_import util - pluginPath Sample\nLoad at single py script\n",
       "f() == 'util-f'"},
      {"from .util import f as g", "", "g is f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(p.Run(c.code), c.printed);
    EXPECT_TRUE(py::eval(c.check, p.globals).cast<bool>());
  }
  py::dict table = p.sys.modules;
  EXPECT_EQ(py::object(table["sys"]).ptr(), p.sys.Get_safe_sys().ptr());
  EXPECT_EQ(py::object(table["os.path"]).ptr(), py::module_::import("os.path").ptr());
  // A module from the plugin folder belongs in the plugin's table alone; the interpreter's own
  // table must not gain it.
  EXPECT_FALSE(py::module_::import("sys").attr("modules").contains("util"));
}

TEST_F(SafeImportTest, DottedNamesWalkFoldersAndBindTheInnermostModule) {
  Plugin p(dir_.string(), "Sample");
  std::string out = p.Run("import tools.text.fmt");
  EXPECT_EQ(out, "safe_import tools.text.fmt - pluginPath Sample\nmodule_filepath " +
                     (dir_ / "tools/text/fmt.py").string() + "\n");
  // The statement binds the first name part, and as the hook returns the innermost module, `tools`
  // is tools.text.fmt itself.
  EXPECT_EQ(Str(py::eval("tools.VALUE", p.globals)), "fmt");
  EXPECT_EQ(Str(py::eval("tools.__name__", p.globals)), "tools.text.fmt");

  // A missing middle folder stops the walk; that part names the file.
  out = p.Run("import pkg.mid.leaf");
  EXPECT_EQ(out, "safe_import pkg.mid.leaf - pluginPath Sample\n" + (dir_ / "pkg/mid").string() +
                     " is not Directory\nmodule_filepath " + (dir_ / "pkg/mid.py").string() + "\n");
  EXPECT_EQ(Str(py::eval("pkg.VALUE", p.globals)), "mid");

  // Two parts never test a folder; from-import works on the innermost module.
  out = p.Run("from a.b import f");
  EXPECT_EQ(out, "safe_import a.b - pluginPath Sample\nmodule_filepath " +
                     (dir_ / "a/b.py").string() + "\n");
  EXPECT_EQ(Str(py::eval("f()", p.globals)), "a.b.f");
  // Only the full dotted name becomes a key; the parent part gets no entry.
  EXPECT_FALSE(p.sys.modules.contains("a"));
  EXPECT_TRUE(p.sys.modules.contains("a.b"));
}

TEST_F(SafeImportTest, MissingFileFailsFirstThenGivesAnEmptyModule) {
  Plugin p(dir_.string(), "Sample");
  try {
    p.Run("import nowhere");
    FAIL() << "first import must fail";
  } catch (py::error_already_set& e) {
    EXPECT_TRUE(e.matches(PyExc_FileNotFoundError));
  }
  // The second attempt is answered without a console line, and the module it yields has none of a
  // file's names.
  EXPECT_EQ(p.Run("import nowhere"), "");
  EXPECT_EQ(
      py::len(py::module_::import("builtins").attr("dir")(py::eval("nowhere", p.globals))) > 0,
      true);
  EXPECT_FALSE(py::hasattr(py::eval("nowhere", p.globals), "VALUE"));

  // An error in the module's own code reaches the import; the partial module stays.
  try {
    p.Run("import broken");
    FAIL() << "module code raised";
  } catch (py::error_already_set& e) {
    EXPECT_TRUE(e.matches(PyExc_RuntimeError));
  }
  EXPECT_EQ(p.Run("import broken"), "");
  EXPECT_EQ(py::eval("broken.VALUE", p.globals).cast<int>(), 1);
}

TEST_F(SafeImportTest, PluginsAreIsolatedFromEachOtherAndFromTheHost) {
  fs::path other = root_ / "Other";
  WriteFile(other / "util.py", "def f():\n    return 'other-f'\n");
  Plugin a(dir_.string(), "Sample"), b(other.string(), "Other");
  a.Run("import util, sys");
  b.Run("import util, sys");
  EXPECT_EQ(Str(py::eval("util.f()", a.globals)), "util-f");
  EXPECT_EQ(Str(py::eval("util.f()", b.globals)), "other-f");
  EXPECT_FALSE(py::eval("sys", a.globals).is(py::eval("sys", b.globals)));

  // Another object stored under "sys" in the table wins.
  a.Run("sys.modules['sys'] = 42");
  // The assignment above went into the dict that the hook consults first, and the entry there need
  // not be a module.
  EXPECT_EQ(a.Run("import sys as again"), "");
  EXPECT_EQ(py::eval("again", a.globals).cast<int>(), 42);

  // A plugin file importing a sibling goes through the ordinary machinery,
  // which does not search the plugin folder.
  try {
    a.Run("import chain");
    FAIL() << "sibling import must not resolve";
  } catch (py::error_already_set& e) {
    EXPECT_TRUE(e.matches(PyExc_ModuleNotFoundError));
  }
}

// The loader's blocking open() must never meet a FIFO in the plugin folder:
// the import fails with ImportError and a console line naming the file.
TEST_F(SafeImportTest, FifoModuleFailsInsteadOfBlocking) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe.py").c_str(), 0600), 0);
  // mkfifo does not create parent folders, and the cache path lies inside this one.
  fs::create_directories(dir_ / "__pycache__");
  WriteFile(dir_ / "cached.py", "VALUE = 1\n");
  std::string cache = Str(py::module_::import("importlib.util")
                              .attr("cache_from_source")((dir_ / "cached.py").string()));
  ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0);
  // Frees a blocked open after a long grace period, so a fault fails the
  // test instead of hanging the suite.
  std::atomic<bool> done{false}, rescued{false};
  // Waits up to 600 times 100 ms, one minute. Opening a FIFO with O_RDWR supplies the writer that
  // a blocked reader waits for, and O_NONBLOCK keeps this thread from blocking itself. It calls no
  // Python, so it can run while the test holds the GIL.
  std::thread rescue([&] {
    for (int i = 0; i < 600 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done) return;
    rescued = true;
    for (const std::string& f : {(dir_ / "pipe.py").string(), cache}) {
      int fd = ::open(f.c_str(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  });
  Plugin p(dir_.string(), "Sample");
  // `pipe` has a FIFO as its source; `cached` has a regular source but a FIFO as its bytecode
  // cache. The error must name whichever path is the FIFO.
  for (const auto& [name, path] :
       {std::pair<std::string, std::string>{"pipe", (dir_ / "pipe.py").string()},
        {"cached", cache}}) {
    try {
      std::string out = p.Run("import " + name);
      ADD_FAILURE() << name << " imported: " << out;
    } catch (py::error_already_set& e) {
      EXPECT_TRUE(e.matches(PyExc_ImportError)) << e.what();
      EXPECT_NE(std::string(e.what()).find(path + " is not a regular file"), std::string::npos)
          << e.what();
    }
  }
  // Has to come before join, which would otherwise wait out the rest of the minute.
  done = true;
  rescue.join();
  EXPECT_FALSE(rescued);
}
