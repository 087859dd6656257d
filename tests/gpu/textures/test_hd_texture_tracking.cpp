// Upload tracking, the two hashes, draw matching and the debug listing of
// CRC-32 layout packs.
#include "runtime/gpu/textures/hd_texture_pack.h"
#include "tests/gpu/textures/texture_fixtures.h"
#include "tests/gpu/textures/tracking_blob.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>

namespace {

// A pack holding the given keys, with a throw-away folder behind it.
struct Pack {
  // Members are destroyed after the destructor body has run, so the folder is still there while
  // the pack is being destroyed.
  TempDir dir;
  HdTexturePack* pack = nullptr;
  explicit Pack(const std::vector<std::string>& stems) {
    for (const auto& s : stems) write_file(dir.file(s + ".png"), png_pattern(2, 2));
    // A test that needs no particular key passes an empty list and still gets a folder with one
    // image in it.
    if (stems.empty()) write_file(dir.file("ffffffff-0.png"), png_pattern(2, 2));
    char err[256];
    EXPECT_EQ(hd_texture_pack_create(dir.path.c_str(), &pack, err, sizeof err), 1) << err;
  }
  ~Pack() { hd_texture_pack_destroy(pack); }
};

// The numbers are written in hex without leading zeros, so stem(0x1a, 0) gives "1a-0". The debug
// listing, in contrast, pads its hashes to eight digits.
std::string stem(uint32_t tex, uint32_t clut) {
  char b[32];
  std::snprintf(b, sizeof b, "%x-%x", tex, clut);
  return b;
}
// Such a name stands for the texture under whatever palette the draw uses; a match through it
// reports kHdTextureAnyClut as its palette hash.
std::string index_stem(uint32_t tex) {
  char b[32];
  std::snprintf(b, sizeof b, "%x-index", tex);
  return b;
}

// The content depends on nothing but the count and the seed, cut to 16 bits: seed 1 gives 7919,
// 7950, 7981 and so on. That lets track and crc_of produce the same pixels independently.
std::vector<uint16_t> words(size_t n, uint16_t seed) {
  std::vector<uint16_t> w(n);
  for (size_t i = 0; i < n; i++) w[i] = uint16_t(seed * 7919u + i * 31u);
  return w;
}

int track(HdTexturePack* p, int x, int y, unsigned w, unsigned h, uint16_t seed, uint32_t* crc = nullptr) {
  auto px = words(size_t(w) * h, seed);
  return hd_texture_pack_track_upload(p, x, y, w, h, px.data(), px.size(), crc);
}

// This predicts the hash that track gets for the same size and seed, so a pack's file names can be
// chosen before anything is uploaded. Width and height enter only through their product.
uint32_t crc_of(unsigned w, unsigned h, uint16_t seed) {
  auto px = words(size_t(w) * h, seed);
  return hd_texture_crc32_words_le(px.data(), px.size());
}

TEST(HdTextureHashes, CrcIsZlibsOverLittleEndianWords) {
  // The low byte 0x31 is '1' and the high byte 0x32 is '2', so hashing low byte first must equal
  // zlib's CRC of the text "12".
  uint16_t one = 0x3231;
  EXPECT_EQ(hd_texture_crc32_words_le(&one, 1), uint32_t(::crc32(0, (const Bytef*)"12", 2)));
  auto w = words(1000, 3);
  std::vector<uint8_t> le;
  for (uint16_t v : w) le.insert(le.end(), {uint8_t(v), uint8_t(v >> 8)});
  EXPECT_EQ(hd_texture_crc32_words_le(w.data(), w.size()), uint32_t(::crc32(0, le.data(), uInt(le.size()))));
  EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 4), 0u);
  EXPECT_EQ(hd_texture_crc32_words_le(w.data(), 0), 0u);
}

