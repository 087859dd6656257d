// Dynamic resolution, the host side (see host_dynres.h).
#include "runtime/host/host_dynres.h"

#include "runtime/debug/debug_host_hooks.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/netplay/netplay.h"
#include "runtime/core/core_hooks.h"
#include "runtime/gpu/dynres.h"
#include "runtime/gpu/gl/gl_dynres.h"
#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_rth_control.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/gpu/mdec.h"
#include "runtime/host/host_diag.h"
#include "runtime/host/host_fast_forward.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_video.h"
#include "runtime/overlay/autocompile.h"
#include "runtime/platform/host_time.h"
#include "runtime/platform/sdl3_layer.h"

// Moves the internal rendering scale between a floor and the renderer's ceiling according to
// measured frame cost. dynres_setup has to come first: it fixes that range and starts at the
// ceiling. From then on dynres_tick turns the counters gathered since the previous tick into one
// sample, labels the frame, feeds whichever of two controllers is in charge (direct rendering or
// render thread) and passes the level it gets back to dynres_apply_level. They all work on
// g_dynres, which the force, summary, load and JSON functions use too.
int g_video_dynres_min = 720;

namespace {

// Has to stay plain data, because dynres_setup clears it with memset. Most counters here are the
// totals seen at the last reading, so that a tick can work on differences.
struct HostDynres {
  int on;
  // Both controllers are kept, but rt_mode says which one gets the samples. The floor and ceiling
  // stored in direct are the reference for both: a mode switch rebuilds either controller from
  // them.
  DynresState direct;
  DynrtState rt;
  int rt_mode;
  int forced;  // the pinned level, 0 none
  // 0 means no tick has been measured yet, so the next one only records baselines.
  uint64_t last_tick;
  uint64_t base_wait;
  DynLedger base_ledger;
  // Ticks spent changing the scale since the last tick. They are taken out of the next busy time
  // so that a step isn't mistaken for rendering load.
  uint64_t step_stall;
  int win_w, win_h;
  int game_started;
  double pending_hold;
  // Points at a string literal and owns nothing; empty when no hold is being reported.
  const char* hold_reason;
  int step_from, step_to, step_unlogged;
  double step_ms, step_interval_ms;
  FILE* trace;
  double t0;
  uint64_t logged_direct, logged_rt;
  int rt_header;
  // Last totals from gl_renderer_render_thread_costs: 0 frames, 1 cost, 2 CPU and 3 GPU time in
  // nanoseconds, 4 frames with a GPU time, 5 dropped frames.
  uint64_t rt_base[6];
  uint64_t bp_base, full_base;
  double sum_cpu_ms, sum_gpu_ms;
  uint64_t sum_frames, sum_gpu_frames;
  double cpu_ms, gpu_ms;
  uint64_t fg_gen_base, fg_meas_base, fg_cost_base;
  // fg_cost_per is the latest average cost in seconds of one generated frame; fg_acc is the
  // generated cost not yet charged to a finished frame.
  double fg_cost_per, fg_acc;
};

HostDynres g_dynres;

double now_s(uint64_t ticks) { return double(ticks) / double(psx_host_perf_frequency()); }

// An environment value of 0 or 1 overrides the setting; anything else there leaves the setting in
// force.
int wanted() { return g_video_dynres_env == 0 || g_video_dynres_env == 1 ? g_video_dynres_env : g_video_dynres; }

int renderer_level() {
  DynStats st{};
  gl_renderer_dynres_stats(&st);
  return st.level;
}

int display_lines() {
  int d = psx_sdl_display_pixel_height(nullptr);
  if (g_video_match_max_lines > 0 && d > g_video_match_max_lines) d = g_video_match_max_lines;
  return d;
}

// Matches on the text, so these three strings must stay spelled exactly as in dynres_classify. A
// reason that matches arms the render-thread controller's descent.
int is_hold_reason_for_descent(const char* r) {
  return !std::strcmp(r, "savestate load") || !std::strcmp(r, "game entry") || !std::strcmp(r, "window resize");
}

// The counters are running totals. Without fresh baselines, the first sample after the render
// thread starts would include everything counted before it.
void take_rt_baselines(HostDynres& g) {
  gl_renderer_render_thread_costs(g.rt_base);
  RtStats st{};
  rt_get_stats(&st);
  g.bp_base = st.backpressure_ns;
  g.full_base = st.ring_full_ns;
  uint64_t gen = 0, meas = 0, cost = 0;
  gl_renderer_frame_gen_costs(&gen, &meas, &cost);
  g.fg_gen_base = gen, g.fg_meas_base = meas, g.fg_cost_base = cost;
  g.fg_acc = 0.0;
}

void window_pixels(int* w, int* h) {
  *w = *h = 0;
  if (sdl_window) sdl3::GL_GetDrawableSize(sdl_window, w, h);
}

}  // namespace

