// CD-ROM data reads: the read stream, the eight-slot sector ring, the data
// FIFO and DMA channel 3, and the resident-read shortcuts of the mod runtime.
//
// A stream produces one sector per sector period. A data sector lands in the
// next ring slot and raises a data-ready interrupt (type 1); when the guest
// has not acknowledged the previous interrupt, the new one is deferred and
// raised 500 cycles after the acknowledge (a second deferral loses the
// first). The guest takes the bytes from the data FIFO, one slot loaded when
// it sets request bit 7, byte by byte or by DMA. XA audio sectors go to the
// decoder (cdrom_audio.cpp) and are not delivered as data.
//
// Invariants: no read of the FIFO or a slot passes its size; a slot holds at
// most 2340 bytes; ring indexes stay in 0..7.
#include "runtime/disc/cdrom_internal.h"

#include "runtime/core/core_hooks.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/spu/spu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Moves sectors from the disc image to the guest. cd_stream_timer drives it: it counts down
// cd.read_delay and then has read_sector_at_with_raw fetch a sector, offer it to the audio decoder
// and put data in the next ring slot. The previous interrupt and a running DMA transfer decide
// what follows: a data-ready interrupt, a deferred one, or a refill of the FIFO without one. On
// the guest's side, request bit 7 gates both loading and reading the FIFO. The resident-read
// functions demand a plain drive state and then set the same fields that normal delivery sets.
uint64_t s_ring_starved, s_ring_dropped, s_int1_pended, s_int1_lost, s_dataready_fires;
uint64_t s_accel_consumer_waits, s_accel_consumer_wait_cycles;

static int64_t s_cur_seq = -1;  // timing record of the sector being produced

static bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] && v[0] != '0';
}

// A used slot keeps its size with position equal to size, which tells it from an empty one and
// lets load_fifo_from serve it again.
static bool slot_unread(const CdSectorSlot& s) { return s.size > 0 && s.position < s.size; }
bool cd_fifo_unread() { return slot_unread(cd.s_data_fifo); }

static void clear_slot(CdSectorSlot& s) {
  std::memset(s.data, 0, sizeof(s.data));
  s.size = s.position = 0;
}

// With both indexes at 0 the next sector lands in slot 1, because the writer advances before it
// stores.
void cd_clear_ring_and_fifo() {
  clear_slot(cd.s_data_fifo);
  for (auto& s : cd.s_sector_ring) s.size = s.position = 0;
  cd.s_ring_read = cd.s_ring_write = 0;
}

void cd_read_reset() {
  cd_clear_ring_and_fifo();
  for (auto& s : cd.s_sector_ring) clear_slot(s);
  std::memset(cd.last_sector_buffer, 0, sizeof(cd.last_sector_buffer));
  s_cur_seq = -1;
}

// Ring and FIFO stay, so the guest can still take bytes already delivered. xa_data_end_pending
// stays too, which end_of_file_seen relies on.
void cd_stop_stream() {
  cd.reading = 0;
  cd.read_cmd = 0;
  cd.read_delay = 0;
  cd.pending_dataready = 0;
  cd.pending_dataready_stat = 0;
  cd.pending_present_due = 0;
  cd.s_cd_timing_next_due = 0;
}

// Copies ring slot s_ring_read into the FIFO when request bit 7 is set and
// the FIFO is exhausted; the slot then counts as consumed.
static void load_fifo_from(int slot, bool only_unread) {
  CdSectorSlot& src = cd.s_sector_ring[slot & 7];
  if (!(cd.request_reg & 0x80) || cd_fifo_unread()) return;
  // With only_unread false, a slot already consumed is loaded again from its first byte. Delivery
  // and DMA pass true, so they do not hand the same sector over twice.
  if (only_unread ? !slot_unread(src) : src.size <= 0) return;
  std::memcpy(cd.s_data_fifo.data, src.data, size_t(src.size));
  cd.s_data_fifo.size = src.size;
  cd.s_data_fifo.position = 0;
  src.position = src.size;
}

