// CD-ROM snapshot section for save states, rewind and rollback.
//
// Three layouts: version 1 (4935 bytes, registers, FIFOs, positions, audio
// and pending commands), version 2 (+ "CDF2" and the sector ring, 23739
// bytes) and version 3 (+ "CDF3" and setloc_pending, 23744 bytes). Times are
// stored relative to the writing moment and re-anchored to now on restore.
//
// Sections come from files and netplay peers, so the reader validates every
// index, count and size before it applies anything: a section that fails
// leaves the drive untouched. Counts the drive indexes with (FIFO counts,
// queued parameter count, response indexes) are checked too, not just the
// ring fields the format calls out.
#include "runtime/disc/cdrom_internal.h"

#include <algorithm>
#include <cstring>

// Turns the global drive state into a flat little-endian byte section and back. One function,
// emit_all, fixes the field order: without a buffer it yields the size, with one it writes the
// data, and the reader takes the fields in that same order. Validation looks at raw bytes by fixed
// offset, so a layout change has to touch the emitter, the reader, the offsets and the size
// constants together. Reading validates first, fills the registers and a default ring, then
// replaces that ring for the longer layouts. The global speed settings travel in the section, so a
// restore changes them as well.
static constexpr uint32_t kV1Bytes = 4935;
static constexpr uint32_t kV2Bytes = 23739;
static constexpr uint32_t kV3Bytes = 23744;
static constexpr uint32_t kOffCdf2 = 4935;
static constexpr uint32_t kOffSlots = 4955;
// One slot's data followed by its 32-bit position and size. From kOffSlots to the end of version 2
// there are 23739 - 4955 = 18784 bytes, which is eight such records.
static constexpr uint32_t kSlotRecord = 2348;
static constexpr uint64_t kLidCycle = kCdLidCycleCycles;

