// Code-page tracking (see dirty_ram.h for the model and its invariants).
//
// Cost: the store notification runs on every RAM store, so it is bit tests
// on fixed bitmaps plus a byte compare against the text reference only for
// stores inside it. The dispatcher's range check compares bytes only for
// pages that are modified or dirty.
#include "runtime/core/dirty_ram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/kernel_patch_ranges.h"
#include "runtime/core/memory.h"
#include "runtime/overlay/overlay_stubs.h"

constexpr uint32_t kLowWindowBytes = 0x10000;  // stores above the first 64 KB set no dirty bits
// Upper bound for the kernel window in kbless_decide: ROM offset plus window span may reach this
// value but not pass it.
constexpr uint32_t kBiosRomBytes = 524288;
// The most dirty_ram_text_native_ok compares from an entry address on; the range checks compare
// the full length instead.
constexpr uint32_t kTextCompareBytes = 256;

uint32_t dirty_ram_bitmap[kDirtyBitmapWords];
int g_dirty_ram_code_gen = 1;
uint32_t g_text_image_lo = 0x10000;
uint32_t g_overlay_region_floor = 0x98000;
uint32_t g_dirty_ram_quick_floor = kLowWindowBytes;
uint32_t overlay_watch_bitmap[kDirtyBitmapWords];
uint32_t overlay_page_gen[kOverlayPageGens];
uint64_t g_text_native_blocked;
int g_text_diverged_pages;
uint64_t g_text_exact_mismatches;

// Kept as the caller's pointer, not copied, so the buffer must outlive its registration and be
// writable, since dirty_ram_text_bless stores through it. Null means no reference; the bounds are
// RAM offsets, text_ref_hi exclusive.
static const uint8_t* text_ref_image;
static uint32_t text_ref_lo, text_ref_hi;
// Modified only means a store once put different bytes there, so the live bytes must be compared.
// Diverged means an entry check has already compared and failed, and refuses without comparing.
static uint32_t text_modified_bitmap[kDirtyBitmapWords];
static uint32_t text_diverged_bitmap[kDirtyBitmapWords];
static DirtyRamMismatch s_last_mismatch;

// -1 undecided, 0 off, 1 on. The first bless or patch-range query decides it; the store paths test
// for above 0, so until then they treat it as off.
static int kbless_enabled = -1;
static uint32_t s_kb_lo, s_kb_span, s_kb_rom_off;
static const BiosKernelPatchRange* s_kb_pr;
static uint32_t s_kb_pr_n;
// One verdict per entry of psx_bios_kernel_bodies, same index: 0 not yet compared, 1 equal to the
// ROM, 2 different.
static uint8_t kbless_state[kKernelBlessMaxBodies];
static uint64_t kbless_verifies, kbless_mismatches, kbless_native_hits, kbless_invalidations, kbless_patch_skips;

static int s_force_interp = -1, s_shellwin_interp = -1;

static int env_on(const char* name) {
  const char* v = getenv(name);
  // Only the first character counts: unset, empty and anything starting with 0 are off.
  return v && v[0] && v[0] != '0';
}
static int force_interp() {
  if (s_force_interp < 0) s_force_interp = env_on("PSX_FORCE_INTERP");
  return s_force_interp;
}
static int shellwin_interp() {
  if (s_shellwin_interp < 0) s_shellwin_interp = env_on("PSX_SHELLWIN_INTERP");
  return s_shellwin_interp;
}
void dirty_ram_reset_env_cache() {
  s_force_interp = s_shellwin_interp = -1;
  kbless_enabled = -1;
}

static uint32_t ram_size() { return g_psx_ram_size; }
// Folding mirrors with a mask needs a RAM size that is a power of two.
static uint32_t ram_mask() { return ram_size() - 1; }
// Page 37 is bit 5 of word 1. None of the three helpers checks the index, so callers bound it
// first.
static int bit_get(const uint32_t* bm, uint32_t page) { return (bm[page >> 5] >> (page & 31)) & 1; }
static void bit_set(uint32_t* bm, uint32_t page) { bm[page >> 5] |= 1u << (page & 31); }
static void bit_clear(uint32_t* bm, uint32_t page) { bm[page >> 5] &= ~(1u << (page & 31)); }

