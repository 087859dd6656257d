// DMA controller: register file, start and completion of channels, and the
// transfer jobs that move data as guest time advances.
//
// PIO and ordering-table clear finish at once; GPU block and SPU transfers
// move their data at once and complete after a delay proportional to their
// length; MDEC and CD-ROM run as jobs fed by dma_advance while the device is
// ready; the GPU linked list is walked node by node while the CPU is held.
// Emulation thread only.
#include "runtime/core/dma.h"

#include <cstdio>
#include <cstring>

#include "runtime/core/core_hooks.h"
#include "runtime/core/device_table.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/interrupts_neighbours.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_dma_ll.h"
#include "runtime/gpu/mdec.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/platform/platform_time.h"
#include "runtime/spu/spu.h"

// Emulates the DMA register block and moves the data behind it. A register write enters through
// dma_write_masked; a set start bit, or a DPCR write that enables a waiting channel, leads to
// try_execute, which finishes the transfer, arms a delayed completion, or leaves a job or list
// walk open. dma_advance then spends elapsed cycles on whatever is open, and complete_transfer
// clears the busy bit and latches the interrupt flag. The distance functions read the same jobs to
// say how far time may run before the next event, so their costs must agree with those in the
// advance functions.
int32_t g_dma_exec_depth;
// Channel whose transfer is running, or -1 between transfers. Together with the values below it
// lets code called during a transfer see on whose behalf it runs.
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr;
uint32_t g_dma_cur_bcr;
uint32_t g_dma_initiator_pc;

constexpr uint32_t kDpcr = 0x1F8010F0;
constexpr uint32_t kDicr = 0x1F8010F4;
constexpr uint32_t kChanBase = 0x1F801080;
constexpr uint32_t kDicrMasterEnable = 1u << 23;
constexpr uint32_t kDicrForce = 1u << 15;
constexpr uint32_t kDicrFlags = 0x7F000000u;
constexpr uint32_t kDicrStored = 0x00FF807Fu;  // bits 0-6, 15, 16-23
constexpr uint32_t kMdecBurstWords = 32;
// Sets the length of an SPU transfer in guest time: 256 words complete after 256 * 48 = 12288
// cycles, although the data is moved at the start.
constexpr uint32_t kSpuCyclesPerWord = 48;

enum : uint32_t { kTraceStart = 83, kTraceComplete = 67, kTraceDicrWrite = 87 };

struct DmaChannelRegs {
  uint32_t madr, bcr, chcr;
};
// A transfer fed over time. total stays fixed while left counts down to 0; credit is the guest
// cycles earned but not yet spent on words. started marks that the work due once per job has been
// done.
struct DmaAsyncJob {
  uint8_t active, started;
  uint32_t total, left, credit, extra;  // extra: reserved (MDEC) or destination (CD-ROM)
};
// Completion owed for a transfer whose data has already moved. cycles_left decides when it fires;
// words is kept for the debug view and the snapshot.
struct DmaDelayed {
  uint8_t pending;
  uint32_t words, cycles_left;
};

static DmaChannelRegs channels[kDmaChannels];
static uint32_t dpcr = kDmaDpcrReset;
static uint32_t dicr;
static DmaAsyncJob mdec_async[2];
static DmaAsyncJob cdrom_async;
static DmaDelayed delayed_complete[kDmaChannels];
static DmaGpuLlWalker gpu_linked_list;
static uint32_t ll_words_sent;
// PC of the last store when each channel started. Jobs outlive that store, so exec_enter takes the
// PC from here when a transfer resumes later.
static uint32_t s_dma_ch_initiator_pc[kDmaChannels];

static DmaTraceRecord dma_trace[kDmaTraceRecords];
static uint64_t dma_trace_seq;
static DmaGpuOtStats gpu_ot_stats;
static uint32_t gpu_ot_polls_this_walk;
static uint64_t gpu_ot_start_cycle;
static DmaHoldStats s_hold_stats;
static DmaHoldRecord s_hold_ring[kDmaHoldRecords];
static uint64_t s_hold_seq;
static DmaCdHistoryRecord cdrom_dma_history[kDmaCdHistoryRecords];
static uint64_t cdrom_dma_history_seq;
static DmaCdHistoryRecord cdrom_dma_active_entry;
static int cdrom_dma_history_active;
struct CdDmaLogRecord {
  int32_t tag;
  uint32_t addr, length;
};
static CdDmaLogRecord cd_dma_log[kCdDmaLogRecords];
static uint32_t cd_dma_log_total;
static uint16_t cd_dma_log_head;

static inline uint32_t frame32() { return (uint32_t)s_frame_count; }
// The force bit alone sets the master flag; otherwise it needs the master enable and at least one
// latched channel flag. It is worked out on each read and not kept in dicr: a stored 0x04800000
// reads back as 0x84800000.
static inline bool master_flag(uint32_t d) { return (d & kDicrForce) || ((d & kDicrMasterEnable) && (d & kDicrFlags)); }
static inline uint32_t dicr_read() { return dicr | (master_flag(dicr) ? 0x80000000u : 0); }
// Each channel has four bits in DPCR, the enable on top: channel 3 uses bit 15, the bit that the
// CD-ROM code tests directly.
static inline bool chan_enabled(uint32_t n) { return (dpcr >> (4 * n + 3)) & 1u; }
static inline bool chan_busy(uint32_t n) { return (channels[n].chcr & kDmaChcrBusy) != 0; }
// Mode 3 is treated as mode 0, so callers have only modes 0 to 2 to handle.
static inline uint32_t sync_mode(uint32_t chcr) {
  uint32_t m = (chcr >> kDmaChcrSyncShift) & 3u;
  return m == 3 ? 0 : m;
}
static inline uint32_t addr_mask() { return g_psx_ram_mask & 0x7FFFFFu; }
static inline uint32_t start_addr(uint32_t n) { return channels[n].madr & g_psx_ram_mask & 0x7FFFFCu; }
// The mask makes both directions wrap inside RAM. With a RAM mask of 0x1FFFFF, stepping back from
// 0 gives 0x1FFFFC.
static inline uint32_t step_addr(uint32_t n, uint32_t a) {
  return ((channels[n].chcr & kDmaChcrStepBack) ? a - 4 : a + 4) & addr_mask();
}
// Clamps instead of wrapping, so credit that piles up while a device is busy cannot fall back to a
// small number.
static inline uint32_t sat_add(uint32_t a, uint32_t b) { return a + b < a ? 0xFFFFFFFFu : a + b; }

// A size field of 0 means 0x10000 words. In block mode the size is multiplied by the block count,
// with a count of 0 taken as 1: BCR 0x00040010 gives 16 * 4 = 64 words. The largest product,
// 0x10000 * 0xFFFF, still fits in 32 bits.
static uint32_t block_words(uint32_t n) {
  uint32_t bcr = channels[n].bcr;
  uint32_t words = bcr & 0xFFFF ? bcr & 0xFFFF : 0x10000;
  if (sync_mode(channels[n].chcr) == 1) {
    uint32_t blocks = bcr < 0x10000 ? 1 : bcr >> 16;
    words *= blocks;
  }
  return words;
}

