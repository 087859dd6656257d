// Stereo and local-view pairs: the same guest moment rendered twice, as two
// render-pass transactions from one checkpointed state (the second eye
// normally reuses the first eye's checkpoint). The renderer stages both eye
// images and publishes the pair only when both came from the very same
// state; a failed pair resets the stage so no half pair is ever shown.
// When stereo pairs cost more than their budget the shed policy skips whole
// pairs for a while (local pairs are never shed).
//
// Also here: the capture pair (both eyes read back as RGBA), the per-frame
// entry that plans and renders in-between passes, the switch that makes
// presentation show them, the frame-trace stage timers for mods and the
// stereo settings. Emulation thread only; pairs do not nest (s_pair_busy).
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/debug/frame_trace.h"
#include "runtime/gpu/gpu_host_hooks.h"
#include "runtime/gpu/render_pass_internal.h"
#include "runtime/gpu/stereo_shed.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/platform/host_time.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A pair request's arg is a period counted in vblanks, accepted from 1 to 8; the default budget
// grows with it.
constexpr uint32_t kPairMaxPeriod = 8;
constexpr double kCyclesPerMs = 33868.8;  // guest clock, 33.8688 MHz
constexpr double kBudgetShare = 0.8;
constexpr uint32_t kBlendClarity = 1, kBlendHold = 2;
constexpr uint32_t kStageGuestSim = 0, kStagePairTotal = 1, kStageHudCapture = 18, kStageHudDraw = 19,
                   kStageHudReadback = 20, kStageLast = 28;

// Both kinds of pair feed this policy with their cost and geometry, although only stereo pairs ask
// it whether to skip. A local pair can therefore move the average that a later stereo pair is
// judged by.
StereoShedPolicy s_shed;
int s_shed_geom_valid;
uint32_t s_shed_period, s_shed_w, s_shed_h;
// Budget given by a mod; 0 means none. It ranks below the environment's budget and above the one
// derived from the period.
double s_shed_xr_budget_ms;
int s_env_budget_read;
double s_env_budget_ms;  // 0 when unset or out of range
// Last blend choice sent to the host, kept so that the per-frame entry calls the hook only when
// the choice changes.
int s_crossfade;
uint64_t s_prev_pair_start_ms;
int s_prev_pair_start_valid;
// The eye views of the last published pairs, for the dump records the
// debug server lists (the renderer's records keep the rectangle only).
constexpr uint32_t kPairViewRing = 128;
// The serial is stored beside the views because serials 128 apart share a slot: serial 300 lands
// in slot 44 and replaces serial 172. A lookup has to compare it before trusting the views.
struct PairViews {
  uint64_t serial;
  int32_t views[2][3];
};
PairViews s_pair_views[kPairViewRing];

// What the transaction's draw callback of an eye needs.
struct EyeContext {
  RenderPairDrawFn draw;
  void* user;
  int eye;
};

// Adapts a pair's draw function to the transaction's callback type. The third argument is dropped
// and the eye number, which the pair loop updates before each transaction, is passed in its place.
int stereo_eye_draw(CPUState* cpu, void* user, uint32_t) {
  const EyeContext* c = (const EyeContext*)user;
  return c->draw(cpu, c->user, c->eye);
}

// Keeps the rectangle inside the 1024 by 512 VRAM without wrapping round its edges. With x at 1000
// a width of 24 is accepted and 25 refused; empty rectangles are refused too.
bool rect_ok(const RenderPassRequest* r) {
  return r->w && r->h && (uint32_t)r->x + r->w <= 1024 && (uint32_t)r->y + r->h <= 512;
}

// Reads the variable once and caches the answer, so later changes to the environment have no
// effect. Text after a leading number is tolerated ("12ms" gives 12), while 0, negative values and
// 1000 or more leave the budget unset.
double env_budget_ms() {
  if (!s_env_budget_read) {
    s_env_budget_read = 1;
    if (const char* v = std::getenv("PSX_STEREO_SHED_BUDGET_MS")) {
      char* end = nullptr;
      double ms = std::strtod(v, &end);
      if (end != v && ms > 0.0 && ms < 1000.0) s_env_budget_ms = ms;
    }
  }
  return s_env_budget_ms;
}