namespace {

// Byte emitter: with a null buffer it only counts.
struct Emit {
  uint8_t* p;
  uint32_t n = 0;
  void bytes(const void* d, uint32_t len) {
    if (p) std::memcpy(p + n, d, len);
    // The count advances with or without a buffer, which is what lets a dry run report the exact
    // size of a real one.
    n += len;
  }
  void u8(uint8_t v) { bytes(&v, 1); }
  void u32(uint32_t v) {
    // Split by shifts rather than copied from memory, so the section does not depend on the byte
    // order of the host.
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes(b, 4);
  }
  void i32(int32_t v) { u32(uint32_t(v)); }
  void u64(uint64_t v) {
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
  }
  void zeros(uint32_t len) {
    if (p) std::memset(p + n, 0, len);
    n += len;
  }
};

// Cursor over a section, with no bounds checks of its own: it relies on cdrom_snapshot_validate
// having accepted the length beforehand.
struct Read {
  const uint8_t* p;
  uint32_t n = 0;
  void bytes(void* d, uint32_t len) {
    std::memcpy(d, p + n, len);
    n += len;
  }
  uint8_t u8() { return p[n++]; }
  uint32_t u32() {
    uint32_t v = uint32_t(p[n]) | uint32_t(p[n + 1]) << 8 | uint32_t(p[n + 2]) << 16 | uint32_t(p[n + 3]) << 24;
    n += 4;
    return v;
  }
  int32_t i32() { return int32_t(u32()); }
  uint64_t u64() {
    // The low word is read in its own statement because C++ does not fix the order in which the
    // operands of | are evaluated, and each u32() moves the cursor.
    uint64_t lo = u32();
    return lo | uint64_t(u32()) << 32;
  }
};

uint32_t rel(uint64_t t) {
  uint64_t now = cd_now();
  // No deadline and one already passed both become 0. The cap below keeps the value positive when
  // the reader takes it back as a signed 32-bit number.
  if (t == 0 || t <= now) return 0;
  return uint32_t(std::min<uint64_t>(t - now, 0x7FFFFFFF));
}

int32_t le32s(const uint8_t* p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }

// The order here is the file format. Inserting a field before another shifts the fixed offsets
// used by the validator, such as 4761 for last_sector_size.
void emit_all(Emit& e) {
  e.u8(cd.index_reg);
  e.u8(cd.stat_reg);
  e.u8(cd.request_reg);
  e.u8(cd.irq_enable);
  e.u8(cd.irq_flag);
  e.i32(cd.cdrom_intc_request_latched);
  e.u32(cd.cdrom_irq_generation);
  e.u32(cd.cdrom_intc_latched_generation);
  e.u32(rel(cd.cdrom_irq_present_due));
  e.bytes(cd.param_fifo, 16);
  e.i32(cd.param_count);
  e.bytes(cd.response_fifo, 16);
  e.i32(cd.response_read);
  e.i32(cd.response_count);
  e.bytes(cd.s_data_fifo.data, kCdSlotBytes);
  e.i32(cd.s_data_fifo.position);
  e.i32(cd_fifo_unread() ? 1 : 0);
  e.i32(cd.s_data_fifo.size);
  e.bytes(cd.last_sector_buffer, kCdSlotBytes);
  e.i32(cd.last_sector_lba);
  e.i32(cd.last_sector_size);
  // Sixteen filler bytes that the reader skips. The zero word after them lands in
  // last_sector_frame, so that frame number restarts at 0 on restore.
  e.zeros(16);
  e.u32(0);
  e.u8(cd.last_sector_mode);
  e.u8(cd.last_sector_have_raw);
  e.u8(cd.last_sector_raw_mode);
  e.u8(cd.last_sector_xa_file);
  e.u8(cd.last_sector_xa_channel);
  e.u8(cd.last_sector_xa_submode);
  e.u8(cd.last_sector_xa_coding);
  e.u8(cd.seek_min);
  e.u8(cd.seek_sec);
  e.u8(cd.seek_sect);
  e.i32(cd.s_setloc_lba);
  e.i32(cd.setloc_seek_far);
  e.i32(cd.reading);
  e.i32(cd.read_min);
  e.i32(cd.read_sec);
  e.i32(cd.read_sect);
  e.u8(cd.mode_reg);
  e.u8(cd.read_cmd);
  e.i32(cd.read_delay);
  e.u8(cd.filter_file);
  e.u8(cd.filter_channel);
  e.u8(cd.cd_muted);
  e.i32(cd.cdda_playing);
  e.i32(cd.cdda_track);
  e.i32(cd.cdda_lba);
  e.i32(cd.cdda_delay);
  e.i32(cd.cdda_data_end_pending);
  e.i32(cd.xa_data_end_pending);
  e.u64(cd.cdda_sectors_played);
  e.i32(cd.xa_hist_l[0]);
  e.i32(cd.xa_hist_l[1]);
  e.i32(cd.xa_hist_r[0]);
  e.i32(cd.xa_hist_r[1]);
  e.u8(cd.xa_stream_file);
  e.u8(cd.xa_stream_channel);
  e.u8(cd.xa_stream_coding);
  e.i32(cd.xa_stream_active);
  e.i32(g_disc_speed_divisor);
  e.i32(g_game_divisor);
  e.i32(g_instant_max_per_frame);
  e.u8(cd.pending.cmd);
  e.i32(cd.pending.active);
  // The deadline of an inactive command is stale, so 0 is stored for it. An active command that is
  // already overdue also stores 0 and falls due at once after a restore.
  e.u32(cd.pending.active ? rel(cd.pending.due) : 0);
  e.i32(cd.pending.second);
  e.u8(cd.queued_cmd.cmd);
  e.bytes(cd.queued_cmd.params, 16);
  e.i32(cd.queued_cmd.count);
  e.i32(cd.queued_cmd.valid);
  e.u8(cd.pending_dataready);
  e.u8(cd.pending_dataready_stat);
  e.bytes("CDF2", 4);
  e.i32(cd.s_ring_read);
  e.i32(cd.s_ring_write);
  e.i32(cd.pending_dataready_slot);
  // Shifted by one so that 0 can mean no deadline: an overdue one is stored as 1, one 500 cycles
  // ahead as 501.
  e.u32(cd.pending_present_due ? rel(cd.pending_present_due) + 1 : 0);
  for (const auto& s : cd.s_sector_ring) {
    e.bytes(s.data, kCdSlotBytes);
    e.i32(s.position);
    e.i32(s.size);
  }
  e.bytes("CDF3", 4);
  e.u8(uint8_t(cd.setloc_pending ? 1 : 0));
}

bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

}  // namespace

// Size of the section that cdrom_snapshot_write produces, found by running the same emitter
// without a buffer, so the two cannot drift apart.
uint32_t cdrom_snapshot_bytes() {
  Emit e{nullptr};
  emit_all(e);
  return e.n;
}

// Writes the newest layout; the buffer must hold at least cdrom_snapshot_bytes() bytes.
void cdrom_snapshot_write(uint8_t* buf) {
  if (!buf) return;
  Emit e{buf};
  emit_all(e);
}

