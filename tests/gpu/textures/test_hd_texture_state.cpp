// The saved tracking state "HDT1": round trip, and blobs the checker and the
// loader refuse without touching the pack.
#include "runtime/gpu/textures/hd_texture_pack.h"
#include "tests/gpu/textures/texture_fixtures.h"
#include "tests/gpu/textures/tracking_blob.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The tests get a tracking blob either from a live pack through save or from a hand-made TState
// through make_blob, then hand it to the checker and the loader. Whether a call changed a pack is
// judged by saving again and comparing whole blobs. A Pack owns both its folder and its handle,
// and the destructor body destroys the handle before the dir member goes, so the folder outlives
// the pack.
struct Pack {
  TempDir dir;
  HdTexturePack* pack = nullptr;
  Pack() {
    write_file(dir.file("1-0.png"), png_pattern(2, 2));
    EXPECT_EQ(hd_texture_pack_create(dir.path.c_str(), &pack, nullptr, 0), 1);
  }
  ~Pack() { hd_texture_pack_destroy(pack); }
};

// It returns void because ASSERT_EQ leaves the enclosing function by a plain return; a failure
// here ends the helper, not the calling test.
void track(HdTexturePack* p, int x, int y, unsigned w, unsigned h) {
  std::vector<uint16_t> px(size_t(w) * h, uint16_t(x * 3 + y));
  ASSERT_EQ(hd_texture_pack_track_upload(p, x, y, w, h, px.data(), px.size(), nullptr), 1);
}

// The library allocates the blob and the caller releases it with std::free, so the bytes are
// copied into a vector first. If the save fails, blob stays null with size 0 and the result is an
// empty vector.
std::vector<uint8_t> save(const HdTexturePack* p) {
  void* blob = nullptr;
  size_t size = 0;
  EXPECT_EQ(hd_texture_pack_tracking_state_save(p, &blob, &size), 1);
  std::vector<uint8_t> out(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + size);
  std::free(blob);
  return out;
}