// RAM offset of a guest address (the mirrors folded), or the physical
// address for anything outside RAM.
static uint32_t ram_offset_of(uint32_t addr) {
  uint32_t p = addr & 0x1FFFFFFFu;
  // Holds for the low 8 MB of a segment. With 2 MB of RAM, 0x80200010 becomes 0x200010 and folds
  // to 0x10, while 0x1F801000 fails the test and stays above any RAM offset.
  if ((addr & 0x1F800000u) == 0) p &= ram_mask();
  return p;
}

static uint32_t body_count() {
  // A count without a table reads as no bodies, so loops over body_count never touch a null table.
  uint32_t n = psx_bios_kernel_body_count;
  return psx_bios_kernel_bodies ? n : 0;
}

// Returns how many verdicts were actually set, which dirty_ram_mark_executable_range adds to its
// invalidation count.
static uint32_t clear_all_verdicts() {
  uint32_t n = 0;
  for (uint32_t i = 0; i < kKernelBlessMaxBodies; i++)
    if (kbless_state[i]) {
      kbless_state[i] = 0;
      n++;
    }
  return n;
}

// A store into a page the interpreter executed drops its record of the word
// it overwrote: the word's executed and dispatch bits clear, and its decoded
// form is dropped with the executed bit (the interpreter trusts a decoded form
// that matches the live word to belong to a word marked executed). The other
// words of the page keep theirs.
static inline void clear_dispatch_word(uint32_t page, uint32_t w) {
  if (bit_get(g_dirty_ram_dispatch_page_bitmap, page)) {
    bit_clear(g_dirty_ram_dispatch_pc_bitmap, w);
    for (int s = 0; s < 3; s++) bit_clear(g_dirty_ram_dispatch_seg_bitmap[s], w);
  }
}

static void invalidate_interp_word(uint32_t o) {
  uint32_t page = o >> 12;
  // The bound is tested before the page bit because the bitmap covers a fixed number of pages.
  // Offset 0x12346 is page 0x12, word 0x48D1: a byte or halfword store drops the whole word's
  // record.
  if (page >= kDirtyRamPageBitmapWords * 32 || !bit_get(g_dirty_ram_exec_page_bitmap, page)) return;
  uint32_t w = o >> 2;
  // A word never executed has no decoded form (the interpreter keeps one
  // only for a word marked executed, and every clear of the mark drops it),
  // so a data word beside code costs no drop.
  if (bit_get(g_dirty_ram_exec_pc_bitmap, w)) {
    bit_clear(g_dirty_ram_exec_pc_bitmap, w);
    dirty_ram_decoded_forget(w, 1);
  }
  clear_dispatch_word(page, w);
}

static __attribute__((noinline)) void note_store_full(uint32_t o, int size, uint32_t value);

static __attribute__((noinline)) void overlay_watched_write(uint32_t o, int size) {
  // The index is in range because note_overlay_write admits only pages below 64 * 32 = 2048, the
  // length of this array. The new generation makes sums taken earlier by overlay_watch_pagegen_sum
  // stale.
  overlay_page_gen[o >> 12]++;
  overlay_loader_note_code_write();
  overlay_loader_active_write_check(o, size);
}

static inline void note_overlay_write(uint32_t o, int size) {
  uint32_t page = o >> 12;
  if (page < kDirtyBitmapWords * 32 && bit_get(overlay_watch_bitmap, page)) overlay_watched_write(o, size);
}

// A store over a word the interpreter executed, then the overlay watch.
static __attribute__((noinline)) void note_store_executed(uint32_t o, int size) {
  invalidate_interp_word(o);
  note_overlay_write(o, size);
}

// Most stores land above the kernel's first 64 KB with no reference image
// loaded: only the interpreter's record and the overlay watch are looked at
// (what calls out is kept out of line, so the common path saves nothing).
void dirty_ram_note_store(uint32_t o, int size, uint32_t value) {
  // Offsets beyond the RAM also take the full path, where the kernel and interpreter steps are
  // skipped by their own range tests.
  if (__builtin_expect(o <= 0xFFFF || text_ref_image != nullptr || o >= ram_size(), 0)) {
    note_store_full(o, size, value);
    return;
  }
  uint32_t page = o >> 12;
  // The same rule as invalidate_interp_word, split so that only a word marked executed leaves the
  // inline path. A change to one must be made in the other.
  if (page < kDirtyRamPageBitmapWords * 32 && bit_get(g_dirty_ram_exec_page_bitmap, page)) {
    uint32_t w = o >> 2;
    if (bit_get(g_dirty_ram_exec_pc_bitmap, w)) {
      note_store_executed(o, size);
      return;
    }
    clear_dispatch_word(page, w);
  }
  note_overlay_write(o, size);
}

