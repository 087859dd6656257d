// Records of the netplay controller that several of its files share: the
// LAN content agreement the match start fills and the frame pump runs, and
// the resets of the per-frame records that start, shutdown and cold reset
// clear. Only net/netplay/ includes this file.
//
// Emulation thread only.
#pragma once
#include <cstdint>

constexpr int kNetplayContentWords = 8;  // 256 bits
constexpr int kNetplayContentSeats = 9;  // seats 0..8

// The LAN content agreement: every seat's content identity must equal ours
// before a tick runs. The identity travels as four parts of two words.
struct NetplayContentAgreement {
  uint32_t identity[kNetplayContentWords];
  uint32_t expected_mask;      // seats that take part, the local seat included
  uint32_t matched_mask;       // seats whose four parts all equal ours
  uint32_t acknowledged_mask;  // seats whose own matched mask covers the expected mask
  uint8_t part_bits[kNetplayContentSeats];
  int enabled;
  int mismatch;
  int local_seat;
  // The session value (the committed mod plan with the cycle scale mixed
  // in) behind the identity, ours and each peer's as it arrives in four
  // parts of its own, so that a refusal can name both plans; all zero for
  // a match without a plan.
  uint32_t plan[kNetplayContentWords];
  uint32_t peer_plan[kNetplayContentSeats][kNetplayContentWords];
  uint8_t peer_plan_bits[kNetplayContentSeats];
  int mismatch_from;  // 1 + the seat whose part differed first, 0 none
  int named;          // the refusal naming both plans was written
};

extern NetplayContentAgreement g_np_content;
extern uint64_t g_np_content_send_ms;  // 0: never sent

// Clears the agreement and its send time.
void np_content_reset();
// The frame finish's records: the part ring, the digest fork and the
// deferred-rewind records.
void np_frame_records_reset();
// The delay-sync starvation record of frame admission.
void np_starvation_reset();
// The diagnostics' previous values (pad traces and logs to 0xFFFF or -1,
// their seen flags clear), the Start-gesture state (last stage-down tick
// -1) and the CD bisect arm window.
void np_diag_cold_reset();
// Closes an open diagnostics file and clears its bookkeeping.
void np_diag_close();

// The save/load and memory-card transfer machine (netplay_transfer.cpp).
// Reset at match start; pumped by the session pump while the session runs.
void np_transfer_reset();
void np_transfer_pump();
// The start-up memory-card phase is settled: ticks may be admitted.
int np_transfer_match_ready();
// The save of the running coordination is written and no request waits.
int np_transfer_save_hold();
// The load is committed and both sides are ready (state 10 may resume).
int np_transfer_load_both_ready();
// Clears the load flags once lockstep resumed after a load.
void np_transfer_load_resumed();
// Milliseconds the running transfer state has made no progress (0 live).
uint64_t np_transfer_stall_ms(uint64_t now);
// Requests the coordinated save once the target tick is reached.
void np_maybe_stage_target_save();
// Resynchronises the session for a loaded state, once per load.
void np_commit_load_sync();
