#include "main/gui_resource.h"

#include <mutex>

#include "platform/exepath.h"
#include "ui/dispatcher.h"

namespace quenby::gui_resource {
namespace {

std::mutex g_mu;
std::string ICON_PATH;
std::string PLATFORM = "windows";
std::filesystem::path g_rootOverride;

}  // namespace

void gui_resource_init(const std::string& platform) {
  std::lock_guard lock(g_mu);
  std::filesystem::path root = g_rootOverride.empty() ? platform::ExecutableDir() : g_rootOverride;
  const char* file = platform == "windows" ? "quenby_localapp_icon.ico" : "quenby_localapp_icon.png";
  ICON_PATH = (root / "resource" / file).string();
  PLATFORM = platform;
}

std::string getIconPath() {
  std::lock_guard lock(g_mu);
  return ICON_PATH;
}

std::string getPlatform() {
  std::lock_guard lock(g_mu);
  return PLATFORM;
}

void ApplyWindowIcon(ui::Window& window) {
  const std::string path = getIconPath();
  if (getPlatform() == "windows") {
    ui::RunOnGuiThread([&] { ui::tcl::Call({"wm", "iconbitmap", window.path(), path}); });
    return;
  }
  window.iconphoto(path);
}

void SetAppRootForTesting(const std::filesystem::path& root) {
  std::lock_guard lock(g_mu);
  g_rootOverride = root;
}

void ResetForTesting() {
  std::lock_guard lock(g_mu);
  ICON_PATH.clear();
  PLATFORM = "windows";
  g_rootOverride.clear();
}

}  // namespace quenby::gui_resource
