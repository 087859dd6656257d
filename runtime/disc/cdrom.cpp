// CD-ROM controller: register ports, command set, responses and the
// delivery of the drive's interrupt; the drive's time walk and reset.
//
// The guest sees four byte ports; an index register picks one of four banks.
// A command runs at once unless an interrupt is still flagged, in which case
// it waits in a one-slot queue (a second write replaces it). Its first
// response is raised immediately; a second response, when the command has
// one, is scheduled in `cd.pending` and raised once it is due and the flag is
// clear. Every response becomes visible to the interrupt controller 5000
// cycles after it is raised (kCdIrqPresentDelay) and is presented once per
// flag (`cdrom_intc_request_latched`).
//
// Called by the memory map (cdrom_read / cdrom_write) and the scheduler
// (cdrom_advance, cdrom_cycles_to_irq) on the emulation thread. Invariants:
// the response FIFO never holds more than 16 bytes; a new command cancels a
// pending second response; the drive state is only `cd` (cdrom_internal.h).
#include "runtime/disc/cdrom_internal.h"

#include "runtime/core/core_hooks.h"
#include "runtime/core/device_table.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/spu/spu.h"

#include <algorithm>
#include <cstring>

// Turns guest port accesses into drive commands and returns each result as response bytes plus a
// numbered interrupt flag. A command write reaches exec_command, whose handlers clear the response
// FIFO, append bytes and then call cd_raise, in that order, because cd_resp only appends. The flag
// then blocks further responses until the guest clears it through acknowledge, which lets a due
// second response go first and a queued command after it. cdrom_advance makes the same two steps
// as time passes, and also runs the data and audio streams and sends raised flags to the interrupt
// controller. Nearly all of this works on the shared `cd`.
CdState cd;
// Kept outside `cd`, so the wholesale clearing of `cd` in cdrom_init leaves the disc mounted. Null
// means no disc.
IsoDisc* iso_handle;

uint64_t cd_now() { return psx_cycle_count; }

int32_t cd_read_lba() { return cd_msf_lba(cd.read_min, cd.read_sec, cd.read_sect); }

// Stores the position as plain binary minute, second and sector, not BCD, after adding the
// 150-sector lead. LBA 10000 becomes 10150, which is 2:15:25. Positions below -150 are clamped to
// 0:00:00.
void cd_set_read_lba(int32_t lba) {
  int32_t a = lba + 150;
  if (a < 0) a = 0;
  cd.read_min = a / 4500;
  cd.read_sec = (a / 75) % 60;
  cd.read_sect = a % 75;
}

static int32_t bcd_to_int(uint8_t v) { return (v >> 4) * 10 + (v & 15); }

void cd_resp_reset() { cd.response_read = cd.response_count = 0; }

// Bytes past the sixteenth are dropped silently.
void cd_resp(uint8_t byte) {
  if (cd.response_count < 16) cd.response_fifo[cd.response_count++] = byte;
}

// Takes an absolute count of sectors, 75 to the second, and appends three BCD bytes: 10150 gives
// 02 15 25. Minutes wrap at 100.
void cd_resp_msf(uint32_t frames) {
  cd_resp(cd_bcd(frames / 4500 % 100));
  cd_resp(cd_bcd(frames / 75 % 60));
  cd_resp(cd_bcd(frames % 75));
}

// Counts responses that replaced a flag the guest had not cleared yet. These live outside `cd`, so
// a drive reset keeps them.
static uint64_t s_irq_overwrites;
static CdIrqOverwrite s_irq_overwrite_first, s_irq_overwrite_last;

uint64_t cdrom_get_irq_overwrites(CdIrqOverwrite* first, CdIrqOverwrite* last) {
  if (first) *first = s_irq_overwrite_first;
  if (last) *last = s_irq_overwrite_last;
  return s_irq_overwrites;
}

// Replaces the current flag even when it is still set, and only records that this happened, so a
// caller that must not lose a response has to check irq_flag first. Clearing the latch allows a
// new request for the new flag, and the due time restarts from now.
void cd_raise(uint8_t type) {
  if (cd.irq_flag != 0) {
    s_irq_overwrite_last = CdIrqOverwrite{cd.irq_flag, type, uint32_t(s_frame_count)};
    if (s_irq_overwrites++ == 0) s_irq_overwrite_first = s_irq_overwrite_last;
  }
  cd.irq_flag = type;
  cd.cdrom_irq_generation++;
  cd.cdrom_intc_request_latched = 0;
  cd.cdrom_irq_present_due = cd_now() + kCdIrqPresentDelay;
  cd_trace('I', 0, type);
  psx_trace_event_aux(10, 19, type);
}

