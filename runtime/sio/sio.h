// Serial port SIO0 with the pads and memory cards behind it.
//
// The machine core routes 0x1F801040..0x1F80104F here and steps the port with
// the elapsed guest cycles; the host fills the pad slots every frame. All
// calls are on the emulation thread.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- port: registers, time, scheduler hooks --------------------------------
void sio_init();
// Fills the serial ports' register window and scheduler entry in the core's
// device table (sio_init does it).
void sio_attach_to_core();
void sio_reset();
uint32_t sio_read(uint32_t addr);               // 0x1F801040-0x1F80104F
void sio_write(uint32_t addr, uint32_t value);  // the data register takes the low byte
void sio_advance(uint32_t cycles);
void sio_tick(int cycles);                      // walk `cycles`, then the legacy countdown
void sio_tick_quantum();
uint32_t sio_cycles_to_irq(uint32_t irq_mask);  // 0xFFFFFFFF: nothing pending
bool sio_card_protocol_active();
int32_t sio_get_seq();
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
// 1 while a memory-card transaction is progressing (netplay defers the present).
int sio_hold_present_for_card();
// Observes every RAM store for the memory-card data diagnostics; 1 when it recorded.
int card_data_writes_check(uint32_t addr, uint32_t value, int size);
// Diagnostic inputs: the translated function being run and the debug-server
// poll run every 1024 port accesses. The debug server installs its poll when
// it is part of the program; tests may install others, and either may be null.
void sio_set_diag_hooks(uint32_t (*current_func_addr)(), void (*debug_poll)());
// Observer of every guest write to the SIO0 registers (address, value, access
// width in bytes), called before the write takes effect. The debug server
// installs its write log when it is part of the program; null turns it off.
void sio_set_write_log_hook(void (*hook)(uint32_t addr, uint32_t value, int width));
// The poll the serial port's long waits make so the debug server keeps
// answering (the debug server sets it; none without one).
void sio_set_debug_poll_hook(void (*debug_poll)());
int sio_debug_json(char* buf, size_t cap);

// ---- diagnostics ------------------------------------------------------------
struct SioTraceEntry {
  uint32_t seq;
  uint8_t byte_in, byte_out;
  uint8_t mc_state_before, mc_state_after;
  uint8_t device_before, device_after;
  uint16_t ctrl;
  uint32_t func;
  uint8_t card_abort;
  uint8_t countdown;
  uint8_t in_exception;
  uint8_t ram_7514;
  uint32_t sr;
  uint8_t parked1, parked2;
};
struct SioIrqEntry {
  uint32_t seq, byte_seq, istat_before, istat_after, card_state, active_device, ctrl, func, ram_7514;
  uint8_t source, slot, delay;
};
struct CardHandoffEntry {
  uint8_t kind;
  uint8_t byte;
  uint16_t imask;
  uint32_t last_store_pc;
  uint32_t func;
  uint32_t ctrl;
  uint32_t stat;
  uint32_t card_state;
  uint64_t cycle;
};
struct SioPaceState {
  int64_t v[16];
};
// The byte trace's ring: entry s is kept in slot s mod kSioTraceEntries. Its
// size keeps a dump of the whole ring within one debug reply.
constexpr uint32_t kSioTraceEntries = 1u << 17;
// The time walk's bursts: one per walk that found a shift or an acknowledge
// live, with the events (shift completions and acknowledge pulses) it
// handled and why it stopped: nothing left live with the port still
// selected (idle), nothing left live and the port deselected (mode clear),
// or the next event beyond the cycles walked (capped).
enum : uint64_t { kSioBurstIdle = 0, kSioBurstModeClear = 1, kSioBurstCapped = 2 };
struct SioBurstStats {
  uint64_t calls, iters_total, iter_max, break_idle, break_mode_clear, break_capped, fires_in_burst, last_iters,
      last_break_reason;
};
// The byte trace's ring exists once the debug server started it (1 when it
// does); before that *buf is null and only the sequence numbers count.
int sio_trace_allocate();
uint32_t sio_get_trace(const SioTraceEntry** buf, uint32_t* idx);
uint32_t sio_get_irq_ring(const SioIrqEntry** buf, uint32_t* idx);
const CardHandoffEntry* sio_get_card_handoff(uint32_t* idx, uint32_t* count);
uint32_t sio_card_handoff_cap();
int sio_card_handoff_armed();
void sio_get_freeze_diag(int* pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_active);
void sio_get_burst_stats(SioBurstStats* out);
uint64_t sio_get_advance_called();
uint64_t sio_get_advance_with_work();
void sio_get_pace_state(SioPaceState* out);
uint16_t sio_peek_stat();
uint16_t sio_peek_ctrl();
uint8_t sio_peek_rx_data();
int32_t sio_peek_ack_visible_reads();
uint32_t sio_get_tx_writes();
uint32_t sio_get_tx_gated();
uint16_t sio_get_last_ctrl_on_tx();

