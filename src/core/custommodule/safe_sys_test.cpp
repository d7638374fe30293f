/*
 * Checks the substitute sys from two sides: through pybind11 for names, order and identity, and
 * through Python code for values and calls as a plugin sees them. Each test builds its own
 * safeSys, so changes made to one module do not carry over. The fixture starts the interpreter
 * once per suite and holds the GIL while the test object lives, which covers creating and
 * destroying the Python objects.
 */
#include "core/custommodule/safe_sys.h"

#include <gtest/gtest.h>

#include "core/pyembed.h"

namespace py = pybind11;
using namespace quenby;
using namespace pybind11::literals;

namespace {

class SafeSysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pyembed::Start(); }
  pyembed::GilAcquire gil_;
};

}  // namespace

TEST_F(SafeSysTest, CarriesExactlyTheAttributesInOrder) {
  safe_sys::safeSys s;
  py::module_ m = s.Get_safe_sys();
  EXPECT_TRUE(m.is(s.Get_safe_sys()));
  EXPECT_EQ(m.attr("__name__").cast<std::string>(), "sys");
  EXPECT_TRUE(m.attr("__doc__").is_none());
  EXPECT_FALSE(py::hasattr(m, "__file__"));
  std::vector<std::string> names;
  for (auto k : py::dict(m.attr("__dict__"))) {
    std::string n = k.first.cast<std::string>();
    // A new module carries these five names from the start; they are not part of the substitute's
    // list.
    if (n == "__name__" || n == "__doc__" || n == "__package__" || n == "__loader__" ||
        n == "__spec__")
      continue;
    names.push_back(n);
  }
  // An assertion that ends the test, because the loop below indexes AttributeNames with the same i
  // and must not run past its end.
  ASSERT_EQ(names.size(), 76u);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], safe_sys::AttributeNames()[i]);
  EXPECT_EQ(m.attr("modules").ptr(), s.modules.ptr());
  EXPECT_EQ(py::len(s.modules), 0u);
}

TEST_F(SafeSysTest, ValuesAndFunctionsAsPluginCodeSeesThem) {
  safe_sys::safeSys s;
  // These globals have the ordinary builtins and no import hook, so `import sys as host` in the
  // code below gets the real module to compare with.
  py::dict g("s"_a = s.Get_safe_sys());
  // `fails` returns True for a TypeError alone, so `values` proves that the nine listed names hold
  // something that cannot be called. Another exception would leave py::exec and fail the test.
  py::exec(R"(
import sys as host
results = {}
def fails(f, *a):
    try:
        f(*a)
    except TypeError:
        return True
    return False
results['values'] = all(fails(getattr(s, n)) for n in
    ['getrecursionlimit', 'exc_info', 'getrefcount', 'getsizeof', 'is_finalizing',
     'setrecursionlimit', 'setswitchinterval', 'exit', 'getdlopenflags'])
results['getrecursionlimit'] = s.getrecursionlimit
results['exc_info'] = s.exc_info
results['constants'] = (s.getallocatedblocks(), s.getandroidapilevel(), s.getswitchinterval(),
                        s.getprofile(), s.get_asyncgen_hooks(), s._clear_type_cache(7))
results['texts'] = (s.version, s.hexversion, s.version_info, s.api_version, s.platform,
                    s.byteorder, s.path, s.breakpointhook, s.maxsize, s.tracebacklimit)
results['host'] = (s.float_info is host.float_info, s.intern is host.intern,
                   s.warnoptions is host.warnoptions, s.implementation is host.implementation,
                   s.getdefaultencoding is host.getdefaultencoding)
results['no_write'] = not hasattr(s.stdout, 'write')
try:
    s.path.append('x')
    results['path_append'] = True
except AttributeError:
    results['path_append'] = False
)",
           g);
  py::dict r = g["results"];
  EXPECT_TRUE(r["values"].cast<bool>());
  EXPECT_EQ(r["getrecursionlimit"].cast<int>(), 99);
  EXPECT_EQ(py::repr(r["exc_info"]).cast<std::string>(), "(None, None, None)");
  EXPECT_EQ(py::repr(r["constants"]).cast<std::string>(), "(0, 0, 0.005, None, None, 7)");
  EXPECT_EQ(py::repr(r["texts"]).cast<std::string>(),
            "('QuenbyApp_Custom_sys', 50989296, 'World !', 'Hello', 'win32', 'little', '', '0', "
            "9223372036854775807, 1000)");
  EXPECT_EQ(py::repr(r["host"]).cast<std::string>(), "(True, True, True, True, True)");
  EXPECT_TRUE(r["no_write"].cast<bool>());
  EXPECT_FALSE(r["path_append"].cast<bool>());
}

TEST_F(SafeSysTest, PrintFunctionsWriteLinesToStandardOutput) {
  safe_sys::safeSys s;
  py::module_ m = s.Get_safe_sys();
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(m.attr("stdout")("x").is_none());
  m.attr("stderr")(5);
  // The tuple is passed as the single argument x and so prints as one value.
  m.attr("unraisablehook")(py::make_tuple(1, 2));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "x\n5\n(1, 2)\n");
}

TEST_F(SafeSysTest, EachPluginGetsItsOwnModuleAndFreshContainers) {
  safe_sys::safeSys a, b;
  py::module_ ma = a.Get_safe_sys(), mb = b.Get_safe_sys();
  EXPECT_FALSE(ma.is(mb));
  EXPECT_FALSE(a.modules.is(b.modules));
  // Only mutable containers are listed; None, numbers and strings may be one object in both
  // modules without either noticing.
  for (const char* n : {"argv", "orig_argv", "path_hooks", "path_importer_cache", "_xoptions"}) {
    EXPECT_FALSE(ma.attr(n).is(mb.attr(n))) << n;
  }
  ma.attr("version") = "changed";
  EXPECT_EQ(mb.attr("version").cast<std::string>(), "QuenbyApp_Custom_sys");
}
