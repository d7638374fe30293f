// Whole runs of the built program that end some other way than by closing
// the window: a signal to end (at any time, also during the start-up), a
// bunch of them at once, the terminal it was started from closing, a later
// one while the run ends, and the X server going away under it. Each must
// keep what a close keeps: the final save and the log lines the app still
// held.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/endsignals.h"
#include "support/app_process.h"
#include "support/console_lines.h"
#include "support/temp_dir.h"

namespace quenby {
namespace {

namespace fs = std::filesystem;
using testing::AppInstall;
using testing::ChildProcess;
using testing::ExpectInOrder;
using testing::Lines;
using testing::PrivateXServer;
using testing::TempDir;
using testing::WindowWatcher;

// Saves a new number every 0.1 s; once asked to stop, logs (to the day's
// log file) and prints the last number it saved.
constexpr const char* kSaver =
    "import pluginHelper\nimport time\nn = 0\n"
    "while pluginHelper.CheckExit():\n"
    "    n += 1\n    pluginHelper.SaveValue('k', n)\n    time.sleep(0.1)\n"
    "pluginHelper.PrintLog('stopped at ' + str(n), writeFile=True)\n"
    "print('stopped at ' + str(n))\n";

// Checks `ready` every 20 ms until it holds; false after `seconds`.
bool WaitFor(const std::function<bool()>& ready, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string SaveFileText(const AppInstall& app) {
  std::error_code ec;
  const fs::path save = app.dataDir() / "quenbyappdata.json";
  return fs::exists(save, ec) ? testing::ReadFileText(save) : std::string();
}

// True once the saver plugin's number reached the save file.
bool SaverSaved(const AppInstall& app) {
  return SaveFileText(app).find("\"k_Saver\"") != std::string::npos;
}

// Every file of the log folder, one after the other.
std::string LogText(const AppInstall& app) {
  std::string log;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(app.dataDir() / "log", ec))
    log += testing::ReadFileText(e.path());
  return log;
}

struct Folders {
  AppInstall app;
  TempDir home, cwd;
  std::map<std::string, std::optional<std::string>> Env(const PrivateXServer& x) const {
    return {{"DISPLAY", x.display()}, {"HOME", home.path().string()}};
  }
};

// A value in the save file before the run, which the final save must keep.
void WriteSaveFileBefore(const AppInstall& app) {
  testing::WriteFileText(app.dataDir() / "quenbyappdata.json",
                         R"({"plugin_saves": {"x_Before": "kept"}})");
}

// What a run that the saver plugin was part of must show once it ended the
// way a close ends it: the plugin, when it was started, was asked to stop
// (its last number said), then the uploader stopped and the final write
// came; the save file holds that number and what it held before the run,
// and the plugin's last line is in the day's log.
void ExpectSaverKept(const Folders& run, const std::string& out) {
  const auto lines = Lines(out);
  std::string stopped;
  for (const auto& l : lines)
    if (l.rfind("stopped at ", 0) == 0) stopped = l;
  const bool started = out.find("\nSetup Plugins\n") != std::string::npos;
  ASSERT_EQ(!stopped.empty(), started) << "a started plugin was not asked to stop:\n" << out;
  if (started)
    ExpectInOrder(lines, {"Launch App", stopped, "ShutdownTolvaneUploader", "Textfile Write ok"});
  else
    ExpectInOrder(lines, {"Launch App", "ShutdownTolvaneUploader", "Textfile Write ok"});
  EXPECT_EQ(lines.back(), "Textfile Write ok");
  const auto store = nlohmann::json::parse(SaveFileText(run.app));
  EXPECT_EQ(store["plugin_saves"]["x_Before"], "kept") << store.dump();
  if (!started) return;
  const int last = std::stoi(stopped.substr(std::string("stopped at ").size()));
  if (last > 0) {
    EXPECT_EQ(store["plugin_saves"]["k_Saver"], last) << store.dump();
  }
  EXPECT_NE(LogText(run.app).find(stopped), std::string::npos) << LogText(run.app);
}

TEST(AppEnd, ASignalToEndEndsTheRunAsACloseDoes) {
  // When the signal comes. During the start-up the run ends before the
  // window is made, or when the main loop first runs if the window was
  // being built: which of the two depends on timing, and either must keep
  // what a close keeps.
  // A second signal sent right after the first (within a millisecond: a
  // logout's SIGTERM and SIGHUP, `timeout` signalling the app and its
  // group) is the same request to end.
  enum When { kWindowOpen, kFirstStep, kAfterLaunch };
  struct Case {
    const char* name;
    int sig;
    When when;
    int alsoSig = 0;
  } cases[] = {
      {"SIGTERM once the window is open", SIGTERM, kWindowOpen},
      {"SIGINT once the window is open", SIGINT, kWindowOpen},
      {"SIGHUP once the window is open", SIGHUP, kWindowOpen},
      {"SIGTERM at the first step of the start-up", SIGTERM, kFirstStep},
      {"SIGHUP once the start-up said \"Launch App\"", SIGHUP, kAfterLaunch},
      {"SIGTERM and SIGHUP once the window is open", SIGTERM, kWindowOpen, SIGHUP},
      {"SIGINT and SIGTERM once the window is open", SIGINT, kWindowOpen, SIGTERM},
      {"SIGHUP and SIGTERM once the window is open", SIGHUP, kWindowOpen, SIGTERM},
      {"SIGHUP twice once the window is open", SIGHUP, kWindowOpen, SIGHUP},
      {"SIGTERM and SIGHUP at the first step of the start-up", SIGTERM, kFirstStep, SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool duringStartUp = c.when != kWindowOpen;
    Folders run;
    WriteSaveFileBefore(run.app);
    run.app.AddPlugin("p0", "Saver", kSaver);
    PrivateXServer x;
    auto env = run.Env(x);
    // The desktop's light/dark question is asked first thing and its answer
    // waited for while the window is built: a stand-in that answers only
    // when told holds the start-up there.
    TempDir bin;
    const fs::path asked = bin.path() / "asked", go = bin.path() / "go", mask = bin.path() / "mask";
    if (duringStartUp) {
      // It notes its signal mask with builtins only: around a command it
      // starts, the shell blocks signals of its own for a moment.
      testing::WriteFileText(bin.path() / "gsettings",
                             "#!/bin/sh\nwhile read -r name value; do case $name in "
                             "SigBlk:|SigIgn:) echo \"$name $value\";; esac; "
                             "done < /proc/$$/status > '" +
                                 mask.string() + "'\n: > '" + asked.string() +
                                 "'\ni=0\nwhile [ ! -e '" + go.string() +
                                 "' ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done\n"
                                 "echo \"'prefer-light'\"\n");
      fs::permissions(bin.path() / "gsettings", fs::perms::owner_all);
      const char* path = std::getenv("PATH");
      env["PATH"] = bin.path().string() + ":" + (path ? path : "/usr/bin:/bin");
      env["GTK_THEME"] = std::nullopt;
    }
    // Lets the stand-in go however the case ends.
    const std::shared_ptr<void> release(nullptr, [&](void*) { testing::WriteFileText(go, "go"); });
    WindowWatcher wm(x.display());
    ChildProcess proc(run.app.exe(), run.cwd.path(), env);
    if (duringStartUp) {
      ASSERT_TRUE(WaitFor([&] { return fs::exists(asked); }, 60)) << proc.Stdout();
      if (c.when == kAfterLaunch) {
        ASSERT_TRUE(
            WaitFor([&] { return proc.Stdout().find("\nLaunch App\n") != std::string::npos; }, 60))
            << proc.Stdout();
      }
      proc.Signal(c.sig);
      if (c.alsoSig) proc.Signal(c.alsoSig);
      testing::WriteFileText(go, "go");
      // What the app's child was started with: no signal of the three
      // blocked or ignored.
      std::string blocked, ignored;
      for (const auto& l : Lines(testing::ReadFileText(mask))) {
        if (l.rfind("SigBlk: ", 0) == 0) blocked = l.substr(8);
        if (l.rfind("SigIgn: ", 0) == 0) ignored = l.substr(8);
      }
      const unsigned long long ends =
          1ull << (SIGTERM - 1) | 1ull << (SIGINT - 1) | 1ull << (SIGHUP - 1);
      EXPECT_EQ(std::stoull(blocked, nullptr, 16) & ends, 0u) << blocked;
      EXPECT_EQ(std::stoull(ignored, nullptr, 16) & ends, 0u) << ignored;
    } else {
      ASSERT_TRUE(wm.WaitForMapped("QuenbyApp", 60).has_value()) << proc.Stdout();
      ASSERT_TRUE(WaitFor([&] { return SaverSaved(run.app); }, 60)) << proc.Stdout();
      proc.Signal(c.sig);
      if (c.alsoSig) proc.Signal(c.alsoSig);
    }
    const auto status = proc.Wait(60);
    const std::string out = proc.Stdout(), err = proc.Stderr();
    ASSERT_TRUE(status.has_value()) << "the run did not end:\n" << out << err;
    EXPECT_EQ(*status, 0) << err;
    EXPECT_EQ(err.find("QuenbyApp: "), std::string::npos) << err;
    ExpectSaverKept(run, out);
  }
}

// A second SIGTERM or SIGINT well after the first signal, while the run ends
// (here one of its plugins takes its time), ends it at once, as the signal's
// default action: the user's second Ctrl+C when the end seems stuck. (A late
// SIGHUP does not: see the terminal's test below.)
TEST(AppEnd, ASecondSignalWhileTheRunEndsEndsItAtOnce) {
  struct Case {
    int first, second;
  } cases[] = {{SIGTERM, SIGTERM}, {SIGINT, SIGTERM}, {SIGHUP, SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    Folders run;
    run.app.AddPlugin("p0", "Slow",
                      "import pluginHelper\nimport time\n"
                      "while pluginHelper.CheckExit():\n    time.sleep(0.05)\n"
                      "print('asked to stop, going on')\n"
                      "while True:\n"
                      "    try:\n"
                      "        while True:\n            time.sleep(0.05)\n"
                      "    except BaseException:\n        pass\n");
    PrivateXServer x;
    WindowWatcher wm(x.display());
    ChildProcess proc(run.app.exe(), run.cwd.path(), run.Env(x));
    ASSERT_TRUE(wm.WaitForMapped("QuenbyApp", 60).has_value()) << proc.Stdout();
    proc.Signal(c.first);
    ASSERT_TRUE(WaitFor(
        [&] { return proc.Stdout().find("asked to stop, going on") != std::string::npos; }, 60))
        << proc.Stdout();
    // The app took the first signal before the plugin heard the stop; from
    // when that was seen, the same monotonic clock tells when the second is
    // a request of its own.
    const auto seen = std::chrono::steady_clock::now();
    const auto due =
        seen + std::chrono::duration<double>(platform::endsignals::kSameRequestSeconds);
    std::this_thread::sleep_until(due);
    proc.Signal(c.second);
    const auto status = proc.Wait(60);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, -c.second) << proc.Stdout() << proc.Stderr();
    const std::string out = proc.Stdout();
    EXPECT_EQ(out.find("ShutdownTolvaneUploader"), std::string::npos) << out;
    EXPECT_EQ(out.find("Textfile Write ok"), std::string::npos) << out;
  }
}

// An interactive bash on a pseudo-terminal of its own, as a terminal window
// runs it: session leader, the terminal its controlling one, job control on.
// What it writes is read all along (a full terminal would stop the app's
// writes); Close() closes the master side, as the window closing does.
class Terminal {
 public:
  Terminal(const fs::path& cwd, const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      const auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) vars[k] = v;
    vars["PS1"] = kPrompt;
    vars["TERM"] = "dumb";
    vars["HISTFILE"] = (cwd / "history").string();
    std::vector<std::string> strings;
    for (const auto& [k, v] : vars) strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& str : strings) envp.push_back(str.data());
    envp.push_back(nullptr);
    const std::string dir = cwd.string();
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      sigset_t ends;
      sigemptyset(&ends);
      for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        signal(sig, SIG_DFL);
        sigaddset(&ends, sig);
      }
      sigprocmask(SIG_UNBLOCK, &ends, nullptr);
      if (chdir(dir.c_str()) != 0) _exit(126);
      char* argv[] = {const_cast<char*>("bash"), const_cast<char*>("--norc"),
                      const_cast<char*>("--noprofile"), const_cast<char*>("-i"), nullptr};
      execve("/bin/bash", argv, envp.data());
      _exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    reader_ = std::thread([this] { ReadAll(); });
  }
  ~Terminal() {
    Close();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  static constexpr const char* kPrompt = "quenby-test$ ";

  std::string Output() const {
    std::lock_guard<std::mutex> l(mu_);
    return out_;
  }
  // Types a line, as a user does at the prompt.
  void Type(const std::string& line) {
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(master_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("writing to the terminal failed");
      done += static_cast<size_t>(n);
    }
  }
  void Close() {
    if (master_ < 0) return;
    stop_ = true;
    reader_.join();
    close(master_);
    master_ = -1;
  }
  // The shell's status once it ended within `seconds`.
  std::optional<int> WaitShell(double seconds) {
    int st = 0;
    if (!WaitFor([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, seconds)) return std::nullopt;
    pid_ = -1;
    return st;
  }

 private:
  void ReadAll() {
    char buf[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> l(mu_);
        out_.append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        // EIO: nothing holds the terminal's other side open any more.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::string out_;
};

// Closing the terminal window the app was started from, in the foreground
// of an interactive shell: the shell passes the hang-up on to its jobs and
// the kernel sends the foreground group one more when the shell ends. The
// two are one request to end: the run ends as a close ends it. A plugin logs
// every 0.05 s and saves every 0.1 s, and notes in a file of its own each
// line and value it handed over: each must be in the day's log, the last
// one in the save file.
//
// A shell can take seconds to end after its own hang-up (an exit trap, a
// history file on a slow disk): the kernel's hang-up then comes that much
// later, while a slow plugin still stops, and is no request of its own.
// There the plugin goes on logging and saving until the shell has ended
// (and at least about 3 s), so that hang-up comes while the run still ends.
TEST(AppEnd, ClosingTheTerminalItRunsInEndsTheRunAsACloseDoes) {
  struct Case {
    const char* name;
    const char* exitTrap;  // typed at the prompt first, if any
    bool slowStop;
  } cases[] = {
      {"a shell that ends at once", nullptr, false},
      {"a shell whose exit takes 1.5 s, a plugin that needs 3 s to stop", "trap 'sleep 1.5' EXIT",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folders run;
    WriteSaveFileBefore(run.app);
    TempDir side;
    const fs::path witness = side.path() / "witness", status = side.path() / "status",
                   group = side.path() / "group", shellEnded = side.path() / "shell-ended";
    run.app.AddPlugin(
        "p0", "Ticker",
        "import os\nimport time\nimport pluginHelper\n"
        "w = os.open(" + nlohmann::json(witness.string()).dump() +
            ", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)\n"
            "slow = " + (c.slowStop ? "True" : "False") + "\n"
            "ended = " + nlohmann::json(shellEnded.string()).dump() + "\n"
            "i = 0\n"
            "stop = None\n"
            "seen = None\n"
            "while True:\n"
            "    if stop is None and not pluginHelper.CheckExit():\n"
            "        if not slow:\n"
            "            break\n"
            "        stop = time.monotonic()\n"
            "    if stop is not None:\n"
            "        now = time.monotonic()\n"
            "        if seen is None and os.path.exists(ended):\n"
            "            seen = now\n"
            // Well inside the watchdog's 5 s, which goes on during the end.
            "        if now - stop >= 4.5 or (now - stop >= 3.0 and seen is not None and "
            "now - seen >= 0.3):\n"
            "            break\n"
            "    i += 1\n"
            "    pluginHelper.PrintLog('tick %d.' % i, writeFile=True)\n"
            "    os.write(w, b'logged %d\\n' % i)\n"
            "    if i % 2 == 0:\n"
            "        pluginHelper.SaveValue('k', i)\n"
            "        os.write(w, b'saved %d\\n' % i)\n"
            "    time.sleep(0.05)\n");
    PrivateXServer x;
    WindowWatcher wm(x.display());
    Terminal term(run.cwd.path(), {{"DISPLAY", x.display()}, {"HOME", run.home.path().string()}});
    ASSERT_TRUE(WaitFor([&] { return term.Output().find(Terminal::kPrompt) != std::string::npos; },
                        60))
        << term.Output();
    if (c.exitTrap) term.Type(c.exitTrap);
    // The job is a shell that runs the app in its place in the foreground
    // group (the hang-ups reach both) and outlives the app to note its exit
    // status: the terminal's shell itself is gone by then. A trapped signal
    // is back at its default in the app.
    term.Type("bash -c 'trap : HUP; echo $$ > \"$1\"; \"$0\"; echo $? > \"$2.tmp\"; "
              "mv \"$2.tmp\" \"$2\"' '" +
              run.app.exe().string() + "' '" + group.string() + "' '" + status.string() + "'");
    // Whatever happens below, nothing of the job outlives the test.
    const std::shared_ptr<void> reap(nullptr, [&](void*) {
      const std::string g = testing::ReadFileText(group);
      if (!g.empty() && !fs::exists(status)) kill(-std::stoi(g), SIGKILL);
    });
    ASSERT_TRUE(wm.WaitForMapped("QuenbyApp", 60).has_value()) << term.Output();
    ASSERT_TRUE(WaitFor(
        [&] { return SaveFileText(run.app).find("\"k_Ticker\"") != std::string::npos; }, 60))
        << term.Output();
    const std::string shown = term.Output();
    term.Close();
    ASSERT_TRUE(term.WaitShell(60).has_value()) << "the shell did not end on the hang-up";
    // The kernel's hang-up went out as the shell ended.
    testing::WriteFileText(shellEnded, "");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(status); }, 60))
        << "the run did not end:\n" << shown;
    EXPECT_EQ(testing::ReadFileText(status), "0\n") << shown;

    const std::string log = LogText(run.app);
    const auto store = nlohmann::json::parse(SaveFileText(run.app));
    EXPECT_EQ(store["plugin_saves"]["x_Before"], "kept") << store.dump();
    int logged = 0;
    std::optional<int> lastSaved;
    for (const auto& l : Lines(testing::ReadFileText(witness))) {
      if (l.rfind("logged ", 0) == 0) {
        ++logged;
        EXPECT_NE(log.find("tick " + l.substr(7) + "."), std::string::npos)
            << "a logged line is missing from the day's log: " << l;
      } else if (l.rfind("saved ", 0) == 0) {
        lastSaved = std::stoi(l.substr(6));
      }
    }
    EXPECT_GT(logged, 0);
    ASSERT_TRUE(lastSaved.has_value());
    EXPECT_EQ(store["plugin_saves"]["k_Ticker"], *lastSaved) << store.dump();
  }
}

// A plugin holding Python's global lock in one long C call can neither be
// stopped nor let the watchdog stop it (the watchdog waits for the lock).
// The shut-down waits for both within one bound, says which did not end,
// and the run still ends with the final save and the log write.
TEST(AppEnd, APluginHoldingPythonsLockInACallStillLetsTheRunEnd) {
  Folders run;
  WriteSaveFileBefore(run.app);
  run.app.AddPlugin("p0", "Summer",
                    "import pluginHelper\n"
                    "pluginHelper.SaveValue('k', 1)\n"
                    "print('summing')\n"
                    "sum(range(10 ** 12))\n");
  PrivateXServer x;
  WindowWatcher wm(x.display());
  ChildProcess proc(run.app.exe(), run.cwd.path(), run.Env(x));
  ASSERT_TRUE(wm.WaitForMapped("QuenbyApp", 60).has_value()) << proc.Stdout();
  ASSERT_TRUE(WaitFor([&] { return proc.Stdout().find("summing\n") != std::string::npos; }, 60))
      << proc.Stdout();
  proc.Signal(SIGTERM);
  const auto status = proc.Wait(60);
  const std::string out = proc.Stdout(), err = proc.Stderr();
  ASSERT_TRUE(status.has_value()) << "the run did not end:\n" << out << err;
  EXPECT_EQ(*status, 0) << err;
  EXPECT_NE(err.find("ShutdownPluginThreads: plugin thread of \"Summer\" did not end\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("ShutdownPluginThreads: the plugin watchdog did not end\n"),
            std::string::npos)
      << err;
  const auto lines = Lines(out);
  ExpectInOrder(lines, {"Launch App", "summing", "ShutdownTolvaneUploader", "Textfile Write ok"});
  const auto store = nlohmann::json::parse(SaveFileText(run.app));
  EXPECT_EQ(store["plugin_saves"]["x_Before"], "kept") << store.dump();
  EXPECT_EQ(store["plugin_saves"]["k_Summer"], 1) << store.dump();
}

// The X server ends under the running app: Tk cannot go on, but the final
// save and the log write need no display. The app says why it ends and
// leaves with status 1, also when a plugin thread was waiting for the GUI
// thread at that moment.
TEST(AppEnd, ALostDisplayStillMakesTheFinalSaveAndWritesTheLog) {
  struct Case {
    const char* name;
    bool busyWidgets;  // a second plugin keeps the GUI thread working for it
  } cases[] = {
      {"an idle window", false},
      {"a plugin busy with its widgets", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folders run;
    WriteSaveFileBefore(run.app);
    run.app.AddPlugin("p0", "Saver", kSaver);
    if (c.busyWidgets) {
      run.app.AddPlugin("p1", "Widgets",
                        "import pluginHelper\nimport quenbyui\n"
                        "label = quenbyui.Label(pluginHelper.guiMaster, text='0')\n"
                        "label.grid(row=0, column=0)\ni = 0\n"
                        "while pluginHelper.CheckExit():\n"
                        "    i += 1\n    label.configure(text=str(i))\n"
                        "    label.winfo_width()\n");
    }
    PrivateXServer x;
    auto wm = std::make_unique<WindowWatcher>(x.display());
    ChildProcess proc(run.app.exe(), run.cwd.path(), run.Env(x));
    ASSERT_TRUE(wm->WaitForMapped("QuenbyApp", 60).has_value()) << proc.Stdout();
    ASSERT_TRUE(WaitFor([&] { return SaverSaved(run.app); }, 60)) << proc.Stdout();
    // This process's own connection goes first: Xlib would end it too.
    wm.reset();
    x.Stop();
    const auto status = proc.Wait(60);
    const std::string out = proc.Stdout(), err = proc.Stderr();
    ASSERT_TRUE(status.has_value()) << "the run did not end:\n" << out << err;
    EXPECT_EQ(*status, 1) << err;
    EXPECT_NE(err.find("QuenbyApp: the display was lost: " + x.display() + "\n"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("did not end"), std::string::npos) << err;
    ExpectSaverKept(run, out);
  }
}

}  // namespace
}  // namespace quenby
