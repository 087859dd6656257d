// Guest memory map and access paths.
//
// Address decoding: anything above 0xBFFFFFFF is KSEG2, where only the
// cache-control word exists; every other address is folded to its physical
// address (a & 0x1FFFFFFF). Main RAM is chosen by (a & 0x1F800000) == 0 and
// addressed through g_psx_ram_mask, so 2 MB repeat four times below 8 MB.
//
// Every guest, DMA and host access goes through one read and one store path
// per width. The hooks run in a fixed order: lockstep replay, data-shard
// notes, lockstep record, then the raw access. Emulation thread only.
#include "runtime/core/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/core/core_hooks.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/device_table.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/guest_tty.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_latency.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/timers.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/platform/platform_file.h"

// --- storage ---
alignas(16) static uint8_t ram[kPsxRamBufferBytes];
static uint8_t scratchpad[kPsxScratchpadBytes];
static uint8_t bios_rom[kPsxBiosRomBytes];
static uint8_t mod_memory[kPsxModMemoryBytes];
static uint8_t mod_gpu_dma_memory[kPsxModGpuDmaMemoryBytes];
// Bytes handed out so far in each mod window. This is both the allocator's next free position and
// the access limit: loads and stores past it count as unmapped, and the save-state section covers
// just this much.
static uint32_t mod_memory_used;
static uint32_t mod_gpu_dma_memory_used;
// Words of 0x1F801000-0x1F80103F. They are plain storage that reads back what was merged in, with
// no effect on address decoding here.
static uint32_t mem_ctrl[16];
static uint32_t ram_size_reg;
static uint32_t cache_ctrl;
static uint32_t s_bios_checksum;

uint8_t* g_psx_ram = ram;
// Holds size - 1, so the RAM size must be a power of two. With 2 MB the mask is 0x1FFFFF and
// physical 0x00200010 lands on offset 0x10. It changes together with g_psx_ram_size in
// psx_ram_apply_size_request.
uint32_t g_psx_ram_mask = kPsxRam2mbBytes - 1;
uint32_t g_psx_ram_size = kPsxRam2mbBytes;
int s_ram_8mb_requested;

uint64_t g_guest_store_count;
// While non-zero, each raw word store leaves its address and value in the two variables below. A
// narrower store writes 0xFFFFFFFF as the address instead, so an older word is not mistaken for
// the latest store.
int g_psx_track_last_store;
uint32_t g_guest_last_store_addr;
uint32_t g_guest_last_store_val;
// Index 0 counts device-register accesses; index 1 adds g_shadow_mmio_watch for each of them.
uint64_t g_mmio_access_count[2];
uint64_t g_io_openbus_reads;
uint64_t g_io_openbus_writes;
uint64_t g_kseg2_ignored_reads;
uint64_t g_kseg2_ignored_writes;
uint64_t g_unmapped_reads;
uint64_t g_unmapped_writes;
uint64_t g_vblank_ack_count;
// Non-zero while a psx_host_write_* call is running. It is a depth and not a flag, so nested host
// stores restore it correctly.
int g_host_store_depth;
uint64_t g_render_pass_dropped_writes[6];
uint32_t g_debug_last_store_pc;
// Points at the status register that decides cache isolation. While it is null, stores are treated
// as not isolated and memory_get_sr returns 0.
uint32_t* g_psx_store_sr;
// -1 means the environment variable has not been read yet; drav_evcb_protect replaces it with 0 or
// 1 on first use.
int g_psx_store_drop_words = -1;
PsxD44StoreRecord g_d44_ring[kPsxD44RingRecords];
uint64_t g_d44_seq;

// Set around the raw access while lockstep is recording. An access made from inside that one, for
// instance by a device register's handler, sees the flag and is not recorded as a separate
// operation.
static int s_ls_op_active;
// Ring of interrupt-mask writes. imask_trace_idx is the next slot to fill, while imask_trace_count
// keeps counting past the ring's length.
static PsxImaskTraceRecord imask_trace[kPsxImaskTraceRecords];
static uint32_t imask_trace_idx;
static uint32_t imask_trace_count;
static uint32_t imask_bit7_set_count;
static uint32_t imask_bit7_clear_count;

// Physical ranges.
constexpr uint32_t kGpuWinBase = 0x00800000;
constexpr uint32_t kExp1Base = 0x1F000000;
// Inclusive, like kIoEnd, so both are compared with <=. The scratchpad and ROM ranges are instead
// tested against an exclusive end.
constexpr uint32_t kExp1End = 0x1F7FFFFF;
constexpr uint32_t kScratchBase = 0x1F800000;
constexpr uint32_t kIoBase = 0x1F801000;
constexpr uint32_t kIoEnd = 0x1F803FFF;
constexpr uint32_t kBiosBase = 0x1FC00000;
constexpr uint32_t kIStat = 0x1F801070;
constexpr uint32_t kIMask = 0x1F801074;
constexpr uint32_t kGp0 = 0x1F801810;
constexpr uint32_t kGp1 = 0x1F801814;
constexpr uint32_t kTtyTx = 0x1F802023;
constexpr uint32_t kScph1001Crc = 0x37157331;

// Assembles a guest value byte by byte, so neither host byte order nor alignment matters. size
// must be 1, 2 or 4, and narrow results are zero-extended: bytes 78 56 34 12 give 0x12345678 for
// size 4 and 0x5678 for size 2.
static inline uint32_t load_le(const uint8_t* p, int size) {
  uint32_t v = p[0];
  if (size >= 2) v |= (uint32_t)p[1] << 8;
  if (size == 4) v |= ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
  return v;
}

// Counterpart of load_le; bits of v above the given size are ignored. The memcpy calls keep
// unaligned destinations legal on little-endian hosts.
static inline void store_le(uint8_t* p, int size, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (size == 4) {
    memcpy(p, &v, 4);
    return;
  }
  if (size == 2) {
    uint16_t h = (uint16_t)v;
    memcpy(p, &h, 2);
    return;
  }
  p[0] = (uint8_t)v;
#else
  p[0] = (uint8_t)v;
  if (size >= 2) p[1] = (uint8_t)(v >> 8);
  if (size == 4) {
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
  }
#endif
}

static inline uint32_t size_mask(int size) { return size == 4 ? 0xFFFFFFFFu : size == 2 ? 0xFFFFu : 0xFFu; }
// Bit position of an address inside its 32-bit register. For 0x1F801072 it is 16, so lane_of on
// the word 0x00010005 with size 2 returns 0x0001.
static inline uint32_t lane_shift(uint32_t addr) { return (addr & 3u) * 8; }
static inline uint32_t lane_of(uint32_t word, uint32_t addr, int size) {
  return (word >> lane_shift(addr)) & size_mask(size);
}
// Reads by buffer offset, rounded down to a word and masked by the full buffer size and not by the
// active RAM mask. It bypasses hooks and counters, which lets the store filters inspect RAM
// without side effects.
static inline uint32_t ram_word(uint32_t off) { return load_le(ram + (off & (kPsxRamBufferBytes - 4)), 4); }
static inline uint32_t rom_word(uint32_t off) { return load_le(bios_rom + (off & (kPsxBiosRomBytes - 4)), 4); }
// True for stores made by DMA or by the host rather than by the guest CPU. Such stores ignore
// cache isolation and must invalidate PGXP data for the memory they overwrite.
static inline bool side_store() { return g_dma_exec_depth > 0 || g_host_store_depth > 0; }