void cd_fifo_load(bool only_unread) { load_fifo_from(cd.s_ring_read, only_unread); }

// Clearing bit 7 throws away what is left in the FIFO, and setting it again reloads the current
// slot from its start. Setting it while unread bytes remain leaves the FIFO as it is.
void cd_request_write(uint8_t v) {
  cd.request_reg = v;
  if (v & 0x80) {
    load_fifo_from(cd.s_ring_read, false);
  } else {
    cd.s_data_fifo.size = cd.s_data_fifo.position = 0;
  }
}

// Reads as 0 when the gate is closed or the FIFO is exhausted; the starved counter goes up if the
// ring holds a newer sector at that moment.
uint8_t cd_data_port_read() {
  if ((cd.request_reg & 0x80) && cd_fifo_unread()) return cd.s_data_fifo.data[cd.s_data_fifo.position++];
  if ((cd.request_reg & 0x80) && cd.s_ring_read != cd.s_ring_write) s_ring_starved++;
  return 0;
}

// Streams with XA active or with the XA or filter bit set keep the drive's real rate, as sound is
// used up in real time. Otherwise a warm route, the divisor and, for divisor 0, the per-frame
// limit decide in that order; that limit must not be 0. Double speed with divisor 4 gives 225792 /
// 4 = 56448, or 112896 for the first sector, whose base is doubled.
static int32_t sector_step(bool first) {
  int32_t base = (cd.mode_reg & 0x80) ? kCdSectorDouble : kCdSectorSingle;
  if (first) base *= 2;
  if (cd.xa_stream_active || (cd.mode_reg & 0x48)) return base;
  if (cd_warm_route_active()) return cd_warm_route_step();
  if (g_disc_speed_divisor != 0) return std::max(base / g_disc_speed_divisor, kCdMinDelay);
  return std::max(kCdFrameCycles / g_instant_max_per_frame, kCdMinDelay);
}

// What an earlier stream left goes first: CD-DA stops, ring and FIFO are emptied and a deferred
// interrupt is forgotten. Request bit 7 is cleared as well, so the guest has to set it again
// before data flows.
void start_read_stream(uint8_t c) {
  cd.stat_reg &= uint8_t(~0x80);
  cd_stop_cdda();
  clear_slot(cd.s_data_fifo);
  cd.request_reg &= uint8_t(~0x80);
  for (auto& s : cd.s_sector_ring) s.size = s.position = 0;
  cd.s_ring_read = cd.s_ring_write = 0;
  cd.pending_dataready = 0;
  cd.pending_dataready_stat = 0;
  cd.pending_present_due = 0;
  cd.s_cd_timing_pending_seq = -1;
  if (cd.mode_reg & 0x40) {
    cd_reset_xa();
    spu_cd_audio_reset();
  }
  // Without a new seek target the read goes on from the current position.
  if (cd.setloc_pending) {
    cd.read_min = cd.seek_min;
    cd.read_sec = cd.seek_sec;
    cd.read_sect = cd.seek_sect;
  }
  cd.setloc_pending = 0;
  cd.read_cmd = c;
  cd.read_delay = sector_step(true);
  cd.stat_reg |= 0x20;
  cd.s_cd_timing_next_due = cd_now() + uint64_t(cd.read_delay);
  cd_probe_add(0, uint64_t(cd.read_delay));
  cd.reading = 1;
  psx_trace_event_aux(9, 18, c);
  static const bool bisect = env_on("PSX_RB_CD_BISECT");
  if (bisect) {
    int32_t lba = cd_read_lba();
    uint64_t now = cd_now();
    std::fprintf(stderr,
                 "tolvane: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 (unsigned long long)now, interrupts_get_cycles_since_vblank(), cd.read_delay, cd.mode_reg, g_disc_speed_divisor, c, lba, cd.read_min,
                 cd.read_sec, cd.read_sect, cd.irq_flag,
                 cd.cdrom_irq_present_due > now ? int(std::min<uint64_t>(cd.cdrom_irq_present_due - now, 0x7FFFFFFF)) : 0);
    std::fflush(stderr);
  }
}