TEST(HdTextureState, EmptyTrackingSavesAHeaderOnly) {
  Pack p;
  track(p.pack, 0, 0, 4, 4);
  hd_texture_pack_reset_tracking(p.pack);
  // The header is 24 little-endian bytes: the magic, the version at 4, the next serial at 8 and
  // the upload count at 16. The next serial is 2, not 1, because the one upload used serial 1 and
  // the reset does not rewind the counter.
  std::vector<uint8_t> expect = {'H', 'D', 'T', '1', 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(save(p.pack), expect);
  expect[8] = 1;
  EXPECT_EQ(save(nullptr), expect);
  void* blob = reinterpret_cast<void*>(1);
  EXPECT_EQ(hd_texture_pack_tracking_state_save(p.pack, &blob, nullptr), 0);
  EXPECT_EQ(hd_texture_pack_tracking_state_save(p.pack, nullptr, nullptr), 0);
}

TEST(HdTextureState, SavedStateLoadsBackIntoANewPack) {
  Pack a, b;
  // The three uploads cover the shapes a state can hold: the 8 x 8 one cuts the first into four
  // fragments, and the last wraps past both the right and the bottom edge.
  track(a.pack, 0, 0, 64, 64);
  track(a.pack, 16, 16, 8, 8);
  track(a.pack, 1000, 500, 100, 20);
  std::vector<uint8_t> blob = save(a.pack);
  ASSERT_EQ(hd_texture_pack_tracking_state_check(blob.data(), blob.size()), 1);
  ASSERT_EQ(hd_texture_pack_tracking_state_load(b.pack, blob.data(), blob.size()), 1);
  EXPECT_EQ(save(b.pack), blob);
  TState s = saved_state(b.pack);
  ASSERT_EQ(s.uploads.size(), 3u);
  EXPECT_EQ(s.uploads[0].frags.size(), 4u);
  EXPECT_EQ(s.next, 4u);
  // The index was rebuilt: writes still find and cut the loaded uploads, and
  // new serials continue above the loaded ones.
  hd_texture_pack_invalidate(b.pack, 0, 0, 64, 16);
  track(b.pack, 500, 0, 1, 1);
  s = saved_state(b.pack);
  EXPECT_EQ(s.uploads[0].frags.size(), 3u);
  EXPECT_EQ(s.uploads.back().serial, 4u);
  // A valid blob with no pack is accepted and discarded.
  EXPECT_EQ(hd_texture_pack_tracking_state_load(nullptr, blob.data(), blob.size()), 1);
}

// A loaded state may have used up every serial; tracking then refuses new
// uploads rather than leave a state that could not be saved.
TEST(HdTextureState, ExhaustedSerialsStopTrackingButNotSaving) {
  Pack p;
  TState s;
  s.next = UINT64_MAX;
  // A serial must stay below next, so this is the highest one a state can carry. One more upload
  // would take UINT64_MAX and wrap next to 0, a value the checker refuses.
  s.uploads.push_back({UINT64_MAX - 1, 1, 4, 4, {{0, 0, 4, 4, 0, 0}}});
  auto blob = make_blob(s);
  ASSERT_EQ(hd_texture_pack_tracking_state_load(p.pack, blob.data(), blob.size()), 1);
  std::vector<uint16_t> px(16, 1);
  EXPECT_EQ(hd_texture_pack_track_upload(p.pack, 8, 8, 4, 4, px.data(), px.size(), nullptr), 0);
  EXPECT_EQ(save(p.pack), blob);
}

TEST(HdTextureState, DamagedBlobsAreRefusedAndLeaveThePackAlone) {
  TState good;
  good.next = 10;
  good.uploads.push_back({3, 0xAB, 16, 16, {{0, 0, 8, 16, 0, 0}, {8, 0, 8, 16, 8, 0}}});
  good.uploads.push_back({5, 0xCD, 4, 4, {{100, 100, 4, 4, 0, 0}}});
  auto base = make_blob(good);
  ASSERT_EQ(hd_texture_pack_tracking_state_check(base.data(), base.size()), 1);

  // Every call starts from a fresh copy of good, so a case carries its own damage and nothing from
  // the cases before it.
  auto edited = [&](auto change) {
    TState s = good;
    change(s);
    return make_blob(s);
  };
  std::vector<uint8_t> longer = base, shorter = base, version = base, count = base;
  longer.push_back(0);
  shorter.pop_back();
  version[4] = 2;
  // The count becomes 2^32 + 2. A reader that kept just the low 32 bits would see the true count
  // of 2 and accept the blob.
  count[20] = 1;  // upper half of the count
  TState many;
  many.next = 2;
  auto huge = make_blob(many);
  huge[16] = 0x01;
  huge[17] = 0x20;  // 8193 records announced, none present
  // The edits go just past a limit. Moving the second fragment to x 7 makes it share column 7 with
  // the first, sx 9 + w 8 is 17 in an upload 16 wide, and x 1021 + w 4 ends at 1025 in a VRAM 1024
  // wide.
  struct {
    const char* what;
    std::vector<uint8_t> blob;
  } cases[] = {
      {"one byte more", longer},
      {"one byte less", shorter},
      {"version 2", version},
      {"count upper half", count},
      {"8193 uploads", huge},
      {"bad magic", edited([](TState&) {})},
      {"serial equals next", edited([](TState& s) { s.uploads[1].serial = 10; })},
      {"serial 0", edited([](TState& s) { s.uploads[0].serial = 0; })},
      {"serial repeated", edited([](TState& s) { s.uploads[1].serial = 3; })},
      {"next serial 0", edited([](TState& s) { s.next = 0; })},
      {"fragments overlap", edited([](TState& s) { s.uploads[0].frags[1].x = 7; })},
      {"src_x + w past w", edited([](TState& s) { s.uploads[0].frags[1].sx = 9; })},
      {"fragment past right edge", edited([](TState& s) { s.uploads[1].frags[0].x = 1021; })},
      {"no fragments", edited([](TState& s) { s.uploads[1].frags.clear(); })},
      {"w 0", edited([](TState& s) { s.uploads[1].w = 0; })},
      {"h 513", edited([](TState& s) { s.uploads[1].h = 513; })},
      {"fragment h 0", edited([](TState& s) { s.uploads[1].frags[0].h = 0; })},
  };
  // The index must stay that of the "bad magic" entry, which edited leaves undamaged; a case
  // inserted above it would shift the damage to another blob.
  cases[5].blob[0] = 'X';
  Pack p;
  track(p.pack, 40, 40, 4, 4);
  std::vector<uint8_t> before = save(p.pack);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(c.blob.data(), c.blob.size()), 0);
    EXPECT_EQ(hd_texture_pack_tracking_state_load(p.pack, c.blob.data(), c.blob.size()), 0);
    EXPECT_EQ(save(p.pack), before);
  }
  EXPECT_EQ(hd_texture_pack_tracking_state_check(nullptr, 24), 0);
  EXPECT_EQ(hd_texture_pack_tracking_state_check(base.data(), 23), 0);

  // Fragments of two different uploads may overlap each other.
  TState cross = good;
  // This puts the second upload's fragment inside the 8 x 16 one at the origin. The overlap rule
  // holds within one upload, as the "fragments overlap" case shows.
  cross.uploads[1].frags[0] = {2, 2, 4, 4, 0, 0};
  auto ok = make_blob(cross);
  EXPECT_EQ(hd_texture_pack_tracking_state_check(ok.data(), ok.size()), 1);
}

}  // namespace