// In block mode the controller counts BCR's block count down as blocks go:
// it holds the blocks not yet (wholly) moved, none once the data has moved.
static void note_blocks_left(uint32_t n, uint32_t words_left) {
  if (sync_mode(channels[n].chcr) != 1) return;
  uint32_t size = channels[n].bcr & 0xFFFF;
  uint32_t per = size ? size : 0x10000;
  // Rounds up so that a partly moved block still counts: with a size of 16 and 40 words left, (40
  // + 15) / 16 = 3 blocks remain. The size field is written back as it was.
  channels[n].bcr = size | ((words_left + per - 1) / per) << 16;
}

static void trace(uint32_t kind, uint32_t ch, uint32_t words, uint32_t reg, uint32_t value, uint32_t mask,
                  uint32_t dicr_before, uint32_t istat_before) {
  DmaTraceRecord& r = dma_trace[dma_trace_seq % kDmaTraceRecords];
  r.seq = dma_trace_seq++;
  r.frame = frame32();
  r.kind = kind;
  r.channel = ch;
  r.words = words;
  r.reg_addr = reg;
  r.value = value;
  r.mask = mask;
  // A DICR write passes 0xFFFFFFFF because it belongs to no channel; its channel registers are
  // then recorded as 0 rather than read past the array.
  bool chan = ch < kDmaChannels;
  r.madr = chan ? channels[ch].madr : 0;
  r.bcr = chan ? channels[ch].bcr : 0;
  r.chcr = chan ? channels[ch].chcr : 0;
  r.dpcr = dpcr;
  r.dicr_before = dicr_before;
  r.dicr_after = dicr_read();
  r.istat_before = istat_before;
  r.istat_after = psx_irq_stat();
  r.func_addr = g_debug_current_func_addr;
  r.last_store_pc = g_debug_last_store_pc;
}

// --- completion and execution context ---

static void complete_transfer(uint32_t n) {
  uint32_t dicr_before = dicr_read(), istat_before = psx_irq_stat();
  channels[n].chcr &= ~(kDmaChcrBusy | kDmaChcrTrigger);
  // The flag is latched only if both the channel's own enable bit and the master enable are set.
  // Otherwise the transfer ends silently, with the cleared busy bit as its only sign to the guest.
  if ((dicr & (1u << (16 + n))) && (dicr & kDicrMasterEnable)) {
    uint32_t old = dicr;
    dicr |= 1u << (24 + n);
    // The interrupt follows the rising edge of the master flag. If force or another channel's flag
    // was already set, the flag was high and this completion adds its bit without a second
    // interrupt.
    if (!(old & kDicrForce) && !(old & kDicrFlags)) psx_irq_raise(kIrqDma, (dicr >> 24) & 0x7F);
  }
  trace(kTraceComplete, n, 0, 0, 0, 0, dicr_before, istat_before);
  psx_trace_event_aux(6, n, channels[n].chcr);
  psx_trace_event_aux(10, n + 1, channels[n].chcr);
}

// Saved copy of the globals that describe the running transfer. It lives in the caller's frame, so
// a transfer started within another one hands back the outer one's values.
struct ExecContext {
  int32_t ch;
  uint32_t madr, bcr, pc;
};

// Publishes the channel and its registers as they stand on entry; g_dma_cur_madr does not follow
// the words moved afterwards. Each call needs a matching exec_leave with the returned value, or
// the depth stays raised.
static ExecContext exec_enter(uint32_t n) {
  ExecContext saved{g_dma_cur_ch, g_dma_cur_madr, g_dma_cur_bcr, g_dma_initiator_pc};
  g_dma_cur_ch = (int32_t)n;
  g_dma_cur_madr = channels[n].madr;
  g_dma_cur_bcr = channels[n].bcr;
  g_dma_initiator_pc = s_dma_ch_initiator_pc[n];
  g_dma_exec_depth++;
  return saved;
}

static void exec_leave(const ExecContext& s) {
  g_dma_exec_depth--;
  g_dma_cur_ch = s.ch;
  g_dma_cur_madr = s.madr;
  g_dma_cur_bcr = s.bcr;
  g_dma_initiator_pc = s.pc;
}

static void arm_delayed(uint32_t n, uint32_t words, uint32_t cycles) {
  delayed_complete[n] = DmaDelayed{1, words, cycles};
  psx_trace_event_aux(8, n, channels[n].chcr);
}

// --- CD-ROM transfer history ---

static void cd_history_open(uint32_t words) {
  DmaCdHistoryRecord& r = cdrom_dma_active_entry;
  memset(&r, 0, sizeof r);
  r.seq = cdrom_dma_history_seq;
  r.frame = frame32();
  r.start_addr = start_addr(3);
  r.words = words;
  r.bcr = channels[3].bcr;
  r.chcr = channels[3].chcr;
  r.dpcr_start = dpcr;
  r.dicr_start = dicr_read();
  r.istat_start = psx_irq_stat();
  r.func_addr = g_debug_current_func_addr;
  r.last_store_pc = g_debug_last_store_pc;
  CdLastSectorInfo sector;
  cdrom_debug_copy_last_sector(0, 0, nullptr, &sector);
  r.lba = sector.lba;
  r.sector_size = sector.size;
  r.read_pos_start = sector.fifo_pos;
  r.available_start = uint8_t(sector.fifo_unread);
  CdDebugSnapshot drive;
  cdrom_debug_snapshot(&drive);
  r.mode = drive.mode_reg;
  cdrom_dma_history_active = 1;
}

static void cd_history_word(uint32_t w) {
  if (!cdrom_dma_history_active) return;
  DmaCdHistoryRecord& r = cdrom_dma_active_entry;
  if (r.words_seen < 16) r.first[r.words_seen] = w;
  // last is a ring of 16. After 20 words, slots 0 to 3 hold words 16 to 19 and slots 4 to 15 hold
  // words 4 to 15, so the oldest one sits at words_seen % 16.
  r.last[r.words_seen % 16] = w;
  r.words_seen++;
}

// capture_end is false for a cancelled transfer: the end registers then keep their zeros and
// completed is 0. On a normal end this runs before complete_transfer, so DICR and the interrupt
// status are those from just before the completion.
static void cd_history_close(bool capture_end) {
  if (!cdrom_dma_history_active) return;
  DmaCdHistoryRecord& r = cdrom_dma_active_entry;
  if (capture_end) {
    r.end_addr = channels[3].madr;
    r.dpcr_end = dpcr;
    r.dicr_end = dicr_read();
    r.istat_end = psx_irq_stat();
  }
  r.frame_end = frame32();
  r.completed = capture_end ? 1 : 0;
  CdLastSectorInfo sector;
  cdrom_debug_copy_last_sector(0, 0, nullptr, &sector);
  r.read_pos_end = sector.fifo_pos;
  r.available_end = uint8_t(sector.fifo_unread);
  cdrom_dma_history[cdrom_dma_history_seq % kDmaCdHistoryRecords] = r;
  cdrom_dma_history_seq++;
  cdrom_dma_history_active = 0;
}

// Loads that start in this range are left out of the load log and the overlay capture. The callers
// pass word-aligned addresses, so the last word at 0x1FFFFC is inside.
static bool in_stack_window(uint32_t a) { return a >= 0x1C0000 && a <= 0x1FFFFE; }

static void cd_log_append(int32_t tag, uint32_t addr, uint32_t length) {
  cd_dma_log[cd_dma_log_head] = CdDmaLogRecord{tag, addr, length};
  // The head has no wrap of its own and relies on uint16_t overflow. kCdDmaLogRecords has to be
  // 65536 for this to agree with the index % kCdDmaLogRecords used by cd_dma_log_get_entry.
  cd_dma_log_head++;
  cd_dma_log_total++;
}

