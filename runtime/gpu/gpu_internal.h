// Little-endian record writer and reader shared by the GPU and MDEC
// save-state sections. Both sections come from files and netplay peers, so
// the reader never reads past its buffer and reports a short record.
#pragma once
#include <cstdint>
#include <cstring>

struct GpuRecordWriter {
  uint8_t* buf;  // null: only count
  uint32_t pos;
  void bytes(const void* p, uint32_t n) {
    if (buf) memcpy(buf + pos, p, n);
    pos += n;
  }
  void u32(uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    bytes(b, 4);
  }
  // Whole VRAM images go through here on every snapshot: one copy on a
  // little-endian host, and only a count when measuring.
  void u16s(const uint16_t* p, uint32_t n) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    bytes(p, n * 2);
#else
    for (uint32_t i = 0; i < n; i++) {
      uint8_t b[2] = {(uint8_t)p[i], (uint8_t)(p[i] >> 8)};
      bytes(b, 2);
    }
#endif
  }
};

struct GpuRecordReader {
  const uint8_t* data;
  uint32_t len;
  uint32_t pos;
  bool ok;
  bool take(uint32_t n) {
    if (!ok || len - pos < n) {
      ok = false;
      return false;
    }
    return true;
  }
  uint32_t u32() {
    if (!take(4)) return 0;
    const uint8_t* p = data + pos;
    pos += 4;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
  }
  // Copies n halfwords out (dst may be null to skip them).
  void u16s(uint16_t* dst, uint32_t n) {
    if (n > 0x7FFFFFFFu || !take(n * 2)) return;
    if (dst)
      for (uint32_t i = 0; i < n; i++) dst[i] = (uint16_t)(data[pos + 2 * i] | data[pos + 2 * i + 1] << 8);
    pos += n * 2;
  }
};
