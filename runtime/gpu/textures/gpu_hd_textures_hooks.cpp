// The GPU hooks of the texture-replacement session (every VRAM change while
// a session is active reaches both packs' tracking) and the save-state
// residency of the CRC-32 pack's tracking.
//
// Whatever the packs cannot follow (a rectangle larger than VRAM, an upload
// of all of VRAM, a failed copy of the uploaded words) resets all tracking;
// replacements then resume with the next uploads.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/gpu/gl/gl_settings.h"
#include "runtime/gpu/textures/gpu_hd_textures.h"
#include "runtime/gpu/textures/gpu_hd_textures_internal.h"

using namespace hd_session;

namespace {

constexpr size_t kMaxRecordedUploads = 256;
// As many words as VRAM holds, 1024 by 512.
constexpr uint64_t kMaxRecordedArea = 524288;

// Sixteen bits each, x lowest: x 64, y 0, w 16, h 256 packs to 0x0100001000000040. Equal
// rectangles give equal values, which record_upload uses to spot repeats.
uint64_t pack_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  return uint64_t(x & 0xFFFF) | uint64_t(y & 0xFFFF) << 16 | uint64_t(w & 0xFFFF) << 32 | uint64_t(h & 0xFFFF) << 48;
}

uint64_t rect_area(uint64_t e) { return ((e >> 32) & 0xFFFF) * ((e >> 48) & 0xFFFF); }

// Keeps the list in upload order for gpu_hd_textures_restage. A repeated rectangle keeps its first
// position; its words are not stored, since restaging reads them from VRAM.
void record_upload(HdTextureSession* s, uint64_t e) {
  std::vector<uint64_t>& list = s->recorded_uploads;
  for (uint64_t old : list)
    if (old == e) return;
  list.push_back(e);
  uint64_t area = 0;
  for (uint64_t old : list) area += rect_area(old);
  size_t drop = 0;
  // Counts the oldest entries to drop and erases them in one go. The newest always stays.
  while (list.size() - drop > 1 && (list.size() - drop > kMaxRecordedUploads || area > kMaxRecordedArea))
    area -= rect_area(list[drop++]);
  if (drop) list.erase(list.begin(), list.begin() + std::ptrdiff_t(drop));
}

// The rectangle's words, wrapping at the VRAM edges, into out (w * h words).
void copy_rect(const uint16_t* vram, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t* out) {
  for (uint32_t i = 0; i < h; ++i) {
    const uint16_t* row = vram + size_t((y + i) & 511) * 1024;
    for (uint32_t j = 0; j < w; ++j) out[size_t(i) * w + j] = row[(x + j) & 1023];
  }
}

// An empty rectangle changes nothing. Positions wrap before the packs see them, so x = -1 becomes
// column 1023.
void invalidate_both(HdTextureSession* s, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  if (w > 1024 || h > 512) return reset_tracking(s);
  const unsigned ux = unsigned(x) & 1023, uy = unsigned(y) & 511;
  hd_texture_pack_invalidate(s->hd_pack, ux, uy, unsigned(w), unsigned(h));
  xxh_texture_pack_invalidate(s->xxh_pack, ux, uy, unsigned(w), unsigned(h));
}

constexpr uint32_t kBlobMagic = 0x52444850;  // "PHDR"
constexpr uint32_t kBlobVersion = 2;

// Written byte by byte, so the blob is little-endian on any host.
void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

void hd_session::reset_tracking(HdTextureSession* s) {
  gl_renderer_clear_hd_texture_cache();
  // Images still held by a draw survive this through their shared references.
  s->compositions.clear();
  s->composition_bytes = 0;
  // A copy in progress is forgotten, so a following gpu_hd_textures_end_copy does nothing.
  s->copy_active = false;
  hd_texture_pack_reset_tracking(s->hd_pack);
  xxh_texture_pack_reset_tracking(s->xxh_pack);
}

void gpu_hd_textures_set_vram(uint16_t* vram) {
  native_vram = vram;
  if (session) reset_tracking(session);
}

// Changes only the pointer; unlike gpu_hd_textures_set_vram, what the packs have tracked stays in
// force.
void gpu_hd_textures_bind_vram(uint16_t* vram) { native_vram = vram; }

void gpu_hd_textures_reset_tracking() {
  if (session) reset_tracking(session);
}

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) {
  if (session) invalidate_both(session, x, y, w, h);
}

void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
  if (session) invalidate_both(session, x, y, w, h);
}

// Must run after the words are in VRAM, because both packs read their content from there.
void gpu_hd_textures_track_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  HdTextureSession* s = session;
  if (!s || !native_vram || w < 1 || w > 1024 || h < 1 || h > 512) return;
  if (w == 1024 && h == 512) return reset_tracking(s);
  // The CRC-32 pack takes the rectangle as tightly packed words, so it is unwrapped into a buffer
  // first; the XXH3 pack reads VRAM itself.
  uint16_t* words = new (std::nothrow) uint16_t[size_t(w) * h];
  if (!words) return reset_tracking(s);
  x &= 1023;
  y &= 511;
  copy_rect(native_vram, x, y, w, h, words);
  uint32_t hash = 0;
  hd_texture_pack_track_upload(s->hd_pack, int(x), int(y), w, h, words, size_t(w) * h, &hash);
  xxh_texture_pack_track_upload(s->xxh_pack, x, y, w, h, native_vram, kVramWords);
  // Only uploads whose hash the pack knows are worth replaying later, which keeps the bounded list
  // for useful ones.
  if (s->hd_pack && hd_texture_pack_has_texture(s->hd_pack, hash)) {
    try {
      record_upload(s, pack_rect(x, y, w, h));
    } catch (const std::bad_alloc&) {
      // Only restaging after a load misses this upload.
    }
  }
  delete[] words;
}

