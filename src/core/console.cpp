/*
 * Builds each line, end included, before taking the process-wide lock, so only the write and flush
 * are serialized.
 */
#include "core/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace quenby::console {

void PrintLine(std::string_view text) {
  static std::mutex mu;
  std::string line(text);
  line += '\n';
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace quenby::console
