// The decode cache, worker and preload of XXH3-layout packs. These tests also
// run in the ThreadSanitizer build (test_gpu_textures_tsan).
#include "runtime/gpu/textures/xxh_texture_pack.h"
#include "runtime/gpu/textures/xxh_texture_pack_internal.h"
#include "tests/gpu/textures/texture_fixtures.h"
#include "tests/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr uint64_t kImg64 = 64 * 64 * 4;

// Entries are numbered in name order: image i is "...<i as 16 hex digits>...".
struct XPack {
  TempDir dir;
  XxhTexturePack* pack = nullptr;
  void add(unsigned i, const Bytes& data) {
    char name[96];
    std::snprintf(name, sizeof name, "replacements/texupload-C16-%016X-16x16-0-0-16x16.png", i);
    write_file(dir.file(name), data);
  }
  void open() {
    char err[256];
    ASSERT_EQ(xxh_texture_pack_create(dir.path.c_str(), &pack, err, sizeof err), 1) << err;
  }
  ~XPack() { xxh_texture_pack_destroy(pack); }
};

// Asks until the answer is no longer 0 ("queued or decoding"); the worker
// runs below normal priority.
int settle(XxhTexturePack* p, uint64_t entry) {
  int rc = 0;
  test_wait::until([&] { return (rc = xxh_texture_pack_request_decode(p, entry)) != 0; });
  return rc;
}

TEST(XxhTextureDecode, RequestThenAcquire) {
  XPack p;
  p.add(1, png_pattern(64, 32, 1));
  p.add(2, Bytes{1, 2, 3, 4});  // not an image
  p.open();
  XxhTexturePixels px;
  EXPECT_EQ(xxh_texture_pack_request_decode(p.pack, 0), -1);
  EXPECT_EQ(xxh_texture_pack_request_decode(p.pack, 3), -1);  // one past the end
  EXPECT_EQ(xxh_texture_pack_request_decode(nullptr, 1), -1);
  EXPECT_EQ(xxh_texture_pack_acquire_decoded(p.pack, 1, &px), 0);
  EXPECT_EQ(xxh_texture_pack_request_decode(p.pack, 1), 0);
  ASSERT_EQ(settle(p.pack, 1), 1);
  ASSERT_EQ(xxh_texture_pack_acquire_decoded(p.pack, 1, &px), 1);
  EXPECT_EQ(px.width, 64u);
  EXPECT_EQ(px.height, 32u);
  EXPECT_EQ(px.stride, 256u);
  EXPECT_EQ(px.rgba[4 * 3 + 0], 3);  // pixel 3 of the pattern
  xxh_texture_pixels_release(&px);
  EXPECT_EQ(px.holder, nullptr);
  xxh_texture_pixels_release(&px);
  xxh_texture_pixels_release(nullptr);

  EXPECT_EQ(settle(p.pack, 2), -1);
  EXPECT_EQ(xxh_texture_pack_acquire_decoded(p.pack, 2, &px), -1);
  EXPECT_EQ(xxh_texture_pack_acquire_decoded(p.pack, 1, nullptr), -1);
  EXPECT_EQ(xxh_texture_pack_acquire_decoded(nullptr, 1, &px), -1);

  XxhTexturePackInfo info;
  xxh_texture_pack_get_info(p.pack, &info);
  EXPECT_EQ(info.decoded_count, 1u);
  EXPECT_EQ(info.decoded_bytes, 64u * 32 * 4);
}

TEST(XxhTextureDecode, At32PendingANewRequestIsNotRecorded) {
  XPack p;
  p.add(1, png_pattern(2048, 2048, 1));  // keeps the worker busy while the queue fills
  for (unsigned i = 2; i <= 34; ++i) p.add(i, png_pattern(4, 4, uint8_t(i)));
  p.open();
  EXPECT_EQ(xxh_texture_pack_request_decode(p.pack, 1), 0);
  // Until the worker has taken entry 1 off the queue and is decoding it.
  test_wait::until([&] {
    std::lock_guard<std::mutex> lock(p.pack->work.mutex);
    return p.pack->work.decode_queue.empty();
  });
  for (unsigned i = 2; i <= 33; ++i) EXPECT_EQ(xxh_texture_pack_request_decode(p.pack, i), 0);
  EXPECT_EQ(xxh_texture_pack_request_decode(p.pack, 34), 0);  // the 33rd pending: not recorded
  XxhTexturePixels px;
  ASSERT_EQ(xxh_texture_pack_acquire_decoded(p.pack, 1, &px), 0) << "the worker was not held up by entry 1";
  EXPECT_EQ(settle(p.pack, 1), 1);
  for (unsigned i = 2; i <= 33; ++i) EXPECT_EQ(settle(p.pack, i), 1);
  EXPECT_EQ(xxh_texture_pack_acquire_decoded(p.pack, 34, &px), 0);  // never recorded
  EXPECT_EQ(settle(p.pack, 34), 1);                                  // asking again queues it
}

