#pragma once
// Test helper: a registered plugin with its pluginHelper module and a globals
// dict to run plugin-language snippets in (no executer, no thread). Tests
// hold the GIL (pyembed::GilAcquire) while using it.
#include <memory>
#include <string>

#include <pybind11/embed.h>

#include "core/datamodel.h"

namespace quenby::testing {

// Runs `code` with `globals`; returns what it printed on standard output.
// An exception from the code propagates after the capture is ended.
std::string RunCapturingStdout(const std::string& code, const pybind11::dict& globals);

// Hidden like the pybind11 objects it holds.
struct __attribute__((visibility("hidden"))) PluginSandbox {
  // Registers a model named `name` and builds its helper module; the module
  // is bound to "pluginHelper" in `globals`.
  explicit PluginSandbox(const std::string& name);
  // Runs `code` in `globals`; returns what it printed on standard output.
  std::string Run(const std::string& code);
  pybind11::object Eval(const std::string& expr);

  std::shared_ptr<datamodel::PluginModel> model;
  std::string key;
  pybind11::module_ helper;
  pybind11::dict globals;
};

}  // namespace quenby::testing
