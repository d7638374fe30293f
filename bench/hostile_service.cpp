// The whole app against hostile loopback services: streaming to a service
// that answers with a 2 GB body, a gzip or zstd bomb, a trickle, garbage or
// a redirect, and a plugin calling HTTPAccess on a plain-http bomb. For each
// case it reports the app's peak resident memory (VmHWM), its most threads,
// whether it stayed up, exited cleanly when its window was closed, and wrote
// the final save.
//
//   xvfb-run is not needed: each run has its own X server.
//   build/bench_hostile_service [--app DIR] [--seconds N] [case ...]
//
// --app takes QuenbyApp and resource/ from DIR instead of the build folder
// (to measure another build). The app runs under an address-space cap of
// 6 GiB, so a build without answer caps fails there instead of exhausting
// the machine.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/exepath.h"
#include "support/app_process.h"
#include "support/https_fake.h"
#include "support/temp_dir.h"

namespace {

using namespace quenby::testing;
namespace fs = std::filesystem;

constexpr uint64_t kTwoGB = uint64_t{2} << 30;
constexpr uint64_t kEightGB = uint64_t{8} << 30;

struct Case {
  std::string name;
  FakeAnswer answer;
  HttpsFake::Mode mode = HttpsFake::Mode::kHttps;
  bool plugin_fetch = false;  // a plugin fetches from it; else the app streams to it
};

std::vector<Case> Cases() {
  return {
      {"2 GB body", {.stream_bytes = kTwoGB}},
      {"gzip bomb (8 GB decoded)", {.coding = "gzip", .stream_bytes = kEightGB}},
      {"zstd bomb (8 GB decoded)", {.coding = "zstd", .stream_bytes = kEightGB}},
      {"trickle (1 byte / 0.2 s)", {.body = std::string(4096, 'x'), .trickle = 0.2}},
      {"garbage (2 GB, not HTTP)", {.stream_bytes = kTwoGB, .raw = "garbage, not HTTP "}},
      {"redirect with a 2 GB body",
       {.status = 302, .headers = {{"Location", "/again"}}, .stream_bytes = kTwoGB}},
      {"plugin HTTPAccess, plain-http gzip bomb",
       {.coding = "gzip", .stream_bytes = kEightGB},
       HttpsFake::Mode::kHttp,
       true},
      {"plugin HTTPAccess, plain-http 2 GB body",
       {.stream_bytes = kTwoGB},
       HttpsFake::Mode::kHttp,
       true},
  };
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long StatusKib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return -1;
}

// Presses the main window's "Start Streaming" button (its place in the
// default 900x600 layout) as a user's pointer would.
void ClickStartStreaming(const std::string& display, ::Window win) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  int x = 0, y = 0;
  ::Window child;
  XTranslateCoordinates(d, win, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XTestFakeMotionEvent(d, -1, x + 810, y + 408, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XFlush(d);
  XCloseDisplay(d);
}

void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

constexpr const char* kSender =
    "import pluginHelper\nimport time\n"
    "while pluginHelper.CheckExit():\n"
    "    pluginHelper.SendTolvane('tick', 7, 0)\n"
    "    time.sleep(0.01)\n";

std::string Fetcher(const std::string& url) {
  return "import pluginHelper\nimport time\n"
         "while pluginHelper.CheckExit():\n"
         "    try:\n"
         "        r = pluginHelper.HTTPAccess(url='" +
         url +
         "')\n"
         "        print('fetched', len(r.text))\n"
         "    except Exception as e:\n"
         "        print('fetch failed:', type(e).__name__, e)\n"
         "    time.sleep(0.2)\n";
}

struct Result {
  long peak_kib = -1;
  long max_threads = 0;
  bool streamed = false;
  bool alive = false;
  std::string exit = "-";
  bool saved = false;
  size_t requests = 0;
  std::string note;
};

Result Run(const Case& c, const fs::path& from, PrivateXServer& x, double seconds) {
  HttpsFake fake({c.answer}, c.mode);
  fake.SetRecordBodies(false);
  TempDir dir;
  const fs::path install = dir.path() / "app";
  fs::create_directories(install);
  fs::copy_file(from / "QuenbyApp", install / "QuenbyApp");
  fs::copy(from / "resource", install / "resource", fs::copy_options::recursive);
  const fs::path data = install / "QuenbyAppData";
  WriteText(data / "quenbyappdata.json", "{\"app_system\": {\"servicehost\": \"" + fake.host() +
                                             "\", \"current_access_token\": \"bench-token\", "
                                             "\"upload_target_instance_id\": \"inst\"}}");
  const std::string plugin = c.plugin_fetch ? Fetcher(fake.url("/big")) : kSender;
  WriteText(data / "plugin" / "p" / "plugin.json",
            R"({"plugin_name": "Hostile", "plugin_file": "main.py", "load": true})");
  WriteText(data / "plugin" / "p" / "main.py", plugin);

  // The app inherits the cap; the X server and the fake were started before.
  rlimit old{};
  getrlimit(RLIMIT_AS, &old);
  rlimit cap = old;
  cap.rlim_cur = rlim_t{6} << 30;
  setrlimit(RLIMIT_AS, &cap);
  WindowWatcher wm(x.display());
  ChildProcess app(install / "QuenbyApp", install,
                   {{"DISPLAY", x.display()},
                    {"HOME", dir.path().string()},
                    {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                    {"CURL_CA_BUNDLE", fake.ca_file()},
                    {"SSL_CERT_FILE", std::nullopt},
                    {"no_proxy", "127.0.0.1,localhost"},
                    {"NO_PROXY", "127.0.0.1,localhost"}});
  setrlimit(RLIMIT_AS, &old);

  Result r;
  const auto window = wm.WaitForMapped("QuenbyApp", 60);
  if (!window) {
    r.note = "window never mapped";
    app.Kill();
    return r;
  }
  if (!c.plugin_fetch) {
    for (int i = 0; i < 10 && !r.streamed; ++i) {
      ClickStartStreaming(x.display(), *window);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      r.streamed = app.Stdout().find("> StartUploader") != std::string::npos;
    }
  }
  const double end = Now() + seconds;
  r.alive = true;
  while (Now() < end) {
    if (app.Wait(0.5)) {
      r.alive = false;
      break;
    }
    r.peak_kib = std::max(r.peak_kib, StatusKib(app.pid(), "VmHWM:"));
    r.max_threads = std::max(r.max_threads, StatusKib(app.pid(), "Threads:"));
  }
  r.requests = fake.requests().size();
  const fs::path save = data / "quenbyappdata.json";
  if (r.alive) {
    r.peak_kib = std::max(r.peak_kib, StatusKib(app.pid(), "VmHWM:"));
    std::error_code ec;
    const auto before = fs::last_write_time(save, ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    wm.RequestClose(*window);
    const auto status = app.Wait(90);
    if (!status) {
      r.exit = "hung";
      app.Kill();
    } else {
      r.exit = std::to_string(*status);
      r.saved = fs::last_write_time(save, ec) > before && !ec;
    }
  } else {
    const auto status = app.Wait(0);
    r.exit = status ? "died " + std::to_string(*status) : "died";
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path from = quenby::platform::ExecutableDir();
  double seconds = 40;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--app" && i + 1 < argc) {
      from = argv[++i];
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::stod(argv[++i]);
    } else {
      only.push_back(a);
    }
  }
  PrivateXServer x;
  std::printf("%-42s %10s %8s %9s %6s %8s %6s %9s\n", "case", "peak MiB", "threads", "streamed",
              "alive", "exit", "saved", "requests");
  for (const Case& c : Cases()) {
    bool wanted = only.empty();
    for (const auto& o : only) wanted = wanted || c.name.find(o) != std::string::npos;
    if (!wanted) continue;
    Result r = Run(c, from, x, seconds);
    std::printf("%-42s %10.1f %8ld %9s %6s %8s %6s %9zu %s\n", c.name.c_str(), r.peak_kib / 1024.0,
                r.max_threads, c.plugin_fetch ? "-" : (r.streamed ? "yes" : "NO"),
                r.alive ? "yes" : "NO", r.exit.c_str(), r.saved ? "yes" : "NO", r.requests,
                r.note.c_str());
    std::fflush(stdout);
  }
  return 0;
}