TEST(HdTextureHashes, PaletteWrapsInsideItsRow) {
  std::vector<uint16_t> vram(kHdTextureVramWords, 0);
  uint16_t expect[16];
  for (int i = 0; i < 16; i++) {
    // Columns run 1020 to 1023 and then 0 to 3 of the same row 300. A read that simply went on
    // through memory would take the last twelve entries from row 301.
    int col = (1020 + i) % 1024;
    vram[size_t(300) * 1024 + size_t(col)] = uint16_t(0x100 + i);
    expect[i] = uint16_t(0x100 + i);
  }
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 300, 0), hd_texture_crc32_words_le(expect, 16));
  // Row 812 wraps to 300, and a depth argument of 0x100 selects the same 16-entry palette as 0.
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 300 + 512, 0x100), hd_texture_crc32_words_le(expect, 16));
  // Depths 2 and 3 have no palette to hash and give 0, as does a VRAM buffer that is null or one
  // word short.
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 300, 2), 0u);
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 300, 3), 0u);
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size() - 1, 1020, 300, 0), 0u);
  EXPECT_EQ(hd_texture_hash_clut(nullptr, vram.size(), 0, 0, 1), 0u);
  // Depth 1 hashes 256 entries. Row 0 was never written, so the expected palette is all zeros.
  std::vector<uint16_t> row(256, 0);
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 0, 0, 1), hd_texture_crc32_words_le(row.data(), 256));
}

TEST(HdTextureTracking, UploadsSplitAtTheVramEdges) {
  Pack p({});
  // Columns 1000 to 1099 split into 24 up to the right edge and 76 from column 0, whose source x
  // therefore starts at 24. The second upload also crosses the bottom: rows 500 to 519 become 12
  // and 8, which makes four pieces.
  ASSERT_EQ(track(p.pack, 1000, 10, 100, 20, 1), 1);
  ASSERT_EQ(track(p.pack, 1000, 500, 100, 20, 2), 1);
  TState s = saved_state(p.pack);
  ASSERT_EQ(s.uploads.size(), 2u);
  EXPECT_EQ(s.uploads[0].frags, (std::vector<TFrag>{{1000, 10, 24, 20, 0, 0}, {0, 10, 76, 20, 24, 0}}));
  EXPECT_EQ(s.uploads[1].frags, (std::vector<TFrag>{{1000, 500, 24, 12, 0, 0},
                                                    {0, 500, 76, 12, 24, 0},
                                                    {1000, 0, 24, 8, 0, 12},
                                                    {0, 0, 76, 8, 24, 12}}));
  EXPECT_EQ(s.uploads[0].serial, 1u);
  EXPECT_EQ(s.uploads[1].serial, 2u);
  EXPECT_EQ(s.next, 3u);
  // The wrapped upload's box spans the whole width: a write at x 500 in its
  // rows finds it in the index and leaves it alone.
  hd_texture_pack_invalidate(p.pack, 500, 15, 4, 4);
  EXPECT_EQ(saved_state(p.pack).uploads[0].frags.size(), 2u);
  // This write lies strictly inside the 76 x 20 piece and cuts it into four; with the untouched 24
  // x 20 piece that makes five.
  hd_texture_pack_invalidate(p.pack, 10, 15, 4, 4);
  EXPECT_EQ(saved_state(p.pack).uploads[0].frags.size(), 5u);
}