// Turns a minimum setting into a scale level from 1 up to the ceiling. -101 to -132 name levels 1
// to 32 directly, -1 and -2 use the display height, 2 and above count lines, and anything else
// gives level 1.
int dynres_floor_level(int m, int display, int ref, int ceiling) {
  if (ref <= 0) ref = 240;
  int level = 1;
  // Rounds up so that the level covers at least the requested lines: with ref 240, 720 gives 959 /
  // 240 = 3 and 1080 gives 1319 / 240 = 5. The long long sum can't overflow for int inputs.
  auto from_lines = [&](long long lines) { return lines <= ref ? 1 : int((lines + ref - 1) / ref); };
  if (m >= -132 && m <= -101) level = -m - 100;
  else if (m == -1 || m == -2) level = from_lines(display);
  else if (m >= 2) level = from_lines(m);
  if (level > ceiling) level = ceiling;
  // The ceiling is applied first and the minimum of 1 last, so a ceiling of 0 still yields 1.
  return level < 1 ? 1 : level;
}

// Gives the frame a reason, a hold in seconds and a transient flag. The tests run from weakest to
// strongest and each match replaces the whole result, so their order is the priority: a
// resimulated frame during fast-forward reports "resim".
DynresClass dynres_classify(const DynresFrameFacts& f, double* pending_hold) {
  DynresClass c{"", 0.0, 0, 0};
  if (!f.game_started) c = {"boot", 0.0, 1, 0};
  if (f.first_after_entry) c = {"game entry", 5.0, 0, 0};
  if (f.fast_forward) c = {"fast-forward", 1.0, 1, 0};
  if (f.fmv_or_no_display) c = {"FMV or no display", 1.0, 1, 0};
  if (f.overlay_compile && !f.resim) c = {"overlay compile", 1.0, 1, 0};
  if (f.resim) c = {"resim", 1.0, 1, 0};
  // Changes only the reason and the hold, so a resize during fast-forward stays transient and its
  // sample is still skipped.
  if (f.window_resized) {
    c.reason = "window resize";
    c.hold = 1.0;
  }
  int pending_larger = 0;
  if (pending_hold && *pending_hold > 0.0) {
    // Compared before c.hold is raised, since afterwards the two would be equal. A pending 3.0 on
    // a resize frame (1.0) gives a hold of 3.0 and sets pending_larger; a pending 0.5 leaves 1.0
    // and doesn't. Either way the pending hold is used up.
    pending_larger = *pending_hold > c.hold;
    c.reason = "savestate load";
    if (*pending_hold > c.hold) c.hold = *pending_hold;
    *pending_hold = 0.0;
  }
  // Marks holds that the render-thread controller may cut to 0.5 s. Transient frames don't
  // qualify.
  c.short_hold = !c.transient && (!std::strcmp(c.reason, "game entry") || pending_larger);
  return c;
}

// One-shot: the next dynres_tick that gets as far as classifying consumes it. A second call before
// then replaces the first, and dynres_setup discards it.
void dynres_set_pending_hold(double seconds) { g_dynres.pending_hold = seconds; }

int dynres_on() { return g_dynres.on; }

void dynres_set_on(int on) { g_dynres.on = on ? 1 : 0; }

