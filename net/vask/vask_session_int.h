// What the files of the peer session share among themselves (not for its
// users): the session clock, sending, the seat tests, the input side's
// entry points called by the receive loop and the pump, and the hooks of
// the state-transfer and rollback-control channels.
#pragma once
#include <cstdint>

#include "net/vask/vask_session.h"

// The session clock: the host's now_ms when given, else the monotonic clock.
uint64_t vask_session_now(const vask_session* s);
// Sends an encoded message of length n (nothing for n <= 0).
void vask_session_send_encoded(vask_session* s, const uint8_t* buf, int n);

// Seat n is played (a zero mask means every seat is).
inline bool vask_session_seat_occupied(const vask_session* s, int seat) {
  if (seat < 0 || seat >= s->cfg.seats || seat >= kVaskSlots) return false;
  return s->cfg.occupied_mask == 0 || (s->cfg.occupied_mask >> seat & 1u) != 0;
}
// A played seat other than this peer's own.
inline bool vask_session_remote_seat(const vask_session* s, int seat) {
  return vask_session_seat_occupied(s, seat) && seat != s->cfg.local_slot;
}

// ---- ICE (vask_session_ice.cpp) -----------------------------------------------

// Pump steps 1-3: hub agents, the relay fallback, the single agent.
void vask_session_ice_pump(vask_session* s);
// Destroys the single agent and every hub agent.
void vask_session_ice_release(vask_session* s);
// The ICE fields of the statistics.
void vask_session_ice_fill_stats(const vask_session* s, vask_session_stats* out);

// ---- input side (vask_session_input.cpp) ------------------------------------

// One input bundle (unless held back); even_if_busy ignores the state
// channel's busy mark.
void vask_session_send_bundle(vask_session* s, int even_if_busy);
// Every tick below the committed delay without a local entry gets a
// neutral one.
void vask_session_fill_neutral_below_delay(vask_session* s);
// Puts a delay in force (mirrored into the configuration).
void vask_session_commit_delay(vask_session* s, uint8_t delay);
// The running session's repeat of a pending delay announcement.
void vask_session_repeat_delay_sync(vask_session* s);
// Handles the input and side-channel messages; 0 for any other type.
int vask_session_input_on_message(vask_session* s, const vask_proto_msg* m);
// After receiving: this peer's row digests of the ticks whose rows just
// became complete go out at once, and those the peers have not yet acted
// on are sent again (delay-sync only).
void vask_session_answer_inputs(vask_session* s);

// ---- state transfer and probes (vask_session_state.cpp) ----------------------

int vask_session_state_probe_active(const vask_session* s);
// A transfer is active in either direction.
int vask_session_state_xfer_active(const vask_session* s);
// Every active transfer has finished.
int vask_session_state_xfers_finished(const vask_session* s);
void vask_session_state_drive_probe(vask_session* s);
void vask_session_state_drive_sender(vask_session* s);
// Acknowledges receivers' progress not yet reported once 4 ms have passed.
void vask_session_state_flush_acks(vask_session* s);
// STATE_BEGIN, STATE_CHUNK, STATE_ACK and the probe messages.
void vask_session_state_on_message(vask_session* s, const vask_proto_msg* m);
void vask_session_state_fill_stats(const vask_session* s, vask_session_stats* out);
// Frees every transfer buffer (destruction).
void vask_session_state_release_all(vask_session* s);

// ---- rollback control channel (vask_session_rb.cpp) --------------------------

// The six rollback control messages, already filtered by epoch.
void vask_session_rb_on_message(vask_session* s, const vask_proto_msg* m);
// Empties every control queue (hard resync).
void vask_session_rb_clear_queues(vask_session* s);
