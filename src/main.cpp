// Runs what exists of the program so far: load the store (which rotates the
// log folder), then shut down. The full start-up sequence replaces this.
#include <csignal>
#include <cstdio>
#include <exception>

#include "core/console.h"
#include "core/file/savemanager.h"

int main() {
  // A closed standard output must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    quenby::savemanager::LoadAppData();
    quenby::console::PrintLine("Start QuenbyApp...");
    quenby::savemanager::Shutdown();
  } catch (const std::exception& e) {
    quenby::console::PrintLine(e.what());
    return 1;
  }
  return 0;
}