// ---- pads ---------------------------------------------------------------------
// PsxPadDeviceType: 0 digital (ID 0x41), 1 analog (0x73), 2 JogCon (0xE3), 3 negCon (0x23).
enum PsxPadDeviceType : uint8_t { kPadDigital = 0, kPadAnalog = 1, kPadJogCon = 2, kPadNegCon = 3 };

void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_state_slot(int slot, uint16_t buttons);
void sio_set_pad_sticks(int slot, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_negcon(int slot, uint8_t i, uint8_t ii, uint8_t l);
void sio_set_pad_type(int slot, int kind, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_analog(int slot, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(int slot, int kind);
void sio_set_pad_connected(int slot, int connected);
void sio_connect_pad(int slot);
void sio_set_pad_config_capable(int slot, int capable);
void sio_set_legacy_cfg(int flag);
void sio_set_multitap(int on);
void sio_set_multitap_port(int port);
void sio_set_multitap_analog(int flag);
void sio_netplay_canonicalize_session_pads(int count);

uint16_t sio_get_pad_buttons();
int sio_get_pad_buttons_slot(int slot);
int sio_get_pad_connected(int slot);
int sio_get_pad_analog(int slot);
void sio_get_pad_sticks(int slot, uint8_t out[4]);
void sio_get_pad_negcon(int slot, uint8_t out[3]);
int sio_get_pad_mode_locked(int slot);
int sio_get_pad_rumble(int slot, uint8_t* small_motor, uint8_t* large_motor);
int sio_get_pad_jogcon_motor(int slot, uint8_t* command, uint8_t* strength);
int sio_get_legacy_cfg();
int sio_get_multitap();
int sio_get_multitap_port();
int sio_pad_on_multitap(int slot);
int sio_get_multitap_analog();

// ---- memory-card protocol diagnostics ---------------------------------------------
struct CardTxnRecord {
  uint32_t seq;
  uint32_t byte_seq_open;
  uint32_t byte_seq_last;
  uint32_t func_open;
  uint32_t func_close;
  uint8_t slot;
  uint8_t cmd;
  uint16_t sector;
  uint16_t presence_acks;
  uint8_t terminal_state;
  uint8_t end_reason;  // 1 success, 2 abort_reselect, 3 abort_reset, 4 abort_slot, 5 abort_bad_cmd, 6 abort_other
  uint16_t byte_count;
  uint8_t sent[256];
  uint8_t answered[256];
};
struct CardReadSummary {
  uint64_t seq;
  uint64_t cycle;
  uint32_t func;
  uint32_t last_store_pc;
  uint16_t sector;
  uint8_t slot, cmd, checksum, data_idx;
  uint8_t zero[2];
  uint32_t dest;
  uint8_t data[16];
  uint8_t zero2[4];
};
struct CardDataWrite {
  uint64_t seq;
  uint64_t cycle;
  uint32_t addr;
  uint32_t last_store_pc;
  uint32_t func;
  uint32_t value;
  uint16_t card_state;
  uint8_t data_idx, width, slot;
};
uint32_t sio_get_mc_probe_count();
uint32_t sio_get_mc_ack_count();
uint32_t sio_get_mc_cmd_count();
uint32_t sio_get_mc_read_count();
uint32_t sio_get_mc_read_done();
uint32_t sio_get_mc_last_caller();
uint32_t sio_get_mc_abort_count();
uint32_t sio_get_mc_abort_state();
uint32_t sio_get_mc_abort_ctrl();
uint32_t sio_get_mc_max_state();
uint32_t sio_get_card_txns(const CardTxnRecord** ring, uint32_t* idx, int* open);
const CardTxnRecord* sio_get_card_txn_live();
void sio_get_card_arm_audit(uint32_t out[21]);
uint32_t sio_get_card_arm_countdown_after();
void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after, int armed,
                               int32_t countdown);
uint32_t card_read_summary_get(const CardReadSummary** ring);
void card_read_summary_reset();
// Records the read summary holds before it stops adding.
uint32_t card_read_summary_cap();
void card_read_summary_set_dest(uint32_t addr);
uint32_t card_data_writes_get(const CardDataWrite** ring, uint64_t* seq, uint32_t* head);
void card_data_writes_reset();

// ---- snapshot section -------------------------------------------------------------
constexpr uint32_t kSioSnapshotBytes = 597;
uint32_t sio_snapshot_bytes();
uint32_t sio_snapshot_write(uint8_t* buf);
int sio_snapshot_validate(const uint8_t* data, uint32_t len);
int sio_snapshot_read(const uint8_t* data, uint32_t len);
void sio_snapshot_section_ends(uint32_t out[5]);
