// XXH3-layout upload sources and tracking: snapshot budgets, coalescing,
// splits, wrap-around, copies, carry-over and reset.
#include "tests/gpu/textures/xxh_test_pack.h"

#include <algorithm>

namespace {

using xxh_texture::capture_source;

// Keeps the list order, which the tests rely on when they index the result.
std::vector<XxhRect> upload_rects(const XxhTexturePack* p) {
  std::vector<XxhRect> out;
  for (const XxhUpload& u : p->uploads) out.push_back(u.rect);
  return out;
}

bool same(const XxhRect& a, const XxhRect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// A zero budget makes even a 16 x 16 upload fail, and the refusal leaves neither an upload nor a
// source behind. The reason shows up in the info message after a "; " that the stored
// authoring_note does not have.
TEST(XxhTextureSources, BudgetZeroRefusesEveryCapture) {
  TestPack t("MaxHashCacheVRAMUsageMB: 0\n");
  t.open();
  FakeVram v;
  EXPECT_EQ(xxh_texture_pack_track_upload(t.pack, 0, 0, 16, 16, v.w.data(), v.w.size()), 0);
  EXPECT_TRUE(t.pack->uploads.empty());
  EXPECT_TRUE(t.pack->sources.empty());
  EXPECT_EQ(t.message(), "; upload snapshot exceeds bounded authoring budget");
}

TEST(XxhTextureSources, SixtyFiveFullVramCapturesEvictTheOldest) {
  TestPack t;
  t.open();
  FakeVram v;
  std::vector<XxhSourceRef> made;
  // One capture takes 1024 * 512 * 2 = 1048576 bytes, so 64 of them fill the 67108864 bytes
  // checked below and the 65th has to push one out. The changed corner word gives each round other
  // contents.
  for (int i = 0; i < 65; ++i) {
    v.at(0, 0) = uint16_t(i);
    made.push_back(capture_source(t.pack, XxhRect{0, 0, 1024, 512}, v.w.data(), 0));
    ASSERT_TRUE(made.back());
  }
  EXPECT_EQ(t.pack->sources.size(), 64u);
  EXPECT_EQ(t.pack->snapshot_bytes, 67108864u);
  // made[0] is the one that went: sources runs from oldest to newest, and made still holds
  // references to compare by identity.
  EXPECT_EQ(t.pack->sources.front(), made[1]);
  EXPECT_EQ(t.pack->sources.back(), made[64]);
  EXPECT_EQ(made[64]->hash, v.rect_hash(0, 0, 1024, 512));
  // A capture larger than the whole budget evicts nothing.
  TestPack small("MaxHashCacheVRAMUsageMB: 1\n");
  small.open();
  ASSERT_TRUE(capture_source(small.pack, XxhRect{0, 0, 1024, 512}, v.w.data(), 0));
  EXPECT_TRUE(capture_source(small.pack, XxhRect{0, 0, 16, 16}, v.w.data(), 0));
  EXPECT_EQ(small.pack->sources.size(), 1u);  // the first one went to make room
  small.pack->hash_cache_bytes_limit = 100;
  // A 512-byte capture exceeds the new limit of 100 by itself, so the refusal must come before any
  // eviction. The 512 bytes already held stay, though they are over the limit too.
  EXPECT_FALSE(capture_source(small.pack, XxhRect{0, 0, 16, 16}, v.w.data(), 0));
  EXPECT_EQ(small.pack->sources.size(), 1u);
  EXPECT_EQ(small.pack->authoring_note, "upload snapshot exceeds bounded authoring budget");
}

TEST(XxhTextureSources, SnapshotHashEqualsTheVramRectangle) {
  TestPack t;
  t.open();
  FakeVram v;
  v.fill(100, 40, 64, 32, 3);
  XxhSourceRef s = capture_source(t.pack, XxhRect{100, 40, 64, 32}, v.w.data(), 0);
  ASSERT_TRUE(s);
  // The rectangle given to snapshot_hash is relative to the snapshot, not to VRAM: (5, 7) inside a
  // capture at (100, 40) is the VRAM point (105, 47).
  EXPECT_EQ(xxh_texture::snapshot_hash(*s, XxhRect{5, 7, 20, 9}), v.rect_hash(105, 47, 20, 9));
  EXPECT_EQ(xxh_texture::snapshot_hash(*s, XxhRect{0, 0, 64, 32}), s->hash);
}

TEST(XxhTextureTracking, CoalescingOnlyWithTheHeightLimit) {
  FakeVram v;
  v.fill(0, 0, 64, 64, 1);
  // Runs the same two stacked uploads with merging off and on. The merged rectangle is 64 high
  // under a limit of 32, so the limit does not cap the height of the result.
  for (int limit : {0, 32}) {
    TestPack t(limit ? "MaxVRAMWriteCoalesceHeight: 32\n" : "");
    t.open();
    EXPECT_EQ(xxh_texture_pack_track_upload(t.pack, 0, 0, 64, 32, v.w.data(), v.w.size()), 1);
    EXPECT_EQ(xxh_texture_pack_track_upload(t.pack, 0, 32, 64, 32, v.w.data(), v.w.size()), 1);
    auto rects = upload_rects(t.pack);
    if (!limit) {
      ASSERT_EQ(rects.size(), 2u);
      EXPECT_EQ(t.pack->sources.size(), 2u);
    } else {
      ASSERT_EQ(rects.size(), 1u);
      EXPECT_TRUE(same(rects[0], XxhRect{0, 0, 64, 64}));
      // The merged upload has a source whose hash spans both halves. 64 * 64 * 2 = 8192 bytes stay
      // counted, and the 4096 of the first snapshot are gone.
      EXPECT_EQ(t.pack->uploads[0].source->hash, v.rect_hash(0, 0, 64, 64));
      EXPECT_EQ(t.pack->sources.size(), 1u);  // the first snapshot was retired
      EXPECT_EQ(t.pack->snapshot_bytes, 64u * 64 * 2);
    }
  }
  // No merge once the previous source was drawn from.
  TestPack t("MaxVRAMWriteCoalesceHeight: 32\n");
  t.open();
  xxh_texture_pack_track_upload(t.pack, 0, 0, 64, 32, v.w.data(), v.w.size());
  t.pack->uploads.back().source->drawn = true;
  xxh_texture_pack_track_upload(t.pack, 0, 32, 64, 32, v.w.data(), v.w.size());
  EXPECT_EQ(t.pack->uploads.size(), 2u);
}

TEST(XxhTextureTracking, SplitsFollowTheSplitLimit) {
  FakeVram v;
  {
    TestPack t;
    t.open();
    xxh_texture_pack_track_upload(t.pack, 0, 0, 256, 256, v.w.data(), v.w.size());
    xxh_texture_pack_invalidate(t.pack, 100, 100, 1, 1);
    EXPECT_TRUE(t.pack->uploads.empty());
    EXPECT_TRUE(t.pack->sources.empty());
    EXPECT_EQ(t.pack->snapshot_bytes, 0u);
  }
  TestPack t("MaxVRAMWriteSplits: 1\n");
  t.open();
  xxh_texture_pack_track_upload(t.pack, 0, 0, 256, 256, v.w.data(), v.w.size());
  xxh_texture_pack_invalidate(t.pack, 100, 100, 1, 1);
  auto rects = upload_rects(t.pack);
  // The strips above and below keep the full width, while left and right cover just the written
  // row. For the word at (100, 100), 256 - 101 = 155 rows are left below and as many columns to
  // the right.
  ASSERT_EQ(rects.size(), 4u);
  EXPECT_TRUE(same(rects[0], XxhRect{0, 0, 256, 100}));    // above
  EXPECT_TRUE(same(rects[1], XxhRect{0, 101, 256, 155}));  // below
  EXPECT_TRUE(same(rects[2], XxhRect{0, 100, 100, 1}));    // left
  EXPECT_TRUE(same(rects[3], XxhRect{101, 100, 155, 1}));  // right
  // The remainders share one source, and each carries the count of cuts that led to it. At 1 they
  // have reached the limit set above.
  for (const XxhUpload& u : t.pack->uploads) EXPECT_EQ(u.splits, 1u);
  EXPECT_EQ(t.pack->sources.size(), 1u);
  // A second write into a remainder drops that remainder whole.
  xxh_texture_pack_invalidate(t.pack, 10, 10, 1, 1);
  rects = upload_rects(t.pack);
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_TRUE(same(rects[0], XxhRect{0, 101, 256, 155}));
  // A write covering a whole upload leaves no remainder.
  TestPack w("MaxVRAMWriteSplits: 4\n");
  w.open();
  xxh_texture_pack_track_upload(w.pack, 8, 8, 8, 8, v.w.data(), v.w.size());
  xxh_texture_pack_invalidate(w.pack, 0, 0, 32, 32);
  EXPECT_TRUE(w.pack->uploads.empty());
}

TEST(XxhTextureTracking, WrappedWriteCutsFourPiecesAndRevisionMovesOnlyOnChange) {
  TestPack t;
  t.open();
  FakeVram v;
  // One upload in each piece of a 16 x 16 write at (1020, 510), and two just outside.
  const XxhRect inside[] = {{1021, 511, 1, 1}, {5, 511, 1, 1}, {1021, 5, 1, 1}, {5, 5, 1, 1}};
  // The write covers columns 1020 to 1023 and 0 to 11, and rows 510, 511 and 0 to 13. These
  // rectangles miss it by one: column 12, column 1019 and row 14.
  const XxhRect outside[] = {{12, 0, 1, 1}, {1019, 511, 1, 1}, {0, 14, 1, 1}};
  for (const XxhRect& r : inside) xxh_texture_pack_track_upload(t.pack, r.x, r.y, r.w, r.h, v.w.data(), v.w.size());
  for (const XxhRect& r : outside) xxh_texture_pack_track_upload(t.pack, r.x, r.y, r.w, r.h, v.w.data(), v.w.size());
  ASSERT_EQ(t.pack->uploads.size(), 7u);
  uint64_t rev = xxh_texture_pack_revision(t.pack);
  xxh_texture_pack_invalidate(t.pack, 300, 300, 8, 8);  // nothing tracked there
  EXPECT_EQ(xxh_texture_pack_revision(t.pack), rev);
  xxh_texture_pack_invalidate(t.pack, 1020, 510, 16, 16);
  EXPECT_EQ(xxh_texture_pack_revision(t.pack), rev + 1);
  auto rects = upload_rects(t.pack);
  ASSERT_EQ(rects.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(same(rects[i], outside[i]));
  // Coordinates wrap as well: (2044, 1022) is (1020, 510).
  xxh_texture_pack_invalidate(t.pack, 1019 + 1024, 511 + 512, 1, 1);
  // The point (2043, 1023) wraps to (1019, 511), the second of the outside uploads.
  EXPECT_EQ(t.pack->uploads.size(), 2u);
  // A write larger than VRAM resets everything.
  xxh_texture_pack_invalidate(t.pack, 0, 0, 1025, 1);
  EXPECT_TRUE(t.pack->uploads.empty());
  // Three steps: the wrapped write, which counts once although it hit four uploads, then the
  // wrapped point and the reset. The miss at (300, 300) added none.
  EXPECT_EQ(xxh_texture_pack_revision(t.pack), rev + 3);
  // Refusals.
  EXPECT_EQ(xxh_texture_pack_track_upload(t.pack, 1000, 0, 25, 1, v.w.data(), v.w.size()), 0);
  // Uploads are not wrapped like writes: 1000 + 25 = 1025 above ends past the right edge. An empty
  // rectangle, a VRAM view one word short and a null pack are refused as well.
  EXPECT_EQ(xxh_texture_pack_track_upload(t.pack, 0, 0, 0, 1, v.w.data(), v.w.size()), 0);
  EXPECT_EQ(xxh_texture_pack_track_upload(t.pack, 0, 0, 1, 1, v.w.data(), v.w.size() - 1), 0);
  EXPECT_EQ(xxh_texture_pack_track_upload(nullptr, 0, 0, 1, 1, v.w.data(), v.w.size()), 0);
  EXPECT_EQ(xxh_texture_pack_end_copy(t.pack, v.w.data(), v.w.size()), 0);  // no copy begun
}

TEST(XxhTextureTracking, ClutRowWriteDropsThePageSource) {
  TestPack t("DumpTexturePages: true\n");
  t.open();
  FakeVram v;
  v.fill(0, 0, 64, 256, 2);
  // Depth 0 uses 16 CLUT entries, here words 320 to 335 of row 480. Texture and palette lie far
  // apart in VRAM, so the writes below can touch one without the other.
  HdTextureDrawQuery q = draw_query(v, 0, 0, 0, 0, 15, 0, 15, 320, 480);
  EXPECT_EQ(xxh_texture_pack_dump_draw(t.pack, &q, 0, nullptr, 0), 1);
  ASSERT_EQ(t.pack->page_sources.size(), 1u);
  uint64_t rev = xxh_texture_pack_revision(t.pack);
  xxh_texture_pack_invalidate(t.pack, 400, 480, 4, 1);  // beside the CLUT row
  EXPECT_EQ(t.pack->page_sources.size(), 1u);
  EXPECT_EQ(xxh_texture_pack_revision(t.pack), rev);
  xxh_texture_pack_invalidate(t.pack, 335, 480, 1, 1);  // its last entry
  EXPECT_TRUE(t.pack->page_sources.empty());
  EXPECT_EQ(xxh_texture_pack_revision(t.pack), rev + 1);
  EXPECT_TRUE(t.pack->sources.empty());  // retired (and dumped)
  EXPECT_EQ(xxh_texture_pack_flush_dumps(t.pack, nullptr, 0), 1);
}

TEST(XxhTextureTracking, CopyIntoAnUploadKeepsItUnderANewHash) {
  FakeVram v;
  v.fill(0, 0, 128, 128, 4);
  v.fill(512, 0, 16, 16, 9);
  TestPack t("ConvertCopiesToWrites: true\n");
  t.open();
  ASSERT_EQ(xxh_texture_pack_track_upload(t.pack, 0, 0, 128, 128, v.w.data(), v.w.size()), 1);
  ASSERT_EQ(xxh_texture_pack_track_upload(t.pack, 200, 0, 32, 32, v.w.data(), v.w.size()), 1);
  uint64_t before = t.pack->uploads[0].source->hash;
  uint64_t rev = xxh_texture_pack_revision(t.pack);
  // begin_copy sees VRAM before the words move and end_copy sees it after. The loop between them
  // performs the copy itself, and the new hash depends on end_copy reading the changed words.
  ASSERT_EQ(xxh_texture_pack_begin_copy(t.pack, 512, 0, 40, 40, 16, 16, v.w.data(), v.w.size()), 1);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) v.at(40 + c, 40 + r) = v.at(512 + c, r);
  ASSERT_EQ(xxh_texture_pack_end_copy(t.pack, v.w.data(), v.w.size()), 1);
  EXPECT_GT(xxh_texture_pack_revision(t.pack), rev);
  ASSERT_EQ(t.pack->uploads.size(), 2u);
  // The kept upload is found at the back of the list, behind the one that was not touched, so its
  // index goes from 0 to 1.
  const XxhUpload& moved = t.pack->uploads.back();
  EXPECT_TRUE(same(moved.rect, XxhRect{0, 0, 128, 128}));
  EXPECT_NE(moved.source->hash, before);
  EXPECT_EQ(moved.source->hash, v.rect_hash(0, 0, 128, 128));
  // A copy that only partly covers an upload invalidates it like a write.
  ASSERT_EQ(xxh_texture_pack_begin_copy(t.pack, 512, 0, 220, 20, 16, 16, v.w.data(), v.w.size()), 1);
  ASSERT_EQ(xxh_texture_pack_end_copy(t.pack, v.w.data(), v.w.size()), 1);
  // Columns 220 to 235 run past the end of the upload at 200 to 231, so that one is dropped and
  // the 128 x 128 one is left.
  ASSERT_EQ(t.pack->uploads.size(), 1u);
  EXPECT_TRUE(same(t.pack->uploads[0].rect, XxhRect{0, 0, 128, 128}));
  // Without the setting a copy only invalidates its destination.
  TestPack plain;
  plain.open();
  xxh_texture_pack_track_upload(plain.pack, 0, 0, 128, 128, v.w.data(), v.w.size());
  ASSERT_EQ(xxh_texture_pack_begin_copy(plain.pack, 512, 0, 40, 40, 16, 16, v.w.data(), v.w.size()), 1);
  ASSERT_EQ(xxh_texture_pack_end_copy(plain.pack, v.w.data(), v.w.size()), 1);
  EXPECT_TRUE(plain.pack->uploads.empty());
  // A copy out of bounds is refused after invalidating the destination.
  xxh_texture_pack_track_upload(plain.pack, 1000, 0, 24, 8, v.w.data(), v.w.size());
  // The source columns pass the edge, 1010 + 20 = 1030, while the destination 1000 to 1019 is in
  // bounds and overlaps the upload. The upload has to go even though the call returns 0.
  EXPECT_EQ(xxh_texture_pack_begin_copy(plain.pack, 1010, 0, 1000, 0, 20, 4, v.w.data(), v.w.size()), 0);
  EXPECT_TRUE(plain.pack->uploads.empty());
}

TEST(XxhTextureTracking, CarryOverWithEqualAndDifferentRoots) {
  FakeVram v;
  v.fill(0, 0, 64, 64, 5);
  for (bool same_root : {true, false}) {
    // b is not opened; it just supplies a second folder, and its destructor hands a null pack to
    // xxh_texture_pack_destroy.
    TestPack a, b("", same_root ? "pack" : "other");
    a.open();
    XxhTexturePack* dst = nullptr;
    char err[128];
    ASSERT_EQ(xxh_texture_pack_create(same_root ? a.root.c_str() : b.root.c_str(), &dst, err, sizeof err), 1);
    ASSERT_EQ(xxh_texture_pack_track_upload(a.pack, 0, 0, 16, 16, v.w.data(), v.w.size()), 1);
    ASSERT_EQ(xxh_texture_pack_track_upload(a.pack, 64, 0, 16, 16, v.w.data(), v.w.size()), 1);
    // The draw touches the first upload and not the one at x = 64, which is why one usage record
    // is expected below for two sources.
    HdTextureDrawQuery q = draw_query(v, 0, 0, 2, 0, 15, 0, 15);
    a.pack->config.dump_c16_textures = true;
    dst->config.dump_c16_textures = true;
    ASSERT_EQ(xxh_texture_pack_dump_draw(a.pack, &q, 0, nullptr, 0), 1);
    ASSERT_EQ(xxh_texture_pack_checkpoint_dumps(a.pack, nullptr, 0), 1);  // written, records kept
    EXPECT_EQ(xxh_texture_pack_copy_tracking(dst, a.pack), 1);
    ASSERT_EQ(dst->uploads.size(), 2u);
    ASSERT_EQ(dst->sources.size(), 2u);
    // The sources are copied, not shared: dst gets its own objects that name it as owner, with the
    // hash unchanged. Two 16 x 16 snapshots count 1024 bytes.
    EXPECT_NE(dst->sources[0], a.pack->sources[0]);
    EXPECT_EQ(dst->sources[0]->owner, dst);
    EXPECT_EQ(dst->sources[0]->hash, a.pack->sources[0]->hash);
    EXPECT_EQ(dst->snapshot_bytes, 2u * 16 * 16 * 2);
    EXPECT_EQ(dst->usage_records, 1u);
    EXPECT_EQ(dst->history == a.pack->history, same_root);
    XxhTexturePackInfo info;
    xxh_texture_pack_get_info(dst, &info);
    // The checkpoint wrote the dump under the root of a. A pack on that root has nothing left to
    // write, while a pack on another root still does, so the carried source and its record count
    // as pending there.
    EXPECT_EQ(info.pending_sources, same_root ? 0u : 1u);
    EXPECT_EQ(info.pending_records, same_root ? 0u : 1u);
    // The same root keeps the history: the name written before is not queued again.
    EXPECT_EQ(xxh_texture_pack_flush_dumps(dst, nullptr, 0), 1);
    EXPECT_EQ(dst->dumps_queued, same_root ? 0u : 1u);
    // dst was created directly and belongs to no TestPack, so it has to be destroyed by hand.
    xxh_texture_pack_destroy(dst);
  }
  TestPack t;
  t.open();
  EXPECT_EQ(xxh_texture_pack_copy_tracking(t.pack, t.pack), 1);
  EXPECT_EQ(xxh_texture_pack_copy_tracking(nullptr, t.pack), 0);
  // More snapshot bytes than the new pack may hold: refused, nothing taken.
  TestPack big, tight("MaxHashCacheVRAMUsageMB: 1\n", "tight");
  big.open();
  tight.open();
  ASSERT_EQ(xxh_texture_pack_track_upload(big.pack, 0, 0, 1024, 512, v.w.data(), v.w.size()), 1);
  ASSERT_EQ(xxh_texture_pack_track_upload(big.pack, 0, 0, 1, 1, v.w.data(), v.w.size()), 1);
  big.pack->config.max_vram_write_splits = 1;
  ASSERT_EQ(xxh_texture_pack_track_upload(big.pack, 0, 0, 1024, 512, v.w.data(), v.w.size()), 1);
  // Now that a split is allowed, the corner word leaves remainders that keep the large source
  // alive. big holds 1048576 + 2 bytes, two more than tight can take.
  ASSERT_EQ(xxh_texture_pack_track_upload(big.pack, 1023, 511, 1, 1, v.w.data(), v.w.size()), 1);
  ASSERT_EQ(big.pack->sources.size(), 2u);
  EXPECT_EQ(xxh_texture_pack_copy_tracking(tight.pack, big.pack), 0);
  EXPECT_TRUE(tight.pack->uploads.empty());
  // A remainder of a split never merges with the next upload.
  TestPack m("MaxVRAMWriteCoalesceWidth: 64\nMaxVRAMWriteSplits: 1\n");
  m.open();
  xxh_texture_pack_track_upload(m.pack, 0, 0, 64, 32, v.w.data(), v.w.size());
  xxh_texture_pack_invalidate(m.pack, 0, 0, 64, 1);  // leaves the part below as a remainder
  ASSERT_EQ(m.pack->uploads.size(), 1u);
  xxh_texture_pack_track_upload(m.pack, 64, 0, 32, 32, v.w.data(), v.w.size());
  EXPECT_EQ(m.pack->uploads.size(), 2u);
}

// A reset is one revision step however much it clears, and a null pack is accepted.
TEST(XxhTextureTracking, ResetForgetsEverything) {
  TestPack t;
  t.open();
  FakeVram v;
  xxh_texture_pack_track_upload(t.pack, 0, 0, 16, 16, v.w.data(), v.w.size());
  uint64_t rev = xxh_texture_pack_revision(t.pack);
  xxh_texture_pack_reset_tracking(t.pack);
  EXPECT_TRUE(t.pack->uploads.empty());
  EXPECT_TRUE(t.pack->sources.empty());
  EXPECT_EQ(t.pack->snapshot_bytes, 0u);
  EXPECT_EQ(xxh_texture_pack_revision(t.pack), rev + 1);
  xxh_texture_pack_reset_tracking(nullptr);
}

}  // namespace
