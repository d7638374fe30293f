#pragma once
// Plugin activation: loads, registers, prepares and starts every plugin,
// once per run, and keeps the list of the plugins it loaded for shut-down.
//
// Entry point for the main window's plugin area:
//   auto plugins = plugin_setup::activatePlugins(&pluginArea);
// Call it on the GUI thread (each plugin's frame is made there as a child of
// `master`) while not holding Python's global lock or any mutex. It prints
// "Setup Plugins", scans the plugin folders (taken in folder-name order),
// and in a first pass registers each plugin whose manifest does not say
// "load": false (a name already registered is skipped silently) and makes
// its executer (null when its source does not compile); only then, in a
// second pass, starts the plugin threads in list order. Returns the loaded
// plugins (with or without executer), which plugin threads are already
// running. An error while activating one plugin is printed and skips that
// plugin alone; the list of the others is always returned and stored.
#include <memory>
#include <vector>

#include "core/datamodel.h"
#include "ui/widget.h"

namespace quenby::plugin_setup {

using PluginList = std::vector<std::shared_ptr<datamodel::PluginModel>>;

// `master` may be null (no window: no plugin frames are made).
std::shared_ptr<const PluginList> activatePlugins(const ui::Widget* master = nullptr);

// The list the last activatePlugins call returned (the same object); an
// empty list before activation completed. Thread-safe.
std::shared_ptr<const PluginList> GetLoadedPlugins();

}  // namespace quenby::plugin_setup
