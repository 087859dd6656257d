// PNG writer. See png_write.h.
#include "runtime/image/png_write.h"

#include "runtime/checksum/adler32.h"
#include "runtime/checksum/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Writes 8-bit RGB or RGBA pixels as PNG to a stream the caller opened and still owns. One writer
// wraps the rows in uncompressed deflate blocks without zlib; the other filters each row and
// compresses with zlib. Both build the whole IDAT payload in memory first, so a failed allocation
// returns 0 with nothing written. Chunks then go out in the order IHDR, IDAT, IEND.
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

// The length counts the data alone, while the CRC covers type and data. The CRC register starts at
// all ones and is inverted when stored. Write errors are not reported here; the writers check the
// stream at the end.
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
  // Rounds up to stored blocks of at most 65535 bytes: 65536 bytes give 131070 / 65535 = 2. Empty
  // input still needs one block, because the loop below runs once.
  const size_t blocks = raw_len ? (raw_len + 65534) / 65535 : 1;
  std::vector<uint8_t> raw, z;
  try {
    raw.resize(raw_len);
    // Two bytes of zlib header, five per block header, the data, and four of Adler-32.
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
    // Only the last block carries the final bit. The length follows low byte first, then its
    // complement: n = 10 gives 0A 00 F5 FF.
    z[o++] = left == 0 ? 1 : 0;
    z[o++] = uint8_t(n);
    z[o++] = uint8_t(n >> 8);
    z[o++] = uint8_t(~n);
    z[o++] = uint8_t(~n >> 8);
    std::copy(raw.begin() + long(pos), raw.begin() + long(pos + n), z.begin() + long(o));
    o += n;
    pos += n;
  } while (left > 0);
  // The checksum covers the uncompressed rows, filter bytes included, and is big-endian unlike the
  // block lengths.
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

namespace {

// Ties must resolve in the order a, b, c, as decoders do. For a=10, b=20, c=10, p is 20 and b
// wins.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

void write_header(FILE* f, uint32_t width, uint32_t height, int channels) {
  static const uint8_t kSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t ihdr[13];
  put_be32(ihdr, width);
  put_be32(ihdr + 4, height);
  ihdr[8] = 8;
  ihdr[9] = channels == 4 ? 6 : 2;
  ihdr[10] = 0;
  ihdr[11] = 0;
  ihdr[12] = 0;
  fwrite(kSig, 1, 8, f);
  png_chunk(f, "IHDR", ihdr, 13);
}

}  // namespace

int png_write_channels_compressed(FILE* f, const uint8_t* pixels, uint32_t width, uint32_t height, int channels) {
  if (channels != 3 && channels != 4) return 0;
  const size_t line = size_t(width) * size_t(channels);
  const size_t row = line + 1;
  std::vector<uint8_t> raw, z, trial[5];
  try {
    raw.resize(row * height);
    for (auto& t : trial) t.resize(line);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* cur = pixels + size_t(y) * line;
    // Prediction uses the original pixels, not filtered ones, since a decoder has restored them by
    // then; neighbours outside the image count as 0.
    const uint8_t* up = y ? cur - line : nullptr;
    long best_sum = -1;
    int best = 0;
    for (int ft = 0; ft < 5; ++ft) {
      long sum = 0;
      for (size_t i = 0; i < line; ++i) {
        const int a = i >= size_t(channels) ? cur[i - size_t(channels)] : 0;
        const int b = up ? up[i] : 0;
        const int c = up && i >= size_t(channels) ? up[i - size_t(channels)] : 0;
        int pred = 0;
        switch (ft) {
          case 1: pred = a; break;
          case 2: pred = b; break;
          case 3: pred = (a + b) / 2; break;
          case 4: pred = paeth(a, b, c); break;
          default: break;
        }
        const uint8_t v = uint8_t(cur[i] - pred);
        trial[ft][i] = v;
        // Scores the residual by its distance from zero as a signed byte, so 250 costs 6. The
        // lowest row total usually compresses best.
        sum += v < 128 ? v : 256 - v;
      }
      // The strict comparison keeps the lower filter number on a tie.
      if (best_sum < 0 || sum < best_sum) {
        best_sum = sum;
        best = ft;
      }
    }
    raw[y * row] = uint8_t(best);
    std::copy(trial[best].begin(), trial[best].end(), raw.begin() + long(y * row + 1));
  }
  // zlen goes in as the buffer's capacity and comes back from compress2 as the actual size.
  uLongf zlen = compressBound(uLong(raw.size()));
  try {
    z.resize(zlen);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (compress2(z.data(), &zlen, raw.data(), uLong(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK) return 0;
  write_header(f, width, height, channels);
  png_chunk(f, "IDAT", z.data(), uint32_t(zlen));
  png_chunk(f, "IEND", nullptr, 0);
  fflush(f);
  return ferror(f) ? 0 : 1;
}

// The writers above do not take this lock themselves; a caller wanting exclusion holds it around
// the call.
std::mutex& png_writer_mutex() {
  static std::mutex m;
  return m;
}
