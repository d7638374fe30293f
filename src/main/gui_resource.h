#pragma once
// The two facts every window needs for its icon: the host platform's name
// and the icon file's full path. Start-up fixes both once with
// gui_resource_init() before any window exists; windows read them through
// getIconPath()/getPlatform() and apply ApplyWindowIcon().
//
// Thread-safety: all functions may be called from any thread; Tk work in
// ApplyWindowIcon() must run on the GUI thread, like all Tk work.
#include <filesystem>
#include <string>

#include "ui/widget.h"

namespace quenby::gui_resource {

// Selects "<root>/resource/quenby_localapp_icon.ico" when `platform` is
// exactly "windows", else ".../quenby_localapp_icon.png", and then stores
// `platform` unchanged. <root> is the folder of the executable (not the
// current directory), or the folder set by SetAppRootForTesting().
// Also installs the modal dialogs' icon hook (app_dialog::SetDialogIconHook),
// which applies ApplyWindowIcon() to each dialog.
void gui_resource_init(const std::string& platform);

// The icon path; empty until gui_resource_init() ran.
std::string getIconPath();
// The platform text; "windows" until gui_resource_init() ran.
std::string getPlatform();

// Applies the window-icon rule to `window`: on "windows" `wm iconbitmap`
// with the icon file, elsewhere the file is read into a photo image that
// becomes this window's own icon photo (not the default of other windows).
// The file's existence is not checked beforehand. Throws ui::Error when Tk
// refuses (missing or unreadable file, window gone). GUI thread (or carried
// there by the widget set).
void ApplyWindowIcon(ui::Window& window);
// The same rule for the Tk toplevel at `windowPath` of `interp` (GUI
// thread); Tk's refusal comes back as ui::Error.
void ApplyWindowIcon(Tcl_Interp* interp, const std::string& windowPath);

// Tests only: the folder that stands in for the executable's folder
// (an empty path restores the default), and a reset to the initial state.
void SetAppRootForTesting(const std::filesystem::path& root);
void ResetForTesting();

}  // namespace quenby::gui_resource