void store_shedding() { s_stereo.shedding = s_shed.shedding; }

enum PairKind { kPairStereo, kPairLocal };

// Returns 1 only for a published pair; refusals, shed pairs and failures all return 0 and are told
// apart by the counters. The serial is taken before the checks, so refused and shed attempts use
// up numbers and published serials can have gaps.
int render_pair(CPUState* cpu, const RenderPassRequest* req, RenderPairDrawFn draw, void* user, PairKind kind) {
  // 1. Checks.
  const uint64_t serial = ++s_stereo.attempts;
  s_stereo.current_eye = -1;
  // The null and struct_size tests come first because the later terms read fields of the request.
  if (!req || !draw || !cpu || req->struct_size < sizeof(RenderPassRequest) || req->arg < 1 ||
      req->arg > kPairMaxPeriod || !rect_ok(req)) {
    s_stereo.refused++;
    s_stereo.reason = "arguments";
    return 0;
  }
  if (render_transaction_status(kind == kPairLocal ? 3 : 1)) {
    s_stereo.refused++;
    s_stereo.reason = "status";
    return 0;
  }
  // 2. Trace record and host time.
  int opened = 0;
  const uint64_t now = psx_host_mono_ms();
  if (psx_frame_trace_enabled()) {
    opened = psx_frame_trace_open();
    // Milliseconds become the microseconds the trace counts in: 33 ms is added as 33000. The span
    // runs from start to start, so it includes the time spent rendering the previous pair.
    if (s_prev_pair_start_valid) psx_frame_trace_add(kStageGuestSim, (now - s_prev_pair_start_ms) * 1000);
    s_prev_pair_start_ms = now;
    s_prev_pair_start_valid = 1;
    psx_frame_trace_attempt(serial, 0, 0);
  }
  // 3. Budget.
  const uint32_t period = req->arg;
  // The environment wins over the mod's budget, and that over the derived one. As an example, a
  // vblank of 338688 cycles lasts 10 ms, so period 2 gives 20 ms and a budget of 80 percent, 16
  // ms.
  if (env_budget_ms() > 0.0) {
    s_stereo.budget_ms = env_budget_ms();
    s_stereo.budget_source = 2;
  } else if (s_shed_xr_budget_ms > 0.0) {
    s_stereo.budget_ms = s_shed_xr_budget_ms;
    s_stereo.budget_source = 1;
  } else {
    s_stereo.budget_ms = (double)period * (double)g_psx_vblank_cycles / kCyclesPerMs * kBudgetShare;
    s_stereo.budget_source = 0;
  }
  // 4. Geometry.
  if (!s_shed_geom_valid || s_shed_period != period || s_shed_w != req->w || s_shed_h != req->h) {
    // The first geometry after a session or budget reset is not counted, as there is no earlier
    // one it replaces. A real change discards the policy's history, since costs measured at
    // another size or period say little about this one.
    if (s_shed_geom_valid) s_stereo.budget_resets++;
    s_shed_geom_valid = 1;
    s_shed_period = period;
    s_shed_w = req->w;
    s_shed_h = req->h;
    stereo_shed_policy_reset(&s_shed);
  }
  // Repeated for every pair because the budget can change while the geometry stays the same.
  stereo_shed_policy_set_budget(&s_shed, s_stereo.budget_ms);
  // 5, 6. Shedding, stereo only.
  if (kind == kPairStereo) {
    // Taken before the policy is asked, so that the first pair let through after a streak can be
    // recognised and logged below.
    const uint32_t was_shedding = s_shed.shedding;
    // A shed pair leaves here before the stage, the baseline flag or s_pair_busy is touched, so
    // there is nothing to undo. The streak figures stay in s_stereo for the message printed when
    // the streak ends.
    if (stereo_shed_policy_should_shed(&s_shed, now)) {
      s_stereo.shed++;
      s_stereo.not_presented++;
      s_stereo.shed_streak = stereo_shed_policy_streak_sheds(&s_shed);
      if (s_stereo.shed_streak > s_stereo.shed_streak_max) s_stereo.shed_streak_max = s_stereo.shed_streak;
      s_stereo.shed_streak_ms = stereo_shed_policy_streak_ms(&s_shed);
      s_stereo.shedding = 1;
      if (opened) {
        psx_frame_trace_attempt(serial, (uint32_t)s_stereo.shed_streak, s_stereo.shed_streak_ms);
        psx_frame_trace_flag(kFrameTraceShed | kFrameTraceStale);
        psx_frame_trace_commit();
      }
      return 0;
    }
    if (was_shedding)
      std::fprintf(stderr, "tolvane: stereo shed streak ended after %llu skipped, %u ms\n",
                   (unsigned long long)s_stereo.shed_streak, s_stereo.shed_streak_ms);
    store_shedding();
  }
  // 7. Preparation.
  render_pass_flush_overlay_cycles();
  // These two counters stand for the identity of the starting state; each eye must begin with both
  // unchanged.
  const uint64_t start_cycle = psx_get_cycle_count(), start_stores = g_guest_store_count;
  s_stereo.eye_cycle[0] = s_stereo.eye_cycle[1] = 0;
  s_stereo.eye_hash[0] = s_stereo.eye_hash[1] = 0;
  s_stereo.reason = nullptr;
  const uint64_t mismatches = s_stats.verify_mismatch;
  const RenderPassRendererOps* o = render_pass_renderer();
  if (o->stereo_stage_reset) o->stereo_stage_reset();
  s_plan_serial++;
  // The second field is 0 because the pair's arg is a period, whereas a single pass takes a phase
  // there.
  RenderPassRequest eye_req{sizeof(RenderPassRequest), 0, req->x, req->y, req->w, req->h};
  EyeContext ctx{draw, user, 0};
  // From here every path has to reach one of the two exits that clear this flag. A return added in
  // between would leave all later pairs refused as busy.
  s_pair_busy = 1;
  // Forces the first eye to take its own checkpoint instead of reusing one left by an earlier
  // pair.
  s_baseline_ready = 0;
  const uint64_t t0 = psx_host_perf_counter();
  // 8. The eyes.
  int failed_eye = -1;
  for (int eye = 0; eye < 2 && failed_eye < 0; eye++) {
    s_stereo.current_eye = eye;
    // For the second eye this proves that the first transaction put the guest clock and store
    // count back. If it did not, the eyes would show different moments, so the pair fails before
    // the second eye is drawn.
    if (psx_get_cycle_count() != start_cycle || g_guest_store_count != start_stores) {
      s_stereo.reason = "checkpoint_changed";
      failed_eye = eye;
      break;
    }
    ctx.eye = eye;
    const uint64_t faults_before = s_stats.faults;
    const int mode = eye + (kind == kPairLocal ? 2 : 0);
    if (!render_transaction(cpu, &eye_req, stereo_eye_draw, &ctx, mode)) {
      // A reason already set during the transaction is more precise and is kept. Otherwise a risen
      // fault count separates an aborted eye from one that was refused or discarded.
      if (!s_stereo.reason)
        s_stereo.reason = s_stats.faults != faults_before ? "eye_abort" : "eye_refused_or_discarded";
      failed_eye = eye;
    }
  }
  // 9. Both eyes from the same state.
  if (failed_eye < 0 && !s_stereo.reason &&
      (s_stats.verify_mismatch != mismatches || s_stereo.eye_cycle[0] != s_stereo.eye_cycle[1] ||
       (render_pass_verification_enabled() && s_stereo.eye_hash[0] != s_stereo.eye_hash[1]))) {
    s_stereo.reason = "eye_checkpoint_mismatch";
    failed_eye = 1;
  }
  // Measured before publishing, so the cost given to the shed policy covers the two eyes and their
  // checks but not the publish call.
  const double ms = (double)(psx_host_perf_counter() - t0) * render_pass_ms_per_tick();
  s_stereo.last_pair_ms = ms;
  const uint64_t done = psx_host_mono_ms();
  // 10. Publish.
  if (failed_eye < 0) {
    // A renderer without the publish hook fails the pair just like a refused publish. Failures of
    // the pair as a whole are recorded against eye 1.
    if (!o->stereo_publish || !o->stereo_publish(serial, start_cycle, s_stereo.eye_view)) {
      s_stereo.reason = "pair_publish";
      failed_eye = 1;
    }
  }
  if (failed_eye < 0) {
    s_stereo.published++;
    s_stereo.last_pair = serial;
    s_stereo.last_pair_cycle = start_cycle;
    PairViews& kept = s_pair_views[serial % kPairViewRing];
    kept.serial = serial;
    std::memcpy(kept.views, s_stereo.eye_view, sizeof kept.views);
    stereo_shed_policy_note_pair(&s_shed, ms, done, 1);
    s_stereo.avg_pair_ms = stereo_shed_policy_avg_ms(&s_shed);
    s_stereo.last_pair_age_ms = 0;
    store_shedding();
    if (opened) {
      psx_frame_trace_add(kStagePairTotal, (uint64_t)(ms * 1000.0));
      psx_frame_trace_result(1, serial, -1, nullptr);
      psx_frame_trace_commit();
    }
    s_stereo.current_eye = -1;
    s_pair_busy = 0;
    return 1;
  }
  // 11. Failure.
  s_stereo.last_failed_pair = serial;
  // last_pair has not moved on this path, so this records which earlier pair was the latest
  // published when the failure happened.
  s_stereo.last_failed_published = s_stereo.last_pair;
  s_stereo.last_failed_eye = failed_eye;
  s_stereo.last_failed_reason = s_stereo.reason;
  s_stereo.failed++;
  if (o->stereo_stage_reset) o->stereo_stage_reset();
  // A failed pair still reports its time, with a final 0 marking that nothing was published.
  stereo_shed_policy_note_pair(&s_shed, ms, done, 0);
  s_stereo.avg_pair_ms = stereo_shed_policy_avg_ms(&s_shed);
  s_stereo.last_pair_age_ms = stereo_shed_policy_pair_age_ms(&s_shed, done);
  s_stereo.not_presented++;
  store_shedding();
  if (opened) {
    psx_frame_trace_add(kStagePairTotal, (uint64_t)(ms * 1000.0));
    psx_frame_trace_result(0, 0, failed_eye, s_stereo.reason);
    psx_frame_trace_commit();
  }
  s_stereo.current_eye = -1;
  s_pair_busy = 0;
  return 0;
}

