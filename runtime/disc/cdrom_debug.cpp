// CD-ROM diagnostics: the per-event trace (65536 entries), the command
// history (8192) and the sector history (8192), the debug record, the copy
// of the last sector and the anomaly counters. Rings are static arrays
// indexed by sequence modulo their size; recording never allocates. Nothing
// here changes the drive's behaviour.
#include "runtime/disc/cdrom_internal.h"

#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/core/core_hooks.h"

#include <cstdio>

#include <algorithm>
#include <cstring>

// Records what the drive is doing and hands it to readers. The drive's modules call cd_trace,
// cd_command_history and cd_sector_history, which copy current registers from cd into the slot
// chosen by a running sequence number. Readers get a pointer to the live ring and the number of
// records made since the last clear, and work out from it which slots are filled and which is
// oldest. The snapshot, the last-sector copy and the bisect line read cd directly at the time of
// the call.
static CdTraceEntry cdrom_trace[kCdTraceEntries];
static uint64_t cdrom_trace_seq;
static CdCommandHistoryEntry command_history[kCdCommandHistoryEntries];
static uint64_t command_history_seq;
static CdSectorHistoryEntry sector_history[kCdSectorHistoryEntries];
static uint64_t sector_history_seq;

// Cycles until the pending command falls due. A 0 stands both for nothing pending and for already
// due; the test also keeps the unsigned subtraction from wrapping.
static int32_t pending_due_in() {
  uint64_t now = cd_now();
  if (!cd.pending.active || cd.pending.due <= now) return 0;
  return int32_t(std::min<uint64_t>(cd.pending.due - now, 0x7FFFFFFF));
}

// Fills the slot field by field without clearing it first, so a field added to the entry has to be
// set here or it keeps the value from 65536 events earlier. The caller picks the letter in kind
// and with it what a, b and c mean.
void cd_trace(char kind, uint32_t a, uint32_t b, uint8_t c) {
  uint64_t seq = cdrom_trace_seq++;
  CdTraceEntry& e = cdrom_trace[seq % kCdTraceEntries];
  e.sequence = seq;
  e.a = a;
  e.b = b;
  e.func_addr = g_debug_current_func_addr;
  e.last_store_pc = g_debug_last_store_pc;
  e.frame = uint32_t(s_frame_count);
  e.i_stat = psx_irq_stat();
  e.kind = uint8_t(kind);
  e.c = c;
  e.index_reg = cd.index_reg;
  e.stat_reg = cd.stat_reg;
  e.irq_enable = cd.irq_enable;
  e.irq_flag = cd.irq_flag;
  e.param_count = uint8_t(cd.param_count);
  e.response_read = uint8_t(cd.response_read);
  e.response_count = uint8_t(cd.response_count);
  e.fifo_unread = cd_fifo_unread() ? 1 : 0;
  e.request_reg = cd.request_reg;
  e.mode_reg = cd.mode_reg;
  e.pending_cmd = cd.pending.cmd;
  e.pending_active = uint8_t(cd.pending.active);
  e.reading = uint8_t(cd.reading);
  e.read_cmd = cd.read_cmd;
  e.fifo_pos = cd.s_data_fifo.position;
  e.fifo_size = cd.s_data_fifo.size;
  e.pending_due_in = pending_due_in();
  e.read_delay = cd.read_delay;
}

// Registers are stored as they stand at the call, so moving a call across a register change alters
// what the record shows. The slot is cleared first, which leaves unused parameter and response
// bytes zero, also when params is null.
void cd_command_history(char kind, uint8_t cmd, const uint8_t* params, int count) {
  uint64_t seq = command_history_seq++;
  CdCommandHistoryEntry& e = command_history[seq % kCdCommandHistoryEntries];
  e = CdCommandHistoryEntry{};
  e.sequence = seq;
  e.cycle = cd_now();
  e.frame = uint32_t(s_frame_count);
  e.func_addr = g_debug_current_func_addr;
  e.last_store_pc = g_debug_last_store_pc;
  e.i_stat = psx_irq_stat();
  e.kind = uint8_t(kind);
  e.command = cmd;
  e.param_count = uint8_t(std::clamp(count, 0, 16));
  if (params) std::memcpy(e.params, params, e.param_count);
  e.stat = cd.stat_reg;
  e.request = cd.request_reg;
  e.irq_enable = cd.irq_enable;
  e.irq_flag = cd.irq_flag;
  e.mode = cd.mode_reg;
  e.seek_min = cd.seek_min;
  e.seek_sec = cd.seek_sec;
  e.seek_sect = cd.seek_sect;
  e.read_min = uint8_t(cd.read_min);
  e.read_sec = uint8_t(cd.read_sec);
  e.read_sect = uint8_t(cd.read_sect);
  e.read_cmd = cd.read_cmd;
  e.reading = cd.reading ? 1 : 0;
  e.pending_cmd = cd.pending.cmd;
  e.pending_active = cd.pending.active ? 1 : 0;
  e.queued_cmd = cd.queued_cmd.cmd;
  e.queued_valid = cd.queued_cmd.valid ? 1 : 0;
  e.response_count = uint8_t(std::clamp(cd.response_count, 0, 16));
  std::memcpy(e.response, cd.response_fifo, e.response_count);
}

