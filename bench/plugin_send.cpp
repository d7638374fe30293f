// Cost of one SendTolvane call from plugin code (uploading on, redundant
// mode 1, so the message carries both hashes), next to a no-op host function
// called the same way with the same three arguments. Goal: SendTolvane at
// most 3x the no-op call (BM_NoopThreeArgs, a pybind11 function like the
// other helpers). BM_NoopFastCall is the cheapest host function there is (a
// bare CPython fast-call one, as SendTolvane now is), for scale.
//
// In the app the uploader loop swaps the upload buffer out every interval
// and a sender thread disposes of it. Here the buffer is swapped out after
// every iteration (1000 calls), outside the timed region, and released on
// another thread the way a sender does, so the figure is the plugin's cost
// of a call in steady state, not the page faults of a buffer that grows
// without end. The measured path itself (SendTolvane down to the append
// under the buffer lock) is the real one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/file/textfileio.h"
#include "core/pyembed.h"
#include "main/uploader.h"
#include "support/plugin_sandbox.h"

namespace py = pybind11;
using namespace quenby;

namespace {

constexpr int kCallsPerIteration = 1000;

PyObject* NoopFast(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) { Py_RETURN_NONE; }
PyMethodDef g_noopFast = {"noop_fast",
                          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&NoopFast)),
                          METH_FASTCALL | METH_KEYWORDS, nullptr};

struct World {
  World() {
    char tmpl[] = "/tmp/bench_plugin_sendXXXXXX";
    textfileio::SetAppPathForTesting(mkdtemp(tmpl));
    pyembed::Start();
    uploader::InitUploader();
    uploader::StartUploader();
    pyembed::GilAcquire gil;
    plugin = new testing::PluginSandbox("Bench");
    plugin->globals["noop"] =
        py::cpp_function([](py::object, py::object, py::object) {}, py::arg("eventkey"),
                         py::arg("value"), py::arg("redundantmode"));
    plugin->globals["noop_fast"] =
        py::reinterpret_steal<py::object>(PyCFunction_NewEx(&g_noopFast, nullptr, nullptr));
    py::exec(R"(
def call_noop_fast(n, f=noop_fast):
    for i in range(n):
        f('score', i, 1)
def send(n, f=pluginHelper.SendTolvane):
    for i in range(n):
        f('score', i, 1)
def call_noop(n, f=noop):
    for i in range(n):
        f('score', i, 1)
)",
             plugin->globals);
  }
  testing::PluginSandbox* plugin;  // kept for the process (holds Python objects)
};

World& GetWorld() {
  static World* w = new World();
  return *w;
}

void Run(benchmark::State& state, const char* fn) {
  World& w = GetWorld();
  pyembed::GilAcquire gil;
  py::object f = w.plugin->globals[fn];
  for (auto _ : state) {
    f(kCallsPerIteration);
    state.PauseTiming();
    std::thread([batch = uploader::TakeBufferForTesting()] {}).join();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}

void BM_SendTolvane(benchmark::State& state) { Run(state, "send"); }

// What starting the interpreter costs, and what importing the host-module
// list adds on top (measured once, at the first Start of this process).
void BM_InterpreterStart(benchmark::State& state) {
  GetWorld();
  for (auto _ : state) {
  }
  pyembed::StartTimes t = pyembed::GetStartTimes();
  state.counters["interpreter_ms"] = t.interpreter * 1000;
  state.counters["host_modules_ms"] = t.hostModules * 1000;
}
void BM_NoopThreeArgs(benchmark::State& state) { Run(state, "call_noop"); }
void BM_NoopFastCall(benchmark::State& state) { Run(state, "call_noop_fast"); }

}  // namespace

BENCHMARK(BM_InterpreterStart)->Iterations(1);
BENCHMARK(BM_NoopThreeArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoopFastCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendTolvane)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
