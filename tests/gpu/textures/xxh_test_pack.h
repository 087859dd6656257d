// Shared fixtures of the XXH3-layout tracking, matching and dump tests: a
// fake VRAM, packs written by the tests, draw queries.
#pragma once
#include "runtime/gpu/textures/xxh_texture_pack.h"
#include "runtime/gpu/textures/xxh_texture_pack_internal.h"
#include "tests/gpu/textures/texture_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// A 1024-word-wide VRAM that starts out zeroed. at does not wrap or check: at(3, 2) is w[2051].
struct FakeVram {
  std::vector<uint16_t> w = std::vector<uint16_t>(kXxhVramWords, 0);
  uint16_t& at(uint32_t x, uint32_t y) { return w[size_t(y) * 1024 + x]; }
  // Fills a rectangle with words that differ by position and seed.
  void fill(uint32_t x, uint32_t y, uint32_t cw, uint32_t ch, uint32_t seed) {
    // The unsigned arithmetic wraps by design and the result is cut to 16 bits, so the same seed
    // and size give the same words at any position in VRAM.
    for (uint32_t r = 0; r < ch; ++r)
      for (uint32_t c = 0; c < cw; ++c) at(x + c, y + r) = uint16_t((seed * 7919u + (r * 131u + c) * 2654435761u) >> 7);
  }
  // Hashes what VRAM holds now, so compare a stored hash before changing the words it was made
  // from.
  uint64_t rect_hash(uint32_t x, uint32_t y, uint32_t cw, uint32_t ch) const {
    return xxh_texture_hash_rect(w.data(), w.size(), uint16_t(x), uint16_t(y), uint16_t(cw), uint16_t(ch));
  }
  uint64_t words_hash(uint32_t x, uint32_t y, uint32_t n) const {
    return xxh_texture_hash_words_le(w.data() + size_t(y) * 1024 + x, n);
  }
};

// Owns a folder and the pack opened in it. dir must stay declared before root, whose initialiser
// uses it. The destructor body closes the pack before dir removes the folder.
struct TestPack {
  TempDir dir;
  XxhTexturePack* pack = nullptr;
  std::string root;
  // The settings are written here, ahead of open. With an empty config no file is made.
  explicit TestPack(const std::string& config = "", const std::string& sub = "pack") : root(dir.file(sub)) {
    if (!config.empty()) write_text(root + "/config.yaml", config);
  }
  // An empty replacement file (only its name counts for matching).
  void add(const std::string& name) { write_file(root + "/replacements/" + name + ".png", Bytes{}); }
  // Call it once per object: a second call would overwrite the pointer to the first pack.
  XxhTexturePack* open() {
    char err[256] = "";
    EXPECT_EQ(xxh_texture_pack_create(root.c_str(), &pack, err, sizeof err), 1) << err;
    return pack;
  }
  ~TestPack() { xxh_texture_pack_destroy(pack); }
  std::string message() {
    XxhTexturePackInfo info;
    xxh_texture_pack_get_info(pack, &info);
    return info.message ? info.message : "";
  }
};

// The bounds are inclusive, so 0 to 15 spans 16 texels, and they must fit in a byte. The query
// borrows the words of v, which has to outlive it.
inline HdTextureDrawQuery draw_query(const FakeVram& v, uint16_t page_x, uint16_t page_y, uint8_t depth, int u0,
                                     int u1, int v0, int v1, uint16_t clut_x = 0, uint16_t clut_y = 480) {
  HdTextureDrawQuery q{};
  q.page_x = page_x;
  q.page_y = page_y;
  q.depth = depth;
  q.u_min = uint8_t(u0);
  q.u_max = uint8_t(u1);
  q.v_min = uint8_t(v0);
  q.v_max = uint8_t(v1);
  q.clut_x = clut_x;
  q.clut_y = clut_y;
  q.vram = v.w.data();
  q.vram_words = v.w.size();
  return q;
}

inline std::string key_name(const XxhTextureKey& k) {
  char buf[192];
  EXPECT_EQ(xxh_texture_format_name(&k, buf, sizeof buf), 1);
  return buf;
}

// Sizes and offsets are neighbours of the same type, so a swapped pair still compiles: the order
// is VRAM size, offset, then size.
inline XxhTextureKey make_key(uint8_t page, uint8_t format, uint64_t texture_hash, uint64_t palette_hash,
                              uint16_t vw, uint16_t vh, uint16_t ox, uint16_t oy, uint16_t w, uint16_t h,
                              uint8_t pmin = 0, uint8_t pmax = 0, uint8_t st = 0) {
  XxhTextureKey k{};
  k.texture_hash = texture_hash;
  k.palette_hash = palette_hash;
  k.vram_width = vw;
  k.vram_height = vh;
  k.offset_x = ox;
  k.offset_y = oy;
  k.width = w;
  k.height = h;
  k.page = page;
  k.format = format;
  k.semitransparent = st;
  k.palette_min = pmin;
  k.palette_max = pmax;
  return k;
}
