// SIO0: the serial port behind both controller ports.
//
// Pads and memory cards share one bus and one register set at
// 0x1F801040..0x1F80104F. This module owns the registers, the byte exchange
// with its fixed timing (1088 guest cycles a byte, whatever the baud register
// says), the acknowledge pulse 170 cycles after a byte that raises
// interrupt 7, the time walk the scheduler drives, the router that hands each
// byte to the pad or card protocol, and the diagnostic rings.
//
// Emulation thread only. Invariants: g_sio_timing_active is set exactly while
// a shift, a buffered byte or a pending ACK is live (the scheduler only asks
// for deadlines then); status bit 7 is visible to exactly two status reads
// after each pulse.
#include "runtime/sio/sio.h"

#include "runtime/core/core_hooks.h"

#include "runtime/core/device_table.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/platform/platform_memory.h"
#include "runtime/sio/sio_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr int32_t kByteCycles = 1088;
constexpr int32_t kAckDelayCycles = 170;
// Pad-sync mode exchanges the byte at the moment of the write, so one timer has to stand for both
// the transfer and the acknowledge delay: 1088 + 170 = 1258 cycles.
constexpr int32_t kPadSyncAckCycles = kByteCycles + kAckDelayCycles;
constexpr uint64_t kHoldLimitCycles = 5644800;  // ten NTSC frames
constexpr uint32_t kTraceCap = kSioTraceEntries;
constexpr uint32_t kIrqRingCap = 1u << 20;
constexpr uint32_t kHandoffCap = 256;

uint8_t sio_tx_data;
// Stays put after a read: reading the data register clears status bit 1 but leaves the byte, so a
// second read returns the same value.
uint8_t sio_rx_data = 0xFF;
// Bits used here: 0 and 2 transmitter ready, 1 byte received, 7 /ACK level, 9 interrupt request.
// 0x0005 is the idle port.
uint16_t sio_stat = 0x0005;
uint16_t sio_mode;
uint16_t sio_ctrl;
uint16_t sio_baud;

uint32_t sio_shift_active;
uint8_t sio_shift_byte;
int32_t sio_shift_remaining;
// CTRL bit 12 as it stood when the byte was written. It travels with the byte, from the buffer to
// the shifter to the pending ACK, so a later CTRL write cannot take the interrupt away from a byte
// already sent.
uint32_t sio_shift_ack_irq_en;
uint32_t sio_tx_buffered;
uint8_t sio_tx_buffer;
uint32_t sio_tx_buffer_ack_irq_en;
uint32_t sio_pending_ack;
int32_t sio_ack_remaining;
uint32_t sio_pending_ack_irq_en;
int32_t sio_ack_visible_reads;
uint32_t g_sio_timing_active;
// 0 undecided, 1 card, 2 pad, 3 neither. Taken from the first byte after a select, whereas
// active_device (0 none, 1 pad, 2 card) follows what the routing actually did.
int32_t sio_bus_owner;
int32_t sio_bus_byte_index;
int32_t active_device;
int32_t selected_slot;

// Snapshot of the byte whose ACK is pending, taken when it was exchanged. The ring entry is
// written 170 cycles later, when the live card state may describe something else.
uint8_t sio_irq_pending_source;
uint8_t sio_irq_pending_slot;
uint8_t sio_irq_pending_delay;
uint8_t sio_irq_pending_mc_state;
uint32_t sio_irq_pending_byte_seq;
uint32_t sio_irq_pending;
int32_t sio_irq_countdown;
uint32_t sio_trace_seq;

static uint32_t sio_tx_writes;
static uint32_t sio_tx_gated;
static uint16_t sio_last_ctrl_on_tx;
static uint32_t sio_debug_poll_counter;
static uint64_t s_pace_ack_fires;
static uint64_t s_pace_shift_completes;
static uint64_t s_pace_pad_byte_processed_in_card_data;
static uint64_t s_pace_tx_buffer_promoted_during_card;
static uint64_t s_pace_tx_buffer_promoted;
static uint64_t s_pace_tx_writes_dropped_busy;
static uint64_t s_pace_tx_writes_buffered;
static uint64_t s_sio_advance_called;
static uint64_t s_sio_advance_with_work;

// The rings live in zero-initialised static storage: pages are only touched
// as the rings fill, so an idle port costs no memory. The byte trace, which
// every pad poll writes and only the debug server reads, is allocated when
// the server starts (sio_trace_allocate); until then its sequence numbers
// count but nothing is stored.
static SioTraceEntry* sio_trace_buf;
static uint32_t sio_trace_idx;
static SioIrqEntry sio_irq_buf[kIrqRingCap];
static uint32_t sio_irq_idx;
static uint32_t sio_irq_seq;
static CardHandoffEntry s_card_handoff[kHandoffCap];
static uint32_t s_card_handoff_idx;
static uint32_t s_card_handoff_count;
// Set by the first 0x81 written while CTRL bit 1 is on. Neither sio_init nor a port reset clears
// it, so recording goes on across resets.
static int s_card_handoff_armed;

