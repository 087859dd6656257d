// Code-page tracking: dirty pages, the text reference with its modified and
// diverged pages, range checks of translated functions, overlay watches.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"

namespace {

class DirtyRam : public ::testing::Test {
 protected:
  std::vector<uint8_t> ref;
  void SetUp() override {
    ram = memory_get_ram_ptr();
    for (uint32_t i = 0x10000; i < 0x30000; i++) ram[i] = (uint8_t)(i * 7);
    ref.assign(ram + 0x10000, ram + 0x30000);
    dirty_ram_register_text_image(0x10000, ref.data(), (uint32_t)ref.size());
    dirty_ram_reset_for_boot();
    g_text_image_lo = 0x10000;
    g_overlay_region_floor = 0x98000;
  }
  // A guest byte store as the RAM write path performs it.
  void store8(uint32_t off, uint8_t v) {
    ram[off] = v;
    dirty_ram_note_store(off, 1, v);
  }
  uint8_t* ram = nullptr;
};

TEST_F(DirtyRam, LowStoresDirtyTheirPageAndRaiseTheCodeGeneration) {
  int gen = g_dirty_ram_code_gen;
  EXPECT_EQ(dirty_ram_is_dirty(0x80001000u), 0);
  store8(0x1004, 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x80001FFCu), 1);
  EXPECT_EQ(dirty_ram_is_dirty(0xA0001000u), 1);  // any segment, same page
  EXPECT_GT(g_dirty_ram_code_gen, gen);
  gen = g_dirty_ram_code_gen;
  store8(0x1008, 2);
  EXPECT_EQ(g_dirty_ram_code_gen, gen);  // already dirty
  store8(0x20004, ram[0x20004]);         // above 64 KB: no dirty bit
  EXPECT_EQ(dirty_ram_is_dirty(0x80020000u), 0);
  EXPECT_EQ(dirty_ram_is_dirty(0x80098000u), 1);  // at the overlay floor
  g_text_image_lo = 0x18000;
  EXPECT_EQ(dirty_ram_is_dirty(0x80014000u), 1);  // below the text image
}

TEST_F(DirtyRam, TextStoresMarkModifiedOnlyWhenTheyChangeBytes) {
  store8(0x20010, ram[0x20010]);
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0x20 >> 5) & (1u << (0x20 & 31)), 0u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x80020000u), 1);
  store8(0x20010, ram[0x20010] ^ 0xFF);
  EXPECT_NE(dirty_ram_text_modified_bitmap_word(0x20 >> 5) & (1u << (0x20 & 31)), 0u);
  // The page is compared now: the changed byte lies within 256 bytes of 0x20000.
  EXPECT_EQ(dirty_ram_text_native_ok(0x80020000u), 0);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 1);
  // Diverged pages stay blocked until the text is blessed with the live bytes.
  store8(0x20010, ref[0x10010]);
  EXPECT_EQ(dirty_ram_text_native_ok(0x80020000u), 0);
}

TEST_F(DirtyRam, RangeChecksCompareSuspectPagesAndBlockEmptyRanges) {
  struct {
    uint32_t start, length;
  } fn[2] = {{0x80020000u, 0x100}, {0x80021000u, 0x80}};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(fn, 2), 1);
  store8(0x21040, ram[0x21040] ^ 1);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(fn, 1), 1);  // the first range is clean
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(fn, 2), 0);
  uint64_t n;
  DirtyRamMismatch m;
  dirty_ram_text_exact_mismatch_stats(&n, &m);
  EXPECT_EQ(m.addr, 0x21040u);
  EXPECT_EQ(m.ref, (uint32_t)ref[0x11040]);
  store8(0x21040, ref[0x11040]);  // modified page, but the bytes match again
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(fn, 2), 1);
  fn[1].length = 0;
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(fn, 2), 0);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(nullptr, 2), 0);
}

TEST_F(DirtyRam, BlessingEqualBytesChangesNothing) {
  EXPECT_EQ(dirty_ram_text_bless(0x20000, ref.data() + 0x10000, 16), 0);
  uint8_t repl[16];
  memset(repl, 0xEE, sizeof repl);
  memcpy(ram + 0x20000, repl, sizeof repl);
  dirty_ram_note_store(0x20000, 4, 0xEEEEEEEEu);
  EXPECT_EQ(dirty_ram_text_native_ok(0x80020000u), 0);
  EXPECT_EQ(dirty_ram_text_bless(0x20000, repl, sizeof repl), 1);
  EXPECT_EQ(dirty_ram_text_native_ok(0x80020000u), 1);
}

