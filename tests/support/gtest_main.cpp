#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // A closed pipe in a test must fail that test, not kill the runner.
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