// --- GPU linked list ---

static uint32_t ll_resolve(void*, uint32_t a) { return psx_mod_gpu_dma_resolve_address(a); }
static uint32_t ll_read(void*, uint32_t a) { return psx_read_word(a); }
static void ll_header(void*, uint32_t a, uint32_t h) { gpu_ws_validate_linked_list_header(a, h); }
static void ll_node(void*, uint32_t a, uint32_t words) {
  gpu_ws_validate_linked_list_node(a, words);
  gpu_set_gp0_linked_list_node(a, words);
}
static void ll_emit(void*, uint32_t a, uint32_t w) {
  // The source address goes first so that the GPU side can tie the word that follows to its place
  // in RAM.
  gpu_set_gp0_source(a);
  gpu_write_gp0(w);
  ll_words_sent++;
}
static void ll_complete(void*, int error) {
  DmaGpuOtStats& s = gpu_ot_stats;
  s.completions++;
  s.last_nodes = gpu_linked_list.nodes;
  if (s.last_nodes > s.max_nodes) s.max_nodes = s.last_nodes;
  s.last_words = ll_words_sent;
  if (s.last_words > s.max_words) s.max_words = s.last_words;
  s.last_cycles = psx_get_cycle_count() - gpu_ot_start_cycle;
  if (s.last_cycles > s.max_cycles) s.max_cycles = s.last_cycles;
  psx_trace_gpu_timeline(5, gpu_linked_list.node_addr, error);
  // A walk that ends normally leaves the list terminator 0xFFFFFF in MADR; one that stops on an
  // error leaves the address of the node it stopped at.
  channels[2].madr = error ? gpu_linked_list.node_addr : 0xFFFFFFu;
  gpu_ws_end_linked_list();
  complete_transfer(2);
}
static const DmaGpuLlCallbacks gpu_ll_ops = {ll_resolve, ll_read, ll_header, ll_node, ll_emit, ll_complete};

// Holds the CPU for the length of the walk: it charges the cycles up to the walker's next event,
// lets the devices catch up, and repeats until the channel is done. The rest of the function
// records the hold for diagnostics, with holds inside an exception also counted apart.
static void gpu_hold_until_walk_ends() {
  DmaHoldRecord rec{};
  rec.start_cycle = psx_get_cycle_count();
  uint64_t t0 = plat_time_us();
  uint32_t nodes0 = gpu_linked_list.nodes, steps = 0;
  while (chan_busy(2) && chan_enabled(2)) {
    uint32_t d = dma_gpu_ll_cycles_to_event(&gpu_linked_list);
    // 0xFFFFFFFF means that the walker has no event ahead, so there is no amount of time worth
    // charging.
    if (d == 0xFFFFFFFFu) break;
    uint32_t nodes = gpu_linked_list.nodes, words = ll_words_sent, cur = gpu_linked_list.cur_addr;
    int phase = gpu_linked_list.phase;
    // Cycles still waiting in the batch are folded into this charge and the batch is emptied, so
    // they are counted once. The sum is 64 bits wide because the two 32-bit values could overflow.
    uint64_t s = (uint64_t)d + g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycles_charge_raw(s);
    psx_devices_service_to_now();
    steps++;
    if (!gpu_linked_list.active) break;
    // Leaves if a whole step changed neither node, word count, address nor phase. Without this the
    // loop could go on charging time to a walk that does not move.
    if (nodes == gpu_linked_list.nodes && words == ll_words_sent && cur == gpu_linked_list.cur_addr &&
        phase == gpu_linked_list.phase)
      break;
  }
  uint64_t us = plat_time_us() - t0;
  rec.seq = s_hold_seq;
  rec.cycles = (uint32_t)(psx_get_cycle_count() - rec.start_cycle);
  rec.nodes = gpu_linked_list.nodes - nodes0;
  rec.steps = steps;
  rec.host_us = us > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)us;
  rec.frame = frame32();
  rec.initiator_pc = s_dma_ch_initiator_pc[2];
  rec.madr_after = channels[2].madr;
  rec.in_exception = psx_get_in_exception() != 0;
  rec.still_active = gpu_linked_list.active != 0;
  s_hold_ring[s_hold_seq % kDmaHoldRecords] = rec;
  s_hold_seq++;
  s_hold_stats.holds++;
  s_hold_stats.cycles += rec.cycles;
  s_hold_stats.host_us += us;
  s_hold_stats.nodes += rec.nodes;
  s_hold_stats.steps += steps;
  if (rec.in_exception) {
    s_hold_stats.exc_holds++;
    s_hold_stats.exc_cycles += rec.cycles;
    s_hold_stats.exc_host_us += us;
  }
}

// Starts a walk, or counts a rekick if one is already active: the walk then goes on from where it
// is and MADR is not read again.
static void start_gpu_linked_list() {
  if (!gpu_linked_list.active) {
    uint32_t a = psx_mod_gpu_dma_resolve_address(channels[2].madr);
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(a);
    dma_gpu_ll_start(&gpu_linked_list, a, kDmaGpuNodeLimit);
    ll_words_sent = 0;
    psx_trace_gpu_timeline(4, a, 0);
    psx_trace_event_aux(8, 2, channels[2].chcr);
    gpu_ot_polls_this_walk = 0;
    gpu_ot_stats.walks++;
    gpu_ot_start_cycle = psx_get_cycle_count();
  } else {
    gpu_ot_stats.rekicks++;
  }
  // A render pass sends the whole list now, with an unlimited cycle budget. Otherwise the CPU is
  // held until the walk ends, except inside device service, which the hold would enter again, or
  // in the other two states tested here. In those cases the walk is left to dma_advance.
  if (g_psx_render_pass_active) {
    dma_gpu_ll_advance(&gpu_linked_list, 0xFFFFFFFFu, &gpu_ll_ops, nullptr);
  } else if (!psx_in_device_service && !g_event_step_conservative && !g_psx_guest_time_frozen) {
    gpu_hold_until_walk_ends();
  }
}

// --- transfer setup ---

static void finish_or_delay(uint32_t n, uint32_t words, uint32_t cycles) {
  // A transfer without words has no duration, and a render pass does not wait for guest time, so
  // both complete here. The rest keep the busy bit set until dma_advance has counted the delay
  // down.
  if (words == 0 || g_psx_render_pass_active) complete_transfer(n);
  else arm_delayed(n, words, cycles);
}

static void run_gpu_block(uint32_t n) {
  const uint32_t chcr = channels[n].chcr, bcr = channels[n].bcr, mode = sync_mode(chcr);
  uint32_t a = start_addr(n), words;
  if (chcr & kDmaChcrFromRam) {
    words = mode == 1 ? (bcr & 0xFFFF) * (bcr >> 16) : (bcr & 0xFFFF ? bcr & 0xFFFF : 0x10000);
    for (uint32_t i = 0; i < words; i++) {
      uint32_t w = psx_read_word(a);
      gpu_set_gp0_source(a);
      gpu_write_gp0(w);
      a = step_addr(n, a);
    }
  } else {
    words = mode == 1 ? (bcr & 0xFFFF) * (bcr >> 16) : 0;
    for (uint32_t i = 0; i < words; i++) {
      psx_write_word(a, gpu_read_gpuread());
      a = step_addr(n, a);
    }
  }
  // MADR moves on only if something was transferred; otherwise it keeps the guest's value with its
  // unmasked bits.
  if (words) channels[n].madr = a;
  note_blocks_left(n, 0);
  // The delay is one cycle per word, so a block of 64 words keeps the channel busy for 64 cycles
  // after its data has moved.
  finish_or_delay(n, words, words);
}

