/*
 * Slots the console's kernel fills with functions that do nothing but
 * return 0, and the character-set lookup Krom2RawAdd.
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

/* B(51h) Krom2RawAdd(shiftjis_code): the ROM address of the character's
   16x15 bitmap (30 bytes), -1 for a code outside the two character sets
   (8140h..84BEh and 889Fh..9872h). This ROM carries no character sets:
   every valid code gets a blank bitmap, so text drawn from it stays empty
   instead of being read from wherever a failed lookup would point. */
static const uint8_t kBlankGlyph[32];

static uint32_t krom2_raw_add(uint32_t code) {
  code &= 0xFFFF;
  if ((code >= 0x8140 && code <= 0x84BE) || (code >= 0x889F && code <= 0x9872)) return (uint32_t)kBlankGlyph;
  return 0xFFFFFFFFu;
}
__typeof__(krom2_raw_add) bios_b0_51 __attribute__((alias("krom2_raw_add")));