TEST(HdTextureTracking, LaterWritesCutOlderUploads) {
  Pack p({});
  ASSERT_EQ(track(p.pack, 0, 0, 64, 64, 1), 1);
  // The older upload loses its last fragment and is dropped altogether, so one upload with serial
  // 2 remains.
  ASSERT_EQ(track(p.pack, 0, 0, 64, 64, 2), 1);  // exactly over it
  TState s = saved_state(p.pack);
  ASSERT_EQ(s.uploads.size(), 1u);
  EXPECT_EQ(s.uploads[0].serial, 2u);

  ASSERT_EQ(track(p.pack, 16, 16, 8, 8, 3), 1);  // over its middle
  s = saved_state(p.pack);
  ASSERT_EQ(s.uploads.size(), 2u);
  // A cut leaves the full-width strips above and below the hole first, then the left and right
  // strips at the hole's height. The source offsets equal the positions here because the upload
  // sits at 0, 0.
  EXPECT_EQ(s.uploads[0].frags, (std::vector<TFrag>{{0, 0, 64, 16, 0, 0},
                                                    {0, 24, 64, 40, 0, 24},
                                                    {0, 16, 16, 8, 0, 16},
                                                    {24, 16, 40, 8, 24, 16}}));

  uint32_t a = 0, b = 0;
  // Equal pixels at two places give equal hashes but stay two uploads, so the count is the two
  // from before plus these two.
  ASSERT_EQ(track(p.pack, 200, 0, 4, 4, 9, &a), 1);
  ASSERT_EQ(track(p.pack, 300, 0, 4, 4, 9, &b), 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, crc_of(4, 4, 9));
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(p.pack), 4u);

  hd_texture_pack_invalidate(p.pack, 200, 0, 4, 4);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(p.pack), 3u);
}

TEST(HdTextureTracking, InvalidArgumentsChangeNothing) {
  Pack p({});
  ASSERT_EQ(track(p.pack, 0, 0, 32, 32, 1), 1);
  auto px = words(32 * 32, 1);
  uint32_t crc = 123;
  // One pixel too few is enough to refuse the upload, and the hash output is set to 0 so that the
  // earlier 123 cannot pass for a result.
  EXPECT_EQ(hd_texture_pack_track_upload(p.pack, 0, 0, 32, 32, px.data(), px.size() - 1, &crc), 0);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(hd_texture_pack_track_upload(p.pack, 0, 0, 1025, 1, px.data(), 2000, &crc), 0);
  EXPECT_EQ(hd_texture_pack_track_upload(p.pack, 0, 0, 4, 0, px.data(), px.size(), &crc), 0);
  EXPECT_EQ(hd_texture_pack_track_upload(p.pack, 0, 0, 4, 4, nullptr, 16, &crc), 0);
  EXPECT_EQ(hd_texture_pack_track_upload(nullptr, 0, 0, 4, 4, px.data(), 16, &crc), 0);
  // Zero or oversized rectangles are ignored, not clamped: a clamped 1025 x 4 write at the origin
  // would have cut the tracked upload.
  for (auto r : std::vector<std::array<unsigned, 4>>{{0, 0, 0, 4}, {0, 0, 4, 0}, {0, 0, 1025, 4}, {0, 0, 4, 513}})
    hd_texture_pack_invalidate(p.pack, r[0], r[1], r[2], r[3]);
  hd_texture_pack_invalidate(nullptr, 0, 0, 4, 4);
  TState s = saved_state(p.pack);
  ASSERT_EQ(s.uploads.size(), 1u);
  EXPECT_EQ(s.uploads[0].frags, (std::vector<TFrag>{{0, 0, 32, 32, 0, 0}}));
  // Refused uploads use up no serial, so next is still the one after the single accepted upload.
  EXPECT_EQ(s.next, 2u);
}

TEST(HdTextureTracking, SerialsNeverRepeatAfterAReset) {
  Pack p({});
  track(p.pack, 0, 0, 4, 4, 1);
  track(p.pack, 8, 0, 4, 4, 2);
  hd_texture_pack_reset_tracking(p.pack);
  hd_texture_pack_reset_tracking(nullptr);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(p.pack), 0u);
  track(p.pack, 0, 0, 4, 4, 1);
  // The reset empties the list but keeps the counter, so this upload gets 3 although its place and
  // pixels equal those of serial 1.
  EXPECT_EQ(saved_state(p.pack).uploads[0].serial, 3u);
}