static void run_spu(uint32_t n, uint32_t words) {
  uint32_t a = start_addr(n), first = a;
  bool from_ram = channels[n].chcr & kDmaChcrFromRam;
  for (uint32_t i = 0; i < words; i++) {
    if (from_ram) spu_dma_write(psx_read_word(a));
    else psx_write_word(a, spu_dma_read());
    a = step_addr(n, a);
  }
  audio_trace_event(from_ram ? 8 : 11, words, first);
  channels[n].madr = a;
  note_blocks_left(n, 0);
  // Multiplied in 64 bits and clamped afterwards, so a very long transfer cannot wrap to a short
  // delay.
  uint64_t cycles = (uint64_t)words * kSpuCyclesPerWord;
  finish_or_delay(n, words, cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)cycles);
}

// Ends a CD-ROM job in a fixed order: history, load log and capture read the job and the delivered
// data first, then the job is cleared, and complete_transfer comes last. j refers to cdrom_async
// itself, so it reads as zero after the reset.
static void finish_cdrom_job() {
  cd_history_close(true);
  const DmaAsyncJob& j = cdrom_async;
  uint32_t dest = j.extra, bytes = j.total * 4;
  // A transfer that steps backwards fills memory below dest, so dest and the byte count do not
  // describe its block and it is neither logged nor captured.
  if (!(channels[3].chcr & kDmaChcrStepBack) && (dest < 0x1C0000 || dest > 0x1FFFFF)) {
    int32_t lba = cdrom_get_setloc_lba();
    if (lba >= 0) cd_log_append(lba, dest, bytes);
    // The capture copies the delivered bytes from the pointer it is given;
    // words that wrapped past the end of RAM are not part of the block.
    uint32_t room = g_psx_ram_size - dest;
    overlay_capture_on_dma(dest, bytes < room ? bytes : room, memory_get_ram_ptr() + dest);
  }
  cdrom_async = DmaAsyncJob{};
  delayed_complete[3] = DmaDelayed{};
  complete_transfer(3);
}

// Starts a channel if its busy and enable bits are both set, and does nothing otherwise. Channels
// 5 and 6 are complete on return; MDEC and CD-ROM jobs wait for dma_advance; the rest depend on
// length, render pass and, for a list, the hold.
static void try_execute(uint32_t n) {
  if (!chan_busy(n) || !chan_enabled(n)) return;
  channels[n].chcr &= ~kDmaChcrTrigger;
  s_dma_ch_initiator_pc[n] = g_debug_last_store_pc;
  const uint32_t chcr = channels[n].chcr;
  const bool linked_list = n == 2 && sync_mode(chcr) == 2;
  uint32_t words = 0;
  if (!linked_list) {
    words = block_words(n);
    // A size of 0 on the CD-ROM channel stands for one sector as the drive reports it, not for the
    // 0x10000 words of the other channels.
    if (n == 3 && !(channels[3].bcr & 0xFFFF)) words = cdrom_dma_sector_word_count();
  }
  trace(kTraceStart, n, words, 0, 0, 0, dicr_read(), psx_irq_stat());
  psx_trace_event_aux(5, n, chcr);
  psx_trace_event_aux(9, n + 1, words);
  // Checked before any data moves. Linked lists are exempt because BCR does not give their length;
  // kDmaGpuNodeLimit is handed to the walker for them instead.
  if (!linked_list && words > kDmaMaxTransferWords) {
    char msg[160];
    snprintf(msg, sizeof msg, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
             (int)n, words, channels[n].madr, channels[n].bcr, chcr);
    psx_core_fatal_halt(msg);
    return;
  }
  ExecContext saved = exec_enter(n);
  switch (n) {
    case 0:
    case 1: {
      DmaAsyncJob& j = mdec_async[n];
      // A second start request while the job is active leaves it untouched, so its remaining count
      // and credit are not reset.
      if (!j.active) {
        j = DmaAsyncJob{1, 0, words, words, 0, 0};
        if (n == 0) mdec_debug_dma_in_start(start_addr(n));
        else mdec_debug_dma_out_start(start_addr(n));
        j.started = 1;
      }
      break;
    }
    case 2:
      if (linked_list) start_gpu_linked_list();
      else run_gpu_block(n);
      break;
    case 3:
      if (chcr & kDmaChcrFromRam) {
        // A request from RAM to the drive is dropped: busy is cleared without complete_transfer,
        // so it sets no DICR flag and raises no interrupt.
        channels[3].chcr &= ~(kDmaChcrBusy | kDmaChcrTrigger);
      } else if (!cdrom_async.active) {
        // extra keeps the first destination address, since MADR moves with the data and
        // finish_cdrom_job needs to know where the block began.
        cdrom_async = DmaAsyncJob{1, 0, words, words, 0, start_addr(3)};
        cd_history_open(words);
        // An empty job has to end here: dma_cycles_to_internal_event looks at left and would
        // report no event for it.
        if (words == 0) finish_cdrom_job();
      }
      break;
    case 4:
      run_spu(n, words);
      break;
    // No device is attached to this channel. Words read from RAM are discarded and words for RAM
    // are zero, but MADR, the block count and the completion behave as in a real transfer.
    case 5: {
      uint32_t a = start_addr(n);
      for (uint32_t i = 0; i < words; i++) {
        if (chcr & kDmaChcrFromRam) (void)psx_read_word(a);
        else psx_write_word(a, 0);
        a = step_addr(n, a);
      }
      channels[n].madr = a;
      note_blocks_left(n, 0);
      complete_transfer(n);
      break;
    }
    case 6: {
      uint32_t count = channels[n].bcr & 0xFFFF ? channels[n].bcr & 0xFFFF : 0x10000;
      uint32_t a = start_addr(n);
      // Builds a chain that runs down through memory whatever the step bit says. With MADR 0x1000
      // and a count of 3, 0x1000 receives 0xFFC, 0xFFC receives 0xFF8, and 0xFF8 receives the
      // terminator 0xFFFFFF. The write address wraps inside RAM while the stored link keeps 24
      // bits. MADR and BCR are left alone.
      for (uint32_t i = 0; i < count; i++) {
        uint32_t next = (a - 4) & addr_mask();
        psx_write_word(a, i + 1 == count ? 0xFFFFFFu : ((a - 4) & 0xFFFFFFu));
        a = next;
      }
      complete_transfer(n);
      break;
    }
    default: break;
  }
  exec_leave(saved);
}

// Stops whatever the channel has open after the guest clears its busy bit. There is no
// complete_transfer, so no flag and no interrupt follow. Block and SPU data has already moved by
// then; only its pending completion is dropped.
static void cancel_async_transfer(uint32_t n) {
  if (n < 2) mdec_async[n] = DmaAsyncJob{};
  if (n == 3) {
    cd_history_close(false);
    cdrom_async = DmaAsyncJob{};
  }
  if (n == 2 && gpu_linked_list.active) {
    DmaGpuOtStats& s = gpu_ot_stats;
    uint64_t cyc = psx_get_cycle_count() - gpu_ot_start_cycle;
    // The statistics must be taken before dma_gpu_ll_cancel touches the walker. The ring holds the
    // last 8 cancelled walks.
    s.cancel_ring[s.cancel_idx % 8] =
        DmaGpuOtCancel{g_debug_last_store_pc, channels[2].chcr, gpu_linked_list.nodes, ll_words_sent,
                       cyc > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)cyc, gpu_ot_polls_this_walk};
    s.cancel_idx = (s.cancel_idx + 1) % 8;
    s.cancels++;
    gpu_ws_end_linked_list();
    dma_gpu_ll_cancel(&gpu_linked_list);
  }
  delayed_complete[n] = DmaDelayed{};
}