static void advance_read_position() {
  if (++cd.read_sect >= 75) {
    cd.read_sect = 0;
    if (++cd.read_sec >= 60) {
      cd.read_sec = 0;
      cd.read_min++;
    }
  }
}

static bool filter_matches(uint8_t file, uint8_t channel) {
  return !(cd.mode_reg & 0x08) || (file == cd.filter_file && channel == cd.filter_channel);
}

// The flag makes deliver_read_sector_with_raw send the end response in place of data-ready. With
// auto-pause (mode bit 1) the stream stops right here, inside the sector read, so cd_stream_timer
// has to test cd.reading again afterwards.
static void end_of_file_seen() {
  cd.xa_data_end_pending = 1;
  if (cd.mode_reg & 0x02) cd_stop_stream();
}

// Takes the caller's 2352 raw bytes if given, else a raw read, else the 2048 user bytes, else
// zeros. XA handling and the subheader need raw bytes; without them info stays zero and the sector
// counts as data. Returns 1 when the sector went into the ring.
int read_sector_at_with_raw(int32_t m, int32_t s, int32_t f, const uint8_t* given) {
  const int32_t lba = cd_msf_lba(m, s, f);
  uint8_t raw[2352];
  uint8_t user_only[2048];
  bool have_raw = false;
  const uint8_t* user = user_only;
  if (given) {
    std::memcpy(raw, given, sizeof(raw));
    have_raw = true;
  } else if (iso_handle && lba >= 0 && iso_read_raw_sector(iso_handle, uint32_t(lba), raw, sizeof(raw))) {
    have_raw = true;
  } else if (!iso_handle || lba < 0 || !iso_read_sector(iso_handle, uint32_t(lba), user_only, sizeof(user_only))) {
    std::memset(user_only, 0, sizeof(user_only));
  }
  if (have_raw) user = raw + 24;

  CdSectorInfo info{};
  info.header_mode = have_raw ? raw[15] : 0;
  if (have_raw && raw[15] == 2) {
    info.file = raw[16];
    info.channel = raw[17];
    info.submode = raw[18];
    info.coding = raw[19];
  }
  int xa = have_raw ? maybe_deliver_xa_audio(raw, lba, &info) : 0;
  info.xa_result = uint8_t(xa);
  // An audio sector the decoder took, or any audio sector while the filter is on, is not data.
  const bool delivered = !xa && !((cd.mode_reg & 0x08) && info.header_mode == 2 && (info.submode & 0x44) == 0x44);
  if (!delivered) info.not_data = 1;
  // The end-of-file and audio bits are needed together, so the end of a data file does not end the
  // stream.
  if ((info.submode & 0x84) == 0x84 && filter_matches(info.file, info.channel)) end_of_file_seen();

  if (delivered) {
    // s_ring_write names the newest slot, so it advances before the store. A slot still unread
    // from eight sectors back is overwritten and counted as dropped.
    int slot = (cd.s_ring_write + 1) % kCdRingSlots;
    CdSectorSlot& dst = cd.s_sector_ring[slot];
    if (slot_unread(dst)) s_ring_dropped++;
    std::memset(dst.data, 0, sizeof(dst.data));
    int32_t len;
    if (cd.mode_reg & 0x20) {
      if (have_raw) {
        std::memcpy(dst.data, raw + 12, kCdSlotBytes);
        len = int32_t(kCdSlotBytes);
      } else {
        // Builds the header that a raw read would have supplied. LBA 16 gives 166, so the bytes
        // are 0x00, 0x02, 0x16 and mode 2; the subheader stays zero and the length is 12 + 2048 =
        // 2060.
        int32_t a = std::max(lba + 150, 0);
        dst.data[0] = cd_bcd(uint32_t(a / 4500) % 100);
        dst.data[1] = cd_bcd(uint32_t(a / 75) % 60);
        dst.data[2] = cd_bcd(uint32_t(a % 75));
        dst.data[3] = 0x02;
        std::memcpy(dst.data + 12, user, 2048);
        len = 2060;
      }
    } else {
      std::memcpy(dst.data, user, 2048);
      len = 2048;
    }
    dst.size = len;
    dst.position = 0;
    cd.s_ring_write = slot;
    std::memcpy(cd.last_sector_buffer, dst.data, size_t(len));
    cd.last_sector_size = len;
    cd_burst_note_sector();
    cd_warm_route_note_sector();
    cd_timing_flag(s_cur_seq, 0x01);
  } else {
    std::memset(cd.last_sector_buffer, 0, sizeof(cd.last_sector_buffer));
    std::memcpy(cd.last_sector_buffer, user, 2048);
    cd.last_sector_size = 2048;
  }
  info.delivered = delivered ? 1 : 0;
  cd.last_sector_lba = lba;
  cd.last_sector_frame = uint32_t(s_frame_count);
  cd.last_sector_have_raw = have_raw ? 1 : 0;
  cd.last_sector_raw_mode = info.header_mode;
  cd.last_sector_xa_file = info.file;
  cd.last_sector_xa_channel = info.channel;
  cd.last_sector_xa_submode = info.submode;
  cd.last_sector_xa_coding = info.coding;
  cd.last_sector_mode = cd.mode_reg;
  cd_sector_history(lba, cd.last_sector_size, have_raw, info, cd.last_sector_buffer);
  cd_trace('S', 0, uint32_t(lba));
  if (!delivered)
    cd_trace('s', 0, uint32_t(info.file) << 24 | uint32_t(info.channel) << 16 | uint32_t(info.submode) << 8 | info.coding);
  return delivered ? 1 : 0;
}

