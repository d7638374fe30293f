/*
 * Builds the main scene's three boxes and connects them to the log, the plugins and the uploader.
 * A log call on any thread leaves a copy of the whole log in a shared queue and posts a drain,
 * which refills a fixed pool of rows on the GUI thread. The plugin area activates its plugins
 * during its own construction and then swaps their frames in one grid cell. The control column
 * switches the uploader and shows whichever of its two stream buttons fits the new state.
 */
#include "main/gui_window/sceneflame/mainScene.h"

#include "core/console.h"
#include "core/logmanager.h"
#include "core/pluginexecuter.h"
#include "main/plugin_manager/plugin_setup.h"
#include "main/uploader.h"
#include "ui/dispatcher.h"

namespace quenby::mainScene {
namespace {

PluginSource& TestSource() {
  static PluginSource source;
  return source;
}

PluginSource DefaultSource() {
  PluginSource s;
  s.activate = [](const ui::Widget& master) { return *plugin_setup::activatePlugins(&master); };
  s.frameOf = [](const datamodel::PluginModel& model) -> std::optional<ui::Frame> {
    if (!model.executer) return std::nullopt;
    return model.executer->pluginGuiBase;
  };
  return s;
}

}  // namespace

void SetPluginSourceForTesting(PluginSource source) { TestSource() = std::move(source); }

// ---- LogFrame ----

namespace {

using Queue = LogFrame::SnapshotQueue;

// Clears drainPosted before the snapshot is taken, so an entry logged from here on posts another
// drain and cannot be missed; at worst that drain finds nothing new. The lock is released before
// _poll_log_queue(), which takes the same non-recursive mutex. The panel pointer stays good after
// the unlock because the panel is destroyed on this same thread.
void DrainOnGui(const std::shared_ptr<Queue>& queue) {
  LogFrame* panel = nullptr;
  {
    std::lock_guard lock(queue->mu);
    queue->drainPosted = false;
    panel = queue->panel;
  }
  if (panel) panel->_poll_log_queue();
}

// Any thread, possibly under the in-app log lock: copies and posts, never
// waits for the GUI thread.
void Enqueue(const std::shared_ptr<Queue>& queue, const std::vector<datamodel::LogModel>& all) {
  // Copied before the lock is taken, so the GUI thread never waits for a long copy.
  std::vector<datamodel::LogModel> copy(all);
  {
    std::lock_guard lock(queue->mu);
    // Replacing a snapshot nobody has drained loses nothing, since each one holds the whole log
    // and not just the new entry.
    queue->newest = std::move(copy);
    if (queue->drainPosted) return;
    queue->drainPosted = true;
  }
  if (!ui::PostToGuiThread([queue] { DrainOnGui(queue); })) {
    std::lock_guard lock(queue->mu);
    queue->drainPosted = false;  // the window is gone: nothing will drain
  }
}

}  // namespace

LogFrame::LogFrame(const ui::Widget& master, const ui::Options& options)
    : ui::ScrollableFrame(master, options) {
  allLogmodels.clear();
  _log_queue = std::make_shared<SnapshotQueue>();
  _log_queue->panel = this;
  // The subscription holds the queue, not the panel: the log may call it on
  // any thread at any time until the process ends.
  std::shared_ptr<SnapshotQueue> queue = _log_queue;
  // What was logged before the window (a save file that could not be read,
  // tokens that could not) is queued at once and shown with the first frame.
  logmanager::addCallback_onLogAdd(
      [queue](const datamodel::LogModel&, const std::vector<datamodel::LogModel>& all) {
        Enqueue(queue, all);
      },
      /*replayCache=*/true);
  guiLogObjects.reserve(logmanager::maxCacheLineCount);
  for (int i = 0; i < logmanager::maxCacheLineCount; ++i)
    guiLogObjects.push_back(std::make_unique<logFrame::guiLogModel>(*this));
  // Called directly so that the replayed entries are in the rows when the constructor returns. It
  // must follow the loop above: with no rows yet, the snapshot would be taken and dropped unseen.
  // A drain already posted by the replay then finds no snapshot and changes no row.
  _poll_log_queue();
}

// Detaches the panel from the queue, which lives on in the log subscription. A drain still
// waiting, or one posted by a later entry, then reads a null panel and does nothing.
LogFrame::~LogFrame() {
  std::lock_guard lock(_log_queue->mu);
  _log_queue->panel = nullptr;
}

void LogFrame::queueAddLog(const datamodel::LogModel&,
                           const std::vector<datamodel::LogModel>& all) {
  Enqueue(_log_queue, all);
}

void LogFrame::_poll_log_queue() {
  std::vector<datamodel::LogModel> newest;
  {
    std::lock_guard lock(_log_queue->mu);
    if (_log_queue->newest) newest = std::move(*_log_queue->newest);
    // Moving the vector out leaves the optional engaged, so the reset is what marks the snapshot
    // as taken.
    _log_queue->newest.reset();
  }
  // Rows of a closed window are gone with it.
  if (!exists()) return;
  allLogmodels = std::move(newest);
  onAddLog();
  allLogmodels.clear();
}

void LogFrame::onAddLog() {
  // The log never keeps more entries than there are rows; should a longer
  // list come anyway, its newest entries are the ones shown.
  const std::size_t n = std::min(allLogmodels.size(), guiLogObjects.size());
  // With 53 entries and 50 rows, n is 50 and skip is 3, so row 0 shows entry 3 and row 49 shows
  // entry 52.
  const std::size_t skip = allLogmodels.size() - n;
  for (std::size_t i = 0; i < n; ++i) guiLogObjects[i]->updateFrame(allLogmodels[skip + i]);
  // Rows are packed once and not taken out again here. Since pack appends, the order on screen
  // depends on lower rows being packed first.
  for (std::size_t i = 0; i < n; ++i) {
    auto& row = *guiLogObjects[i];
    if (row.shown) continue;
    row.pack({{"side", "top"}, {"fill", "x"}, {"expand", true}, {"pady", 1}});
    row.shown = true;
  }
}

// ---- PluginAreaFrame ----

PluginAreaFrame::PluginAreaFrame(const ui::Widget& master, const ui::Options& options)
    : ui::Frame(master, options) {
  // The source is settled here, member by member, so a test source installed later does not reach
  // this area.
  source_ = DefaultSource();
  if (TestSource().activate) source_.activate = TestSource().activate;
  if (TestSource().frameOf) source_.frameOf = TestSource().frameOf;

  grid_rowconfigure(0, {{"weight", 0}});
  grid_rowconfigure(1, {{"weight", 1}});
  grid_columnconfigure(0, {{"weight", 1}});
  configure({{"fg_color", "transparent"}});
  clurrentPluginFrame.reset();
  segemented_button = ui::SegmentedButton(
      *this, {{"values", Value::array()},
              {"command", [this](const std::string& name) { setPluginFlame(name); }}});

  // Runs once this frame exists, because the plugins' own frames are made with it as their master.
  const std::vector<ModelPtr> plugins = source_.activate(*this);
  for (const ModelPtr& p : plugins) {
    if (!p) continue;
    // The name must be looked up before the dict is written. For models A, B, A the tabs are A and
    // B, while the dict's A ends up as the third model.
    if (!pluginDict.count(p->name)) pluginNames.push_back(p->name);
    pluginDict[p->name] = p;
  }
  if (pluginNames.empty()) return;
  Value values = Value::array();
  for (const auto& name : pluginNames) values.push_back(name);
  segemented_button.configure({{"values", values}});
  segemented_button.set(pluginNames.front());
  segemented_button.grid({{"row", 0}, {"column", 0}, {"padx", 0}, {"pady", 0}, {"sticky", "nw"}});
  // The first non-null model also gave pluginNames its first name, so the frame shown here matches
  // the tab selected above.
  for (const ModelPtr& p : plugins) {
    if (!p) continue;
    setPluginFlame(p->name);
    break;
  }
}

// Checks everything before touching the grid, so a failed choice leaves the former frame in place.
// The old frame must leave row 1 before the new one enters, or both would share the cell; choosing
// the current plugin again just takes its frame out and puts it back.
void PluginAreaFrame::setPluginFlame(const std::string& pluginName) {
  console::PrintLine("pluginSelect: " + pluginName);
  auto it = pluginDict.find(pluginName);
  if (it == pluginDict.end() || !it->second) return;
  std::optional<ui::Frame> frame = source_.frameOf(*it->second);
  if (!frame || !frame->valid()) return;
  if (clurrentPluginFrame) clurrentPluginFrame->grid_forget();
  clurrentPluginFrame = frame;
  clurrentPluginFrame->grid(
      {{"row", 1}, {"column", 0}, {"padx", 0}, {"pady", {3, 0}}, {"sticky", "nwse"}});
}

// ---- MenuFrame ----

MenuFrame::MenuFrame(const ui::Widget& master, std::function<void()> openSettingScene)
    : ui::Frame(master) {
  grid_rowconfigure(2, {{"weight", 1}});
  grid_columnconfigure(0, {{"weight", 1}});
  start_stream_button =
      ui::Button(*this, {{"text", "Start Streaming"}, {"command", [this] { OnStartStream(); }}});
  stop_stream_button =
      ui::Button(*this, {{"text", "Stop Streaming"}, {"command", [this] { OnStopStream(); }}});
  // A second handle to the same widget, not a third button.
  stream_button = start_stream_button;
  stream_button.grid({{"row", 0}, {"column", 0}, {"padx", 10}, {"pady", 5}, {"sticky", "ew"}});
  setting_button =
      ui::Button(*this, {{"text", "Setting"}, {"command", std::move(openSettingScene)}});
  setting_button.grid({{"row", 1}, {"column", 0}, {"padx", 10}, {"pady", 5}, {"sticky", "ew"}});
  strem_status_block = std::make_unique<streamStatus::StreamStatus>(*this);
  strem_status_block->grid(
      {{"row", 2}, {"column", 0}, {"padx", 10}, {"pady", 5}, {"sticky", "nsew"}});
}

void MenuFrame::showStreamButton(const ui::Button& button) {
  // Must come before the reassignment: stream_button is the record of which button occupies row 0.
  stream_button.grid_remove();
  stream_button = button;
  stream_button.grid({{"row", 0}, {"column", 0}, {"padx", 10}, {"pady", 5}, {"sticky", "ew"}});
}

void MenuFrame::OnStartStream() {
  uploader::StartUploader();
  showStreamButton(stop_stream_button);
  // Comes last so that the status box already finds the uploader switched on and changes its look
  // without waiting for a tick.
  strem_status_block->UpdateStateBuffer();
}

void MenuFrame::OnStopStream() {
  uploader::StopUploader();
  showStreamButton(start_stream_button);
  strem_status_block->UpdateStateBuffer();
}

// ---- MainScene ----

MainScene::MainScene(const ui::Widget& master, std::function<void()> openSettingScene)
    : ui::Frame(master) {
  // Row 0 and column 0 take the spare space, while the lower row and the control column keep
  // minimum sizes of 200 and 180.
  grid_rowconfigure(0, {{"weight", 1}});
  grid_rowconfigure(1, {{"weight", 0}, {"minsize", 200}});
  grid_columnconfigure(0, {{"weight", 1}});
  grid_columnconfigure(1, {{"weight", 0}, {"minsize", 180}});
  log_frame = std::make_unique<LogFrame>(*this);
  menu_frame = std::make_unique<MenuFrame>(*this, std::move(openSettingScene));
  plugin_area = std::make_unique<PluginAreaFrame>(*this);
  plugin_area->grid(
      {{"row", 0}, {"column", 0}, {"columnspan", 2}, {"sticky", "nwse"}, {"padx", 2}, {"pady", 2}});
  log_frame->grid({{"row", 1}, {"column", 0}, {"sticky", "news"}, {"padx", 2}, {"pady", 2}});
  menu_frame->grid({{"row", 1}, {"column", 1}, {"sticky", "nsew"}, {"padx", 2}, {"pady", 2}});
}

}  // namespace quenby::mainScene