static uint64_t s_irq_delivered = 0;  // CD-ROM requests raised at the interrupt controller

// Sends one request to the interrupt controller for the current flag. Returns false without side
// effects if there is no flag, its delay has not passed or it was already sent. The enable mask is
// not tested here; both callers do that.
static bool present_common() {
  if (cd.irq_flag == 0) return false;
  if (cd.cdrom_irq_present_due != 0 && cd_now() < cd.cdrom_irq_present_due) return false;
  if (cd.cdrom_intc_request_latched) return false;
  psx_irq_raise(kIrqCdrom, cd.irq_flag);
  ++s_irq_delivered;
  cd.cdrom_intc_request_latched = 1;
  cd.cdrom_intc_latched_generation = cd.cdrom_irq_generation;
  psx_trace_event(3, 2);
  cd_trace('F', 0, cd.irq_flag);
  if (cd.irq_flag == 1) cd_timing_mark_exposed_current();
  return true;
}

uint64_t cdrom_get_irq_delivered() { return s_irq_delivered; }

// Called right after a response is raised. cd_raise has just set the due time ahead of now, so the
// request itself normally goes out from a later cdrom_advance; what this adds at once is the 'f'
// trace of a masked flag.
void fire_cdrom_irq() {
  if (cd.irq_flag == 0) return;
  // The response type is used as a bit pattern, so one shared bit is enough: type 3 passes with
  // enable 0x01 but is held with enable 0x04.
  if ((cd.irq_flag & cd.irq_enable & 7) == 0) {
    cd_trace('f', 0, cd.irq_flag);
    return;
  }
  present_common();
}

void present_cdrom_irq() {
  if (cd.irq_flag == 0 || (cd.irq_flag & cd.irq_enable & 7) == 0) return;
  present_common();
}

// An active XA stream keeps the unscaled delay. Otherwise a non-zero divisor divides it (30000 at
// divisor 4 is 7500), while divisor 0 ignores the base and spreads a frame's cycles over
// g_instant_max_per_frame. Both scaled results are raised to at least kCdMinDelay.
int32_t cd_scaled_delay(int32_t base) {
  if (cd.xa_stream_active) return base;
  if (g_disc_speed_divisor != 0) return std::max(base / g_disc_speed_divisor, kCdMinDelay);
  return std::max(kCdFrameCycles / g_instant_max_per_frame, kCdMinDelay);
}

void cd_stop_cdda() {
  cd.cdda_playing = 0;
  cd.cdda_track = 0;
  cd.cdda_delay = 0;
  cd.cdda_data_end_pending = 0;
}

void cd_reset_xa() {
  cd.xa_hist_l[0] = cd.xa_hist_l[1] = 0;
  cd.xa_hist_r[0] = cd.xa_hist_r[1] = 0;
  cd.xa_stream_file = cd.xa_stream_channel = cd.xa_stream_coding = 0xFF;
  cd.xa_stream_active = 0;
}

// There is one slot, so scheduling overwrites whatever was in it. A negative delay counts as due
// now.
static void schedule_second(uint8_t cmd, int32_t delay) {
  cd.pending.cmd = cmd;
  cd.pending.active = 1;
  cd.pending.second = 1;
  cd.pending.due = cd_now() + uint64_t(std::max(delay, 0));
}

// Appends the status byte and, if extra is not negative, an error code, then raises type 5. It
// does not clear the FIFO, which the caller must have done.
static void raise_error(uint8_t first, int extra = -1) {
  cd_resp(first);
  if (extra >= 0) cd_resp(uint8_t(extra));
  cd_raise(5);
}

static void ack_stat() {
  cd_resp(cd.stat_reg);
  cd_raise(3);
}