// --- session preparation ---

uint32_t psx_ram_apply_size_request() {
  // The request only takes effect here, and memory_init calls this first. Changing the size at any
  // other moment would alter how existing addresses mirror.
  g_psx_ram_size = s_ram_8mb_requested ? kPsxRamBufferBytes : kPsxRam2mbBytes;
  g_psx_ram_mask = g_psx_ram_size - 1;
  return g_psx_ram_mask;
}

// Copies exactly kPsxBiosRomBytes, so the caller must provide at least that many. The checksum is
// the sum of all little-endian words modulo 2^32, a different value from the CRC that identifies
// the BIOS image.
static void load_rom(const uint8_t* rom) {
  memcpy(bios_rom, rom, kPsxBiosRomBytes);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < kPsxBiosRomBytes; i += 4) sum += load_le(bios_rom + i, 4);
  s_bios_checksum = sum;
}

// Puts memory and the interrupt registers into their boot state before the ROM is loaded. The
// whole RAM buffer is cleared, including the part beyond a 2 MB setting. An unreadable or short
// BIOS file ends the process, so callers get no error to handle.
void memory_init(const char* bios_path) {
  psx_ram_apply_size_request();
  memset(ram, 0, sizeof ram);
  memset(scratchpad, 0, sizeof scratchpad);
  ram_size_reg = 0;
  memset(mem_ctrl, 0, sizeof mem_ctrl);
  psx_irq_set_state(0, 0);
  dirty_ram_reset_for_boot();
  psx_kernel_bless_reset_for_boot();
  if (!bios_path) {
    // Direct start without a BIOS image: the ROM reads as zeros.
    memset(bios_rom, 0, sizeof bios_rom);
    s_bios_checksum = 0;
    return;
  }
  std::string data;
  if (!plat_file_read_all(bios_path, &data)) {
    fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", bios_path ? bios_path : "");
    exit(1);
  }
  // A longer file is accepted, and only its first kPsxBiosRomBytes are used.
  if (data.size() < kPsxBiosRomBytes) {
    fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", bios_path, data.size(),
            (int)kPsxBiosRomBytes);
    exit(1);
  }
  load_rom((const uint8_t*)data.data());
}

// Reuses the path without a BIOS file, which zeroes the ROM and its checksum, and then copies the
// image over it. A null rom therefore leaves a ROM of zeros.
void memory_init_rom(const uint8_t* rom) {
  memory_init(nullptr);
  if (rom) load_rom(rom);
}

// Clears the whole context first, so the callbacks and the two load-delay markers must be set
// after the memset. The callbacks are the hooked entry points, so accesses made through the
// context take part in lockstep and data-shard recording.
void psx_cpu_context_init(CPUState* ctx) {
  memset(ctx, 0, sizeof *ctx);
  ctx->read32 = psx_read_word;
  ctx->write32 = psx_write_word;
  ctx->read16 = psx_read_half;
  ctx->write16 = psx_write_half;
  ctx->read8 = psx_read_byte;
  ctx->write8 = psx_write_byte;
  ctx->ld_pending_reg = kPsxLdNoReg;
  ctx->ld_last_reg = kPsxLdNoReg;
}

uint8_t* memory_get_ram_ptr() { return ram; }
uint8_t* memory_get_scratchpad_ptr() { return scratchpad; }
const uint8_t* memory_get_bios_ptr() { return bios_rom; }
uint32_t memory_get_ram_size() { return g_psx_ram_size; }
uint32_t memory_get_ram_bytes() { return g_psx_ram_size; }
int psx_ram_8mb_active() { return g_psx_ram_size > kPsxRam2mbBytes; }
// Only records the wish; the mask and size stay as they are until psx_ram_apply_size_request runs.
int psx_mod_set_main_ram_8mb(int flag) {
  s_ram_8mb_requested = flag != 0;
  return 1;
}
void psx_ram_reset_size_request() { s_ram_8mb_requested = 0; }
uint32_t memory_get_bios_checksum() { return s_bios_checksum; }
void memory_set_sr_ptr(uint32_t* sr) { g_psx_store_sr = sr; }
uint32_t memory_get_sr() { return g_psx_store_sr ? *g_psx_store_sr : 0; }

// Returns the ring itself, not a copy. The newest record sits just before idx_out, modulo the ring
// length. Once count_out has reached the ring length, idx_out is also the position of the oldest
// record.
const PsxImaskTraceRecord* memory_get_imask_trace(uint32_t* idx_out, uint32_t* count_out) {
  if (idx_out) *idx_out = imask_trace_idx;
  if (count_out) *count_out = imask_trace_count;
  return imask_trace;
}
uint32_t memory_get_imask_bit7_set_count() { return imask_bit7_set_count; }
uint32_t memory_get_imask_bit7_clear_count() { return imask_bit7_clear_count; }
void memory_clear_low_boot_scratch() { memset(ram, 0, 16); }

// --- mod windows: bump allocators over fixed buffers ---

static uint32_t window_alloc(uint8_t* buf, uint32_t cap, uint32_t* used, uint32_t length, uint32_t align,
                             uint32_t guest_base) {
  if (align == 0) align = 1;
  // The rounding below needs a power of two. Returning 0 is an unambiguous failure, because both
  // windows have non-zero guest base addresses.
  if (length == 0 || (align & (align - 1)) || align > 4096) return 0;
  // Rounds up to the alignment: with 5 bytes used and align 8, (5 + 7) & ~7 gives 8. The 64-bit
  // type keeps the addition from wrapping.
  uint64_t pos = ((uint64_t)*used + align - 1) & ~(uint64_t)(align - 1);
  // pos is compared with cap first, so the subtraction cannot underflow. On failure *used is
  // unchanged and a smaller request may still succeed.
  if (pos > cap || cap - pos < length) return 0;
  memset(buf + pos, 0, length);
  *used = (uint32_t)(pos + length);
  return guest_base + (uint32_t)pos;
}

// The guest base folds to physical 0x1F000000, the expansion 1 range that raw_read and raw_store
// map onto this buffer.
uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t align) {
  return window_alloc(mod_memory, kPsxModMemoryBytes, &mod_memory_used, length, align, 0x9F000000u);
}
// The guest base folds to physical 0x00800000, just above the four 2 MB mirrors. The RAM test on
// 0x1F800000 fails there, so these addresses do not alias main RAM.
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t align) {
  return window_alloc(mod_gpu_dma_memory, kPsxModGpuDmaMemoryBytes, &mod_gpu_dma_memory_used, length, align,
                      0x80800000u);
}
uint32_t psx_mod_memory_used() { return mod_memory_used; }
uint32_t psx_mod_gpu_dma_memory_used() { return mod_gpu_dma_memory_used; }

