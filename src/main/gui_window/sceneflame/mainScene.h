#pragma once
// The main scene: the plugin area across the top (one tab per loaded plugin
// and the chosen plugin's frame), the log panel at the bottom left and the
// control column (start/stop streaming, Setting, stream status) at the
// bottom right. Made once with the main window and afterwards only hidden
// and shown, so every box keeps its state across a visit to the settings.
//
// Everything here runs on the GUI thread, except LogFrame::queueAddLog,
// which runs on whatever thread logs.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/datamodel.h"
#include "main/gui_window/subflame/logFrame.h"
#include "main/gui_window/subflame/streamStatus.h"
#include "ui/widget.h"

namespace quenby::mainScene {

using ModelPtr = std::shared_ptr<datamodel::PluginModel>;

// The log panel: one pooled row per entry of the in-app log, oldest at the
// top. Log calls on any thread only keep a copy of the log's cache and, when
// none is on its way yet, post one drain to the GUI thread (dispatcher.h);
// the drain takes the newest copy and refills the rows. A flood of entries
// thus costs one queued drain at a time, and an idle panel wakes nobody.
class LogFrame : public ui::ScrollableFrame {
 public:
  // The newest snapshot of the log's cache, shared with the log subscription
  // so that a log call after the panel is gone still finds a valid queue.
  struct SnapshotQueue {
    std::mutex mu;
    std::optional<std::vector<datamodel::LogModel>> newest;
    bool drainPosted = false;   // a drain is queued and has not started yet
    LogFrame* panel = nullptr;  // null once the panel is gone; GUI thread sets it
  };

  explicit LogFrame(const ui::Widget& master, const ui::Options& options = {});
  ~LogFrame() override;
  LogFrame(const LogFrame&) = delete;
  LogFrame& operator=(const LogFrame&) = delete;

  // The log subscriber: keeps a copy of `allLogmodels` and posts a drain
  // unless one is already queued. Any thread; touches no widget.
  void queueAddLog(const datamodel::LogModel& newLogmodel,
                   const std::vector<datamodel::LogModel>& allLogmodels);
  // The drain (GUI thread): takes the newest snapshot (or an empty list),
  // refills the rows and drops the snapshot again: the rows keep what they
  // show.
  void _poll_log_queue();
  // Fills row i with entry i and packs rows not shown yet, in index order.
  void onAddLog();

  std::shared_ptr<SnapshotQueue> _log_queue;
  // The snapshot being shown, during a drain only.
  std::vector<datamodel::LogModel> allLogmodels;
  std::vector<std::unique_ptr<logFrame::guiLogModel>> guiLogObjects;
};

// Where the plugin area gets its plugins and their frames. The default loads
// and starts the real plugins (plugin_setup::activatePlugins) and takes each
// executer's pluginGuiBase; tests install their own.
struct PluginSource {
  std::function<std::vector<ModelPtr>(const ui::Widget& master)> activate;
  // The plugin's frame, or nothing when it has none (no executer).
  std::function<std::optional<ui::Frame>(const datamodel::PluginModel&)> frameOf;
};
// Installs `source` for plugin areas made afterwards (empty members restore
// the defaults). Tests only.
void SetPluginSourceForTesting(PluginSource source);

// The plugin area: a segmented button with one tab per plugin, in load
// order, and the chosen plugin's frame below it.
class PluginAreaFrame : public ui::Frame {
 public:
  // Loads and starts every plugin, with this frame as their frames' master.
  explicit PluginAreaFrame(const ui::Widget& master, const ui::Options& options = {});
  PluginAreaFrame(const PluginAreaFrame&) = delete;
  PluginAreaFrame& operator=(const PluginAreaFrame&) = delete;

  // Prints "pluginSelect: <name>" and shows that plugin's frame; an unknown
  // name, or a plugin without a frame, changes nothing else.
  void setPluginFlame(const std::string& pluginName = "");

  std::optional<ui::Frame> clurrentPluginFrame;
  ui::SegmentedButton segemented_button;
  // Plugin name -> model, in load order (pluginNames) and by name.
  std::vector<std::string> pluginNames;
  std::map<std::string, ModelPtr> pluginDict;

 private:
  PluginSource source_;
};

// The control column: the stream button (row 0), "Setting" (row 1) and the
// stream-status box (row 2, taking the spare height).
class MenuFrame : public ui::Frame {
 public:
  MenuFrame(const ui::Widget& master, std::function<void()> openSettingScene);
  MenuFrame(const MenuFrame&) = delete;
  MenuFrame& operator=(const MenuFrame&) = delete;

  // Turn uploading on / off, swap the stream button and tick the stream
  // status at once.
  void OnStartStream();
  void OnStopStream();

  ui::Button start_stream_button;
  ui::Button stop_stream_button;
  // The button gridded in row 0 now.
  ui::Button stream_button;
  ui::Button setting_button;
  std::unique_ptr<streamStatus::StreamStatus> strem_status_block;

 private:
  void showStreamButton(const ui::Button& button);
};

class MainScene : public ui::Frame {
 public:
  MainScene(const ui::Widget& master, std::function<void()> openSettingScene);
  MainScene(const MainScene&) = delete;
  MainScene& operator=(const MainScene&) = delete;

  // The three boxes, made in this order: the log panel subscribes before
  // any plugin is loaded.
  std::unique_ptr<LogFrame> log_frame;
  std::unique_ptr<MenuFrame> menu_frame;
  std::unique_ptr<PluginAreaFrame> plugin_area;
};

}  // namespace quenby::mainScene
