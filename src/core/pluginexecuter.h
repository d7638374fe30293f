#pragma once
// The plugin executer: turns one loaded plugin into a running program.
//
// CreatePluginThread compiles the plugin's source and makes its
// PluginExecuter - the plugin's globals (a private copy of the built-ins
// whose __import__ goes through the plugin's import hook, the four guard
// functions, __metaclass__, __name__, _write_), its substitute sys, its
// pluginHelper module, its frame in the main window - and an unstarted
// background thread. StartPluginThread starts it. The thread runs the
// program once, reports an ordinary error, unregisters the plugin when its
// program ended on its own and then idles until shut-down (ShutdownPlugins).
//
// Liveness: the executer keeps an alive stamp (monotonic seconds, so clock
// steps and resumes from suspend do not count as silence) that the
// constructor, the thread's start, every CheckExit answering True and the
// idle loop renew; the watchdog (main/plugin_manager/plugin_observer.h)
// ends plugins whose stamp grew too old, through `thread_id` and
// `kill_switch`.
//
// Threads: CreatePluginThread, StartPluginThread and ShutdownPlugins run on
// the GUI thread (the plugin's frame is made there). They take the Python
// global lock themselves and must not be called while holding a mutex.
// The stamp, thread_id and kill_switch are atomics read by any thread.
#include <atomic>
#include <memory>
#include <string>

#include <pybind11/embed.h>

#include "platform/bgthread.h"
#include "ui/widget.h"

namespace quenby::datamodel {
struct PluginModel;
}  // namespace quenby::datamodel
namespace quenby::safe_sys {
class safeSys;
}  // namespace quenby::safe_sys

namespace quenby::pluginexecuter {

namespace py = pybind11;

// The one stop event of all plugin threads; set by ShutdownPlugins.
platform::Event& PLUGIN_THREAD_TERMINATE_FRAG();

// The plugin's frame: a widget-set frame whose row 0 and column 0 take all
// extra space. It places nothing in itself and does not place itself.
class PluginBaseFrame : public ui::Frame {
 public:
  PluginBaseFrame() = default;
  explicit PluginBaseFrame(const ui::Widget& master);
};

class PluginExecuter {
 public:
  // Builds everything the program runs with (see the file comment). The
  // plugin must already be registered under `plugin_key`: its name is read
  // back from the registry. Without a `guimaster` no frame is made (tests
  // and runs without a window); pluginHelper.guiMaster is then None.
  // Requires the interpreter (pyembed::Start); takes the GIL itself.
  // Throws py::error_already_set or std::exception on failure.
  explicit PluginExecuter(std::string plugin_key = "", py::object compiled_exec_code = py::none(),
                          std::string plugin_filepath = "", const ui::Widget* guimaster = nullptr);
  ~PluginExecuter();
  PluginExecuter(const PluginExecuter&) = delete;
  PluginExecuter& operator=(const PluginExecuter&) = delete;

  const std::string plugin_key;
  const std::string plugin_filepath;
  // The interpreter's identifier of the plugin thread (threading.get_ident()
  // inside it); 0 until the thread has started and again once it has ended,
  // so a reused identifier never receives a stop meant for this plugin.
  std::atomic<unsigned long> thread_id{0};
  // The plugin thread; null until CreatePluginThread sets it.
  std::shared_ptr<platform::BackgroundThread> thread;
  // The plugin's frame (an empty handle when made without a guimaster).
  PluginBaseFrame pluginGuiBase;
  // Last alive stamp, platform::GetClock().MonotonicSeconds().
  std::atomic<double> activecall_timestamp{0};
  // This plugin's own stop request: CheckExit answers False once set.
  std::atomic<bool> kill_switch{false};

  // Python objects: only with the GIL held.
  py::object compiled_exec_code() const;
  safe_sys::safeSys& safe_sys() const;  // the plugin's substitute sys
  py::object plugin_helper() const;     // the plugin's pluginHelper module
  py::object safe_import() const;       // the import hook's bound safe_import
  py::dict plugin_globals() const;      // globals and locals of the program

  // Renews the alive stamp.
  void plugin_allive_call();
  // False once shut-down began or kill_switch is set (no stamp then);
  // otherwise stamps and answers True. Any thread; no GIL needed.
  bool CheckPluginShutdownFlag();
  // Sets kill_switch; the thread itself is not touched.
  void TerminatePluginThread();
  // The thread body: runs the program, then idles until shut-down.
  void plugin_thread_main();

 private:
  void Build(const ui::Widget* guimaster);  // GIL held
  void DropPythonObjects();                 // GIL held

  // Owned references, kept as plain pointers so that this class does not
  // take on the hidden visibility of the binding library's types.
  PyObject* code_ = nullptr;
  PyObject* helper_ = nullptr;
  PyObject* hook_ = nullptr;
  PyObject* globals_ = nullptr;
  std::shared_ptr<void> safeSys_;  // safe_sys::safeSys
};

// Compiles the plugin's source (file name "<inline>", mode "exec") and makes
// its executer and unstarted thread. On a syntax error or any other failure
// of an ordinary kind the error's text is printed as one console line and
// nullptr is returned. `plugin` must be registered (its key set).
std::shared_ptr<PluginExecuter> CreatePluginThread(
    const std::shared_ptr<datamodel::PluginModel>& plugin, const ui::Widget* guimaster = nullptr);

// Starts the plugin's executer thread; nothing for a plugin without one.
void StartPluginThread(const std::shared_ptr<datamodel::PluginModel>& plugin);

// Sets PLUGIN_THREAD_TERMINATE_FRAG: every CheckExit answers False from now
// on and every idle plugin thread ends.
void ShutdownPlugins();

}  // namespace quenby::pluginexecuter
