// Shading settings and the HD texture cache's lookup (see gl_settings.h).
// The programs read the settings as uniforms at every flush, so a setter
// only flushes what was queued under the old value and stores the new one.
#include "runtime/gpu/gl/gl_settings.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/textures/gpu_hd_textures.h"

// Drawing queued under the old value is drawn before a setting changes.
static void settle(const char* reason) {
  // The sync comes first because the setters go on to write values that the render thread may be
  // reading. Without GL drawing it is the only step, so a setting made before a context exists is
  // still stored by the caller.
  gl_renderer_render_thread_sync(reason);
  if (!gl_renderer_raster_ok()) return;
  gl_renderer_flush_batches();
  hq_drain();
}

// Any nonzero mipmap counts as 1, and aniso is held to 1..16: 0 becomes 1 and 40 becomes 16.
// gl_hd_cache_texture reads the stored anisotropy when it creates a texture.
void gl_renderer_set_texture_lod(int mipmap, int aniso) {
  settle("texture_lod");
  s_tex_lod = mipmap ? 1 : 0;
  s_tex_aniso = aniso < 1 ? 1 : (aniso > 16 ? 16 : aniso);
}

int gl_renderer_texture_lod() { return s_tex_lod; }
int gl_renderer_anisotropy() { return s_tex_aniso; }

void gl_renderer_set_accurate_blending(int on) {
  settle("accurate_blending");
  s_accurate_blend = on ? 1 : 0;
}

int gl_renderer_accurate_blending() { return s_accurate_blend; }

// Syncs before comparing, so the stored mode is read with the render thread settled. Setting the
// same mode again returns early and leaves the queued batches unbroken.
void gl_renderer_set_dithering(int mode) {
  gl_renderer_render_thread_sync("dithering");
  if (mode != 1 && mode != 2) mode = 0;
  if (mode == s_dither_mode) return;
  settle("dithering");
  s_dither_mode = mode;
}

int gl_renderer_dithering() { return s_dither_mode; }

// Only syncs, unlike the shading setters: the queued drawing is not flushed. Returns the stored 0
// or 1.
int gl_renderer_set_texture_window_batching(int on) {
  gl_renderer_render_thread_sync("set_texture_window_batching");
  s_twin_batching = on ? 1 : 0;
  return s_twin_batching;
}

int gl_renderer_get_texture_window_batching() { return s_twin_batching; }

// ---- HD texture cache ----------------------------------------------------------

namespace {
struct HdCacheEntry {
  // gl_hd_cache_texture passes the image key as a and its generation as b. A new generation
  // therefore misses and is uploaded again, while the old entry stays until it is evicted or the
  // cache is cleared.
  uint64_t b, a;
  // Value of s_hd_gl_cache_clock at the last use; the smallest one is evicted first.
  uint64_t clock;
  GLuint tex;  // 0 = free
  uint64_t bytes;
  int32_t width, height;
};
}  // namespace

constexpr int kHdCacheEntries = 4096;
static HdCacheEntry s_hd_gl_cache[kHdCacheEntries];
// Entry index + 1 by key hash, 0 for no hint. The offset lets a zeroed table mean empty, and 4096
// still fits 16 bits.
static uint16_t s_hd_gl_hint[8192];
static uint64_t s_hd_gl_cache_bytes = 0;

static int hint_slot(uint64_t a, uint64_t b) {
  // The shift by 51 keeps the top 13 of 64 bits, so the slot is 0..8191, the exact size of
  // s_hd_gl_hint. Change the two together.
  return static_cast<int>(((a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull) >> 51);
}

// Tries the hint first and compares the full keys, because different keys can share a slot and an
// evicted entry leaves its hint behind. A wrong hint only costs the scan of all entries, which
// then corrects it.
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
  // Queued batches may still sample these textures, so they are drawn before the deletes.
  settle("clear_hd_texture_cache");
  for (HdCacheEntry& e : s_hd_gl_cache) {
    if (e.tex && gl_renderer_raster_ok()) p_glDeleteTextures(1, &e.tex);
    e = HdCacheEntry{};
  }
  for (uint16_t& h : s_hd_gl_hint) h = 0;
  s_hd_gl_cache_bytes = 0;
}

// Leaves the entry's clock alone, so asking does not delay its eviction. Either size pointer may
// be null.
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
  // Texture name 0 is refused too, since it marks a free slot.
  if (index < 0 || index >= kHdCacheEntries || !tex) return 0;
  HdCacheEntry& e = s_hd_gl_cache[index];
  e.a = a;
  e.b = b;
  e.tex = tex;
  e.width = width;
  e.height = height;
  e.bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  // The total only grows here, so the slot must be free: bytes of an overwritten entry would stay
  // counted. Clock and hint are left to the caller.
  s_hd_gl_cache_bytes += e.bytes;
  return 1;
}