// A packet address keys the same for every mirror: the GPU-data window when
// the word lies in its used part, else the main-RAM offset (as the DMA's
// address resolution below).
// A word address kept as it is when its 4 bytes lie in the used GPU-data
// window, else folded to its main-RAM offset.
static uint32_t gpu_window_or_ram(uint32_t a) {
  // Passes only when all four bytes lie in the used part: with 8 bytes used, offsets 0 to 4
  // qualify. Testing for at least 4 used bytes first keeps the subtraction of 3 from wrapping.
  if (a >= kGpuWinBase && mod_gpu_dma_memory_used >= 4 && a - kGpuWinBase < mod_gpu_dma_memory_used - 3) return a;
  return a & g_psx_ram_mask & 0x7FFFFFu;
}

// Dropping the segment and the low two bits makes 0x80100004, 0xA0100004 and 0x00100004 share the
// key 0x00100004.
uint32_t psx_gpu_packet_key(uint32_t addr) { return gpu_window_or_ram(addr & 0x1FFFFFFCu); }

int psx_mod_gpu_dma_memory_contains(uint32_t addr, uint32_t length) {
  if (!length) return 0;
  // An address below the window wraps to a large unsigned value and fails the range test that
  // follows. The end of the span is computed in 64 bits so that a huge length cannot wrap into
  // range.
  uint32_t d = (addr & 0x1FFFFFFFu) - kGpuWinBase;
  return d <= 0x7FFFFFu && (uint64_t)d + length <= mod_gpu_dma_memory_used;
}

// --- render-pass page journal of the mod windows ---
// A pass saves each 4 KB page of a window before its first write; the
// checkpoint restore copies the pages back. Bits 0-255 are the pages of mod
// memory, 256-2303 those of the GPU-data window.

constexpr uint32_t kModPageBytes = 4096;
constexpr uint32_t kModMemoryPages = kPsxModMemoryBytes / kModPageBytes;
constexpr uint32_t kModJournalBits = kModMemoryPages + kPsxModGpuDmaMemoryBytes / kModPageBytes;

// One saved page as it was before the pass first wrote to it. bit is kept so that rollback can
// clear the page's mark without recomputing it from the window.
struct RpModPage {
  uint8_t* window;
  uint32_t offset;
  uint32_t bit;
  uint8_t bytes[kModPageBytes];
};

// A set bit means the page already has an entry in the log. The bits and the log must change
// together, or a page would be saved twice or not at all.
static uint32_t s_rp_mod_bits[kModJournalBits / 32];
static RpModPage* s_rp_mod_log;
static uint32_t s_rp_mod_n;
static uint32_t s_rp_mod_cap;
uint64_t g_render_pass_mod_pages;

// Saves every page the span touches that is not saved yet. A 4-byte span at offset 0xFFE touches
// pages 0 and 1. Returns 0 when memory runs out, in which case the caller must not perform its
// store, since it could not be undone.
static int rp_mod_journal(uint8_t* window, uint32_t first_bit, uint32_t offset, uint32_t length) {
  if (!length) return 1;
  for (uint32_t pg = offset >> 12; pg <= (offset + length - 1) >> 12; pg++) {
    uint32_t bit = first_bit + pg;
    if (s_rp_mod_bits[bit >> 5] & (1u << (bit & 31))) continue;
    if (s_rp_mod_n == s_rp_mod_cap) {
      uint32_t cap = s_rp_mod_cap ? s_rp_mod_cap * 2 : 64;
      // The result goes into a temporary first: when realloc fails, the existing log stays valid
      // and can still be rolled back.
      void* grown = realloc(s_rp_mod_log, (size_t)cap * sizeof(RpModPage));
      if (!grown) return 0;
      s_rp_mod_log = (RpModPage*)grown;
      s_rp_mod_cap = cap;
    }
    // Marked only once there is room for the entry, so a failed growth leaves no page flagged
    // without its saved bytes.
    s_rp_mod_bits[bit >> 5] |= 1u << (bit & 31);
    RpModPage& e = s_rp_mod_log[s_rp_mod_n++];
    e.window = window;
    e.offset = pg << 12;
    e.bit = bit;
    memcpy(e.bytes, window + e.offset, kModPageBytes);
    g_render_pass_mod_pages++;
  }
  return 1;
}

// Journals [offset, offset + length) of the window holding physical address
// p before a render-pass store; 0 when the journal could not grow.
static int rp_mod_journal_store(uint8_t* window, uint32_t offset, uint32_t length) {
  uint32_t first_bit = window == mod_memory ? 0 : kModMemoryPages;
  return rp_mod_journal(window, first_bit, offset, length);
}

// Each page was saved once, with its content from before the pass, so copying the entries back
// restores the windows. The log's buffer is kept for the next pass and only the count returns to
// zero.
void render_pass_mod_arenas_rollback() {
  for (uint32_t i = s_rp_mod_n; i-- > 0;) {
    RpModPage& e = s_rp_mod_log[i];
    memcpy(e.window + e.offset, e.bytes, kModPageBytes);
    s_rp_mod_bits[e.bit >> 5] &= ~(1u << (e.bit & 31));
  }
  s_rp_mod_n = 0;
}

// Hashes the used bytes of mod memory and then those of the GPU-data window. Unallocated space has
// no influence.
uint64_t render_pass_mod_arenas_hash() {
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint32_t i = 0; i < mod_memory_used; i++) h = (h ^ mod_memory[i]) * 0x100000001B3ull;
  for (uint32_t i = 0; i < mod_gpu_dma_memory_used; i++) h = (h ^ mod_gpu_dma_memory[i]) * 0x100000001B3ull;
  return h;
}

// Refused during a render pass, whose journal still refers to these buffers. Otherwise both
// allocators restart at zero, so addresses handed out earlier become invalid and will be reused.
// Returns 1 when the reset was done.
int psx_mod_memory_reset_session() {
  if (g_psx_render_pass_active) return 0;
  render_pass_mod_arenas_rollback();
  memset(s_rp_mod_bits, 0, sizeof s_rp_mod_bits);
  memset(mod_memory, 0, sizeof mod_memory);
  memset(mod_gpu_dma_memory, 0, sizeof mod_gpu_dma_memory);
  mod_memory_used = 0;
  mod_gpu_dma_memory_used = 0;
  g_render_pass_mod_pages = 0;
  return 1;
}

// With flag 0 the windows and their allocations stay as they are, and the call still reports
// success.
int psx_mod_memory_begin_session(int flag) {
  if (!flag) return 1;
  return psx_mod_memory_reset_session();
}

// --- save-state section of the mod windows ---