// --- registers ---

void dma_init() {
  psx_devices_state_changed();
  for (auto& c : channels) c = DmaChannelRegs{};
  dpcr = kDmaDpcrReset;
  dicr = 0;
  mdec_async[0] = mdec_async[1] = DmaAsyncJob{};
  cdrom_async = DmaAsyncJob{};
  for (auto& d : delayed_complete) d = DmaDelayed{};
  memset(&gpu_linked_list, 0, sizeof gpu_linked_list);
  ll_words_sent = 0;
  memset(s_dma_ch_initiator_pc, 0, sizeof s_dma_ch_initiator_pc);
  // Setting a sequence number to 0 empties its ring for readers, although old records stay in the
  // array. The CD load log is not reset here and keeps counting.
  dma_trace_seq = 0;
  s_hold_seq = 0;
  s_hold_stats = DmaHoldStats{};
  gpu_ot_stats = DmaGpuOtStats{};
  cdrom_dma_history_seq = 0;
  cdrom_dma_history_active = 0;
  g_dma_exec_depth = 0;
  g_dma_cur_ch = -1;
}

// The channel is the offset divided by 16: 0x1F8010A8 lies 0x28 above the base, which gives
// channel 2 and, with offset 8, its CHCR. DPCR and DICR match only their exact word addresses. The
// fourth word of each channel reads as 0, and an address outside the block counts as an open-bus
// read.
uint32_t dma_read(uint32_t addr) {
  if (addr == kDpcr) return dpcr;
  if (addr == kDicr) return dicr_read();
  if (addr >= kChanBase && addr < kDpcr) {
    const DmaChannelRegs& c = channels[(addr - kChanBase) >> 4];
    switch (addr & 0xC) {
      case 0: return c.madr;
      case 4: return c.bcr;
      case 8:
        if (addr == 0x1F8010A8) {
          gpu_ot_stats.chcr2_reads++;
          // Counts how often the guest polls the channel while a walk runs; a cancelled walk
          // stores this number in its record.
          if (gpu_linked_list.active) {
            gpu_ot_stats.chcr2_reads_walking++;
            gpu_ot_polls_this_walk++;
          }
        }
        return c.chcr;
      default: return 0;
    }
  }
  g_io_openbus_reads++;
  return 0;
}

// A transfer of channel n is under way: its job, walk or delayed completion
// is still pending, so a start request must not run it a second time.
static bool transfer_under_way(uint32_t n) {
  if (delayed_complete[n].pending) return true;
  if (n < 2) return mdec_async[n].active != 0;
  if (n == 2) return gpu_linked_list.active != 0;
  if (n == 3) return cdrom_async.active != 0;
  return false;
}

// The controller arbitrates every channel whose start bit and enable bit
// both hold, whichever register was written last: a DPCR write that enables
// a channel already requested in CHCR starts it. Several start in priority
// order (the lower priority field first; for equal fields the higher
// channel number first).
static void start_newly_enabled(uint32_t old_dpcr) {
  // Smaller rank starts first. With priority 3 on both, channel 2 ranks 3 * 8 + 5 = 29 and channel
  // 3 ranks 3 * 8 + 4 = 28, so channel 3 goes first.
  auto rank = [](uint32_t n) { return ((dpcr >> (4 * n)) & 7u) * 8 + (7 - n); };
  uint32_t order[kDmaChannels], count = 0;
  for (uint32_t n = 0; n < kDmaChannels; n++) {
    uint32_t bit = 1u << (4 * n + 3);
    // Only a change of the enable bit from 0 to 1 counts. Rewriting DPCR with the same bits starts
    // nothing.
    if (!(dpcr & bit) || (old_dpcr & bit) || !chan_busy(n) || transfer_under_way(n)) continue;
    uint32_t i = count++;
    for (; i > 0 && rank(order[i - 1]) > rank(n); i--) order[i] = order[i - 1];
    order[i] = n;
  }
  // The order is settled before the first start. try_execute tests busy and enable again, which
  // matters because an earlier start can hold the CPU and let devices run.
  for (uint32_t i = 0; i < count; i++) try_execute(order[i]);
}

// mask selects the register bits that the store covers, so narrower stores keep the others. MADR
// and BCR take effect at once even during a transfer: the MDEC and CD-ROM steps read MADR afresh
// each time, so a write there moves their next words.
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask) {
  psx_devices_state_changed();
  if (addr == kDpcr) {
    uint32_t old = dpcr;
    dpcr = (value & mask) | (dpcr & ~mask);
    start_newly_enabled(old);
    return;
  }
  if (addr == kDicr) {
    uint32_t dicr_before = dicr_read(), istat_before = psx_irq_stat();
    bool was = master_flag(dicr);
    uint32_t keep = kDicrStored & mask;
    uint32_t nw = (dicr & ~keep) | (value & keep);
    // Writing 1 to a flag clears it and writing 0 keeps it. With DICR at 0x05850000, a full write
    // of 0x04850000 clears the flag of channel 2 and leaves 0x01850000.
    nw &= ~(value & mask & kDicrFlags);
    dicr = nw;
    // A write can raise the interrupt itself, by setting force or by enabling the master while a
    // flag is latched. If the master flag was already up, nothing new is raised.
    if (!was && master_flag(dicr)) psx_irq_raise(kIrqDma, (dicr >> 24) & 0x7F);
    trace(kTraceDicrWrite, 0xFFFFFFFFu, 0, addr, value, mask, dicr_before, istat_before);
    return;
  }
  if (addr >= kChanBase && addr < kDpcr) {
    uint32_t n = (addr - kChanBase) >> 4;
    DmaChannelRegs& c = channels[n];
    switch (addr & 0xC) {
      case 0: c.madr = (value & mask) | (c.madr & ~mask); break;
      case 4: c.bcr = (value & mask) | (c.bcr & ~mask); break;
      case 8:
        c.chcr = (value & mask) | (c.chcr & ~mask);
        // A store that does not cover the busy bit changes the other CHCR bits without starting or
        // cancelling anything.
        if (mask & kDmaChcrBusy) {
          if (!(value & kDmaChcrBusy)) cancel_async_transfer(n);
          else try_execute(n);
        }
        break;
      default: break;
    }
    return;
  }
  g_io_openbus_writes++;
}

void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }

// --- time ---

