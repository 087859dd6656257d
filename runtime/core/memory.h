// Guest memory map and access paths: main RAM, scratchpad, BIOS ROM, the two
// mod windows, the device-register window and its routing to the devices.
//
// Devices and host code read and bulk-write main RAM through
// memory_get_ram_ptr; single guest words change through the host write paths
// so that code-page tracking, the precision shadow and the lockstep check see
// them. No access ever fails: unmapped reads give 0 (all ones in expansion
// region 1), unmapped writes are dropped and counted.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kPsxRamBufferBytes = 0x800000;   // 8 MB buffer; 2 MB or 8 MB active
constexpr uint32_t kPsxRam2mbBytes = 0x200000;
constexpr uint32_t kPsxScratchpadBytes = 0x400;
constexpr uint32_t kPsxBiosRomBytes = 0x80000;
constexpr uint32_t kPsxModMemoryBytes = 0x100000;
constexpr uint32_t kPsxModGpuDmaMemoryBytes = 0x800000;
constexpr uint32_t kPsxImaskTraceRecords = 4096;
constexpr uint32_t kPsxD44RingRecords = 32;
constexpr uint32_t kPsxD44RamOffset = 0x79D44;
constexpr uint32_t kPsxCacheCtrlAddr = 0xFFFE0130;

// Globals read inline by the generated code.
extern uint8_t* g_psx_ram;
extern uint32_t g_psx_ram_mask;
extern uint32_t g_psx_ram_size;
extern int s_ram_8mb_requested;

// Counters (u64) of the access paths.
extern uint64_t g_guest_store_count;
extern int g_psx_track_last_store;
extern uint32_t g_guest_last_store_addr;
extern uint32_t g_guest_last_store_val;
extern uint64_t g_mmio_access_count[2];
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
// Accesses to physical ranges where nothing is mapped (outside the register
// window): reads that returned 0 or all ones, and dropped writes (BIOS ROM
// and the unused part of the mod windows included).
extern uint64_t g_unmapped_reads;
extern uint64_t g_unmapped_writes;
extern uint64_t g_vblank_ack_count;
extern int g_host_store_depth;
extern uint64_t g_render_pass_dropped_writes[6];
// Guest pc of the most recent store issued by generated code.
extern uint32_t g_debug_last_store_pc;
// The status register the store path reads for cache isolation, and
// whether word stores may be dropped over the kernel's event block (-1 until
// the first word store asks).
extern uint32_t* g_psx_store_sr;
extern int g_psx_store_drop_words;

struct PsxImaskTraceRecord {
  uint32_t old_mask;
  uint32_t new_mask;
  uint32_t func_addr;
  uint32_t store_pc;
  uint8_t width_bits;
  uint8_t bit7_set;
  uint8_t bit7_cleared;
  uint8_t in_exception;
};

struct PsxD44StoreRecord {
  uint64_t seq;
  uint32_t value;
  uint32_t before;
  uint32_t store_pc;
  uint32_t dma_depth;
  uint32_t dma_channel;
  uint32_t dma_madr;
  uint32_t dma_bcr;
  uint32_t frame;
};
extern PsxD44StoreRecord g_d44_ring[kPsxD44RingRecords];
extern uint64_t g_d44_seq;

// --- the memory map ---
// Prepares memory for a session and loads the BIOS image; a missing or short
// BIOS file stops the process with a FATAL line.
// A null path starts without a BIOS image (the ROM reads as zeros).
void memory_init(const char* bios_path);
// Prepares memory like memory_init with a BIOS image already in memory
// (kPsxBiosRomBytes bytes, copied).
void memory_init_rom(const uint8_t* rom);
struct CPUState;
// Zeroes a CPU context and fills its six memory slots with the memory map's
// paths (word, half and byte reads and writes), with no load pending.
void psx_cpu_context_init(CPUState* ctx);
uint8_t* memory_get_ram_ptr();
uint8_t* memory_get_scratchpad_ptr();
const uint8_t* memory_get_bios_ptr();
// Size of main RAM in bytes (2 MB, or 8 MB when a mod asks for it).
uint32_t memory_get_ram_size();
uint32_t memory_get_ram_bytes();
int psx_ram_8mb_active();
int psx_mod_set_main_ram_8mb(int flag);
void psx_ram_reset_size_request();
uint32_t psx_ram_apply_size_request();
uint32_t memory_get_bios_checksum();
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr();
const PsxImaskTraceRecord* memory_get_imask_trace(uint32_t* idx_out, uint32_t* count_out);
uint32_t memory_get_imask_bit7_set_count();
uint32_t memory_get_imask_bit7_clear_count();
void memory_clear_low_boot_scratch();
int memory_debug_json(char* buf, size_t cap);
int memory_stats_json(char* buf, size_t cap);