constexpr uint32_t kModSnapVersion = 1;
constexpr uint32_t kModSnapLayoutTag = 0x00800000;
constexpr uint32_t kModSnapHeaderBytes = 16;

// Depends on the two allocation sizes and not on the contents; 0 stands for no allocations.
uint32_t psx_mod_memory_layout_cookie() {
  if (!mod_memory_used && !mod_gpu_dma_memory_used) return 0;
  return mod_gpu_dma_memory_used ^ (mod_memory_used * 0x01000193u) ^ 0x4D4F4402u;
}

size_t psx_mod_memory_snapshot_bytes() {
  if (!mod_memory_used && !mod_gpu_dma_memory_used) return 0;
  return (size_t)mod_memory_used + mod_gpu_dma_memory_used + kModSnapHeaderBytes;
}

// out must have room for psx_mod_memory_snapshot_bytes(). A 16-byte little-endian header precedes
// the two used areas: with 32 and 64 bytes used, the section is 112 bytes long and the GPU data
// starts at offset 48. Nothing is written when nothing is allocated.
void psx_mod_memory_snapshot_write(uint8_t* out) {
  if (!out || !psx_mod_memory_snapshot_bytes()) return;
  store_le(out, 4, kModSnapVersion);
  store_le(out + 4, 4, kModSnapLayoutTag);
  store_le(out + 8, 4, mod_memory_used);
  store_le(out + 12, 4, mod_gpu_dma_memory_used);
  memcpy(out + kModSnapHeaderBytes, mod_memory, mod_memory_used);
  memcpy(out + kModSnapHeaderBytes + mod_memory_used, mod_gpu_dma_memory, mod_gpu_dma_memory_used);
}

// Accepts a section only if its recorded sizes equal the current allocations, so the same
// allocations must be in place before a state is loaded. With nothing allocated, every buffer is
// rejected.
int psx_mod_memory_snapshot_validate(const uint8_t* buf, size_t size) {
  if (!buf || size < kModSnapHeaderBytes) return 0;
  size_t want = psx_mod_memory_snapshot_bytes();
  if (!want || size != want) return 0;
  return load_le(buf, 4) == kModSnapVersion && load_le(buf + 4, 4) == kModSnapLayoutTag &&
         load_le(buf + 8, 4) == mod_memory_used && load_le(buf + 12, 4) == mod_gpu_dma_memory_used;
}

int psx_mod_memory_snapshot_read(const uint8_t* buf, size_t size) {
  if (!psx_mod_memory_snapshot_validate(buf, size)) return 0;
  // Both windows are journaled before either is overwritten, so a failure here leaves their
  // contents unchanged.
  if (g_psx_render_pass_active && (!rp_mod_journal_store(mod_memory, 0, mod_memory_used) ||
                                   !rp_mod_journal_store(mod_gpu_dma_memory, 0, mod_gpu_dma_memory_used)))
    return 0;
  memcpy(mod_memory, buf + kModSnapHeaderBytes, mod_memory_used);
  memcpy(mod_gpu_dma_memory, buf + kModSnapHeaderBytes + mod_memory_used, mod_gpu_dma_memory_used);
  return 1;
}

// Keeps 24 address bits and aligns to a word. 0x80800010 becomes 0x800010, which stays in the
// GPU-data window if that word is allocated and otherwise falls back to RAM offset 0x10.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr) { return gpu_window_or_ram(addr & 0xFFFFFCu); }

// --- device-register window ---

static void (*s_istat_read_hook)();
static void (*s_imask_write_hook)(uint32_t, uint32_t);

// Either hook may be null. The read hook runs before I_STAT is sampled, so the read sees whatever
// it raises; the write hook receives the old and new mask.
void psx_io_set_interrupt_hooks(void (*istat_read)(), void (*imask_written)(uint32_t, uint32_t)) {
  s_istat_read_hook = istat_read;
  s_imask_write_hook = imask_written;
}

// Lets psx_irq_word_reads_plain treat an installed read hook as having nothing to do; without this
// callback such a hook counts as busy.
static int (*s_istat_read_idle)();
void psx_io_set_istat_read_idle(int (*idle)()) { s_istat_read_idle = idle; }

uint32_t psx_io_open_read() {
  g_io_openbus_reads++;
  return 0;
}
void psx_io_open_write() { g_io_openbus_writes++; }

// The core's own registers (memory control, RAM size, the interrupt
// controller, DMA, root counters, expansion 2); every other granule of the
// page goes to the device that claimed it in the device table.
static uint32_t io_route_read(uint32_t a, int size) {
  const uint32_t base4 = a & ~3u;
  // Picks the containing word and then the addressed lane: 0x1F801012 selects entry 4 shifted
  // right by 16.
  if (a < 0x1F801040) return lane_of(mem_ctrl[(a - kIoBase) >> 2], a, size);
  if (a >= 0x1F801060 && a < 0x1F801130) {
    if (a < 0x1F801064) return lane_of(ram_size_reg, a, size);
    if (a < 0x1F801070) return psx_io_open_read();
    if (a < 0x1F801074) {
      // A render pass must not advance the guest's interrupt state, so the hook is skipped there.
      if (!g_psx_render_pass_active && s_istat_read_hook) s_istat_read_hook();
      return lane_of(psx_irq_stat(), a, size);
    }
    if (a < 0x1F801078) return lane_of(psx_irq_mask(), a, size);
    if (a < 0x1F801080) return psx_io_open_read();
    if (a < 0x1F801100) return size == 4 ? dma_read(a) : lane_of(dma_read(base4), a, size);
    // Byte reads of the root counters count as open bus, although byte writes are merged into the
    // word in io_route_write.
    if (size == 1) return psx_io_open_read();
    return timers_read(a) & size_mask(size);
  }
  if (a >= 0x1F802000 && a < 0x1F803000) {
    if (size == 2) return psx_io_open_read();
    return 0;
  }
  if (const PsxIoWindow* w = psx_io_window_at(a)) return w->read(a, size);
  return psx_io_open_read();
}

// Replaces only the addressed lanes. Writing byte 0xAA to lane 1 of 0x11223344 gives 0x1122AA44.
static void io_merge(uint32_t* reg, uint32_t a, uint32_t v, int size) {
  uint32_t sh = lane_shift(a);
  uint32_t m = size_mask(size) << sh;
  *reg = (*reg & ~m) | ((v << sh) & m);
}

static void istat_ack(uint32_t bits, uint32_t mask) {
  // Counted before the acknowledge clears the bit. It requires VBlank pending, bit 0 inside the
  // written lanes and a zero written there; a byte store to 0x1F801071 has mask 0xFF00 and does
  // not count.
  if ((psx_irq_stat() & 1u) && (mask & 1u) && !(bits & 1u)) g_vblank_ack_count++;
  psx_irq_acknowledge(bits, mask);
}

