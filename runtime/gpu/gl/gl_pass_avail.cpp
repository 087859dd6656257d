// Render-pass availability, the pass plan within the present interval, the
// pass cost, and the ends of plain passes and local views (see
// gl_render_pass.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gl/gl_dynres.h"
#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gl_present_funcs.h"
#include "runtime/gpu/gl/gl_pass_state.h"
#include "runtime/gpu/gl/gl_render_pass.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/gpu/render_pass_plan.h"
#include "runtime/platform/host_time.h"

// Answers whether an extra view may start now, works out how many passes the present interval can
// pay for, and ends passes and local views. The availability queries check readiness first, then
// refusals. The plan turns the ticks gathered since the previous plan into a budget, and the cost
// noted for finished passes feeds the next plan. Both ends flush pending drawing before the
// rollback, because the picture has to be complete when it is captured or kept.
int s_pass_force_refuse = -1;
// -1 means the environment has not been read; resolve_budget then keeps a percentage from 5 to 100
// here.
int s_pass_budget_pct = -1;
RenderPassCostModel s_pass_cost = {};
// Image size the cost model was measured at. The plan does not use the estimate when the pixel
// count differs.
int s_pass_cost_w = 0, s_pass_cost_h = 0;
uint64_t s_pass_cost_rewarms = 0;
// The accumulators run between plans; each plan moves them into the _last values below and starts
// again from zero.
uint64_t s_idle_ticks_accum = 0, s_pass_ticks_accum = 0, s_present_ticks_accum = 0;
uint64_t s_idle_ticks_last = 0, s_pass_ticks_last = 0, s_present_ticks_last = 0;
double s_present_cost_ema = 0.0;
RenderPassPlanDiag s_pass_plan_diag = {};
GlPassBeginDiag s_pass_begin_diag = {};
uint64_t s_local_commits = 0;
int s_pgen_write = -1;
// Value of s_pass_allocs at the begin. A difference when the cost is noted marks a pass that also
// paid for GL allocations.
uint64_t s_pass_allocs_begin = 0;

// Bytes of three RGBA images of one pass within the generations' 256 MiB.
constexpr uint64_t kPassImageBudget = 268435456ull;

