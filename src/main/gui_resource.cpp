#include "main/gui_resource.h"

#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/exepath.h"

namespace quenby::gui_resource {
namespace {

std::mutex g_mu;
std::string ICON_PATH;
std::string PLATFORM = "windows";
std::filesystem::path g_rootOverride;

// Runs one Tcl command built as a list of words, so a path with blanks,
// brackets or dollar signs stays one literal word.
std::string EvalWords(Tcl_Interp* interp, const std::vector<std::string>& words) {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const auto& w : words) {
    Tcl_Obj* o = Tcl_NewStringObj(w.data(), static_cast<int>(w.size()));
    Tcl_IncrRefCount(o);
    objv.push_back(o);
  }
  int rc = Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  std::string result = Tcl_GetStringResult(interp);
  if (rc != TCL_OK) throw std::runtime_error(result);
  return result;
}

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

void ApplyWindowIcon(Tcl_Interp* interp, const std::string& windowPath) {
  const std::string path = getIconPath();
  if (getPlatform() == "windows") {
    EvalWords(interp, {"wm", "iconbitmap", windowPath, path});
    return;
  }
  const std::string image = EvalWords(interp, {"image", "create", "photo", "-file", path});
  try {
    EvalWords(interp, {"wm", "iconphoto", windowPath, image});
  } catch (...) {
    EvalWords(interp, {"image", "delete", image});
    throw;
  }
  // X11 copies the pixels into the window property at once; the photo is
  // not needed afterwards.
  EvalWords(interp, {"image", "delete", image});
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
