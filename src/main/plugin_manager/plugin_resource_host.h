#pragma once
// The application's plugin host: the registry and services of
// plugin_resource.h behind the engine's plugin-host interface, plus the
// collector plugin's two extra globals (the log collector and the
// uploader's group send).
#include "core/pluginhost.h"

namespace quenby::plugin_resource {

// The exact name of the plugin that also gets LogCollecter and
// AddTolvaneMessageGroup in its globals.
inline constexpr const char* kCollectorPluginName = "ZIDEviVoduzediz";

// The host over this registry, made once for the process.
pluginhost::PluginHost& ResourceHost();

// Installs ResourceHost() as the engine's plugin host. Called at start-up
// before any plugin is made; it replaces whatever host was installed.
void InstallPluginHost();

}  // namespace quenby::plugin_resource
