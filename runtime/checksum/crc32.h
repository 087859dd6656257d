// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320): the one implementation
// of the program, used for image CRCs, quick content checks and the per-frame
// state digests of netplay.
//
// Chaining: start the register at 0xFFFFFFFF, pass each crc32_update result
// into the next call, invert once at the end. crc32_compute does exactly that
// for one buffer. crc32_compute("123456789") == 0xCBF43926.
#pragma once
#include <cstddef>
#include <cstdint>

uint32_t crc32_update(uint32_t crc, const void* data, uint64_t len);
uint32_t crc32_compute(const void* data, uint64_t len);

// CRC-16/CCITT: polynomial 0x1021, most significant bit first, no reflection,
// no final inversion; the caller chooses the initial value (0 for the
// subchannel Q block, 0xFFFF for the CHD map and hunk checks).
uint16_t crc16_ccitt(uint16_t init, const void* data, size_t len);