// Normally answers the GP0 register address. When the last store came from one known routine of
// this BIOS, and the instruction in RAM still equals its ROM copy, it answers the key of the
// packet word at r4 - 4. The comparison stops other code loaded at that address from matching.
uint32_t psx_gp0_packet_source() {
  uint32_t src = kGp0;
  if (debug_cpu_ptr && g_debug_last_store_pc == 0x80050B1Cu && psx_bios_image.crc32 == kScph1001Crc &&
      ram_word(0x50B1C) == rom_word(0x38B1C))
    src = psx_gpu_packet_key(debug_cpu_ptr->r[4] - 4);
  return src;
}

static void io_route_write(uint32_t a, uint32_t v, int size) {
  const uint32_t base4 = a & ~3u;
  const uint32_t sh = lane_shift(a);
  const uint32_t m = size_mask(size) << sh;
  if (a < 0x1F801040) {
    io_merge(&mem_ctrl[(a - kIoBase) >> 2], a, v, size);
  } else if (a >= 0x1F801060 && a < 0x1F801130) {
    if (a < 0x1F801064) {
      io_merge(&ram_size_reg, a, v, size);
    } else if (a < 0x1F801070) {
      psx_io_open_write();
    } else if (a < 0x1F801074) {
      // Value and mask are shifted into register lanes first, so a narrow acknowledge cannot clear
      // bits outside the bytes it writes.
      istat_ack(v << sh, m);
    } else if (a < 0x1F801078) {
      interrupt_write_mask_masked(v << sh, m, size * 8);
    } else if (a < 0x1F801080) {
      psx_io_open_write();
    } else if (a < 0x1F801100) {
      if (size == 4) dma_write(a, v);
      else dma_write_masked(base4, v << sh, m);
    } else if (size == 1) {
      // A byte write is widened to the whole register: the current value is read and the other
      // three lanes are written back with it.
      uint32_t old = timers_read(base4);
      timers_write(base4, (old & ~m) | ((v << sh) & m));
    } else {
      timers_write(a, v);
    }
  } else if (a >= 0x1F802000 && a < 0x1F803000) {
    // Only a byte store to kTtyTx has an effect in this range, sending a character to the guest
    // console. Other byte and word stores are ignored, and halfwords are counted as open bus.
    if (size == 2) psx_io_open_write();
    else if (size == 1 && a == kTtyTx) psx_guest_tty_putchar((int)(v & 0xFF));
  } else if (const PsxIoWindow* w = psx_io_window_at(a)) {
    w->write(a, v, size);
  } else {
    psx_io_open_write();
  }
}

static void io_count_access() {
  g_mmio_access_count[0]++;
  g_mmio_access_count[1] += (uint64_t)(int64_t)g_shadow_mmio_watch;
}

// Reads of the serial ports, DMA, the root counters and the CD-ROM drive see
// scheduled devices' state, which must be exact at this cycle; every other
// read leaves lagging devices behind (psx_devices_mmio_sync_lagging) and
// changes nothing a device's next event depends on.
static bool read_sees_scheduled_device(uint32_t p) {
  return (p >= 0x1F801040 && p < 0x1F801060) || (p >= 0x1F801080 && p < 0x1F801130) ||
         (p >= 0x1F801800 && p < 0x1F801810);
}

static uint32_t io_read(uint32_t p, int size) {
  // A refused read returns 0 before devices are synchronised or the access is counted, so it
  // leaves no trace in guest-visible state.
  if (g_psx_render_pass_active && g_psx_gpu_hooks.render_pass_mmio_read_allowed &&
      !g_psx_gpu_hooks.render_pass_mmio_read_allowed(p, size))
    return 0;
  bool exact = read_sees_scheduled_device(p);
  if (exact) psx_devices_mmio_sync();
  else psx_devices_mmio_sync_lagging();
  io_count_access();
  uint32_t v = io_route_read(p, size);
  // Reading these devices can change their state, so the scheduler is told to look at their next
  // events again.
  if (exact) psx_devices_state_changed();
  debug_server_trace_mmio_read(p, v, size);
  return v;
}

// Any register write may move a device's next event, so devices are always brought up to this
// cycle first and rescheduled afterwards. The trace runs before the write is routed.
static void io_write(uint32_t p, uint32_t v, int size) {
  psx_devices_mmio_sync();
  io_count_access();
  debug_server_trace_mmio_write(p, v, size);
  io_route_write(p, v, size);
  psx_devices_state_changed();
}

// Merges the written lanes into I_MASK, keeps the 11 line bits and logs the change with the
// storing code's address. With an old mask of 0x08D, a byte write of 0x0C gives 0x00C and counts
// as bit 7 cleared. bits and mask must already be in register position; width is only recorded.
void interrupt_write_mask_masked(uint32_t bits, uint32_t mask, int width) {
  uint32_t old = psx_irq_mask();
  uint32_t nw = ((old & ~mask) | (bits & mask)) & kIrqLineMask;
  PsxImaskTraceRecord& r = imask_trace[imask_trace_idx];
  r.old_mask = old;
  r.new_mask = nw;
  r.func_addr = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  r.width_bits = (uint8_t)width;
  r.bit7_set = (mask & bits & 0x80u) && !(old & 0x80u);
  r.bit7_cleared = (old & mask & 0x80u) && !(bits & 0x80u);
  r.in_exception = psx_get_in_exception() != 0;
  if (r.bit7_set) imask_bit7_set_count++;
  if (r.bit7_cleared) imask_bit7_clear_count++;
  imask_trace_idx = (imask_trace_idx + 1) % kPsxImaskTraceRecords;
  imask_trace_count++;
  psx_irq_set_mask_raw(nw);
  if (s_imask_write_hook) s_imask_write_hook(old, nw);
  // Runs again after the hook so that CAUSE also reflects anything the hook changed.
  psx_irq_refresh_cause_ip2();
}

// --- raw read ---

