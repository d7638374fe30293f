#include <cstdio>

int main() {
  std::puts("Start QuenbyApp...");
  return 0;
}
