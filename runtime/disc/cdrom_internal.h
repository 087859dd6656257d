// State shared by the modules of the CD-ROM drive.
//
// cdrom.cpp owns the registers, the command set, the interrupt presentation
// and the time walk; cdrom_read.cpp the read stream, sector ring, data FIFO
// and DMA; cdrom_audio.cpp XA-ADPCM and CD-DA; cdrom_tray.cpp the lid,
// roster, speed settings, warm routes, load bursts and timing records;
// cdrom_snapshot.cpp the snapshot section; cdrom_debug.cpp the trace and
// history rings. All of the drive's state is the one record `cd`, so a
// reset is a single assignment and nothing hides in function statics.
// Nothing outside runtime/disc includes this header.
#pragma once
#include <cstdint>

#include "runtime/disc/cdrom.h"
#include "runtime/disc/iso_disc.h"

constexpr uint64_t kCdIrqPresentDelay = 5000;       // response raised → visible to the interrupt controller
constexpr uint64_t kCdDeferredIrqDelay = 500;       // acknowledge → deferred data-ready interrupt
constexpr int32_t kCdSectorSingle = 451584;         // one sector at single speed (75 a second)
constexpr int32_t kCdSectorDouble = 225792;
constexpr int32_t kCdFrameCycles = 564480;          // one NTSC video frame
constexpr int32_t kCdMinDelay = 500;
constexpr uint64_t kCdLidCycleCycles = 67737600;    // two seconds with the lid open
constexpr uint32_t kCdSlotBytes = 2340;
constexpr int kCdRingSlots = 8;
constexpr int kCdMaxRoster = 8;
constexpr int kCdRosterPathBytes = 1024;
constexpr int kCdMaxWarmRoutes = 16;
constexpr int kCdWarmRouteEntries = 64;
constexpr int kCdBurstRing = 128;
constexpr uint32_t kCdTimingRing = 4096;

struct CdSectorSlot {
  uint8_t data[kCdSlotBytes];
  int32_t size;      // bytes valid, 0 empty
  int32_t position;  // next byte the guest reads
};

struct CdWarmRoute {
  int32_t arm_lba;
  int32_t entries[kCdWarmRouteEntries];
  int32_t count;
  int32_t rate;
};

struct CdState {
  // Controller registers.
  uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
  uint8_t param_fifo[16];
  int32_t param_count;
  uint8_t response_fifo[16];
  int32_t response_count, response_read;
  struct {
    uint8_t cmd;
    uint8_t params[16];
    int32_t count;
    int32_t valid;
  } queued_cmd;
  struct {
    uint8_t cmd;
    int32_t active;
    int32_t second;
    uint64_t due;
  } pending;
  uint64_t cdrom_irq_present_due;
  uint32_t cdrom_irq_generation;
  int32_t cdrom_intc_request_latched;
  uint32_t cdrom_intc_latched_generation;

  // Seek target and read position.
  uint8_t seek_min, seek_sec, seek_sect;
  int32_t s_setloc_lba, setloc_pending, setloc_seek_far;
  int32_t read_min, read_sec, read_sect;

  // Read stream, sector ring and data FIFO.
  CdSectorSlot s_data_fifo;
  CdSectorSlot s_sector_ring[kCdRingSlots];
  int32_t s_ring_write, s_ring_read;
  int32_t reading;
  uint8_t read_cmd;
  int32_t read_delay;
  uint64_t s_stream_generation;
  uint8_t pending_dataready, pending_dataready_stat;
  int32_t pending_dataready_slot;
  uint64_t pending_present_due;
  int32_t s_accel_block_accum;
  uint8_t last_sector_buffer[kCdSlotBytes];
  int32_t last_sector_lba, last_sector_size;
  uint32_t last_sector_frame;
  uint8_t last_sector_mode, last_sector_have_raw, last_sector_raw_mode;
  uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;

  // Audio.
  uint8_t filter_file, filter_channel, cd_muted;
  int32_t xa_stream_active;
  uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;
  int32_t xa_hist_l[2], xa_hist_r[2];
  int32_t xa_data_end_pending;
  uint8_t cd_pending_vol[4], cd_decode_vol[4];
  int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending;
  uint64_t cdda_sectors_played;

  // Lid.
  struct {
    uint64_t close_time;
    uint8_t open;
    uint8_t reported_open;
  } s_lid;
  int32_t s_lid_irq_pending;