void dynres_setup() {
  HostDynres& g = g_dynres;
  // The trace has to be closed before the memset, which would otherwise lose the handle.
  if (g.trace) std::fclose(g.trace);
  std::memset(&g, 0, sizeof g);
  g.hold_reason = "";
  const int ceiling = g_gl_active ? gl_renderer_dynamic_resolution_ceiling() : 0;
  // With no level above 1 there is nothing to step through. The state stays zeroed, so on is 0 and
  // ticks return at once.
  if (ceiling <= 1) {
    if (wanted() && g_gl_active)
      std::printf("tolvane: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                  "window, or dual raster)\n");
    return;
  }
  const int ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
  int m = g_video_dynres_min;
  if (const char* v = std::getenv("PSX_DYNRES_MIN")) {
    int r = 0;
    if (psx_ir_parse(v, &r))
      m = r;
    else
      std::printf("tolvane: PSX_DYNRES_MIN=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
                  "lines)\n",
                  v);
  }
  // -1 follows the configured internal resolution when there is one. A configured -2 becomes -1
  // again, and 0 leaves -1 as it is; both then resolve to the display height.
  if (m == -1) {
    const int chosen = effective_internal_resolution();
    if (chosen) m = chosen == -2 ? -1 : chosen;
  }
  const int floor = dynres_floor_level(m, display_lines(), ref, ceiling);
  dynres_init(&g.direct, nullptr, floor, ceiling, ceiling);
  dynrt_init(&g.rt, nullptr, floor, ceiling, ceiling);
  // A floor equal to the ceiling leaves no room to move, so the feature stays inert unless a level
  // is forced below.
  g.on = floor < ceiling;
  if (const char* v = std::getenv("PSX_DYNRES_FORCE")) {
    const int level = std::atoi(v);
    if (level > 0) {
      // Forcing turns the feature on even when floor equals ceiling. The renderer is stepped
      // directly rather than through dynres_apply_level, so this first change isn't counted as a
      // step cost or a stall.
      g.on = 1;
      g.forced = level;
      const int accepted = dynres_force(&g.direct, level);
      dynrt_force(&g.rt, level);
      gl_renderer_step_internal_scale_now(accepted);
    }
  }
  // An empty path means no trace. If the file can't be opened the handle is null, which every
  // later write checks for.
  if (const char* path = std::getenv("PSX_DYNRES_TRACE"))
    if (path[0]) g.trace = std::fopen(path, "w");
  if (g.trace) std::fputs("t_s,level,load,late,vblank_hz,decision\n", g.trace);
  g.t0 = now_s(psx_host_perf_counter());
  std::printf("tolvane: dynamic resolution %s: %dx..%dx (%d..%d lines)\n", g.on ? "on" : "inert (floor = ceiling)",
              floor, ceiling, floor * g_video_ref_lines, ceiling * g_video_ref_lines);
}

// Compares with the renderer's own level, not the controller's, so a step the renderer refused is
// tried again on the next tick. A refused step records no cost and no stall.
void dynres_apply_level(int level) {
  HostDynres& g = g_dynres;
  const int from = renderer_level();
  if (from == level) return;
  const uint64_t t0 = psx_host_perf_counter();
  if (!gl_renderer_step_internal_scale_now(level)) return;
  const uint64_t ticks = psx_host_perf_counter() - t0;
  const double secs = double(ticks) / double(psx_host_perf_frequency());
  dynres_note_step_cost(&g.direct, secs);
  g.step_from = from;
  g.step_to = level;
  g.step_ms = secs * 1000.0;
  g.step_unlogged = 1;
  // Added rather than assigned, because a forced step and a tick's own step can both land before
  // the next measurement.
  g.step_stall += ticks;
}