static void note_store_full(uint32_t o, int size, uint32_t value) {
  uint32_t rs = ram_size();
  uint32_t page = o >> 12;
  if (o <= 0xFFFF && o < rs) {
    if (!bit_get(dirty_ram_bitmap, page)) {
      bit_set(dirty_ram_bitmap, page);
      // Rises only when a clear page turns dirty; further stores into a dirty page change nothing
      // a reader of the generation could see.
      g_dirty_ram_code_gen++;
    }
    uint32_t bodies = body_count();
    // o >= s_kb_lo must come first, as the unsigned subtraction would wrap below it. The body
    // limit keeps i inside kbless_state.
    if (kbless_enabled > 0 && o >= s_kb_lo && o - s_kb_lo < s_kb_span && bodies >= 1 && bodies <= kKernelBlessMaxBodies) {
      for (uint32_t i = 0; i < bodies; i++) {
        const BiosKernelBody& b = psx_bios_kernel_bodies[i];
        // The scan does not stop at a hit, so overlapping bodies all lose their verdict. A
        // mismatch verdict is dropped too, which lets a body that was rewritten with its ROM bytes
        // be verified again.
        if (o >= b.start && o < b.end && kbless_state[i]) {
          kbless_state[i] = 0;
          kbless_invalidations++;
        }
      }
    }
  }
  if (text_ref_image && text_ref_lo <= o && (uint64_t)o + (uint32_t)size <= text_ref_hi) {
    // The stored value in guest byte order, lowest byte first: a halfword store of 0x3344 compares
    // 44 33. Writing the reference's own bytes leaves the page unmarked, but does not clear a mark
    // set earlier.
    uint8_t bytes[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
    if (memcmp(bytes, text_ref_image + (o - text_ref_lo), (size_t)size) != 0) bit_set(text_modified_bitmap, page);
  }
  if (o < rs) invalidate_interp_word(o);
  note_overlay_write(o, size);
}

// The dirty rule for a RAM offset already known to lie inside the RAM.
static int offset_dirty(uint32_t p) {
  // Forced interpretation spares the first 64 KB, where the page bits still decide.
  if (force_interp() && p > 0xFFFF) return 1;
  if (shellwin_interp() && p >= 0x30000 && p <= 0x5AFFF) return 1;
  // With the initial bounds 0x10000 and 0x98000, offset 0x98000 is dirty whatever its bit says,
  // 0x97FFF depends on its page bit, and the gap tested on the next line is empty.
  if (p >= g_overlay_region_floor) return 1;
  if (p >= kLowWindowBytes && p < g_text_image_lo) return 1;
  return bit_get(dirty_ram_bitmap, p >> 12);
}

int dirty_ram_is_dirty(uint32_t addr) {
  uint32_t p = ram_offset_of(addr);
  // Addresses outside the RAM, such as the BIOS ROM, are never dirty.
  if (p >= ram_size()) return 0;
  return offset_dirty(p);
}

static int text_block() {
  // Counts the refusal and gives the 0 that the caller returns.
  g_text_native_blocked++;
  return 0;
}

int dirty_ram_text_native_ok(uint32_t addr) {
  if (force_interp() && addr > 0xFFFF) return 0;
  uint32_t p = ram_offset_of(addr);
  if (text_ref_image && text_ref_lo <= p && p < text_ref_hi) {
    uint32_t page = p >> 12;
    if (bit_get(text_diverged_bitmap, page)) return text_block();
    // No differing store and no dirty rule on this page: the bytes need no comparison, which keeps
    // the usual check cheap.
    if (!bit_get(text_modified_bitmap, page) && !dirty_ram_is_dirty(addr)) return 1;
    // Clipped at the reference end: with text_ref_hi 0x12040 and p 0x12000 only 0x40 bytes are
    // compared.
    uint32_t n = text_ref_hi - p;
    if (n > kTextCompareBytes) n = kTextCompareBytes;
    if (memcmp(memory_get_ram_ptr() + p, text_ref_image + (p - text_ref_lo), n) == 0) return 1;
    // Each page is counted once per marking, because the diverged test above returns first from
    // then on. The mark refuses every entry in the page, also those whose own bytes still match.
    g_text_diverged_pages++;
    bit_set(text_diverged_bitmap, page);
    return text_block();
  }
  return 1 - dirty_ram_is_dirty(addr);
}

// Stands in for CodeRange, which callers pass as an untyped pointer; the two layouts must stay
// equal.
struct RangePair {
  uint32_t start, length;
};

int dirty_ram_text_native_ok_ranges_from(const void* ranges, uint32_t count, uint32_t reserved) {
  (void)reserved;
  // Without a reference nothing can be proved unchanged, so the answer is no, unlike
  // dirty_ram_text_native_ok, which falls back to the dirty rule.
  if (!text_ref_image || !ranges || count == 0 || force_interp()) return 0;
  const RangePair* r = (const RangePair*)ranges;
  const uint8_t* ram = memory_get_ram_ptr();
  uint32_t rs = ram_size();
  for (uint32_t i = 0; i < count; i++) {
    uint32_t p = r[i].start & 0x1FFFFFFFu;
    uint32_t len = r[i].length;
    // Each range must lie wholly inside the reference. The sum is 64-bit so it cannot wrap, and a
    // zero length is refused here because the last-byte calculation below needs at least one byte.
    if (len == 0 || p < text_ref_lo || p >= text_ref_hi || (uint64_t)p + len > text_ref_hi) return text_block();
    int suspect = 0;
    for (uint32_t page = p >> 12; page <= (p + len - 1) >> 12; page++) {
      if (bit_get(text_modified_bitmap, page)) suspect = 1;
      else if (page * kDirtyPageBytes < rs) {
        uint32_t o = page * kDirtyPageBytes;
        // The dirty bounds may fall inside a page, so the first page is asked at the range's
        // start: for p 0x10800 the offset 0x10000 is raised to 0x10800.
        if (o < p) o = p;
        if (offset_dirty(o)) suspect = 1;
      }
      if (suspect) break;
    }
    if (!suspect) continue;
    const uint8_t* live = ram + p;
    const uint8_t* ref = text_ref_image + (p - text_ref_lo);
    // The live bytes decide, and no diverged mark is set on failure, so a function whose original
    // bytes return to RAM passes again.
    if (memcmp(live, ref, len) == 0) continue;
    // Needs no length test: memcmp has just found a difference within len.
    uint32_t k = 0;
    while (live[k] == ref[k]) k++;
    // range_start keeps the guest address as the table gives it, while addr is the physical
    // address of the first differing byte.
    s_last_mismatch = DirtyRamMismatch{r[i].start, len, p + k, live[k], ref[k]};
    g_text_exact_mismatches++;
    return text_block();
  }
  return 1;
}

int dirty_ram_text_native_ok_ranges(const void* ranges, uint32_t count) {
  return dirty_ram_text_native_ok_ranges_from(ranges, count, 0);
}

// Works on whole pages and clips at the RAM end. Address 0x1FF0 with length 0x20 ends at 0x200F
// and so touches pages 1 and 2.
static void set_page_bits(uint32_t* bm, uint32_t addr, uint32_t length, int on) {
  uint32_t rs = ram_size();
  if (length == 0 || addr >= rs) return;
  uint64_t last = (uint64_t)addr + length - 1;
  if (last > rs - 1) last = rs - 1;
  for (uint32_t page = addr >> 12; page <= (uint32_t)(last >> 12); page++) {
    if (on) bit_set(bm, page);
    else bit_clear(bm, page);
  }
}

void dirty_ram_mark_executable_range(uint32_t addr, uint32_t length) {
  // addr is a plain RAM offset: mirrors are not folded, and a KSEG0 address is past the RAM size
  // and ignored.
  if (length == 0 || addr >= ram_size()) return;
  uint32_t bodies = body_count();
  if (kbless_enabled > 0 && bodies >= 1 && bodies <= kKernelBlessMaxBodies) {
    uint64_t end = (uint64_t)addr + length;
    if (end > 0xFFFFFFFFu) end = 0xFFFFFFFFu;
    // Half-open overlap test; any overlap drops all verdicts, not just those of the bodies
    // touched.
    if (addr < (uint64_t)s_kb_lo + s_kb_span && end > s_kb_lo) kbless_invalidations += clear_all_verdicts();
  }
  set_page_bits(dirty_ram_bitmap, addr, length, 1);
  g_dirty_ram_code_gen++;
}

void dirty_ram_register_text_image(uint32_t lo, const uint8_t* data, uint32_t size) {
  uint32_t rs = ram_size();
  if (!data || size == 0 || lo >= rs) return;
  text_ref_lo = lo;
  // Clips to the RAM without overflow, since lo < rs: with 2 MB, lo 0x1FF000 and size 0x2000 the
  // end is 0x200000.
  text_ref_hi = lo + (size < rs - lo ? size : rs - lo);
  text_ref_image = data;
  // Above any RAM offset, so no store skips the notification and differing text bytes cannot go
  // unseen.
  g_dirty_ram_quick_floor = 0xFFFFFFFFu;
  // Marks and counts were made against the previous reference and mean nothing for the new one.
  memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
  memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
  g_text_native_blocked = 0;
  g_text_diverged_pages = 0;
  g_text_exact_mismatches = 0;
  s_last_mismatch = DirtyRamMismatch{};
}

int dirty_ram_text_bless(uint32_t addr, const uint8_t* src, uint32_t length) {
  if (!text_ref_image || !src || length == 0) return 0;
  uint64_t a = addr, b = (uint64_t)addr + length;
  // The overlap of the new bytes with the reference; the source pointer below moves on by the part
  // clipped at the front. Returns 1 only when the reference changed.
  uint64_t lo = a > text_ref_lo ? a : text_ref_lo;
  uint64_t hi = b < text_ref_hi ? b : text_ref_hi;
  if (lo >= hi) return 0;
  uint8_t* ref = (uint8_t*)text_ref_image + (lo - text_ref_lo);
  const uint8_t* s = src + (lo - a);
  if (memcmp(ref, s, hi - lo) == 0) return 0;
  // The reference belongs to start-up for the session; text translation is
  // the one writer allowed to move it.
  memcpy(ref, s, hi - lo);
  // Only the diverged marks go, so these pages get another comparison. The modified marks stay,
  // which makes that comparison happen instead of assuming the RAM already holds the new bytes.
  for (uint32_t page = (uint32_t)(lo >> 12); page <= (uint32_t)((hi - 1) >> 12); page++)
    bit_clear(text_diverged_bitmap, page);
  return 1;
}

void dirty_ram_clear_image_baseline() {
  if (g_overlay_region_floor <= 0x10000) return;
  // Starts no lower than 64 KB, so the kernel window keeps its dirty bits.
  uint32_t start = g_text_image_lo > 0x10000 ? g_text_image_lo : 0x10000;
  uint32_t end = g_overlay_region_floor < ram_size() ? g_overlay_region_floor : ram_size();
  if (start >= end) return;
  for (uint32_t page = start >> 12; page <= (end - 1) >> 12; page++) bit_clear(dirty_ram_bitmap, page);
}

const uint32_t* dirty_ram_get_bitmap() { return dirty_ram_bitmap; }
// Words for the active RAM, rounded up: 2 MB is 512 pages or 16 words, 8 MB is 64.
uint32_t dirty_ram_get_bitmap_word_count() { return ((ram_size() >> 12) + 31) >> 5; }
uint32_t dirty_ram_get_bitmap_word(uint32_t i) { return i < kDirtyBitmapWords ? dirty_ram_bitmap[i] : 0; }

void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n) {
  // Cleared first, so words the caller does not supply count as clean; null clears the whole map.
  memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
  uint32_t wc = dirty_ram_get_bitmap_word_count();
  if (words) memcpy(dirty_ram_bitmap, words, (n < wc ? n : wc) * 4);
  g_dirty_ram_code_gen++;
}