static void advance_mdec(uint32_t k, uint32_t n) {
  DmaAsyncJob& j = mdec_async[k];
  if (!j.active || !chan_busy(k) || !chan_enabled(k)) return;
  const bool out = k == 1;
  const uint32_t chcr = channels[k].chcr;
  // Reports with j.total and clears the job before completing, so the channel has no job left when
  // the interrupt is raised.
  auto end_job = [&]() {
    if (out) mdec_debug_dma_out_end(channels[k].madr, j.total);
    else mdec_debug_dma_in_end(channels[k].madr, j.total);
    j = DmaAsyncJob{};
    delayed_complete[k] = DmaDelayed{};
    complete_transfer(k);
  };
  // The CHCR direction does not fit the channel, for example channel 1 set to read from RAM. The
  // job ends without moving data.
  if (out == ((chcr & kDmaChcrFromRam) != 0)) {
    end_job();
    return;
  }
  const uint32_t cost = out ? 14 : 1;
  // Credit grows before the readiness test, so time spent waiting for the decoder still counts and
  // a later step can move more words at once.
  j.credit = sat_add(j.credit, n);
  uint32_t afford = j.credit / cost;
  bool ready = out ? mdec_dma_read_ready() : mdec_dma_write_ready();
  uint32_t burst = j.left < kMdecBurstWords ? j.left : kMdecBurstWords;
  // Waits for 32 words' worth of credit, or for the rest of the job if shorter. Output at 14
  // cycles a word needs 32 * 14 = 448 cycles for a full burst; input needs 32.
  if (!ready || afford < burst) return;
  uint32_t todo = afford < j.left ? afford : j.left;
  uint32_t a = start_addr(k), moved = 0;
  ExecContext saved = exec_enter(k);
  if (out) {
    while (moved < todo && mdec_dma_read_ready()) {
      psx_write_word(a, mdec_dma_read_word());
      a = step_addr(k, a);
      moved++;
    }
  } else if (!(chcr & kDmaChcrStepBack)) {
    uint8_t* ram = memory_get_ram_ptr();
    while (moved < todo) {
      // Hands over one contiguous run at a time and cuts it at the end of RAM, since the decoder
      // reads through a plain pointer. The address then wraps and the loop goes on. If the decoder
      // accepts no words, the rest waits for a later step.
      uint32_t to_end = (g_psx_ram_size - a) / 4;
      uint32_t run = todo - moved;
      if (run > to_end) run = to_end;
      if (!run) break;
      uint32_t acc = mdec_dma_write_words(reinterpret_cast<const uint32_t*>(ram + a), run);
      if (!acc) break;
      moved += acc;
      a = (a + 4 * acc) & addr_mask();
    }
  } else {
    while (moved < todo) {
      mdec_dma_write_word(psx_read_word(a));
      a = step_addr(k, a);
      moved++;
    }
  }
  exec_leave(saved);
  // Pays only for the words that moved; what is left of the credit serves the next step.
  j.credit -= cost * moved;
  j.left -= moved;
  channels[k].madr = a;
  note_blocks_left(k, j.left);
  if (!j.left) end_job();
}

// Moves CD-ROM data at one cycle per word. The early return comes before credit is added, so time
// spent while the drive has no data earns nothing, unlike in the MDEC job.
static void advance_cdrom(uint32_t n) {
  DmaAsyncJob& j = cdrom_async;
  if (!j.active || !chan_busy(3) || (channels[3].chcr & kDmaChcrFromRam) || !(dpcr & (1u << 15)) ||
      !cdrom_dma_ready())
    return;
  j.credit = sat_add(j.credit, n);
  // Runs once per job, before its first word is written, so that the capture sees the old contents
  // of the destination.
  if (!j.started) {
    j.started = 1;
    if (!in_stack_window(j.extra)) {
      uint64_t bytes = (uint64_t)j.total * 4, room = g_psx_ram_size - j.extra;
      overlay_capture_before_dma(j.extra, (uint32_t)(bytes < room ? bytes : room));
    }
  }
  uint32_t a = start_addr(3), moved = 0;
  ExecContext saved = exec_enter(3);
  while (moved < j.credit && j.left && cdrom_dma_ready()) {
    uint32_t w = cdrom_dma_read();
    psx_write_word(a, w);
    cd_history_word(w);
    dirty_ram_mark_executable_range(a, 4);
    a = step_addr(3, a);
    j.left--;
    moved++;
  }
  exec_leave(saved);
  j.credit -= moved;
  channels[3].madr = a;
  note_blocks_left(3, j.left);
  if (!j.left) finish_cdrom_job();
}

// Gives every open transfer n cycles of guest time. The time charged by gpu_hold_until_walk_ends
// relies on walks being stepped here too. A call with 0 changes nothing.
void dma_advance(uint32_t n) {
  if (!n) return;
  g_dma_exec_depth++;
  advance_mdec(0, n);
  advance_mdec(1, n);
  if (gpu_linked_list.active && chan_busy(2) && chan_enabled(2)) {
    g_dma_cur_ch = 2;
    g_dma_cur_madr = channels[2].madr;
    g_dma_cur_bcr = channels[2].bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[2];
    dma_gpu_ll_advance(&gpu_linked_list, n, &gpu_ll_ops, nullptr);
  }
  advance_cdrom(n);
  for (uint32_t ch = 0; ch < kDmaChannels; ch++) {
    DmaDelayed& d = delayed_complete[ch];
    if (!d.pending) continue;
    // With 10 cycles left, a step of 4 leaves 6 and a following step of 6 completes the channel.
    // The record is cleared before complete_transfer so that the channel is no longer pending when
    // its interrupt is raised.
    if (d.cycles_left > n) {
      d.cycles_left -= n;
    } else {
      d = DmaDelayed{};
      complete_transfer(ch);
    }
  }
  g_dma_exec_depth--;
  g_dma_cur_ch = -1;
}

// Nothing for dma_advance to step and no internal event: no MDEC or CD-ROM
// job, no GPU channel running, no delayed completion.
int dma_idle() {
  if (mdec_async[0].active || mdec_async[1].active || cdrom_async.active || cdrom_async.left) return 0;
  if (gpu_linked_list.active || (chan_busy(2) && chan_enabled(2))) return 0;
  for (const DmaDelayed& d : delayed_complete)
    if (d.pending) return 0;
  return 1;
}

static inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }
static inline uint32_t left_minus_credit(const DmaAsyncJob& j) { return j.left > j.credit ? j.left - j.credit : 0; }

// Cycles until dma_advance has something to do, or 0xFFFFFFFF if nothing is ahead. A job whose
// device is not ready adds no limit, because it is the device that must change first. The
// conditions mirror those of the advance functions and have to change with them.
uint32_t dma_cycles_to_internal_event() {
  uint32_t best = 0xFFFFFFFFu;
  for (uint32_t k = 0; k < 2; k++) {
    const DmaAsyncJob& j = mdec_async[k];
    if (!j.active || !chan_busy(k) || !chan_enabled(k)) continue;
    bool out = k == 1;
    if (out == ((channels[k].chcr & kDmaChcrFromRam) != 0)) {
      best = min_u32(best, 1);
      continue;
    }
    if (!out && !mdec_dma_write_ready()) continue;
    if (out && !mdec_dma_read_ready()) break;
    uint32_t cost = out ? 14 : 1;
    uint64_t need = (uint64_t)min_u32(j.left, kMdecBurstWords) * cost;
    // An output job with 10 words left needs 140 cycles; with a credit of 100 the answer is 40. If
    // the credit already suffices the answer is 1, so time still moves forward.
    best = min_u32(best, j.credit >= need ? 1 : (uint32_t)(need - j.credit));
  }
  if (cdrom_async.left && chan_busy(3) && (dpcr & (1u << 15))) {
    if (channels[3].chcr & kDmaChcrFromRam) best = min_u32(best, 1);
    else if (cdrom_dma_ready()) best = min_u32(best, 1);
  }
  if (chan_busy(2) && chan_enabled(2)) best = min_u32(best, dma_gpu_ll_cycles_to_event(&gpu_linked_list));
  for (const DmaDelayed& d : delayed_complete)
    if (d.pending) best = min_u32(best, d.cycles_left);
  return best;
}