int cdrom_snapshot_validate(const uint8_t* b, size_t n) {
  if (!b) return 0;
  // The length selects the version and must match exactly. It also guarantees that the fixed
  // offsets read below lie inside the section.
  if (n != kV1Bytes && n != kV2Bytes && n != kV3Bytes) return 0;
  // Counts and indexes of version 1, which a forged section could push
  // past the FIFOs they index.
  if (!in_range(le32s(b + 37), 0, 16) || !in_range(le32s(b + 57), 0, 16) || !in_range(le32s(b + 61), 0, 16)) return 0;
  // Parameter count of the queued command, whose parameter array holds 16 bytes.
  if (!in_range(le32s(b + 4925), 0, 16)) return 0;
  if (!in_range(le32s(b + 4761), 0, int32_t(kCdSlotBytes))) return 0;
  // The read position feeds LBA arithmetic; keep it where a disc can be.
  if (!in_range(le32s(b + 4807), 0, 0xFFFF) || !in_range(le32s(b + 4811), 0, 59) || !in_range(le32s(b + 4815), 0, 74))
    return 0;
  if (n == kV1Bytes) return 1;
  if (std::memcmp(b + kOffCdf2, "CDF2", 4) != 0) return 0;
  // Ring read index, ring write index and the slot of the pending data-ready, each limited to the
  // eight slots.
  for (uint32_t off : {4939u, 4943u, 4947u})
    if (!in_range(le32s(b + off), 0, 7)) return 0;
  // The stored value is the distance plus one, so 501 means 500 cycles ahead. The unsigned
  // comparison rejects negative values too.
  if (uint32_t(le32s(b + 4951)) > 501) return 0;
  for (int i = 0; i < kCdRingSlots; i++) {
    const uint8_t* s = b + kOffSlots + uint32_t(i) * kSlotRecord;
    int32_t pos = le32s(s + kCdSlotBytes), size = le32s(s + kCdSlotBytes + 4);
    // Size is tested first because it is the upper bound for the position; a position equal to the
    // size is a fully read slot.
    if (!in_range(size, 0, int32_t(kCdSlotBytes)) || !in_range(pos, 0, size)) return 0;
  }
  if (n == kV2Bytes) return 1;
  if (std::memcmp(b + kV2Bytes, "CDF3", 4) != 0) return 0;
  return b[kV3Bytes - 1] <= 1 ? 1 : 0;
}