// Live tracking stays within what a saved state may hold: 8192 uploads and
// 262144 fragments, the oldest uploads dropped first.
TEST(HdTextureTracking, TrackingIsCappedDroppingTheOldest) {
  Pack p({});
  // Each upload lands on a pixel of its own, so none replaces another and the cap alone removes
  // any. 8200 - 8192 = 8 are dropped, serials 1 to 8, which leaves 9 at the front.
  for (int i = 0; i < 8200; i++) ASSERT_EQ(track(p.pack, i % 1024, i / 1024, 1, 1, uint16_t(i)), 1);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(p.pack), 8192u);
  TState s = saved_state(p.pack);
  ASSERT_EQ(s.uploads.size(), 8192u);
  EXPECT_EQ(s.uploads.front().serial, 9u);
  EXPECT_EQ(s.uploads.back().serial, 8200u);

  // 262143 one-pixel fragments in an old upload, a 3 x 3 one in a newer.
  TState big;
  big.next = 3;
  TUpload a{1, 7, 1024, 512, {}};
  // The fragments fill rows 0 to 255 except the last pixel, one short of 256 * 1024. With the
  // single fragment of the newer upload the state holds exactly 262144, so it still loads.
  for (uint32_t i = 0; i < 262143; i++) a.frags.push_back({uint16_t(i % 1024), uint16_t(i / 1024), 1, 1, uint16_t(i % 1024), uint16_t(i / 1024)});
  big.uploads.push_back(a);
  big.uploads.push_back({2, 8, 3, 3, {{500, 400, 3, 3, 0, 0}}});
  auto blob = make_blob(big);
  ASSERT_EQ(hd_texture_pack_tracking_state_load(p.pack, blob.data(), blob.size()), 1);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(p.pack), 2u);
  // A hole in the middle of the newer one makes four fragments of it.
  hd_texture_pack_invalidate(p.pack, 501, 401, 1, 1);
  // The hole turns one fragment into four and the total into 262147. The old upload is dropped
  // whole to get back under the cap, and the newer one keeps all four pieces.
  s = saved_state(p.pack);
  ASSERT_EQ(s.uploads.size(), 1u);
  EXPECT_EQ(s.uploads[0].serial, 2u);
  EXPECT_EQ(s.uploads[0].frags.size(), 4u);

  // Loading replaces what was tracked, which brings back the full state for the second way of
  // going over the cap.
  ASSERT_EQ(hd_texture_pack_tracking_state_load(p.pack, blob.data(), blob.size()), 1);
  // Row 300 lies below the old upload's fragments, so nothing is cut and the total rises to
  // 262145. The new upload takes serial 3 from the loaded next value.
  ASSERT_EQ(track(p.pack, 0, 300, 2, 1, 5), 1);  // one fragment too many
  s = saved_state(p.pack);
  ASSERT_EQ(s.uploads.size(), 2u);
  EXPECT_EQ(s.uploads[0].serial, 2u);
  EXPECT_EQ(s.uploads[1].serial, 3u);
}

// The texel bounds are inclusive, and a minimum above the maximum means a range that wraps round
// the page. The palette place is fixed at column 0 of row 480, where tests that need a palette
// write it. The query keeps a pointer into vram, so the vector must outlive it and must not be
// resized.
HdTextureDrawQuery query(const std::vector<uint16_t>& vram, uint16_t page_x, uint16_t page_y, uint8_t depth, uint8_t u0,
                         uint8_t u1, uint8_t v0, uint8_t v1) {
  HdTextureDrawQuery q{};
  q.page_x = page_x;
  q.page_y = page_y;
  q.depth = depth;
  q.u_min = u0;
  q.u_max = u1;
  q.v_min = v0;
  q.v_max = v1;
  q.clut_x = 0;
  q.clut_y = 480;
  q.vram = vram.data();
  q.vram_words = vram.size();
  return q;
}

