#pragma once
// One row of the log panel (guiLogModel) and the colour of each log type.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/datamodel.h"
#include "ui/widget.h"

namespace quenby::logFrame {

// One row of the log panel: a rounded frame in the colour of the entry's
// type holding one left-justified label. Rows are made once with the panel
// and afterwards only refilled. GUI thread only.
class guiLogModel : public ui::Frame {
 public:
  explicit guiLogModel(const ui::Widget& master);
  guiLogModel(const guiLogModel&) = delete;
  guiLogModel& operator=(const guiLogModel&) = delete;

  // Shows `logmodel`: its type's colour (no fill of its own for an unknown
  // type) and its lines, one label line each, bounded by BoundLogRowText.
  void updateFrame(const datamodel::LogModel& logmodel);

  ui::Label logText;
  // Whether the panel has packed this row (rows are never hidden again).
  bool shown = false;

 private:
  // What the row shows now, so that an unchanged refill costs no redraw.
  std::optional<std::string> shownType_;
  std::optional<std::string> shownText_;
};

// Background pair (light, dark) for a log type; nothing for an unknown type,
// whose row then has no fill of its own ("transparent").
std::optional<std::pair<std::string, std::string>> LogModelColor(const std::string& logtype);

// Bounds on what one row shows. A Tk window larger than about 32,767 pixels
// ends the process with an X error, and 50 rows of a few thousand lines, or
// one line of a megabyte, get there. The entry itself is never changed.
constexpr std::size_t kMaxRowLines = 20;
constexpr std::size_t kMaxLineChars = 300;  // code points

// The label text of a row: `loglines` joined with "\n", where every line
// (also lines inside a text that holds "\n") is cut after kMaxLineChars code
// points with "…" appended, and after kMaxRowLines lines a last line "…"
// stands for the rest. UTF-8 sequences are never split.
std::string BoundLogRowText(const std::vector<std::string>& loglines);

}  // namespace quenby::logFrame
