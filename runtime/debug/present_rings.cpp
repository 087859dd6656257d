// Present-image ring and GPU timeline (see present_rings.h).
#include "runtime/debug/present_rings.h"

#include "runtime/core/psx_cycles.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/platform/platform_memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Keeps recent presented images as small RGB565 thumbnails, and GPU events as a timeline, each in
// its own ring. A push asks present_image_ring_accepting, which allocates the pixel store on first
// use, then claims a slot and fills its rows. Readers look a slot up by frame or sequence and get
// a fresh 24-bit copy. Freezing either ring stops its writers while reads go on.
struct ImageSlot {
  uint32_t frame;
  uint32_t sequence;
  uint16_t width;
  uint8_t valid;
};

constexpr size_t kThumbPixels = size_t(kPresentImageMaxWidth) * kPresentImageHeight;

ImageSlot s_slots[kPresentImageSlots];
// kPresentImageSlots thumbnails of room kThumbPixels each; a thumbnail's
// rows are packed at its own width, so a narrow one touches fewer pages.
uint16_t* s_pixels = nullptr;
// Settled at the first attempt: a failed allocation disables the ring for good and is not retried.
int s_state = 0;               // 0 not tried, 1 ready, -1 disabled
// The last sequence number given out. Numbering starts at 1, so 0 can mean none.
uint32_t s_push_seq = 0;
bool s_image_frozen = false;

GpuTimelineEvent s_events[kGpuTimelineSlots];
uint64_t s_event_total = 0;
bool s_timeline_frozen = false;

bool ready() {
  if (s_state == 0) {
    const char* v = std::getenv("PSX_PRESENT_IMAGE_RING");
    if (v && v[0] == '0') {
      s_state = -1;
    } else {
      s_pixels = static_cast<uint16_t*>(std::calloc(size_t(kPresentImageSlots) * kThumbPixels, sizeof(uint16_t)));
      s_state = s_pixels ? 1 : -1;
    }
  }
  return s_state == 1;
}

// Channels must be at most 255, or they spill into their neighbours. For example 255, 128, 8 packs
// to 0xFC01.
uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }

// Claims the next slot; its pixel rows.
uint16_t* next_slot(uint32_t frame, int width) {
  uint32_t seq = ++s_push_seq;
  // Sequence 1 lands in slot 0. Callers must have passed ready() and checked the width, as neither
  // is tested here.
  ImageSlot& s = s_slots[(seq - 1) % kPresentImageSlots];
  s.frame = frame;
  s.sequence = seq;
  s.width = uint16_t(width);
  s.valid = 1;
  return s_pixels + size_t((seq - 1) % kPresentImageSlots) * kThumbPixels;
}

uint8_t* copy_rgb(const ImageSlot& s, int* width, int* height) {
  // The index comes from the slot's address, so s must refer to an element of s_slots, not a copy.
  const uint16_t* src = s_pixels + size_t(&s - s_slots) * kThumbPixels;
  // The caller owns this array and releases it with delete[].
  uint8_t* out = new (std::nothrow) uint8_t[size_t(s.width) * kPresentImageHeight * 3];
  if (!out) return nullptr;
  for (int y = 0; y < kPresentImageHeight; ++y)
    for (int x = 0; x < s.width; ++x) {
      uint16_t p = src[size_t(y) * s.width + size_t(x)];
      uint8_t* o = out + (size_t(y) * s.width + size_t(x)) * 3;
      // The bits lost in packing come back as zero: 0xFC01 gives 248, 128, 8.
      o[0] = uint8_t((p >> 11) << 3);
      o[1] = uint8_t(((p >> 5) & 63) << 2);
      o[2] = uint8_t((p & 31) << 3);
    }
  *width = s.width;
  *height = kPresentImageHeight;
  return out;
}

}  // namespace

int present_image_ring_thumb_w(int w, int h) {
  if (w <= 0 || h <= 0) return 0;
  // Rounds w * kPresentImageHeight / h to nearest by doubling: a product of 10 with h = 4 gives
  // (20 + 4) / 8 = 3.
  long long t = (2ll * w * kPresentImageHeight + h) / (2ll * h);
  if (t < 1) t = 1;
  if (t > kPresentImageMaxWidth) t = kPresentImageMaxWidth;
  return int(t);
}

