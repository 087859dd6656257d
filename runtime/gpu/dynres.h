// Dynamic resolution controllers: decide the renderer's integer internal
// scale (level 1..32) so the host keeps pace with the guest. dynres_* judges
// the emulation thread's busy share of each guest frame; dynrt_* judges the
// render thread's cost per frame and the emulation thread's waits for it.
// Plain decision functions over state records the host frame owns; neither
// touches the renderer, allocates or locks. Times are seconds.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kDynresMaxLevel = 32;
constexpr int kDynresLevels = kDynresMaxLevel + 1;

struct DynresParams {
  double window_s, late_factor, gap_factor, gap_hold_s, busy_load;
  int32_t busy_late_frames;
  double high_load, target_load, down_spacing_s;
  int32_t forcing_late_frames;
  double undo_gain, undo_delay_s, unbound_block_s, unbound_block_cap_s, unbound_forget_s;
  double up_load, headroom_needed_s, spacing_after_up_s, spacing_after_down_s;
  double relapse_window_s, relapse_block_s, relapse_block_cap_s, relapse_forget_s;
  double initial_scaled_share, share_gain, initial_step_cost_s;
};

struct DynresTrial {
  int32_t active, from, to, windows, down;
  double load_before, predicted;
};

struct DynresState {
  DynresParams p;
  int32_t floor, ceiling, level, forced;
  double scaled_share;
  double win_period, win_busy, win_interval;
  int32_t win_samples, win_late;
  double load, vblank_hz;
  int32_t late;
  int32_t completed;
  double prev_load;  // -1: none
  double hold_until;
  double headroom;
  int32_t up_ready;
  double last_step_t, last_down_t;
  int32_t last_step_up;
  double level_up_t[kDynresLevels], up_blocked_until[kDynresLevels], relapse_block[kDynresLevels];
  double down_blocked_until;
  double unbound_block, last_unbound_t;
  DynresTrial trial;
  int32_t undo_level;
  double undo_at;
  double step_cost;
  uint64_t downs, ups, undos, relapses, windows, held_windows, decisions;
  const char* last_reason;
  double last_decision_t;
};

struct DynresSample {
  double period;    // guest frame period
  double interval;  // host time since the previous VBlank
  double busy;      // the part of it the host spent working
  int32_t skip;
};

struct DynrtParams {
  double window_s, budget_margin;
  int32_t over_windows;
  double over_interval_load, queue_full_share, clear_share, guest_bound_interval_factor, guest_bound_cost_factor;
  double up_load, headroom_needed_s, up_spacing_s, strike_gain, unbound_block_s, unbound_block_cap_s,
      unbound_forget_s, strike_memory_s;
  double relapse_window_s, relapse_block_s, relapse_block_cap_s, relapse_forget_s;
  double initial_scaled_share, share_gain, gap_factor, gap_hold_s, thin_share, descent_window_s,
      descent_target_load;
};

struct DynrtTrial {
  int32_t active, from, to, windows, down;
  double load_before, predicted, bp_before;
};

struct DynrtState {
  DynrtParams p;
  int32_t floor, ceiling, level, forced;
  double scaled_share;
  double win_period, win_interval, win_cost, win_wait, win_generated;
  int32_t win_samples, win_frames;
  double load, bp_share, guest_hz, load_without_generated;
  int32_t completed;
  int32_t guest_bound, over;
  int32_t over_count;
  double hold_until;
  double headroom;
  double last_step_t, last_down_t;
  double level_up_t[kDynresLevels], up_blocked_until[kDynresLevels], relapse_block[kDynresLevels];
  double down_blocked_until;
  double unbound_block, last_unbound_t;
  DynrtTrial trial;
  int32_t strike, strike_level;
  double strike_t;
  int32_t descent_armed, descent_used;
  double descent_deadline;  // 0: none yet
  uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs,
      decisions;
  const char* last_reason;
  double last_decision_t;
};

struct DynrtSample {
  double period, interval;
  int32_t frames;      // render-thread frames finished since the previous sample
  double render_cost;  // their render-thread work, generated frames included
  double wait;         // the emulation thread's wait on the render thread
  int32_t skip;
  double generated_cost;
};

void dynres_default_params(DynresParams* p);
const char* dynres_init(DynresState* s, const DynresParams* p, int floor, int ceiling, int start_level);
int dynres_sample(DynresState* s, double now, const DynresSample* sample);
void dynres_hold(DynresState* s, double now, double seconds);
int dynres_force(DynresState* s, int level);
void dynres_note_step_cost(DynresState* s, double seconds);
double dynres_up_blocked_s(const DynresState* s, unsigned level, double now);
double dynres_predict(const DynresState* s, double load, int from, int to);
// The controller's report as a JSON object; snprintf semantics.
int dynres_debug_json(const DynresState* s, double now, char* buf, size_t cap);

void dynrt_default_params(DynrtParams* p);
const char* dynrt_init(DynrtState* s, const DynrtParams* p, int floor, int ceiling, int start_level);
int dynrt_sample(DynrtState* s, double now, const DynrtSample* sample);
void dynrt_hold(DynrtState* s, double now, double seconds);
int dynrt_force(DynrtState* s, int level);
void dynrt_arm_descent(DynrtState* s);
double dynrt_up_blocked_s(const DynrtState* s, unsigned level, double now);
double dynrt_predict(const DynrtState* s, double load, int from, int to);
int dynrt_descent_target(const DynrtState* s, double load, int level);
int dynrt_debug_json(const DynrtState* s, double now, char* buf, size_t cap);
