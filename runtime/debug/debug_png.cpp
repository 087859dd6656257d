// PNG writer. See debug_png.h.
#include "runtime/debug/debug_png.h"

#include "runtime/debug/debug_internal.h"
#include "runtime/checksum/crc32.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gte/widescreen/widescreen.h"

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

uint32_t debug_adler32(const uint8_t* data, size_t len) {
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

int png_write_channels(FILE* f, const uint8_t* rgb, uint32_t width, uint32_t height) {
  static const uint8_t kSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const size_t row = size_t(width) * 3 + 1;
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
    std::copy(rgb + size_t(y) * width * 3, rgb + size_t(y + 1) * width * 3, raw.begin() + long(y * row + 1));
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
  put_be32(&z[o], debug_adler32(raw.data(), raw_len));
  o += 4;

  uint8_t ihdr[13];
  put_be32(ihdr, width);
  put_be32(ihdr + 4, height);
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 2;   // RGB
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (every row None)
  ihdr[12] = 0;  // no interlace
  fwrite(kSig, 1, 8, f);
  png_chunk(f, "IHDR", ihdr, 13);
  png_chunk(f, "IDAT", z.data(), uint32_t(o));
  png_chunk(f, "IEND", nullptr, 0);
  fflush(f);
  return ferror(f) ? 0 : 1;
}

const char* debug_write_rgb_png(const char* path, const uint8_t* rgb, int width, int height, const char* encode_err) {
  const char* err = nullptr;
  FILE* f = debug_open_output(path, &err);
  if (!f) return err;
  int ok = png_write_channels(f, rgb, uint32_t(width), uint32_t(height));
  fclose(f);
  return ok ? nullptr : encode_err;
}

const char* debug_write_xrgb_png(const char* path, const uint32_t* px, int width, int height, const char* encode_err) {
  const size_t n = size_t(width) * size_t(height);
  std::vector<uint8_t> rgb;
  try {
    rgb.resize(n * 3);
  } catch (const std::bad_alloc&) {
    return "alloc failed";
  }
  for (size_t i = 0; i < n; ++i) {
    rgb[i * 3] = uint8_t(px[i] >> 16);
    rgb[i * 3 + 1] = uint8_t(px[i] >> 8);
    rgb[i * 3 + 2] = uint8_t(px[i]);
  }
  return debug_write_rgb_png(path, rgb.data(), width, height, encode_err);
}

const char* write_wide_png(const char* path, int* out_width, int* out_height) {
  int extra = ws_nw_extra();
  if (extra < 1) return "native-wide not engaged (extra=0; need a wide game frame)";
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (info.display_disabled || info.width <= 0 || info.height <= 0) return "display disabled";
  int scale = gr_scale() < 1 ? 1 : gr_scale();
  int w = info.width + extra;
  int ow = w * scale, oh = info.height * scale;
  std::vector<uint32_t> px;
  try {
    px.assign(size_t(ow) * size_t(oh), 0);
  } catch (const std::bad_alloc&) {
    return "alloc failed";
  }
  if (gr_render_wide_display(px.data(), uint32_t(ow) * 4, uint32_t(info.x), uint32_t(info.y), uint32_t(info.height)) < 1)
    return "no wide surface for displayed buffer";
  if (const char* err = debug_write_xrgb_png(path, px.data(), ow, oh, "png encode failed")) return err;
  if (out_width) *out_width = ow;
  if (out_height) *out_height = oh;
  return nullptr;
}