TEST_F(DirtyRam, BitmapWordsFollowTheActiveRamSize) {
  ASSERT_EQ(memory_get_ram_size(), 2u << 20);
  EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
  uint32_t words[64];
  for (uint32_t i = 0; i < 64; i++) words[i] = 0xFFFFFFFFu;
  dirty_ram_set_bitmap_words(words, 64);
  EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0xFFFFFFFFu);
  EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);
  dirty_ram_reset_for_boot();
}

TEST_F(DirtyRam, OverlayWatchCountsWritesPerPage) {
  overlay_watch_set_range(0xA0000, 0x2000);
  EXPECT_EQ(overlay_watch_pagegen_sum(0xA0000, 0x2000), 0);
  store8(0xA1000, 1);
  store8(0xA3000, 1);  // not watched
  EXPECT_EQ(overlay_watch_pagegen_sum(0xA0000, 0x4000), 1);
  overlay_watch_clear_range(0xA0000, 0x2000);
  store8(0xA1000, 2);
  EXPECT_EQ(overlay_watch_pagegen_sum(0xA0000, 0x2000), 1);
  EXPECT_EQ(overlay_watch_pagegen_sum(0xA0000, 0), 0);
}

TEST_F(DirtyRam, MarkedExecutableRangesAreDirty) {
  dirty_ram_mark_executable_range(0x30000, 0x1001);
  EXPECT_EQ(dirty_ram_is_dirty(0x30000), 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x31000), 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x32000), 0);
  dirty_ram_clear_image_baseline();
  EXPECT_EQ(dirty_ram_is_dirty(0x30000), 0);
}

}  // namespace

#include <cstdlib>

#include "runtime/overlay/psx_bios_backend.h"
#include "tests/core/core_fixture.h"

namespace {

// The replacement BIOS's kernel layout: window 0x500-0x4BA0 copied from ROM
// offset 0x1E4D4, with a patch span inside the second body.
const BiosImageDesc kKernelImage = {0x500, 0x4BA0, 0x1E4D4, 0, 0, 524288, 0, 0, "", "BLESS", 0, 0};
const BiosKernelBody kBodies[] = {{0x1000, 0x1000, 0x1100}, {0x2000, 0x2000, 0x2100}};
const BiosKernelPatchRange kPatches[] = {{0x2040, 0x2050}};
BiosBackendDesc kKernelBackend = {&kKernelImage, nullptr, nullptr, kBodies, 2, kPatches, 1};

class KernelBless : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PSX_KERNEL_BLESS");
    boot_core(nullptr);
    psx_bios_activate(&kKernelBackend);
    dirty_ram_reset_env_cache();
    psx_kernel_bless_reset_for_boot();
    // The kernel copy as the BIOS leaves it in RAM.
    memcpy(memory_get_ram_ptr() + 0x500, memory_get_bios_ptr() + 0x1E4D4, 0x4BA0 - 0x500);
  }
  void TearDown() override { psx_bios_activate(psx_bios_bundled()); }
  void store8(uint32_t off, uint8_t v) {
    memory_get_ram_ptr()[off] = v;
    dirty_ram_note_store(off, 1, v);
  }
};

TEST_F(KernelBless, BodiesRunNativelyUntilAStoreChangesThemOutsideThePatchSpans) {
  uint64_t st[8];
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 1);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 1);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x1004), 0);  // not a body entry
  psx_kernel_bless_stats(st);
  EXPECT_EQ(st[4], 1u);  // verified once
  EXPECT_EQ(st[3], 2u);  // two native hits

  store8(0x2044, 0xAA);  // inside the patch span
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x2000), 1);
  store8(0x1010, memory_get_ram_ptr()[0x1010] ^ 0xFF);
  psx_kernel_bless_stats(st);
  EXPECT_EQ(st[5], 1u);  // the blessed body was invalidated
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 0);
  psx_kernel_bless_stats(st);
  EXPECT_EQ(st[4], 3u);
  EXPECT_EQ(st[2], 1u);
  EXPECT_EQ(psx_kernel_patch_range_ends_at(0x2050), 1);
}

TEST_F(KernelBless, SwitchedOffNothingRunsNatively) {
  setenv("PSX_KERNEL_BLESS", "0", 1);
  dirty_ram_reset_env_cache();
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 0);
  unsetenv("PSX_KERNEL_BLESS");
}

}  // namespace
