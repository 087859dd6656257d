// The render thread's hand-over of the renderer between threads. The render
// thread is not part of this build: it never runs, so nothing is ever handed
// over and every call answers as for a stopped thread.
#pragma once

// Takes the renderer from the render thread under a short reason tag.
// Returns at once when the thread is not running or the renderer is held.
void rt_acquire(const char* reason);
// Gives the renderer back at the frame boundary; nothing when not held.
void rt_release();
// 1 while the calling thread holds the renderer through rt_acquire.
int rt_held();
// 1 when called on the render thread.
int rt_on_render_thread();
// 1 while the render thread runs.
int rt_running();

#include <cstdint>

// Reserves a record of `bytes` payload in the render command ring; null
// when the thread is not running, a record is open, the opcode is 0 or the
// record is too large.
void* rt_cmd_begin(uint16_t opcode, uint16_t flags, uint32_t bytes);
// Publishes the open record; nothing when none is open.
void rt_cmd_commit();
// Frames committed but not yet executed.
int rt_frames_ahead();
// Times a producer waited for room in the ring.
uint64_t rt_backpressure_events();
struct RtStats {
  int running;
  uint64_t backpressure_events;
  uint64_t backpressure_ns;  // time producers waited for room
};
void rt_get_stats(RtStats* out);
// Wakes the render thread at now_ns (its tick).
void rt_tick_at(uint64_t now_ns);
// Monotonic time in nanoseconds.
uint64_t rt_now_ns();
