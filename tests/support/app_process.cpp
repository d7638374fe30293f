/*
 * Runs the program as a real process on an X server of its own and observes it from outside.
 * AppInstall lays out the files, PrivateXServer starts Xvfb and learns its display number through
 * a pipe, ChildProcess forks and executes the program with its output sent to files, and
 * WindowWatcher connects to the display as another client. A child is reaped once; pid_ and
 * status_ record this, so later calls neither signal nor wait for it again.
 */
#include "support/app_process.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/exepath.h"

extern char** environ;

namespace quenby::testing {
namespace fs = std::filesystem;
namespace {

// Seconds on the steady clock, so a change of the system time does not move a deadline. Only
// differences between two calls mean anything.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The filesystem calls throw when the program or its resource folder is missing, so a test stops
// here and not at a later start.
AppInstall::AppInstall() {
  const fs::path built = platform::ExecutableDir();
  fs::copy_file(built / "QuenbyApp", exe());
  fs::copy(built / "resource", dir() / "resource", fs::copy_options::recursive);
}

void AppInstall::AddPlugin(const std::string& folder, const std::string& name,
                           const std::string& source) const {
  const fs::path p = dataDir() / "plugin" / folder;
  // name goes into the JSON as it is, so it must not contain quotes, backslashes or control
  // characters.
  WriteFileText(p / "plugin.json", "{\"plugin_name\": \"" + name +
                                       "\", \"plugin_file\": \"main.py\", \"load\": true}");
  WriteFileText(p / "main.py", source);
}

PrivateXServer::PrivateXServer() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // The pipe's write end stays open across exec, so Xvfb can be given it by number. With
    // -displayfd it picks a free display and writes the number and a newline there.
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-noreset",
           "-nolisten", "tcp", static_cast<char*>(nullptr));
    // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  // Without this close the parent would hold a write end itself, and read would not report end of
  // file if Xvfb died early.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const double deadline = Now() + 20;
  // The newline shows that the number is complete, as one read may return only part of it. "12\n"
  // becomes display ":12".
  while (Now() < deadline && number.find('\n') == std::string::npos) {
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + number.substr(0, number.find('\n'));
}

PrivateXServer::~PrivateXServer() { Stop(); }

void PrivateXServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    // Makes a second Stop, such as the destructor's, do nothing.
    pid_ = -1;
  }
}

ChildProcess::ChildProcess(const fs::path& exe, const fs::path& cwd,
                           const std::map<std::string, std::optional<std::string>>& env,
                           bool closedStdout) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    // Splits at the first '=', so a value may itself contain more of them.
    const auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v)
      vars[k] = *v;
    else
      vars.erase(k);
  }
  // Built before the fork. envp points into these strings, so they must stay unchanged until
  // execve.
  std::vector<std::string> strings;
  for (const auto& [k, v] : vars) strings.push_back(k + "=" + v);
  const std::string out = (io_.path() / "stdout").string();
  const std::string err = (io_.path() / "stderr").string();
  int deadPipe[2] = {-1, -1};
  if (closedStdout && pipe(deadPipe) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    // Writes to a closed pipe raise SIGPIPE only when its default action is in
    // place, as for a program started from a shell.
    signal(SIGPIPE, SIG_DFL);
    // Ignored signals and the signal mask both survive execve, so whatever the test runner set
    // would otherwise reach the program.
    sigset_t ends;
    sigemptyset(&ends);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      signal(sig, SIG_DFL);
      sigaddset(&ends, sig);
    }
    sigprocmask(SIG_UNBLOCK, &ends, nullptr);
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(closedStdout ? deadPipe[1] : o, 1);
    dup2(e, 2);
    // The parent closes its read end as well, which leaves the pipe without a reader.
    if (closedStdout) close(deadPipe[0]);
    // Wait shows 126 when the folder could not be entered and 127 when the program could not be
    // executed.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const std::string path = exe.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    execve(path.c_str(), argv, envp.data());
    _exit(127);
  }
  if (closedStdout) {
    close(deadPipe[0]);
    close(deadPipe[1]);
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() {
  if (!status_ && pid_ > 0) Kill();
}

std::optional<int> ChildProcess::Wait(double seconds) {
  // A process can be reaped just once, so the first result is kept for later calls.
  if (status_) return status_;
  const double deadline = Now() + seconds;
  while (true) {
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Exit code 3 gives 3; an end by SIGTERM gives -15. The check comes before the deadline
      // test, so Wait(0) still polls once.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return status_;
    }
    if (Now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::Kill() {
  if (status_ || pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int st = 0;
  waitpid(pid_, &st, 0);
  // Set without looking at st, so a later Wait returns -9 at once.
  status_ = -SIGKILL;
}

void ChildProcess::Signal(int sig) {
  // Once the child is reaped the system may give its pid to another process, so nothing is sent
  // then.
  if (!status_ && pid_ > 0) kill(pid_, sig);
}

std::string ChildProcess::Stdout() const { return ReadFileText(io_.path() / "stdout"); }
std::string ChildProcess::Stderr() const { return ReadFileText(io_.path() / "stderr"); }

WindowWatcher::WindowWatcher(const std::string& display) {
  dpy_ = XOpenDisplay(display.c_str());
  if (!dpy_) throw std::runtime_error("cannot open display " + display);
  // Reports the mapping of the root's direct children from now on, so the watcher must exist
  // before the window appears. XSync returns after the server has handled the request.
  XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
  XSync(dpy_, False);
}

WindowWatcher::~WindowWatcher() {
  if (dpy_) XCloseDisplay(dpy_);
}

std::optional<::Window> WindowWatcher::WaitForMapped(const std::string& title, double seconds) {
  const double deadline = Now() + seconds;
  const int fd = ConnectionNumber(dpy_);
  while (Now() < deadline) {
    // Empties Xlib's own queue before polling, since events already read from the socket would not
    // wake poll. Windows with other titles are dropped on the way, so wait for several windows in
    // the order they appear.
    while (XPending(dpy_)) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type != MapNotify) continue;
      char* name = nullptr;
      if (XFetchName(dpy_, ev.xmap.window, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match) return ev.xmap.window;
      }
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 10);
  }
  return std::nullopt;
}

void WindowWatcher::RequestClose(::Window w) {
  XEvent ev;
  std::memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With NoEventMask the event goes to the client that created the window. XFlush then sends it
  // out, as no later call here would.
  XSendEvent(dpy_, w, False, NoEventMask, &ev);
  XFlush(dpy_);
}

}  // namespace quenby::testing