static int read_and_advance(const uint8_t* raw) {
  int d = read_sector_at_with_raw(cd.read_min, cd.read_sec, cd.read_sect, raw);
  advance_read_position();
  return d;
}

// Overwrites the response, so irq_flag must be 0; cd_stream_timer and cdrom_resident_feed_sector
// both test that first. An end of stream takes the place of the data-ready interrupt even when the
// sector was stored. Returns 1 for either response.
int deliver_read_sector_with_raw(const uint8_t* raw) {
  int delivered = read_and_advance(raw);
  if (cd.xa_data_end_pending) {
    cd.xa_data_end_pending = 0;
    cd_data_end_response();
    return 1;
  }
  if (!delivered) return 0;
  cd_resp_reset();
  cd_resp(cd.stat_reg);
  cd.s_ring_read = cd.s_ring_write;
  load_fifo_from(cd.s_ring_read, true);
  cd_raise(1);
  cd_timing_mark_armed(s_cur_seq);
  fire_cdrom_irq();
  s_dataready_fires++;
  return 1;
}

void cd_stream_timer(uint32_t e) {
  // Deferred data-ready interrupt.
  if (cd.pending_present_due && cd_now() >= cd.pending_present_due) {
    // Cleared even if nothing is raised: when another interrupt is unacknowledged,
    // pending_dataready stays set and waits for a new due time.
    cd.pending_present_due = 0;
    if (cd.pending_dataready && cd.irq_flag == 0) {
      cd.pending_dataready = 0;
      cd_resp_reset();
      // Status and slot are those saved at the deferral, as the live values may have changed
      // since.
      cd_resp(cd.pending_dataready_stat);
      cd.s_ring_read = cd.pending_dataready_slot & 7;
      load_fifo_from(cd.s_ring_read, true);
      cd_raise(1);
      cd_timing_mark_armed(cd.s_cd_timing_pending_seq);
      cd.s_cd_timing_pending_seq = -1;
      fire_cdrom_irq();
      s_dataready_fires++;
    }
  }
  if (!cd.reading) return;

  const bool dma = dma_cdrom_transfer_active() != 0;
  // A running DMA transfer is already taking data, so an unacknowledged interrupt does not make
  // the guest busy then.
  const bool consumer_busy = cd.pending_dataready || (cd.irq_flag && !dma);
  if (cd_warm_route_active()) {
    if (consumer_busy) {
      cd_warm_route_note_wait(e);
      return;
    }
  } else if (!cd.xa_stream_active && !(cd.mode_reg & 0x68) && g_disc_speed_divisor != 1) {
    int32_t one = (cd.mode_reg & 0x80) ? kCdSectorDouble : kCdSectorSingle;
    // The countdown stands still while the guest is busy, until the held cycles reach one sector
    // period at the real rate, 225792 at double speed. The warm route branch above waits without
    // such a limit. The allowance starts afresh after a sector is produced.
    if (consumer_busy && cd.s_accel_block_accum < one) {
      cd.s_accel_block_accum += int32_t(std::min<uint32_t>(e, 0x7FFFFFFF));
      s_accel_consumer_waits++;
      s_accel_consumer_wait_cycles += e;
      return;
    }
  }

  cd.read_delay -= int32_t(std::min<uint32_t>(e, 0x3FFFFFFF));
  if (cd.read_delay > 0) return;

  s_cur_seq = cd_timing_open(cd_read_lba());
  if (cd.irq_flag && dma) {
    // The transfer runs on into the new sector with no further interrupt.
    if (read_and_advance(nullptr)) {
      cd.s_ring_read = cd.s_ring_write;
      if (cd.request_reg & 0x80) {
        cd.s_data_fifo.size = 0;  // refill from the new slot
        load_fifo_from(cd.s_ring_read, false);
      }
      cd_timing_flag(s_cur_seq, 0x02);
    }
  } else if (cd.irq_flag) {
    if (read_and_advance(nullptr)) {
      // There is room for one deferral. The newer sector takes over the pending fields, and the
      // interrupt of the older one is counted as lost.
      if (cd.pending_dataready) {
        s_int1_lost++;
        cd_trace('P', 0, uint32_t(cd.last_sector_lba));
        cd_timing_flag(cd.s_cd_timing_pending_seq, 0x08);
      }
      s_int1_pended++;
      cd.pending_dataready = 1;
      cd.pending_dataready_stat = cd.stat_reg;
      cd.pending_dataready_slot = cd.s_ring_write;
      cd.s_cd_timing_pending_seq = s_cur_seq;
      cd_timing_flag(s_cur_seq, 0x04);
    }
  } else {
    if (cd_fifo_unread()) cd_trace('O', 0, uint32_t(cd.s_data_fifo.position));
    deliver_read_sector_with_raw(nullptr);
  }
  if (!cd.reading) return;  // auto-pause at an XA end of file
  cd.s_accel_block_accum = 0;
  int32_t step = sector_step(false);
  // Lateness carries over: a delay of -1000 and a step of 225792 leave 224792. When the stream is
  // a whole step or more behind, the backlog is dropped, since one call produces at most one
  // sector.
  cd.read_delay += step;
  if (cd.read_delay <= 0) cd.read_delay = step;
  cd.s_cd_timing_next_due = cd_now() + uint64_t(cd.read_delay);
}