uint64_t ticks_to_us(uint64_t ticks) { return (uint64_t)((double)ticks * render_pass_us_per_tick()); }

}  // namespace

// The busy test comes before render_pair because that function at once takes a serial and resets
// current_eye, which would disturb the statistics of the pair in progress if a draw callback came
// back here.
int psx_mod_render_stereo(CPUState* cpu, const RenderPassRequest* request, RenderPairDrawFn draw, void* user) {
  if (s_pair_busy) return 0;
  return render_pair(cpu, request, draw, user, kPairStereo);
}

int psx_mod_render_local_pair(CPUState* cpu, const RenderPassRequest* request, RenderPairDrawFn draw, void* user) {
  if (s_pair_busy) return 0;
  return render_pair(cpu, request, draw, user, kPairLocal);
}

// Renders two eyes with one draw function and tells them apart by the user pointer, which is why
// both pointers must be set. The output holds two images of 4 bytes per pixel: 320 by 240 needs
// 614400 bytes. Nothing is published, and 1 means the readback succeeded.
int psx_mod_render_capture_rgba_pair(CPUState* cpu, const RenderPassRequest* req, RenderPassDrawFn draw,
                                     void* left_user, void* right_user, uint8_t* out, uint32_t out_len) {
  // 1. Checks (no counter moves).
  if (s_pair_busy || !cpu || !req || !draw || !left_user || !right_user || !out ||
      req->struct_size < sizeof(RenderPassRequest) || !rect_ok(req) ||
      (uint64_t)out_len < (uint64_t)req->w * req->h * 8)
    return 0;
  if (render_transaction_status(1)) return 0;
  // 2. Preparation.
  render_pass_flush_overlay_cycles();
  const uint64_t t0 = psx_host_perf_counter();
  s_plan_serial++;
  s_pair_busy = 1;
  const RenderPassRendererOps* o = render_pass_renderer();
  if (o->stereo_stage_reset) o->stereo_stage_reset();
  // Both flags are raised just for the two transactions and cleared before the readback; left set,
  // they would turn later ordinary passes into captures.
  s_capture_only = 1;
  s_capture_pair = 1;
  s_baseline_ready = 0;
  const uint64_t cycle = psx_get_cycle_count(), stores = g_guest_store_count;
  // 3. The eyes; the right one reuses the left one's checkpoint.
  RenderPassRequest eye_req = *req;
  eye_req.arg = 0;
  int ok = render_transaction(cpu, &eye_req, draw, left_user, 0);
  // Unlike a presented pair, a changed clock or store count does not fail the capture. It
  // withdraws the left eye's checkpoint, so the right eye cannot reuse it.
  if (psx_get_cycle_count() != cycle || g_guest_store_count != stores) s_baseline_ready = 0;
  if (ok) ok = render_transaction(cpu, &eye_req, draw, right_user, 1);
  // 4.
  s_capture_only = 0;
  s_capture_pair = 0;
  s_baseline_ready = 0;
  const uint64_t t1 = psx_host_perf_counter();
  psx_frame_trace_add(kStageHudDraw, ticks_to_us(t1 - t0));
  // 5. Read back.
  int result = 0;
  if (ok) {
    result = o->stereo_stage_readback_pair && o->stereo_stage_readback_pair(req->w, req->h, out);
    psx_frame_trace_add(kStageHudReadback, ticks_to_us(psx_host_perf_counter() - t1));
  }
  // 6.
  if (o->stereo_stage_reset) o->stereo_stage_reset();
  s_pair_busy = 0;
  // This total contains the draw and readback times added above, so the three stages must not be
  // summed.
  psx_frame_trace_add(kStageHudCapture, ticks_to_us(psx_host_perf_counter() - t0));
  return result ? 1 : 0;
}