// Not a pure query, as it may allocate. Frozen is tested first, so a frozen ring does not
// allocate.
bool present_image_ring_accepting() { return !s_image_frozen && ready(); }

void present_image_ring_push(uint32_t frame, const uint8_t* pixels, int width, int stride_bytes, bool flip) {
  // Pixels must already be at thumbnail height, four bytes each with red first. A refused push
  // uses up no sequence number.
  if (!pixels || width < 1 || width > kPresentImageMaxWidth || !present_image_ring_accepting()) return;
  uint16_t* dst = next_slot(frame, width);
  for (int y = 0; y < kPresentImageHeight; ++y) {
    const uint8_t* row = pixels + size_t(flip ? kPresentImageHeight - 1 - y : y) * size_t(stride_bytes);
    uint16_t* d = dst + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) d[x] = rgb565(row[x * 4], row[x * 4 + 1], row[x * 4 + 2]);
  }
}

void present_image_ring_push_argb(uint32_t frame, const uint32_t* pixels, int width, int height, int stride_px) {
  const int tw = present_image_ring_thumb_w(width, height);
  if (!pixels || tw < 1 || !present_image_ring_accepting()) return;
  uint16_t* dst = next_slot(frame, tw);
  // Column bounds once per push; each output row sums its source rows
  // column by column, reading the source in order.
  static int x_lo[kPresentImageMaxWidth + 1];
  static uint32_t sum[kPresentImageMaxWidth][3];
  // Neighbouring bounds meet, so no column is skipped: width 10 into 4 gives 0, 2, 5, 7, 10.
  for (int tx = 0; tx <= tw; ++tx) x_lo[tx] = int(int64_t(tx) * width / tw);
  for (int ty = 0; ty < kPresentImageHeight; ++ty) {
    int y0 = int(int64_t(ty) * height / kPresentImageHeight);
    int y1 = int(int64_t(ty + 1) * height / kPresentImageHeight);
    // A source lower than the thumbnail repeats rows instead of averaging none.
    if (y1 <= y0) y1 = y0 + 1;
    std::memset(sum, 0, sizeof(sum[0]) * size_t(tw));
    for (int y = y0; y < y1; ++y) {
      const uint32_t* row = pixels + size_t(y) * size_t(stride_px);
      for (int tx = 0; tx < tw; ++tx) {
        const int x1 = x_lo[tx + 1] > x_lo[tx] ? x_lo[tx + 1] : x_lo[tx] + 1;
        // 256 * 255 is 65280, which still fits 16 bits; a longer run could carry blue into red.
        if (x1 - x_lo[tx] <= 256) {
          // Red and blue side by side in 16-bit lanes: a run of 256 pixels fits.
          uint32_t rb = 0, g = 0;
          for (int x = x_lo[tx]; x < x1; ++x) {
            rb += row[x] & 0x00FF00FFu;
            g += row[x] & 0x0000FF00u;
          }
          sum[tx][0] += rb >> 16;
          sum[tx][1] += g >> 8;
          sum[tx][2] += rb & 0xFFFFu;
        } else {
          for (int x = x_lo[tx]; x < x1; ++x) {
            sum[tx][0] += (row[x] >> 16) & 0xFF;
            sum[tx][1] += (row[x] >> 8) & 0xFF;
            sum[tx][2] += row[x] & 0xFF;
          }
        }
      }
    }
    uint16_t* d = dst + size_t(ty) * size_t(tw);
    for (int tx = 0; tx < tw; ++tx) {
      // Must match the run length used while summing, or the average is off. It is at least 1, so
      // n is never zero.
      const int cols = x_lo[tx + 1] > x_lo[tx] ? x_lo[tx + 1] - x_lo[tx] : 1;
      const uint32_t n = uint32_t(cols) * uint32_t(y1 - y0);
      d[tx] = rgb565(sum[tx][0] / n, sum[tx][1] / n, sum[tx][2] / n);
    }
  }
}

void present_image_ring_set_frozen(bool frozen) { s_image_frozen = frozen; }
bool present_image_ring_frozen() { return s_image_frozen; }

