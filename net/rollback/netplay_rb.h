// The rollback engine's lifecycle and the frame scheduler's binding, as the
// match start, shutdown and cold reset drive them.
//
// The match start binds the engine to the match (the session holder, the
// CPU record, the input history and the digest confirmation, the seats and
// the delay, and the two ways the engine puts pads on the serial port),
// starts it in rollback mode, and binds the frame scheduler in every mode;
// shutdown unbinds both and stops the engine; a console reset clears the
// engine's per-boot state.
//
// The rollback engine is not part of this build: the bodies in
// netplay_rb.cpp keep the binding and do nothing else, so a rollback match
// runs its frames as a delay-sync one would. Emulation thread only.
#pragma once
#include <cstdint>

struct CPUState;
struct vask_session;
struct vask_input_hist;
struct vask_hash_confirm;

// Applies every seat's history frame of a tick to the serial port; the
// seat count.
typedef int (*NetplayRbPublishHistFn)(uint32_t tick);
// Applies one seat's frame (axes as signed offsets from 0x80).
typedef void (*NetplayRbApplyFrameSlotFn)(int seat, uint32_t tick, uint16_t buttons, int8_t axis1, int8_t axis2,
                                          uint8_t pad_type, int8_t axis3, int8_t axis4);

struct NetplayRbBinding {
  vask_session** session;  // the controller's session field
  CPUState* cpu;
  vask_input_hist* input_history;
  vask_hash_confirm* hash_confirm;
  uint32_t save_integrity[2];
  int seats;
  int local_slot;
  int input_delay;
  NetplayRbPublishHistFn publish_history;
  NetplayRbApplyFrameSlotFn apply_frame_slot;
};

struct NetplaySchedBinding {
  vask_session** session;
  int input_delay;
  int prediction;  // 2..16
  int local_slot;
  int force_turn;
};

// Null unbinds.
void psx_netplay_rb_bind(const NetplayRbBinding* binding);
// Creates the snapshot ring (depth 40) and the engine for the bound match.
void psx_netplay_rb_start();
void psx_netplay_rb_shutdown();
void psx_netplay_rb_cold_reset();
// Null unbinds.
void np_sched_bind(const NetplaySchedBinding* binding);

// Tests: the bindings in force (null when unbound).
const NetplayRbBinding* psx_netplay_rb_binding();
const NetplaySchedBinding* np_sched_binding();