int psx_mod_render_stereo_status() { return s_pair_busy ? kRenderPassBusy : render_transaction_status(1); }

int psx_mod_set_stereo_presentation(int mode) {
  if (mode != 0 && mode != 1) return 0;
  const RenderPassRendererOps* o = render_pass_renderer();
  return o->stereo_set_presentation ? o->stereo_set_presentation(mode) : 0;
}

int psx_mod_set_local_pair_presentation(int mode) {
  const RenderPassRendererOps* o = render_pass_renderer();
  return o->local_pair_set_presentation ? o->local_pair_set_presentation(mode) : 0;
}

// Zero, negative, NaN and values of 1000 or more are not errors: they remove the mod's budget, and
// the next pair falls back to the derived one unless the environment sets its own.
int psx_mod_stereo_set_budget_ms(double ms) {
  s_shed_xr_budget_ms = ms > 0.0 && ms < 1000.0 ? ms : 0.0;
  return 1;
}

// Marking the geometry invalid makes the next pair record its geometry afresh without counting a
// second reset. The mod's budget is dropped, while one from the environment stays in force.
int psx_mod_stereo_reset_budget() {
  stereo_shed_policy_reset(&s_shed);
  s_stereo.budget_resets++;
  s_shed_geom_valid = 0;
  s_shed_xr_budget_ms = 0.0;
  return 1;
}

