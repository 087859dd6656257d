// The decode cache and preload of CRC-32 layout packs, and the parallel loop
// they share with other preloads. These tests also run in a ThreadSanitizer
// build (test_gpu_textures_tsan).
#include "runtime/gpu/textures/hd_texture_pack.h"
#include "runtime/gpu/textures/hd_texture_pack_internal.h"
#include "runtime/gpu/textures/texpreload.h"
#include "tests/gpu/textures/texture_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

constexpr uint64_t kImg64 = 64 * 64 * 4;  // bytes of a decoded 64 x 64 image

// The waits below end when the worker has done its part; this bound is
// reached only by a worker that hangs. The worker runs at a lowered
// priority, and under ThreadSanitizer on a loaded machine decoding the
// large image alone can take many seconds.
constexpr auto kWorkerHang = std::chrono::minutes(4);

struct Pack {
  TempDir dir;
  HdTexturePack* pack = nullptr;
  void add(uint32_t tex, const Bytes& data) {
    char name[32];
    std::snprintf(name, sizeof name, "%x-0.png", tex);
    write_file(dir.file(name), data);
  }
  void open() {
    char err[256];
    ASSERT_EQ(hd_texture_pack_create(dir.path.c_str(), &pack, err, sizeof err), 1) << err;
  }
  ~Pack() { hd_texture_pack_destroy(pack); }
};