TEST(HdTextureMatching, WrappedTexelRangesSampleBothEndsOfThePage) {
  std::vector<uint16_t> vram(kHdTextureVramWords, 0);
  // The palette is 16 zero words, yet its hash is part of the key, so it is computed here and put
  // into the file name.
  uint32_t clut = hd_texture_hash_clut(vram.data(), vram.size(), 0, 480, 0);
  uint32_t tex = crc_of(64, 1, 1);
  Pack p({stem(tex, clut)});
  ASSERT_EQ(track(p.pack, 640, 0, 64, 1, 1), 1);
  // 4-bit, u 250..5 on the page at x 640: columns 702-703, then 640-641.
  HdTextureDrawQuery q = query(vram, 640, 0, 0, 250, 5, 0, 0);
  HdTexturePackMatch m;
  ASSERT_EQ(hd_texture_pack_match(p.pack, &q, &m), 1);
  EXPECT_EQ(m.texture_hash, tex);
  EXPECT_EQ(m.clut_hash, clut);
  EXPECT_EQ(m.origin_x, 62);  // 250 / 4 texels per word
  EXPECT_EQ(m.w, 64);
  EXPECT_EQ(m.h, 1);
  // The upload is split into columns 640 to 659 and 661 to 703. Both sampled ranges are still
  // covered, so the match holds; the next write hits sampled column 641 and ends it.
  hd_texture_pack_invalidate(p.pack, 660, 0, 1, 1);  // between the two ranges
  EXPECT_EQ(hd_texture_pack_match(p.pack, &q, &m), 1);
  hd_texture_pack_invalidate(p.pack, 641, 0, 1, 1);
  EXPECT_EQ(hd_texture_pack_match(p.pack, &q, &m), 0);
  EXPECT_EQ(m.path, nullptr);
}

