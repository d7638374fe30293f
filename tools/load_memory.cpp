// What loading a damaged save file costs at start-up: the app's load
// (savemanager::LoadAppData, then the log written out) on generated damaged
// files of the given shapes and size, each in a child process of its own.
// For each it reports the peak resident memory the load added (VmHWM
// during the load minus the resident size before it), as MiB and as a
// multiple of the file, how much the day's log grew, and the time.
//
//   build/tool_load_memory [MiB] [shape ...]     (default: 64 MiB, every shape)
//
// The files go to a temporary folder that is removed afterwards.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file/savemanager.h"
#include "core/file/textfileio.h"

namespace fs = std::filesystem;
using namespace quenby;

namespace {

long StatusKib(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string name(field);
  while (std::getline(f, line))
    if (line.compare(0, name.size(), name) == 0) return std::atol(line.c_str() + name.size());
  return -1;
}

// `head`, then `unit` again and again up to `bytes`, then `tail`.
std::string Repeat(std::string_view head, std::string_view unit, size_t bytes,
                   std::string_view tail = "") {
  std::string out(head);
  out.reserve(bytes);
  while (out.size() + unit.size() + tail.size() <= bytes) out += unit;
  out += tail;
  return out;
}

struct Shape {
  const char* name;
  const char* what;
  std::function<std::string(size_t)> make;
};

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"words", "plain words in a text never closed",
       [](size_t n) { return Repeat(R"({"app_system": {"x": ")", "abc def ", n); }},
      {"token_lists", "lists under access_token, found in both readings",
       [](size_t n) { return Repeat("{", R"("access_token": [1, "ab", )", n); }},
      {"nul", "NUL bytes only", [](size_t n) { return std::string(n, '\0'); }},
      {"valid_then_damage", "a long valid beginning, then damage",
       [](size_t n) { return Repeat("[", R"([0, 1.5, "ab", {"k": null}], )", n - 1, "x"); }},
      {"deep", "nesting, [ over and over", [](size_t n) { return std::string(n, '['); }},
      {"cp1252_euro", "Windows-1252 euro signs: three UTF-8 bytes each",
       [](size_t n) { return Repeat(R"({"x": ")", "\x80", n); }},
      {"cp932_kana", "CP932 half-width katakana: three UTF-8 bytes each",
       [](size_t n) { return Repeat(R"({"x": ")", "\xB1", n); }},
      {"escapes", "\\u escapes of token characters and NUL",
       [](size_t n) { return Repeat(R"({"x": ")", R"(\u0041\u005f\u0000)", n); }},
      {"utf16_names", "the token name and values saved as UTF-16",
       [](size_t n) {
         std::string unit;
         for (char c : std::string_view(R"("access_token": ["Sk7Qx2", 5], )")) {
           unit += c;
           unit += '\0';
         }
         return Repeat("{\0", unit, n);
       }},
      {"c1", "C1 control characters, six log bytes each",
       [](size_t n) { return Repeat(R"({"x": ")", "\xC2\x9B", n); }},
      {"junk_between", "names with junk before their values",
       [](size_t n) { return Repeat("{", "\"access_token\"\\u003a\x01\"Sk7Q\", ", n); }},
      {"mask_every_two", "short values after token names: a mask every two bytes",
       [](size_t n) { return Repeat("{", R"("access_token": [)" + Repeat("", "1,", 480) + "1], ", n); }},
      {"valid_list", "valid JSON whose top level is a list (not an object)",
       [](size_t n) { return Repeat("[0", ", 0", n - 1, "]"); }},
  };
  return shapes;
}

struct Figures {
  long peakKib = 0;
  long baseKib = 0;
  uintmax_t logBytes = 0;
  double seconds = 0;
  bool ok = false;
};

// The load in a child process; its figures come back through a pipe.
Figures Measure(const fs::path& root, const Shape& shape, size_t bytes) {
  const fs::path app = root / shape.name;
  fs::create_directories(app / "QuenbyAppData");
  {
    const std::string text = shape.make(bytes);
    std::ofstream(app / "QuenbyAppData" / "quenbyappdata.json", std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  malloc_trim(0);
  std::fflush(stdout);  // nothing buffered is written twice after the fork
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    textfileio::SetAppPathForTesting(app);
    // Quiet: the load prints its console lines.
    (void)!std::freopen("/dev/null", "w", stdout);
    Figures f;
    f.baseKib = StatusKib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
    const auto start = std::chrono::steady_clock::now();
    savemanager::LoadAppData();
    textfileio::WriteLogFile();
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.peakKib = StatusKib("VmHWM:");
    std::error_code ec;
    f.logBytes = fs::file_size(textfileio::LOG_PATH(), ec);
    f.ok = true;
    (void)!write(fds[1], &f, sizeof f);
    _exit(0);
  }
  close(fds[1]);
  Figures f;
  if (read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f.ok = false;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(app);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 64;
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    if (std::isdigit(static_cast<unsigned char>(argv[i][0])))
      mib = std::strtoul(argv[i], nullptr, 10);
    else
      wanted.push_back(argv[i]);
  }
  const size_t bytes = mib << 20;
  char tmpl[] = "/tmp/quenby-load-memory-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path root(tmpl);
  std::printf("%-18s %10s %8s %12s %8s %8s  %s\n", "shape", "peak MiB", "x file", "log MiB",
              "x file", "seconds", "what");
  for (const Shape& shape : Shapes()) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), shape.name) == wanted.end())
      continue;
    const Figures f = Measure(root, shape, bytes);
    if (!f.ok) {
      std::printf("%-18s failed\n", shape.name);
      continue;
    }
    const double peak = static_cast<double>(f.peakKib - f.baseKib) / 1024.0;
    const double log = static_cast<double>(f.logBytes) / (1024.0 * 1024.0);
    std::printf("%-18s %10.1f %8.2f %12.2f %8.3f %8.2f  %s\n", shape.name, peak,
                peak / static_cast<double>(mib), log, log / static_cast<double>(mib), f.seconds,
                shape.what);
    std::fflush(stdout);
  }
  fs::remove_all(root);
  return 0;
}