int dirty_ram_text_image_registered() { return text_ref_image != nullptr; }
uint64_t dirty_ram_text_native_blocked() { return g_text_native_blocked; }
int dirty_ram_text_diverged_pages() { return g_text_diverged_pages; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) { return i < kDirtyBitmapWords ? text_modified_bitmap[i] : 0; }
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i) { return i < kDirtyBitmapWords ? text_diverged_bitmap[i] : 0; }
void dirty_ram_text_exact_mismatch_stats(uint64_t* count_out, DirtyRamMismatch* record_out) {
  if (count_out) *count_out = g_text_exact_mismatches;
  if (record_out) *record_out = s_last_mismatch;
}

void dirty_ram_reset_for_boot() {
  memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
  // The reference image itself stays registered; only what was learned against it is forgotten.
  memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
  memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
  g_text_diverged_pages = 0;
  memset(overlay_watch_bitmap, 0, sizeof overlay_watch_bitmap);
  memset(overlay_page_gen, 0, sizeof overlay_page_gen);
  memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
  memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
  // Decoded forms must go together with the executed marks: invalidate_interp_word drops a form
  // only for a marked word, so a leftover form would survive later stores.
  dirty_ram_decoded_forget(0, kDirtyRamWordBitmapWords * 32);
  memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
  memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
  g_dirty_ram_code_gen++;
}