// The four identification bytes of GetID: the region string a licensed disc
// carries. The licence text in sector 4 names the region ("...Entertainment
// Euro" / " pe" and "...Entertainment Amer" / "  ica": the word is split
// across the text's two lines, so only its first four letters are matched);
// without one the drive answers as for a Japanese disc.
static void get_id_region(uint8_t out[4]) {
  // The default is in place before the disc is touched, so no disc or a failed sector read still
  // gives a complete answer. A match changes only the fourth letter, for example to "SCEE".
  std::memcpy(out, "SCEI", 4);
  uint8_t s[2048];
  if (!iso_handle || !iso_read_sector(iso_handle, 4, s, sizeof(s))) return;
  for (size_t i = 0; i + 4 <= sizeof(s); i++) {
    if (std::memcmp(s + i, "Euro", 4) == 0) return void(out[3] = 'E');
    if (std::memcmp(s + i, "Amer", 4) == 0) return void(out[3] = 'A');
  }
}

// A repeated read command leaves a running stream alone if no new target was set, or if the target
// is the sector the stream has already reached.
static bool stream_continues() {
  return cd.reading && (!cd.setloc_pending || cd.s_setloc_lba == cd_read_lba());
}

static void cmd_setloc(const uint8_t* p, int n) {
  if (n < 3) return ack_stat();
  // Checks the low BCD digit of each byte, so 0x1A is refused. The high digits are covered by the
  // range test that follows, which works on raw BCD because valid BCD sorts like the numbers it
  // encodes.
  for (int i = 0; i < 3; i++)
    if ((p[i] & 15) > 9) return raise_error(cd.stat_reg | 0x01, 0x10);
  if (p[0] > 0x99 || p[1] > 0x59 || p[2] > 0x74) return raise_error(cd.stat_reg | 0x01, 0x10);
  // The starting point for the distance is the last sector read, or failing that the previous
  // target, or failing that the seek registers. It must be taken before those are overwritten
  // below.
  int32_t old = cd.last_sector_lba >= 0 ? cd.last_sector_lba
                                        : (cd.s_setloc_lba >= 0 ? cd.s_setloc_lba : cd_msf_lba(cd.seek_min, cd.seek_sec, cd.seek_sect));
  cd.s_stream_generation++;
  cd.setloc_pending = 1;
  cd.seek_min = uint8_t(bcd_to_int(p[0]));
  cd.seek_sec = uint8_t(bcd_to_int(p[1]));
  cd.seek_sect = uint8_t(bcd_to_int(p[2]));
  cd.s_setloc_lba = cd_msf_lba(cd.seek_min, cd.seek_sec, cd.seek_sect);
  int32_t dist = old - cd.s_setloc_lba;
  // More than 16 sectors either way counts as far: from 100, sector 116 is near and 117 is far.
  // cmd_seek uses this to choose its delay.
  cd.setloc_seek_far = (dist > 16 || dist < -16) ? 1 : 0;
  cd_warm_route_match(cd.s_setloc_lba);
  ack_stat();
}

// The data stream and buffered CD audio are stopped before the play state is set, so the two kinds
// of stream do not overlap. The first step is due after one single-speed sector time.
static void start_cdda(int32_t track, int32_t lba) {
  cd_stop_stream();
  spu_cd_audio_reset();
  cd.cdda_data_end_pending = 0;
  cd.cdda_playing = 1;
  cd.cdda_track = track;
  cd.cdda_lba = std::max(lba, 0);
  cd.cdda_delay = kCdSectorSingle;
}

static void cmd_play(const uint8_t* p, int n) {
  if (!cd_disc_ready()) return raise_error(cd.stat_reg | 0x01);
  int tracks = iso_cdda_track_count(iso_handle);
  int32_t track = n >= 1 ? bcd_to_int(p[0]) : 0;
  if (track != 0) {
    if (track > tracks || !iso_cdda_track_is_audio(iso_handle, track)) return raise_error(cd.stat_reg | 0x01, 0x10);
    start_cdda(track, int32_t(iso_cdda_track_start_lba(iso_handle, track)));
  } else {
    int32_t start = cd.s_setloc_lba != -1 ? cd.s_setloc_lba : cd_msf_lba(cd.seek_min, cd.seek_sec, cd.seek_sect);
    int found = 0;
    // The loop does not stop at the first match, so it ends with the highest-numbered track whose
    // pregap begins at or before the start position. A position inside a pregap therefore belongs
    // to the track that follows it.
    for (int t = 1; t <= tracks; t++)
      if (int64_t(iso_cdda_track_pregap_lba(iso_handle, t)) <= int64_t(start)) found = t;
    if (found > 0 && iso_cdda_track_is_audio(iso_handle, found)) {
      start_cdda(found, start);
    } else {
      cd_stop_stream();
      cd.cdda_data_end_pending = 0;
    }
  }
  cd.stat_reg = uint8_t((cd.stat_reg & 0x1D) | 0x82);
  ack_stat();
}

