// State shared by the SIO0 port, the pad protocol and the memory-card protocol.
//
// The three modules model one bus: the port (sio.cpp) owns the registers and
// the byte pipeline, and hands every exchanged byte to the pad (sio_pad.cpp) or
// the card (sio_card.cpp), which answer by setting sio_rx_data and status bits.
// The snapshot section (sio_snapshot.cpp) reads and writes all of it. Nothing
// outside runtime/sio includes this header.
#pragma once
#include <cstdint>

// Port registers.
extern uint8_t sio_tx_data;
extern uint8_t sio_rx_data;
extern uint16_t sio_stat;
extern uint16_t sio_mode;
extern uint16_t sio_ctrl;
extern uint16_t sio_baud;

// Exchange pipeline.
extern uint32_t sio_shift_active;
extern uint8_t sio_shift_byte;
extern int32_t sio_shift_remaining;
extern uint32_t sio_shift_ack_irq_en;
extern uint32_t sio_tx_buffered;
extern uint8_t sio_tx_buffer;
extern uint32_t sio_tx_buffer_ack_irq_en;
extern uint32_t sio_pending_ack;
extern int32_t sio_ack_remaining;
extern uint32_t sio_pending_ack_irq_en;
extern int32_t sio_ack_visible_reads;
extern uint32_t g_sio_timing_active;
extern int32_t sio_bus_owner;
extern int32_t sio_bus_byte_index;
extern int32_t active_device;  // 0 none, 1 pad, 2 memory card
extern int32_t selected_slot;

// Interrupt bookkeeping (saved in snapshots).
extern uint8_t sio_irq_pending_source;
extern uint8_t sio_irq_pending_slot;
extern uint8_t sio_irq_pending_delay;
extern uint8_t sio_irq_pending_mc_state;
extern uint32_t sio_irq_pending_byte_seq;
extern uint32_t sio_irq_pending;  // legacy countdown, only set by old snapshots
extern int32_t sio_irq_countdown;
extern uint32_t sio_trace_seq;
// The guest function the diagnostics name as current (0 when unknown).
uint32_t sio_diag_current_func();
// Passes one guest register write to the write-log hook.
void sio_log_guest_write(uint32_t addr, uint32_t value, int width);

// Pad protocol state.
extern uint16_t pad_buttons[4];
extern uint8_t pad_stick[4][4];
extern uint8_t pad_negcon_analog[4][3];
extern uint8_t pad_analog[4];
extern uint8_t pad_analog_device[4];
extern int8_t pad_type_req[4];
extern uint8_t pad_supports_config[4];
extern uint8_t pad_in_config[4];
extern uint8_t analog_mode_locked[4];
extern uint8_t pad_rumble_map[4][6];
extern uint8_t pad_rumble_small[4];
extern uint8_t pad_rumble_large[4];
extern uint8_t pad_jogcon_motor_command[4];
extern uint8_t pad_jogcon_motor_strength[4];
extern int8_t pad_jogcon_last_steering[4];
extern uint8_t pad_connected;
extern uint8_t pad_state;
extern int32_t pad_active_logical;
extern uint8_t pad_current_cmd;
extern uint8_t pad_response[34];
extern uint8_t pad_response_len;
extern uint8_t pad_response_idx;
extern uint8_t g_pad_legacy_cfg;

// Memory-card protocol state.
struct CardProtocolSlot {
  int32_t state;
  uint8_t cmd;
  uint16_t sector;
  uint8_t sector_msb;
  uint8_t sector_lsb;
  uint8_t data[128];
  int32_t data_idx;
  uint8_t checksum;
  uint8_t flag;
};
extern int32_t mc_state;
extern int32_t mc_slot;
extern uint8_t mc_cmd;
extern uint8_t mc_sector_msb;
extern uint8_t mc_sector_lsb;
extern uint16_t mc_sector;
extern uint8_t mc_data[128];
extern int32_t mc_data_idx;
extern uint8_t mc_checksum;
extern uint8_t mc_flag;
extern CardProtocolSlot mc_slots[2];

constexpr int kMcStateMax = 22;

// Pad protocol (sio_pad.cpp).
void pad_process_byte(uint8_t byte);
void pad_go_idle();
void pad_power_on();
void pad_commit_type(int slot, uint8_t kind);

// Card protocol (sio_card.cpp).
uint16_t mc_process_byte(uint8_t byte);
void mc_load_slot(int slot);
void mc_park_live();
void mc_set_live_idle();
void mc_reset_parked_slots();
void mc_power_on();
void mc_count_abort(int32_t state, uint32_t ctrl);
// Transaction log.
void sio_txn_open(uint32_t slot, uint32_t func);
void sio_txn_note_byte(uint8_t sent, uint8_t answered);
void sio_txn_close(uint8_t reason);
int sio_txn_is_open();
void sio_card_handoff_record(uint8_t kind, uint8_t byte);
void card_data_writes_arm(uint8_t value, uint16_t state, uint8_t idx, uint8_t slot);
void sio_mc_note_probe(uint32_t func);