// --- DMA channel 3 -----------------------------------------------------------

static bool dma_trace_on() {
  static const bool on = env_on("PSX_CD_DMA_TRACE");
  return on;
}

// More than a query: during a transfer it loads the next unread slot once the FIFO is exhausted.
// cdrom_dma_read does not refill and returns 0 with fewer than four bytes left, so it depends on
// this call.
bool cdrom_dma_ready() {
  if (!(cd.request_reg & 0x80)) return false;
  if (cd_fifo_unread()) return cd.s_data_fifo.size - cd.s_data_fifo.position >= 4;
  if (dma_cdrom_transfer_active()) {
    load_fifo_from(cd.s_ring_read, true);
    if (cd_fifo_unread()) return cd.s_data_fifo.size - cd.s_data_fifo.position >= 4;
  }
  if (cd.s_ring_read != cd.s_ring_write) s_ring_starved++;
  return false;
}

uint32_t cdrom_dma_read() {
  CdSectorSlot& f = cd.s_data_fifo;
  if (!(cd.request_reg & 0x80) || f.size - f.position < 4) return 0;
  const uint8_t* p = f.data + f.position;
  uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  f.position += 4;
  if (dma_trace_on()) cd_trace('D', 0, w, 4);
  return w;
}

// Gives the length of the whole sector, not what remains: 2340 bytes make 585 words, 2060 make 515
// and 2048 make 512. An empty FIFO is answered from the mode.
uint32_t cdrom_dma_sector_word_count() {
  if (cd.s_data_fifo.size > 0) return uint32_t(cd.s_data_fifo.size + 3) / 4;
  return (cd.mode_reg & 0x20) ? 585 : 512;
}