// State of sio_hold_present_for_card: the byte sequence last seen and the cycle at which it was
// seen to change.
static int s_hold_armed;
static uint32_t s_hold_seq;
static uint64_t s_hold_progress_cyc;

static int s_pad_sync_mode = -1;  // -1 not read yet
// The debug server's current-function record and poll, unless a test
// installs its own.
static uint32_t debug_current_func() { return g_debug_current_func_addr; }
static uint32_t (*s_current_func)() = debug_current_func;
static void (*s_debug_poll)() = nullptr;

static uint32_t current_func() { return s_current_func ? s_current_func() : 0; }
uint32_t sio_diag_current_func() { return current_func(); }

void sio_set_diag_hooks(uint32_t (*current_func_addr)(), void (*debug_poll)()) {
  s_current_func = current_func_addr;
  s_debug_poll = debug_poll;
}

static void (*s_write_log)(uint32_t, uint32_t, int) = nullptr;
void sio_set_write_log_hook(void (*hook)(uint32_t addr, uint32_t value, int width)) { s_write_log = hook; }
void sio_set_debug_poll_hook(void (*debug_poll)()) { s_debug_poll = debug_poll; }
void sio_log_guest_write(uint32_t addr, uint32_t value, int width) {
  if (s_write_log) s_write_log(addr, value, width);
}

static uint8_t ram_byte_7514() {
  uint8_t* ram = memory_get_ram_ptr();
  return ram ? ram[0x7514] : 0;
}

// Kinds recorded in this module: 2 interrupt 7 unmasked, 3 masked, 4 byte written, 5 ACK interrupt
// raised. The index wraps at 256 but the count does not, so a count of 300 means the oldest 44
// entries are gone and the oldest survivor sits at the index.
void sio_card_handoff_record(uint8_t kind, uint8_t byte) {
  CardHandoffEntry* e = &s_card_handoff[s_card_handoff_idx];
  e->kind = kind;
  e->byte = byte;
  e->imask = (uint16_t)(psx_irq_mask() & 0x7FF);
  e->last_store_pc = g_debug_last_store_pc;
  e->func = current_func();
  e->ctrl = sio_ctrl;
  e->stat = sio_stat;
  e->card_state = (uint32_t)mc_state;
  e->cycle = psx_cycle_count;
  s_card_handoff_idx = (s_card_handoff_idx + 1) % kHandoffCap;
  s_card_handoff_count++;
}

static void irq_ring_append(uint32_t stat_before, uint8_t source) {
  SioIrqEntry* e = &sio_irq_buf[sio_irq_idx];
  // Incremented before it is stored, so the first entry is number 1 and sio_irq_seq equals the
  // number of the newest entry. The byte trace counts the other way, from 0.
  e->seq = ++sio_irq_seq;
  e->byte_seq = sio_irq_pending_byte_seq;
  e->istat_before = stat_before;
  e->istat_after = psx_irq_stat();
  e->card_state = sio_irq_pending_mc_state;
  e->active_device = (uint32_t)active_device;
  e->ctrl = sio_ctrl;
  e->func = current_func();
  e->ram_7514 = ram_byte_7514();
  e->source = source;
  e->slot = sio_irq_pending_slot;
  e->delay = (uint8_t)kAckDelayCycles;
  sio_irq_idx = (sio_irq_idx + 1) % kIrqRingCap;
}

static void raise_irq7(uint32_t info) {
  // Read before the raise: if bit 7 is already set in istat_before, the guest had not yet
  // acknowledged the previous interrupt and this one merged into it.
  uint32_t before = psx_irq_stat();
  psx_irq_raise(kIrqSio, info);
  irq_ring_append(before, sio_irq_pending_source);
}

// Counts calls, not cycles: one step for each register access or tick. On reaching 0 it sets
// ready, /ACK and interrupt request together (0x0285 is bits 0, 2, 7 and 9), without going through
// the ACK timer.
static void legacy_countdown_step() {
  if (!sio_irq_pending || sio_irq_countdown <= 0) return;
  if (--sio_irq_countdown == 0) {
    sio_stat |= 0x0285;
    sio_irq_pending = 0;
    sio_ack_visible_reads = 2;
    raise_irq7(1);
  }
}

static void trace_append(uint8_t in, uint8_t out, uint8_t mc_before, uint8_t dev_before, uint8_t abort_seen) {
  if (!sio_trace_buf) {
    // The sequence must advance even with nothing stored: sio_hold_present_for_card reads it as a
    // sign of progress and the interrupt ring stores it as a byte number.
    sio_trace_idx = (sio_trace_idx + 1) % kTraceCap;
    sio_trace_seq++;
    return;
  }
  SioTraceEntry* e = &sio_trace_buf[sio_trace_idx];
  e->seq = sio_trace_seq;
  e->byte_in = in;
  e->byte_out = out;
  e->mc_state_before = mc_before;
  e->mc_state_after = (uint8_t)mc_state;
  e->device_before = dev_before;
  e->device_after = (uint8_t)active_device;
  e->ctrl = sio_ctrl;
  e->func = current_func();
  e->card_abort = abort_seen;
  e->countdown = (uint8_t)(sio_irq_countdown > 255 ? 255 : (sio_irq_countdown < 0 ? 0 : sio_irq_countdown));
  e->in_exception = (uint8_t)psx_get_in_exception();
  e->ram_7514 = ram_byte_7514();
  e->sr = memory_get_sr();
  e->parked1 = (uint8_t)mc_slots[0].state;
  e->parked2 = (uint8_t)mc_slots[1].state;
  sio_trace_idx = (sio_trace_idx + 1) % kTraceCap;
  sio_trace_seq++;
}