static uint64_t s_hd_gl_cache_clock = 0;

uint64_t gl_hd_cache_budget() {
  // Read once, at the first call. The value is held to 64..16384 MiB: "100" gives 104,857,600
  // bytes, and text without digits parses as 0 and gives 64 MiB.
  static const uint64_t budget = [] {
    const char* v = getenv("PSX_HD_GL_CACHE_MIB");
    long mib = v && *v ? strtol(v, nullptr, 10) : 2048;
    mib = mib < 64 ? 64 : (mib > 16384 ? 16384 : mib);
    return static_cast<uint64_t>(mib) << 20;
  }();
  return budget;
}

uint64_t gl_hd_cache_bytes() { return s_hd_gl_cache_bytes; }

// Evicts the entry with the oldest clock; 0 when the cache is empty.
static int hd_cache_evict_oldest() {
  int oldest = -1;
  for (int i = 0; i < kHdCacheEntries; i++)
    if (s_hd_gl_cache[i].tex && (oldest < 0 || s_hd_gl_cache[i].clock < s_hd_gl_cache[oldest].clock)) oldest = i;
  if (oldest < 0) return 0;
  // A queued batch may still sample the texture.
  gl_flush_batches_at(3651);
  HdCacheEntry& e = s_hd_gl_cache[oldest];
  p_glDeleteTextures(1, &e.tex);
  s_hd_gl_cache_bytes -= e.bytes;
  gpu_hd_textures_note_gl_cache(1);
  e = HdCacheEntry{};
  return 1;
}

static int hd_cache_free_slot() {
  for (int i = 0; i < kHdCacheEntries; i++)
    if (!s_hd_gl_cache[i].tex) return i;
  return -1;
}

// Returns the cached texture or uploads the image, and 0 when it can't be cached. An upload leaves
// unit 2 without a 2D texture and unit 0 active.
GLuint gl_hd_cache_texture(const GpuHdTextureImage* img) {
  const int hit = hd_gl_find(img->key, img->generation);
  if (hit >= 0) {
    s_hd_gl_cache[hit].clock = ++s_hd_gl_cache_clock;
    return s_hd_gl_cache[hit].tex;
  }
  // Rows must be tightly packed RGBA: a 256 pixel wide image needs a stride of 1024, because the
  // upload passes no row length.
  if (!img->pixels || img->width == 0 || img->height == 0 || img->extent_u <= 0 || img->extent_v <= 0 ||
      int64_t(img->stride) != int64_t(img->width) * 4)
    return 0;
  GLint max_size = 0;
  p_glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (int64_t(img->width) > max_size || int64_t(img->height) > max_size) return 0;
  const uint64_t bytes = static_cast<uint64_t>(img->width) * static_cast<uint64_t>(img->height) * 4;
  // An image larger than the whole budget is refused before the loop below, which would otherwise
  // empty the cache for nothing.
  if (bytes > gl_hd_cache_budget()) return 0;
  while (hd_cache_free_slot() < 0 || s_hd_gl_cache_bytes + bytes > gl_hd_cache_budget())
    if (!hd_cache_evict_oldest()) break;
  const int slot = hd_cache_free_slot();
  if (slot < 0) return 0;
  // Old errors are dropped here so that the check after the upload sees only its own.
  while (p_glGetError() != GL_NO_ERROR) {
  }
  GLuint tex = 0;
  p_glGenTextures(1, &tex);
  p_glActiveTexture(GL_TEXTURE2);
  p_glBindTexture(GL_TEXTURE_2D, tex);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (s_tex_aniso > 1) p_glTexParameterf(GL_TEXTURE_2D, 0x84FE /* max anisotropy */, static_cast<float>(s_tex_aniso));
  while (p_glGetError() != GL_NO_ERROR) {
  }  // anisotropy is optional: a driver without it only refuses the parameter
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(img->width), GLsizei(img->height), 0, GL_RGBA, GL_UNSIGNED_BYTE, img->pixels);
  p_glGenerateMipmap(GL_TEXTURE_2D);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE0);
  if (p_glGetError() != GL_NO_ERROR) {
    p_glDeleteTextures(1, &tex);
    return 0;
  }
  gl_hd_cache_store(slot, img->key, img->generation, tex, int32_t(img->width), int32_t(img->height));
  // Without a fresh clock the new entry would keep 0 and be the next one evicted.
  s_hd_gl_cache[slot].clock = ++s_hd_gl_cache_clock;
  s_hd_gl_hint[hint_slot(img->key, img->generation)] = static_cast<uint16_t>(slot + 1);
  gpu_hd_textures_note_gl_cache(0);
  return tex;
}
