#pragma once
// Running the built QuenbyApp as a separate process, for tests and
// benchmarks of whole runs: a private copy of the program (its data folder
// sits beside it), a private X server, and the window-manager side of the
// main window (seeing it mapped, pressing its close button).
#include <sys/types.h>

#include <X11/Xlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace quenby::testing {

// The built program and its resource folder copied into a fresh folder, so
// that the run's QuenbyAppData is its own. The program is looked for beside
// the running test binary (both are built into the same folder).
class AppInstall {
 public:
  AppInstall();
  const std::filesystem::path& dir() const { return tmp_.path(); }
  std::filesystem::path exe() const { return dir() / "QuenbyApp"; }
  std::filesystem::path dataDir() const { return dir() / "QuenbyAppData"; }
  // Writes a plugin folder QuenbyAppData/plugin/<folder> with plugin.json
  // and the source file "main.py".
  void AddPlugin(const std::string& folder, const std::string& name,
                 const std::string& source) const;

 private:
  TempDir tmp_;
};

// An Xvfb server of this test alone (display number chosen by the server).
class PrivateXServer {
 public:
  PrivateXServer();
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  const std::string& display() const { return display_; }
  // Ends the server now (as at the end of a session), closing every
  // client's connection. Close this process's own connections first.
  void Stop();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A started child process with its standard output and error in files.
class ChildProcess {
 public:
  // Runs `exe` with no arguments in `cwd`, with the environment of this
  // process changed by `env` (a value of nullopt removes the variable), and
  // SIGTERM, SIGINT and SIGHUP at their default actions, unblocked, as a
  // terminal's shell starts a program.
  // With closedStdout its standard output is a pipe nobody reads from
  // (writing to it raises SIGPIPE).
  ChildProcess(const std::filesystem::path& exe, const std::filesystem::path& cwd,
               const std::map<std::string, std::optional<std::string>>& env,
               bool closedStdout = false);
  ~ChildProcess();
  pid_t pid() const { return pid_; }
  // The exit status, or nullopt when it did not end within `seconds`
  // (-signal for a process ended by a signal).
  std::optional<int> Wait(double seconds);
  void Kill();
  // Sends `sig` to the process (not to processes it started).
  void Signal(int sig);
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  TempDir io_;
};

// Watches an X display for top-level windows being mapped, as a window
// manager would, and sends a window the close request of its title bar.
class WindowWatcher {
 public:
  explicit WindowWatcher(const std::string& display);
  ~WindowWatcher();
  WindowWatcher(const WindowWatcher&) = delete;
  WindowWatcher& operator=(const WindowWatcher&) = delete;
  // Waits until a top-level window titled `title` is mapped; its id, or
  // nullopt after `seconds`.
  std::optional<::Window> WaitForMapped(const std::string& title, double seconds);
  // Sends WM_DELETE_WINDOW, like a window manager's close button.
  void RequestClose(::Window w);

 private:
  Display* dpy_ = nullptr;
};

}  // namespace quenby::testing