// --- mod windows (bump allocators; only the used prefix is mapped) ---
uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t align);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t align);
uint32_t psx_mod_memory_used();
uint32_t psx_mod_gpu_dma_memory_used();
// Empties both windows for a new mod session (begin: only when flag is set);
// 0 while a render pass runs.
int psx_mod_memory_reset_session();
int psx_mod_memory_begin_session(int flag);
// Key of a GPU packet address, equal for every mirror: the resolution rule
// of psx_mod_gpu_dma_resolve_address on the whole physical address.
uint32_t psx_gpu_packet_key(uint32_t addr);
// The source the GPU is told for the GP0 word being stored now: the register
// address itself, or for the one known packet-writing routine the RAM word
// the packet came from (see psx_gpu_packet_key).
uint32_t psx_gp0_packet_source();
// 1 when [addr, addr + length) lies in the used GPU-data window.
int psx_mod_gpu_dma_memory_contains(uint32_t addr, uint32_t length);
// Save-state section: version, layout tag 0x00800000, both used sizes, then
// the used bytes of each window. A state loads only into windows of the same
// used sizes (the mods must have made the same allocations).
uint32_t psx_mod_memory_layout_cookie();
size_t psx_mod_memory_snapshot_bytes();
void psx_mod_memory_snapshot_write(uint8_t* out);
int psx_mod_memory_snapshot_validate(const uint8_t* buf, size_t size);
int psx_mod_memory_snapshot_read(const uint8_t* buf, size_t size);
// Render passes: pages of the windows written during a pass go back at the
// checkpoint restore; the hash covers the used bytes of both windows.
extern uint64_t g_render_pass_mod_pages;
void render_pass_mod_arenas_rollback();
uint64_t render_pass_mod_arenas_hash();
// The address a GPU linked-list walk uses: the word-aligned 24-bit address when
// its 4 bytes lie in the used GPU-data window, else the main-RAM offset.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr);

// --- access paths ---
uint32_t psx_read_word(uint32_t addr);
// psx_read_word of the interrupt status or mask word (physical 0x1F801070 or
// 0x1F801074, any segment but kseg2), with the same syncs, counters, hook and
// trace, taking the short way when no load/store recording is on.
uint32_t psx_read_irq_word(uint32_t addr);
// 1 while a read through psx_read_irq_word does nothing besides its lagging
// sync, the access count (g_mmio_access_count) and giving the value: no
// lockstep, data-shard recording, render pass, register trace or serial-port
// work on the read.
int psx_irq_word_reads_plain();
static inline bool psx_is_irq_word(uint32_t addr) {
  return addr <= 0xBFFFFFFFu && (addr & 0x1FFFFFFBu) == 0x1F801070u;
}
uint32_t psx_read_half(uint32_t addr);
uint32_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint32_t value);
void psx_write_byte(uint32_t addr, uint32_t value);
uint32_t psx_guest_read_word(uint32_t addr);
uint32_t psx_guest_read_half(uint32_t addr);
uint32_t psx_guest_read_byte(uint32_t addr);
void psx_host_write_word(uint32_t addr, uint32_t value);
void psx_host_write_half(uint32_t addr, uint32_t value);
void psx_host_write_byte(uint32_t addr, uint32_t value);
int psx_peek_word(uint32_t addr, uint32_t* out);
uint32_t psx_peek_word_untraced(uint32_t addr);
int render_pass_store(uint32_t addr, uint32_t value, int size);
void render_pass_mmio_write(uint32_t addr, uint32_t value, int size);
// Masked I_MASK write (bits and mask already shifted to the access's lane).
void interrupt_write_mask_masked(uint32_t bits, uint32_t mask, int width);
