// Code-page tracking: the record of guest stores that change translated
// code, so that translated functions stop running once their guest bytes
// changed in RAM and the interpreter takes over.
//
// State: a dirty bitmap of 4 KB RAM pages (stores in the first 64 KB only),
// a reference copy of the title's text with "modified" and "diverged" page
// bitmaps, the kernel bless verdicts (the RAM copy of the BIOS kernel
// compared with the ROM image, per kernel body), and the overlay watch with
// per-page generations. The RAM store paths feed it; the dispatcher and the
// interpreter ask it. Emulation thread only.
//
// Invariants: bitmaps hold one bit per page of the 8 MB buffer, only pages
// of the active RAM are meaningful; g_dirty_ram_code_gen rises whenever the
// dirty picture may have changed; RAM below g_text_image_lo (above 64 KB) and
// at or above g_overlay_region_floor always counts as dirty.
#pragma once
#include <cstdint>

constexpr uint32_t kDirtyPageBytes = 4096;
constexpr uint32_t kDirtyBitmapWords = 64;  // 8 MB / 4 KB / 32
constexpr uint32_t kOverlayPageGens = 2048;
constexpr uint32_t kKernelBlessMaxBodies = 4096;

extern uint32_t dirty_ram_bitmap[kDirtyBitmapWords];
extern int g_dirty_ram_code_gen;
extern uint32_t g_text_image_lo;
extern uint32_t g_overlay_region_floor;
extern uint32_t overlay_watch_bitmap[kDirtyBitmapWords];
extern uint32_t overlay_page_gen[kOverlayPageGens];
extern uint64_t g_text_native_blocked;
extern int g_text_diverged_pages;
extern uint64_t g_text_exact_mismatches;

struct DirtyRamMismatch {
  uint32_t range_start, range_length, addr, live, ref;
};

// Store notification of the RAM write paths (offset into RAM, size 1/2/4).
void dirty_ram_note_store(uint32_t ram_offset, int size, uint32_t value);
// The lowest RAM offset whose store may skip the notification when it finds
// no record to drop (the 64 KB kernel window is always noted, and every store
// once a reference text image is registered, which leaves it above any RAM
// offset).
extern uint32_t g_dirty_ram_quick_floor;

int dirty_ram_is_dirty(uint32_t addr);
int dirty_ram_text_native_ok(uint32_t addr);
// ranges: count pairs {guest start, length} (layout of CodeRange).
int dirty_ram_text_native_ok_ranges_from(const void* ranges, uint32_t count, uint32_t reserved);
int dirty_ram_text_native_ok_ranges(const void* ranges, uint32_t count);
void dirty_ram_mark_executable_range(uint32_t addr, uint32_t length);
void dirty_ram_register_text_image(uint32_t lo, const uint8_t* data, uint32_t size);
int dirty_ram_text_bless(uint32_t addr, const uint8_t* src, uint32_t length);
void dirty_ram_clear_image_baseline();
const uint32_t* dirty_ram_get_bitmap();
uint32_t dirty_ram_get_bitmap_word(uint32_t i);
uint32_t dirty_ram_get_bitmap_word_count();
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n);
int dirty_ram_text_image_registered();
uint64_t dirty_ram_text_native_blocked();
int dirty_ram_text_diverged_pages();
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i);
void dirty_ram_text_exact_mismatch_stats(uint64_t* count_out, DirtyRamMismatch* record_out);
void dirty_ram_reset_for_boot();
void dirty_ram_text_guard_resync_after_restore();

void overlay_watch_set_range(uint32_t addr, uint32_t length);
void overlay_watch_clear_range(uint32_t addr, uint32_t length);
int overlay_watch_pagegen_sum(uint32_t addr, uint32_t length);
void overlay_watch_invalidate_after_ram_restore();

// Kernel bless.
int psx_kernel_bless_dispatchable(uint32_t addr);
int psx_kernel_patch_range_ends_at(uint32_t addr);
void psx_kernel_bless_note_range(uint32_t addr, uint32_t length);
// Eight u64: bodies, blessed, mismatched, native hits, verifies,
// invalidations, patch ranges in use, patch skips.
void psx_kernel_bless_stats(uint64_t out[8]);
void psx_kernel_bless_resync_after_restore();
void psx_kernel_bless_reset_for_boot();
// Re-reads PSX_FORCE_INTERP / PSX_SHELLWIN_INTERP / PSX_KERNEL_BLESS /
// PSX_KERNEL_PATCH_RANGES on next use (tests).
void dirty_ram_reset_env_cache();
