/*
 * Registers a plugin model and runs snippets against its helper module in the calling thread. The
 * host is installed before the model subscribes, and the key that comes back goes into both the
 * model and the helper. Run and Eval share one globals dict, so a name one snippet sets is visible
 * to the next.
 */
#include "support/plugin_sandbox.h"

#include <gtest/gtest.h>

#include "core/custommodule/pluginHelper.h"
#include "main/plugin_manager/plugin_resource.h"
#include "main/plugin_manager/plugin_resource_host.h"

namespace py = pybind11;

namespace quenby::testing {

PluginSandbox::PluginSandbox(const std::string& name)
    : model(std::make_shared<datamodel::PluginModel>(name, std::nullopt,
                                                     datamodel::RawPluginData{})) {
  plugin_resource::InstallPluginHost();  // benchmarks have no test main to do it
  auto k = plugin_resource::SubscribePlugin(model);
  key = k.value_or("");
  model->key = k;
  auto h = pluginHelper::pluginHelper::Create(key, py::str("frame-of-" + name),
                                              py::cpp_function([] { return true; }));
  helper = h->Get_pluginHelper();
  globals["pluginHelper"] = helper;
}

std::string RunCapturingStdout(const std::string& code, const py::dict& globals) {
  ::testing::internal::CaptureStdout();
  // GoogleTest permits one stdout capture at a time, so a capture left open by a throwing snippet
  // would abort the next call.
  try {
    py::exec(code, globals);
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  return ::testing::internal::GetCapturedStdout();
}

std::string PluginSandbox::Run(const std::string& code) {
  return RunCapturingStdout(code, globals);
}

py::object PluginSandbox::Eval(const std::string& expr) { return py::eval(expr, globals); }

}  // namespace quenby::testing
