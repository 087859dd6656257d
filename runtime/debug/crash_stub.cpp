// Fatal halt (stand-in until crash reporting lands): report and exit 1.
#include "runtime/debug/crash.h"

#include <cstdio>
#include <cstdlib>

void psx_fatal_halt(const char* msg) {
  std::fprintf(stderr, "FATAL: %s\n", msg ? msg : "(fatal)");
  std::fflush(stderr);
  std::exit(1);
}