TEST(HdTextureMatching, CoverageKeysAndAmbiguity) {
  std::vector<uint16_t> vram(kHdTextureVramWords, 0);
  for (int i = 0; i < 256; i++) vram[480 * 1024 + size_t(i)] = uint16_t(i * 3);
  uint32_t clut4 = hd_texture_hash_clut(vram.data(), vram.size(), 0, 480, 0);
  uint32_t t_a = crc_of(16, 16, 1), t_b = crc_of(16, 16, 2), t_any = crc_of(16, 16, 3), t_both = crc_of(16, 16, 4),
           t_amb = crc_of(16, 16, 5);
  // For t_amb the two names end in "-0" and "-00", different files whose palette parts are the
  // same number, so one key gets two images.
  Pack p({stem(t_a, clut4), stem(t_b, clut4), index_stem(t_any), stem(t_both, clut4), index_stem(t_both),
          stem(t_amb, 0), stem(t_amb, 0) + "0"});
  HdTexturePackMatch m;

  track(p.pack, 0, 0, 16, 16, 1);
  track(p.pack, 16, 0, 16, 16, 2);
  // Texels 40 to 80 at four per word are columns 10 to 20, which cross from the first upload into
  // the second at 16. Neither holds the whole range, so there is no match even though both
  // textures are in the pack.
  HdTextureDrawQuery half = query(vram, 0, 0, 0, 40, 80, 0, 15);  // columns 10..20
  EXPECT_EQ(hd_texture_pack_match(p.pack, &half, &m), 0);
  // Texel 68 falls in column 17, one word into the upload that begins at 16; that is where
  // origin_x 1 comes from.
  HdTextureDrawQuery inside = query(vram, 0, 0, 0, 68, 80, 2, 5);  // columns 17..20
  ASSERT_EQ(hd_texture_pack_match(p.pack, &inside, &m), 1);
  EXPECT_EQ(m.texture_hash, t_b);
  EXPECT_EQ(m.serial, 2u);
  EXPECT_EQ(m.origin_x, 1);
  EXPECT_EQ(m.origin_y, 2);

  // Any-palette entries serve 4- and 8-bit draws, never 15-bit ones.
  track(p.pack, 100, 100, 16, 16, 3);
  for (uint8_t depth : {0, 1, 2}) {
    // The factor t is the number of texels per VRAM word, so u 36 * t lands on word 36 of the page
    // at 64, column 100, at every depth. At 4 bits that is u 144 to 160.
    uint8_t t = depth == 0 ? 4 : depth == 1 ? 2 : 1;
    HdTextureDrawQuery q = query(vram, 64, 0, depth, uint8_t(36 * t), uint8_t(40 * t), 100, 101);  // columns 100..104
    int rc = hd_texture_pack_match(p.pack, &q, &m);
    if (depth < 2) {
      ASSERT_EQ(rc, 1) << int(depth);
      EXPECT_EQ(m.clut_hash, kHdTextureAnyClut);
      EXPECT_EQ(m.texture_hash, t_any);
    } else {
      EXPECT_EQ(rc, 0);
    }
  }
  // The exact key wins over the any-palette key.
  track(p.pack, 200, 200, 16, 16, 4);
  HdTextureDrawQuery both = query(vram, 192, 0, 0, 32, 40, 200, 201);
  ASSERT_EQ(hd_texture_pack_match(p.pack, &both, &m), 1);
  EXPECT_EQ(m.clut_hash, clut4);

  // Two image files for the key: ambiguous, record zero.
  track(p.pack, 300, 300, 16, 16, 5);
  // Column 256 + 44 = 300 and row 256 + 44 = 300 place this draw inside the upload. At 15 bits no
  // palette is read, and the key's palette part is 0.
  HdTextureDrawQuery amb = query(vram, 256, 256, 2, 44, 50, 44, 50);
  EXPECT_EQ(hd_texture_pack_match(p.pack, &amb, &m), 2);
  EXPECT_EQ(m.path, nullptr);
  EXPECT_EQ(m.serial, 0u);

  // Queries that cannot be matched at all.
  HdTextureDrawQuery bad = inside;
  bad.depth = 3;
  EXPECT_EQ(hd_texture_pack_match(p.pack, &bad, &m), -1);
  bad = inside;
  bad.vram_words = kHdTextureVramWords - 1;
  EXPECT_EQ(hd_texture_pack_match(p.pack, &bad, &m), -1);
  bad.vram = nullptr;
  EXPECT_EQ(hd_texture_pack_match(p.pack, &bad, &m), -1);
  EXPECT_EQ(hd_texture_pack_match(nullptr, &inside, &m), -1);
  EXPECT_EQ(hd_texture_pack_match(p.pack, nullptr, &m), -1);
  // In the raw form the depth sits in bits 7 and 8 of the first word, so 3 << 7 asks for depth 3,
  // refused as above.
  EXPECT_EQ(hd_texture_pack_match_draw(p.pack, 3 << 7, 0, 480, 0, 1, 0, 1, vram.data(), vram.size(), &m), -1);
  // The raw form builds the same query: page 0, 4-bit.
  EXPECT_EQ(hd_texture_pack_match_draw(p.pack, 0, 0, 480, 68, 80, 2, 5, vram.data(), vram.size(), &m), 1);
  EXPECT_EQ(m.texture_hash, t_b);
}

TEST(HdTextureMatching, DrawWrappingAtTheRightEdgeTakesItsOriginFromTheHoldingFragment) {
  std::vector<uint16_t> vram(kHdTextureVramWords, 0);
  uint32_t tex = crc_of(48, 4, 6);
  Pack p({stem(tex, 0)});
  track(p.pack, 1000, 0, 48, 4, 6);  // 1000..1023, then 0..23
  HdTexturePackMatch m;
  // The draw covers columns 1010 to 1023 and 0 to 16, one range in each fragment. Its first column
  // lies in the fragment at 1000, so the origin is 1010 - 1000 = 10.
  HdTextureDrawQuery wrap = query(vram, 960, 0, 2, 50, 80, 1, 3);  // x 1010..1040
  ASSERT_EQ(hd_texture_pack_match(p.pack, &wrap, &m), 1);
  EXPECT_EQ(m.origin_x, 10);
  EXPECT_EQ(m.origin_y, 1);
  // Column 1030 wraps to 6, in the fragment that begins at column 0 with source x 24, so the
  // origin is 24 + 6 = 30. Subtracting the upload's own x of 1000 would give a negative number.
  HdTextureDrawQuery past = query(vram, 960, 0, 2, 70, 80, 0, 0);  // x 1030..1040 = 6..16
  ASSERT_EQ(hd_texture_pack_match(p.pack, &past, &m), 1);
  EXPECT_EQ(m.origin_x, 30);
}

