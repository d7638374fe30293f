#include "update/appupdate.h"

#include <cstdio>

namespace quenby::appupdate {

void UpdateCheck() {
  std::fputs("UpdateCheck ok\n", stdout);
  std::fflush(stdout);
}

}  // namespace quenby::appupdate
