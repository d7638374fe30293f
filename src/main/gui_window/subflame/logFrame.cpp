/*
 * Turns a log entry into a coloured row whose text stays within fixed bounds. updateFrame takes
 * the fill from LogModelColor and the text from BoundLogRowText, which passes its lines through
 * AppendBoundedLine. The row remembers the type and text it last showed and touches the widgets
 * only when one differs, so changing the fill or label elsewhere would leave that record out of
 * step.
 */
#include "main/gui_window/subflame/logFrame.h"

#include "ui/theme.h"

namespace quenby::logFrame {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026

// Appends `line` to `out`, cut after kMaxLineChars code points.
void AppendBoundedLine(std::string& out, std::string_view line) {
  std::size_t points = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const bool lead = (c & 0xC0) != 0x80;
    // Only lead bytes are counted, so the cut falls between characters. At 300 a line is kept
    // whole; the 301st lead byte finds the count at 300 and ends it.
    if (lead && points++ == kMaxLineChars) {
      out.append(line.substr(0, i));
      out.append(kEllipsis);
      return;
    }
  }
  out.append(line);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> LogModelColor(const std::string& logtype) {
  if (logtype == "log") return std::pair<std::string, std::string>{"#EAEAEA", "#545454"};
  if (logtype == "warn") return std::pair<std::string, std::string>{"#F6E47B", "#A89635"};
  if (logtype == "error") return std::pair<std::string, std::string>{"#FF8F92", "#C63E42"};
  return std::nullopt;
}

std::string BoundLogRowText(const std::vector<std::string>& loglines) {
  std::string out;
  std::size_t shown = 0;
  bool first = true;
  for (const std::string& text : loglines) {
    std::string_view rest(text);
    while (true) {
      const auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      // Tested before the append, so exactly 20 lines get no ellipsis and the 21st brings it.
      if (shown == kMaxRowLines) {
        out.append("\n").append(kEllipsis);
        return out;
      }
      if (!first) out.push_back('\n');
      first = false;
      AppendBoundedLine(out, line);
      ++shown;
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return out;
}

guiLogModel::guiLogModel(const ui::Widget& master) : ui::Frame(master) {
  grid_columnconfigure(1, {{"weight", 1}});
  configure({{"corner_radius", 10}});
  logText = ui::Label(*this, {{"text", ""}, {"justify", "left"}});
  logText.grid({{"row", 0}, {"column", 0}, {"padx", 10}, {"pady", 6}, {"sticky", "we"}});
}

void guiLogModel::updateFrame(const datamodel::LogModel& logmodel) {
  if (shownType_ != logmodel.logtype) {
    const auto colour = LogModelColor(logmodel.logtype);
    configure(
        {{"fg_color", colour ? ui::Pair(colour->first, colour->second) : Value("transparent")}});
    shownType_ = logmodel.logtype;
  }
  std::string text = BoundLogRowText(logmodel.LineTexts());
  if (shownText_ != text) {
    logText.configure({{"text", text}});
    shownText_ = std::move(text);
  }
}

}  // namespace quenby::logFrame