static void no_device_answer() {
  // An empty port reads as 0xFF. Bit 7 is left alone, and since shift_complete cleared it before
  // routing, no ACK gets scheduled.
  sio_rx_data = 0xFF;
  sio_stat |= 0x0005;
}

// Hands one exchanged byte to whichever device owns (or now takes) the bus.
static void sio_process_byte(uint8_t byte) {
  uint8_t mc_before = (uint8_t)mc_state;
  uint8_t dev_before = (uint8_t)active_device;
  // Compared again at the end, so the trace entry shows whether routing this very byte aborted a
  // card command.
  uint32_t aborts_before = sio_get_mc_abort_count();
  int ctrl_slot = (sio_ctrl >> 13) & 1;

  // While the pad owns the bus it receives the byte whatever its value; 0x81 is not treated as a
  // card address here.
  if (active_device == 1) {
    pad_process_byte(byte);
  } else if (active_device == 2) {
    if (mc_state != 0) {
      // A card command is under way, so 0x01 and 0x81 are plain data here and must not be taken
      // for addresses.
      mc_process_byte(byte);
    } else if (byte == 0x81) {
      // The card finished its command but is still selected. Another 0x81 starts a new command on
      // the same slot without a fresh select.
      sio_txn_open((uint32_t)selected_slot, current_func());
      mc_process_byte(byte);
    } else {
      // Any other byte releases the bus. The port is read again from CTRL bit 13, and 0x01 goes
      // straight to the pad.
      active_device = 0;
      selected_slot = ctrl_slot;
      if (byte == 0x01) {
        active_device = 1;
        pad_process_byte(byte);
      } else {
        no_device_answer();
      }
    }
  } else {
    selected_slot = ctrl_slot;
    if (byte == 0x01) {
      // A pad poll interrupts an unfinished card command. The live state has to be parked before
      // it is set idle, or there would be nothing left to resume.
      if (mc_state != 0) {
        mc_park_live();
        mc_set_live_idle();
      }
      active_device = 1;
      pad_process_byte(byte);
    } else {
      // Comes before the tests of mc_state below, so that they judge the state loaded for the port
      // now selected.
      mc_load_slot(selected_slot);
      if (byte == 0x81) {
        // A new address byte in the middle of a command abandons that command. The abort is
        // counted first because it needs the old mc_state, then the open transaction is closed so
        // that a new one can be opened below.
        if (mc_state != 0) {
          mc_count_abort(mc_state, sio_ctrl);
          if (sio_txn_is_open()) sio_txn_close(2);
          mc_set_live_idle();
        }
        sio_mc_note_probe(current_func());
        active_device = 2;
        mc_slot = selected_slot;
        if (!sio_txn_is_open()) sio_txn_open((uint32_t)selected_slot, current_func());
        mc_process_byte(byte);
      } else if (mc_state != 0 && selected_slot == mc_slot) {
        active_device = 2;
        if (!sio_txn_is_open()) sio_txn_open((uint32_t)selected_slot, current_func());
        mc_process_byte(byte);
      } else {
        if (mc_state != 0 && selected_slot != mc_slot && sio_txn_is_open()) sio_txn_close(4);
        no_device_answer();
        mc_set_live_idle();
      }
    }
  }
  // Runs after routing so that the entry holds the answer and the state after the byte. It also
  // advances sio_trace_seq, so callers that read the sequence afterwards get this entry's number
  // plus one.
  trace_append(byte, sio_rx_data, mc_before, dev_before, sio_get_mc_abort_count() != aborts_before);
}

// Bytes since the last select; only whether it is 0 matters, so the count
// stops at its largest value (a restored state may start it anywhere).
static void count_bus_byte() {
  if (sio_bus_byte_index < INT32_MAX) sio_bus_byte_index++;
}

static void set_timing_from_pipeline() {
  // Clears the flag but does not set it; the places that start a shift or arm an ACK do that
  // themselves.
  if (!sio_shift_active && !sio_tx_buffered && !sio_pending_ack) g_sio_timing_active = 0;
}

