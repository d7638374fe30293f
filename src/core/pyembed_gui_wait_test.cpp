// A thread holding Python's global lock that waits for the GUI thread lets go
// of the lock meanwhile, once the interpreter was started the host's way.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/pyembed.h"
#include "ui/test_support.h"
#include "ui/ui.h"

namespace ui = quenby::ui;
namespace pyembed = quenby::pyembed;

TEST(PyembedGuiWait, CallerHoldingThePythonLockReleasesItWhileWaiting) {
  pyembed::Start();
  ui::testing::App();
  std::atomic<bool> done{false};
  int value = 0;
  std::thread th([&] {
    PyGILState_STATE g = PyGILState_Ensure();
    // The GUI-thread work needs the lock itself: without the release this
    // would deadlock.
    ui::RunOnGuiThread([&] {
      PyGILState_STATE g2 = PyGILState_Ensure();
      PyObject* v = PyLong_FromLong(41);
      value = static_cast<int>(PyLong_AsLong(v)) + 1;
      Py_DECREF(v);
      PyGILState_Release(g2);
    });
    EXPECT_TRUE(PyGILState_Check());
    PyGILState_Release(g);
    done = true;
  });
  while (!done) ui::testing::Pump(1);
  th.join();
  EXPECT_EQ(value, 42);
}
