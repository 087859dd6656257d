/*
 * Smallest complete guest program: prints a greeting, runs a few checks
 * that exercise the support layer (string routines, .data and .bss set-up,
 * 64-bit division helpers, the block and range checks) and finishes with the DONE line.
 */
#include "guest/lib/testlib.h"

static uint32_t s_zeroed[16];
static uint32_t s_initialised = 0x12345678u;

int main(void) {
  guest_puts("hello from the guest\n");

  uint32_t any = 0;
  for (int i = 0; i < 16; i++) any |= s_zeroed[i];
  check_eq("bss_cleared", any, 0);
  check_eq("data_loaded", s_initialised, 0x12345678u);

  char buf[8];
  memset(buf, 'x', sizeof buf);
  memcpy(buf, "abc", 4);
  check_eq("strlen", (uint32_t)strlen(buf), 3);
  check("memcmp", memcmp(buf, "abc", 4) == 0 && memcmp(buf, "abd", 3) < 0);
  guest_check_mem("memcpy_tail", buf + 4, "xxxx", 4);
  guest_check_range("strlen_range", (uint32_t)strlen(buf), 1, 7);

  volatile uint64_t big = 0x123456789ABCDEF0ull;
  volatile uint64_t div = 0x10001ull;
  check_eq("udivdi3_lo", (uint32_t)(big / div), (uint32_t)(0x123456789ABCDEF0ull / 0x10001ull));
  check_eq("umoddi3", (uint32_t)(big % div), (uint32_t)(0x123456789ABCDEF0ull % 0x10001ull));
  return 0;
}
