/*
 * The A, B and C function tables and their default slots.
 *
 * Slot XX of table A is the C function bios_a0_XX (two lower-case hex
 * digits), likewise bios_b0_XX and bios_c0_XX. Each has a weak default here
 * that prints "bios: A(XXh) not provided" once on the console and returns 0;
 * a strong definition of the same name in any linked file fills the slot.
 * The tables live in kernel RAM (the A table at 0x200), so programs can
 * patch them as they do on the console.
 */
#include <stdint.h>

#include "bios/kernel.h"

#define K_TABLE_A 0xC0
#define K_TABLE_B 0x60
#define K_TABLE_C 0x20

static uint32_t s_reported[3][8];

static void put_hex2(unsigned v) {
  static const char digits[] = "0123456789ABCDEF";
  k_tty_raw(digits[(v >> 4) & 15]);
  k_tty_raw(digits[v & 15]);
}

uint32_t k_absent(uint32_t table, uint32_t n) {
  unsigned t = table == 0xA0 ? 0 : table == 0xB0 ? 1 : 2;
  unsigned bit = n & 0xFF;
  uint32_t *w = &s_reported[t][bit >> 5];
  if (n > 0xFF || !(*w & (1u << (bit & 31)))) {
    if (n <= 0xFF) *w |= 1u << (bit & 31);
    const char *p = "bios: ";
    while (*p) k_tty_raw(*p++);
    k_tty_raw("ABC"[t]);
    k_tty_raw('(');
    if (n > 0xFF) put_hex2(n >> 8);
    put_hex2(n);
    p = "h) not provided\n";
    while (*p) k_tty_raw(*p++);
  }
  return 0;
}

#define SLOT_DEF(t, T, n) \
  __attribute__((weak)) uint32_t bios_##t##_##n(void) { return k_absent(T, 0x##n); }
#define SLOT_REF(t, T, n) (uint32_t)bios_##t##_##n,

#define ROW16(M, t, T, h)                                                                       \
  M(t, T, h##0) M(t, T, h##1) M(t, T, h##2) M(t, T, h##3) M(t, T, h##4) M(t, T, h##5)          \
  M(t, T, h##6) M(t, T, h##7) M(t, T, h##8) M(t, T, h##9) M(t, T, h##a) M(t, T, h##b)          \
  M(t, T, h##c) M(t, T, h##d) M(t, T, h##e) M(t, T, h##f)

#define TABLE_A(M) \
  ROW16(M, a0, 0xA0, 0) ROW16(M, a0, 0xA0, 1) ROW16(M, a0, 0xA0, 2) ROW16(M, a0, 0xA0, 3) \
  ROW16(M, a0, 0xA0, 4) ROW16(M, a0, 0xA0, 5) ROW16(M, a0, 0xA0, 6) ROW16(M, a0, 0xA0, 7) \
  ROW16(M, a0, 0xA0, 8) ROW16(M, a0, 0xA0, 9) ROW16(M, a0, 0xA0, a) ROW16(M, a0, 0xA0, b)
#define TABLE_B(M) \
  ROW16(M, b0, 0xB0, 0) ROW16(M, b0, 0xB0, 1) ROW16(M, b0, 0xB0, 2) ROW16(M, b0, 0xB0, 3) \
  ROW16(M, b0, 0xB0, 4) ROW16(M, b0, 0xB0, 5)
#define TABLE_C(M) ROW16(M, c0, 0xC0, 0) ROW16(M, c0, 0xC0, 1)

TABLE_A(SLOT_DEF)
TABLE_B(SLOT_DEF)
TABLE_C(SLOT_DEF)

__attribute__((section(".a0table"), used)) uint32_t bios_a0_table[K_TABLE_A] = {TABLE_A(SLOT_REF)};
__attribute__((section(".b0table"), used)) uint32_t bios_b0_table[K_TABLE_B] = {TABLE_B(SLOT_REF)};
__attribute__((section(".c0table"), used)) uint32_t bios_c0_table[K_TABLE_C] = {TABLE_C(SLOT_REF)};