// Reads the variable once. Any value not starting with '0' refuses, the empty one included. A
// value already set through gl_renderer_pass_force_refuse wins, since it is no longer negative.
static void resolve_refuse() {
  if (s_pass_force_refuse >= 0) return;
  const char* v = getenv("PSX_RENDER_PASS_REFUSE");
  s_pass_force_refuse = v && v[0] != '0' ? 1 : 0;
  if (s_pass_force_refuse) fprintf(stderr, "tolvane: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
}

// No context, pipeline or full-VRAM surface; with depth24 also a 24-bit display.
static int not_ready(int depth24) {
  if (!gl_renderer_has_context() || !s_raster_ok || !s_hr_fbo) return 1;
  return depth24 && gpu_display_is_depth24();
}

int gl_renderer_pass_unavailable() {
  gl_renderer_render_thread_sync("pass_unavailable");
  resolve_refuse();
  // The order of the tests decides the answer: a renderer that is both not ready and refused
  // reports not ready. The negated comparison also rejects a NaN rate, which the plan would
  // otherwise divide by.
  if (!gl_renderer_has_context() || !s_raster_ok || !s_interp_enabled || s_interp_suspended || s_interp_source != 1 ||
      !(s_interp_source_hz > 0.0))
    return kGlPassNotReady;
  if (s_cpu_auth_dual.load(std::memory_order_relaxed) && !render_pass_netplay_enabled()) return kGlPassRefused;
  if (s_pass_force_refuse || s_hiw) return kGlPassRefused;
  // Tested last, so this answer means that only the interpolation history is still lacking.
  if (!s_interp_valid) return kGlPassNoHistory;
  return kGlPassAvailable;
}

int gl_renderer_pass_ready() {
  gl_renderer_render_thread_sync("pass_ready");
  return gl_renderer_pass_unavailable() == kGlPassAvailable ? 1 : 0;
}

int gl_renderer_local_view_unavailable() {
  resolve_refuse();
  if (not_ready(1)) return kGlPassNotReady;
  // The reverse of the plain pass: a local view requires s_cpu_auth_dual. It needs no
  // interpolation source or history.
  if (!s_cpu_auth_dual.load(std::memory_order_relaxed) || s_hiw) return kGlPassRefused;
  return s_pass_force_refuse ? kGlPassRefused : kGlPassAvailable;
}

int gl_renderer_local_pair_unavailable() {
  gl_renderer_render_thread_sync("local_pair_unavailable");
  resolve_refuse();
  if (not_ready(1)) return kGlPassNotReady;
  if (s_hd_native_authority.load(std::memory_order_relaxed) || s_hiw) return kGlPassRefused;
  return s_pass_force_refuse ? kGlPassRefused : kGlPassAvailable;
}

int gl_renderer_stereo_unavailable() {
  gl_renderer_render_thread_sync("stereo_unavailable");
  resolve_refuse();
  // On the render thread the 24-bit display test is left out; other callers are turned away while
  // such a display is active.
  if (not_ready(!rt_on_render_thread())) return kGlPassNotReady;
  if (s_cpu_auth_dual.load(std::memory_order_relaxed) || s_hd_native_authority.load(std::memory_order_relaxed) ||
      s_hiw || g_wide_w > 0)
    return kGlPassRefused;
  return s_pass_force_refuse ? kGlPassRefused : kGlPassAvailable;
}

void gl_renderer_pass_force_refuse(int on) {
  gl_renderer_render_thread_sync("pass_force_refuse");
  s_pass_force_refuse = on ? 1 : 0;
}

// PSX_RENDER_PASS_BUDGET: a whole number from 5 to 100, else 80.
static int resolve_budget() {
  if (s_pass_budget_pct >= 0) return s_pass_budget_pct;
  s_pass_budget_pct = 80;
  const char* v = getenv("PSX_RENDER_PASS_BUDGET");
  if (v && *v) {
    char* end = nullptr;
    const long n = strtol(v, &end, 10);
    // The whole text must be a number: "50%" stops at the percent sign and keeps 80, as do 4 and
    // 101.
    if (end && !*end && n >= 5 && n <= 100) s_pass_budget_pct = int(n);
  }
  return s_pass_budget_pct;
}

int gl_pass_budget_reset() {
  // Forgets the cached value so that the environment is read again.
  s_pass_budget_pct = -1;
  return resolve_budget();
}

// Passes a history of w x h allows within the image budget (capacity apart).
uint32_t gl_pass_memory_limit(int w, int h) {
  // Widened to 64 bits before multiplying. At 2560 x 1920 one image in each of three generations
  // takes 58982400 bytes, so 4 images fit and 3 passes are allowed, because image 0 is not an
  // extra pass. An empty size gives the upper bound of 16.
  const uint64_t area = uint64_t(w > 0 ? w : 0) * uint64_t(h > 0 ? h : 0);
  if (!area) return 16;
  const uint64_t n = kPassImageBudget / (area * 4 * 3);
  if (n <= 1) return 0;
  return uint32_t((n < 17 ? n : 17) - 1);
}

uint32_t gl_renderer_pass_plan(uint32_t span, uint32_t offset, int* phases, uint32_t capacity, uint32_t* wanted) {
  gl_renderer_render_thread_sync("pass_plan");
  if (wanted) *wanted = 0;
  // The interval count and tick totals are taken over before any early return, so a refused plan
  // still uses them up and the next one sees only newer ticks.
  const uint64_t intervals = s_intervals_since_plan;
  s_intervals_since_plan = 0;
  s_idle_ticks_last = s_idle_ticks_accum;
  s_pass_ticks_last = s_pass_ticks_accum;
  s_present_ticks_last = s_present_ticks_accum;
  s_idle_ticks_accum = s_pass_ticks_accum = s_present_ticks_accum = 0;
  if (gl_renderer_pass_unavailable() != kGlPassAvailable || !intervals || !phases || !capacity) return 0;
  const FrameInterpolationSchedule& sch = s_interp_schedule;
  if (!(sch.present_interval > 0.0) || !(sch.interval_start > 0.0)) return 0;
  const int pct = resolve_budget();
  uint32_t n = gl_pass_memory_limit(s_interp_w, s_interp_h);
  if (!n) return 0;
  if (n > capacity) n = capacity;
  if (n > kRenderPassMaxPhases) n = kRenderPassMaxPhases;
  const double freq = double(psx_host_perf_frequency());
  // Host ticks per source period. At 10000000 ticks per second and 60 Hz this is about 166667, so
  // a span of 2 gives an interval of about 333333 ticks.
  const double t = freq / s_interp_source_hz;
  const int cost_matches = s_interp_w * s_interp_h == s_pass_cost_w * s_pass_cost_h;
  RenderPassPlanInput in{};
  in.next_time = sch.next_present_time;
  in.output_period = sch.present_interval;
  in.flip_time = sch.interval_start + double(offset) * t;
  in.interval = double(span) * t;
  in.pass_cost = cost_matches ? render_pass_cost_estimate(&s_pass_cost) : 0.0;
  // Twice the average present cost is held back from the idle and present time, so passes do not
  // use up the time the presents need.
  const double reserve = 2.0 * s_present_cost_ema;
  double spare = double(s_idle_ticks_last) + double(s_present_ticks_last) - reserve;
  if (spare < 0.0) spare = 0.0;
  in.budget = render_pass_budget(spare, double(s_pass_ticks_last), in.interval, pct / 100.0);
  in.max_phases = n;
  uint32_t q16[kRenderPassMaxPhases] = {};
  uint32_t want = 0;
  uint32_t planned = render_pass_plan_phases(&in, q16, &want);
  if (wanted) *wanted = want;
  // When the cost model asks for it, the plan is repeated as if a pass were free. The caller's
  // wanted count stays that of the first plan.
  if (want && cost_matches && render_pass_cost_note_plan(&s_pass_cost)) {
    s_pass_cost_rewarms++;
    in.pass_cost = 0.0;
    planned = render_pass_plan_phases(&in, q16, nullptr);
  }
  for (uint32_t i = 0; i < planned; i++) phases[i] = int(q16[i]);
  RenderPassPlanDiag& d = s_pass_plan_diag;
  const double ms = freq > 0.0 ? 1000.0 / freq : 0.0;
  d.plans++;
  d.frame = s_frame_count;
  d.idle_ms = double(s_idle_ticks_last) * ms;
  d.present_ms = double(s_present_ticks_last) * ms;
  d.prior_pass_ms = double(s_pass_ticks_last) * ms;
  d.present_reserve_ms = reserve * ms;
  d.spare_ms = spare * ms;
  d.frame_ms = in.interval * ms;
  d.cost_ms = in.pass_cost * ms;
  d.budget_ms = in.budget * ms;
  d.wanted = want;
  d.planned = planned;
  // Counts plans that wanted phases but got none because the budget was not positive.
  if (!planned && want && !(in.budget > 0.0)) d.zero_credit_refusals++;
  return planned;
}

void gl_renderer_pass_plan_diag(RenderPassPlanDiag* out) {
  if (out) *out = s_pass_plan_diag;
}

void gl_renderer_pass_begin_diag(GlPassBeginDiag* out) {
  gl_renderer_render_thread_sync("pass_begin_diag");
  if (out) *out = s_pass_begin_diag;
}

void gl_renderer_pass_note_cost(uint64_t ticks) {
  gl_renderer_render_thread_sync("pass_note_cost");
  // Costs measured at another size say nothing about this one, so the model starts afresh.
  if (s_interp_w != s_pass_cost_w || s_interp_h != s_pass_cost_h) {
    s_pass_cost = RenderPassCostModel{};
    s_pass_cost_w = s_interp_w;
    s_pass_cost_h = s_interp_h;
  }
  s_pass_cost = render_pass_cost_add(s_pass_cost, double(ticks), s_pass_allocs != s_pass_allocs_begin ? 1 : 0);
  s_pass_ticks_accum += ticks;
  dyn_ledger_add(kDynLedgerPass, ticks);
}

int gl_renderer_pass_leaks() {
  gl_renderer_render_thread_sync("pass_leaks");
  return s_pass_leaks;
}

int gl_renderer_pass_verify_vram() {
  gl_renderer_render_thread_sync("pass_verify_vram");
  return s_pv_ok;
}

static void flush_pass_drawing(uint32_t site) {
  // Queued batches go first, then the pending CPU uploads, so the surface holds everything before
  // it is captured or rolled back.
  gl_flush_batches_at(site);
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
}

// Adds the pass's picture to the generation being written at phase.
static void add_generation_image(uint32_t phase) {
  if (s_pgen_write < 0 || s_pgen_write > 2) return;
  const int slot = s_pgen_write;
  PassGenEntry& e = s_pgen[slot];
  // Only a generation that already holds image 0 and is not yet ready may grow.
  if (!e.active || e.ready || e.tex_count > 16 || e.tex_count < 1) return;
  const uint64_t area = uint64_t(e.cap_w > 0 ? e.cap_w : 0) * uint64_t(e.cap_h > 0 ? e.cap_h : 0);
  if (area) {
    // 12 is 4 bytes per pixel times three generations. The cap includes image 0, which matches the
    // one subtracted in gl_pass_memory_limit.
    uint64_t cap = kPassImageBudget / (area * 12);
    if (cap > uint64_t(kPassGenTextures)) cap = kPassGenTextures;
    if (uint64_t(e.tex_count) >= cap) return;
  }
  const int n = e.tex_count;
  // The texture name is read only after the reserve has made room for index n.
  if (!pass_gen_reserve(slot, n + 1, e.cap_w, e.cap_h)) return;
  const GLuint tex = s_pgen_tex[slot][n];
  pass_capture_into(tex, &e);
  // Sorted by phase; image 0 stays where it is.
  int at = n;
  // Only names and phases move, not pixels. With phases 0, 100, 300 and a new 200, the 300 entry
  // shifts to index 3 and 200 takes index 2.
  while (at > 1 && e.tex_value[at - 1] > phase) {
    e.tex_value[at] = e.tex_value[at - 1];
    s_pgen_tex[slot][at] = s_pgen_tex[slot][at - 1];
    at--;
  }
  e.tex_value[at] = phase;
  s_pgen_tex[slot][at] = tex;
  e.tex_count = n + 1;
}

void gl_renderer_pass_end(uint32_t phase, int keep) {
  gl_renderer_render_thread_sync("pass_end");
  if (!s_pass_active) return;
  flush_pass_drawing(7120);
  // Captured before the restore, which overwrites the pass's picture. Phase 0 is already covered
  // by image 0. Here keep concerns only this image; VRAM is rolled back either way.
  if (keep && phase) add_generation_image(phase);
  transaction_restore_ex(0);
}

int gl_renderer_local_view_end(int commit) {
  gl_renderer_render_thread_sync("local_view_end");
  // Returns 0 and changes nothing when the open transaction is a plain pass or there is none.
  if (!s_pass_active || !s_pass_local) return 0;
  flush_pass_drawing(7121);
  transaction_restore_ex(commit ? 1 : 0);
  if (commit) s_local_commits++;
  return 1;
}
