// Shading settings and the HD texture cache's lookup (see gl_settings.h).
// The programs read the settings as uniforms at every flush, so a setter
// only flushes what was queued under the old value and stores the new one.
#include "runtime/gpu/gl/gl_settings.h"

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"

void gl_renderer_set_texture_lod(int mipmap, int aniso) {
  gl_renderer_flush_batches();
  s_tex_lod = mipmap ? 1 : 0;
  s_tex_aniso = aniso < 1 ? 1 : (aniso > 16 ? 16 : aniso);
}

int gl_renderer_texture_lod() { return s_tex_lod; }
int gl_renderer_anisotropy() { return s_tex_aniso; }

void gl_renderer_set_accurate_blending(int on) {
  gl_renderer_flush_batches();
  s_accurate_blend = on ? 1 : 0;
}

int gl_renderer_accurate_blending() { return s_accurate_blend; }

void gl_renderer_set_dithering(int mode) {
  if (mode != 1 && mode != 2) mode = 0;
  if (mode == s_dither_mode) return;
  gl_renderer_flush_batches();
  s_dither_mode = mode;
}

int gl_renderer_dithering() { return s_dither_mode; }

int gl_renderer_set_texture_window_batching(int on) {
  s_twin_batching = on ? 1 : 0;
  return s_twin_batching;
}

int gl_renderer_get_texture_window_batching() { return s_twin_batching; }

// ---- HD texture cache ----------------------------------------------------------

namespace {
struct HdCacheEntry {
  uint64_t b, a;
  uint64_t clock;
  GLuint tex;  // 0 = free
  uint64_t bytes;
  int32_t width, height;
};
}  // namespace

constexpr int kHdCacheEntries = 4096;
static HdCacheEntry s_hd_gl_cache[kHdCacheEntries];
static uint16_t s_hd_gl_hint[8192];
static uint64_t s_hd_gl_cache_bytes = 0;

static int hint_slot(uint64_t a, uint64_t b) {
  return static_cast<int>(((a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull) >> 51);
}

int hd_gl_find(uint64_t a, uint64_t b) {
  const int slot = hint_slot(a, b);
  const int n = s_hd_gl_hint[slot];
  if (n > 0) {
    const HdCacheEntry& e = s_hd_gl_cache[n - 1];
    if (e.tex && e.a == a && e.b == b) return n - 1;
  }
  for (int i = 0; i < kHdCacheEntries; i++) {
    const HdCacheEntry& e = s_hd_gl_cache[i];
    if (e.tex && e.a == a && e.b == b) {
      s_hd_gl_hint[slot] = static_cast<uint16_t>(i + 1);
      return i;
    }
  }
  return -1;
}

void gl_renderer_clear_hd_texture_cache() {
  gl_renderer_flush_batches();
  for (HdCacheEntry& e : s_hd_gl_cache) {
    if (e.tex && gl_renderer_raster_ok()) p_glDeleteTextures(1, &e.tex);
    e = HdCacheEntry{};
  }
  for (uint16_t& h : s_hd_gl_hint) h = 0;
  s_hd_gl_cache_bytes = 0;
}

int gl_renderer_hd_texture_cached(uint64_t a, uint64_t b, int32_t* width, int32_t* height) {
  const int i = hd_gl_find(a, b);
  if (i < 0) return 0;
  if (width) *width = s_hd_gl_cache[i].width;
  if (height) *height = s_hd_gl_cache[i].height;
  return 1;
}

// Records an entry (the upload path and the tests use it): slot index,
// keys, GL texture, size. Returns 1, or 0 for a bad slot.
int gl_hd_cache_store(int index, uint64_t a, uint64_t b, GLuint tex, int32_t width, int32_t height) {
  if (index < 0 || index >= kHdCacheEntries || !tex) return 0;
  HdCacheEntry& e = s_hd_gl_cache[index];
  e.a = a;
  e.b = b;
  e.tex = tex;
  e.width = width;
  e.height = height;
  e.bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  s_hd_gl_cache_bytes += e.bytes;
  return 1;
}
