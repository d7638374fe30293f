/*
 * Turns the raw plugin data found by the folder scan into registered models with executers and
 * then starts them. Failures are caught per plugin, so one bad entry does not stop the rest. The
 * finished list is published behind a mutex, and GetLoadedPlugins hands out that same object.
 */
#include "main/plugin_manager/plugin_setup.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/file/textfileio.h"
#include "core/pluginexecuter.h"
#include "core/pyembed.h"
#include "main/plugin_manager/plugin_resource.h"

namespace quenby::plugin_setup {

namespace {

// Guards only the pointer below. A published list is const and is replaced as a whole, so readers
// need no lock while walking it.
std::mutex g_loadedMu;
std::shared_ptr<const PluginList> g_loaded = std::make_shared<const PluginList>();

std::string FolderName(const datamodel::RawPluginData& raw) {
  return std::filesystem::path(raw.plugin_filepath).filename().string();
}

}  // namespace

std::shared_ptr<const PluginList> activatePlugins(const ui::Widget* master) {
  pyembed::ConsoleLine("Setup Plugins");
  std::vector<datamodel::RawPluginData> raw = textfileio::loadRawPluginData();
  // Folder listings come in no fixed order; plugins start in name order.
  std::stable_sort(raw.begin(), raw.end(),
                   [](const datamodel::RawPluginData& a, const datamodel::RawPluginData& b) {
                     // Compares plain character codes, so "Zeta" comes before "alpha".
                     return FolderName(a) < FolderName(b);
                   });

  auto loaded = std::make_shared<PluginList>();
  for (const datamodel::RawPluginData& entry : raw) {
    if (!entry.load) continue;
    std::shared_ptr<datamodel::PluginModel> model;
    try {
      model = std::make_shared<datamodel::PluginModel>(entry.plugin_name, std::nullopt, entry);
      std::optional<std::string> key = plugin_resource::SubscribePlugin(model);
      if (!key) continue;
      // Subscribing returns the key without storing it, so it is set here, before the executer is
      // made from the model.
      model->key = *key;
    } catch (const std::exception& e) {
      pyembed::ConsoleLine(entry.plugin_name + ": " + e.what());
      continue;
    }
    std::shared_ptr<pluginexecuter::PluginExecuter> executer;
    try {
      executer = pluginexecuter::CreatePluginThread(model, master);
    } catch (const std::exception& e) {
      // Registered but not runnable: kept like a plugin that did not compile.
      pyembed::ConsoleLine(entry.plugin_name + ": " + e.what());
    }
    // The watchdog may already be reading this registered model.
    std::atomic_store(&model->executer, executer);
    loaded->push_back(model);
  }

  // Also called for models whose executer is null, so StartPluginThread has to accept those.
  for (const auto& model : *loaded) pluginexecuter::StartPluginThread(model);

  std::shared_ptr<const PluginList> result = loaded;
  {
    std::lock_guard<std::mutex> l(g_loadedMu);
    g_loaded = result;
  }
  return result;
}

std::shared_ptr<const PluginList> GetLoadedPlugins() {
  std::lock_guard<std::mutex> l(g_loadedMu);
  return g_loaded;
}

}  // namespace quenby::plugin_setup
