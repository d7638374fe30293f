// Whole runs of the built program, each with its own copy of the program
// (so its own data folder) and its own X server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "support/app_process.h"
#include "support/console_lines.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"

namespace quenby {
namespace {

using testing::AppInstall;
using testing::ChildProcess;
using testing::ExpectInOrder;
using testing::Lines;
using testing::PrivateXServer;
using testing::TempDir;
using testing::WindowWatcher;

struct Folders {
  AppInstall app;
  TempDir home, cwd;
};

// One whole run on a private X server: the app is started with DISPLAY and
// HOME set (and `env` on top), its window is awaited and asked to close,
// and the exit is awaited. Without a window the run is left to the child's
// destructor.
struct ClosedRun {
  bool mapped = false;
  std::optional<int> status;  // none when the app did not end within 60 s
  std::string out, err;
};

ClosedRun RunAndClose(const Folders& run,
                      std::map<std::string, std::optional<std::string>> env = {},
                      bool closedStdout = false, const std::function<void()>& whileOpen = {}) {
  PrivateXServer x;
  WindowWatcher wm(x.display());
  env.emplace("DISPLAY", x.display());
  env.emplace("HOME", run.home.path().string());
  ChildProcess proc(run.app.exe(), run.cwd.path(), env, closedStdout);
  ClosedRun r;
  const auto window = wm.WaitForMapped("QuenbyApp", 60);
  r.mapped = window.has_value();
  if (r.mapped) {
    if (whileOpen) whileOpen();
    wm.RequestClose(*window);
    r.status = proc.Wait(60);
  }
  r.out = proc.Stdout();
  r.err = proc.Stderr();
  return r;
}

// The console lines of a run without the store's "Create new Logfile",
// which may come anywhere once the first save runs.
std::vector<std::string> LinesWithoutLogfileLine(const std::string& out) {
  std::vector<std::string> lines;
  for (auto& l : Lines(out))
    if (l != "Create new Logfile") lines.push_back(l);
  return lines;
}

// The first console lines of every start, up to "Launch App".
std::vector<std::string> StartupHead(const Folders& run) {
  return {
      "LoadAppData",
      "RotationLogFile",
      "APPDATA_PATH=" + (run.home.path() / "AppData").string(),
      "SystemType=linux",
      "Start QuenbyApp...",
      "Check Update",
      "UpdateCheck ok",
      "Launch App",
  };
}

TEST(Startup, CompleteRunWithEmptyDataFolder) {
  Folders run;
  const ClosedRun r = RunAndClose(run);
  ASSERT_TRUE(r.mapped) << r.out << r.err;
  ASSERT_TRUE(r.status.has_value()) << r.out;
  EXPECT_EQ(*r.status, 0) << r.err;

  const std::vector<std::string> lines = LinesWithoutLogfileLine(r.out);
  const std::vector<std::string> head = StartupHead(run);
  ASSERT_GE(lines.size(), head.size() + 2) << r.out;
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << i;
  ExpectInOrder(lines,
                {"Launch App", "Setup Plugins", "ShutdownTolvaneUploader", "Textfile Write ok"});
  EXPECT_EQ(lines.back(), "Textfile Write ok");

  const std::string saved = testing::ReadFileText(run.app.dataDir() / "quenbyappdata.json");
  auto store = nlohmann::json::parse(saved);
  EXPECT_EQ(store["app_system"]["appearance_mode"], "system");
  EXPECT_EQ(store["app_system"]["upload_interval"], 1.0);
  EXPECT_EQ(store["app_system"]["upload_retry_time"], 1.0);
  EXPECT_TRUE(store["app_system"]["app_window_size"].is_string());
}

TEST(Startup, NoDisplayFailsBeforeTheGui) {
  Folders run;
  ChildProcess proc(run.app.exe(), run.cwd.path(),
                    {{"DISPLAY", std::nullopt}, {"HOME", run.home.path().string()}});
  const auto status = proc.Wait(60);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  const std::string out = proc.Stdout();
  EXPECT_NE(out.find("Launch App"), std::string::npos);
  EXPECT_EQ(out.find("ShutdownTolvaneUploader"), std::string::npos);
  EXPECT_EQ(out.find("Textfile Write ok"), std::string::npos);
  EXPECT_FALSE(proc.Stderr().empty());
}

TEST(Startup, ClosedStandardOutputDoesNotEndTheApp) {
  Folders run;
  const ClosedRun r = RunAndClose(run, {}, /*closedStdout=*/true);
  ASSERT_TRUE(r.mapped) << r.err;
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 0) << r.err;
  // The final write happened although nothing could be printed.
  EXPECT_TRUE(std::filesystem::exists(run.app.dataDir() / "quenbyappdata.json"));
}

TEST(Startup, IdlePluginsStopBeforeTheUploaderAndStore) {
  Folders run;
  for (int i = 0; i < 2; ++i)
    run.app.AddPlugin("p" + std::to_string(i), "Idle" + std::to_string(i),
                      "import pluginHelper\nimport time\n"
                      "while pluginHelper.CheckExit():\n    time.sleep(0.05)\n");
  const ClosedRun r = RunAndClose(run);
  ASSERT_TRUE(r.mapped) << r.out << r.err;
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ExpectInOrder(lines, {"Setup Plugins", "pluginSelect: Idle0", "ShutdownTolvaneUploader",
                        "Textfile Write ok"});
}

int CountLines(const std::vector<std::string>& lines, const std::string& head) {
  int n = 0;
  for (const auto& l : lines)
    if (l.rfind(head, 0) == 0) ++n;
  return n;
}

TEST(Startup, FifosInTheDataFolderNeverBlockAndTheFinalSaveIsWritten) {
  Folders run;
  const auto data = run.app.dataDir();
  std::filesystem::create_directories(data / "log");
  std::filesystem::create_directories(data / "plugin" / "p");
  std::vector<std::filesystem::path> fifos = {data / "quenbyappdata.json",
                                              data / "plugin" / "p" / "plugin.json"};
  // The day's log file, named when the app starts: today's, or tomorrow's
  // should midnight pass first.
  for (std::time_t t : {std::time(nullptr), std::time(nullptr) + 86400}) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char name[32];
    std::strftime(name, sizeof name, "%Y-%m-%d.txt", &tm);
    fifos.push_back(data / "log" / name);
  }
  for (const auto& f : fifos) ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0) << f;

  const ClosedRun r = RunAndClose(run);
  ASSERT_TRUE(r.mapped) << r.out << r.err;
  ASSERT_TRUE(r.status.has_value()) << "the app hung at shut-down: " << r.out;

  const std::string& out = r.out;
  EXPECT_NE(out.find(fifos[0].string() + " is not a regular file"), std::string::npos) << out;
  EXPECT_NE(out.find(fifos[1].string() + " is not a regular file"), std::string::npos) << out;
  EXPECT_NE(out.find(" is not a regular file: log lines are not written to it"), std::string::npos)
      << out;
  // The FIFO was moved aside as a damaged save file, and the final save
  // wrote a real one.
  ASSERT_TRUE(std::filesystem::is_regular_file(fifos[0]));
  auto store = nlohmann::json::parse(testing::ReadFileText(fifos[0]));
  EXPECT_EQ(store["app_system"]["appearance_mode"], "system");
  // The log file could not be written: the shut-down says so on stderr.
  EXPECT_EQ(*r.status, 1) << r.err;
  EXPECT_NE(r.err.find("QuenbyApp: writing the log file failed: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
}

// A log folder that cannot be made stops no save: the final save holds the
// plugin's last value, and the exit names the log file as what failed.
TEST(Startup, TheExitNamesTheLogFileWhenOnlyTheLogFailed) {
  Folders run;
  testing::WriteFileText(run.app.dataDir() / "log", "a file where the log folder belongs");
  run.app.AddPlugin("p0", "Saver",
                    "import pluginHelper\nimport time\npluginHelper.SaveValue('k', 'last')\n"
                    "while pluginHelper.CheckExit():\n    time.sleep(0.05)\n");
  const ClosedRun r = RunAndClose(run);
  ASSERT_TRUE(r.mapped) << r.out << r.err;
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 1) << "a final log write that fails reaches the exit";
  EXPECT_NE(r.err.find("QuenbyApp: writing the log file failed: cannot create folder " +
                       (run.app.dataDir() / "log").string()),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("writing the save file"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("writing the store"), std::string::npos) << r.err;
  const std::string saved = testing::ReadFileText(run.app.dataDir() / "quenbyappdata.json");
  EXPECT_NE(saved.find("\"last\""), std::string::npos) << saved;
}

TEST(Startup, TokensThatCannotBeProtectedAreLeftOutAndTheAppRuns) {
  Folders run;
  TempDir config;
  testing::WriteFileText(config.path() / "not-a-folder", "x");
  testing::WriteFileText(run.app.dataDir() / "quenbyappdata.json",
                         R"({"app_system": {"current_access_token": "plainSECRETcur",)"
                         R"( "access_token": {"a": "plainSECRETa"}}})");
  const ClosedRun r =
      RunAndClose(run, {{"XDG_CONFIG_HOME", (config.path() / "not-a-folder").string()}});
  ASSERT_TRUE(r.mapped) << r.out << r.err;
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  // Nothing was entered in this run, so every token is kept: the headline
  // says they cannot be protected, not that they are lost.
  EXPECT_EQ(CountLines(lines, "Access tokens cannot be protected: "), 1) << r.out;
  EXPECT_EQ(CountLines(lines, "Access tokens cannot be kept after exit: "), 0) << r.out;
  EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
  EXPECT_EQ(lines.back(), "Textfile Write ok");
  // Plain tokens of an older file stay as they stood (writing them again
  // shows nothing new) until a run with a key protects them.
  const std::string saved = testing::ReadFileText(run.app.dataDir() / "quenbyappdata.json");
  auto store = nlohmann::json::parse(saved);
  EXPECT_EQ(store["app_system"]["current_access_token"], "plainSECRETcur");
  EXPECT_EQ(store["app_system"]["access_token"]["a"], "plainSECRETa");
  EXPECT_EQ(store["app_system"]["upload_interval"], 1.0);
}

// The exit's words are the last and true ones: what the quiet time held
// back is said, the final save's outcome is the last word on the save file
// in the day's log, and that log is written even when the final save fails.
TEST(Startup, TheLastWordOnTheSaveFileIsTheFinalSavesOwn) {
  // The data folder goes read-only and writable again under the running
  // app as a mount (its log folder a mount of its own that stays
  // writable): a file mode would be undone by the next write in flight,
  // which puts a new file in the save file's place.
  struct Case {
    const char* name;
    std::vector<std::pair<double, bool>> spells;  // seconds, then read-only
    int status;
    const char* lastWord;
  } cases[] = {
      {"read-only for 3 s, closed 2 s after it was mended",
       {{3, true}, {2, false}},
       0,
       "SaveFileOk"},
      {"read-only again just after the end was said, closed in the quiet time",
       {{2, true}, {11, false}, {3, true}},
       1,
       "SaveFileError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<int> status = testing::RunWithPrivateMounts([&] {
      Folders run;
      run.app.AddPlugin("p0", "Saver",
                        "import pluginHelper\nimport time\nn = 0\n"
                        "while pluginHelper.CheckExit():\n"
                        "    n += 1\n    pluginHelper.SaveValue('k', n)\n    time.sleep(0.1)\n");
      const std::filesystem::path data = run.app.dataDir(), save = data / "quenbyappdata.json";
      std::filesystem::create_directories(data / "log");
      if (!testing::MountSelf(data) || !testing::MountSelf(data / "log"))
        return testing::kCannotMount;
      bool remounted = true;
      const ClosedRun r = RunAndClose(run, {}, false, [&] {
        // The plugin saves before the disk changes under it.
        for (int i = 0; i < 600; ++i) {
          std::error_code ec;
          if (std::filesystem::exists(save, ec) &&
              testing::ReadFileText(save).find("\"k_Saver\"") != std::string::npos)
            break;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (const auto& [seconds, readOnly] : c.spells) {
          if (!(remounted = testing::SetReadOnly(data, readOnly))) break;
          std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
      });
      if (!remounted) return testing::kCannotMount;
      std::string log;
      for (const auto& e : std::filesystem::directory_iterator(data / "log"))
        log += testing::ReadFileText(e.path());
      const size_t error = log.rfind(" Error    SaveFileError"),
                   ok = log.rfind(" Log      SaveFileOk");
      const std::string logLast =
          error == std::string::npos                          ? ""
          : ok != std::string::npos && ok > error ? "SaveFileOk"
                                                  : "SaveFileError";
      std::string consoleLast;
      for (const auto& l : Lines(r.out)) {
        if (l.rfind("Savefile cannot be written: ", 0) == 0) consoleLast = "SaveFileError";
        if (l.rfind("Savefile can be written again: ", 0) == 0) consoleLast = "SaveFileOk";
      }
      auto check = [&](bool good, const std::string& what) {
        if (!good)
          std::fprintf(stderr, "%s: %s\n--- out:\n%s\n--- err:\n%s\n--- log:\n%s\n", c.name,
                       what.c_str(), r.out.c_str(), r.err.c_str(), log.c_str());
        return good;
      };
      const bool good =
          check(r.mapped, "the window was not shown") &&
          check(r.status.has_value() && *r.status == c.status, "the exit status is not the case's") &&
          check((r.err.find("writing the save file failed") != std::string::npos) ==
                    (c.status == 1),
                "the failed final save is reported wrongly") &&
          check(logLast == c.lastWord, "the day's log's last word on the save file is wrong") &&
          check(consoleLast == c.lastWord, "the console's last word on the save file is wrong");
      ::umount2((data / "log").c_str(), MNT_DETACH);
      ::umount2(data.c_str(), MNT_DETACH);
      return good ? 0 : 1;
    });
    if (!status) GTEST_SKIP() << "no right to mount here";
    EXPECT_EQ(*status, 0) << "see the lines above";
  }
}

// A data folder on a read-only file system or on a full disk: the app
// starts, shows its window and runs; it says once which file it cannot
// write and why; the save file is left as it was; the exit reports the
// final save that could not be written.
TEST(Startup, ReadOnlyOrFullDataFolderStartsAndSaysWhy) {
  const std::string before = R"({"app_system": {"upload_interval": 2.0}})";
  struct Case {
    const char* name;
    const char* reason;
    bool (*breakIt)(const std::filesystem::path& data, const std::string& saved);
    bool noDataFolder;  // the app's folder cannot take one
  } cases[] = {
      {"read-only file system", "Read-only file system",
       [](const std::filesystem::path& data, const std::string& saved) {
         testing::WriteFileText(data / "quenbyappdata.json", saved);
         return testing::MountReadOnly(data);
       },
       false},
      {"full disk", "No space left on device",
       [](const std::filesystem::path& data, const std::string& saved) {
         return testing::MountFullDisk(data, 256 << 10, 0, [&] {
           testing::WriteFileText(data / "quenbyappdata.json", saved);
         });
       },
       false},
      {"read-only app folder and no data folder yet", "Read-only file system",
       [](const std::filesystem::path& data, const std::string&) {
         std::filesystem::remove_all(data);
         return testing::MountReadOnly(data.parent_path());
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<int> status = testing::RunWithPrivateMounts([&] {
      Folders run;
      const auto data = run.app.dataDir();
      std::filesystem::create_directories(data);
      if (!c.breakIt(data, before)) return testing::kCannotMount;
      const ClosedRun r = RunAndClose(run);
      auto check = [&](bool ok, const std::string& what) {
        if (!ok)
          std::fprintf(stderr, "%s: %s\n--- out:\n%s\n--- err:\n%s\n", c.name, what.c_str(),
                       r.out.c_str(), r.err.c_str());
        return ok;
      };
      const auto lines = Lines(r.out);
      bool ok =
          check(r.mapped, "the window was not shown") &&
          check(r.status.has_value() && *r.status == 1, "the exit is not status 1") &&
          check(CountLines(lines, "Savefile cannot be written: ") == 1,
                "the save failure is not said once") &&
          // The log is written when its buffer fills or at the end,
          // which the failed final save stops: said once at most.
          check(CountLines(lines, "Log file cannot be written: ") <= 1,
                "the log failure is said more than once") &&
          check(CountLines(lines, "Create new Logfile") <= 1,
                "a log file is announced more than once") &&
          check(r.out.find(c.reason) != std::string::npos, "the reason is not given") &&
          check(r.err.find("QuenbyApp: writing the save file failed: ") != std::string::npos,
                "the failed final save is not reported") &&
          // The log folder is on the same disk: its held lines are lost
          // too, and that is said after the save file's line.
          check(r.err.find("QuenbyApp: writing the log file failed: ") != std::string::npos &&
                    r.err.find("QuenbyApp: writing the log file failed: ") >
                        r.err.find("QuenbyApp: writing the save file failed: "),
                "the failed final log write is not reported after the save's") &&
          check(r.err.find(c.reason, r.err.find("QuenbyApp: writing the log file failed: ")) !=
                    std::string::npos,
                "the log write's reason is not given") &&
          (c.noDataFolder ? check(std::count(lines.begin(), lines.end(),
                                             "Savefile cannot be written: cannot create folder " +
                                                 data.string() + ": " + c.reason) == 1,
                                  "the data folder and its reason are not said") &&
                                check(!std::filesystem::exists(data), "a data folder was made")
                          : check(testing::ReadFileText(data / "quenbyappdata.json") == before,
                                  "the save file changed"));
      // So the temporary folders can go.
      ::umount2((c.noDataFolder ? data.parent_path() : data).c_str(), MNT_DETACH);
      return ok ? 0 : 1;
    });
    if (!status) GTEST_SKIP() << "no right to mount here";
    EXPECT_EQ(*status, 0) << "see the lines above";
  }
}

// A data folder that turns read-only, its log folder still writable: the
// exit cannot save, and the day's log ends its words on the save file with
// what the ended run left out of it and since when, never with a promise to
// save later, whether the failure was said long before or only at the exit.
TEST(Startup, TheDaysLogEndsOnWhatTheEndedRunLeftOut) {
  struct Case {
    const char* name;
    bool fromTheStart;  // else: after the plugin's first save, right before the close
  } cases[] = {
      {"read-only from the start, said long before the exit", true},
      {"read-only right before the close", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<int> status = testing::RunWithPrivateMounts([&] {
      Folders run;
      TempDir logs;  // the log folder's writable home
      const auto data = run.app.dataDir();
      const std::filesystem::path save = data / "quenbyappdata.json";
      std::filesystem::create_directories(data / "log");
      std::filesystem::create_directories(data / "plugin");
      testing::WriteFileText(save, R"({"app_system": {"upload_interval": 2.0}})");
      run.app.AddPlugin("p0", "Saver",
                        "import pluginHelper\nimport time\nn = 0\n"
                        "while pluginHelper.CheckExit():\n"
                        "    n += 1\n    pluginHelper.SaveValue('k', n)\n    time.sleep(0.1)\n");
      auto breakIt = [&] {
        return testing::MountReadOnly(data.string()) &&
               ::mount(logs.path().c_str(), (data / "log").c_str(), nullptr, MS_BIND, nullptr) == 0;
      };
      if (c.fromTheStart && !breakIt()) return testing::kCannotMount;
      const double started = std::floor(static_cast<double>(std::time(nullptr)));
      bool broken = true;
      ClosedRun r;
      {
        PrivateXServer x;
        WindowWatcher wm(x.display());
        ChildProcess proc(run.app.exe(), run.cwd.path(),
                          {{"DISPLAY", x.display()}, {"HOME", run.home.path().string()}});
        const auto window = wm.WaitForMapped("QuenbyApp", 60);
        r.mapped = window.has_value();
        if (r.mapped && !c.fromTheStart) {
          // The plugin saves before the disk changes under it.
          for (int i = 0; i < 600; ++i) {
            if (testing::ReadFileText(save).find("\"k_Saver\"") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          broken = breakIt();
        }
        // Closed once a save failed: a change the file lacks is there.
        for (int i = 0; broken && i < 600; ++i) {
          if (proc.Stdout().find("Savefile cannot be written: ") != std::string::npos) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (r.mapped) {
          wm.RequestClose(*window);
          r.status = proc.Wait(60);
        }
        r.out = proc.Stdout();
        r.err = proc.Stderr();
      }
      const double closed = static_cast<double>(std::time(nullptr));
      std::string log;
      for (const auto& e : std::filesystem::directory_iterator(logs.path()))
        log += testing::ReadFileText(e.path());
      ::umount2((data / "log").c_str(), MNT_DETACH);
      ::umount2(data.c_str(), MNT_DETACH);
      if (!broken) return testing::kCannotMount;
      auto check = [&](bool ok, const std::string& what) {
        if (!ok)
          std::fprintf(stderr, "%s: %s\n--- out:\n%s\n--- err:\n%s\n--- log:\n%s\n", c.name,
                       what.c_str(), r.out.c_str(), r.err.c_str(), log.c_str());
        return ok;
      };
      if (!check(r.mapped && r.status.has_value() && *r.status == 1, "not a run ending in 1"))
        return 1;
      bool ok = check(r.err.find("QuenbyApp: writing the save file failed: ") != std::string::npos,
                      "the failed final save is not reported") &&
                check(r.err.find("writing the log file failed") == std::string::npos,
                      "the log file was writable");
      // The day's log: its last entry on the save file says what the run
      // left out, since a time within the run.
      const size_t last = log.rfind(" Error    SaveFileError");
      const std::string tail = last == std::string::npos ? "" : log.substr(last);
      ok = check(last != std::string::npos, "no SaveFileError in the day's log") &&
           check(tail.find("SaveFileOk") == std::string::npos &&
                     tail.find("saved when writing works again") == std::string::npos,
                 "the last entry promises a later save") &&
           check(tail.find("The app ended with changes the save file does not hold,") !=
                     std::string::npos,
                 "the last entry does not say what the file lacks") &&
           ok;
      const size_t since = tail.find("made since ");
      ok = check(since != std::string::npos, "the last entry does not say since when") && ok;
      if (since != std::string::npos) {
        std::tm tm{};
        const std::string when = tail.substr(since + 11, 19);
        ok = check(::strptime(when.c_str(), "%Y-%m-%d %H:%M:%S", &tm) != nullptr &&
                       tail.compare(since + 30, 1, ".") == 0,
                   "not a time: " + when) &&
             ok;
        tm.tm_isdst = -1;
        const double t = static_cast<double>(std::mktime(&tm));
        ok = check(t >= started && t <= closed, "the time lies outside the run: " + when) && ok;
      }
      // The console's last word on the save file says the same.
      std::string consoleLast;
      for (const auto& l : Lines(r.out))
        if (l.rfind("Savefile ", 0) == 0 || l.rfind("The app ended with ", 0) == 0) consoleLast = l;
      ok = check(consoleLast.rfind("The app ended with changes the save file does not hold, made "
                                   "since ",
                                   0) == 0 &&
                     consoleLast.find(save.string()) != std::string::npos,
                 "the console's last word on the save file: " + consoleLast) &&
           ok;
      return ok ? 0 : 1;
    });
    if (!status) GTEST_SKIP() << "no right to mount here";
    EXPECT_EQ(*status, 0) << "see the lines above";
  }
}

// The desktop's light/dark answer is asked once however many places need
// it, and the window's deferred parts leave the start-up's console lines and
// the save file's keys in their order, even when the window closes the
// moment it is mapped.
TEST(Startup, DesktopAskedOnceAndOrderKept) {
  Folders run;
  run.app.AddPlugin("p0", "Idle0",
                    "import pluginHelper\nimport time\n"
                    "while pluginHelper.CheckExit():\n    time.sleep(0.05)\n");
  TempDir bin;
  const auto runs = bin.path() / "runs";
  testing::WriteFileText(bin.path() / "gsettings", "#!/bin/sh\necho \"$*\" >> '" + runs.string() +
                                                       "'\necho \"'prefer-dark'\"\n");
  std::filesystem::permissions(bin.path() / "gsettings", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  const ClosedRun r =
      RunAndClose(run, {{"GTK_THEME", std::nullopt},
                        {"PATH", bin.path().string() + ":" + (path ? path : "/usr/bin:/bin")}});
  ASSERT_TRUE(r.mapped) << r.out << r.err;
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 0) << r.err;

  EXPECT_EQ(testing::ReadFileText(runs), "get org.gnome.desktop.interface color-scheme\n");

  const std::vector<std::string> lines = LinesWithoutLogfileLine(r.out);
  std::vector<std::string> head = StartupHead(run);
  head.push_back("Setup Plugins");
  ASSERT_GE(lines.size(), head.size()) << r.out;
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << i;
  ExpectInOrder(lines, {"Setup Plugins", "pluginSelect: Idle0", "ShutdownTolvaneUploader",
                        "Textfile Write ok"});

  const auto store = nlohmann::ordered_json::parse(
      testing::ReadFileText(run.app.dataDir() / "quenbyappdata.json"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : store["app_system"].items()) keys.push_back(key);
  const std::vector<std::string> order = {"upload_interval",      "upload_retry_time",
                                          "appearance_mode",      "app_window_size",
                                          "current_access_token", "access_token"};
  EXPECT_EQ(keys, order);
  EXPECT_TRUE(store["app_system"]["current_access_token"].is_null());
  EXPECT_EQ(store["app_system"]["access_token"], nlohmann::ordered_json::object());
}

}  // namespace
}  // namespace quenby
