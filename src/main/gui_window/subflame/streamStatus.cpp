#include "main/gui_window/subflame/streamStatus.h"

#include <cmath>
#include <limits>

#include "main/uploader.h"
#include "platform/clock.h"
#include "ui/theme.h"

namespace quenby::streamStatus {
namespace {

double g_streamStartTime = 0;

long long FloorDiv(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// From the remainder, not a - q * b: for the smallest long long that product
// overflows.
long long FloorMod(long long a, long long b) {
  long long r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

std::string Pad2(long long v) {
  std::string s = std::to_string(v);
  if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return s;
}

}  // namespace

long long FloorSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  const double f = std::floor(seconds);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (f >= 9223372036854775808.0) return std::numeric_limits<long long>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<long long>::min();
  return static_cast<long long>(f);
}

std::string FormatStreamTime(long long t) {
  const long long hours = FloorDiv(t, 3600);
  const long long minutes = FloorMod(FloorDiv(t, 60), 60);
  const long long seconds = FloorMod(t, 60);
  return Pad2(hours) + ":" + Pad2(minutes) + ":" + Pad2(seconds);
}

double STREAM_START_TIME() { return g_streamStartTime; }

StreamStatus::StreamStatus(const ui::Widget& master, const ui::Options& options)
    : ui::Frame(master, options) {
  configure({{"border_width", 2}});
  stream_time = 0;
  app_lightmode_label = ui::Label(*this, {{"text", "StreamTime"}});
  app_lightmode_label.grid({{"row", 0}, {"column", 0}, {"padx", 10}, {"pady", 5}, {"sticky", "w"}});
  stream_timer_text = ui::Label(*this, {{"text", "00:00:00"}});
  stream_timer_text.grid({{"row", 1}, {"column", 0}, {"padx", 10}, {"pady", 0}, {"sticky", "w"}});
  shownText_ = "00:00:00";
  UpdateStateBuffer();
}

void StreamStatus::UpdateStateBuffer() {
  if (tickTimer_) {
    after_cancel(tickTimer_);
    tickTimer_ = 0;
  }
  const bool streaming = uploader::GetUploaderStatus();
  const double now = platform::GetClock().WallSeconds();
  if (streaming) {
    // The box saw uploading off until this moment.
    if (!shownStreaming_.value_or(false)) g_streamStartTime = now;
    stream_time = FloorSeconds(now - g_streamStartTime);
  } else {
    stream_time = 0;
    g_streamStartTime = now;
  }
  // The border and the text are written only when they change: the same
  // picture as rewriting them at every tick, without ten redraws a second.
  if (shownStreaming_ != streaming) {
    configure({{"border_color",
                streaming ? ui::Pair("#cf2c2c", "#a91414") : ui::Pair("#a6a6a6", "#474747")}});
    shownStreaming_ = streaming;
  }
  std::string text = FormatStreamTime(stream_time);
  if (text != shownText_) {
    stream_timer_text.configure({{"text", text}});
    shownText_ = std::move(text);
  }
  // Idle, nothing changes until the control column reports a start.
  if (streaming)
    tickTimer_ = after(100, [this] {
      tickTimer_ = 0;
      UpdateStateBuffer();
    });
}

}  // namespace quenby::streamStatus