// Measures the time since the previous tick, so it is meant to run once per host frame. Any step
// is made at the very end, after last_tick was taken, and so falls into the next interval, where
// step_stall removes it.
void dynres_tick() {
  HostDynres& g = g_dynres;
  if (!g.on || !g_gl_active) return;
  const uint64_t freq = psx_host_perf_frequency();
  const uint64_t now = psx_host_perf_counter();
  DynLedger led{};
  gl_renderer_host_ledger(&led);
  const uint64_t wait_total = host_diag_pacer_wait_total();
  // A first tick has no previous reading to subtract, so it stores the totals and takes no sample.
  if (!g.last_tick) {
    g.last_tick = now;
    g.base_ledger = led;
    g.base_wait = wait_total;
    return;
  }
  const double t = now_s(now);
  const double interval = double(now - g.last_tick) / double(freq);
  const double budget = g_frame_period_ms / 1000.0;
  const double pass = double(led.pass_ticks - g.base_ledger.pass_ticks) / double(freq);
  double swap = double(led.swap_ticks - g.base_ledger.swap_ticks) / double(freq);
  // On a late frame with no pass time recorded, the swap time isn't subtracted and so stays in the
  // busy time, where it counts as load.
  if (interval > budget * g.direct.p.late_factor && pass <= 0.0) swap = 0.0;
  const uint64_t pairs = led.pairs - g.base_ledger.pairs;
  // Averages the overhang per pair and leaves one pair's share in: 6 ms over 3 pairs removes 4 ms,
  // and a single pair removes nothing.
  const double pair = pairs > 1 ? double(led.pair_overhang_ticks - g.base_ledger.pair_overhang_ticks) / double(freq) *
                                      double(pairs - 1) / double(pairs)
                                : 0.0;
  const double interp = double(led.interp_ticks - g.base_ledger.interp_ticks) / double(freq);
  const double wait = double(wait_total - g.base_wait) / double(freq);
  const double stall = double(g.step_stall) / double(freq);
  g.base_ledger = led;
  g.base_wait = wait_total;
  g.step_stall = 0;
  g.last_tick = now;

  // The step was made after the previous tick's measurement, so only now is the length of the
  // interval containing it known.
  if (g.step_unlogged) {
    g.step_unlogged = 0;
    g.step_interval_ms = interval * 1000.0;
    if (g.trace) {
      std::fprintf(g.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", t - g.t0, g.step_to, g.step_from,
                   g.step_to, g.step_ms, g.step_interval_ms);
      std::fflush(g.trace);
    }
  }

  // What kind of frame this was.
  DynresFrameFacts f{};
  const int started = fntrace_is_game_started() ? 1 : 0;
  f.game_started = started;
  // Needs the previous value, so it must come before g.game_started is updated. It is true for one
  // tick, and again if the game stops and restarts.
  f.first_after_entry = started && !g.game_started;
  g.game_started = started;
  f.fast_forward = psx_presentation_fast_forward();
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  f.fmv_or_no_display = d.depth24 || d.display_disabled || mdec_recently_active(2);
  f.resim = psx_netplay_is_resimulating() ? 1 : 0;
  f.overlay_compile = autocompile_busy() ? 1 : 0;
  int ww = 0, wh = 0;
  window_pixels(&ww, &wh);
  if (sdl_window && (ww != g.win_w || wh != g.win_h)) {
    // The first size seen after setup replaces 0 x 0 and doesn't count as a resize.
    f.window_resized = g.win_w != 0 || g.win_h != 0;
    g.win_w = ww, g.win_h = wh;
  }
  DynresClass c = dynres_classify(f, &g.pending_hold);
  double hold = c.hold;
  const char* reason = c.reason;

  const int rt_now = gl_renderer_render_thread_active() ? 1 : 0;
  // Hands control to the render-thread controller. It starts at the renderer's present level, so
  // the switch itself doesn't change the scale, and a forced level is pinned again because
  // dynrt_init rebuilt the state.
  if (rt_now && !g.rt_mode) {
    g.rt_mode = 1;
    gl_renderer_render_thread_measure(1);
    dynrt_init(&g.rt, nullptr, g.direct.floor, g.direct.ceiling, renderer_level());
    if (g.forced > 0) dynrt_force(&g.rt, g.forced);
    take_rt_baselines(g);
    // A short hold becomes 0.5 s and any other lasts at least 1 s: game entry's 5.0 becomes 0.5,
    // while an ordinary frame's 0.0 becomes 1.0.
    hold = c.short_hold ? 0.5 : (hold > 1.0 ? hold : 1.0);
    if (!reason[0]) reason = "render thread started";
    if (is_hold_reason_for_descent(reason)) dynrt_arm_descent(&g.rt);
    g.hold_reason = reason;
    dynrt_hold(&g.rt, t, hold);
  } else if (!rt_now && g.rt_mode) {
    g.rt_mode = 0;
    gl_renderer_render_thread_measure(0);
    // The way back to direct rendering, again starting from the present level. Short holds aren't
    // cut here, so a game entry keeps its full 5 s.
    dynres_init(&g.direct, nullptr, g.direct.floor, g.direct.ceiling, renderer_level());
    if (g.forced > 0) dynres_force(&g.direct, g.forced);
    hold = hold > 1.0 ? hold : 1.0;
    if (!reason[0]) reason = "render thread stopped";
    g.hold_reason = reason;
    dynres_hold(&g.direct, t, hold);
  } else if (g.rt_mode) {
    if (c.short_hold && hold > 0.5) hold = 0.5;
    if (reason[0]) {
      g.hold_reason = reason;
      if (is_hold_reason_for_descent(reason)) dynrt_arm_descent(&g.rt);
      if (hold > 0.0) dynrt_hold(&g.rt, t, hold);
    } else {
      if (hold > 0.0) dynrt_hold(&g.rt, t, hold);
      // A frame without a reason keeps the old one on show until the hold has run out, so the
      // status can still explain it.
      if (t >= g.rt.hold_until) g.hold_reason = "";
    }
  } else {
    if (hold > 0.0) dynres_hold(&g.direct, t, hold);
    if (reason[0])
      g.hold_reason = reason;
    else if (t >= g.direct.hold_until)
      g.hold_reason = "";
  }

  int level;
  if (!g.rt_mode) {
    DynresSample s{};
    s.period = budget;
    s.interval = interval;
    // What is left after waiting, interpolation, swap, pass, pair overhang and step stall is the
    // frame's own work: a 16 ms interval with 6 ms of waiting and 1 ms of swap leaves 9 ms.
    s.busy = interval - wait - interp - swap - pass - pair - stall;
    s.skip = c.transient;
    level = dynres_sample(&g.direct, t, &s);
    // Writes a row only when the decision count has moved. The reason is printed only if it was
    // set at this very t, so an older one isn't repeated.
    if (g.trace && g.direct.decisions != g.logged_direct) {
      g.logged_direct = g.direct.decisions;
      std::fprintf(g.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", t - g.t0, g.direct.level, g.direct.load, g.direct.late,
                   g.direct.vblank_hz,
                   g.direct.last_decision_t == t && g.direct.last_reason ? g.direct.last_reason : "");
      std::fflush(g.trace);
    }
  } else {
    uint64_t cur[6];
    gl_renderer_render_thread_costs(cur);
    RtStats st{};
    rt_get_stats(&st);
    const uint64_t frames = cur[0] - g.rt_base[0], cost_ns = cur[1] - g.rt_base[1], cpu_ns = cur[2] - g.rt_base[2],
                   gpu_ns = cur[3] - g.rt_base[3], gpu_frames = cur[4] - g.rt_base[4];
    // Adds the time spent on back-pressure to the time spent on a full ring; both count as waiting
    // on the render thread.
    const uint64_t waits = (st.backpressure_ns - g.bp_base) + (st.ring_full_ns - g.full_base);
    std::memcpy(g.rt_base, cur, sizeof cur);
    g.bp_base = st.backpressure_ns;
    g.full_base = st.ring_full_ns;
    uint64_t gen = 0, meas = 0, fg_cost = 0;
    gl_renderer_frame_gen_costs(&gen, &meas, &fg_cost);
    // The average is renewed only when new measurements arrived, which also avoids dividing by
    // zero; otherwise the last one goes on pricing generated frames.
    if (meas > g.fg_meas_base)
      g.fg_cost_per = double(fg_cost - g.fg_cost_base) * 1e-9 / double(meas - g.fg_meas_base);
    // Two generated frames at 0.4 ms add 0.8 ms. The sum carries over ticks in which no frame
    // finished.
    if (gen > g.fg_gen_base) g.fg_acc += double(gen - g.fg_gen_base) * g.fg_cost_per;
    g.fg_gen_base = gen, g.fg_meas_base = meas, g.fg_cost_base = fg_cost;
    DynrtSample s{};
    s.period = budget;
    s.interval = interval;
    s.frames = int32_t(frames);
    s.generated_cost = g.fg_acc;
    s.render_cost = double(cost_ns) * 1e-9 + g.fg_acc;
    s.wait = double(waits) * 1e-9;
    s.skip = c.transient;
    // Cleared once a finished frame has been charged with it, and on transient frames too, so that
    // skipped time doesn't weigh on a later sample.
    if (c.transient)
      g.fg_acc = 0.0;
    else if (frames > 0)
      g.fg_acc = 0.0;
    g.sum_cpu_ms += double(cpu_ns) / 1e6;
    g.sum_gpu_ms += double(gpu_ns) / 1e6;
    g.sum_frames += frames;
    g.sum_gpu_frames += gpu_frames;
    // Read before dynrt_sample, which may change the level, so that a step down can be recognised.
    const int before = g.rt.level;
    level = dynrt_sample(&g.rt, t, &s);
    // A step down holds frame generation for 0.25 s; a load at or above the budget with over_count
    // set holds it for 0.1 s.
    if (level < before)
      gl_renderer_frame_gen_hold(2, 0.25);
    else if (g.rt.over_count > 0 && g.rt.load >= 1.0 - g.rt.p.budget_margin)
      gl_renderer_frame_gen_hold(1, 0.1);
    if (g.rt.decisions != g.logged_rt) {
      g.logged_rt = g.rt.decisions;
      // Averages since the last decision. CPU and GPU have separate divisors because the two frame
      // counts are tracked separately, and a zero count gives 0.0.
      g.cpu_ms = g.sum_frames ? g.sum_cpu_ms / double(g.sum_frames) : 0.0;
      g.gpu_ms = g.sum_gpu_frames ? g.sum_gpu_ms / double(g.sum_gpu_frames) : 0.0;
      g.sum_cpu_ms = g.sum_gpu_ms = 0.0;
      g.sum_frames = g.sum_gpu_frames = 0;
      if (g.trace) {
        // Render-thread rows have other columns than the header written at setup, so a second
        // header goes in once, before the first of them.
        if (!g.rt_header) {
          std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n", g.trace);
          g.rt_header = 1;
        }
        std::fprintf(g.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", t - g.t0, g.rt.level, g.rt.load,
                     g.rt.bp_share, g.rt.guest_hz, g.cpu_ms, g.gpu_ms, g.rt.guest_bound,
                     g.rt.last_decision_t == t && g.rt.last_reason ? g.rt.last_reason : "");
        std::fflush(g.trace);
      }
    }
  }
  dynres_apply_level(level);
}