static void shift_complete() {
  // Kept in a local because a buffered byte may take over sio_shift_byte further down.
  uint8_t byte = sio_shift_byte;
  if (byte == 0x01 && mc_state >= 10 && mc_state <= 12) s_pace_pad_byte_processed_in_card_data++;
  // Bit 7 may still show the previous pulse (the guest has not read it out
  // yet). Only the device's /ACK for this byte may start a new pulse: a byte
  // it leaves unacknowledged (the last of a packet, an empty port) raises no
  // interrupt. The old level is set aside while the byte is routed.
  const uint16_t earlier_ack = sio_stat & 0x0080;
  sio_stat &= (uint16_t)~0x0080;
  sio_process_byte(byte);
  s_pace_shift_completes++;
  sio_shift_active = 0;

  sio_irq_pending_delay = (uint8_t)kAckDelayCycles;
  // 1 for the card; 2 covers the pad and also a byte that no device took.
  sio_irq_pending_source = active_device == 2 ? 1 : 2;
  sio_irq_pending_slot = (uint8_t)selected_slot;
  sio_irq_pending_mc_state = (uint8_t)mc_state;
  sio_irq_pending_byte_seq = sio_trace_seq;

  // The device protocols ask for an ACK by setting bit 7. That request is turned into a timer here
  // and the bit is hidden until it fires: a byte written at cycle 0 completes at 1088 and shows
  // its ACK at 1258.
  if (sio_stat & 0x0080) {
    sio_stat &= (uint16_t)~0x0080;
    sio_pending_ack = 1;
    sio_ack_remaining = kAckDelayCycles;
    sio_pending_ack_irq_en = sio_shift_ack_irq_en;
  } else {
    sio_stat |= earlier_ack;
  }
  // The waiting byte starts at once, in the same cycle. Its ACK timer and the previous byte's can
  // then run side by side; 170 is less than 1088, so the earlier ACK fires before the new byte can
  // overwrite the snapshot above.
  if (sio_tx_buffered) {
    sio_shift_byte = sio_tx_buffer;
    sio_shift_remaining = kByteCycles;
    sio_shift_ack_irq_en = sio_tx_buffer_ack_irq_en;
    sio_shift_active = 1;
    sio_tx_buffered = 0;
    sio_tx_buffer_ack_irq_en = 0;
    // Bit 1 reports the received byte and bit 2 that the buffer has room again. Bit 0 is not set
    // here because the shifter is still busy.
    sio_stat |= 0x0006;
    count_bus_byte();
    s_pace_tx_buffer_promoted++;
    if (sio_bus_owner == 1) s_pace_tx_buffer_promoted_during_card++;
  } else {
    sio_stat |= 0x0007;
    // With an ACK still to come the flag has to stay set, or sio_advance would skip the walk and
    // the interrupt would not arrive.
    if (!sio_pending_ack) g_sio_timing_active = 0;
  }
}

static void ack_fire() {
  sio_stat |= 0x0080;
  sio_pending_ack = 0;
  sio_ack_visible_reads = 2;
  // Either the enable stored with the byte or the current CTRL bit 12 is enough. With neither, bit
  // 7 still pulses for a polling guest, but bit 9 and interrupt 7 stay quiet.
  if (sio_pending_ack_irq_en || (sio_ctrl & 0x1000)) {
    sio_stat |= 0x0200;
    sio_pending_ack_irq_en = 0;
    raise_irq7(0);
    s_pace_ack_fires++;
    if ((sio_irq_pending_source == 1 || active_device == 2) && s_card_handoff_armed) sio_card_handoff_record(5, sio_shift_byte);
  }
  set_timing_from_pipeline();
}

static SioBurstStats s_burst;

// Closes one burst of the walk: events handled and why it stopped.
static void burst_note(uint64_t iters, uint64_t fires, uint64_t reason) {
  s_burst.calls++;
  s_burst.iters_total += iters;
  if (iters > s_burst.iter_max) s_burst.iter_max = iters;
  if (reason == kSioBurstIdle) s_burst.break_idle++;
  else if (reason == kSioBurstModeClear) s_burst.break_mode_clear++;
  else s_burst.break_capped++;
  s_burst.fires_in_burst += fires;
  s_burst.last_iters = iters;
  s_burst.last_break_reason = reason;
}

// Goes from event to event, not cycle by cycle. With one byte just started and a budget of 1300,
// the shift takes 1088 and leaves 212, its ACK takes 170 and leaves 42, then the walk ends idle
// after 2 events. If a second byte was buffered, it has 1088 - 170 - 42 = 876 cycles to go.
static void sio_pace_walk(uint32_t budget) {
  if (!sio_shift_active && !sio_pending_ack) return;
  uint64_t iters = 0;
  const uint64_t fires0 = s_pace_ack_fires;
  for (;;) {
    bool shift = sio_shift_active != 0;
    bool ack = sio_pending_ack != 0;
    if (!shift && !ack) {
      burst_note(iters, s_pace_ack_fires - fires0, (sio_ctrl & 0x0002) ? kSioBurstIdle : kSioBurstModeClear);
      return;
    }
    // A timer already at or below zero fires without using any budget. Past these two tests both
    // live timers are positive, which the unsigned comparison below relies on.
    if (shift && sio_shift_remaining <= 0) {
      shift_complete();
      iters++;
      continue;
    }
    if (ack && sio_ack_remaining <= 0) {
      ack_fire();
      iters++;
      continue;
    }
    // Earlier of the two timers; on a tie the shift completes first.
    bool take_shift = shift && (!ack || sio_shift_remaining <= sio_ack_remaining);
    int32_t due = take_shift ? sio_shift_remaining : sio_ack_remaining;
    // An event due exactly at the end of the budget still fires in this call. Otherwise the budget
    // is smaller than both live timers, so the subtractions leave them above zero.
    if ((uint32_t)due > budget) {
      if (shift) sio_shift_remaining -= (int32_t)budget;
      if (ack) sio_ack_remaining -= (int32_t)budget;
      burst_note(iters, s_pace_ack_fires - fires0, kSioBurstCapped);
      return;
    }
    budget -= (uint32_t)due;
    if (take_shift) {
      // Charged before shift_complete, which may arm a fresh 170-cycle ACK that must not be
      // shortened by time already spent.
      if (ack) sio_ack_remaining -= due;
      sio_shift_remaining = 0;
      shift_complete();
    } else {
      if (shift) sio_shift_remaining -= due;
      sio_ack_remaining = 0;
      ack_fire();
    }
    iters++;
  }
}

