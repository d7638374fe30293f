// Themed widgets against plain Tk: build 200 widgets, switch the appearance
// mode twice (plain Tk: reconfigure every widget's colours twice), destroy.
// Needs an X display: xvfb-run -a ./build/bench_ui_bench
#include <benchmark/benchmark.h>

#include <string>

#include "ui/test_support.h"
#include "ui/ui.h"

namespace ui = quenby::ui;

static void BM_Themed200AndTwoModeSwitches(benchmark::State& state) {
  auto& app = ui::testing::App();
  // Sets a known start: each pass goes dark and then back to light, so both switches change the
  // mode in every iteration, the first included.
  ui::SetAppearanceMode("light");
  for (auto _ : state) {
    ui::Frame holder(app, {{"fg_color", "transparent"}});
    holder.pack();
    for (int i = 0; i < 200; ++i) {
      // The remainder gives 67 frames, 67 labels and 66 buttons, the same mix and order as the
      // plain Tk benchmark, so the two timings compare like with like.
      switch (i % 3) {
        case 0:
          ui::Frame(holder, {{"width", 20}, {"height", 10}})
              .grid({{"row", i / 10}, {"column", i % 10}});
          break;
        case 1:
          ui::Label(holder, {{"text", "label"}}).grid({{"row", i / 10}, {"column", i % 10}});
          break;
        default:
          ui::Button(holder, {{"text", "button"}, {"width", 60}})
              .grid({{"row", i / 10}, {"column", i % 10}});
          break;
      }
    }
    ui::UpdateIdle();
    ui::SetAppearanceMode("dark");
    ui::UpdateIdle();
    ui::SetAppearanceMode("light");
    ui::UpdateIdle();
    holder.destroy();
    ui::UpdateIdle();
  }
}
BENCHMARK(BM_Themed200AndTwoModeSwitches)->Unit(benchmark::kMillisecond);

static void BM_PlainTk200AndTwoRecolours(benchmark::State& state) {
  ui::testing::App();
  for (auto _ : state) {
    ui::tcl::Call({"frame", ".plain"});
    ui::tcl::Call({"pack", ".plain"});
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
      std::string n = ".plain.w" + std::to_string(i);
      const char* kind = i % 3 == 0 ? "frame" : i % 3 == 1 ? "label" : "button";
      if (i % 3 == 0)
        ui::tcl::Call({kind, n, "-width", 20, "-height", 10});
      else
        ui::tcl::Call({kind, n, "-text", i % 3 == 1 ? "label" : "button"});
      // Ten to a row: widget 37 lands in row 3, column 7, and the last, 199, in row 19, column 9.
      ui::tcl::Call({"grid", n, "-row", i / 10, "-column", i % 10});
      names.push_back(n);
    }
    // Tk puts off layout and redrawing until it is idle; flushing here keeps that work inside the
    // timed pass and apart from the recolouring.
    ui::tcl::Call({"update", "idletasks"});
    for (const char* bg : {"#202020", "#f0f0f0"}) {
      for (size_t i = 0; i < names.size(); ++i) {
        // Names are stored in creation order, so the index still tells the kind. Frames are split
        // off because a Tk frame has no -foreground option and configure would fail.
        if (i % 3 == 0)
          ui::tcl::Call({names[i], "configure", "-background", bg});
        else
          ui::tcl::Call({names[i], "configure", "-background", bg, "-foreground", bg});
      }
      ui::tcl::Call({"update", "idletasks"});
    }
    // Takes the 200 children with it and frees the fixed name, which the next iteration creates
    // again.
    ui::tcl::Call({"destroy", ".plain"});
    ui::tcl::Call({"update", "idletasks"});
  }
}
BENCHMARK(BM_PlainTk200AndTwoRecolours)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
