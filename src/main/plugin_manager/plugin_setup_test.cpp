// Activation over real plugin folders: which plugins are loaded, in what
// order, and that one plugin's failure never costs the others.
#include "main/plugin_manager/plugin_setup.h"

#include <gtest/gtest.h>

#include "core/pluginexecuter.h"
#include "main/plugin_manager/plugin_resource.h"
#include "support/capture_stdout.h"
#include "support/plugin_world.h"
#include "ui/widget.h"

namespace quenby {
namespace {

using testing::CaptureStdout;
using testing::LogsWithLine;
using testing::PluginWorld;

std::vector<std::string> Names(const plugin_setup::PluginList& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m->name);
  return out;
}

TEST(Activation, LoadsInFolderNameOrderSkippingDuplicatesAndLoadFalse) {
  PluginWorld world;
  const char* idle =
      "import pluginHelper, time\nwhile pluginHelper.CheckExit():\n    time.sleep(0.02)\n";
  world.AddPlugin("b_second", "Second", idle);
  world.AddPlugin("a_first", "First", idle);
  world.AddPlugin("c_copy", "First", idle);  // same name: silently skipped
  world.AddPlugin("d_off", "Off", idle, R"("load": false)");
  world.AddPlugin("e_broken", "Broken", "def (\n");
  CaptureStdout out;
  auto list = plugin_setup::activatePlugins();
  EXPECT_EQ(plugin_setup::GetLoadedPlugins(), list);
  EXPECT_EQ(Names(*list), (std::vector<std::string>{"First", "Second", "Broken"}));
  EXPECT_EQ(out.Text().rfind("Setup Plugins\n", 0), 0u);
  EXPECT_EQ(out.Text().find("-> SubscribePlugin Off"), std::string::npos);
  EXPECT_EQ(plugin_resource::GetPluginByName("Off"), nullptr);
  EXPECT_EQ(plugin_resource::GetAllPluginModels().size(), 3u);
  for (const auto& m : *list) {
    ASSERT_TRUE(m->key.has_value()) << m->name;
    EXPECT_EQ(plugin_resource::GetPluginByKey(*m->key), m);
    if (m->name == "Broken") {
      EXPECT_EQ(m->executer, nullptr);
    } else {
      ASSERT_NE(m->executer, nullptr);
      EXPECT_TRUE(m->executer->thread->started());
      EXPECT_EQ(m->executer->plugin_key, *m->key);
    }
  }
  // The model that lost the name race was given no executer or thread: the
  // first folder's plugin holds the name.
  EXPECT_NE(
      plugin_resource::GetPluginByName("First")->rawplugindata.plugin_filepath.find("a_first"),
      std::string::npos);
  pluginexecuter::ShutdownPlugins();
}

TEST(Activation, AFrameThatCannotBeMadeCostsOnlyThatPlugin) {
  PluginWorld world;
  world.AddPlugin("a", "One", "x = 1\n");
  world.AddPlugin("b", "Two", "x = 2\n");
  ui::MainWindow root;
  ui::Frame area(root);
  area.destroy();  // every frame made in it now fails
  CaptureStdout out;
  auto list = plugin_setup::activatePlugins(&area);
  EXPECT_EQ(Names(*list), (std::vector<std::string>{"One", "Two"}));
  for (const auto& m : *list) EXPECT_EQ(m->executer, nullptr) << m->name;
  EXPECT_EQ(plugin_setup::GetLoadedPlugins(), list);
}

}  // namespace
}  // namespace quenby