// Oldest and newest go by push order, not by frame number. An empty ring gives zeros.
void present_image_ring_span(uint32_t* oldest, uint32_t* newest, int* count) {
  uint32_t lo = 0, hi = 0;
  uint32_t lo_seq = 0, hi_seq = 0;
  int n = 0;
  for (const ImageSlot& s : s_slots) {
    if (!s.valid) continue;
    if (!n || s.sequence < lo_seq) lo_seq = s.sequence, lo = s.frame;
    if (!n || s.sequence > hi_seq) hi_seq = s.sequence, hi = s.frame;
    ++n;
  }
  if (oldest) *oldest = lo;
  if (newest) *newest = hi;
  if (count) *count = n;
}

void present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest) {
  uint32_t lo = 0, hi = s_push_seq;
  // Worked out from the counter alone: three pushes beyond the slot count make 4 the oldest.
  if (hi) lo = hi > uint32_t(kPresentImageSlots) ? hi - uint32_t(kPresentImageSlots) + 1 : 1;
  if (oldest) *oldest = lo;
  if (newest) *newest = hi;
}

uint8_t* present_image_ring_get_rgb(uint32_t frame, int* width, int* height, uint32_t* sequence) {
  // Tests the state directly, so a lookup never allocates the ring.
  if (s_state != 1) return nullptr;
  const ImageSlot* best = nullptr;
  for (const ImageSlot& s : s_slots)
    if (s.valid && s.frame == frame && (!best || s.sequence > best->sequence)) best = &s;
  if (!best) return nullptr;
  if (sequence) *sequence = best->sequence;
  return copy_rgb(*best, width, height);
}

uint8_t* present_image_ring_get_sequence_rgb(uint32_t sequence, int* width, int* height, uint32_t* frame) {
  if (s_state != 1 || sequence == 0) return nullptr;
  const ImageSlot& s = s_slots[(sequence - 1) % kPresentImageSlots];
  // The slot may by now hold a later sequence, so the number itself must match.
  if (!s.valid || s.sequence != sequence) return nullptr;
  if (frame) *frame = s.frame;
  return copy_rgb(s, width, height);
}

const char* gpu_timeline_kind_name(int kind) {
  static const char* const kNames[] = {"?",       "vblank",       "disp_start",   "draw_area", "ll_start",
                                       "ll_end",  "present",      "present_skip", "disp_capture", "fill"};
  // Entry 0 is a filler that lets kinds 1 to 9 index the table directly.
  return kind >= 1 && kind <= 9 ? kNames[kind] : "?";
}

void gpu_timeline_note(int kind, uint32_t value, uint32_t aux) {
  if (s_timeline_frozen) return;
  // Runs before the first event is stored, while the total is still 0.
  if (s_event_total == 0) plat_memory_commit(s_events, sizeof(s_events));  // written every frame
  GpuTimelineEvent& e = s_events[s_event_total % kGpuTimelineSlots];
  e.cycle = psx_get_cycle_count();
  e.frame = uint32_t(s_frame_count);
  e.value = value;
  e.aux = aux;
  e.kind = uint8_t(kind);
  ++s_event_total;
}

void gpu_timeline_set_frozen(bool frozen) { s_timeline_frozen = frozen; }
bool gpu_timeline_frozen() { return s_timeline_frozen; }
uint64_t gpu_timeline_total() { return s_event_total; }

bool gpu_timeline_get(uint64_t seq, GpuTimelineEvent* out) {
  // The same window rule as the slots: the last kGpuTimelineSlots events are held. A null out just
  // asks whether the event is there.
  if (seq >= s_event_total || s_event_total - seq > kGpuTimelineSlots) return false;
  if (out) *out = s_events[seq % kGpuTimelineSlots];
  return true;
}

void present_rings_reset_for_test() {
  // Clearing the slots hides the old pixels, and a zero total hides the old events. The pixel
  // store and s_state stay, so the environment is not read again.
  std::memset(s_slots, 0, sizeof s_slots);
  s_push_seq = 0;
  s_image_frozen = false;
  s_event_total = 0;
  s_timeline_frozen = false;
}