// Cycles to the nearest completion that could interrupt, or 0xFFFFFFFF if imask blocks the DMA
// interrupt. With deliverable set, channels that DICR would keep silent are skipped; without it
// every pending completion counts.
static uint32_t irq_distance(uint32_t imask, bool deliverable) {
  if (!(imask & (1u << kIrqDma))) return 0xFFFFFFFFu;
  auto counts = [&](uint32_t ch) {
    return !deliverable || ((dicr & (1u << (16 + ch))) && (dicr & kDicrMasterEnable));
  };
  uint32_t best = 0xFFFFFFFFu;
  for (uint32_t k = 0; k < 2; k++)
    if (mdec_async[k].active && counts(k)) best = min_u32(best, left_minus_credit(mdec_async[k]));
  if (cdrom_async.active && counts(3)) best = min_u32(best, left_minus_credit(cdrom_async));
  if (gpu_linked_list.active && counts(2)) best = min_u32(best, dma_gpu_ll_cycles_to_event(&gpu_linked_list));
  for (uint32_t ch = 0; ch < kDmaChannels; ch++)
    if (delayed_complete[ch].pending && counts(ch)) best = min_u32(best, delayed_complete[ch].cycles_left);
  return best;
}

uint32_t dma_cycles_to_irq(uint32_t imask) { return irq_distance(imask, false); }
uint32_t dma_cycles_to_deliverable_irq(uint32_t imask) { return irq_distance(imask, true); }
uint32_t dma_get_dpcr() { return dpcr; }
uint32_t dma_get_dicr() { return dicr_read(); }
int dma_gpu_linked_list_active() { return gpu_linked_list.active != 0; }
int dma_cdrom_transfer_active() {
  return cdrom_async.active && chan_busy(3) && !(channels[3].chcr & kDmaChcrFromRam) && (dpcr & (1u << 15));
}

// --- host writes and the load log ---

int dma_host_cdrom_write(uint32_t addr, const void* data, uint32_t length, int32_t tag) {
  if ((addr & 3u) || (length & 3u)) return 0;
  if (!data && length) return 0;
  uint32_t a = addr & g_psx_ram_mask & 0x7FFFFCu;
  if ((uint64_t)a + length > g_psx_ram_size) return 0;
  if (!length) return 1;
  ExecContext saved{g_dma_cur_ch, g_dma_cur_madr, g_dma_cur_bcr, g_dma_initiator_pc};
  g_dma_cur_ch = 3;
  g_dma_cur_bcr = length / 4;
  g_dma_cur_madr = a;
  g_dma_exec_depth++;
  bool window = in_stack_window(a);
  // The capture is called before the first write, while the old contents are still there, and
  // again at the end with the new bytes. Both calls must keep their place around the copy.
  if (!window) overlay_capture_before_dma(a, length);
  const uint8_t* src = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < length; i += 4) {
    // Assembles each word from bytes, low byte first, so the host's byte order and the alignment
    // of data do not matter.
    uint32_t w = src[i] | src[i + 1] << 8 | src[i + 2] << 16 | (uint32_t)src[i + 3] << 24;
    psx_write_word(a + i, w);
  }
  dirty_ram_mark_executable_range(a, length);
  if (!window) {
    // A negative tag means that there is nothing to log; cd_dma_log_get_entry uses -1 as its
    // answer for no entry.
    if (tag >= 0) cd_log_append(tag, a, length);
    overlay_capture_on_dma(a, length, memory_get_ram_ptr() + a);
  }
  exec_leave(saved);
  return 1;
}

uint32_t cd_dma_log_get_total() { return cd_dma_log_total; }

// index counts loads since the log began, not ring slots. An index not yet reached or already
// overwritten sets the tag to -1 and leaves addr and length unwritten, so callers must look at the
// tag first.
void cd_dma_log_get_entry(uint32_t index, int32_t* tag, uint32_t* addr, uint32_t* length) {
  bool too_old = cd_dma_log_total > kCdDmaLogRecords && index < cd_dma_log_total - kCdDmaLogRecords;
  if (index >= cd_dma_log_total || too_old) {
    if (tag) *tag = -1;
    return;
  }
  const CdDmaLogRecord& r = cd_dma_log[index % kCdDmaLogRecords];
  if (tag) *tag = r.tag;
  if (addr) *addr = r.addr;
  if (length) *length = r.length;
}

// --- snapshot ---

namespace {
// Writes little-endian bytes with no padding and no bounds check; the caller's buffer must hold
// dma_snapshot_bytes().
struct Writer {
  uint8_t* p;
  void u8(uint32_t v) { *p++ = (uint8_t)v; }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; i++) *p++ = (uint8_t)(v >> (8 * i));
  }
};
struct Reader {
  const uint8_t* p;
  uint8_t u8() { return *p++; }
  uint32_t u32() {
    uint32_t v = p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
    p += 4;
    return v;
  }
};
// Offset of the walker: 7 channels * 12 bytes, 8 for DPCR and DICR, and 3 jobs * 18 bytes make 84
// + 8 + 54 = 146. It must follow any change to what dma_snapshot_write puts before the walker.
constexpr uint32_t kWalkerOffset = 146;
}  // namespace

uint32_t dma_snapshot_bytes() { return kDmaSnapshotBytes; }

static void job_write(Writer& w, const DmaAsyncJob& j) {
  w.u8(j.active);
  w.u8(j.started);
  w.u32(j.total);
  w.u32(j.left);
  w.u32(j.credit);
  w.u32(j.extra);
}

static DmaAsyncJob job_read(Reader& r) {
  DmaAsyncJob j;
  j.active = r.u8();
  j.started = r.u8();
  j.total = r.u32();
  j.left = r.u32();
  j.credit = r.u32();
  j.extra = r.u32();
  return j;
}

// Stores the state needed to resume transfers; traces, statistics, the load log and the start PCs
// are not part of it. Field order and widths are the format, and dma_snapshot_read must consume
// them in the same order.
void dma_snapshot_write(uint8_t* buf) {
  Writer w{buf};
  for (const auto& c : channels) {
    w.u32(c.madr);
    w.u32(c.bcr);
    w.u32(c.chcr);
  }
  w.u32(dpcr);
  w.u32(dicr);
  job_write(w, mdec_async[0]);
  job_write(w, mdec_async[1]);
  job_write(w, cdrom_async);
  // Walker: the position inside a node is kept as a word index of the node.
  const DmaGpuLlWalker& l = gpu_linked_list;
  uint32_t node = l.phase == 1 ? l.cur_addr : l.node_addr, count = l.words_left, idx = 0;
  if (l.phase == 3) {
    // With the node at 0x1000 and the next word at 0x100C, idx is (0xC - 4) / 4 = 2; with 3 words
    // left, count is 5. The mask keeps the difference right if the node wraps past the end of a 2
    // MB RAM.
    idx = ((l.cur_addr - l.node_addr - 4) & 0x1FFFFCu) >> 2;
    count = idx + l.words_left;
  }
  w.u8(l.active);
  w.u8((uint32_t)l.phase);
  w.u8(1);
  w.u8((uint32_t)l.error);
  w.u32(l.start_addr);
  w.u32(node);
  w.u32(l.next_addr);
  w.u32(count);
  w.u32(idx);
  w.u32(l.cycles_to_next);
  w.u32(l.nodes);
  w.u32(l.node_limit);
  w.u32(ll_words_sent);
  w.u32((uint32_t)l.rank);
  for (const auto& d : delayed_complete) {
    w.u8(d.pending);
    w.u32(d.words);
    w.u32(d.cycles_left);
  }
}