// size keeps the full length while at most the first 128 bytes are stored: a 2340-byte sector has
// size 2340 and stored 128.
void cd_sector_history(int32_t lba, int32_t size, int raw_ok, const CdSectorInfo& info, const uint8_t* bytes) {
  uint64_t seq = sector_history_seq++;
  CdSectorHistoryEntry& e = sector_history[seq % kCdSectorHistoryEntries];
  e = CdSectorHistoryEntry{};
  e.sequence = seq;
  e.lba = lba;
  e.size = size;
  e.frame = uint32_t(s_frame_count);
  e.mode = cd.mode_reg;
  e.raw_ok = uint8_t(raw_ok);
  e.info = info;
  e.stored = uint16_t(std::clamp(size, 0, 128));
  if (bytes) std::memcpy(e.bytes, bytes, e.stored);
}

// Empties the three rings and restarts their sequences at 0; the counters of deferred, lost and
// starved sectors keep their values.
void cd_debug_reset() {
  cdrom_debug_clear_trace();
  cdrom_debug_clear_command_history();
  cdrom_debug_clear_sector_history();
}

// Does nothing for a null pointer. Due times are turned into cycles from now, with 0 for one that
// is unset or already past, so a reader needs no absolute clock.
void cdrom_debug_snapshot(CdDebugSnapshot* o) {
  if (!o) return;
  *o = CdDebugSnapshot{};
  uint64_t now = cd_now();
  o->trace_seq = cdrom_trace_seq;
  o->index_reg = cd.index_reg;
  o->stat_reg = cd.stat_reg;
  o->request_reg = cd.request_reg;
  o->irq_enable = cd.irq_enable;
  o->irq_flag = cd.irq_flag;
  o->mode_reg = cd.mode_reg;
  o->seek_min = cd.seek_min;
  o->seek_sec = cd.seek_sec;
  o->seek_sect = cd.seek_sect;
  o->pending_cmd = cd.pending.cmd;
  o->queued_cmd = cd.queued_cmd.cmd;
  o->queued_valid = uint8_t(cd.queued_cmd.valid);
  o->queued_count = uint8_t(cd.queued_cmd.count);
  o->disc_ready = cd_disc_ready() ? 1 : 0;
  o->param_count = cd.param_count;
  o->response_read = cd.response_read;
  o->response_count = cd.response_count;
  o->fifo_pos = cd.s_data_fifo.position;
  o->fifo_unread = cd_fifo_unread() ? 1 : 0;
  o->fifo_size = cd.s_data_fifo.size;
  o->reading = cd.reading;
  o->read_min = cd.read_min;
  o->read_sec = cd.read_sec;
  o->read_sect = cd.read_sect;
  o->read_cmd = cd.read_cmd;
  o->filter_file = cd.filter_file;
  o->filter_channel = cd.filter_channel;
  o->cd_muted = cd.cd_muted;
  o->read_delay = cd.read_delay;
  o->present_in = cd.cdrom_irq_present_due > now ? int32_t(std::min<uint64_t>(cd.cdrom_irq_present_due - now, 0x7FFFFFFF)) : 0;
  o->pending_active = cd.pending.active;
  o->pending_due_in = pending_due_in();
  o->pending_second = cd.pending.second;
  o->speed_divisor = g_disc_speed_divisor;
  o->i_stat = psx_irq_stat();
  o->last_sector_lba = cd.last_sector_lba;
  o->last_sector_size = cd.last_sector_size;
  o->last_sector_frame = cd.last_sector_frame;
  o->last_sector_mode = cd.last_sector_mode;
  o->last_sector_have_raw = cd.last_sector_have_raw;
  o->int1_pended = s_int1_pended;
  o->int1_lost = s_int1_lost;
  o->ring_starved = s_ring_starved;
  o->ring_dropped = s_ring_dropped;
  o->accel_consumer_waits = s_accel_consumer_waits;
  o->accel_consumer_wait_cycles = s_accel_consumer_wait_cycles;
  o->pending_dataready = cd.pending_dataready;
  uint64_t warm_steps, warm_cycles;
  cd_warm_route_waits(&warm_steps, &warm_cycles);
  // Adds the two ways cd_stream_timer can hold back a read: its own wait for a busy guest and the
  // hold of a warm route. It takes one branch or the other in a call, so no step is counted twice.
  o->read_hold_events = s_accel_consumer_waits + warm_steps;
  o->read_hold_cycles = s_accel_consumer_wait_cycles + warm_cycles;
}

