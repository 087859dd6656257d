// Render-pass planning: which phases of a display interval get an in-between
// pass and how many fit the time left over, the pass-cost model, and how
// generated frames are picked and blended for presentation. Pure rules over
// records their caller (the renderer) owns; no module state.
#pragma once
#include <cstdint>

constexpr uint32_t kRenderPassMaxPhases = 16;
constexpr uint32_t kRenderPassGenerationSlots = 32;

// All times in one unit of the caller's choosing; every double finite.
struct RenderPassPlanInput {
  double next_time;      // first candidate output time
  double output_period;  // spacing of candidate outputs, > 0
  double flip_time;      // start of the display interval
  double interval;       // its length, > 0
  double pass_cost;      // one pass; 0 or less when unknown
  double budget;         // time for passes in the interval; negative: unlimited
  uint32_t max_phases;
};

struct RenderPassCostModel {
  double estimate;
  double samples[3];  // seed of the estimate
  uint32_t sample_count;
  uint32_t unsettled_skips;
  uint32_t plans_since_sample;
  uint32_t remeasure_interval;  // plans; 0 means 30
  double reference;             // estimate at the last re-measure; 0 when none
};

// Phases in Q16 (65536 = the whole interval), at most 16 into `out`; *candidates
// receives the number of candidate phases (0 when none or the input is refused).
uint32_t render_pass_plan_phases(const RenderPassPlanInput* in, uint32_t* out, uint32_t* candidates);

RenderPassCostModel render_pass_cost_add(RenderPassCostModel model, double sample, int unsettled);
double render_pass_cost_estimate(const RenderPassCostModel* model);  // 0 before 3 samples
// Notes one plan that had candidates; 1 when a re-measure starts now.
int render_pass_cost_note_plan(RenderPassCostModel* model);

double render_pass_budget(double idle_a, double idle_b, double cap, double fraction);
double render_pass_ema(double old_value, double sample);

// Picks the generated frames around `position` (1.0 = 65536 in the positions).
int render_pass_select(const uint32_t* positions, uint32_t count, double position, uint32_t* first,
                       uint32_t* second, float* blend);
// As render_pass_select; also 0 for a position above 4 or not a number.
int render_pass_gen_select(const uint32_t* positions, uint32_t count, double position, uint32_t* first,
                           uint32_t* second, float* blend);
// With hold the second frame is the first and the blend 0.
int render_pass_gen_select_mode(const uint32_t* positions, uint32_t count, double position, int hold,
                                uint32_t* first, uint32_t* second, float* blend);

// Generation ring of up to 32 slots: valid mask and per-slot stamps (smaller is older).
int render_pass_generation_oldest(uint32_t valid_mask, const uint64_t* stamps, uint32_t count);
int render_pass_generation_write(int current, uint32_t valid_mask, const uint64_t* stamps, uint32_t count);
int render_pass_gen_flip_matches(int invert, const int32_t key_a[5], const int32_t key_b[5]);
// Fresh when the current cycle is not before the pair's and at most 24 frames after it.
int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t current_cycle, uint64_t cycles_per_frame);
