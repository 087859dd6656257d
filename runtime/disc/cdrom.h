// CD-ROM drive: the controller the guest programs through four byte ports
// at 0x1F801800..0x1F801803 (index register, parameter and response FIFOs,
// interrupt enable and flag, request register), its command set with first
// and second responses, data reads into DMA channel 3, XA-ADPCM and CD-DA
// audio to the sound unit, the tray and lid, the multi-disc roster, read
// speed settings, the snapshot section and diagnostics.
//
// Everything runs on the emulation thread; no locks. Times are guest cycles
// against psx_cycle_count.
#pragma once
#include <cstddef>
#include <cstdint>

// --- registers, commands, time walk -------------------------------------
void cdrom_init(const char* disc_path);  // reset; with a path, (re)mount that disc
void cdrom_init();                       // reset, keeping the mounted disc
void cdrom_reset();                      // same as cdrom_init()
// Fills the drive's register window and scheduler entry in the core's device
// table (cdrom_init does it).
void cdrom_attach_to_core();
uint32_t cdrom_read(uint32_t addr);      // byte at 0x1F801800-0x1F801803
void cdrom_write(uint32_t addr, uint32_t value);  // low byte used
void cdrom_advance(uint32_t cycles);
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);  // 0xFFFFFFFF: nothing pending
void cdrom_tick();
int cdrom_has_disc();

// --- data reads and DMA channel 3 ---------------------------------------
bool cdrom_dma_ready();
uint32_t cdrom_dma_read();
uint32_t cdrom_dma_sector_word_count();
int32_t cdrom_get_delivered_lba();
int32_t cdrom_get_setloc_lba();
int32_t cdrom_get_stream_start_lba();
uint64_t cdrom_get_stream_generation();
int cdrom_data_read_active();
// Mod runtime: complete a whole ReadN stream, or feed its next sector, from
// resident data when the drive is in the plain state these require.
typedef int (*CdromResidentCallback)(void* user);
int cdrom_resident_complete_read(uint32_t start_lba, uint32_t count, const uint8_t* expected_last_2048,
                                 CdromResidentCallback cb, void* user);
int cdrom_resident_feed_sector(uint32_t lba, const uint8_t* data_2048);

// --- audio ----------------------------------------------------------------
int cdrom_xa_stream_active();
int cdrom_fmv_stream_pending();

// --- tray, roster, speed --------------------------------------------------
void debug_force_cd_reinsert();
void cdrom_disc_roster_set(const char* const* paths, int count, int selected);
int cdrom_disc_roster_count();
const char* cdrom_disc_roster_path(int index);
int cdrom_disc_selected();
int cdrom_disc_select(int index);
int cdrom_mounted_sector_count();
int cdrom_mounted_track_count();
void cdrom_set_speed(int divisor);
void cdrom_set_game_speed(int divisor);
void cdrom_notify_game_started();
void cdrom_set_instant_rate(int rate);
int cdrom_get_instant_rate();
void cdrom_register_warm_route(int32_t arm_lba, const int32_t* entries, int count, int rate);
void cdrom_warm_route_set_enabled(int enabled);
void cdrom_warm_route_stats_json(char* buf, int size);
struct CdLoadBurst {
  uint32_t first_frame;
  uint32_t last_frame;
  uint64_t first_tick;
  uint64_t last_tick;
  uint32_t sectors;
  int32_t rate;
  int32_t divisor;
};
int cdrom_get_bursts(CdLoadBurst* out, int capacity);
int cdrom_get_burst_total();
// Response interrupts raised while the previous one was still unacknowledged:
// how many, and the first and last such replacement.
struct CdIrqOverwrite {
  uint8_t prev_int, new_int;
  uint32_t frame;
};
uint64_t cdrom_get_irq_overwrites(CdIrqOverwrite* first, CdIrqOverwrite* last);
int cdrom_load_in_progress();
void cdrom_accelerate_after_savestate();
void cdrom_savestate_boost_vblank();
int cdrom_savestate_cd_wait_active();
int cdrom_savestate_boost_vblanks_remaining();
struct CdTimingRecord {
  uint64_t sequence;
  uint64_t due;
  uint64_t produced;
  uint64_t armed;
  uint64_t exposed;
  uint32_t frame;
  int32_t lba;
  uint8_t flags;  // 0x01 delivered, 0x02 DMA refill, 0x04 deferred, 0x08 lost, 0x10 armed, 0x20 exposed
};
void cdrom_timing_reset();
uint64_t cdrom_timing_total();
int cdrom_timing_record(uint64_t sequence, CdTimingRecord* out);
void cdrom_timing_stats_json(char* buf, int size);

