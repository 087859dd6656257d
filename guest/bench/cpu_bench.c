/*
 * Guest side of the interpreter benchmark: runs the shared workload and
 * prints its digest, so the host run can check it computed the same thing.
 */
#include "guest/bench/workload.h"
#include "guest/lib/guest.h"

static uint32_t s_buf[WORKLOAD_WORDS];

/* The work the host build times, out of line and main's first call, so the
   benchmark times exactly it (not the start-up code or the printing). */
__attribute__((noinline)) static uint32_t bench_round(void) { return workload_round(s_buf, 12345u); }

int main(void) {
  uint32_t d = bench_round();
  guest_puts("digest ");
  guest_print_hex(d);
  guest_putc('\n');
  return 0;
}