// Returns the running total, not the number of entries held. After 70000 events the ring holds
// sequences 4464 to 69999, the oldest in slot 4464, which is the next to be overwritten. Before
// the first 65536 events the slots from the total onwards are still zero.
uint64_t cdrom_debug_get_trace(const CdTraceEntry** out) {
  if (out) *out = cdrom_trace;
  return cdrom_trace_seq;
}

void cdrom_debug_clear_trace() {
  std::memset(cdrom_trace, 0, sizeof(cdrom_trace));
  cdrom_trace_seq = 0;
}

uint64_t cdrom_debug_get_command_history(const CdCommandHistoryEntry** out) {
  if (out) *out = command_history;
  return command_history_seq;
}

// Entries and sequence restart together, so a reader that remembers an earlier total sees the
// count go backwards.
void cdrom_debug_clear_command_history() {
  std::memset(command_history, 0, sizeof(command_history));
  command_history_seq = 0;
}

uint64_t cdrom_debug_get_sector_history(const CdSectorHistoryEntry** out) {
  if (out) *out = sector_history;
  return sector_history_seq;
}

void cdrom_debug_clear_sector_history() {
  std::memset(sector_history, 0, sizeof(sector_history));
  sector_history_seq = 0;
}

// info is filled in even when no bytes can be copied. The copy is cut at the end of the sector:
// with size 2048, offset 2000 and max 100 it copies 48 bytes and returns 48. An offset at or past
// the end returns 0.
uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t max, uint8_t* out, CdLastSectorInfo* info) {
  if (info) {
    info->fifo_unread = cd_fifo_unread() ? 1 : 0;
    info->fifo_pos = cd.s_data_fifo.position;
    info->fifo_size = cd.s_data_fifo.size;
    info->lba = cd.last_sector_lba;
    info->size = cd.last_sector_size;
    info->frame = cd.last_sector_frame;
    info->mode = cd.last_sector_mode;
    info->have_raw = cd.last_sector_have_raw;
  }
  if (!out || cd.last_sector_size <= 0 || offset >= uint32_t(cd.last_sector_size)) return 0;
  uint32_t n = std::min(max, uint32_t(cd.last_sector_size) - offset);
  std::memcpy(out, cd.last_sector_buffer + offset, n);
  return n;
}

uint64_t cdrom_get_dataready_fires() { return s_dataready_fires; }

// b is not read when n is 0 or less. A further entry needs up to three characters and the
// terminator, hence the test for room. Sixteen bytes take 2 + 15 × 3 = 47 characters, so the
// 64-byte buffers of cd_bisect_line hold a full list.
static void hex_list(char* out, size_t cap, const uint8_t* b, int n) {
  if (n <= 0) {
    std::snprintf(out, cap, "-");
    return;
  }
  size_t at = 0;
  for (int i = 0; i < n && at + 4 < cap; i++) at += size_t(std::snprintf(out + at, cap - at, i ? ",%02x" : "%02x", b[i]));
}

void cd_bisect_line(const char* tag, uint8_t cmd, const uint8_t* params, int count) {
  if (!psx_core_netplay_cd_bisect_active()) return;
  count = std::clamp(count, 0, 16);
  int rn = std::clamp(cd.response_count, 0, 16);
  char ps[64], rs[64];
  hex_list(ps, sizeof(ps), params, count);
  hex_list(rs, sizeof(rs), cd.response_fifo, rn);
  int tracks = (cmd == 0x13 && iso_handle) ? iso_cdda_track_count(iso_handle) : 0;
  // Stays -1 for commands other than 0x14. There the parameter is a BCD track number, 0x12 meaning
  // 12; 0xAA or track 0 gives the sector count of the disc, and an absent disc gives 0.
  int td = -1;
  if (cmd == 0x14 && count >= 1) {
    int track = (params[0] >> 4) * 10 + (params[0] & 15);
    if (!iso_handle) td = 0;
    else if (params[0] == 0xAA || track == 0) td = int(iso_cdda_sector_count(iso_handle));
    else td = int(iso_cdda_track_start_lba(iso_handle, track));
  }
  std::fprintf(stderr,
               "tolvane: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s irq_f=%02x "
               "mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d rMSF=%02d:%02d:%02d tracks=%d "
               "td_lba=%d resim=%d\n",
               tag, psx_core_netplay_sim_tick(), (unsigned long long)cd_now(), interrupts_get_cycles_since_vblank(), cmd, count,
               ps, cd.stat_reg, rn, rs, cd.irq_flag, cd.mode_reg, cd.reading ? 1 : 0, cd.pending.active ? 1 : 0,
               pending_due_in(), cd.pending.active ? cd.pending.cmd : 0, cd.seek_min, cd.seek_sec, cd.seek_sect,
               cd.s_setloc_lba, cd.read_min, cd.read_sec, cd.read_sect, tracks, td,
               psx_sim_rerun() ? 1 : 0);
  // Flushed at once, so the line is not lost if the process stops soon after.
  std::fflush(stderr);
}