// Shared by Pause, Stop and Init. It leaves the pending response and the seek target alone. It
// also clears xa_stream_active, so a cd_scaled_delay call made afterwards does follow the speed
// setting.
static void stop_everything() {
  cd.stat_reg &= uint8_t(~0x80);
  cd_stop_stream();
  cd_stop_cdda();
  cd_reset_xa();
  spu_cd_audio_reset();
}

static void cmd_pause() {
  int32_t d = 5000;
  int64_t x = -1;
  // The position and the 0x80 status bit must be sampled before stop_everything, which clears that
  // bit. An idle drive leaves x at -1 and keeps the short delay of 5000 cycles.
  if (cd.reading) x = std::max(cd_read_lba(), 0);
  else if (cd.stat_reg & 0xA0) x = std::max(cd.last_sector_lba, 0);
  if (x >= 0) {
    // The delay grows with distance from the start of the disc. At LBA 45000 it is 1124584 +
    // 425960 = 1550544 cycles, doubled to 3101088 when mode bit 0x80 is clear. The 64-bit sum is
    // capped to fit the 32-bit delay.
    int64_t v = 1124584 + x * 42596 / 4500;
    if (!(cd.mode_reg & 0x80)) v *= 2;
    d = int32_t(std::min<int64_t>(v, 0x7FFFFFFF));
  }
  stop_everything();
  cd.stat_reg &= 0x5F;
  ack_stat();
  cd_probe_add(1, uint64_t(d));
  schedule_second(0x09, d);
}

// Moves the read position to the target at once, but the guest sees the seek in progress through
// status bit 0x40 until process_pending swaps it for 0x20.
static void cmd_seek(uint8_t c) {
  if (!cd_disc_ready()) return raise_error(cd.stat_reg | 0x05);
  cd.s_stream_generation++;
  cd_stop_stream();
  cd_reset_xa();
  spu_cd_audio_reset();
  cd_stop_cdda();
  cd.read_min = cd.seek_min;
  cd.read_sec = cd.seek_sec;
  cd.read_sect = cd.seek_sect;
  cd.stat_reg = uint8_t((cd.stat_reg & 0x7F) | 0x40);
  ack_stat();
  // The XA reset above has to come first, since an active XA stream would make cd_scaled_delay
  // return the full base.
  int32_t d = cd_scaled_delay(cd.setloc_seek_far ? 1806336 : 2048);
  cd_probe_add(2, uint64_t(d));
  schedule_second(c, d);
}