int32_t cdrom_get_delivered_lba() { return cd.last_sector_lba; }
int32_t cdrom_get_setloc_lba() { return cd.s_setloc_lba; }
int32_t cdrom_get_stream_start_lba() { return cd.s_setloc_lba; }
uint64_t cdrom_get_stream_generation() { return cd.s_stream_generation; }
int cdrom_data_read_active() { return cd.reading && !cd.xa_stream_active ? 1 : 0; }

// --- resident reads ------------------------------------------------------------

// The drive is idle between sectors of a plain double-speed ReadN stream:
// nothing flagged, pending, queued or half-read that a shortcut would skip.
static bool plain_readn_state() {
  // The mode must be 0x80 or 0xA0, double speed with or without whole-sector size, so the XA,
  // filter, auto-pause and report bits rule a shortcut out.
  return cd_disc_ready() && cd.reading && cd.read_cmd == 0x06 && (cd.mode_reg & ~0x20) == 0x80 &&
         !cd.xa_stream_active && !cd.cdda_playing && cd.irq_flag == 0 && !cd.pending_dataready &&
         cd.pending_present_due == 0 && !cd.setloc_pending && !cd.pending.active && !cd.queued_cmd.valid &&
         cd.param_count == 0 && cd.response_read >= cd.response_count && !dma_cdrom_transfer_active();
}

// A readable Mode 2 Form 1 data sector whose user data equal `expect`.
static bool form1_matches(uint32_t lba, const uint8_t* expect, uint8_t raw[2352]) {
  if (!iso_read_raw_sector(iso_handle, lba, raw, 2352)) return false;
  // The two subheader copies must agree. Mask 0x6E wants the data bit set and video, audio, Form 2
  // and real-time clear, and leaves the other three bits free: 0x89 passes, 0x64 does not.
  if (raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0 || (raw[18] & 0x6E) != 0x08) return false;
  return std::memcmp(raw + 24, expect, 2048) == 0;
}