// Drops the byte in flight, the buffered byte and the pending ACK; no device sees the dropped
// bytes. Status bits and g_sio_timing_active are left to the caller, which has to bring them into
// line.
static void cancel_pipeline() {
  sio_shift_active = 0;
  sio_shift_remaining = 0;
  sio_shift_ack_irq_en = 0;
  sio_tx_buffered = 0;
  sio_tx_buffer_ack_irq_en = 0;
  sio_pending_ack = 0;
  sio_ack_remaining = 0;
  sio_pending_ack_irq_en = 0;
}

static bool pipeline_busy() { return sio_shift_active || sio_tx_buffered || sio_pending_ack; }

// The answer is in sio_rx_data as soon as the write returns, and only the ACK is delayed. It
// bypasses the shifter, so whatever was in flight is cancelled first.
static void pad_sync_write(uint8_t b) {
  const uint16_t stat_before = sio_stat;
  g_sio_timing_active = 0;
  count_bus_byte();
  cancel_pipeline();
  sio_bus_owner = 2;
  sio_process_byte(b);
  sio_irq_pending_source = 2;
  sio_irq_pending_slot = (uint8_t)selected_slot;
  sio_irq_pending_delay = (uint8_t)kAckDelayCycles;
  sio_irq_pending_mc_state = (uint8_t)mc_state;
  sio_irq_pending_byte_seq = sio_trace_seq;
  // An ACK is timed only if the device asked for one and CTRL bit 12 is on. Otherwise the port
  // reports ready at once and nothing is left for the scheduler.
  if ((sio_stat & 0x0080) && (sio_ctrl & 0x1000)) {
    sio_stat &= (uint16_t)~0x0085;
    sio_pending_ack = 1;
    sio_ack_remaining = kPadSyncAckCycles;
    sio_pending_ack_irq_en = 1;
    g_sio_timing_active = 1;
  } else {
    sio_stat |= 0x0005;
  }
  // Each byte exchanged this way lands in the arm audit of the bus owner.
  const bool armed = sio_pending_ack != 0;
  sio_card_arm_audit_record(active_device, sio_ctrl, stat_before, sio_stat, armed ? 1 : 0,
                            armed ? int32_t(sio_ack_remaining) : 0);
}

// The diagnostics come first, so a byte that is later gated or dropped is still counted and
// recorded.
static void data_write(uint8_t b) {
  sio_tx_writes++;
  sio_tx_data = b;
  sio_last_ctrl_on_tx = sio_ctrl;
  if (b == 0x81 && (sio_ctrl & 0x0002)) {
    s_card_handoff_armed = 1;
    sio_card_handoff_record(4, b);
  } else if (s_card_handoff_armed && (b == 0x81 || b == 0x52 || b == 0x53 || b == 0x57)) {
    sio_card_handoff_record(4, b);
  }
  // Without transmit enable (CTRL bit 0) the byte is counted and discarded; it is not held until
  // the bit is set.
  if (!(sio_ctrl & 0x0001)) {
    sio_tx_gated++;
    return;
  }
  // Read at the first byte that passes the gate and then cached, so changing the variable later
  // has no effect.
  if (s_pad_sync_mode < 0) {
    const char* v = getenv("PSX_SIO_PAD_SYNC_RX");
    s_pad_sync_mode = (v && v[0] == '1') ? 1 : 0;
  }
  // Limited to pad traffic: the pad is active, the byte addresses it, or the bus already belongs
  // to it. A bus owned by the card keeps the timed path.
  if (s_pad_sync_mode == 1 && sio_bus_owner != 1 && active_device != 2 &&
      (active_device == 1 || b == 0x01 || sio_bus_owner == 2)) {
    pad_sync_write(b);
    return;
  }
  // Decided once per select. For 0x81 then 0x52 the owner becomes 1 at the first byte and stays 1,
  // since the index is no longer 0 at the second.
  if (sio_bus_byte_index == 0) sio_bus_owner = b == 0x81 ? 1 : (b == 0x01 ? 2 : 3);
  count_bus_byte();
  if (sio_shift_active) {
    // Room for one byte shifting and one waiting. A third is dropped and leaves the waiting one
    // intact.
    if (sio_tx_buffered) {
      s_pace_tx_writes_dropped_busy++;
      return;
    }
    sio_tx_buffer = b;
    sio_stat &= (uint16_t)~0x0004;
    sio_tx_buffer_ack_irq_en = (sio_ctrl >> 12) & 1;
    sio_tx_buffered = 1;
    s_pace_tx_writes_buffered++;
    return;
  }
  sio_shift_byte = b;
  sio_stat &= (uint16_t)~0x0005;
  sio_shift_ack_irq_en = (sio_ctrl >> 12) & 1;
  g_sio_timing_active = 1;
  sio_shift_active = 1;
  sio_shift_remaining = kByteCycles;
}