TEST(HdTextureDebug, ListsUploadsUnderAPointNewestFirst) {
  uint32_t tex = crc_of(8, 8, 1);
  Pack p({stem(tex, 0)});
  char buf[512];
  EXPECT_EQ(hd_texture_pack_debug_uploads_at(p.pack, 5, 5, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  track(p.pack, 0, 0, 8, 8, 1);
  track(p.pack, 4, 4, 8, 8, 2);
  EXPECT_EQ(hd_texture_pack_debug_uploads_at(p.pack, 300, 300, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  // The second upload has taken the first one's lower right quarter. Point 3, 4 lies in the
  // remaining 4 x 4 piece at 0, 4, so rect and src describe that piece while w, h and hash still
  // describe the whole upload.
  ASSERT_EQ(hd_texture_pack_debug_uploads_at(p.pack, 3, 4, buf, sizeof buf), 1);
  char expect[256];
  std::snprintf(expect, sizeof expect,
                "{\"serial\":1,\"hash\":\"%08x\",\"w\":8,\"h\":8,\"rect\":[0,4,4,4],\"src\":[0,4],\"in_pack\":1}", tex);
  EXPECT_STREQ(buf, expect);
  track(p.pack, 0, 0, 2, 2, 3);
  hd_texture_pack_invalidate(p.pack, 0, 0, 2, 2);
  // Serial 3 was removed by the write before, and the counter goes on, so the upload found under
  // this point is number 4.
  track(p.pack, 2, 2, 1, 1, 4);
  EXPECT_EQ(hd_texture_pack_debug_uploads_at(p.pack, 2, 2, buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf).find("{\"serial\":4,"), 0u);

  // Tracking never lets two uploads hold one pixel, but a loaded state may.
  TState two;
  two.next = 3;
  two.uploads.push_back({1, tex, 8, 8, {{0, 0, 8, 8, 0, 0}}});
  two.uploads.push_back({2, 99, 8, 8, {{4, 4, 8, 8, 0, 0}}});
  auto blob = make_blob(two);
  ASSERT_EQ(hd_texture_pack_tracking_state_load(p.pack, blob.data(), blob.size()), 1);
  ASSERT_EQ(hd_texture_pack_debug_uploads_at(p.pack, 5, 5, buf, sizeof buf), 2);
  std::snprintf(expect, sizeof expect,
                "{\"serial\":2,\"hash\":\"00000063\",\"w\":8,\"h\":8,\"rect\":[4,4,8,8],\"src\":[0,0],\"in_pack\":0},"
                "{\"serial\":1,\"hash\":\"%08x\",\"w\":8,\"h\":8,\"rect\":[0,0,8,8],\"src\":[0,0],\"in_pack\":1}",
                tex);
  EXPECT_STREQ(buf, expect);
  // The position of the ",{" is the length of the first object. A buffer of that length plus one
  // for the terminator holds it exactly, and the listing stops there instead of adding part of the
  // second.
  size_t first = std::string(buf).find(",{");
  EXPECT_EQ(hd_texture_pack_debug_uploads_at(p.pack, 5, 5, buf, first + 1), 1);
  EXPECT_EQ(std::string(buf).size(), first);
  // A buffer too small for one whole object holds an empty text.
  EXPECT_EQ(hd_texture_pack_debug_uploads_at(p.pack, 5, 5, buf, 20), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(hd_texture_pack_debug_uploads_at(nullptr, 5, 5, buf, sizeof buf), 0);
  EXPECT_EQ(hd_texture_pack_debug_uploads_at(p.pack, 5, 5, nullptr, 10), 0);
}

}  // namespace

namespace {

// Tracking keeps its cell index up to date piece by piece; loading a saved
// state builds it from scratch. After every step of a random run of uploads
// and writes, both must answer every draw and listing alike.
TEST(HdTextureTracking, KeptIndexAnswersLikeAFreshlyBuiltOne) {
  std::vector<uint32_t> crcs;
  std::vector<std::string> stems;
  const unsigned sizes[4][2] = {{16, 16}, {64, 32}, {8, 64}, {100, 20}};
  // The index k serves as size and as seed, both here and in the uploads below, so whatever the
  // run uploads has its key in both packs.
  for (uint16_t k = 0; k < 4; k++) {
    crcs.push_back(crc_of(sizes[k][0], sizes[k][1], k));
    stems.push_back(stem(crcs.back(), 0));
  }
  Pack live(stems), fresh(stems);
  std::vector<uint16_t> vram(kHdTextureVramWords, 0);
  // The fixed seed keeps the run repeatable, so a failing step can be reached again.
  std::mt19937 rng(1234);
  int hits = 0;
  for (int step = 0; step < 1500; step++) {
    // About two steps in three upload and the rest write. The uploads overlap a lot at these
    // sizes, so fragments are cut, dropped and wrapped at the edges over the run.
    if (rng() % 3) {
      uint16_t k = uint16_t(rng() % 4);
      track(live.pack, int(rng() % 1024), int(rng() % 512), sizes[k][0], sizes[k][1], k);
    } else {
      hd_texture_pack_invalidate(live.pack, rng() % 1024, rng() % 512, 1 + rng() % 64, 1 + rng() % 64);
    }
    void* blob = nullptr;
    size_t size = 0;
    ASSERT_EQ(hd_texture_pack_tracking_state_save(live.pack, &blob, &size), 1);
    // The second pack is loaded anew at every step, so its index comes from the saved fragments
    // alone and carries nothing over from earlier steps.
    ASSERT_EQ(hd_texture_pack_tracking_state_load(fresh.pack, blob, size), 1);
    std::free(blob);
    for (int q = 0; q < 8; q++) {
      // A small 15-bit draw at a random place, often inside one upload.
      uint32_t qx = rng() % 1024, qy = rng() % 512;
      // The page x is rounded down to a multiple of 64 and the page y is 0 or 256, which leaves
      // remainders that fit in a byte.
      uint16_t page_x = uint16_t(qx & ~63u), page_y = qy >= 256 ? 256 : 0;
      uint8_t u0 = uint8_t(qx - page_x), v0 = uint8_t(qy - page_y);
      // The casts let v pass 255 on purpose of the range: a v0 of 254 plus 7 becomes 5, a range
      // that wraps round the page.
      HdTextureDrawQuery d = query(vram, page_x, page_y, 2, u0, uint8_t(u0 + rng() % 8), v0, uint8_t(v0 + rng() % 8));
      HdTexturePackMatch a, b;
      int rc = hd_texture_pack_match(live.pack, &d, &a);
      ASSERT_EQ(rc, hd_texture_pack_match(fresh.pack, &d, &b));
      hits += rc == 1;
      // The records are compared on misses too. Both start uninitialised, so this relies on the
      // match filling them in whatever it returns.
      EXPECT_EQ(a.serial, b.serial);
      EXPECT_EQ(a.origin_x, b.origin_x);
      EXPECT_EQ(a.origin_y, b.origin_y);
      char la[2048], lb[2048];
      uint32_t px = rng() % 1024, py = rng() % 512;
      EXPECT_EQ(hd_texture_pack_debug_uploads_at(live.pack, px, py, la, sizeof la),
                hd_texture_pack_debug_uploads_at(fresh.pack, px, py, lb, sizeof lb));
      EXPECT_STREQ(la, lb);
    }
  }
  EXPECT_GT(hits, 1000);  // the comparison saw real matches, not only misses
}

}  // namespace
