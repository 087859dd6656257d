/*
 * Guest side of the interpreter benchmark: runs the shared workload and
 * prints its digest, so the host run can check it computed the same thing.
 */
#include "guest/bench/workload.h"
#include "guest/lib/guest.h"

static uint32_t s_buf[WORKLOAD_WORDS];

int main(void) {
  uint32_t d = workload_round(s_buf, 12345u);
  guest_puts("digest ");
  guest_print_hex(d);
  guest_putc('\n');
  return 0;
}