// Pins a level, or releases the pin for 0 and below. Returns the level the controller accepted, or
// -1 while the feature is off. Only the active controller is told; g.forced lets a mode switch pin
// the other.
int psx_dynres_force(int level) {
  HostDynres& g = g_dynres;
  if (!g.on) return -1;
  g.forced = level > 0 ? level : 0;
  const int to = g.rt_mode ? dynrt_force(&g.rt, level) : dynres_force(&g.direct, level);
  if (to != renderer_level()) dynres_apply_level(to);
  return to;
}

// Null pointers are skipped. The level comes from the renderer and is reported even when the
// feature is off, whereas the floor is then 0.
void psx_dynres_summary(int* on, int* level, int* floor, int* ceiling) {
  const HostDynres& g = g_dynres;
  if (on) *on = g.on;
  if (level) *level = renderer_level();
  if (floor) *floor = g.on ? g.direct.floor : 0;
  if (ceiling) *ceiling = g_gl_active ? gl_renderer_dynamic_resolution_ceiling() : 0;
}

double psx_dynres_load() {
  const HostDynres& g = g_dynres;
  return !g.on ? 0.0 : g.rt_mode ? g.rt.load : g.direct.load;
}

// Writes a run of JSON members without the enclosing braces, which the caller has to supply.
// Returns snprintf's result, so a value of size or more means the text was cut; a null or empty
// buffer gives 0.
int psx_dynres_status_json(char* buf, size_t size) {
  if (!buf || !size) return 0;
  const HostDynres& g = g_dynres;
  const double now = now_s(psx_host_perf_counter());
  char blocked[256];
  int nb = 0;
  blocked[0] = 0;
  const int rt = g.rt_mode;
  // Collects the levels still barred from stepping up with the seconds left, such as
  // "4":2.5,"5":10.0. Stopping at 232 characters keeps room in the 256-byte buffer for another
  // entry.
  for (int lv = g.direct.floor; lv <= g.direct.ceiling && lv >= 0 && lv < kDynresLevels && nb < 232; lv++) {
    const double s = rt ? dynrt_up_blocked_s(&g.rt, unsigned(lv), now) : dynres_up_blocked_s(&g.direct, unsigned(lv), now);
    if (s > 0.0) {
      const int w = std::snprintf(blocked + nb, sizeof blocked - size_t(nb), "%s\"%d\":%.1f", nb ? "," : "", lv, s);
      if (w < 0 || nb + w >= int(sizeof blocked)) break;
      nb += w;
    }
  }
  DynStats st{};
  gl_renderer_dynres_stats(&st);
  const int requested = wanted();
  const int floor = g.on ? g.direct.floor : 0;
  const int level = st.level;
  // Null until dynres_setup has run, and %s must not be given a null pointer.
  const char* hold = g.hold_reason ? g.hold_reason : "";
  if (!rt) {
    const DynresState& s = g.direct;
    return std::snprintf(
        buf, size,
        "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
        "\"forced\":%d,\"load\":%.4f,\"late\":%d,\"vblank_hz\":%.3f,\"scaled_share\":%.4f,\"hold\":\"%s\","
        "\"hold_s\":%.3f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
        "\"windows\":%llu,\"held_windows\":%llu,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,"
        "\"last_ms\":%.3f,\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,"
        "\"last_rects_ms\":%.3f,\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,"
        "\"step_cost_ms\":%.3f,\"down_blocked_s\":%.3f,\"up_blocked\":{%s}",
        g.on, requested, s.ceiling, floor, level, level * g_video_ref_lines, s.forced, s.load, s.late, s.vblank_hz,
        s.scaled_share, hold, s.hold_until > now ? s.hold_until - now : 0.0, s.last_reason ? s.last_reason : "",
        (unsigned long long)s.downs, (unsigned long long)s.ups, (unsigned long long)s.undos,
        (unsigned long long)s.relapses, (unsigned long long)s.windows, (unsigned long long)s.held_windows,
        (unsigned long long)st.steps, (unsigned long long)st.deferred, st.from_scale, st.to_scale, st.total_ms,
        g.step_interval_ms, st.drain_ms, st.seed_ms, st.rects_ms, st.wide_ms, (unsigned long long)st.hr_reallocs,
        (unsigned long long)st.wide_reallocs, s.step_cost * 1000.0,
        s.down_blocked_until > now ? s.down_blocked_until - now : 0.0, blocked);
  }
  const DynrtState& s = g.rt;
  // Running totals, read without touching rt_base, so a status query doesn't disturb the next
  // sample.
  uint64_t costs[6] = {0, 0, 0, 0, 0, 0};
  gl_renderer_render_thread_costs(costs);
  return std::snprintf(
      buf, size,
      "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
      "\"internal_lines\":%d,\"forced\":%d,\"load\":%.4f,\"budget\":%.3f,\"bp_share\":%.4f,\"guest_hz\":%.3f,"
      "\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.4f,\"hold\":\"%s\","
      "\"hold_s\":%.3f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
      "\"windows\":%llu,\"held_windows\":%llu,\"guest_bound_windows\":%llu,\"thin_windows\":%llu,\"steps\":%llu,"
      "\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,\"gpu_frames\":%llu,"
      "\"frames_dropped\":%llu,\"down_blocked_s\":%.3f,\"up_blocked\":{%s},\"fast_downs\":%llu,\"descent_armed\":%d",
      g.on, requested, s.ceiling, floor, level, level * g_video_ref_lines, s.forced, s.load, 1.0 - s.p.budget_margin,
      s.bp_share, s.guest_hz, g.cpu_ms, g.gpu_ms, s.guest_bound, s.over, s.scaled_share, hold,
      s.hold_until > now ? s.hold_until - now : 0.0, s.last_reason ? s.last_reason : "", (unsigned long long)s.downs,
      (unsigned long long)s.ups, (unsigned long long)s.undos, (unsigned long long)s.relapses,
      (unsigned long long)s.windows, (unsigned long long)s.held_windows, (unsigned long long)s.guest_bound_windows,
      (unsigned long long)s.thin_windows, (unsigned long long)st.steps, st.from_scale, st.to_scale, st.total_ms,
      (unsigned long long)costs[0], (unsigned long long)costs[4], (unsigned long long)costs[5],
      s.down_blocked_until > now ? s.down_blocked_until - now : 0.0, blocked, (unsigned long long)s.fast_downs,
      s.descent_armed);
}

// The debug server's dynres and dynres_force commands.
static const bool s_debug_dynres_hooks_installed = [] {
    g_debug_host_hooks.dynres_force = psx_dynres_force;
    g_debug_host_hooks.dynres_status_json = psx_dynres_status_json;
    return true;
}();
