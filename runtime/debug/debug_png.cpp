// Debug-server PNG files. See debug_png.h.
#include "runtime/debug/debug_png.h"

#include "runtime/debug/debug_internal.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gte/widescreen/widescreen.h"

#include <new>
#include <vector>

// Turns pixel buffers into RGB PNG files inside the debug output folder. The wide writer renders
// the displayed frame into 32-bit pixels, the 32-bit writer packs those into three bytes each, and
// the RGB writer opens, encodes and closes the file. Each step returns null or a message, which
// its caller passes on unchanged. A failed encode closes the output with keep false, which drops
// the new file, and a failed commit gives the same encode_err.
const char* debug_write_rgb_png(const char* path, const uint8_t* rgb, int width, int height, const char* encode_err) {
  const char* err = nullptr;
  FILE* f = debug_open_output(path, &err);
  if (!f) return err;
  const int ok = png_write_channels(f, rgb, uint32_t(width), uint32_t(height), 3);
  return debug_close_output(f, ok != 0) ? nullptr : encode_err;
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
    // Red comes first in the file: 0x00112233 becomes the bytes 11, 22, 33.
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
  // The extra columns are added before scaling: 320 wide with 100 extra at scale 2 gives 840
  // output pixels per row.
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
  // The sizes are stored after the file is committed, so a failed call leaves the caller's values
  // untouched.
  if (out_width) *out_width = ow;
  if (out_height) *out_height = oh;
  return nullptr;
}
