// From a real plugin folder to the service: the plugin sends messages, the
// user presses "Start Streaming", and the loopback service receives the
// batch. Runs the start-up pieces in-process so the button can be pressed.
#include <gtest/gtest.h>

#include "core/file/savemanager.h"
#include "core/file/textfileio.h"
#include "core/pyembed.h"
#include "main/gui.h"
#include "main/plugin_manager/plugin_observer.h"
#include "main/uploader.h"
#include "support/app_env.h"
#include "support/https_fake.h"

namespace quenby {
namespace {

// Seeds a temporary data folder with a plugin and the store with upload settings, then starts the
// uploader, interpreter and watchdog in that order before building the window. The stream button
// is pressed once to start and again to stop. Plugins are shut down before the uploader, and the
// first recorded request is then checked from its path down to its first event.
TEST(EndToEnd, PluginMessagesReachTheServiceAfterStartStreaming) {
  testing::HttpsFake service({{.status = 200, .body = "{}"}});
  service.TrustForThisProcess();
  testing::AppEnv env;
  testing::WriteFileText(textfileio::PLUGIN_PATH() / "sender" / "plugin.json",
                         R"({"plugin_name": "Sender", "plugin_file": "main.py"})");
  testing::WriteFileText(textfileio::PLUGIN_PATH() / "sender" / "main.py",
                         "import pluginHelper\nimport time\n"
                         "while pluginHelper.CheckExit():\n"
                         "    pluginHelper.SendTolvane('tick', 7, 0)\n"
                         "    time.sleep(0.05)\n");

  savemanager::LoadAppData();
  // The token and instance id set here come back in the request, as "Bearer tok.en" and the path's
  // last part.
  savemanager::SetValue("app_system", "servicehost", service.host());
  savemanager::SetValue("app_system", "current_access_token", "tok.en");
  savemanager::SetValue("app_system", "upload_target_instance_id", "inst-1");
  // Must be stored before InitUploader, which reads the timing settings.
  savemanager::SetValue("app_system", "upload_interval", 0.2);
  uploader::InitUploader();
  pyembed::Start();
  plugin_observer::StartPluginMonitor();
  uploader::StartTolvaneUploader();
  {
    gui::App app;
    // The name comes from plugin.json, not from the folder "sender".
    ASSERT_EQ(app.main_scene->plugin_area->pluginNames, std::vector<std::string>{"Sender"});
    // At one message per 50 ms, this leaves room for about six.
    testing::PumpFor(300);  // messages sent while not streaming are dropped
    EXPECT_TRUE(service.requests().empty());
    app.main_scene->menu_frame->stream_button.invoke();
    EXPECT_TRUE(testing::PumpUntil([&] { return !service.requests().empty(); }, 15000));
    app.main_scene->menu_frame->stream_button.invoke();
    app.destroy();
  }
  plugin_observer::ShutdownPluginThreads();
  uploader::ShutdownTolvaneUploader();

  // A copy, so the reference r below stays valid.
  const auto requests = service.requests();
  ASSERT_FALSE(requests.empty());
  const auto& r = requests.front();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/tolvane/instance/set/inst-1");
  EXPECT_EQ(r.Header("Authorization"), "Bearer tok.en");
  const auto body = nlohmann::json::parse(r.body);
  ASSERT_TRUE(body.is_object());
  ASSERT_EQ(body.size(), 1u);
  const auto& timeline = body.at("timeline_data");
  ASSERT_TRUE(timeline.is_object());
  ASSERT_FALSE(timeline.empty());
  const auto& first = timeline.begin().value();
  ASSERT_TRUE(first.is_array());
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0]["namespace"], "Sender");
  EXPECT_EQ(first[0]["eventkey"], "tick");
  EXPECT_EQ(first[0]["value"], 7);
  // rfind from position 0 is a prefix test; what follows "LocalApp@" is left open.
  EXPECT_EQ(first[0]["eventspace"].get<std::string>().rfind("LocalApp@", 0), 0u);
}

}  // namespace
}  // namespace quenby