  // Timing records.
  uint64_t s_cd_timing_next_due;
  int64_t s_cd_timing_pending_seq, s_cd_timing_irq_seq;
};

extern CdState cd;
extern IsoDisc* iso_handle;

// Settings and long-lived statistics that a reset keeps (owned by the tray
// module); the divisor is reset to 1 by cdrom_init.
extern int32_t g_disc_speed_divisor, g_game_divisor, g_instant_max_per_frame;
extern uint64_t s_ring_starved, s_ring_dropped, s_int1_pended, s_int1_lost, s_dataready_fires;
extern uint64_t s_accel_consumer_waits, s_accel_consumer_wait_cycles;

uint64_t cd_now();
inline bool cd_disc_ready() { return iso_handle != nullptr && !cd.s_lid.open; }
inline int32_t cd_msf_lba(int32_t m, int32_t s, int32_t f) { return (m * 60 + s) * 75 + f - 150; }
int32_t cd_read_lba();
void cd_set_read_lba(int32_t lba);
inline uint8_t cd_bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

// cdrom.cpp
void cd_raise(uint8_t type);
void cd_resp_reset();
void cd_resp(uint8_t byte);
// A sector count as three BCD response bytes: minutes (mod 100), seconds, sectors.
void cd_resp_msf(uint32_t frames);
void fire_cdrom_irq();
void present_cdrom_irq();
int32_t cd_scaled_delay(int32_t base);
void cd_stop_cdda();
void cd_reset_xa();
void cd_lid_response();  // status 0x11, type 5 [0x11, 0x08]
void cd_data_end_response();  // type 4 [stat]: a stream or CD-DA track reached its end

// cdrom_read.cpp
void cd_stop_stream();
void cd_clear_ring_and_fifo();
void start_read_stream(uint8_t cmd);
int read_sector_at_with_raw(int32_t m, int32_t s, int32_t f, const uint8_t* raw);
int deliver_read_sector_with_raw(const uint8_t* raw);
void cd_fifo_load(bool only_unread);
void cd_request_write(uint8_t value);
uint8_t cd_data_port_read();
void cd_stream_timer(uint32_t elapsed);
void cd_read_reset();
bool cd_fifo_unread();

// cdrom_audio.cpp
int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, CdSectorInfo* info);
void process_cdda_stream(uint32_t elapsed);
void cd_apply_volume(int16_t* frames, int count);
// Decodes one XA sector (decoder history in `cd`) to 44100 Hz stereo frames
// with the volume matrix applied; out holds up to 9408 frames. Returns the count.
int xa_decode_sector(const uint8_t* raw, int32_t lba, const CdSectorInfo* info, int16_t* out);
// Mute or the volume matrix for one CD-DA sector of 588 stereo frames.
void cdda_prepare_sector(int16_t* frames);
void cd_audio_reset_all();

// cdrom_tray.cpp
void cd_lid_service();
void begin_tray_open_cycle();
void cd_tray_reset();
void cd_warm_route_match(int32_t lba);
bool cd_warm_route_active();
int32_t cd_warm_route_step();  // cycles per sector of the active route
void cd_warm_route_note_sector();
void cd_warm_route_note_wait(uint32_t elapsed);
// The warm routes' holds of the read stream: steps held and cycles held.
void cd_warm_route_waits(uint64_t* steps, uint64_t* cycles);
void cd_burst_note_sector();
int64_t cd_timing_open(int32_t lba);
void cd_timing_flag(int64_t seq, uint8_t flag);
void cd_timing_mark_armed(int64_t seq);
void cd_timing_mark_exposed_current();
void cd_probe_add(int which, uint64_t cycles);  // 0 read start, 1 pause, 2 seek, 3 motor, 4 stop
void cd_timing_reset_all();

// cdrom_debug.cpp
void cd_trace(char kind, uint32_t a, uint32_t b, uint8_t c = 0);
void cd_command_history(char kind, uint8_t cmd, const uint8_t* params, int count);
void cd_sector_history(int32_t lba, int32_t size, int raw_ok, const CdSectorInfo& info, const uint8_t* bytes);
void cd_debug_reset();
// Netplay CD bisect line ("ISSUE", "QUEUE", "DONE"), only while those diagnostics are on.
void cd_bisect_line(const char* tag, uint8_t cmd, const uint8_t* params, int count);
