// XXH3-layout draw matching: the draw's rectangle, upload and page
// candidates, palettes, order, duplicates, ambiguity, caches and budgets.
#include "tests/gpu/textures/xxh_test_pack.h"

namespace {

struct Parts {
  XxhTextureMatch m[64];
  uint64_t n = 99;
  int rc = 0;
};

Parts match(XxhTexturePack* p, const HdTextureDrawQuery& q, int semi = 0, uint64_t cap = 64) {
  Parts r;
  r.rc = xxh_texture_pack_match_parts(p, &q, semi, r.m, cap, &r.n);
  return r;
}

TEST(XxhTextureMatch, QueryRectangles) {
  FakeVram v;
  struct Case {
    uint16_t px, py;
    uint8_t depth;
    int u0, u1, v0, v1;
    bool ok;
    XxhRect want;
  } cases[] = {
      {32, 0, 2, 0, 15, 0, 15, false, {}},
      {0, 128, 2, 0, 15, 0, 15, false, {}},
      {0, 0, 3, 0, 15, 0, 15, false, {}},
      {0, 0, 2, 15, 14, 0, 15, false, {}},
      {0, 0, 2, 0, 15, 9, 8, false, {}},
      {832, 0, 2, 0, 15, 0, 15, false, {}},
      {960, 256, 0, 0, 63, 10, 19, true, {960, 266, 16, 10}},
      {64, 0, 1, 3, 8, 0, 0, true, {65, 0, 4, 1}},
      {768, 256, 2, 0, 255, 0, 255, true, {768, 256, 256, 256}},
  };
  for (const Case& c : cases) {
    HdTextureDrawQuery q = draw_query(v, c.px, c.py, c.depth, c.u0, c.u1, c.v0, c.v1);
    XxhRect r{};
    EXPECT_EQ(xxh_texture::query_rect(&q, &r), c.ok) << c.px << "," << c.py << " depth " << int(c.depth);
    if (c.ok) {
      EXPECT_TRUE(r.x == c.want.x && r.y == c.want.y && r.w == c.want.w && r.h == c.want.h);
    }
  }
  HdTextureDrawQuery short_vram = draw_query(v, 0, 0, 2, 0, 1, 0, 1);
  short_vram.vram_words = kXxhVramWords - 1;
  XxhRect r;
  EXPECT_FALSE(xxh_texture::query_rect(&short_vram, &r));
  TestPack t;
  t.open();
  Parts none = match(t.pack, short_vram);
  EXPECT_EQ(none.rc, 0);
  EXPECT_EQ(none.n, 0u);
  EXPECT_TRUE(t.pack->match_cache.empty());
}

// A C16 upload of 64 x 64 words at (512, 0) with two upload replacements and
// one page replacement at the draw's place.
struct Scene {
  FakeVram v;
  TestPack t;
  uint64_t up_hash = 0;
  Scene(const std::string& extra = "") {
    v.fill(512, 0, 64, 64, 11);
    up_hash = v.rect_hash(512, 0, 64, 64);
    t.add(key_name(make_key(0, 2, up_hash, 0, 64, 64, 0, 0, 64, 64)));
    t.add(key_name(make_key(0, 2, up_hash, 0, 64, 64, 0, 0, 32, 32)));
    t.add(key_name(make_key(1, 2, v.rect_hash(512, 0, 16, 16), 0, 256, 256, 0, 0, 16, 16)));
    if (!extra.empty()) t.add(extra);
    t.open();
    EXPECT_EQ(xxh_texture_pack_track_upload(t.pack, 512, 0, 64, 64, v.w.data(), v.w.size()), 1);
  }
  HdTextureDrawQuery q() const { return draw_query(v, 512, 0, 2, 0, 15, 0, 15); }
};

TEST(XxhTextureMatch, PageBeforeUploadAndLargerFirst) {
  Scene s;
  Parts r = match(s.t.pack, s.q());
  ASSERT_EQ(r.rc, 1);
  ASSERT_EQ(r.n, 3u);
  EXPECT_EQ(r.m[0].key.page, 1);
  EXPECT_EQ(r.m[1].texture_width, 64);
  EXPECT_EQ(r.m[2].texture_width, 32);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.m[i].origin_u, 0);
    EXPECT_EQ(r.m[i].visible_u, 0);
    EXPECT_EQ(r.m[i].visible_width, 16);
    EXPECT_EQ(r.m[i].visible_height, 16);
    EXPECT_STREQ(r.m[i].path, s.t.pack->entries[r.m[i].entry - 1].path.c_str());
  }
  EXPECT_TRUE(s.t.pack->uploads[0].source->drawn);
  // All three cover the whole draw: no single choice.
  XxhTextureMatch one;
  EXPECT_EQ(xxh_texture_pack_match_draw(s.t.pack, nullptr, 0, &one), -1);
  HdTextureDrawQuery q = s.q();
  EXPECT_EQ(xxh_texture_pack_match(s.t.pack, &q, nullptr), -1);
  EXPECT_EQ(xxh_texture_pack_match(s.t.pack, &q, &one), 2);
  // A draw past the 32 x 32 and the page texture is covered by the big upload alone.
  HdTextureDrawQuery wide = draw_query(s.v, 512, 0, 2, 40, 50, 40, 50);
  ASSERT_EQ(xxh_texture_pack_match(s.t.pack, &wide, &one), 1);
  EXPECT_EQ(one.texture_width, 64);
  EXPECT_EQ(one.visible_u, 40);
  EXPECT_EQ(one.visible_width, 11);
  // Sampling past the upload's right edge: a candidate that covers only part.
  HdTextureDrawQuery edge = draw_query(s.v, 512, 0, 2, 60, 70, 0, 3);
  Parts e = match(s.t.pack, edge);
  ASSERT_EQ(e.rc, 1);
  ASSERT_EQ(e.n, 1u);
  EXPECT_EQ(e.m[0].visible_width, 4);  // cut at the upload's right edge
  EXPECT_EQ(xxh_texture_pack_match(s.t.pack, &edge, &one), 0);
  // Once a write drops the upload, only the page entry is found.
  xxh_texture_pack_invalidate(s.t.pack, 570, 60, 1, 1);
  Parts after = match(s.t.pack, s.q());
  ASSERT_EQ(after.rc, 1);
  ASSERT_EQ(after.n, 1u);
  EXPECT_EQ(after.m[0].key.page, 1);
}