void dirty_ram_text_guard_resync_after_restore() {
  // A restore replaces RAM without store notifications, so the marks are rebuilt from the bytes
  // themselves.
  memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
  memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
  g_text_diverged_pages = 0;
  if (!text_ref_image) return;
  const uint8_t* ram = memory_get_ram_ptr();
  uint32_t hi = text_ref_hi < ram_size() ? text_ref_hi : ram_size();
  for (uint32_t a = text_ref_lo; a < hi;) {
    // Steps to the next page boundary, so a start inside a page is handled: from 0x10800 the first
    // piece ends at 0x11000.
    uint32_t next = ((a >> 12) + 1) << 12;
    if (next > hi) next = hi;
    if (memcmp(ram + a, text_ref_image + (a - text_ref_lo), next - a) != 0) bit_set(text_modified_bitmap, a >> 12);
    a = next;
  }
}

void overlay_watch_set_range(uint32_t addr, uint32_t length) { set_page_bits(overlay_watch_bitmap, addr, length, 1); }
void overlay_watch_clear_range(uint32_t addr, uint32_t length) { set_page_bits(overlay_watch_bitmap, addr, length, 0); }

int overlay_watch_pagegen_sum(uint32_t addr, uint32_t length) {
  uint32_t rs = ram_size();
  if (length == 0 || addr >= rs) return 0;
  uint64_t last = (uint64_t)addr + length - 1;
  if (last > rs - 1) last = rs - 1;
  uint32_t sum = 0;
  // Only stores into watched pages raise a generation, so an unchanged sum says nothing about
  // pages that were not watched meanwhile.
  for (uint32_t page = addr >> 12; page <= (uint32_t)(last >> 12); page++) sum += overlay_page_gen[page];
  return (int)sum;
}

