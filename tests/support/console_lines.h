#pragma once
// What a run printed, line by line, for the tests of whole runs.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace quenby::testing {

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Fails unless `wanted` are lines of `lines`, in this order.
inline void ExpectInOrder(const std::vector<std::string>& lines,
                          const std::vector<std::string>& wanted) {
  std::size_t at = 0;
  for (const auto& w : wanted) {
    while (at < lines.size() && lines[at] != w) ++at;
    ASSERT_LT(at, lines.size()) << "missing or out of order: " << w;
    ++at;
  }
}

}  // namespace quenby::testing
