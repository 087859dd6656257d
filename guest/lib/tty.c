/*
 * Console output and the test-result reporter.
 *
 * Output goes one byte store per character to the DUART Tx holding
 * register A (GUEST_TTY_ADDR). No status polling: the runtime takes every
 * byte at once, and real hardware without the expansion board ignores the
 * stores. The reporter's counters live in .bss, which crt0 clears, so a
 * program starts at pass=0 fail=0.
 */
#include "guest.h"

static uint32_t s_pass;
static uint32_t s_fail;

void guest_putc(char c) { guest_write8(GUEST_TTY_ADDR, (uint8_t)c); }

void guest_puts(const char *s) {
  while (*s) guest_putc(*s++);
}

void guest_print_hex(uint32_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  guest_putc('0');
  guest_putc('x');
  for (int shift = 28; shift >= 0; shift -= 4) guest_putc(kDigits[(v >> shift) & 0xF]);
}

void guest_print_udec(uint32_t v) {
  char buf[10];
  int n = 0;
  do {
    buf[n++] = (char)('0' + v % 10u);
    v /= 10u;
  } while (v);
  while (n) guest_putc(buf[--n]);
}

void guest_print_dec(int32_t v) {
  uint32_t u = (uint32_t)v;
  if (v < 0) {
    guest_putc('-');
    u = 0u - u; /* also right for INT32_MIN */
  }
  guest_print_udec(u);
}

void guest_pass(const char *name) {
  s_pass++;
  guest_puts("PASS ");
  guest_puts(name);
  guest_putc('\n');
}

void guest_fail(const char *name, const char *detail) {
  guest_fail_begin(name);
  if (detail && *detail) {
    guest_putc(' ');
    guest_puts(detail);
  }
  guest_putc('\n');
}

void guest_fail_begin(const char *name) {
  s_fail++;
  guest_puts("FAIL ");
  guest_puts(name);
}

int guest_check_eq(const char *name, uint32_t got, uint32_t want) {
  if (got == want) {
    guest_pass(name);
    return 1;
  }
  guest_fail_begin(name);
  guest_puts(" got=");
  guest_print_hex(got);
  guest_puts(" want=");
  guest_print_hex(want);
  guest_putc('\n');
  return 0;
}

int guest_check(const char *name, int ok) {
  if (ok) {
    guest_pass(name);
    return 1;
  }
  guest_fail(name, "");
  return 0;
}

uint32_t guest_pass_count(void) { return s_pass; }
uint32_t guest_fail_count(void) { return s_fail; }

void guest_done(void) {
  guest_puts("DONE pass=");
  guest_print_udec(s_pass);
  guest_puts(" fail=");
  guest_print_udec(s_fail);
  guest_putc('\n');
  for (;;) {
  }
}

void guest_exit(int code) {
  if (code != 0) {
    s_fail++;
    guest_puts("FAIL main returned=");
    guest_print_hex((uint32_t)code);
    guest_putc('\n');
  }
  guest_done();
}
