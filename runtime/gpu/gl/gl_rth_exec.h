// The render thread's executor: replays GL_RT_BACKEND's records through
// GL_BACKEND on the thread that owns the context, measures each frame's
// cost (CPU time and, where the driver has timer queries, GPU time) and
// drops a present when the thread has fallen two frames behind.
#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/gpu/gpu_render_thread.h"

// The executor the ring is started with; one call per record, ring order.
void gl_rth_exec(void* user, const RtRecordHeader* header, const void* payload);
// The present step of opcodes 31 and 32 (the record's payload and its size)
// with the frames queued behind it.
void rth_present_step(uint16_t opcode, const void* payload, uint32_t bytes, int frames_ahead);
// Performs one recorded present.
void rth_present_payload(uint16_t opcode, const void* payload);
// Clears every executor state (context creation).
void gl_rth_exec_reset();

// The widescreen classification of the command running (header flags).
extern int s_rthx_prim, s_rthx_tagged, s_rthx_backdrop;
// The widescreen mode values of the last mode record (opcode 33).
extern int s_rths_flat_bd, s_rths_vp_w, s_rths_bg_full;

// The overlay images of the present being run, pointing into its record.
struct RthOverlay {
  int active, display;
  const uint32_t* image[4];
  int w[4], h[4];
  float slide;
};
extern RthOverlay s_rth_ov;

// Published frame counters (atomic adds on the render thread).
extern std::atomic<uint64_t> s_rthf_frames, s_rthf_cost_ns, s_rthf_cpu_ns, s_rthf_gpu_ns, s_rthf_gpu_frames,
    s_rthf_dropped, s_rth_presents_stale;
// Smoothed real-frame costs in seconds (CPU, GPU).
extern double s_fg_real_ema, s_fg_real_gpu_ema;
// Measurement wanted (written by the emulator thread).
extern std::atomic<int> s_rthf_want;
// Query availability: -1 undecided, 0 off, 1 on.
extern int s_rthf_qok;