static void exec_command(uint8_t c) {
  cd_trace('C', 0, c);
  psx_trace_event_aux(9, 17, c);
  // The second response of the previous command is dropped here, so the guest will not receive it.
  if (cd.pending.active) {
    cd_trace('X', 0, cd.pending.cmd);
    cd.pending.active = 0;
  }
  // Works on a local copy of at most 16 parameters, which stays usable for the history lines after
  // param_count is cleared.
  uint8_t p[16];
  int n = std::min(std::max(cd.param_count, 0), 16);
  std::memcpy(p, cd.param_fifo, size_t(n));
  cd_resp_reset();
  switch (c) {
    case 0x01:  // Getstat
      if (!iso_handle || cd.s_lid.open) cd.stat_reg |= 0x10;
      else cd.stat_reg |= 0x02;
      ack_stat();
      // The reply goes out before bit 0x10 is cleared, so after the lid closes the guest reads it
      // once more in this response and finds it gone in the next one.
      if (!cd.s_lid.open && cd.s_lid.reported_open) {
        cd.stat_reg &= uint8_t(~0x10);
        cd.s_lid.reported_open = 0;
      }
      break;
    case 0x02: cmd_setloc(p, n); break;
    case 0x03: cmd_play(p, n); break;
    case 0x06:
    case 0x1B:  // ReadN, ReadS
      if (!cd_disc_ready()) {
        raise_error(cd.stat_reg | 0x01);
      } else if (stream_continues()) {
        cd.setloc_pending = 0;
        ack_stat();
      } else {
        start_read_stream(c);
        ack_stat();
      }
      break;
    // Refused while status bit 0x02 is set. Stop clears that bit with its second response, and
    // MotorOn sets it again with its own.
    case 0x07:  // MotorOn
      if (cd.stat_reg & 0x02) {
        raise_error(cd.stat_reg | 0x01, 0x20);
      } else {
        ack_stat();
        int32_t d = cd_scaled_delay(30000);
        cd_probe_add(3, uint64_t(d));
        schedule_second(c, d);
      }
      break;
    case 0x08: {  // Stop
      stop_everything();
      cd.stat_reg &= 0x1F;
      ack_stat();
      int32_t d = cd_scaled_delay(30000);
      cd_probe_add(4, uint64_t(d));
      schedule_second(c, d);
      break;
    }
    case 0x09: cmd_pause(); break;
    // Status is rebuilt from scratch rather than edited, and the second response comes after a
    // fixed 131072 cycles whatever the speed setting.
    case 0x0A:  // Init
      stop_everything();
      cd.stat_reg = cd_disc_ready() ? 0x02 : 0x10;
      ack_stat();
      schedule_second(c, 0x20000);
      break;
    case 0x0B: cd.cd_muted = 1; ack_stat(); break;
    case 0x0C: cd.cd_muted = 0; ack_stat(); break;
    case 0x0D:  // Setfilter
      if (n >= 2) {
        cd.filter_file = p[0];
        cd.filter_channel = p[1];
        cd_reset_xa();
      }
      ack_stat();
      break;
    case 0x0E:  // Setmode
      if (n >= 1) {
        cd.mode_reg = p[0];
        if (!(p[0] & 0x40)) {
          cd_reset_xa();
          spu_cd_audio_reset();
        }
      }
      ack_stat();
      break;
    case 0x0F:  // Getparam
      cd_resp(cd.stat_reg);
      cd_resp(cd.mode_reg);
      cd_resp(0);
      cd_resp(cd.filter_file);
      cd_resp(cd.filter_channel);
      cd_raise(3);
      break;
    // Reports the last sector read, or the read position if there is none yet, as an absolute time
    // including the 150-sector lead. The reply is eight bytes, and an unset raw mode is reported
    // as 2.
    case 0x10: {  // GetlocL
      int32_t pos = cd.last_sector_lba >= 0 ? std::max(cd.last_sector_lba + 150, 0) : std::max(cd_read_lba() + 150, 0);
      cd_resp_msf(uint32_t(pos));
      cd_resp(cd.last_sector_raw_mode ? cd.last_sector_raw_mode : 2);
      cd_resp(cd.last_sector_xa_file);
      cd_resp(cd.last_sector_xa_channel);
      cd_resp(cd.last_sector_xa_submode);
      cd_resp(cd.last_sector_xa_coding);
      cd_raise(3);
      break;
    }
    // During CD audio the first time is relative to the track start, clamped to zero in a pregap.
    // Otherwise track 1 is assumed to start at LBA 0: position 10000 gives 02:13:25 relative and
    // 02:15:25 absolute.
    case 0x11: {  // GetlocP
      int32_t track = 1, rel, abs;
      if (cd.cdda_playing) {
        track = cd.cdda_track;
        rel = cd.cdda_lba - int32_t(iso_cdda_track_start_lba(iso_handle, track));
        abs = cd.cdda_lba + 150;
      } else {
        rel = cd_read_lba();
        abs = rel + 150;
      }
      rel = std::max(rel, 0);
      abs = std::max(abs, 0);
      cd_resp(cd_bcd(uint32_t(track) % 100));
      cd_resp(0x01);
      cd_resp_msf(uint32_t(rel));
      cd_resp_msf(uint32_t(abs));
      cd_raise(3);
      break;
    }
    case 0x13:  // GetTN
      cd_resp(cd.stat_reg);
      cd_resp(0x01);
      cd_resp(iso_handle ? cd_bcd(uint32_t(std::max(iso_cdda_track_count(iso_handle), 1)) % 100) : 0x01);
      cd_raise(3);
      break;
    case 0x14: {  // GetTD
      if (!cd_disc_ready()) {
        raise_error(cd.stat_reg | 0x01, 0x80);
        break;
      }
      uint32_t lba;
      // A missing parameter, track 0 or 0xAA asks for the end of the disc.
      if (n < 1 || p[0] == 0xAA || bcd_to_int(p[0]) == 0) lba = iso_cdda_sector_count(iso_handle);
      else lba = iso_cdda_track_start_lba(iso_handle, bcd_to_int(p[0]));
      uint32_t a = lba + 150;
      cd_resp(cd.stat_reg);
      // Only minute and second are returned and the odd sectors are cut off, so LBA 10000 gives 02
      // 15.
      cd_resp(cd_bcd((a / 4500) % 100));
      cd_resp(cd_bcd((a / 75) % 60));
      cd_raise(3);
      break;
    }
    case 0x15:
    case 0x16: cmd_seek(c); break;
    case 0x19:  // Test
      if (n >= 1 && p[0] == 0x20) {
        cd_resp(0x94);
        cd_resp(0x09);
        cd_resp(0x19);
        cd_resp(0xC0);
        cd_raise(3);
      } else {
        ack_stat();
      }
      break;
    case 0x1A:  // GetID
      ack_stat();
      schedule_second(c, 33868);
      break;
    case 0x1E:  // ReadTOC
      ack_stat();
      schedule_second(c, 30000000);
      break;
    default:
      raise_error(cd.stat_reg | 0x01);
      break;
  }
  cd.param_count = 0;
  fire_cdrom_irq();
  cd_command_history('C', c, p, n);
  cd_bisect_line("ISSUE", c, p, n);
}