// Replaces a read of n sectors from s and leaves ring, FIFO and read position as they would be
// after the last one. x holds the user data of that last sector, the one compared with the disc.
// cb runs after the checks and before the first change, so a 0 from it leaves the drive's state as
// it was.
int cdrom_resident_complete_read(uint32_t s, uint32_t n, const uint8_t* x, CdromResidentCallback cb, void* user) {
  if (!x || !n || !cb || !plain_readn_state()) return 0;
  uint32_t count = iso_sector_count(iso_handle);
  // The bounds are tested by subtraction, so s + n cannot wrap and the addresses fit in int32_t.
  if (s > 0x7FFFFF00u || s >= count || n > 0x7FFFFF00u - s || n > count - s) return 0;
  if (cd.s_setloc_lba != int32_t(s) || cd_read_lba() != int32_t(s) || cd_fifo_unread()) return 0;
  uint8_t raw[2352];
  if (!form1_matches(s + n - 1, x, raw)) return 0;
  if (!cb(user)) return 0;
  cd_stop_stream();
  cd_clear_ring_and_fifo();
  cd.request_reg &= uint8_t(~0x80);
  // The slot that normal delivery reaches from an empty ring: a tenth sector goes to 10 % 8 = 2.
  int k = int(n % kCdRingSlots);
  cd.s_ring_read = cd.s_ring_write = k;
  CdSectorSlot& slot = cd.s_sector_ring[k];
  int32_t len, pos;
  if (cd.mode_reg & 0x20) {
    std::memcpy(slot.data, raw + 12, kCdSlotBytes);
    len = int32_t(kCdSlotBytes);
    // The 12 bytes of header and subheader and the 2048 user bytes count as read; the last 280
    // bytes stay unread.
    pos = 2060;
  } else {
    std::memcpy(slot.data, raw + 24, 2048);
    len = pos = 2048;
  }
  slot.size = slot.position = len;
  std::memcpy(cd.s_data_fifo.data, slot.data, size_t(len));
  cd.s_data_fifo.size = len;
  cd.s_data_fifo.position = pos;
  cd.request_reg |= 0x80;
  std::memcpy(cd.last_sector_buffer, slot.data, size_t(len));
  cd.last_sector_lba = int32_t(s + n - 1);
  cd.last_sector_size = len;
  cd.last_sector_have_raw = 1;
  cd.last_sector_raw_mode = 2;
  cd.last_sector_xa_file = raw[16];
  cd.last_sector_xa_channel = raw[17];
  cd.last_sector_xa_submode = raw[18];
  cd.last_sector_xa_coding = raw[19];
  cd.last_sector_mode = cd.mode_reg;
  cd.last_sector_frame = uint32_t(s_frame_count);
  cd_set_read_lba(int32_t(s + n));
  cd.setloc_pending = 0;
  CdSectorInfo info{2, raw[16], raw[17], raw[18], raw[19], 1, 0, 0};
  cd_sector_history(cd.last_sector_lba, len, 1, info, cd.last_sector_buffer);
  cd_trace('H', s, n);
  return 1;
}

// Delivers sector a at once if it is the next one due and d equals its user data on the disc;
// otherwise returns 0 before changing anything. Outstanding end responses are excluded, because an
// XA one would be sent in place of the data-ready interrupt.
int cdrom_resident_feed_sector(uint32_t a, const uint8_t* d) {
  if (!d || !plain_readn_state() || cd.xa_data_end_pending || cd.cdda_data_end_pending) return 0;
  if (a >= iso_sector_count(iso_handle) || a > 0x7FFFFF00u || cd_read_lba() != int32_t(a)) return 0;
  if (cd_fifo_unread()) {
    // In whole-sector mode a guest may leave the last 280 bytes of the previous sector untaken;
    // just that leftover is let through.
    bool raw_tail = cd.mode_reg == 0xA0 && cd.s_data_fifo.size == 2340 && cd.s_data_fifo.position == 2060 &&
                    cd.last_sector_mode == 0xA0 && cd.last_sector_have_raw && cd.last_sector_lba == int32_t(a) - 1;
    if (!raw_tail) return 0;
  }
  uint8_t raw[2352];
  if (!form1_matches(a, d, raw)) return 0;
  uint32_t abs = a + 150;
  if (raw[12] != cd_bcd((abs / 4500) % 100) || raw[13] != cd_bcd((abs / 75) % 60) || raw[14] != cd_bcd(abs % 75)) return 0;
  s_cur_seq = cd_timing_open(int32_t(a));
  deliver_read_sector_with_raw(raw);
  cd.s_accel_block_accum = 0;
  // A full period starts from now, replacing what was left of the old countdown.
  cd.read_delay = sector_step(false);
  cd.s_cd_timing_next_due = cd_now() + uint64_t(cd.read_delay);
  cd_trace('H', a, 1);
  return 1;
}
