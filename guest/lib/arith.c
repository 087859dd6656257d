/*
 * The libgcc helpers gcc calls for 64-bit division and a few bit
 * operations the R3000 has no instruction for. The cross compiler's own
 * libgcc is built for Linux (PIC, abicalls) and is not linked.
 *
 * Division is a plain shift-and-subtract loop: at most 64 steps, enough
 * for test programs. Division by zero returns an all-ones quotient and the
 * dividend as remainder, like the R3000's DIVU does for 32 bits, instead of
 * trapping (a BREAK would be a fatal fault in the runtime). Not provided:
 * soft-float (guest programs do not use floating point).
 */
#include "guest.h"

uint64_t __udivmoddi4(uint64_t num, uint64_t den, uint64_t *rem);
uint64_t __udivdi3(uint64_t a, uint64_t b);
uint64_t __umoddi3(uint64_t a, uint64_t b);
int64_t __divdi3(int64_t a, int64_t b);
int64_t __moddi3(int64_t a, int64_t b);
int __clzsi2(uint32_t x);
int __ctzsi2(uint32_t x);
uint32_t __bswapsi2(uint32_t x);
uint64_t __bswapdi2(uint64_t x);

uint64_t __udivmoddi4(uint64_t num, uint64_t den, uint64_t *rem) {
  if (den == 0) {
    if (rem) *rem = num;
    return ~(uint64_t)0;
  }
  uint64_t q = 0, r = 0;
  for (int i = 63; i >= 0; i--) {
    /* A remainder with its top bit set is already >= den once shifted. */
    uint64_t carry = r >> 63;
    r = (r << 1) | ((num >> i) & 1u);
    if (carry || r >= den) {
      r -= den;
      q |= (uint64_t)1 << i;
    }
  }
  if (rem) *rem = r;
  return q;
}

uint64_t __udivdi3(uint64_t a, uint64_t b) { return __udivmoddi4(a, b, 0); }

uint64_t __umoddi3(uint64_t a, uint64_t b) {
  uint64_t r;
  __udivmoddi4(a, b, &r);
  return r;
}

static uint64_t abs64(int64_t v) { return v < 0 ? 0u - (uint64_t)v : (uint64_t)v; }

int64_t __divdi3(int64_t a, int64_t b) {
  uint64_t q = __udivmoddi4(abs64(a), abs64(b), 0);
  return ((a < 0) != (b < 0)) ? (int64_t)(0u - q) : (int64_t)q;
}

int64_t __moddi3(int64_t a, int64_t b) {
  uint64_t r;
  __udivmoddi4(abs64(a), abs64(b), &r);
  return a < 0 ? (int64_t)(0u - r) : (int64_t)r;
}

int __clzsi2(uint32_t x) {
  int n = 0;
  if (x == 0) return 32;
  while (!(x & 0x80000000u)) {
    x <<= 1;
    n++;
  }
  return n;
}

int __ctzsi2(uint32_t x) {
  int n = 0;
  if (x == 0) return 32;
  while (!(x & 1u)) {
    x >>= 1;
    n++;
  }
  return n;
}

uint32_t __bswapsi2(uint32_t x) {
  return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
}

uint64_t __bswapdi2(uint64_t x) {
  return ((uint64_t)__bswapsi2((uint32_t)x) << 32) | __bswapsi2((uint32_t)(x >> 32));
}