static void port_reset_state() {
  // CTRL goes back to 0 as well, so the value whose bit 6 asked for the reset is not kept. The
  // received byte and selected_slot are untouched.
  sio_mode = 0;
  sio_ctrl = 0;
  sio_baud = 0;
  sio_stat = 0x0005;
  pad_go_idle();
  mc_set_live_idle();
  // Parked commands are discarded along with the live one; otherwise a card could resume in
  // mid-command after the reset.
  mc_slots[0].state = 0;
  mc_slots[1].state = 0;
  active_device = 0;
  sio_irq_pending = 0;
  sio_irq_countdown = 0;
  sio_ack_visible_reads = 0;
  cancel_pipeline();
  g_sio_timing_active = 0;
  sio_bus_owner = 0;
  sio_bus_byte_index = 0;
}

static void deselect() {
  if (active_device == 2) {
    // Ends a transaction cut short by the deselect. This and the flag copy below must precede
    // mc_set_live_idle, because both use the live card state.
    if (mc_state != 0 && sio_txn_is_open()) sio_txn_close(6);
    if (mc_slot >= 0 && mc_slot < 2) mc_slots[mc_slot].flag = mc_flag;
  }
  sio_stat |= 0x0005;
  g_sio_timing_active = 0;
  mc_set_live_idle();
  mc_reset_parked_slots();
  pad_go_idle();
  active_device = 0;
  cancel_pipeline();
  sio_bus_owner = 0;
  sio_bus_byte_index = 0;
}

static void ctrl_write(uint16_t nv) {
  // The old value is needed because the cases below turn on changes of bit 0 (transmit enable) and
  // bit 1 (select), not just on their new levels.
  uint16_t old = sio_ctrl;
  sio_ctrl = nv;
  // Bit 4 acknowledges: it drops the /ACK level and the interrupt request (bits 7 and 9) together
  // with the count of reads still allowed to see the level.
  if (nv & 0x0010) {
    sio_stat &= (uint16_t)~0x0280;
    sio_ack_visible_reads = 0;
  }
  if (nv & 0x0040) {
    // Recorded before port_reset_state, which sets the card idle and would leave no abort to
    // count.
    if (mc_state != 0) {
      mc_count_abort(mc_state, nv);
      if (sio_txn_is_open()) sio_txn_close(3);
    }
    port_reset_state();
  }
  bool tx_drop = (old & 0x0001) && !(nv & 0x0001);
  if (old & 0x0002) {
    // Transmit was switched off with work in flight. If select stays on, the device keeps the bus
    // and its place in the packet and only the bytes on the wire are lost; if select drops too,
    // the full deselect follows.
    if (tx_drop && pipeline_busy()) {
      cancel_pipeline();
      sio_stat |= 0x0005;
      if (nv & 0x0002) {
        g_sio_timing_active = 0;
        return;
      }
      sio_bus_owner = 0;
      sio_bus_byte_index = 0;
    } else if (nv & 0x0002) {
      // Rewriting CTRL with select still on, as when a guest acknowledges between bytes, must not
      // disturb the exchange.
      return;
    }
    deselect();
  } else if (nv & 0x0002) {
    // Newly selected: the byte index restarts so that the next byte written decides the bus owner.
    sio_bus_owner = 0;
    sio_bus_byte_index = 0;
    if (tx_drop && pipeline_busy()) {
      cancel_pipeline();
      sio_stat |= 0x0005;
      g_sio_timing_active = 0;
    }
  } else if (tx_drop && pipeline_busy()) {
    cancel_pipeline();
    sio_stat |= 0x0005;
    g_sio_timing_active = 0;
  }
}

static void count_access() {
  // Runs the debug hook on every 1024th register access, so a guest spinning on the status
  // register still gets it called.
  if ((++sio_debug_poll_counter % 1024u) == 0 && s_debug_poll) s_debug_poll();
}