TEST(XxhTextureMatch, DuplicatesKeepThePreferredSemiTransparency) {
  FakeVram v;
  v.fill(0, 0, 16, 16, 3);
  uint64_t h = v.rect_hash(0, 0, 16, 16);
  TestPack t;
  t.add(key_name(make_key(0, 2, h, 0, 16, 16, 0, 0, 16, 16, 0, 0, 0)));
  t.add(key_name(make_key(0, 2, h, 0, 16, 16, 0, 0, 16, 16, 0, 0, 1)));
  t.open();
  xxh_texture_pack_track_upload(t.pack, 0, 0, 16, 16, v.w.data(), v.w.size());
  HdTextureDrawQuery q = draw_query(v, 0, 0, 2, 0, 15, 0, 15);
  for (int pref : {0, 1}) {
    Parts r = match(t.pack, q, pref);
    ASSERT_EQ(r.rc, 1);
    ASSERT_EQ(r.n, 1u);
    EXPECT_EQ(r.m[0].key.semitransparent, pref);
  }
  EXPECT_EQ(t.pack->match_cache.size(), 2u);  // one answer per preference
}

TEST(XxhTextureMatch, OneAmbiguousEntryMakesTheAnswerTwo) {
  Scene base;
  // The big upload's name again with a leading zero: the same canonical name.
  std::string dup = key_name(make_key(0, 2, base.up_hash, 0, 64, 64, 0, 0, 64, 64));
  dup.replace(dup.find("-64x64-"), 7, "-064x64-");
  Scene s(dup);
  EXPECT_EQ(s.t.pack->ambiguous_count, 1u);
  Parts r = match(s.t.pack, s.q());
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.n, 0u);
}

