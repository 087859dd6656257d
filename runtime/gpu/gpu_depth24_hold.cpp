// The 24-bit display hold. A movie frame reaches VRAM as a run of transfers
// into the scanned-out band, left to right (one column of macroblocks after
// another); the span is the right edge those transfers have reached. While a
// frame's upload has begun but not reached the band's right edge, the VBlank
// keeps the previous picture instead of showing half a frame.
#include "runtime/gpu/gpu_depth24_hold.h"

#include "runtime/gpu/gpu.h"

namespace {

int s_span_right = 0;   // right edge (exclusive, VRAM words) reached; 0 none
int s_held_ticks = 0;   // consecutive VBlanks held

// A frame whose upload stops part-way must not freeze the picture: after this
// many VBlanks in a row the partial frame is shown.
constexpr int kMaxHeldTicks = 8;

struct Band {
  int x0, y0, x1, y1;  // exclusive right and bottom
};

Band display_band() {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const int bw = (d.width * 3 + 1) / 2 > 8 ? (d.width * 3 + 1) / 2 : 8;
  const int x0 = d.x & 1023, y0 = d.y & 511;
  const int x1 = x0 + bw < 1024 ? x0 + bw : 1024, y1 = y0 + (d.height > 1 ? d.height : 1);
  return Band{x0, y0, x1, y1 < 512 ? y1 : 512};
}

}  // namespace

void gpu_depth24_note_upload(int x, int y, int w, int h) {
  if (!gpu_display_is_depth24() || w <= 0 || h <= 0) return;
  const Band b = display_band();
  x &= 1023;
  y &= 511;
  if (x >= b.x1 || x + w <= b.x0 || y >= b.y1 || y + h <= b.y0) return;
  if (x <= b.x0)
    s_span_right = x + w;  // a new frame starts at the band's left edge
  else if (s_span_right > 0 && x <= s_span_right && x + w > s_span_right)
    s_span_right = x + w;
}

void gpu_depth24_upload_span_reset() {
  s_span_right = 0;
  s_held_ticks = 0;
}

int gpu_depth24_upload_span() { return s_span_right; }

int gpu_depth24_present_hold_tick() {
  if (!gpu_display_is_depth24() || s_span_right <= 0 || s_span_right >= display_band().x1) {
    s_held_ticks = 0;
    return 0;
  }
  if (++s_held_ticks > kMaxHeldTicks) return 0;
  return 1;
}
