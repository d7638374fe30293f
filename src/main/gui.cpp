#include "main/gui.h"

#include <algorithm>

namespace quenby::gui {
namespace {

constexpr const char* kDefaultSize = "900x600";
constexpr long kMaxSide = 16384;

bool IsSide(const std::string& s) {
  if (s.empty() || s.size() > 5) return false;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const long v = std::stol(s);
  return v >= 1 && v <= kMaxSide;
}

}  // namespace

std::string CutSizeFromGeometry(const std::string& geometry) {
  std::string s = geometry;
  std::replace(s.begin(), s.end(), '+', ' ');
  std::replace(s.begin(), s.end(), '-', ' ');
  return s.substr(0, s.find(' '));
}

bool IsWindowSizeText(const std::string& size) {
  const auto x = size.find('x');
  if (x == std::string::npos) return false;
  return IsSide(size.substr(0, x)) && IsSide(size.substr(x + 1));
}

std::optional<std::string> SizeToStore(const std::string& geometry, bool mapped) {
  if (!mapped) return std::nullopt;
  std::string size = CutSizeFromGeometry(geometry);
  if (!IsWindowSizeText(size)) return std::nullopt;
  return size;
}

std::string WindowSizeOrDefault(const Value& stored) {
  if (stored.is_string() && IsWindowSizeText(stored.get<std::string>())) return stored.get<std::string>();
  return kDefaultSize;
}

std::string AppearanceModeOrDefault(const Value& stored) {
  if (stored.is_string()) return stored.get<std::string>();
  return "system";
}

}  // namespace quenby::gui