static uint32_t raw_read(uint32_t addr, int size) {
  if (addr > 0xBFFFFFFFu) {
    if (addr == kPsxCacheCtrlAddr && size == 4) return cache_ctrl;
    g_kseg2_ignored_reads++;
    return 0;
  }
  uint32_t p = addr & 0x1FFFFFFFu;
  if (!(addr & 0x1F800000u)) {
    uint32_t off = p & g_psx_ram_mask;
    uint32_t v;
    // The fast path needs all bytes below the end of RAM. With 2 MB, a word at offset 0x1FFFFE
    // takes the other branch and gets its upper half from offsets 0 and 1.
    if (off <= g_psx_ram_mask - (uint32_t)(size - 1)) {
      v = load_le(ram + off, size);
    } else {
      v = 0;
      for (int i = 0; i < size; i++) v |= (uint32_t)ram[(off + i) & g_psx_ram_mask] << (8 * i);
    }
    if (g_ram_read_watch_active) psx_trace_ram_read_watch(off, v, size);
    return v;
  }
  if (p < 0x01000000u) {
    uint32_t o = p - kGpuWinBase;
    if (o + (uint32_t)size <= mod_gpu_dma_memory_used) return load_le(mod_gpu_dma_memory + o, size);
    g_unmapped_reads++;
    return 0;
  }
  if (p >= kExp1Base && p <= kExp1End) {
    uint32_t o = p - kExp1Base;
    if (o + (uint32_t)size <= mod_memory_used) return load_le(mod_memory + o, size);
    g_unmapped_reads++;
    // Expansion 1 space that no mod has allocated reads as all ones, while the other unmapped
    // ranges read as zero.
    return 0xFFFFFFFFu;
  }
  if (p >= kScratchBase && p < kScratchBase + kPsxScratchpadBytes) {
    uint32_t o = p - kScratchBase, v = 0;
    for (int i = 0; i < size; i++) v |= (uint32_t)scratchpad[(o + i) & 0x3FF] << (8 * i);
    return v;
  }
  if (p >= kIoBase && p <= kIoEnd) return io_read(p, size);
  if (p >= kBiosBase && p < kBiosBase + kPsxBiosRomBytes) {
    uint32_t o = p - kBiosBase, v = 0;
    for (int i = 0; i < size; i++) v |= (uint32_t)bios_rom[(o + i) & (kPsxBiosRomBytes - 1)] << (8 * i);
    return v;
  }
  g_unmapped_reads++;
  return 0;
}

static uint32_t read_entry(uint32_t addr, int size) {
  // In replay the hook supplies the value, and the raw path with its device side effects is not
  // run.
  if (g_ls_mode == 2) return ls_read_hook(addr, size, 0);
  if (g_ds_recording && size != 1 && !g_dma_exec_depth && !psx_get_in_exception()) ds_note_read(addr, size);
  if (g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && !g_dma_exec_depth) {
    // Recording happens after the raw read because the hook needs the value. Reads inside an
    // exception still set the flag but are not logged, and DMA reads take the plain path.
    s_ls_op_active = 1;
    uint32_t v = raw_read(addr, size);
    s_ls_op_active = 0;
    if (!psx_get_in_exception()) ls_read_hook(addr, size, v);
    return v;
  }
  return raw_read(addr, size);
}

uint32_t psx_read_word(uint32_t addr) { return read_entry(addr, 4); }

// Shortcut for the I_STAT and I_MASK words only: any address that does not fold to 0x1F801070 is
// answered as I_MASK. It falls back to the full path whenever lockstep, shard recording or a
// render pass needs its hooks.
uint32_t psx_read_irq_word(uint32_t addr) {
  if (g_ls_mode || g_ds_recording || g_psx_render_pass_active) return read_entry(addr, 4);
  // What raw_read and io_read do for these two words, without the decoding.
  uint32_t p = addr & 0x1FFFFFFFu;
  psx_devices_mmio_sync_lagging();
  io_count_access();
  uint32_t v;
  if (p == 0x1F801070u) {
    if (s_istat_read_hook) s_istat_read_hook();
    v = psx_irq_stat();
  } else {
    v = psx_irq_mask();
  }
  debug_server_trace_mmio_read(p, v, 4);
  return v;
}
// 1 when neither recording, a render pass, debug fingerprinting nor a busy read hook needs to see
// a read of these two words.
int psx_irq_word_reads_plain() {
  if (g_ls_mode || g_ds_recording || g_psx_render_pass_active || g_debug_fp_on) return 0;
  return !s_istat_read_hook || (s_istat_read_idle && s_istat_read_idle());
}

uint32_t psx_read_half(uint32_t addr) { return read_entry(addr, 2); }
uint32_t psx_read_byte(uint32_t addr) { return read_entry(addr, 1); }
uint32_t psx_guest_read_word(uint32_t addr) { return read_entry(addr, 4); }
uint32_t psx_guest_read_half(uint32_t addr) { return read_entry(addr, 2); }
uint32_t psx_guest_read_byte(uint32_t addr) { return read_entry(addr, 1); }
// Leaves out the lockstep and shard hooks only. A device-register address still goes through
// io_read, with its synchronisation and side effects.
uint32_t psx_peek_word_untraced(uint32_t addr) { return raw_read(addr, 4); }

// Reads plain memory without counters or device effects. It returns 0 and leaves *out untouched
// for unaligned addresses, KSEG2, device registers and the mod windows, so callers must test the
// result and not the value.
int psx_peek_word(uint32_t addr, uint32_t* out) {
  if (addr > 0xBFFFFFFFu || (addr & 3u)) return 0;
  uint32_t p = addr & 0x1FFFFFFFu;
  uint32_t v;
  if (!(addr & 0x1F800000u)) {
    uint32_t off = p & g_psx_ram_mask;
    if (off + 4 > g_psx_ram_size) return 0;
    v = load_le(ram + off, 4);
  } else if (p >= kScratchBase && p <= kScratchBase + kPsxScratchpadBytes - 4) {
    v = load_le(scratchpad + (p - kScratchBase), 4);
  } else if (p >= kBiosBase && p <= kBiosBase + kPsxBiosRomBytes - 4) {
    v = load_le(bios_rom + (p - kBiosBase), 4);
  } else {
    return 0;
  }
  if (out) *out = v;
  return 1;
}

// --- raw store ---

static int drav_evcb_protect() {
  if (g_psx_store_drop_words < 0) {
    const char* v = getenv("PSX_DRAV_CARD_EVCB_PROTECT");
    g_psx_store_drop_words = v && v[0] == '1';
  }
  return g_psx_store_drop_words;
}

// Word stores into RAM that the title's boot code and the BIOS make over live
// kernel data once the game is running; they are dropped.
static bool ram_word_store_dropped(uint32_t o, uint32_t value) {
  // Boot itself makes legitimate stores to these addresses, so nothing is dropped until the game
  // has started.
  if (!fntrace_is_game_started()) return false;
  const uint32_t pc = g_debug_last_store_pc;
  const bool scph1001 = psx_bios_image.crc32 == kScph1001Crc;
  // The program counter alone is not proof of which code is running. The BIOS must be the expected
  // image, and the instruction at RAM 0xF00 must still equal ROM 0x10A00, so replaced code is not
  // filtered.
  if (o < 16 && pc == 0xF00 && scph1001 && ram_word(0xF00) == rom_word(0x10A00)) return true;
  if (o == 0) {
    switch (pc) {
      case 0x80012434: case 0x800125AC: case 0xBFC04E90: case 0xBFC04EF0: case 0xBFC05164: case 0xBFC0D634:
        return true;
      case 0x80056EB4: case 0x800585E4: case 0x80058788: case 0x80059C50: {
        // This part of the BIOS has its ROM copy 0x18000 lower: RAM 0x56EB4 is compared with ROM
        // offset 0x3EEB4.
        uint32_t pp = pc & 0x1FFFFFFFu;
        if (scph1001 && ram_word(pp) == rom_word(pp - 0x18000)) return true;
        break;
      }
      default: break;
    }
  }
  // Recognises one specific change, 0x4000 to 0x2000, inside a block whose neighbouring words also
  // match. Requiring o > 3 and the end check keeps those neighbours, from o - 4 to o + 8, inside
  // the buffer.
  if (drav_evcb_protect() && pc == 0x1CE4 && scph1001 && ram_word(0x1CE4) == rom_word(0x117E4) &&
      value == 0x2000 && o > 3 && o + 8 + 4 <= kPsxRamBufferBytes && ram_word(o) == 0x4000 &&
      ram_word(o - 4) == 0xF0000011u && ram_word(o + 8) == 0x2000) {
    uint32_t w = ram_word(o + 4);
    if (w == 4 || w == 0x100 || w == 0x200 || w == 0x2000 || w == 0x8000) return true;
  }
  return false;
}

