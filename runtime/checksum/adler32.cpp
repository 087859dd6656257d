// Adler-32, summed in runs of at most 5,552 bytes so the sums never overflow
// 32 bits before the modulus.
#include "runtime/checksum/adler32.h"

uint32_t adler32_compute(const uint8_t* data, size_t len) {
  uint32_t a = 1, b = 0;
  while (len > 0) {
    size_t run = len < 5552 ? len : 5552;
    len -= run;
    while (run--) {
      a += *data++;
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return (b << 16) | a;
}
