// State of render passes shared by the renderer's pass files: the refuse
// switch and budget, the pass-cost model and the time accumulators of the
// plan, the plan and begin diagnostics, and the generation being written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/gpu/gl/gl_render_pass.h"
#include "runtime/gpu/render_pass_plan.h"

// -1 not yet resolved from the environment, else 0 / 1 (percent 5..100).
extern int s_pass_force_refuse;
extern int s_pass_budget_pct;
// The cost model and the history size it was measured at; plans redone
// without an estimate.
extern RenderPassCostModel s_pass_cost;
extern int s_pass_cost_w, s_pass_cost_h;
extern uint64_t s_pass_cost_rewarms;
// Performance-counter ticks since the last plan (render-thread idle, pass
// and present time) and as latched by it; the running cost of one present.
extern uint64_t s_idle_ticks_accum, s_pass_ticks_accum, s_present_ticks_accum;
extern uint64_t s_idle_ticks_last, s_pass_ticks_last, s_present_ticks_last;
extern double s_present_cost_ema;
extern RenderPassPlanDiag s_pass_plan_diag;
extern GlPassBeginDiag s_pass_begin_diag;
extern uint64_t s_local_commits;
// The generation slot the active pass writes (-1 none) and the allocation
// count at its begin.
extern int s_pgen_write;
extern uint64_t s_pass_allocs_begin;

// Reads PSX_RENDER_PASS_BUDGET again and returns the percentage (tests).
int gl_pass_budget_reset();
// Passes a blending history of w x h allows by memory (16 without a size).
uint32_t gl_pass_memory_limit(int w, int h);

// The running generation order, begins that reused the backup, generations
// presented early by the pass service, whether generations show the
// flipped-to frame, and the begin's ready word per generation slot.
extern uint64_t s_pgen_order;
extern uint64_t s_pb_reused;
extern uint64_t s_pgen_early;
extern int s_pass_flip_shown;
extern uint32_t s_pgen_ready_word[3];
// The dump folder for dir (a folder relative to the debug server's output
// folder) into out; 0 (out empty) when refused or when count < 1.
int gl_pass_dump_folder(const char* dir, int count, char* out, size_t size);
// Steps of a begin once the rectangle is checked: the backup (or the kept
// one of the same rectangle with reuse), the pass rectangle, the
// verification images when PSX_RENDER_PASS_VERIFY is on (read once while
// s_pass_verify is -1), and the pass active. 0 when a backup step failed.
int pass_transaction_open(int x, int y, int w, int h, int reuse, int local);