// Runs before the words move. The CRC-32 pack just drops the destination, while the XXH3 pack may
// follow the copy; if it does, gpu_hd_textures_end_copy completes it, and if not, its destination
// is dropped as well.
void gpu_hd_textures_begin_copy(uint32_t src_x, uint32_t src_y, uint32_t dst_x, uint32_t dst_y, uint32_t w,
                                uint32_t h) {
  HdTextureSession* s = session;
  if (!s || !native_vram) return;
  // Clears a copy that was begun but never ended, before any early return can leave it pending.
  s->copy_active = false;
  if (w < 1 || w > 1024 || h < 1 || h > 512) return reset_tracking(s);
  const unsigned dx = dst_x & 1023, dy = dst_y & 511;
  hd_texture_pack_invalidate(s->hd_pack, dx, dy, w, h);
  if (xxh_texture_pack_begin_copy(s->xxh_pack, src_x & 1023, src_y & 511, dx, dy, w, h, native_vram, kVramWords) > 0)
    s->copy_active = true;
  else
    xxh_texture_pack_invalidate(s->xxh_pack, dx, dy, w, h);
}

void gpu_hd_textures_end_copy() {
  HdTextureSession* s = session;
  if (!s || !s->copy_active) return;
  s->copy_active = false;
  xxh_texture_pack_end_copy(s->xxh_pack, native_vram, kVramWords);
}

// ---- residency --------------------------------------------------------------------------------

int gpu_hd_textures_residency_save(uint8_t** out, size_t* length) {
  if (out) *out = nullptr;
  if (length) *length = 0;
  if (!out || !length) return 0;
  HdTextureSession* s = session;
  if (!s || !s->hd_pack || !native_vram) return 0;
  void* state = nullptr;
  size_t state_size = 0;
  if (!hd_texture_pack_tracking_state_save(s->hd_pack, &state, &state_size)) return 0;
  uint8_t* blob = static_cast<uint8_t*>(std::malloc(16 + state_size));
  if (!blob) {
    std::free(state);
    return 0;
  }
  // A 16-byte header of magic, version, VRAM checksum and pack identity precedes the tracking
  // state. The blob comes from malloc and passes to the caller.
  put32(blob, kBlobMagic);
  put32(blob + 4, kBlobVersion);
  put32(blob + 8, hd_texture_crc32_words_le(native_vram, kVramWords));
  put32(blob + 12, hd_texture_pack_identity(s->hd_pack));
  if (state_size) std::memcpy(blob + 16, state, state_size);
  std::free(state);
  *out = blob;
  *length = 16 + state_size;
  return 1;
}

int gpu_hd_textures_residency_load(const uint8_t* data, size_t length) {
  if (!data || length < 16) return 0;
  HdTextureSession* s = session;
  if (!s || !s->hd_pack || !native_vram) return 0;
  if (get32(data) != kBlobMagic || get32(data + 4) != kBlobVersion) return 0;
  if (get32(data + 12) != hd_texture_pack_identity(s->hd_pack)) return 0;
  // VRAM must be restored before this call: tracking describes exact contents and is refused if
  // the words differ from those at saving.
  if (get32(data + 8) != hd_texture_crc32_words_le(native_vram, kVramWords)) return 0;
  // Checked before loading, so a state that fails the check leaves the present tracking untouched.
  if (!hd_texture_pack_tracking_state_check(data + 16, length - 16)) return 0;
  return hd_texture_pack_tracking_state_load(s->hd_pack, data + 16, length - 16) ? 1 : 0;
}

// Rebuilds tracking from current VRAM by replaying the recorded rectangles, oldest first. The
// record itself is left as it is, so this can be repeated.
void gpu_hd_textures_restage() {
  HdTextureSession* s = session;
  if (!s) return;
  reset_tracking(s);
  if (!s->hd_pack || !native_vram) return;
  std::vector<uint16_t> scratch;
  for (uint64_t e : s->recorded_uploads) {
    const uint32_t x = uint32_t(e & 0xFFFF), y = uint32_t((e >> 16) & 0xFFFF);
    const uint32_t w = uint32_t((e >> 32) & 0xFFFF), h = uint32_t(e >> 48);
    const size_t n = size_t(w) * h;
    try {
      if (scratch.size() < n) scratch.resize(n);
    } catch (const std::bad_alloc&) {
      // Rectangles replayed so far stay tracked; the rest wait for new uploads.
      return;
    }
    copy_rect(native_vram, x, y, w, h, scratch.data());
    // The words may have changed since the upload was recorded, so they are hashed afresh and
    // skipped unless the pack knows them.
    if (hd_texture_pack_has_texture(s->hd_pack, hd_texture_crc32_words_le(scratch.data(), n)))
      hd_texture_pack_track_upload(s->hd_pack, int(x), int(y), w, h, scratch.data(), n, nullptr);
  }
}
