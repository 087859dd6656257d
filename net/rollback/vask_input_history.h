// Per-seat input history of a match: for every seat a ring of the last 128
// ticks of input frames, real (received or sampled) or invented (predicted
// while a remote seat's input has not arrived). The rollback engine replays
// from it, the wire reconciliation compares its predictions with what
// arrives, and seal rows of a rollback episode carry its frames.
//
// vask_input_frame is the one 16-byte record of a seat's input for a tick;
// its layout is fixed because seal rows copy its bytes field by field and
// every peer must rebuild the same frames from them. Frames are keyed by
// tick: slot tick % 128 holds at most one tick, so a frame older than what
// its slot holds is refused rather than overwriting newer input.
//
// Main (emulation) thread only; plain data, no allocation.
#pragma once
#include <cstddef>
#include <cstdint>

struct PsxNetPad;

constexpr uint32_t kVaskIhRingTicks = 128;
// Seats a session can carry (2..8); the history holds every one of them.
constexpr int kVaskMaxSeats = 8;

// One seat's input for one tick, 16 bytes. Every axis is a signed offset
// from the centre 0x80, so a zeroed frame reads as centred sticks.
struct vask_input_frame {
  uint32_t tick;     // 0
  uint16_t buttons;  // 4: the pad's button word, active low (0xFFFF all released)
  int8_t axis1;      // 6: signed offset from the centre 0x80
  int8_t axis2;      // 7
  uint8_t invented;  // 8: predicted, not received
  uint8_t valid;     // 9: 1 for a stored frame
  uint8_t pad_type;  // 10: 0 digital, 1 analog, 2 JogCon, 3 negCon
  int8_t axis3;      // 11: signed offset from 0x80, like axes 1 and 2
  int8_t axis4;      // 12
  uint8_t reserved[3];
};
static_assert(sizeof(vask_input_frame) == 16, "an input frame is 16 bytes");
static_assert(offsetof(vask_input_frame, buttons) == 4 && offsetof(vask_input_frame, axis1) == 6 &&
                  offsetof(vask_input_frame, axis2) == 7 && offsetof(vask_input_frame, invented) == 8 &&
                  offsetof(vask_input_frame, valid) == 9 && offsetof(vask_input_frame, pad_type) == 10 &&
                  offsetof(vask_input_frame, axis3) == 11 && offsetof(vask_input_frame, axis4) == 12,
              "input frame offsets are part of the rollback wire rows");

// The part of a frame the input-correction test compares.
struct vask_input_contract {
  uint32_t tick;
  uint16_t buttons;
  int8_t axis1, axis2;
  uint8_t invented;
};

struct vask_input_hist {
  int seats;  // 1..kVaskMaxSeats
  vask_input_frame ring[kVaskMaxSeats][kVaskIhRingTicks];
};

// Clears every frame; seats is clamped to 1..kVaskMaxSeats. Null is ignored.
void vask_ih_reset(vask_input_hist* h, int seats);
// Stores a frame whose valid flag is set at its tick, as given (invented or
// not). 0 for a null argument, a seat outside the history, an invalid frame
// or a tick older than the one its slot holds.
int vask_ih_put(vask_input_hist* h, int seat, const vask_input_frame* f);
// 1 and the frame when the history holds a valid frame of the seat for tick.
int vask_ih_get(const vask_input_hist* h, int seat, uint32_t tick, vask_input_frame* out);
// Predicts the seat's input for tick by repeating its newest real (not
// invented) frame of the 128 ticks before it, or the neutral frame when it
// has none, and stores it marked invented; the frame is also copied to out
// when out is not null. 1 when stored.
int vask_ih_invent_hold_last(vask_input_hist* h, int seat, uint32_t tick, vask_input_frame* out);
// Stores the frame as the confirmed (real, valid) frame of its tick; 1 when
// stored, with the rules of vask_ih_put.
int vask_ih_promote(vask_input_hist* h, int seat, const vask_input_frame* f);
// The contract view of a frame. Null arguments are ignored.
void vask_ih_frame_to_contract(const vask_input_frame* f, vask_input_contract* out);

// A valid frame of tick from a pad, normalised as it is sent
// (psx_netplay_normalize_pad); a null pad stands for the neutral pad
// (buttons 0xFFFF, centred, digital). A null out is ignored.
void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int invented, vask_input_frame* out);
// The normalised pad of a valid frame, else the neutral pad (present 0).
void netplay_ih_frame_to_pad(const vask_input_frame* f, PsxNetPad* out);

// The input-correction test: may a real input replace the prediction of
// its tick without a rewind? An equal input always may. A small stick
// correction (equal buttons, each of the first two axes within the
// tolerance) of an invented frame may when the promote gate says the
// digests are confirmed through the tick: both consoles then reached the
// same state with either input, so a re-run would change nothing. Any
// other correction is significant.
struct vask_input_contract_params {
  int stick_tolerance;  // the largest axis difference that counts as small; 0: sticks must be equal
};
struct vask_input_contract_ctx {
  // 1 when the digests are confirmed through the tick under test.
  int (*promote_gate)(void* user);
  void* user;
};
// The defaults: a tolerance of kVaskStickSmallDelta. A null out is ignored.
constexpr int kVaskStickSmallDelta = 8;
void vask_input_contract_params_init_defaults(vask_input_contract_params* out);
// 2 for equal inputs (replace silently); 3 for a small stick correction of
// an invented frame that the gate admits (completed_tick set: the tick has
// run, so the gate can have confirmed it; for a tick still to run nothing
// is confirmed and the gate is not asked); 1 for a significant correction
// (rewind); 0 for a null contract. Without parameters the defaults apply;
// without a context or gate no small correction is admitted.
int vask_input_contract_stick_replace_decide(const vask_input_contract* predicted, const vask_input_contract* real,
                                             int completed_tick, const vask_input_contract_params* params,
                                             const vask_input_contract_ctx* ctx);
