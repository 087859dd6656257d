// Mod memory windows: allocation, the mapped prefix and its edge, the GPU
// linked-list address rules, the save-state section and the render-pass
// page journal.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/psx_runtime.h"
#include "tests/core/core_fixture.h"

namespace {

// Both bases are KSEG0 addresses: physical 0x1F000000 in expansion region 1, and physical
// 0x00800000 just above the 8 MB RAM window.
constexpr uint32_t kModBase = 0x9F000000;
constexpr uint32_t kGpuBase = 0x80800000;

struct Windows : ::testing::Test {
  CPUState c{};
  void SetUp() override { boot_core(&c); }
  // The pass flag is global, so clearing it here keeps a pass left open by one test from affecting
  // the next.
  void TearDown() override { g_psx_render_pass_active = 0; }
};

}  // namespace

TEST_F(Windows, AllocationsBumpWithAlignmentAndRefuseWhatDoesNotFit) {
  EXPECT_EQ(psx_mod_memory_alloc(4, 1), kModBase);
  // The used size goes from 4 up to the next multiple of 8, then grows by 16, which gives 24. The
  // padding counts as used.
  EXPECT_EQ(psx_mod_memory_alloc(16, 8), kModBase + 8);
  EXPECT_EQ(psx_mod_memory_used(), 24u);
  // Refused requests return 0 and leave the used size alone, as the allocation at +24 below
  // confirms.
  EXPECT_EQ(psx_mod_memory_alloc(4, 3), 0u);
  EXPECT_EQ(psx_mod_memory_alloc(4, 8192), 0u);
  EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);
  EXPECT_EQ(psx_mod_memory_alloc(1, 0), kModBase + 24) << "align 0 behaves as 1";
  // With 25 bytes used, a request for the total minus 26 leaves exactly one byte free.
  EXPECT_EQ(psx_mod_memory_alloc(kPsxModMemoryBytes - 26, 1), kModBase + 25);
  EXPECT_EQ(psx_mod_memory_alloc(1, 1), kModBase + kPsxModMemoryBytes - 1) << "the last byte";
  EXPECT_EQ(psx_mod_memory_alloc(1, 1), 0u);
  EXPECT_EQ(psx_mod_memory_used(), kPsxModMemoryBytes);
  // The windows have separate space: this one can still be filled completely while the other is
  // full.
  EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(kPsxModGpuDmaMemoryBytes, 16), kGpuBase);
  EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(1, 1), 0u);
}

TEST_F(Windows, OnlyTheUsedPrefixIsMappedUpToTheLastWholeAccess) {
  // Ten bytes put the edge in the middle of a word: the halfword at +8 ends at 10 and is mapped,
  // but the word at +8 would need bytes 8 to 11.
  ASSERT_EQ(psx_mod_memory_alloc(10, 4), kModBase);
  ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(10, 4), kGpuBase);
  // Unmapped reads: all ones in expansion region 1, zero above RAM.
  struct Case {
    uint32_t base, unmapped;
  } cases[] = {{kModBase, 0xFFFFFFFFu}, {kGpuBase, 0u}};
  for (const Case& k : cases) {
    psx_write_word(k.base + 4, 0xA1B2C3D4);
    psx_write_half(k.base + 8, 0xBEEF);
    EXPECT_EQ(psx_read_word(k.base + 4), 0xA1B2C3D4u);
    EXPECT_EQ(psx_read_word((k.base & 0x1FFFFFFF) + 4), 0xA1B2C3D4u) << "physical mirror";
    EXPECT_EQ(psx_read_half(k.base + 8), 0xBEEFu) << "halfword ending at the edge";
    EXPECT_EQ(psx_read_word(k.base + 8), k.unmapped) << "word straddling the edge";
    EXPECT_EQ(psx_read_word(k.base + 12), k.unmapped) << "past the edge";
    // The halfword at +8 lies inside the mapped part, so it would read 0x1111 if the straddling
    // store were split instead of dropped.
    uint64_t dropped = g_unmapped_writes;
    psx_write_word(k.base + 8, 0x11111111);
    EXPECT_EQ(g_unmapped_writes, dropped + 1) << "a straddling store is dropped whole";
    EXPECT_EQ(psx_read_half(k.base + 8), 0xBEEFu);
  }
  ASSERT_EQ(psx_mod_memory_reset_session(), 1);
  EXPECT_EQ(psx_read_word(kModBase + 4), 0xFFFFFFFFu) << "unmapped again after the session reset";
  EXPECT_EQ(psx_read_word(kGpuBase + 4), 0u);
  // The reset starts allocation at the base again. The word at +4 held 0xA1B2C3D4 before, so
  // reading 0 shows that old contents do not come back.
  EXPECT_EQ(psx_mod_memory_alloc(8, 4), kModBase);
  EXPECT_EQ(psx_read_word(kModBase + 4), 0u) << "a fresh allocation is zeroed";
}

TEST_F(Windows, GpuAddressesResolveIntoTheUsedWindowOrIntoRam) {
  // Only 0x100 bytes are used, so 0x808000FC resolves into the window, while 0x80800100 is masked
  // with 0x1FFFFF and becomes RAM address 0x100.
  ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(0x100, 4), kGpuBase);
  struct Case {
    uint32_t addr, resolved, key;
  } cases[] = {
      {0x808000F0, 0x8000F0, 0x8000F0},
      {0x808000FC, 0x8000FC, 0x8000FC},  // the last word of the used part
      {0x80800100, 0x000100, 0x000100},  // past it: folded into 2 MB of RAM
      {0x80012344, 0x012344, 0x012344},
      {0xA0212344, 0x012344, 0x012344},  // a RAM mirror keys like the original
      // The DMA keeps 24 bits (word aligned) and lands in the window; the key
      // keeps the whole physical address, which is not the window.
      {0x9F8000F3, 0x8000F0, 0x0000F0},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(k.addr), k.resolved) << std::hex << k.addr;
    EXPECT_EQ(psx_gpu_packet_key(k.addr), k.key) << std::hex << k.addr;
  }
  // The whole range must lie in the used part: 0x80 + 0x81 is 0x101, one byte too many. An empty
  // range is never contained.
  EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000, 0x100), 1);
  EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x00800080, 0x81), 0);
  EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000, 0), 0);
  EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80001000, 4), 0);
}