uint32_t sio_read(uint32_t addr) {
  count_access();
  legacy_countdown_step();
  // The low five bits are the offset from 0x1F801040: 0x1F801044 gives 4, the status register.
  // Offsets with no case read as 0.
  switch (addr & 0x1F) {
    case 0x0: {
      uint8_t v = sio_rx_data;
      sio_stat &= (uint16_t)~0x0002;
      // While the card is in states 10 to 12, the byte the guest has just read is passed on with
      // its position and slot for the card data diagnostics.
      if (active_device == 2 && mc_state >= 10 && mc_state <= 12)
        card_data_writes_arm(v, (uint16_t)mc_state, (uint8_t)mc_data_idx, (uint8_t)mc_slot);
      return v;
    }
    case 0x4: {
      // The value is copied before the count drops, so the read that uses up the count still shows
      // bit 7. From 2: the first two reads see it set, the third sees it clear.
      uint32_t v = sio_stat;
      if (sio_ack_visible_reads > 0 && --sio_ack_visible_reads == 0) sio_stat &= (uint16_t)~0x0080;
      return v;
    }
    case 0x8:
      return sio_mode;
    case 0xA:
      return sio_ctrl;
    case 0xE:
      return sio_baud;
    default:
      return 0;
  }
}

void sio_write(uint32_t addr, uint32_t value) {
  psx_devices_state_changed();  // the next event may move
  count_access();
  switch (addr & 0x1F) {
    case 0x0:
      data_write((uint8_t)value);
      break;
    case 0x8:
      sio_mode = (uint16_t)value;
      break;
    case 0xA:
      ctrl_write((uint16_t)value);
      break;
    case 0xE:
      sio_baud = (uint16_t)value;
      break;
    default:
      break;
  }
  legacy_countdown_step();
}

void sio_advance(uint32_t cycles) {
  if (cycles == 0) return;
  s_sio_advance_called++;
  // Cheap exit for an idle port; the two counters around it show how often there was work.
  if (!g_sio_timing_active) return;
  s_sio_advance_with_work++;
  sio_pace_walk(cycles);
}

// Unlike sio_advance it does not check g_sio_timing_active, and it also steps the call-based
// countdown, even when cycles is 0 or negative.
void sio_tick(int cycles) {
  if (cycles > 0) sio_pace_walk((uint32_t)cycles);
  legacy_countdown_step();
}

void sio_tick_quantum() {
  sio_pace_walk(64);
  legacy_countdown_step();
}

uint32_t sio_cycles_to_irq(uint32_t irq_mask) {
  // With interrupt 7 masked there is no deadline to report; 0xFFFFFFFF stands for none.
  if (!(irq_mask & (1u << kIrqSio))) return 0xFFFFFFFFu;
  uint32_t best = 0xFFFFFFFFu;
  if (sio_irq_pending && sio_irq_countdown > 0) best = (uint32_t)sio_irq_countdown;
  if (g_sio_timing_active) {
    if (sio_pending_ack && sio_ack_remaining > 0 && (uint32_t)sio_ack_remaining < best) best = (uint32_t)sio_ack_remaining;
    // The end of a shift raises no interrupt itself, but its ACK is armed only then, so the
    // scheduler has to stop there too. With 918 cycles of shift and 120 of ACK left, the answer is
    // 120.
    if (sio_shift_active && sio_shift_remaining > 0 && (uint32_t)sio_shift_remaining < best) best = (uint32_t)sio_shift_remaining;
  }
  return best;
}

// A parked command counts as active too, so a pad poll in the middle of a card transfer does not
// make the card look finished.
bool sio_card_protocol_active() { return mc_state != 0 || mc_slots[0].state != 0 || mc_slots[1].state != 0; }

int32_t sio_get_seq() { return (int32_t)sio_trace_seq; }

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
  if (!s_card_handoff_armed) return;
  // Records edges only: rewriting the mask with the interrupt 7 bit unchanged leaves no entry.
  bool was = old_mask & (1u << kIrqSio), now = new_mask & (1u << kIrqSio);
  if (was && !now) sio_card_handoff_record(3, 0);
  if (!was && now) sio_card_handoff_record(2, 0);
}

int sio_hold_present_for_card() {
  if (!sio_card_protocol_active()) {
    s_hold_armed = 0;
    return 0;
  }
  // Any exchanged byte, pad bytes included, changes the sequence and restarts the limit. With none
  // for 5644800 cycles the answer turns to 0 and stays there until another byte moves.
  if (s_hold_armed && s_hold_seq == sio_trace_seq) return (psx_cycle_count - s_hold_progress_cyc) < kHoldLimitCycles ? 1 : 0;
  s_hold_seq = sio_trace_seq;
  s_hold_progress_cyc = psx_cycle_count;
  s_hold_armed = 1;
  return 1;
}

// Puts registers, pipeline, pad and card back to power-on. The trace and interrupt rings, their
// sequence numbers and most counters carry on, so diagnostics span a reset.
void sio_init() {
  sio_ctrl = sio_baud = sio_mode = 0;
  sio_tx_data = 0;
  sio_rx_data = 0xFF;
  sio_stat = 0x0005;
  cancel_pipeline();
  sio_irq_pending = 0;
  sio_irq_countdown = 0;
  sio_ack_visible_reads = 0;
  sio_bus_owner = sio_bus_byte_index = 0;
  active_device = 0;
  selected_slot = 0;
  g_sio_timing_active = 0;
  s_hold_armed = 0;
  s_burst = SioBurstStats{};
  pad_power_on();
  mc_power_on();
  sio_attach_to_core();
}