// Raises the second response of a command. Both callers first make sure irq_flag is clear, since
// cd_raise would otherwise replace a response the guest has not seen.
static void process_pending() {
  uint8_t c = cd.pending.cmd;
  cd.pending.active = 0;
  cd.pending.due = 0;
  cd_resp_reset();
  switch (c) {
    case 0x07:
      cd.stat_reg |= 0x02;
      cd_resp(cd.stat_reg);
      cd_raise(2);
      break;
    case 0x08:
      cd.stat_reg &= 0x1D;
      cd_resp(cd.stat_reg);
      cd_raise(2);
      break;
    case 0x09:
      cd.stat_reg &= uint8_t(~0x20);
      cd_resp(cd.stat_reg);
      cd_raise(2);
      break;
    case 0x0A:
    case 0x1E:
      cd_resp(cd.stat_reg);
      cd_raise(2);
      break;
    case 0x15:
    case 0x16:
      cd.setloc_seek_far = 0;
      cd.setloc_pending = 0;
      cd.stat_reg = uint8_t((cd.stat_reg & ~0x40) | 0x20);
      cd_resp(cd.stat_reg);
      cd_raise(2);
      break;
    case 0x1A:
      // Disc presence is judged now rather than when the command was issued, so a lid opened in
      // between turns the answer into a type 5 error.
      if (!iso_handle || cd.s_lid.open) {
        cd_resp(cd.stat_reg | 0x08);
        cd_resp(0x80);
        cd_raise(5);
      } else {
        uint8_t id[4];
        get_id_region(id);
        cd_resp(cd.stat_reg);
        cd_resp(0x00);
        cd_resp(0x20);
        cd_resp(0x00);
        for (uint8_t b : id) cd_resp(b);
        cd_raise(2);
      }
      break;
    case 0x06:
    case 0x1B:
      deliver_read_sector_with_raw(nullptr);
      break;
    default:
      break;
  }
  fire_cdrom_irq();
  cd_bisect_line("DONE", c, nullptr, 0);
}

static bool pending_due() { return cd.pending.active && cd_now() >= cd.pending.due; }

// Puts the saved parameters back into the FIFO, because exec_command reads them from there. The
// slot is freed before the command runs.
static void run_queued() {
  int n = std::min(std::max(cd.queued_cmd.count, 0), 16);
  std::memcpy(cd.param_fifo, cd.queued_cmd.params, size_t(n));
  cd.param_count = n;
  uint8_t c = cd.queued_cmd.cmd;
  cd.queued_cmd.valid = 0;
  exec_command(c);
}

void cd_data_end_response() {
  cd_resp_reset();
  cd_resp(cd.stat_reg);
  cd_raise(4);
  fire_cdrom_irq();
}

void cd_lid_response() {
  cd.stat_reg = 0x11;
  cd_resp_reset();
  cd_resp(0x11);
  cd_resp(0x08);
  cd_raise(5);
  fire_cdrom_irq();
}

