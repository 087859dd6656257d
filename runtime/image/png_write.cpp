// PNG writer. See png_write.h.
#include "runtime/image/png_write.h"

#include "runtime/checksum/adler32.h"
#include "runtime/checksum/crc32.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

void png_chunk(FILE* f, const char* type, const uint8_t* data, uint32_t length) {
  uint8_t head[8];
  put_be32(head, length);
  for (int i = 0; i < 4; ++i) head[4 + i] = uint8_t(type[i]);
  fwrite(head, 1, 8, f);
  if (length) fwrite(data, 1, length, f);
  uint32_t crc = crc32_update(0xFFFFFFFFu, head + 4, 4);
  if (length) crc = crc32_update(crc, data, length);
  uint8_t tail[4];
  put_be32(tail, ~crc);
  fwrite(tail, 1, 4, f);
}

int png_write_channels(FILE* f, const uint8_t* pixels, uint32_t width, uint32_t height, int channels) {
  if (channels != 3 && channels != 4) return 0;
  static const uint8_t kSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const size_t line = size_t(width) * size_t(channels);
  const size_t row = line + 1;
  const size_t raw_len = row * height;
  const size_t blocks = raw_len ? (raw_len + 65534) / 65535 : 1;
  std::vector<uint8_t> raw, z;
  try {
    raw.resize(raw_len);
    z.resize(2 + blocks * 5 + raw_len + 4);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (uint32_t y = 0; y < height; ++y) {
    raw[y * row] = 0;
    std::copy(pixels + size_t(y) * line, pixels + size_t(y + 1) * line, raw.begin() + long(y * row + 1));
  }
  size_t o = 0;
  z[o++] = 0x78;
  z[o++] = 0x01;
  size_t left = raw_len, pos = 0;
  do {
    uint32_t n = uint32_t(left < 65535 ? left : 65535);
    left -= n;
    z[o++] = left == 0 ? 1 : 0;
    z[o++] = uint8_t(n);
    z[o++] = uint8_t(n >> 8);
    z[o++] = uint8_t(~n);
    z[o++] = uint8_t(~n >> 8);
    std::copy(raw.begin() + long(pos), raw.begin() + long(pos + n), z.begin() + long(o));
    o += n;
    pos += n;
  } while (left > 0);
  put_be32(&z[o], adler32_compute(raw.data(), raw_len));
  o += 4;

  uint8_t ihdr[13];
  put_be32(ihdr, width);
  put_be32(ihdr + 4, height);
  ihdr[8] = 8;                        // bit depth
  ihdr[9] = channels == 4 ? 6 : 2;    // RGBA or RGB
  ihdr[10] = 0;                       // deflate
  ihdr[11] = 0;                       // adaptive filtering (every row None)
  ihdr[12] = 0;                       // no interlace
  fwrite(kSig, 1, 8, f);
  png_chunk(f, "IHDR", ihdr, 13);
  png_chunk(f, "IDAT", z.data(), uint32_t(o));
  png_chunk(f, "IEND", nullptr, 0);
  fflush(f);
  return ferror(f) ? 0 : 1;
}

std::mutex& png_writer_mutex() {
  static std::mutex m;
  return m;
}