TEST(XxhTextureMatch, CachedUntilAWriteAndTooSmallCapacity) {
  Scene s;
  HdTextureDrawQuery q = s.q();
  Parts small = match(s.t.pack, q, 0, 1);
  EXPECT_EQ(small.rc, -1);
  EXPECT_EQ(small.n, 0u);
  ASSERT_EQ(s.t.pack->match_cache.size(), 1u);
  // VRAM changes behind the pack's back: the cached answer stands.
  s.v.fill(512, 0, 16, 16, 99);
  Parts r = match(s.t.pack, q);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.n, 3u);
  EXPECT_EQ(s.t.pack->match_cache.size(), 1u);
  // A write outside the draw's page and CLUT row keeps it too.
  xxh_texture_pack_invalidate(s.t.pack, 0, 300, 4, 4);
  EXPECT_EQ(s.t.pack->match_cache.size(), 1u);
  // A write over its page removes it: the upload is gone and the page hash differs now.
  xxh_texture_pack_invalidate(s.t.pack, 512, 0, 16, 16);
  EXPECT_TRUE(s.t.pack->match_cache.empty());
  Parts fresh = match(s.t.pack, q);
  EXPECT_EQ(fresh.rc, 0);
  // Argument refusals.
  uint64_t n = 5;
  EXPECT_EQ(xxh_texture_pack_match_parts(s.t.pack, &q, 0, nullptr, 4, &n), -1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(xxh_texture_pack_match_parts(s.t.pack, &q, 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(xxh_texture_pack_match_parts(nullptr, &q, 0, nullptr, 0, &n), -1);
}

TEST(XxhTextureMatch, ReducedPaletteComparesWordsFromTheClutStart) {
  FakeVram v;
  v.fill(0, 0, 32, 32, 6);
  v.fill(0, 500, 256, 1, 8);
  uint64_t h = v.rect_hash(0, 0, 32, 32);
  TestPack t;
  t.add(key_name(make_key(0, 1, h, v.words_hash(0, 500, 5), 32, 32, 0, 0, 64, 32, 5, 9)));
  t.open();
  xxh_texture_pack_track_upload(t.pack, 0, 0, 32, 32, v.w.data(), v.w.size());
  HdTextureDrawQuery q = draw_query(v, 0, 0, 1, 0, 63, 0, 31, 0, 500);
  Parts r = match(t.pack, q);
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(r.m[0].key.palette_min, 5);
  // Entry 4 of the CLUT is hashed although the range starts at 5.
  v.at(4, 500) ^= 1;
  xxh_texture_pack_invalidate(t.pack, 4, 500, 1, 1);
  EXPECT_EQ(match(t.pack, q).rc, 0);
  // A CLUT position that is not a multiple of 16 never matches.
  HdTextureDrawQuery odd = draw_query(v, 0, 0, 1, 0, 63, 0, 31, 8, 500);
  EXPECT_EQ(match(t.pack, odd).rc, 0);
}

TEST(XxhTextureMatch, BudgetNoteOnlyOnce) {
  FakeVram v;
  TestPack t("MaxHashCacheEntries: 0\n");
  // 40 page geometries of about 120 KiB each: past the 4 MiB hashed per call.
  for (int w = 256; w > 216; --w) t.add(key_name(make_key(1, 2, 1, 0, 256, 256, 0, 0, uint16_t(w), 256)));
  t.open();
  uint64_t notes = t.pack->note_count;
  HdTextureDrawQuery q = draw_query(v, 0, 0, 2, 0, 15, 0, 15);
  EXPECT_EQ(match(t.pack, q).rc, -1);
  HdTextureDrawQuery q2 = draw_query(v, 0, 0, 2, 0, 15, 0, 16);
  EXPECT_EQ(match(t.pack, q2).rc, -1);
  EXPECT_EQ(t.pack->note_count, notes + 1);
  EXPECT_EQ(t.message(), "page candidate geometry/hash budget exceeded");
  EXPECT_TRUE(t.pack->hash_cache.empty());
  // With the default cache the hashes are kept, oldest out first.
  TestPack c("MaxHashCacheEntries: 3\n");
  for (int w = 256; w > 250; --w) c.add(key_name(make_key(1, 2, 1, 0, 256, 256, 0, 0, uint16_t(w), 256)));
  c.open();
  EXPECT_EQ(match(c.pack, q).rc, 0);
  EXPECT_EQ(c.pack->hash_cache.size(), 3u);
}

}  // namespace
