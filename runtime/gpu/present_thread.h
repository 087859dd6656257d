// The present thread: swaps the window's buffers away from the thread that
// renders, so a blocking swap (vertical sync) never stalls drawing.
//
// The renderer draws each finished picture into one of 2 to 4 slots, hands
// the slot over with pt_submit and goes on with the next free one; the
// present thread shows queued slots first in, first out through the present
// callback, on its own context. Slot states: 0 free, 1 being drawn (the
// current slot), 2 queued, 3 being shown. Fences are opaque tokens: the
// renderer's fence guards a submitted picture, the one the present callback
// returns guards the slot until the renderer draws into it again.
//
// pt_start, pt_submit, pt_current and pt_stop belong to the renderer's
// thread; the slot table and queue are guarded by one mutex.
#pragma once
#include <cstdint>

struct PtConfig {
  int32_t slots;  // 2..4
  // bind 1 when the thread starts (1 on success), 0 when it ends.
  int (*ctx)(void* user, int bind);
  // Shows a slot after its fence; returns the fence that guards the slot.
  void* (*present)(void* user, int slot, void* fence);
  // Releases a fence the renderer did not take back.
  void (*dispose)(void* user, void* fence);
  void* user;
};

struct PtStats {
  uint64_t submits;
  uint64_t presents;
  uint64_t waits;
  uint64_t wait_ns;
  uint64_t swap_ns_total;
  uint64_t swap_ns_max;
  int32_t queued_high;
  int32_t slots;
};

// Starts the thread at above-normal priority and waits for its context
// callback. 1 when that succeeded; 0 when already running, a callback is
// missing, the slot count is outside 2..4, or the context failed.
int pt_start(const PtConfig* config);
// Queues the current slot with its fence and makes the next free slot
// current (waiting while none is). The new slot's index, or UINT32_MAX when
// the thread does not run. The fence the slot was last shown with goes to
// *out_fence (or to the dispose callback when out_fence is null).
uint32_t pt_submit(void* fence, void** out_fence, uint64_t* out_wait_ns);
// The current slot, -1 when the thread does not run.
int pt_current();
// Shows what is queued, disposes the held fences, ends the context and joins
// the thread. 0 when it was not running.
int pt_stop();
void pt_get_stats(PtStats* out);
// The state of a slot (0..3), -1 outside the table or when not running.
int pt_slot_state(int slot);