// --- snapshot section -----------------------------------------------------
uint32_t cdrom_snapshot_bytes();
void cdrom_snapshot_write(uint8_t* buf);
int cdrom_snapshot_validate(const uint8_t* buf, size_t size);
int cdrom_snapshot_read(const uint8_t* buf, size_t size);
void cdrom_resync_deadlines_after_restore();

// --- diagnostics ----------------------------------------------------------
struct CdTraceEntry {
  uint64_t sequence;
  uint32_t a, b;
  uint32_t func_addr, last_store_pc, frame, i_stat;
  uint8_t kind, c;
  uint8_t index_reg, stat_reg, irq_enable, irq_flag, param_count, response_read, response_count, fifo_unread,
      request_reg, mode_reg, pending_cmd, pending_active, reading, read_cmd;
  int32_t fifo_pos, fifo_size, pending_due_in, read_delay;
};
struct CdCommandHistoryEntry {
  uint64_t sequence;
  uint64_t cycle;
  uint32_t frame, func_addr, last_store_pc, i_stat;
  uint8_t kind, command, param_count, params[16];
  uint8_t stat, request, irq_enable, irq_flag, mode, seek_min, seek_sec, seek_sect, read_min, read_sec, read_sect,
      read_cmd, reading, pending_cmd, pending_active, queued_cmd, queued_valid, response_count, response[16];
};
struct CdSectorInfo {
  uint8_t header_mode, file, channel, submode, coding, delivered, xa_result, not_data;
};
struct CdSectorHistoryEntry {
  uint64_t sequence;
  int32_t lba, size;
  uint32_t frame;
  uint8_t mode, raw_ok;
  CdSectorInfo info;
  uint16_t stored;
  uint8_t bytes[128];
};
struct CdDebugSnapshot {
  uint64_t trace_seq;
  uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg, seek_min, seek_sec, seek_sect, pending_cmd,
      queued_cmd, queued_valid, queued_count;
  int32_t disc_ready, param_count, response_read, response_count, fifo_pos, fifo_unread, fifo_size, reading, read_min,
      read_sec, read_sect;
  uint8_t read_cmd, filter_file, filter_channel, cd_muted;
  int32_t read_delay, present_in, pending_active, pending_due_in, pending_second, speed_divisor;
  uint32_t i_stat;
  int32_t last_sector_lba, last_sector_size;
  uint32_t last_sector_frame;
  uint8_t last_sector_mode, last_sector_have_raw;
  uint64_t int1_pended, int1_lost, ring_starved, ring_dropped, accel_consumer_waits, accel_consumer_wait_cycles;
  uint8_t pending_dataready;
  // Steps at which the read-stream timer was held back because the guest
  // had not taken the previous sector yet (accelerated reads and warm
  // routes together), and the guest cycles held.
  uint64_t read_hold_events, read_hold_cycles;
};
struct CdLastSectorInfo {
  int32_t fifo_unread, fifo_pos, fifo_size, lba, size;
  uint32_t frame;
  uint8_t mode, have_raw;
};
constexpr uint32_t kCdTraceEntries = 65536;
constexpr uint32_t kCdCommandHistoryEntries = 8192;
constexpr uint32_t kCdSectorHistoryEntries = 8192;
void cdrom_debug_snapshot(CdDebugSnapshot* out);
uint64_t cdrom_debug_get_trace(const CdTraceEntry** out);
void cdrom_debug_clear_trace();
uint64_t cdrom_debug_get_command_history(const CdCommandHistoryEntry** out);
void cdrom_debug_clear_command_history();
uint64_t cdrom_debug_get_sector_history(const CdSectorHistoryEntry** out);
void cdrom_debug_clear_sector_history();
uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t max_bytes, uint8_t* out, CdLastSectorInfo* info);
uint64_t cdrom_get_dataready_fires();
// Interrupt requests the drive raised at the interrupt controller.
uint64_t cdrom_get_irq_delivered();