void overlay_watch_invalidate_after_ram_restore() {
  // Every page moves on, so any sum taken before the restore is stale: that of a three-page range
  // rises by 3.
  for (uint32_t i = 0; i < kOverlayPageGens; i++) overlay_page_gen[i]++;
  overlay_loader_note_code_write();
  dirty_ram_text_guard_resync_after_restore();
  clear_all_verdicts();
  // Comes last, when the generations, text marks and verdicts already belong to the restored RAM.
  overlay_loader_resync_validation_after_restore();
}

static void kbless_decide() {
  // Off until every test has passed, so each early return below leaves blessing disabled.
  kbless_enabled = 0;
  // More bodies than verdict slots would index past kbless_state.
  if (body_count() > kKernelBlessMaxBodies) return;
  const char* v = getenv("PSX_KERNEL_BLESS");
  if (v && v[0] == '0') return;
  s_kb_lo = psx_bios_image.kernel_ram_lo;
  // An inverted or empty window gives span 0 instead of a wrapped difference, and that leaves
  // blessing off.
  s_kb_span = psx_bios_image.kernel_ram_hi > s_kb_lo ? psx_bios_image.kernel_ram_hi - s_kb_lo : 0;
  s_kb_rom_off = psx_bios_image.kernel_rom_offset;
  s_kb_pr = psx_bios_kernel_patch_ranges;
  s_kb_pr_n = s_kb_pr ? psx_bios_kernel_patch_range_count : 0;
  const char* pr = getenv("PSX_KERNEL_PATCH_RANGES");
  if (pr && pr[0] == '0') s_kb_pr_n = 0;
  if (s_kb_span == 0) return;
  // Checked once here, in 64 bits, so that later comparisons cannot read past the ROM image; a bad
  // window ends the program.
  if ((uint64_t)s_kb_rom_off + s_kb_span > kBiosRomBytes) {
    fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", s_kb_rom_off,
            s_kb_span, kBiosRomBytes);
    exit(1);
  }
  kbless_enabled = 1;
}

