// The SIO section of machine snapshots: a flat little-endian record of
// everything the guest can observe of the port, the pads and the card
// protocol, so a restored machine exchanges the next byte exactly as the
// saved one would have. Host input (buttons, sticks) and the card files are
// not in it.
//
// Snapshots arrive from files and from netplay peers, so a section is checked
// whole before anything is applied: a refused section leaves SIO untouched.
#include "runtime/sio/sio.h"
#include "runtime/sio/sio_internal.h"

#include <cstring>
#include <initializer_list>

namespace {

// Writes fields in order; with a null buffer it only counts their sizes.
struct Emit {
  // Null selects counting mode, in which cap is not checked.
  uint8_t* buf;
  uint32_t cap;
  uint32_t pos;
  // Goes false at the first field that does not fit and stays false. Later, smaller fields may
  // still be written, so the buffer is of no use then.
  bool ok;
  void bytes(const void* p, uint32_t n) {
    if (buf) {
      if (pos + n > cap) {
        ok = false;
        return;
      }
      memcpy(buf + pos, p, n);
    }
    pos += n;
  }
  void u8(uint8_t v) { bytes(&v, 1); }
  void u16(uint16_t v) {
    uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    bytes(b, 2);
  }
  void u32(uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    bytes(b, 4);
  }
};

struct Take {
  // The readers do not check bounds. The length must have been accepted first, and the reads must
  // follow emit_all's order exactly.
  const uint8_t* p;
  uint32_t len;
  uint32_t pos;
  uint8_t u8() { return p[pos++]; }
  uint16_t u16() {
    uint16_t v = (uint16_t)(p[pos] | (p[pos + 1] << 8));
    pos += 2;
    return v;
  }
  uint32_t u32() {
    uint32_t v = (uint32_t)p[pos] | ((uint32_t)p[pos + 1] << 8) | ((uint32_t)p[pos + 2] << 16) | ((uint32_t)p[pos + 3] << 24);
    pos += 4;
    return v;
  }
  void bytes(void* out, uint32_t n) {
    memcpy(out, p + pos, n);
    pos += n;
  }
};

// Writes 4 + 1 + 2 + 1 + 1 + 128 + 4 + 1 + 1 = 143 bytes. values_sane relies on this size: the
// first slot starts at 193, the second at 193 + 143 = 336.
void emit_slot(Emit& e, const CardProtocolSlot& s) {
  e.u32((uint32_t)s.state);
  e.u8(s.cmd);
  e.u16(s.sector);
  e.u8(s.sector_msb);
  e.u8(s.sector_lsb);
  e.bytes(s.data, 128);
  e.u32((uint32_t)s.data_idx);
  e.u8(s.checksum);
  e.u8(s.flag);
}

void take_slot(Take& t, CardProtocolSlot& s) {
  s.state = (int32_t)t.u32();
  s.cmd = t.u8();
  s.sector = t.u16();
  s.sector_msb = t.u8();
  s.sector_lsb = t.u8();
  t.bytes(s.data, 128);
  s.data_idx = (int32_t)t.u32();
  s.checksum = t.u8();
  s.flag = t.u8();
}

constexpr uint32_t kSlotBytes = 143;

// This order is the format. sio_snapshot_read repeats it by hand, and values_sane and
// sio_snapshot_section_ends hold fixed offsets into it. The shorter accepted records are prefixes
// of this one, so inserting a field anywhere but at the end shifts all of them.
void emit_all(Emit& e) {
  e.u8(sio_tx_data);
  e.u8(sio_rx_data);
  e.u16(sio_stat);
  e.u16(sio_mode);
  e.u16(sio_ctrl);
  e.u16(sio_baud);
  for (int s = 0; s < 4; s++) e.u8(pad_analog[s]);
  e.u8(pad_connected);
  // Takes four bytes in the record although the variable is one byte wide.
  e.u32(pad_state);
  e.u32((uint32_t)selected_slot);
  e.bytes(pad_response, 8);
  e.u8(pad_response_len);
  e.u8(pad_response_idx);
  e.u8(pad_current_cmd);
  for (int s = 0; s < 4; s++) e.u8(pad_in_config[s]);
  // Sign extended, so "no request" (-1) is stored as 0xFFFF.
  for (int s = 0; s < 4; s++) e.u16((uint16_t)(int16_t)pad_type_req[s]);
  e.u32((uint32_t)mc_state);
  e.u32((uint32_t)mc_slot);
  e.u8(mc_cmd);
  e.u16(mc_sector);
  e.u8(mc_sector_msb);
  e.u8(mc_sector_lsb);
  e.bytes(mc_data, 128);
  e.u32((uint32_t)mc_data_idx);
  e.u8(mc_checksum);
  e.u8(mc_flag);
  emit_slot(e, mc_slots[0]);
  emit_slot(e, mc_slots[1]);
  e.u32((uint32_t)active_device);
  e.u32(g_sio_timing_active);
  e.u32(sio_shift_active);
  e.u8(sio_shift_byte);
  e.u32((uint32_t)sio_shift_remaining);
  e.u32(sio_tx_buffered);
  e.u8(sio_tx_buffer);
  e.u32(sio_shift_ack_irq_en);
  e.u32(sio_tx_buffer_ack_irq_en);
  e.u32(sio_pending_ack);
  e.u32((uint32_t)sio_ack_remaining);
  e.u32(sio_pending_ack_irq_en);
  e.u32((uint32_t)sio_bus_owner);
  e.u32((uint32_t)sio_bus_byte_index);
  e.u32(sio_irq_pending);
  e.u32((uint32_t)sio_irq_countdown);
  e.u32((uint32_t)sio_ack_visible_reads);
  e.u8(sio_irq_pending_source);
  e.u8(sio_irq_pending_slot);
  e.u8(sio_irq_pending_delay);
  e.u8(sio_irq_pending_mc_state);
  e.u32(sio_irq_pending_byte_seq);
  for (int s = 0; s < 4; s++) e.bytes(pad_rumble_map[s], 6);
  for (int s = 0; s < 4; s++) e.u8(pad_rumble_small[s]);
  for (int s = 0; s < 4; s++) e.u8(pad_rumble_large[s]);
  for (int s = 0; s < 4; s++) e.u8((uint8_t)pad_jogcon_last_steering[s]);
  for (int s = 0; s < 4; s++) e.u8(pad_jogcon_motor_command[s]);
  for (int s = 0; s < 4; s++) e.u8(analog_mode_locked[s]);
  for (int s = 0; s < 4; s++) e.u8(pad_analog_device[s]);
}

// The full record is 597 bytes. The shorter ones end earlier: 589 lacks mode locks and analog
// devices (8 bytes), 581 also lacks steering and motor commands (8), and 549 also lacks the rumble
// map and both rumble values (24 + 4 + 4).
bool accepted_length(uint32_t len) { return len == 597 || len == 589 || len == 581 || len == 549; }

uint32_t le32(const uint8_t* d, uint32_t off) {
  return (uint32_t)d[off] | ((uint32_t)d[off + 1] << 8) | ((uint32_t)d[off + 2] << 16) | ((uint32_t)d[off + 3] << 24);
}

// Every value that later indexes an array or selects a protocol state must be
// in range; a section that fails any check is refused before anything changes.
bool values_sane(const uint8_t* d) {
  // These four bytes become pad_analog, which indexes the id table.
  for (int s = 0; s < 4; s++)
    if (d[10 + s] > 3) return false;
  // All 32 bits are compared before the value is narrowed to a byte; otherwise 256 would pass as
  // state 0.
  if (le32(d, 15) > 2) return false;         // pad_state
  // The comparison is unsigned, so a negative slot such as 0xFFFFFFFF is refused too.
  if (le32(d, 19) > 1) return false;         // selected_slot
  if ((int32_t)le32(d, 46) < 0 || le32(d, 46) > (uint32_t)kMcStateMax) return false;
  if (le32(d, 50) > 1) return false;         // mc_slot
  // 128, one past the last data byte, is still accepted.
  if (le32(d, 187) > 128) return false;      // mc_data_idx
  for (uint32_t base : {193u, 336u}) {
    if (le32(d, base) > (uint32_t)kMcStateMax) return false;
    // The sum skips state, command, sector, its two halves and the data, 137 bytes in all, and
    // lands on the slot's data_idx: 193 + 137 = 330.
    if (le32(d, base + 4 + 1 + 2 + 1 + 1 + 128) > 128) return false;
  }
  if (le32(d, 479) > 2) return false;        // active_device
  if (le32(d, 521) > 3) return false;        // bus owner
  return true;
}

}  // namespace