// Logs a word store to the watched RAM offset. Masking the sequence number selects the slot, so
// the ring length must be a power of two. dma_depth tells whether a transfer was running when the
// DMA fields were captured.
static void d44_record(uint32_t value, uint32_t before) {
  PsxD44StoreRecord& r = g_d44_ring[g_d44_seq & (kPsxD44RingRecords - 1)];
  r.seq = g_d44_seq;
  r.value = value;
  r.before = before;
  r.store_pc = g_debug_last_store_pc;
  r.dma_depth = (uint32_t)g_dma_exec_depth;
  r.dma_channel = (uint32_t)g_dma_cur_ch;
  r.dma_madr = g_dma_cur_madr;
  r.dma_bcr = g_dma_cur_bcr;
  r.frame = (uint32_t)interrupts_vblank_raise_count();
  g_d44_seq++;
}

// With the cache isolated, main RAM and devices are not touched and the store goes to the
// instruction-cache model. It also reaches the scratchpad when cache control has bit 7 set and bit
// 0 clear: 0x80 writes, 0x81 does not. Lockstep recording is told that it cannot replay this.
static void isolated_store(uint32_t addr, uint32_t value, int size) {
  if (g_ls_mode == 1) ls_shadow_record_unreplayable();
  psx_icache_isc_store(cache_ctrl, addr, value);
  if ((cache_ctrl & 0x81u) == 0x80u)
    for (int i = 0; i < size; i++) scratchpad[(addr + i) & 0x3FF] = (uint8_t)(value >> (8 * i));
}

// Bit 16 of the status register isolates the cache. DMA and host stores are exempt because they do
// not pass through the CPU's cache.
static bool sr_isolated() { return g_psx_store_sr && (*g_psx_store_sr & 0x10000u) && !side_store(); }