void sio_reset() { sio_init(); }

// ---- diagnostics ------------------------------------------------------------

int sio_trace_allocate() {
  // Repeated calls keep the existing buffer. If the allocation fails the result is 0, tracing
  // stays off and a later call can try again.
  if (!sio_trace_buf) {
    sio_trace_buf = static_cast<SioTraceEntry*>(calloc(kTraceCap, sizeof(SioTraceEntry)));
    // Every pad poll writes here from now on: committed at once.
    if (sio_trace_buf) plat_memory_commit(sio_trace_buf, size_t(kTraceCap) * sizeof(SioTraceEntry));
  }
  return sio_trace_buf ? 1 : 0;
}

// The buffer is null until sio_trace_allocate succeeds. The index is the next slot to be written,
// and the result is the number the next entry will get.
uint32_t sio_get_trace(const SioTraceEntry** buf, uint32_t* idx) {
  if (buf) *buf = sio_trace_buf;
  if (idx) *idx = sio_trace_idx;
  return sio_trace_seq;
}
uint32_t sio_get_irq_ring(const SioIrqEntry** buf, uint32_t* idx) {
  if (buf) *buf = sio_irq_buf;
  if (idx) *idx = sio_irq_idx;
  return sio_irq_seq;
}
const CardHandoffEntry* sio_get_card_handoff(uint32_t* idx, uint32_t* count) {
  if (idx) *idx = s_card_handoff_idx;
  if (count) *count = s_card_handoff_count;
  return s_card_handoff;
}
uint32_t sio_card_handoff_cap() { return kHandoffCap; }
int sio_card_handoff_armed() { return s_card_handoff_armed; }
void sio_get_freeze_diag(int* pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_active) {
  if (pending) *pending = (int)sio_irq_pending;
  if (countdown) *countdown = sio_irq_countdown;
  if (stat) *stat = sio_stat;
  if (ctrl) *ctrl = sio_ctrl;
  if (card_active) *card_active = sio_card_protocol_active() ? 1 : 0;
}
void sio_get_burst_stats(SioBurstStats* out) {
  if (out) *out = s_burst;
}
uint64_t sio_get_advance_called() { return s_sio_advance_called; }
uint64_t sio_get_advance_with_work() { return s_sio_advance_with_work; }
void sio_get_pace_state(SioPaceState* out) {
  if (!out) return;
  // Values are identified by position alone, so the order here is the contract with readers: 2 and
  // 3 describe the shift, 5 and 6 the ACK, 7 and 8 the bus.
  int64_t v[16] = {1,
                   64,
                   sio_shift_active,
                   sio_shift_remaining,
                   sio_tx_buffered,
                   sio_pending_ack,
                   sio_ack_remaining,
                   sio_bus_owner,
                   sio_bus_byte_index,
                   (int64_t)s_pace_tx_writes_buffered,
                   (int64_t)s_pace_tx_writes_dropped_busy,
                   0,
                   (int64_t)s_pace_tx_buffer_promoted,
                   (int64_t)s_pace_tx_buffer_promoted_during_card,
                   (int64_t)s_pace_pad_byte_processed_in_card_data,
                   0};
  memcpy(out->v, v, sizeof v);
}
// The peeks have no side effects: unlike sio_read, this one uses up no visible ACK read and steps
// no countdown.
uint16_t sio_peek_stat() { return sio_stat; }
uint16_t sio_peek_ctrl() { return sio_ctrl; }
uint8_t sio_peek_rx_data() { return sio_rx_data; }
int32_t sio_peek_ack_visible_reads() { return sio_ack_visible_reads; }
uint32_t sio_get_tx_writes() { return sio_tx_writes; }
uint32_t sio_get_tx_gated() { return sio_tx_gated; }
uint16_t sio_get_last_ctrl_on_tx() { return sio_last_ctrl_on_tx; }

int sio_debug_json(char* buf, size_t cap) {
  // Returns what snprintf returns: the full length wanted, so a result of cap or more means the
  // text was cut short.
  return snprintf(buf, cap,
                  "{\"stat\":%u,\"ctrl\":%u,\"mode\":%u,\"baud\":%u,\"rx\":%u,\"tx\":%u,\"active_device\":%d,"
                  "\"selected_slot\":%d,\"timing_active\":%u,\"shift_active\":%u,\"shift_remaining\":%d,"
                  "\"pending_ack\":%u,\"ack_remaining\":%d,\"byte_seq\":%u,\"irq_seq\":%u,\"tx_writes\":%u,"
                  "\"tx_gated\":%u,\"ack_fires\":%llu,\"card_state\":%d,\"pad_state\":%u}",
                  sio_stat, sio_ctrl, sio_mode, sio_baud, sio_rx_data, sio_tx_data, active_device, selected_slot,
                  g_sio_timing_active, sio_shift_active, sio_shift_remaining, sio_pending_ack, sio_ack_remaining,
                  sio_trace_seq, sio_irq_seq, sio_tx_writes, sio_tx_gated, (unsigned long long)s_pace_ack_fires,
                  mc_state, pad_state);
}