// Asks until the answer is no longer 0 ("queued or decoding").
int request_until_settled(HdTexturePack* p, uint32_t tex) {
  auto until = std::chrono::steady_clock::now() + kWorkerHang;
  int rc;
  while ((rc = hd_texture_pack_request_decode(p, tex, 0)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return rc;
}

TEST(HdTextureDecode, FirstRequestQueuesAndALaterOneFindsTheImage) {
  Pack p;
  p.add(1, png_pattern(64, 64, 1));
  p.add(2, png_pattern(3, 2, 2));
  p.add(3, png_pattern(3, 2, 3));
  write_file(p.dir.file("3-00.png"), png_pattern(3, 2, 3));  // key 3 is ambiguous
  p.open();
  HdTexturePixels px;
  EXPECT_EQ(hd_texture_pack_acquire_decoded(p.pack, 1, 0, &px), 0);  // unknown to the cache
  EXPECT_EQ(hd_texture_pack_request_decode(p.pack, 1, 0), 0);
  ASSERT_EQ(request_until_settled(p.pack, 1), 1);
  ASSERT_EQ(hd_texture_pack_acquire_decoded(p.pack, 1, 0, &px), 1);
  EXPECT_EQ(px.width, 64u);
  EXPECT_EQ(px.height, 64u);
  EXPECT_EQ(px.stride, 256u);
  EXPECT_EQ(px.pixels[4 * 65], 65);
  EXPECT_EQ(px.pixels[4 * 65 + 2], 1);
  hd_texture_pixels_release(&px);
  EXPECT_EQ(px.handle, nullptr);
  EXPECT_EQ(px.pixels, nullptr);
  hd_texture_pixels_release(&px);  // a zeroed record: nothing happens
  hd_texture_pixels_release(nullptr);

  EXPECT_EQ(hd_texture_pack_request_decode(p.pack, 9, 0), -1);  // not in the index
  EXPECT_EQ(hd_texture_pack_request_decode(p.pack, 3, 0), -1);  // ambiguous
  EXPECT_EQ(hd_texture_pack_request_decode(nullptr, 1, 0), -1);
  EXPECT_EQ(hd_texture_pack_acquire_decoded(nullptr, 1, 0, &px), -1);
  EXPECT_EQ(hd_texture_pack_acquire_decoded(p.pack, 1, 0, nullptr), -1);
}

TEST(HdTextureDecode, BadFilesFailForGood) {
  Pack p;
  Bytes cut = png_pattern(16, 16);
  cut.resize(cut.size() - 30);
  p.add(1, cut);
  p.add(2, {});
  p.add(3, png_header_only(30000, 30000));
  p.add(4, png_pattern(64, 64));  // above the budget set below
  p.add(5, Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  p.add(6, png_pattern(2, 2));
  std::filesystem::resize_file(p.dir.file("6-0.png"), (64u << 20) + 1);  // sparse, above 64 MiB
  p.open();
  hd_texture_pack_set_decode_budget(p.pack, kImg64 - 1);
  for (uint32_t tex = 1; tex <= 6; tex++) {
    SCOPED_TRACE(tex);
    EXPECT_EQ(hd_texture_pack_request_decode(p.pack, tex, 0), 0);
    EXPECT_EQ(request_until_settled(p.pack, tex), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(p.pack, tex, 0), -1);
    HdTexturePixels px;
    EXPECT_EQ(hd_texture_pack_acquire_decoded(p.pack, tex, 0, &px), -1);
  }
  // Raising the budget does not revive a failed key.
  hd_texture_pack_set_decode_budget(p.pack, 64u << 20);
  EXPECT_EQ(hd_texture_pack_request_decode(p.pack, 4, 0), -1);
}

TEST(HdTextureDecode, QueueHoldsAtMost32Keys) {
  Pack p;
  // A large first image keeps the worker busy while the others queue up.
  p.add(1000, png_encode(8192, 2048, kPngGrey, Bytes(8192u * 2048, 0)));
  for (uint32_t tex = 1; tex <= 33; tex++) p.add(tex, png_pattern(2, 2, uint8_t(tex)));
  p.open();
  EXPECT_EQ(hd_texture_pack_request_decode(p.pack, 1000, 0), 0);
  // Until the worker has taken it off the queue and decodes it (a fixed
  // wait could end before that on a loaded machine, or after the decode
  // on a fast one).
  auto started = std::chrono::steady_clock::now() + kWorkerHang;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(p.pack->mutex);
      auto it = p.pack->items.find(hd_texture_key(1000, 0));
      if (it != p.pack->items.end() && it->second.state == kHdDecodeDecoding) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), started) << "the worker never took the first image";
    std::this_thread::yield();
  }
  for (uint32_t tex = 1; tex <= 33; tex++) EXPECT_EQ(hd_texture_pack_request_decode(p.pack, tex, 0), 0);
  // Keys 1..32 were queued and come out; key 33 was refused, so nothing
  // decodes it until it is asked for again.
  HdTexturePixels px;
  auto until = std::chrono::steady_clock::now() + kWorkerHang;
  for (uint32_t tex = 1; tex <= 32; tex++) {
    while (hd_texture_pack_acquire_decoded(p.pack, tex, 0, &px) != 1 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(px.handle, nullptr) << tex;
    hd_texture_pixels_release(&px);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(hd_texture_pack_acquire_decoded(p.pack, 33, 0, &px), 0);
  EXPECT_EQ(hd_texture_pack_request_decode(p.pack, 33, 0), 0);
  EXPECT_EQ(request_until_settled(p.pack, 33), 1);
}

TEST(HdTextureDecode, BudgetEvictsTheLeastRecentlyUsedAndHeldPixelsStayValid) {
  Pack p;
  for (uint32_t tex = 1; tex <= 3; tex++) p.add(tex, png_pattern(64, 64, uint8_t(tex)));
  p.open();
  hd_texture_pack_set_decode_budget(p.pack, 2 * kImg64);
  ASSERT_EQ(request_until_settled(p.pack, 1), 1);
  ASSERT_EQ(request_until_settled(p.pack, 2), 1);
  HdTexturePixels held;
  ASSERT_EQ(hd_texture_pack_acquire_decoded(p.pack, 1, 0, &held), 1);  // 1 is now the most recent
  ASSERT_EQ(request_until_settled(p.pack, 3), 1);
  HdTexturePixels px;
  EXPECT_EQ(hd_texture_pack_acquire_decoded(p.pack, 2, 0, &px), 0);  // evicted
  EXPECT_EQ(hd_texture_pack_acquire_decoded(p.pack, 1, 0, &px), 1);
  hd_texture_pixels_release(&px);

  // Budget 0 evicts every ready image at once and refuses new keys; pixels
  // acquired before stay as they were until released, even past the pack.
  hd_texture_pack_set_decode_budget(p.pack, 0);
  EXPECT_EQ(hd_texture_pack_acquire_decoded(p.pack, 1, 0, &px), 0);
  EXPECT_EQ(hd_texture_pack_acquire_decoded(p.pack, 3, 0, &px), 0);
  EXPECT_EQ(hd_texture_pack_request_decode(p.pack, 2, 0), -1);
  hd_texture_pack_destroy(p.pack);
  p.pack = nullptr;
  EXPECT_EQ(held.width, 64u);
  EXPECT_EQ(held.pixels[4 * 100 + 2], 1);
  EXPECT_EQ(held.pixels[4 * 100], 100);
  hd_texture_pixels_release(&held);
}

TEST(HdTexturePreload, PinsWithinTheCapAndCountsTheRest) {
  Pack p;
  constexpr uint64_t k4MiB = 4u << 20;  // a decoded 1024 x 1024 image
  for (uint32_t tex = 1; tex <= 3; tex++) p.add(tex, png_encode(1024, 1024, kPngGrey, Bytes(1024u * 1024, uint8_t(tex))));
  p.open();
  // A cap of 10 MiB: two images are pinned, the third is over the cap.
  HdTexturePreloadStats st;
  EXPECT_EQ(hd_texture_pack_preload(p.pack, 10u << 20, 4, &st), 0);
  EXPECT_EQ(st.total, 3u);
  EXPECT_EQ(st.loaded, 2u);
  EXPECT_EQ(st.over_cap, 1u);
  EXPECT_EQ(st.failed, 0u);
  EXPECT_EQ(st.worker_errors, 0u);
  EXPECT_EQ(st.bytes, 2 * k4MiB);
  // A cap below what is pinned refuses at once.
  EXPECT_EQ(hd_texture_pack_preload(p.pack, k4MiB, 4, &st), -1);
  EXPECT_EQ(st.loaded, 2u);
  EXPECT_EQ(st.bytes, 2 * k4MiB);
  // A second preload keeps what is pinned and loads only the missing one.
  EXPECT_EQ(hd_texture_pack_preload(p.pack, 12u << 20, 0, &st), 1);
  EXPECT_EQ(st.loaded, 3u);
  EXPECT_EQ(st.bytes, 3 * k4MiB);
  // Pinned images survive a budget of 0 and answer requests.
  hd_texture_pack_set_decode_budget(p.pack, 0);
  for (uint32_t tex = 1; tex <= 3; tex++) EXPECT_EQ(hd_texture_pack_request_decode(p.pack, tex, 0), 1);
  EXPECT_EQ(hd_texture_pack_preload(nullptr, 1, 1, &st), -1);
  EXPECT_EQ(st.total, 0u);
}

TEST(HdTexturePreload, DamagedAndOversizeImagesCountAsFailed) {
  Pack p;
  p.add(1, png_pattern(8, 8));
  Bytes cut = png_pattern(16, 16);
  cut.resize(cut.size() - 30);
  p.add(2, cut);
  p.add(3, png_header_only(30000, 30000));
  p.add(4, png_pattern(64, 64));
  p.open();
  hd_texture_pack_set_decode_budget(p.pack, kImg64 - 4);  // 4 is too large for the decode budget
  HdTexturePreloadStats st;
  EXPECT_EQ(hd_texture_pack_preload(p.pack, 64u << 20, 2, &st), 0);
  EXPECT_EQ(st.total, 4u);
  EXPECT_EQ(st.loaded, 1u);
  EXPECT_EQ(st.failed, 3u);
  EXPECT_EQ(st.over_cap, 0u);
  EXPECT_EQ(st.bytes, 8u * 8 * 4);
}

TEST(TexPreload, RunsEveryIndexOnceOnAtMostTheHardwareThreads) {
  struct Case {
    unsigned threads, hardware, expect_threads;
  } cases[] = {{0, 8, 1}, {8, 4, 4}, {3, 16, 3}, {8, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threads);
    std::mutex m;
    std::set<std::thread::id> ids;
    std::vector<std::atomic<int>> hits(64);
    uint64_t errors = psx_texpreload::run_on(64, c.threads, c.hardware, [&](uint64_t i) {
      hits[i]++;
      {
        std::lock_guard<std::mutex> lock(m);
        ids.insert(std::this_thread::get_id());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (i % 10 == 0) throw std::runtime_error("step failed");
    });
    EXPECT_EQ(errors, 7u);
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    EXPECT_EQ(ids.size(), c.expect_threads);
    if (c.expect_threads == 1) {
      EXPECT_TRUE(ids.count(std::this_thread::get_id()));
    }
  }
  // No more threads than indexes.
  std::atomic<int> n{0};
  EXPECT_EQ(psx_texpreload::run_on(0, 4, 4, [&](uint64_t) { n++; }), 0u);
  EXPECT_EQ(n.load(), 0);
}

}  // namespace