int dma_snapshot_validate(const uint8_t* buf, uint32_t size) {
  if (!buf || size != kDmaSnapshotBytes) return 0;
  Reader r{buf + kWalkerOffset};
  r.u8();
  uint32_t phase = r.u8();
  // Skips the accepted and error bytes and three words, the start, node and next addresses, to
  // reach count and idx.
  r.p += 2 + 12;
  uint32_t count = r.u32(), idx = r.u32();
  // idx may not exceed count, or the subtraction in dma_snapshot_read would wrap to a huge number
  // of words left.
  return (idx <= count && phase <= 3) ? 1 : 0;
}

int dma_snapshot_read(const uint8_t* buf, uint32_t size) {
  // Checked before anything is overwritten, so a rejected snapshot leaves the running state as it
  // was.
  if (!dma_snapshot_validate(buf, size)) return 0;
  bool was_walking = gpu_linked_list.active != 0;
  Reader r{buf};
  for (auto& c : channels) {
    c.madr = r.u32();
    c.bcr = r.u32();
    c.chcr = r.u32();
  }
  dpcr = r.u32();
  // Bit 31 is derived by dicr_read and must not get into the stored value.
  dicr = r.u32() & 0x7FFFFFFFu;
  mdec_async[0] = job_read(r);
  mdec_async[1] = job_read(r);
  cdrom_async = job_read(r);
  DmaGpuLlWalker& l = gpu_linked_list;
  memset(&l, 0, sizeof l);
  l.active = r.u8();
  l.phase = r.u8();
  r.u8();  // nodes are always accepted
  l.error = r.u8();
  l.start_addr = r.u32();
  uint32_t node = r.u32();
  l.next_addr = r.u32();
  uint32_t count = r.u32(), idx = r.u32();
  l.cycles_to_next = r.u32();
  l.nodes = r.u32();
  l.node_limit = r.u32();
  ll_words_sent = r.u32();
  l.rank = (int32_t)r.u32();
  l.node_addr = node;
  l.words_left = count - idx;
  // Inside a node the address is rebuilt from the index: node 0x1000 with idx 2 gives 0x1000 + 4 +
  // 8 = 0x100C before it is resolved. In the other phases the walker stands at the node itself.
  l.cur_addr = l.phase == 3 ? psx_mod_gpu_dma_resolve_address(node + 4 + 4 * idx) : node;
  for (auto& d : delayed_complete) {
    d.pending = r.u8();
    d.words = r.u32();
    d.cycles_left = r.u32();
  }
  // The GPU side keeps its own state for an open list. The old walk is closed first, using the
  // flag saved before the walker was overwritten, then a restored one is opened and prepassed, and
  // the saved rank is put in last.
  if (was_walking) gpu_ws_end_linked_list();
  if (l.active) {
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(l.start_addr);
    gpu_ws_restore_linked_list_rank(l.rank);
  }
  return 1;
}

// --- diagnostics ---

void dma_debug_get_state(DmaDebugState* out) {
  if (!out) return;
  *out = DmaDebugState{};
  out->dpcr = dpcr;
  out->dicr = dicr_read();
  for (uint32_t n = 0; n < kDmaChannels; n++) {
    DmaDebugChannel& d = out->ch[n];
    d.madr = channels[n].madr;
    d.bcr = channels[n].bcr;
    d.chcr = channels[n].chcr;
    const DmaAsyncJob* j = n < 2 ? &mdec_async[n] : n == 3 ? &cdrom_async : nullptr;
    if (j && j->active) {
      d.job_active = 1;
      d.words_left = j->left;
      d.credit = j->credit;
    } else if (delayed_complete[n].pending) {
      d.job_active = 1;
      d.words_left = delayed_complete[n].words;
      d.credit = delayed_complete[n].cycles_left;
    }
  }
  out->walker_active = gpu_linked_list.active != 0;
  out->walker_phase = (uint32_t)gpu_linked_list.phase;
  out->walker_cur_addr = gpu_linked_list.cur_addr;
  out->walker_nodes = gpu_linked_list.nodes;
  out->walker_words_sent = ll_words_sent;
}

// Hands out the live ring, not a copy. The return value is the number of records written since the
// last reset, so the newest is at (value - 1) % kDmaTraceRecords and 0 means there are none.
uint64_t dma_debug_get_trace(const DmaTraceRecord** out) {
  if (out) *out = dma_trace;
  return dma_trace_seq;
}
void dma_debug_clear_trace() { dma_trace_seq = 0; }

void dma_debug_get_gpu_ot_stats(DmaGpuOtStats* out) {
  if (!out) return;
  *out = gpu_ot_stats;
  // These two are filled in from the live walker and channel at the time of the call.
  out->walker_active = gpu_linked_list.active != 0;
  out->initiator_pc = s_dma_ch_initiator_pc[2];
}

uint64_t dma_debug_get_gpu_hold(DmaHoldStats* stats, const DmaHoldRecord** ring) {
  if (stats) *stats = s_hold_stats;
  if (ring) *ring = s_hold_ring;
  return s_hold_seq;
}

uint64_t dma_debug_get_cdrom_history(const DmaCdHistoryRecord** ring) {
  if (ring) *ring = cdrom_dma_history;
  return cdrom_dma_history_seq;
}
void dma_debug_clear_cdrom_history() {
  cdrom_dma_history_seq = 0;
  // Also abandons the record of a transfer in progress: its remaining words and its end are then
  // ignored by the history, while the transfer itself goes on.
  cdrom_dma_history_active = 0;
}

int dma_debug_json(char* buf, size_t cap) {
  int n = snprintf(buf, cap, "{\"dpcr\":%u,\"dicr\":%u,\"channels\":[", dpcr, dicr_read());
  for (uint32_t c = 0; c < kDmaChannels && n >= 0; c++) {
    // n counts the full text as if it had fitted, while used stops at cap. With a cap of 100 and n
    // at 130, the next call gets a size of 0 and only adds to the count. A result of cap or more
    // therefore tells the caller that the text was cut off.
    size_t used = (size_t)n < cap ? (size_t)n : cap;
    n += snprintf(buf + used, cap - used, "%s{\"madr\":%u,\"bcr\":%u,\"chcr\":%u,\"delayed\":%u,\"cycles_left\":%u}",
                  c ? "," : "", channels[c].madr, channels[c].bcr, channels[c].chcr, delayed_complete[c].pending,
                  delayed_complete[c].cycles_left);
  }
  size_t used = (size_t)n < cap ? (size_t)n : cap;
  n += snprintf(buf + used, cap - used,
                "],\"mdec_in_left\":%u,\"mdec_out_left\":%u,\"cdrom_left\":%u,\"ll_active\":%d,\"ll_nodes\":%u,"
                "\"walks\":%llu,\"trace_seq\":%llu,\"holds\":%llu}",
                mdec_async[0].left, mdec_async[1].left, cdrom_async.left, gpu_linked_list.active,
                gpu_linked_list.nodes, (unsigned long long)gpu_ot_stats.walks, (unsigned long long)dma_trace_seq,
                (unsigned long long)s_hold_stats.holds);
  return n;
}
