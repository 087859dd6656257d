// The crash module and the freeze heartbeat compiled again with
// AddressSanitizer and its leak check, as a sanitizer build of the program
// runs them: a report built now walks the stack word by word (which the
// sanitizer must not take for an overflow), and a heartbeat started and left
// running until exit frees its thread's signal stack by then (else the exit's
// leak check fails the run). A sanitizer report is the failure.
#include "runtime/debug/crash_trace.h"
#include "runtime/debug/freeze_heartbeat.h"
#include "runtime/platform/platform_time.h"

#include <cstdio>

// A caller with an array on its stack: the sanitizer guards the bytes
// around it, which the walk reads as it goes up the stack.
__attribute__((noinline)) size_t report_below_an_array() {
  volatile char guard[64];
  for (int i = 0; i < 64; i++) guard[i] = char(i);
  psx_crash_report_build("sanitizer run", 0);
  return psx_crash_report_length() + size_t(guard[0]);
}

int main() {
  psx_crash_trace_install_handlers();     // as the program starts
  psx_crash_set_output_dir_for_test(-1);  // nothing written
  if (report_below_an_array() == 0) {
    std::fprintf(stderr, "no report built\n");
    return 1;
  }
  freeze_heartbeat_start("asan");
  plat_sleep_us(350000);  // a few ticks
  std::printf("asan_debug_exit: report of %zu bytes, heartbeat ran\n", psx_crash_report_length());
  return 0;
}