// (Inlined into each store entry, where the size is a constant.)
static inline __attribute__((always_inline)) void raw_store(uint32_t addr, uint32_t value, int size) {
  g_guest_store_count++;
  if (g_psx_track_last_store) {
    if (size == 4) {
      g_guest_last_store_addr = addr;
      g_guest_last_store_val = value;
    } else {
      g_guest_last_store_addr = 0xFFFFFFFFu;
    }
  }
  const bool isolated = sr_isolated();
  // A store into main RAM reaches the debug server once, below, where its
  // RAM offset is known.
  if (isolated || addr > 0xBFFFFFFFu || (addr & 0x1F800000u)) debug_server_fp_note_store(addr, value, size);
  // Must come before address decoding: the BIOS flushes the cache by storing to low addresses
  // while isolated, and those stores would otherwise overwrite RAM.
  if (isolated) {
    isolated_store(addr, value, size);
    return;
  }
  if (addr > 0xBFFFFFFFu) {
    if (addr == kPsxCacheCtrlAddr && size == 4) cache_ctrl = value;
    else g_kseg2_ignored_writes++;
    return;
  }
  uint32_t p = addr & 0x1FFFFFFFu;
  if (!(addr & 0x1F800000u)) {
    uint32_t o = p & g_psx_ram_mask;
    if (size == 4) {
      // (Only the first 16 bytes, or the protected event block, are ever
      // dropped.)
      if ((o < 16 || drav_evcb_protect()) && ram_word_store_dropped(o, value)) {
        // Reported here because the early return skips the RAM notification further down.
        debug_server_fp_note_store(addr, value, size);
        return;
      }
      // Runs before the bytes change, since it logs the previous word as well.
      if (o == kPsxD44RamOffset) d44_record(value, ram_word(o));
    }
    if (g_parity_write_watch) {
      // During DMA the last CPU store says nothing about this write, so the code that started the
      // transfer is named when it is known.
      uint32_t pc = (g_dma_exec_depth > 0 && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
      parity_trace_note_write(o, size, pc);
    }
    if (g_psx_card_write_watch_armed && g_psx_card_write_watch_hook) g_psx_card_write_watch_hook(o, value, size);
    // The trackers run while RAM still holds the old bytes and receive the new value as an
    // argument. Moving them below the store would take the old contents away from them.
    dirty_ram_note_store(o, size, value);
    debug_server_fp_note_ram_store(addr, o, value, size, g_dma_exec_depth > 0 ? g_dma_cur_ch : -1);
    if (side_store() && g_psx_pgxp_invalidate_hook) g_psx_pgxp_invalidate_hook(o);
    if (o <= g_psx_ram_mask - (uint32_t)(size - 1)) {
      store_le(ram + o, size, value);
    } else {
      for (int i = 0; i < size; i++) ram[(o + i) & g_psx_ram_mask] = (uint8_t)(value >> (8 * i));
    }
    return;
  }
  if (p < 0x01000000u) {
    uint32_t o = p - kGpuWinBase;
    if (o + (uint32_t)size <= mod_gpu_dma_memory_used) store_le(mod_gpu_dma_memory + o, size, value);
    else g_unmapped_writes++;
    return;
  }
  if (p >= kExp1Base && p <= kExp1End) {
    uint32_t o = p - kExp1Base;
    if (o + (uint32_t)size <= mod_memory_used) store_le(mod_memory + o, size, value);
    else g_unmapped_writes++;
    return;
  }
  if (p >= kScratchBase && p < kScratchBase + kPsxScratchpadBytes) {
    // Scratchpad words are identified by physical address here, whereas main RAM passes its
    // offset.
    if (side_store() && g_psx_pgxp_invalidate_hook) g_psx_pgxp_invalidate_hook(p);
    uint32_t o = p - kScratchBase;
    for (int i = 0; i < size; i++) scratchpad[(o + i) & 0x3FF] = (uint8_t)(value >> (8 * i));
    return;
  }
  if (p >= kIoBase && p <= kIoEnd) {
    io_write(p, value, size);
    return;
  }
  g_unmapped_writes++;
}

static inline __attribute__((always_inline)) void write_entry(uint32_t addr, uint32_t value, int size) {
  // Cycles that overlay code has not yet reported are added first, so the store happens at the
  // right device time.
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  // Render-pass stores leave before any recording, because the pass's effects are rolled back and
  // must not enter the lockstep or shard logs.
  if (g_psx_render_pass_active) {
    render_pass_store(addr, value, size);
    return;
  }
  if (g_ls_mode == 2) {
    ls_write_hook(addr, size, value);
    return;
  }
  if (g_ds_recording && size != 1) {
    if (!g_dma_exec_depth) {
      if (!psx_get_in_exception()) ds_note_write(addr, size);
    } else {
      ds_note_dma_write(addr, size);
    }
  }
  if (g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && !g_dma_exec_depth) {
    // Unlike a read, the value is known beforehand, so the store is logged first and then
    // performed with nested recording held off.
    if (!psx_get_in_exception()) ls_write_hook(addr, size, value);
    s_ls_op_active = 1;
    raw_store(addr, value, size);
    s_ls_op_active = 0;
    return;
  }
  raw_store(addr, value, size);
}

void psx_write_word(uint32_t addr, uint32_t value) { write_entry(addr, value, 4); }
// Cut to the store's width here so that hooks, logs and traces see the value that reaches memory.
void psx_write_half(uint32_t addr, uint32_t value) { write_entry(addr, value & 0xFFFF, 2); }
void psx_write_byte(uint32_t addr, uint32_t value) { write_entry(addr, value & 0xFF, 1); }

// Uses the same path as a guest store, so dirty tracking and debugging still see it; the depth
// only lifts cache isolation and requests PGXP invalidation.
void psx_host_write_word(uint32_t addr, uint32_t value) {
  g_host_store_depth++;
  write_entry(addr, value, 4);
  g_host_store_depth--;
}
void psx_host_write_half(uint32_t addr, uint32_t value) {
  g_host_store_depth++;
  write_entry(addr, value & 0xFFFF, 2);
  g_host_store_depth--;
}
void psx_host_write_byte(uint32_t addr, uint32_t value) {
  g_host_store_depth++;
  write_entry(addr, value & 0xFF, 1);
  g_host_store_depth--;
}

// --- render passes ---

void render_pass_mmio_write(uint32_t addr, uint32_t value, int size) {
  uint32_t p = addr & 0x1FFFFFFFu;
  if (p < kIoBase || p > kIoEnd) return;
  // Goes straight to the register routing: unlike io_write, it neither synchronises devices nor
  // counts or traces the access. Sizes other than 4 and 2 are treated as a byte.
  io_route_write(p, value, size == 4 ? 4 : size == 2 ? 2 : 1);
  psx_devices_state_changed();
}

// Allocated mod memory is written directly under the page journal; everything else is left to the
// GPU hook, which receives the buffers and decides. The result is 1 in every case, including when
// a store is discarded.
int render_pass_store(uint32_t addr, uint32_t value, int size) {
  if (addr <= 0xBFFFFFFFu && (addr & 0x1F800000u)) {
    uint32_t p = addr & 0x1FFFFFFFu;
    if (p < 0x01000000u && p - kGpuWinBase + (uint32_t)size <= mod_gpu_dma_memory_used) {
      // If the page could not be saved, the store is skipped, since a rollback could not undo it.
      if (rp_mod_journal_store(mod_gpu_dma_memory, p - kGpuWinBase, (uint32_t)size))
        store_le(mod_gpu_dma_memory + (p - kGpuWinBase), size, value);
      return 1;
    }
    if (p >= kExp1Base && p <= kExp1End && p - kExp1Base + (uint32_t)size <= mod_memory_used) {
      if (rp_mod_journal_store(mod_memory, p - kExp1Base, (uint32_t)size))
        store_le(mod_memory + (p - kExp1Base), size, value);
      return 1;
    }
  }
  RenderPassStoreTarget d{};
  d.ram = ram;
  d.ram_size = g_psx_ram_size;
  d.scratchpad = scratchpad;
  d.scratchpad_size = kPsxScratchpadBytes;
  d.isolated = sr_isolated();
  d.mmio_write = render_pass_mmio_write;
  if (d.isolated) isolated_store(addr, value, size);
  // Results 0 to 5 select a drop counter. Without a hook the result is -1, and the store reaches
  // neither RAM nor devices.
  int r = g_psx_gpu_hooks.render_pass_store_to ? g_psx_gpu_hooks.render_pass_store_to(&d, addr, value, size) : -1;
  if (r >= 0 && r < 6) g_render_pass_dropped_writes[r]++;
  return 1;
}

// --- statistics ---

int memory_debug_json(char* buf, size_t cap) {
  // Returns what snprintf does: the full length wanted, which is at least cap when the text was
  // truncated.
  return snprintf(buf, cap,
                  "{\"ram_size\":%u,\"ram_mask\":%u,\"ram_8mb_requested\":%d,\"bios_checksum\":%u,"
                  "\"cache_ctrl\":%u,\"ram_size_reg\":%u,\"mod_memory_used\":%u,\"mod_gpu_dma_memory_used\":%u,"
                  "\"imask_trace_count\":%u,\"imask_bit7_set\":%u,\"imask_bit7_clear\":%u,\"d44_seq\":%llu}",
                  g_psx_ram_size, g_psx_ram_mask, s_ram_8mb_requested, s_bios_checksum, cache_ctrl, ram_size_reg,
                  mod_memory_used, mod_gpu_dma_memory_used, imask_trace_count, imask_bit7_set_count,
                  imask_bit7_clear_count, (unsigned long long)g_d44_seq);
}

int memory_stats_json(char* buf, size_t cap) {
  return snprintf(buf, cap,
                  "{\"stores\":%llu,\"mmio\":%llu,\"mmio_weighted\":%llu,\"openbus_reads\":%llu,"
                  "\"openbus_writes\":%llu,\"kseg2_ignored_reads\":%llu,\"kseg2_ignored_writes\":%llu,"
                  "\"unmapped_reads\":%llu,\"unmapped_writes\":%llu,\"vblank_acks\":%llu,"
                  "\"render_pass_dropped\":[%llu,%llu,%llu,%llu,%llu,%llu]}",
                  (unsigned long long)g_guest_store_count, (unsigned long long)g_mmio_access_count[0],
                  (unsigned long long)g_mmio_access_count[1], (unsigned long long)g_io_openbus_reads,
                  (unsigned long long)g_io_openbus_writes, (unsigned long long)g_kseg2_ignored_reads,
                  (unsigned long long)g_kseg2_ignored_writes, (unsigned long long)g_unmapped_reads,
                  (unsigned long long)g_unmapped_writes, (unsigned long long)g_vblank_ack_count,
                  (unsigned long long)g_render_pass_dropped_writes[0],
                  (unsigned long long)g_render_pass_dropped_writes[1],
                  (unsigned long long)g_render_pass_dropped_writes[2],
                  (unsigned long long)g_render_pass_dropped_writes[3],
                  (unsigned long long)g_render_pass_dropped_writes[4],
                  (unsigned long long)g_render_pass_dropped_writes[5]);
}