// Bits written as 1 clear the same flag bits: with flag 3, writing 0x07 clears it, while writing
// 0x01 leaves 2 and the drive stays blocked.
static void acknowledge(uint8_t v) {
  uint8_t before = cd.irq_flag & 0x1F;
  cd.irq_flag &= uint8_t(~(v & 0x1F));
  if (before && !(cd.irq_flag & 0x1F)) {
    cd.cdrom_intc_request_latched = 0;
    // A waiting lid response takes precedence. It sets the flag again, so a due second response
    // and a queued command both wait for the next acknowledgement.
    if (cd.s_lid_irq_pending && cd.irq_flag == 0) {
      cd.s_lid_irq_pending = 0;
      cd_lid_response();
    }
  }
  if (v & 0x40) cd.param_count = 0;
  // A held-back data-ready interrupt gets its due time from this write, and a time already set is
  // not pushed back.
  if (cd.pending_dataready && cd.pending_present_due == 0) cd.pending_present_due = cd_now() + kCdDeferredIrqDelay;
  if (pending_due()) {
    if (cd.irq_flag) return;
    process_pending();
  }
  // process_pending may have raised a flag just above, so the flag is tested again. If the second
  // response was not due yet, the queued command runs now and cancels it.
  if (cd.queued_cmd.valid && cd.irq_flag == 0) run_queued();
}

uint32_t cdrom_read(uint32_t addr) {
  uint8_t v = 0;
  switch (addr & 3) {
    case 0:
      v = cd.index_reg & 3;
      // Bit 0x08 means no parameters are stored, 0x10 that there is room for more and 0x20 that
      // response bytes are waiting.
      if (cd.param_count == 0) v |= 0x08;
      if (cd.param_count <= 15) v |= 0x10;
      if (cd.response_read < cd.response_count) v |= 0x20;
      // Data is shown as ready only while the guest has asked for it with request bit 0x80. The
      // counter notes polls that find the FIFO empty although sectors are waiting in the ring.
      if (cd.request_reg & 0x80) {
        if (cd_fifo_unread()) v |= 0x40;
        else if (cd.s_ring_read != cd.s_ring_write) s_ring_starved++;
      }
      if (cd.queued_cmd.valid) v |= 0x80;
      break;
    case 1:
      // Each read consumes a byte, and an empty FIFO reads as 0.
      if (cd.response_read < cd.response_count) v = cd.response_fifo[cd.response_read++];
      break;
    case 2:
      v = cd_data_port_read();
      break;
    case 3:
      // Odd banks return the flag with the top three bits set, even banks the enable mask, so flag
      // 3 reads as 0xE3.
      v = (cd.index_reg & 1) ? uint8_t(cd.irq_flag | 0xE0) : cd.irq_enable;
      break;
  }
  cd_trace('R', addr, v, 1);
  return v;
}

void cdrom_write(uint32_t addr, uint32_t value) {
  psx_devices_state_changed();  // the next event may move
  uint8_t v = uint8_t(value);
  cd_trace('W', addr, v, 1);
  uint32_t port = addr & 3, bank = cd.index_reg & 3;
  if (port == 0) {
    cd.index_reg = v & 3;
    return;
  }
  if (port == 1) {
    if (bank == 0) {
      if (cd.irq_flag == 0) {
        exec_command(v);
      } else {
        // The parameters move into the queue slot and the FIFO count is cleared, leaving room for
        // the next command's parameters.
        int n = std::min(std::max(cd.param_count, 0), 16);
        cd.queued_cmd.cmd = v;
        std::memcpy(cd.queued_cmd.params, cd.param_fifo, size_t(n));
        cd.queued_cmd.count = n;
        cd.queued_cmd.valid = 1;
        cd.param_count = 0;
        cd_trace('Q', 0, v);
        cd_command_history('Q', v, cd.queued_cmd.params, n);
        cd_bisect_line("QUEUE", v, cd.queued_cmd.params, n);
      }
    } else if (bank == 3) {
      cd.cd_pending_vol[3] = v;
    }
    return;
  }
  if (port == 2) {
    switch (bank) {
      case 0:
        if (cd.param_count <= 15) cd.param_fifo[cd.param_count++] = v;
        break;
      case 1: cd.irq_enable = v & 0x1F; break;
      case 2: cd.cd_pending_vol[0] = v; break;
      case 3: cd.cd_pending_vol[2] = v; break;
    }
    return;
  }
  switch (bank) {
    case 0: cd_request_write(v); break;
    case 1: acknowledge(v); break;
    case 2: cd.cd_pending_vol[1] = v; break;
    case 3:
      // The four volume bytes are written one at a time to a staging copy, and bit 0x20 applies
      // them together, so audio is not mixed with a half-updated set.
      if (v & 0x20) std::memcpy(cd.cd_decode_vol, cd.cd_pending_vol, 4);
      break;
  }
}

