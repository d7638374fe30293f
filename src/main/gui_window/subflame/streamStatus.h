#pragma once
// The stream-status box at the foot of the control column: a border that is
// red while uploading is on and grey while idle, and the time of the current
// streaming period as HH:MM:SS. It asks the uploader for the state at every
// tick; the control column ticks it when it starts or stops uploading, and
// while uploading is on it ticks itself every 100 ms. Idle, it sleeps.
#include <optional>
#include <string>

#include "ui/widget.h"

namespace quenby::streamStatus {

// Wall-clock seconds of the last tick at which uploading was off, or of the
// tick that first saw it on; 0 until the first tick. One box exists, so the
// start time belongs to the module. GUI thread only.
double STREAM_START_TIME();

// The box; the control column grids it. GUI thread only.
class StreamStatus : public ui::Frame {
 public:
  explicit StreamStatus(const ui::Widget& master, const ui::Options& options = {});
  StreamStatus(const StreamStatus&) = delete;
  StreamStatus& operator=(const StreamStatus&) = delete;

  // One tick: reads the uploader's flag, updates border and text and, while
  // uploading is on, arms the next tick 100 ms later (at its end, so a tick
  // that threw ends the chain). A tick called while one is armed replaces it.
  void UpdateStateBuffer();
  // True while a next tick is armed.
  bool ticking() const { return tickTimer_ != 0; }

  long long stream_time = 0;
  ui::Label app_lightmode_label;
  ui::Label stream_timer_text;

 private:
  std::optional<bool> shownStreaming_;
  std::string shownText_;
  int tickTimer_ = 0;  // the armed tick's id, 0 when none
};

// Whole seconds not above `seconds` (floor, also below zero). NaN gives 0;
// values beyond the range of long long are clamped.
long long FloorSeconds(double seconds);

// "HH:MM:SS" with floor division and non-negative remainders, each part at
// least two characters wide, hours uncapped: 59 -> "00:00:59",
// 360000 -> "100:00:00", -1 -> "-1:59:59".
std::string FormatStreamTime(long long t);

}  // namespace quenby::streamStatus
