// State the render-pass transaction (render_pass.cpp) shares with the pairs
// built on it (render_pass_pair.cpp). Emulation thread only.
#pragma once
#include <cstdint>

#include "runtime/gpu/render_pass.h"

// Modes of a transaction: -1 plain pass, -2 local view, 0/1 stereo eyes,
// 2/3 local-pair eyes (the eye is mode & 1).
constexpr int kRenderModePlain = -1;
constexpr int kRenderModeLocalView = -2;
// Availability kinds: plain pass, stereo eye, local view, local-pair eye.
constexpr int kRenderKindPass = 0, kRenderKindStereo = 1, kRenderKindLocalView = 2, kRenderKindLocalPair = 3;

int render_transaction(CPUState* cpu, const RenderPassRequest* request, RenderPassDrawFn draw, void* user,
                       int mode);
int render_transaction_status(int kind);
// Settles the cycles overlay code still owes (before a pass or pair starts, and at an abort).
void render_pass_flush_overlay_cycles();
double render_pass_ms_per_tick();
double render_pass_us_per_tick();

extern RenderPassStats s_stats;
extern RenderStereoStats s_stereo;
extern uint64_t s_plan_serial;
extern int s_capture_only, s_capture_pair;
extern int s_baseline_ready;
extern int s_pair_busy;
// The eye being traced (-1 none), and the mods' stage timers of that eye.
extern int s_sub_eye;
extern uint32_t s_sub_open;
extern uint64_t s_sub_ticks[29];
// Whether pairs may reuse the first eye's checkpoint (PSX_STEREO_BASELINE,
// read once per session): -1 unread, 0 off, 1 on.
int render_pass_baseline_enabled();
// Pair geometry and the shed policy, reset with the session.
void render_pair_reset_session();
