// The dump's own memory: the peak of what the heap holds while
// tokenprotect::DumpForLog masks the beginning of a damaged file (2 MiB
// as the log gets it), beyond the file's text itself, as MiB and as a
// multiple of the 2 MiB it reads. Counted by this program's operator new.
// The long runs fill a file that fits the dump (the cut falls before a
// run), so they are shown or hidden whole.
//
//   build/tool_dump_memory [shape ...]     (default: every shape)
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/file/tokenprotect.h"

namespace {

size_t gNow = 0, gPeak = 0;

std::string Repeat(std::string_view head, std::string_view unit, size_t bytes) {
  std::string out(head);
  while (out.size() + unit.size() <= bytes) out += unit;
  return out;
}

}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  gNow += n;
  if (gNow > gPeak) gPeak = gNow;
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* b = static_cast<char*>(p) - 16;
  gNow -= *reinterpret_cast<size_t*>(b);
  std::free(b);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
  using quenby::tokenprotect::DumpForLog;
  using quenby::tokenprotect::kDumpBytes;
  const size_t bytes = 3 * kDumpBytes;  // cut: the dump reads its bound
  // A run that the cut would fall before: one that fits, shown whole.
  const size_t fits = kDumpBytes - 64;
  const struct {
    const char* name;
    const char* what;
    std::function<std::string()> make;
  } shapes[] = {
      {"long_run_words", "one run of words joined by '_' (shown whole)",
       [&] { return Repeat(R"({"x": ")", "count_sample_counter_", fits); }},
      {"long_run_camel", "one run of camelCase words (shown whole)",
       [&] { return Repeat(R"({"x": ")", "lastWorldVisited", fits); }},
      {"long_run_random", "one run of random hex (hidden whole)",
       [&] {
         std::string s = R"({"x": ")";
         unsigned x = 1;
         while (s.size() < fits) s += "0123456789abcdef"[(x = x * 1103515245 + 12345) >> 28];
         return s;
       }},
      {"mask_every_two", "short values after token names: a mask every two bytes",
       [&] {
         return Repeat("{", R"("access_token": [)" + Repeat("", "1,", 960) + "1], ", bytes);
       }},
      {"words", "plain words in a text never closed",
       [&] { return Repeat(R"({"app_system": {"x": ")", "abc def ", bytes); }},
  };
  std::printf("%-16s %9s %7s  %s\n", "shape", "peak MiB", "x 2 MiB", "what");
  for (const auto& s : shapes) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::string_view(argv[i]) == s.name;
    if (!wanted) continue;
    const std::string text = s.make();
    const size_t before = gNow;
    gPeak = gNow;
    { const std::vector<std::string> lines = DumpForLog(text); }
    const double peak = static_cast<double>(gPeak - before) / (1 << 20);
    std::printf("%-16s %9.2f %7.2f  %s\n", s.name, peak,
                peak * (1 << 20) / static_cast<double>(kDumpBytes), s.what);
  }
}
