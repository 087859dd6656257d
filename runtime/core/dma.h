// DMA controller: seven channels (0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM,
// 4 SPU, 5 PIO, 6 ordering-table clear), DPCR, DICR and the transfer jobs
// that move data as guest time advances.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kDmaChannels = 7;
constexpr uint32_t kDmaDpcrReset = 0x07654321;
constexpr uint32_t kDmaSnapshotBytes = 253;
constexpr uint32_t kDmaTraceRecords = 16384;
constexpr uint32_t kDmaHoldRecords = 4096;
constexpr uint32_t kDmaCdHistoryRecords = 8192;
constexpr uint32_t kCdDmaLogRecords = 65536;
constexpr uint32_t kDmaMaxTransferWords = 0x80000;
constexpr uint32_t kDmaGpuNodeLimit = 0x40000;

enum : uint32_t {
  kDmaChcrFromRam = 1u << 0,
  kDmaChcrStepBack = 1u << 1,
  kDmaChcrSyncShift = 9,
  kDmaChcrBusy = 1u << 24,
  kDmaChcrTrigger = 1u << 28,
};

// Execution context while a transfer runs (the RAM fast path is off while
// g_dma_exec_depth is non-zero).
extern int32_t g_dma_exec_depth;
extern int32_t g_dma_cur_ch;  // -1 when idle
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

void dma_init();
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
void dma_advance(uint32_t cycles);
// 1 while dma_advance has nothing to step and no internal event is pending.
int dma_idle();
uint32_t dma_cycles_to_internal_event();
uint32_t dma_cycles_to_irq(uint32_t imask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t imask);
uint32_t dma_get_dpcr();
uint32_t dma_get_dicr();
int dma_gpu_linked_list_active();
int dma_cdrom_transfer_active();
int dma_debug_json(char* buf, size_t cap);

// Writes sector data into RAM as the CD-ROM DMA would (mod asset packs).
// 1 on success; 0 for a misaligned address or length, a null buffer or a
// range beyond RAM. No DMA register, completion or interrupt changes.
int dma_host_cdrom_write(uint32_t addr, const void* data, uint32_t length, int32_t tag);
uint32_t cd_dma_log_get_total();
void cd_dma_log_get_entry(uint32_t index, int32_t* tag, uint32_t* addr, uint32_t* length);

// Snapshot section (little-endian, 253 bytes).
uint32_t dma_snapshot_bytes();
void dma_snapshot_write(uint8_t* buf);
// 1 on success; 0 for a wrong size or an impossible walker state, in which
// case nothing is changed.
int dma_snapshot_validate(const uint8_t* buf, uint32_t size);
int dma_snapshot_read(const uint8_t* buf, uint32_t size);

// --- diagnostics ---
struct DmaDebugChannel {
  uint32_t madr, bcr, chcr;
  uint32_t job_active, words_left, credit;  // asynchronous job or delayed completion
};
struct DmaDebugState {
  uint32_t dpcr, dicr;
  DmaDebugChannel ch[kDmaChannels];
  uint32_t walker_active, walker_phase, walker_cur_addr, walker_nodes, walker_words_sent;
};
void dma_debug_get_state(DmaDebugState* out);
struct DmaTraceRecord {
  uint64_t seq;
  uint32_t frame, kind, channel, words, reg_addr, value, mask;
  uint32_t madr, bcr, chcr, dpcr, dicr_before, dicr_after, istat_before, istat_after;
  uint32_t func_addr, last_store_pc;
};
// Returns the sequence (records written); *out receives the ring.
uint64_t dma_debug_get_trace(const DmaTraceRecord** out);
void dma_debug_clear_trace();

struct DmaGpuOtCancel {
  uint32_t last_store_pc, chcr2, nodes, words, cycles, polls;
};
struct DmaGpuOtStats {
  uint64_t walks, rekicks, completions, cancels;
  uint32_t last_nodes, max_nodes, last_words, max_words;
  uint64_t last_cycles, max_cycles;
  uint64_t chcr2_reads, chcr2_reads_walking;
  uint32_t cancel_idx;
  DmaGpuOtCancel cancel_ring[8];
  uint32_t walker_active;
  uint32_t initiator_pc;
};
void dma_debug_get_gpu_ot_stats(DmaGpuOtStats* out);

struct DmaHoldStats {
  uint64_t holds, cycles, host_us, nodes, steps, exc_holds, exc_cycles, exc_host_us;
};
struct DmaHoldRecord {
  uint64_t seq, start_cycle;
  uint32_t cycles, nodes, steps, host_us, frame, initiator_pc, madr_after;
  uint8_t in_exception, still_active;
};
// Copies the statistics; *ring receives the 4096-record ring; returns its sequence.
uint64_t dma_debug_get_gpu_hold(DmaHoldStats* stats, const DmaHoldRecord** ring);

struct DmaCdHistoryRecord {
  uint64_t seq;
  uint32_t frame, start_addr, end_addr, words, bcr, dpcr_start, dicr_start, istat_start, dpcr_end, dicr_end,
      istat_end, func_addr, last_store_pc;
  uint32_t first[16], last[16];
  uint32_t words_seen;
  // The drive's sector buffer around the transfer: the sector, its size and
  // the read position and "data available" flag at start and end.
  uint32_t frame_end, chcr;
  int32_t lba, sector_size, read_pos_start, read_pos_end;
  uint8_t mode, available_start, available_end;
  uint8_t completed;  // 1 when the transfer ran to its end, 0 when cancelled
};
uint64_t dma_debug_get_cdrom_history(const DmaCdHistoryRecord** ring);
void dma_debug_clear_cdrom_history();