int render_stereo_pair_views(uint64_t serial, int32_t views[2][3]) {
  const PairViews& kept = s_pair_views[serial % kPairViewRing];
  // Cleared slots hold serial 0, so 0 itself must not count as found. A miss, such as a serial
  // already overwritten in the ring, fills the output with zeros.
  const bool found = serial && kept.serial == serial;
  for (int e = 0; e < 2; e++)
    for (int i = 0; i < 3; i++) views[e][i] = found ? kept.views[e][i] : 0;
  return found ? 1 : 0;
}

void render_stereo_get_stats(RenderStereoStats* out) {
  if (out) *out = s_stereo;
}

uint32_t psx_mod_render_pass_frame(CPUState* cpu, const RenderPassFrameRequest* req, RenderPassDrawFn draw,
                                   void* user) {
  // 1. Without passes presentation crossfades instead of holding.
  const int st = psx_mod_render_pass_status();
  // This runs before the argument checks, so a call with an unusable request still brings the
  // blend mode up to date.
  const int crossfade = st == kRenderPassRefused || st == kRenderPassDisabled;
  if (crossfade != s_crossfade) {
    s_crossfade = crossfade;
    gpu_host_set_frame_interpolation_blend(crossfade ? kBlendClarity : kBlendHold);
  }
  // 2.
  if (!cpu || !req || !draw || req->struct_size < sizeof(RenderPassFrameRequest) || !req->period || !req->w ||
      !req->h)
    return 0;
  // 3, 4.
  uint32_t phases[16];
  const uint32_t n = psx_mod_render_pass_plan(req->period, req->lead, phases, 16);
  uint32_t drawn = 0;
  for (uint32_t i = 0; i < n; i++) {
    RenderPassRequest r{sizeof(RenderPassRequest), phases[i], req->x, req->y, req->w, req->h};
    // A pass that fails is left out of the count and the remaining phases are still tried.
    if (psx_mod_render_pass(cpu, &r, draw, user)) drawn++;
  }
  return drawn;
}