int cdrom_snapshot_read(const uint8_t* b, size_t n) {
  if (!cdrom_snapshot_validate(b, n)) return 0;
  // Sampled once so that the deadlines set in this function share one origin and keep their
  // distances to each other.
  const uint64_t now = cd_now();
  Read r{b};
  cd.index_reg = r.u8() & 3;
  cd.stat_reg = r.u8();
  cd.request_reg = r.u8();
  cd.irq_enable = r.u8() & 0x1F;
  cd.irq_flag = r.u8();
  cd.cdrom_intc_request_latched = r.i32();
  cd.cdrom_irq_generation = r.u32();
  cd.cdrom_intc_latched_generation = r.u32();
  // Held back as a distance and turned into a clock time near the end.
  int32_t present = r.i32();
  r.bytes(cd.param_fifo, 16);
  cd.param_count = r.i32();
  r.bytes(cd.response_fifo, 16);
  cd.response_read = r.i32();
  cd.response_count = r.i32();
  r.bytes(cd.s_data_fifo.data, kCdSlotBytes);
  cd.s_data_fifo.position = r.i32();
  // The unread flag is dropped, since position and size already carry it, but it must be consumed
  // to keep the cursor aligned.
  r.i32();
  cd.s_data_fifo.size = r.i32();
  // The validator does not cover these two fields, so they are repaired here instead of failing
  // the section. Size goes first because it bounds the position: size 3000 with position 12 ends
  // up as 0 and 0.
  if (cd.s_data_fifo.size > int32_t(kCdSlotBytes) || cd.s_data_fifo.size < 0) cd.s_data_fifo.size = 0;
  if (cd.s_data_fifo.position < 0 || cd.s_data_fifo.position > cd.s_data_fifo.size) cd.s_data_fifo.position = 0;
  r.bytes(cd.last_sector_buffer, kCdSlotBytes);
  cd.last_sector_lba = r.i32();
  cd.last_sector_size = r.i32();
  r.n += 16;
  cd.last_sector_frame = r.u32();
  cd.last_sector_mode = r.u8();
  cd.last_sector_have_raw = r.u8();
  cd.last_sector_raw_mode = r.u8();
  cd.last_sector_xa_file = r.u8();
  cd.last_sector_xa_channel = r.u8();
  cd.last_sector_xa_submode = r.u8();
  cd.last_sector_xa_coding = r.u8();
  cd.seek_min = r.u8();
  cd.seek_sec = r.u8();
  cd.seek_sect = r.u8();
  cd.s_setloc_lba = r.i32();
  cd.setloc_seek_far = r.i32();
  cd.reading = r.i32();
  cd.read_min = r.i32();
  cd.read_sec = r.i32();
  cd.read_sect = r.i32();
  cd.mode_reg = r.u8();
  cd.read_cmd = r.u8();
  cd.read_delay = r.i32();
  cd.filter_file = r.u8();
  cd.filter_channel = r.u8();
  cd.cd_muted = r.u8();
  cd.cdda_playing = r.i32();
  cd.cdda_track = r.i32();
  cd.cdda_lba = r.i32();
  cd.cdda_delay = r.i32();
  cd.cdda_data_end_pending = r.i32();
  cd.xa_data_end_pending = r.i32();
  cd.cdda_sectors_played = r.u64();
  cd.xa_hist_l[0] = r.i32();
  cd.xa_hist_l[1] = r.i32();
  cd.xa_hist_r[0] = r.i32();
  cd.xa_hist_r[1] = r.i32();
  cd.xa_stream_file = r.u8();
  cd.xa_stream_channel = r.u8();
  cd.xa_stream_coding = r.u8();
  cd.xa_stream_active = r.i32();
  // Speed settings shape every delay; out-of-range values from a forged
  // section are clamped to what the setters accept.
  g_disc_speed_divisor = std::max(r.i32(), 0);
  g_game_divisor = std::max(r.i32(), 0);
  g_instant_max_per_frame = std::clamp(r.i32(), 1, 4096);
  cd.pending.cmd = r.u8();
  cd.pending.active = r.i32();
  int32_t pending_in = r.i32();
  cd.pending.second = r.i32();
  cd.queued_cmd.cmd = r.u8();
  r.bytes(cd.queued_cmd.params, 16);
  cd.queued_cmd.count = r.i32();
  cd.queued_cmd.valid = r.i32();
  cd.pending_dataready = r.u8();
  cd.pending_dataready_stat = r.u8();
  // Default for versions 1 and 2, which do not store the flag; version 3 overwrites it below.
  cd.setloc_pending = 0;

  // Version 1: the current sector becomes ring slot 0.
  for (auto& s : cd.s_sector_ring) {
    std::memset(s.data, 0, sizeof(s.data));
    s.size = s.position = 0;
  }
  std::memcpy(cd.s_sector_ring[0].data, cd.s_data_fifo.data, kCdSlotBytes);
  cd.s_sector_ring[0].size = cd.s_data_fifo.size;
  cd.s_sector_ring[0].position = cd.s_data_fifo.position;
  cd.s_ring_read = cd.s_ring_write = cd.pending_dataready_slot = 0;
  cd.pending_present_due = 0;
  if (n >= kV2Bytes) {
    // Jumps past the tag, whose content the validator has already compared.
    r.n = kOffCdf2 + 4;
    cd.s_ring_read = r.i32();
    cd.s_ring_write = r.i32();
    cd.pending_dataready_slot = r.i32();
    uint32_t w = r.u32();
    // Undoes the shift by one: 0 is no deadline, 1 is due now, 501 is due in 500 cycles.
    cd.pending_present_due = w > 0 ? now + w - 1 : 0;
    for (auto& s : cd.s_sector_ring) {
      r.bytes(s.data, kCdSlotBytes);
      s.position = r.i32();
      s.size = r.i32();
    }
    if (n == kV3Bytes) cd.setloc_pending = b[kV3Bytes - 1];
  }
  cd.cdrom_irq_present_due = present > 0 ? now + uint64_t(present) : 0;
  // A negative distance counts as 0, so an active command is never given a deadline before the
  // present moment.
  cd.pending.due = cd.pending.active ? now + uint64_t(std::max(pending_in, 0)) : 0;
  if (!cd.reading) cd.s_cd_timing_next_due = 0;
  else if (cd.read_delay > 0) cd.s_cd_timing_next_due = now + uint64_t(cd.read_delay);

  cd.s_lid.close_time = 0;
  cd.s_lid.open = cd.s_lid.reported_open = 0;
  cd.s_lid_irq_pending = 0;
  // The section holds no remaining lid time. Status 0x11 with a disc mounted is what
  // begin_tray_open_cycle sets, so the lid is taken as open and its full cycle starts over.
  if (iso_handle && (cd.stat_reg & 0x11) == 0x11) {
    cd.s_lid.open = cd.s_lid.reported_open = 1;
    cd.s_lid.close_time = now + kLidCycle;
  } else if (cd.stat_reg & 0x10) {
    cd.s_lid.reported_open = 1;
  }
  return 1;
}

void cdrom_resync_deadlines_after_restore() {
  // Rebuilds the sector deadline from read_delay against the clock at the time of this call, which
  // matters if the clock has moved since the deadline was last set.
  if (cd.reading && cd.read_delay > 0) cd.s_cd_timing_next_due = cd_now() + uint64_t(cd.read_delay);
  else if (!cd.reading) cd.s_cd_timing_next_due = 0;
  cd.s_lid.close_time = 0;
  cd.s_lid.open = cd.s_lid.reported_open = 0;
  cd.s_lid_irq_pending = 0;
}
