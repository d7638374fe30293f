// Runs what exists of the program so far: load the store (which rotates the
// log folder), then shut down. The full start-up sequence replaces this.
#include <csignal>
#include <cstdio>

#include "core/file/savemanager.h"

int main() {
  // A closed standard output must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  quenby::savemanager::LoadAppData();
  std::puts("Start QuenbyApp...");
  std::fflush(stdout);
  quenby::savemanager::Shutdown();
  return 0;
}