TEST(XxhTextureDecode, BudgetEvictionPinsAndHeldPixels) {
  XPack p;
  p.add(1, png_pattern(64, 64, 1));
  p.add(2, png_pattern(64, 64, 2));
  p.add(3, png_pattern(64, 64, 3));
  p.open();
  xxh_texture_pack_set_decode_budget(p.pack, kImg64);
  ASSERT_EQ(settle(p.pack, 1), 1);
  XxhTexturePixels held;
  ASSERT_EQ(xxh_texture_pack_acquire_decoded(p.pack, 1, &held), 1);
  ASSERT_EQ(settle(p.pack, 2), 1);  // evicts 1
  XxhTexturePackInfo info;
  xxh_texture_pack_get_info(p.pack, &info);
  EXPECT_EQ(info.evictions, 1u);
  EXPECT_EQ(info.decoded_bytes, kImg64);
  XxhTexturePixels px;
  EXPECT_EQ(xxh_texture_pack_acquire_decoded(p.pack, 1, &px), 0);
  EXPECT_EQ(held.rgba[2], 1);  // still readable after the eviction
  EXPECT_EQ(held.rgba[kImg64 - 4], uint8_t(4095));
  xxh_texture_pixels_release(&held);

  // A pinned image is never evicted and does not count against the budget.
  XxhTexturePreloadStats st;
  xxh_texture_pack_set_decode_budget(p.pack, kImg64 * 2);
  EXPECT_EQ(xxh_texture_pack_preload(p.pack, kImg64, 1, &st), 0);
  EXPECT_EQ(st.loaded, 1);  // entry 1 pinned; 2 and 3 over the cap
  EXPECT_EQ(st.over_budget, 2);
  xxh_texture_pack_set_decode_budget(p.pack, kImg64);
  ASSERT_EQ(settle(p.pack, 3), 1);
  EXPECT_EQ(xxh_texture_pack_acquire_decoded(p.pack, 1, &px), 1);
  xxh_texture_pixels_release(&px);

  xxh_texture_pack_set_decode_budget(p.pack, 0);
  EXPECT_EQ(xxh_texture_pack_request_decode(p.pack, 2), -1);  // evicted by the new budget, never again
  EXPECT_EQ(xxh_texture_pack_request_decode(p.pack, 1), 1);   // pinned
}

TEST(XxhTextureDecode, Preload) {
  XPack p;
  p.add(1, png_pattern(64, 64, 1));
  p.add(2, Bytes{0x89, 'P', 'N', 'G', 0, 0});  // corrupt
  p.add(3, png_pattern(32, 32, 3));
  p.add(4, png_pattern(16, 16, 4));
  p.open();
  XxhTexturePreloadStats st;
  EXPECT_EQ(xxh_texture_pack_preload(p.pack, 0, 4, &st), 0);
  EXPECT_EQ(st.candidates, 4);
  EXPECT_EQ(st.over_budget, 3);  // the corrupt one fails before its size is known
  EXPECT_EQ(st.failed, 1);
  EXPECT_EQ(st.loaded, 0);

  EXPECT_EQ(xxh_texture_pack_preload(p.pack, 1 << 30, 4, &st), 0);
  EXPECT_EQ(st.loaded, 3);
  EXPECT_EQ(st.failed, 1);
  EXPECT_EQ(st.over_budget, 0);
  EXPECT_EQ(st.exceptions, 0);
  EXPECT_EQ(st.resident_bytes, kImg64 + 32 * 32 * 4 + 16 * 16 * 4);
  EXPECT_EQ(xxh_texture_pack_request_decode(p.pack, 3), 1);
  EXPECT_EQ(settle(p.pack, 2), -1);

  // Again: the pinned ones are counted as loaded and not decoded again.
  EXPECT_EQ(xxh_texture_pack_preload(p.pack, 1 << 30, 2, &st), 0);
  EXPECT_EQ(st.loaded, 3);
  EXPECT_EQ(st.failed, 1);
  XxhTexturePackInfo info;
  xxh_texture_pack_get_info(p.pack, &info);
  EXPECT_EQ(info.decoded_count, 3u);
  EXPECT_EQ(info.decoded_bytes, 0u);  // pinned bytes are not in the budget

  // A cap below what is already pinned is an error.
  EXPECT_EQ(xxh_texture_pack_preload(p.pack, 10, 2, &st), -1);
  EXPECT_EQ(st.loaded, 3);
  EXPECT_EQ(xxh_texture_pack_preload(nullptr, 10, 2, &st), -1);

  XPack empty;
  empty.open();
  EXPECT_EQ(xxh_texture_pack_preload(empty.pack, 0, 1, nullptr), 1);

  XPack zero;
  zero.add(1, png_pattern(4, 4, 1));
  zero.open();
  xxh_texture_pack_set_decode_budget(zero.pack, 0);
  EXPECT_EQ(xxh_texture_pack_request_decode(zero.pack, 1), -1);
  EXPECT_EQ(xxh_texture_pack_preload(zero.pack, 1 << 20, 1, &st), 0);
  EXPECT_EQ(st.failed, 1);  // the probe's budget is 0
}

}  // namespace

namespace {

// Two images of 64 MiB each under the default budget: the second pushes the
// first out, unless preload pinned it.
TEST(XxhTextureDecode, FullBudgetImagesEvictUnlessPinned) {
  const Bytes big = png_encode(4096, 4096, kPngGrey, Bytes(size_t(4096) * 4096, 90));
  for (bool pin : {false, true}) {
    SCOPED_TRACE(pin ? "pinned" : "unpinned");
    XPack p;
    p.add(1, big);
    p.add(2, big);
    p.open();
    if (pin) {
      XxhTexturePreloadStats st;
      ASSERT_EQ(xxh_texture_pack_preload(p.pack, 4096u * 4096 * 4, 1, &st), 0);
      ASSERT_EQ(st.loaded, 1);
    } else {
      ASSERT_EQ(settle(p.pack, 1), 1);
    }
    ASSERT_EQ(settle(p.pack, 2), 1);
    XxhTexturePackInfo info;
    xxh_texture_pack_get_info(p.pack, &info);
    EXPECT_EQ(info.evictions, pin ? 0u : 1u);
    EXPECT_EQ(info.decoded_bytes, 67108864u);
    EXPECT_EQ(xxh_texture_pack_request_decode(p.pack, 1), pin ? 1 : 0);
  }
}

}  // namespace