// Runs the real writer in counting mode, so the size cannot drift from the fields written.
uint32_t sio_snapshot_bytes() {
  Emit e{nullptr, 0, 0, true};
  emit_all(e);
  return e.pos;
}

// The buffer must hold kSioSnapshotBytes. A null buffer returns the size needed, and 0 means the
// record did not fit.
uint32_t sio_snapshot_write(uint8_t* buf) {
  if (!buf) return sio_snapshot_bytes();
  Emit e{buf, kSioSnapshotBytes, 0, true};
  emit_all(e);
  return e.ok ? e.pos : 0;
}

// Checks only the pointer and the length. sio_snapshot_read may still refuse a section that passes
// here because of its values.
int sio_snapshot_validate(const uint8_t* data, uint32_t len) { return (data && accepted_length(len)) ? 1 : 0; }

void sio_snapshot_section_ends(uint32_t out[5]) {
  // End offsets of the groups in emit_all: port registers, pad protocol, card protocol with the
  // active device, transfer timing, and the remainder. Moving or adding a field there changes
  // these.
  const uint32_t ends[5] = {10, 46, 483, 541, 597};
  memcpy(out, ends, sizeof ends);
}

int sio_snapshot_read(const uint8_t* data, uint32_t len) {
  // The order matters: values_sane reads fixed offsets up to 524, which exist only once the length
  // has been accepted.
  if (!sio_snapshot_validate(data, len) || !values_sane(data)) return 0;
  Take t{data, len, 0};
  sio_tx_data = t.u8();
  sio_rx_data = t.u8();
  sio_stat = t.u16();
  sio_mode = t.u16();
  sio_ctrl = t.u16();
  sio_baud = t.u16();
  for (int s = 0; s < 4; s++) pad_analog[s] = t.u8();
  pad_connected = t.u8();
  pad_state = (uint8_t)t.u32();
  selected_slot = (int32_t)t.u32();
  t.bytes(pad_response, 8);
  pad_response_len = t.u8();
  pad_response_idx = t.u8();
  pad_current_cmd = t.u8();
  for (int s = 0; s < 4; s++) pad_in_config[s] = t.u8();
  for (int s = 0; s < 4; s++) {
    // The low byte is enough: 0xFFFF gives 0xFF and becomes -1, and 2 stays 2. Values above 3 are
    // treated as no request.
    uint8_t lo = (uint8_t)t.u16();
    pad_type_req[s] = (lo == 0xFF || lo > 3) ? -1 : (int8_t)lo;
  }
  // Not stored in the record but derived from the selected slot, so that a transaction under way
  // continues with the right pad.
  pad_active_logical = (selected_slot == 0 || selected_slot == 1) ? selected_slot : -1;
  if (pad_response_len > 8) pad_go_idle();  // damaged answer: start from idle

  mc_state = (int32_t)t.u32();
  mc_slot = (int32_t)t.u32();
  mc_cmd = t.u8();
  mc_sector = t.u16();
  mc_sector_msb = t.u8();
  mc_sector_lsb = t.u8();
  t.bytes(mc_data, 128);
  mc_data_idx = (int32_t)t.u32();
  mc_checksum = t.u8();
  mc_flag = t.u8();
  take_slot(t, mc_slots[0]);
  take_slot(t, mc_slots[1]);

  active_device = (int32_t)t.u32();
  g_sio_timing_active = t.u32();
  sio_shift_active = t.u32();
  sio_shift_byte = t.u8();
  sio_shift_remaining = (int32_t)t.u32();
  sio_tx_buffered = t.u32();
  sio_tx_buffer = t.u8();
  sio_shift_ack_irq_en = t.u32();
  sio_tx_buffer_ack_irq_en = t.u32();
  sio_pending_ack = t.u32();
  sio_ack_remaining = (int32_t)t.u32();
  sio_pending_ack_irq_en = t.u32();
  sio_bus_owner = (int32_t)t.u32();
  sio_bus_byte_index = (int32_t)t.u32();
  sio_irq_pending = t.u32();
  sio_irq_countdown = (int32_t)t.u32();
  sio_ack_visible_reads = (int32_t)t.u32();
  sio_irq_pending_source = t.u8();
  sio_irq_pending_slot = t.u8();
  sio_irq_pending_delay = t.u8();
  sio_irq_pending_mc_state = t.u8();
  sio_irq_pending_byte_seq = t.u32();
  // The trace counter continues from the restored byte number instead of the one before the load.
  sio_trace_seq = sio_irq_pending_byte_seq;

  bool rederive_device = true;
  // The shortest record has no rumble data, so defaults stand in. This map sends the first poll
  // parameter to the small motor and the second to the large one, unlike the all-0xFF map of a pad
  // after power on.
  if (len == 549) {
    for (int s = 0; s < 4; s++) {
      pad_rumble_small[s] = pad_rumble_large[s] = 0;
      pad_jogcon_motor_command[s] = pad_jogcon_motor_strength[s] = 0;
      pad_jogcon_last_steering[s] = 0;
      analog_mode_locked[s] = 0;
      const uint8_t map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
      memcpy(pad_rumble_map[s], map, 6);
    }
  } else {
    for (int s = 0; s < 4; s++) t.bytes(pad_rumble_map[s], 6);
    for (int s = 0; s < 4; s++) pad_rumble_small[s] = t.u8();
    for (int s = 0; s < 4; s++) pad_rumble_large[s] = t.u8();
    if (len == 581) {
      for (int s = 0; s < 4; s++) {
        pad_jogcon_motor_command[s] = pad_jogcon_motor_strength[s] = 0;
        pad_jogcon_last_steering[s] = 0;
        analog_mode_locked[s] = 0;
      }
    } else {
      for (int s = 0; s < 4; s++) pad_jogcon_last_steering[s] = (int8_t)t.u8();
      for (int s = 0; s < 4; s++) pad_jogcon_motor_command[s] = t.u8();
      if (len == 589) {
        for (int s = 0; s < 4; s++) analog_mode_locked[s] = 0;
      } else {
        // Any nonzero byte counts as locked.
        for (int s = 0; s < 4; s++) analog_mode_locked[s] = t.u8() ? 1 : 0;
        for (int s = 0; s < 4; s++) {
          uint8_t k = t.u8();
          // Normalised to 1 or 2, because command 0x44 copies this value into pad_analog, where it
          // becomes an index.
          pad_analog_device[s] = k == 2 ? 2 : 1;
        }
        rederive_device = false;
      }
    }
  }
  // Shorter records do not carry the device, so it follows from the restored kind: 2 for a JogCon,
  // 1 for the others.
  if (rederive_device)
    for (int s = 0; s < 4; s++) pad_analog_device[s] = pad_analog[s] == kPadJogCon ? 2 : 1;
  // Confirms that the reads used up the record. They come to exactly 549, 581, 589 or 597 bytes,
  // so a mismatch means this function and the accepted lengths have drifted apart.
  return t.pos == len ? 1 : 0;
}