// Flags raised earlier are presented first, then a due second response comes before the queued
// command, which would cancel it. The streams run after both, and an XA end response waits until
// the flag is clear.
void cdrom_advance(uint32_t e) {
  cd_lid_service();
  present_cdrom_irq();
  bool blocked = false;
  if (pending_due()) {
    if (cd.irq_flag) blocked = true;
    else process_pending();
  }
  if (!blocked && cd.queued_cmd.valid && cd.irq_flag == 0) run_queued();
  cd_stream_timer(e);
  process_cdda_stream(e);
  if (cd.xa_data_end_pending && cd.irq_flag == 0) {
    cd.xa_data_end_pending = 0;
    cd_data_end_response();
  }
  cd_lid_service();
  present_cdrom_irq();
}

// Cycles from now to t: 0 if t has passed, capped at 0x7FFFFFFF so that it stays below the
// "nothing pending" value.
static uint32_t until(uint64_t t) {
  uint64_t now = cd_now();
  if (t <= now) return 0;
  return uint32_t(std::min<uint64_t>(t - now, 0x7FFFFFFF));
}

// Returns the nearest of several candidate times. A second response that is overdue but blocked by
// a flag is left out, since the guest's acknowledgement, not time, releases it.
uint32_t cdrom_cycles_to_irq(uint32_t m) {
  if (!(m & (1u << kIrqCdrom))) return 0xFFFFFFFFu;
  uint32_t best = 0xFFFFFFFFu;
  auto take = [&best](uint32_t v) { best = std::min(best, v); };
  if (cd.irq_flag & cd.irq_enable & 7) {
    // Once presented, the flag waits for the guest: no drive event is due.
    if (!cd.cdrom_intc_request_latched) take(until(cd.cdrom_irq_present_due));
    if (cd.pending.active && cd_now() < cd.pending.due) take(until(cd.pending.due));
  } else if (cd.pending.active) {
    if (cd_now() >= cd.pending.due) {
      if (cd.irq_flag == 0) take(0);
    } else {
      take(until(cd.pending.due));
    }
  }
  if (cd.pending_present_due) take(until(cd.pending_present_due));
  if (cd.reading && cd.read_delay > 0) {
    // On an active warm route the read timer is ignored while a sector is held back, or while a
    // flag is set with no CD DMA running.
    bool skip = cd_warm_route_active() &&
                (cd.pending_dataready || (cd.irq_flag && !dma_cdrom_transfer_active()));
    if (!skip) take(uint32_t(cd.read_delay));
  }
  return best;
}

void cdrom_tick() { cdrom_advance(33868); }

int cdrom_has_disc() { return cd_disc_ready() ? 1 : 0; }

void cdrom_init(const char* path) {
  // The stream generation survives the reset, so code that compares generations does not see an
  // old value come round again. It starts at 1.
  uint64_t generation = cd.s_stream_generation;
  cd = CdState{};
  cd.s_stream_generation = generation ? generation : 1;
  cd.irq_enable = 0x1F;
  // After clearing, 0 would be a valid sector, so -1 marks "no target set" and "no sector read
  // yet". cmd_setloc and cmd_play test for this.
  cd.s_setloc_lba = -1;
  cd.last_sector_lba = -1;
  cd.s_cd_timing_pending_seq = cd.s_cd_timing_irq_seq = -1;
  cd_read_reset();
  cd_audio_reset_all();
  spu_cd_audio_reset();
  cd_tray_reset();
  cd_debug_reset();
  if (path) {
    iso_close(iso_handle);
    iso_handle = iso_open(path);
  }
  // Must follow the mount, because the starting status depends on whether a disc is now present. A
  // path that fails to open gives 0x10, the same as an empty drive.
  cd.stat_reg = iso_handle ? 0x02 : 0x10;
  if (iso_handle) cd_trace('N', 0, 1);
  cdrom_attach_to_core();
}

void cdrom_init() { cdrom_init(nullptr); }
void cdrom_reset() { cdrom_init(nullptr); }
