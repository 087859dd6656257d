// The render thread and its command ring.
//
// One producer (the emulation thread) records operations as records in a
// ring of bytes; the render thread executes them in commit order through the
// executor it was started with, owning the renderer's context. Each record
// is a 16-byte header and its payload, the whole rounded up to 16 bytes. A
// record that does not fit before the ring's end is preceded by a filler
// (opcode 0) over the rest of the ring; a frame marker is a bare header with
// opcode 0 and flag bit 15, which the thread counts as a frame.
//
// rt_acquire takes the renderer back on the calling thread (the ring
// drained, the context handed over through the context callback) until
// rt_release. While held nothing is recorded: the holder runs operations
// directly.
//
// Positions are 64-bit and only grow: the producer publishes its head with a
// release store, the thread its tail; waits and wakes go through one mutex.
#pragma once
#include <cstdint>

struct RtRecordHeader {
  uint32_t size;  // the whole record: header and payload rounded up to 16
  uint16_t opcode;
  uint16_t flags;
  uint32_t payload_bytes;
  uint32_t seq;
};
static_assert(sizeof(RtRecordHeader) == 16, "ring record header");

constexpr uint16_t kRtFlagFrame = 0x8000;

struct RtConfig {
  uint64_t ring_bytes;  // a power of two, at least 4096
  int32_t frames_in_flight;
  void (*exec)(void* user, const RtRecordHeader* header, const void* payload);
  // make_current 1: take the context on the calling thread (1 on success);
  // 0: let it go.
  int (*ctx)(void* user, int make_current);
  void* user;
  // Called on the render thread when an armed time has passed; returns the
  // next wake time (ns) or 0.
  uint64_t (*tick)(void* user, uint64_t now_ns);
};

struct RtStats {
  uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize;
  uint64_t backpressure_waits, backpressure_ns, ring_full_waits, ring_full_ns, acquire_ns, busy_ns, idle_ns;
  uint64_t high_water;
  int32_t held, frames_in_flight;
};

struct RtAcquireEvent {
  uint64_t frame;
  uint64_t wait_ns;
  char reason[32];
};

// Starts the thread (it calls the context callback with 1 first); 0 when
// already running, the configuration is unusable or the thread or its
// context cannot start.
int rt_start(const RtConfig* config);
// Executes what was recorded, then stops and joins the thread (which lets
// the context go). Nothing when not running.
void rt_stop();

// Reserves a record; the payload area or null (not running, held, a record
// already open, opcode 0, or more than half the ring: counted as
// oversize). Waits while the ring is full (counted as back-pressure).
void* rt_cmd_begin(uint16_t opcode, uint16_t flags, uint32_t payload_bytes);
// Publishes the open record; wakes the thread after 256 records or more
// than 131,071 bytes since the last wake.
void rt_cmd_commit();
// Ends a guest frame: a frame marker, then a wait while more frames than
// configured are in flight (back-pressure). While held it only counts.
void rt_frame_end();
// Frames recorded but not yet executed.
int rt_frames_ahead();

// Takes the renderer from the render thread under a short reason tag.
// Returns at once when the thread is not running, on the render thread or
// when the renderer is already held.
void rt_acquire(const char* reason);
// Gives the renderer back; nothing when not held.
void rt_release();
// 1 while the calling thread holds the renderer through rt_acquire.
int rt_held();
// 1 when called on the render thread.
int rt_on_render_thread();
// 1 while the render thread runs.
int rt_running();

// Arms the tick at ns when that is earlier than the armed time (or none is
// armed); 0 does nothing.
void rt_tick_at(uint64_t ns);
uint64_t rt_now_ns();
uint64_t rt_render_idle_ns();
uint64_t rt_backpressure_events();
void rt_get_stats(RtStats* out);
// The last acquires, oldest first; the count.
int rt_acquire_events(RtAcquireEvent* out, int max);
