/*
 * Slots the console's kernel fills with functions that do nothing but
 * return 0.
 */
#include <stdint.h>

static uint32_t k_return_zero(void) { return 0; }

#define ZERO(t, n) __typeof__(k_return_zero) bios_##t##_##n __attribute__((alias("k_return_zero")));
ZERO(a0, 57) ZERO(a0, 58) ZERO(a0, 59) ZERO(a0, 5a)
ZERO(a0, 73) ZERO(a0, 74) ZERO(a0, 75) ZERO(a0, 76) ZERO(a0, 77)
ZERO(a0, 79) ZERO(a0, 7a) ZERO(a0, 7b) ZERO(a0, 7d) ZERO(a0, 7f) ZERO(a0, 80)
ZERO(a0, 82) ZERO(a0, 83) ZERO(a0, 84) ZERO(a0, 85) ZERO(a0, 86) ZERO(a0, 87)
ZERO(a0, 88) ZERO(a0, 89) ZERO(a0, 8a) ZERO(a0, 8b) ZERO(a0, 8c) ZERO(a0, 8d)
ZERO(a0, 8e) ZERO(a0, 8f) ZERO(a0, b0) ZERO(a0, b1) ZERO(a0, b3)
ZERO(c0, 0e) ZERO(c0, 0f) ZERO(c0, 10) ZERO(c0, 11) ZERO(c0, 14)