TEST_F(Windows, SnapshotLoadsOnlyIntoTheSameLayout) {
  // With nothing allocated there is nothing to save, and both the size and the cookie are 0.
  EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
  EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
  ASSERT_EQ(psx_mod_memory_alloc(32, 4), kModBase);
  ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(8, 4), kGpuBase);
  psx_write_word(kModBase + 28, 0x12345678);
  psx_write_word(kGpuBase + 4, 0x9ABCDEF0);
  // The used sizes enter the cookie differently, 8 as it is and 32 multiplied, so swapping them
  // would give another value.
  EXPECT_EQ(psx_mod_memory_layout_cookie(), 8u ^ (32u * 0x01000193u) ^ 0x4D4F4402u);
  std::vector<uint8_t> snap(psx_mod_memory_snapshot_bytes());
  // The section holds both used parts, 32 and 8 bytes, plus 16 bytes that are not window data.
  ASSERT_EQ(snap.size(), 32u + 8u + 16u);
  psx_mod_memory_snapshot_write(snap.data());
  psx_write_word(kModBase + 28, 0);
  psx_write_word(kGpuBase + 4, 0);
  ASSERT_EQ(psx_mod_memory_snapshot_read(snap.data(), snap.size()), 1);
  EXPECT_EQ(psx_read_word(kModBase + 28), 0x12345678u);
  EXPECT_EQ(psx_read_word(kGpuBase + 4), 0x9ABCDEF0u);

  std::vector<uint8_t> bad = snap;
  bad[0] = 2;  // version
  EXPECT_EQ(psx_mod_memory_snapshot_validate(bad.data(), bad.size()), 0);
  EXPECT_EQ(psx_mod_memory_snapshot_validate(snap.data(), snap.size() - 1), 0);
  EXPECT_EQ(psx_mod_memory_snapshot_validate(nullptr, snap.size()), 0);
  // Allocating after the save changes the layout. The old section no longer matches, even though
  // its 32 bytes would fit in the 48 now used.
  ASSERT_EQ(psx_mod_memory_alloc(16, 4), kModBase + 32);  // m = 48 now
  psx_write_word(kModBase + 28, 7);
  EXPECT_EQ(psx_mod_memory_snapshot_read(snap.data(), snap.size()), 0) << "taken with m = 32";
  EXPECT_EQ(psx_read_word(kModBase + 28), 7u) << "a refused snapshot changes nothing";
}

TEST_F(Windows, RenderPassJournalsAPageOnceAndRollsItBack) {
  ASSERT_EQ(psx_mod_memory_alloc(0x2000, 4), kModBase);
  ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(0x100, 4), kGpuBase);
  psx_write_word(kModBase + 0x10, 0x1111);
  psx_write_word(kGpuBase, 0x2222);
  // The hash covers the window contents, so an equal value after the rollback shows that every
  // changed page was restored.
  uint64_t hash = render_pass_mod_arenas_hash();
  uint64_t pages = g_render_pass_mod_pages;
  g_psx_render_pass_active = 1;
  psx_write_word(kModBase + 0x10, 0xAAAA);
  psx_write_word(kModBase + 0x20, 0xBBBB);  // same page
  psx_write_word(kModBase + 0x1000, 0xCCCC);  // second page
  psx_write_word(kGpuBase, 0xDDDD);
  // Four stores touch three pages: +0x10 and +0x20 share the first 4 KB page, +0x1000 is in the
  // second, and the GPU window adds its own.
  EXPECT_EQ(g_render_pass_mod_pages, pages + 3);
  EXPECT_EQ(psx_read_word(kModBase + 0x10), 0xAAAAu);
  EXPECT_NE(render_pass_mod_arenas_hash(), hash);
  EXPECT_EQ(psx_mod_memory_reset_session(), 0) << "no session reset during a pass";
  // Rolls back while the pass flag is still set, then ends the pass. The order matters to a
  // caller, since stores made after the flag drops belong to no pass.
  render_pass_mod_arenas_rollback();
  g_psx_render_pass_active = 0;
  EXPECT_EQ(psx_read_word(kModBase + 0x10), 0x1111u);
  EXPECT_EQ(psx_read_word(kModBase + 0x20), 0u);
  EXPECT_EQ(psx_read_word(kModBase + 0x1000), 0u);
  EXPECT_EQ(psx_read_word(kGpuBase), 0x2222u);
  EXPECT_EQ(render_pass_mod_arenas_hash(), hash);
  g_psx_render_pass_active = 1;
  psx_write_word(kModBase + 0x10, 0xEEEE);
  // The rollback also empties the journal. If the page were still marked as saved, this store
  // would go unrecorded and the second rollback could not bring back 0x1111.
  EXPECT_EQ(g_render_pass_mod_pages, pages + 4) << "a new pass journals the page again";
  render_pass_mod_arenas_rollback();
  g_psx_render_pass_active = 0;
  EXPECT_EQ(psx_read_word(kModBase + 0x10), 0x1111u);
}
