#include "main/gui_resource.h"

#include <initializer_list>
#include <mutex>
#include <vector>

#include "lib/app_dialog.h"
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
  {
    std::lock_guard lock(g_mu);
    std::filesystem::path root =
        g_rootOverride.empty() ? platform::ExecutableDir() : g_rootOverride;
    const char* file =
        platform == "windows" ? "quenby_localapp_icon.ico" : "quenby_localapp_icon.png";
    ICON_PATH = (root / "resource" / file).string();
    PLATFORM = platform;
  }
  // The dialogs know no icon of their own; they get the same rule as every
  // window, reading the platform and path at each call.
  app_dialog::SetDialogIconHook(
      [](ui::Toplevel& dialog) { ApplyWindowIcon(ui::tcl::Interp(), dialog.path()); });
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

void ApplyWindowIcon(Tcl_Interp* interp, const std::string& windowPath) {
  // Commands are built as word lists: a path with blanks or brackets stays
  // one literal word.
  auto eval = [interp](std::initializer_list<std::string> words) {
    std::vector<Tcl_Obj*> objv;
    for (const auto& w : words) {
      Tcl_Obj* o = Tcl_NewStringObj(w.data(), static_cast<int>(w.size()));
      Tcl_IncrRefCount(o);
      objv.push_back(o);
    }
    const int rc =
        Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
    std::string result = Tcl_GetStringResult(interp);
    if (rc != TCL_OK) throw ui::Error(result);
    return result;
  };
  const std::string path = getIconPath();
  if (getPlatform() == "windows") {
    eval({"wm", "iconbitmap", windowPath, path});
    return;
  }
  const std::string image = eval({"image", "create", "photo", "-file", path});
  try {
    eval({"wm", "iconphoto", windowPath, image});
  } catch (...) {
    eval({"image", "delete", image});
    throw;
  }
  // X11 copies the pixels into the window's property at once.
  eval({"image", "delete", image});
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
