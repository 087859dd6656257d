// CRC-32, slicing by eight.
//
// The tables are computed at compile time, so there is no first-use race
// between threads and no ready flag to test on the hot path. Eight bytes per
// step keeps whole-RAM netplay digests and image CRCs of hundreds of
// megabytes cheap; nothing here allocates.
#include "runtime/checksum/crc32.h"

#include <array>

namespace {

constexpr uint32_t kPolyReflected = 0xEDB88320u;

struct Tables {
  uint32_t t[8][256];
};

constexpr Tables make_tables() {
  Tables tb{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ kPolyReflected : (c >> 1);
    tb.t[0][n] = c;
  }
  for (int row = 1; row < 8; row++)
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t prev = tb.t[row - 1][n];
      tb.t[row][n] = (prev >> 8) ^ tb.t[0][prev & 0xFF];
    }
  return tb;
}

constexpr Tables kTables = make_tables();

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, uint64_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const auto& t = kTables.t;
  while (len >= 8) {
    uint32_t lo = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    len -= 8;
  }
  while (len--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

uint32_t crc32_compute(const void* data, uint64_t len) {
  return ~crc32_update(0xFFFFFFFFu, data, len);
}

namespace {

struct Crc16Table {
  uint16_t t[256];
};

constexpr Crc16Table make_crc16() {
  Crc16Table tb{};
  for (uint32_t n = 0; n < 256; n++) {
    uint16_t c = uint16_t(n << 8);
    for (int k = 0; k < 8; k++) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
    tb.t[n] = c;
  }
  return tb;
}

constexpr Crc16Table kCrc16 = make_crc16();

}  // namespace

uint16_t crc16_ccitt(uint16_t crc, const void* data, size_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (len--) crc = uint16_t((crc << 8) ^ kCrc16.t[((crc >> 8) ^ *p++) & 0xFF]);
  return crc;
}
