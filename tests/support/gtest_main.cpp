#include <csignal>

#include <gtest/gtest.h>

#include "main/plugin_manager/plugin_resource_host.h"

int main(int argc, char** argv) {
  // A closed pipe in a test must fail that test, not kill the runner.
  std::signal(SIGPIPE, SIG_IGN);
  // Plugins made by any test reach the real registry, as in the app.
  quenby::plugin_resource::InstallPluginHost();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