// Accepts plain decimal digits; empty text, "59.94" or a number beyond 32 bits gives 0, the same
// as "display". Testing the limit after each digit keeps the 64-bit sum from overflowing on long
// input.
uint32_t render_pass_rate_from_option(const char* v) {
  if (!v || !*v || std::strcmp(v, "display") == 0) return 0;
  uint64_t n = 0;
  for (const char* p = v; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + (uint64_t)(*p - '0');
    if (n > 0xFFFFFFFFull) return 0;
  }
  return (uint32_t)n;
}

int psx_mod_activate_render_pass_rate(const char* mod_id, const char* feature, const char* option, int flip_mode) {
  uint32_t rate = 0;
  if (mod_id && feature && option) {
    char value[16];
    if (psx_mod_option_value(mod_id, feature, option, value, sizeof value)) rate = render_pass_rate_from_option(value);
  }
  // Matches the hold blend set below, so the per-frame entry sends a change only if passes turn
  // out to be unavailable. The host calls stop at the first one that returns 0, leaving the
  // earlier settings in place.
  s_crossfade = 0;
  if (int r = gpu_host_set_frame_interpolation_source(1); !r) return r;
  if (int r = psx_mod_set_render_pass_flip(flip_mode); !r) return r;
  if (int r = gpu_host_set_frame_interpolation_blend(kBlendHold); !r) return r;
  return gpu_host_set_frame_interpolation(rate);
}

int psx_mod_frame_trace_note(const char* text) {
  psx_frame_trace_note(text);
  return psx_frame_trace_flag(kFrameTraceScene);
}

// Works only while an eye is being traced. The bound on the stage protects both the 29-entry array
// and the shift; a second begin restarts the timer.
void psx_mod_frame_trace_stage_begin(uint32_t stage) {
  if ((s_sub_eye != 0 && s_sub_eye != 1) || stage > kStageLast) return;
  s_sub_open |= 1u << stage;
  s_sub_ticks[stage] = psx_host_perf_counter();
}

// The open bit makes an end without a begin do nothing, and clearing it keeps a repeated end from
// adding the same time twice.
void psx_mod_frame_trace_stage_end(uint32_t stage) {
  if ((s_sub_eye != 0 && s_sub_eye != 1) || stage > kStageLast || !(s_sub_open & (1u << stage))) return;
  psx_frame_trace_add(stage, ticks_to_us(psx_host_perf_counter() - s_sub_ticks[stage]));
  s_sub_open &= ~(1u << stage);
}

void render_pair_reset_session() {
  stereo_shed_policy_init(&s_shed);
  stereo_shed_policy_configure_from_env(&s_shed);
  stereo_shed_policy_reset(&s_shed);
  s_shed_geom_valid = 0;
  s_shed_period = s_shed_w = s_shed_h = 0;
  s_prev_pair_start_valid = 0;
  // Zeroed serials make every slot a miss, so a new session cannot be given views from the
  // previous one.
  std::memset(s_pair_views, 0, sizeof s_pair_views);
}