int psx_kernel_bless_dispatchable(uint32_t addr) {
  if (kbless_enabled < 0) kbless_decide();
  if (kbless_enabled <= 0) return 0;
  if (addr < s_kb_lo || addr - s_kb_lo >= s_kb_span) return 0;
  const BiosKernelBody* bodies = psx_bios_kernel_bodies;
  uint32_t lo = 0, hi = body_count();
  // Binary search, so the bodies must be sorted by entry. A hit leaves lo < hi; a miss ends with
  // both equal and is refused below.
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (bodies[mid].entry < addr) lo = mid + 1;
    else if (bodies[mid].entry > addr) hi = mid;
    else {
      lo = mid;
      hi = mid + 1;
      break;
    }
  }
  if (lo >= hi || bodies[lo].entry != addr) return 0;
  // A reference into the table, so the assignments below store the answer. One comparison serves
  // all calls until a store or restore sets it back to 0.
  uint8_t& verdict = kbless_state[lo];
  if (verdict == 1) {
    kbless_native_hits++;
    return 1;
  }
  if (verdict == 2) return 0;
  kbless_verifies++;
  const BiosKernelBody& b = bodies[lo];
  const uint8_t* rom = memory_get_bios_ptr();
  // Starts as different, so a body that fails the bounds test takes the mismatch path.
  int differs = 1;
  // A body must lie inside the kernel window; one that does not (or no ROM
  // to compare with) cannot be verified and never runs natively.
  if (rom && b.start >= s_kb_lo && b.end <= s_kb_lo + s_kb_span && b.start < b.end && b.end <= ram_size())
    differs = psx_kernel_patch_cmp(s_kb_pr, s_kb_pr_n, memory_get_ram_ptr(), rom, s_kb_lo, s_kb_rom_off, b.start,
                                   b.end, &kbless_patch_skips);
  if (differs) {
    kbless_mismatches++;
    // Remembered, so a changed body is not compared again on each call.
    verdict = 2;
    return 0;
  }
  verdict = 1;
  kbless_native_hits++;
  return 1;
}

int psx_kernel_patch_range_ends_at(uint32_t addr) {
  // The patch ranges are loaded by the decision, so a query before the first dispatch must trigger
  // it.
  if (kbless_enabled < 0) kbless_decide();
  return psx_kernel_patch_ends_at(s_kb_pr, s_kb_pr_n, addr);
}

void psx_kernel_bless_note_range(uint32_t addr, uint32_t length) {
  if (length == 0) return;
  uint64_t end = (uint64_t)addr + length;
  // Unlike dirty_ram_mark_executable_range, this marks no page dirty and counts no invalidation.
  // Before the window is loaded its span is 0 and nothing happens.
  if (addr < (uint64_t)s_kb_lo + s_kb_span && end > s_kb_lo) clear_all_verdicts();
}

void psx_kernel_bless_stats(uint64_t out[8]) {
  uint32_t n = body_count();
  uint64_t blessed = 0, bad = 0;
  for (uint32_t i = 0; i < n && i < kKernelBlessMaxBodies; i++) {
    blessed += kbless_state[i] == 1;
    bad += kbless_state[i] == 2;
  }
  out[0] = n;
  out[1] = blessed;
  out[2] = bad;
  out[3] = kbless_native_hits;
  out[4] = kbless_verifies;
  out[5] = kbless_invalidations;
  out[6] = s_kb_pr_n;
  out[7] = kbless_patch_skips;
}

void psx_kernel_bless_resync_after_restore() { clear_all_verdicts(); }

void psx_kernel_bless_reset_for_boot() {
  clear_all_verdicts();
  // The next query reads the BIOS image fields and the environment again; the running counters are
  // kept across boots.
  kbless_enabled = -1;
}
