// Frame generation's switches and readers: on and off, the method, the
// display and guest rates, holds after a dynamic-resolution step, the GPU
// core's triangle sources, and the status fragment of the debug server.
//
// The setters take the ring over (the render thread is stopped while lists
// and surfaces are reset); hold, configure and the readers work on atomics.
// Generation itself needs the render thread: without it the source records
// are dropped and nothing is planned.
#include "runtime/gpu/gl/gl_frame_gen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gl/gl_frame_gen_internal.h"
#include "runtime/gpu/gl/gl_frame_gen_reproject.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gpu_render_thread.h"

// Keeps the switches, averages and counters that other threads and the render thread share, mostly
// as atomics so that readers need not stop the ring. Triangle sources leave through the ring as
// command 38. Frame boundaries feed a pace detector that raises the late flag, and swap times feed
// an average that the real frame's share is computed from. Holds, pace and status take their time
// from fg_now_ns, so a scripted clock moves them together.
std::atomic<int> s_fg_on{0};
int s_fg_force = 0, s_fg_reproject = 0;
std::atomic<double> s_fg_refresh_hz{60.0}, s_fg_guest_hz{59.94};
// A point in fg_now_ns time, not a duration; 0 means no hold was ever set.
std::atomic<uint64_t> s_fg_hold_until{0};
std::atomic<const char*> s_fg_hold_reason{nullptr};
std::atomic<int> s_fg_late{0};
double s_fg_real_ema = 0, s_fg_real_gpu_ema = 0, s_fg_swap_ema = 0;
std::atomic<double> s_fg_cost_ema_pub{0.0};

std::atomic<uint64_t> s_fg_generated{0}, s_fg_real_presents{0}, s_fg_last_gen_ns{0};
std::atomic<uint64_t> s_fg_flips{0}, s_fg_dups{0}, s_fg_flushed{0}, s_fg_skipped_plan{0};
std::atomic<uint64_t> s_fg_np_room{0}, s_fg_np_held{0}, s_fg_np_stale{0}, s_fg_np_brk{0}, s_fg_rejected{0};
std::atomic<uint64_t> s_fg_ignored_late{0}, s_fg_ignored_bp{0};
std::atomic<uint32_t> s_fg_trip_behind{0}, s_fg_trip_late{0}, s_fg_trip_bp{0};
std::atomic<uint64_t> s_fg_gen_cost_ns{0}, s_fg_gen_measured{0};
// Guards the pair of measured count and cost: an odd value means the pair is being written, and a
// changed value means a reader may have mixed old and new.
std::atomic<uint32_t> s_fg_gen_cost_seq{0};
double s_fg_gen_cpu_ms = 0, s_fg_gen_gpu_ms = 0, s_fg_fit_s = 0, s_fg_last_match_ms = 0;
std::atomic<uint32_t> s_fg_last_n{0}, s_fg_last_slots{0};
char s_fg_noplan_why[96], s_fg_reject_why[48], s_fg_hold_why[32];
uint64_t s_fg_bp_seen = 0, s_fg_bp_ns_seen = 0;

static uint64_t (*s_fg_clock)() = nullptr;

uint64_t fg_now_ns() { return s_fg_clock ? s_fg_clock() : rt_now_ns(); }

void gl_fg_set_clock(uint64_t (*now_ns)()) { s_fg_clock = now_ns; }

namespace {

constexpr double kHoldDefault_s = 0.1;
constexpr double kHoldReprojectMax_s = 0.05;
constexpr double kShareFloor = 0.35;

// Only the first character counts: "1" and "10" force, "yes" does not. The variable is read again
// at each call of gl_renderer_set_frame_generation.
bool force_from_env() {
  const char* v = std::getenv("PSX_FRAME_GEN_FORCE");
  return v && v[0] == '1';
}

// Switching off frees the generation surfaces, the kept real frame and the
// reprojection resources, and resets the capture.
void reset_capture() { fg_capture_reset(); }

// Frees what generation drew with (with a GL context).
void free_generation_gl() {
  fg_real_free();
  fg_surfaces_free(1);
  rp_free();
}

}  // namespace

void gl_renderer_set_frame_generation(int on) {
  // Must come first: the surfaces freed and the lists reset below are the ones the render thread
  // works with.
  rt_acquire("frame_generation");
  s_fg_on.store(on != 0);
  s_fg_force = force_from_env() ? 1 : 0;
  // GL objects can only be deleted with a context, so without one the free is skipped. The capture
  // is reset either way, and also when switching on.
  if (!on && gl_renderer_has_context()) free_generation_gl();
  reset_capture();
}

int gl_renderer_frame_generation() { return s_fg_on.load(); }

int gl_renderer_set_frame_generation_method(int method) {
  rt_acquire("frame_generation_method");
  const int rp = method == 1 ? 1 : 0;
  // Choosing the current method again keeps the captured lists and the reprojection resources.
  if (rp == s_fg_reproject) return rp;
  s_fg_reproject = rp;
  if (!rp && gl_renderer_has_context()) rp_free();
  reset_capture();
  return rp;
}

int gl_renderer_frame_generation_method() { return s_fg_reproject; }

void gl_renderer_fg_source(const uint32_t identity[3], const uint32_t values9[9], const uint32_t values3[3],
                           const float xs[3], const float ys[3]) {
  if (!s_fg_on.load(std::memory_order_relaxed) || !rt_running()) return;
  // The record is 21 words, 84 bytes: identity in words 0 to 2, interleaved x and y in 3 to 8, the
  // nine camera values in 9 to 17 and the three distances in 18 to 20. The code that reads command
  // 38 depends on this order.
  uint32_t* p = static_cast<uint32_t*>(rt_cmd_begin(38, 0, 84));
  if (!p) return;
  std::memcpy(p, identity, 12);
  for (int k = 0; k < 3; k++) {
    // Floats are copied bit for bit into the word array. For k = 2, x lands in word 7 and y in
    // word 8.
    std::memcpy(p + 3 + 2 * k, &xs[k], 4);
    std::memcpy(p + 4 + 2 * k, &ys[k], 4);
  }
  std::memcpy(p + 9, values9, 36);
  std::memcpy(p + 18, values3, 12);
  rt_cmd_commit();
}

// Sets aside 15% of the real-frame period and the cost of the slots - 1 generated frames, and
// gives the rest to the real frame. Example: 60 Hz with 2 vblanks per flip is 33.3 ms; with 4
// slots, 2 ms drawing and 0.5 ms swap, (28.3 - 7.5) / 33.3 gives 0.625. At 6 ms per generated
// frame the result would be 0.31 and the floor raises it to 0.35.
double gl_renderer_frame_gen_real_share() {
  if (!s_fg_on.load() || !rt_running()) return 1.0;
  const double g = s_fg_guest_hz.load() > 1 ? s_fg_guest_hz.load() : 59.94;
  const int vb = s_fg_flip_vb;
  const double period = vb / g, refresh = s_fg_refresh_hz.load();
  // The comparisons are negated so that NaN also ends here, as do zero and negative values. With
  // one vblank per flip the whole period is left to the real frame.
  if (!(period > 0) || !(refresh > 0) || vb <= 1) return 1.0;
  const int slots = fg_slots(period, refresh);
  if (slots <= 1) return 1.0;
  const double cost = s_fg_cost_ema_pub.load();
  if (!(cost > 0)) return 1.0;
  const double c = cost + s_fg_swap_ema;
  if (!(c > 0)) return 1.0;
  const double share = (0.85 * period - c * (slots - 1)) / period;
  return std::min(1.0, std::max(kShareFloor, share));
}

void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz) {
  s_fg_refresh_hz.store(refresh_hz);
  // A guest rate of 1 or less is ignored and the previous one stays; the refresh rate is stored as
  // given, and gl_renderer_frame_gen_real_share checks it before use.
  if (guest_hz > 1) s_fg_guest_hz.store(guest_hz);
}

int gl_renderer_frame_gen_hold(int kind, double seconds) {
  if (!s_fg_on.load()) return 0;
  double d = seconds > 0 ? seconds : kHoldDefault_s;
  const char* why;
  if (kind == 1) {
    // Reprojection costs little: a frame over budget is not its doing.
    if (s_fg_reproject) return 0;
    why = "dynres over budget";
  } else {
    why = "dynres stepped down";
    // With reprojection a longer request is shortened, for example 0.2 s to 0.05 s.
    if (s_fg_reproject && seconds > kHoldReprojectMax_s) d = kHoldReprojectMax_s;
  }
  s_fg_hold_reason.exchange(why);
  const uint64_t until = fg_now_ns() + uint64_t(d * 1e9);
  uint64_t cur = s_fg_hold_until.load();
  // Atomic maximum: a hold can be extended but not shortened. If the stored end is 500 ms and this
  // one 450 ms, the loop does not run. A failed exchange reloads cur, so a later end stored
  // meanwhile by another thread wins.
  while (until > cur && !s_fg_hold_until.compare_exchange_weak(cur, until)) {
  }
  return 1;
}

void gl_renderer_frame_gen_counts(uint64_t* out_generated, uint64_t* out_real) {
  if (out_generated) *out_generated = s_fg_generated.load();
  if (out_real) *out_real = s_fg_real_presents.load();
}

void gl_renderer_frame_gen_costs(uint64_t* out_generated, uint64_t* out_measured, uint64_t* out_cost_ns) {
  if (out_generated) *out_generated = s_fg_generated.load();
  uint64_t m, c;
  // Retries until count and cost belong to the same update; dividing one by the other would
  // otherwise give a wrong average. It spins while a write is in progress, so writers must keep
  // the odd phase short.
  for (;;) {
    const uint32_t s0 = s_fg_gen_cost_seq.load(std::memory_order_acquire);
    if (s0 & 1) continue;
    m = s_fg_gen_measured.load(std::memory_order_relaxed);
    c = s_fg_gen_cost_ns.load(std::memory_order_relaxed);
    // Keeps the two relaxed loads above from moving past the second read of the sequence, which
    // would make the comparison meaningless.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s_fg_gen_cost_seq.load(std::memory_order_relaxed) == s0) break;
  }
  if (out_measured) *out_measured = m;
  if (out_cost_ns) *out_cost_ns = c;
}

// A flag, not a count: several late frames before it is consumed look like one.
void gl_fg_note_guest_late() { s_fg_late.store(1); }

static FgPace s_fg_pace;
static int s_fg_pace_init = 0;

void gl_fg_frame_boundary() {
  if (!s_fg_on.load(std::memory_order_relaxed)) return;
  const double g = s_fg_guest_hz.load(std::memory_order_relaxed);
  if (!(g > 1)) return;
  if (!s_fg_pace_init) fg_pace_reset(&s_fg_pace), s_fg_pace_init = 1;
  // The detector works in seconds: it gets the current time, one guest frame and two guest frames,
  // which at 60 Hz are 0.0167 and 0.0333.
  if (fg_pace_note(&s_fg_pace, double(fg_now_ns()) / 1e9, 1.0 / g, 2.0 / g)) gl_fg_note_guest_late();
}

void gl_fg_note_swap(double seconds) {
  // Drops negative times and NaN, which would otherwise stay in the running average and make the
  // unsigned conversion undefined.
  if (!(seconds >= 0)) return;
  const uint64_t ns = uint64_t(seconds * 1e9);
  s_fg_swap_total_ns += ns;
  if (s_rthf.open) s_rthf.swap_ns += ns;  // swaps are not the real frame's drawing
  // The first sample is taken whole, later ones weigh a tenth: an average of 2 ms and a new swap
  // of 4 ms give 2.2 ms.
  s_fg_swap_ema = s_fg_swap_ema > 0 ? 0.1 * seconds + 0.9 * s_fg_swap_ema : seconds;
}

int gl_renderer_frame_gen_json(char* buf, size_t size) {
  using ull = unsigned long long;
  const double now_s = double(fg_now_ns()) / 1e9;
  // The status can be asked for before any frame was measured, so the cost and ceiling states are
  // set up here if needed. The flags keep a later call from wiping what has been gathered.
  if (!s_fg_cost_init) fg_cost_init(&s_fg_cost, 2.0, 16.0), s_fg_cost_init = 1;
  if (!s_fg_ceil_init) fg_ceiling_init(&s_fg_ceil, 15, 2.0), s_fg_ceil_init = 1;
  // A true result of fg_breaker_open means generation is admitted, as does a breaker that was
  // never set up. Otherwise open_until is when the pause ends, and breaker_s is the time left.
  const bool admits = !s_fg_brk_init || fg_breaker_open(&s_fg_brk, now_s);
  const int enabled = s_fg_on.load();
  const int active = enabled && admits && rt_running();
  const double breaker_s = admits ? 0.0 : s_fg_brk.open_until - now_s;
  const uint64_t hold = s_fg_hold_until.load(), now = fg_now_ns();
  // Both times are unsigned, so the difference is taken only while the hold lies ahead; a past
  // hold would wrap to a huge number.
  const double held_s = hold > now ? double(hold - now) / 1e9 : 0.0;
  const FgCamFit& f = s_fg_fit;
  RpStats rp{};
  rp_stats(&rp);
  // q[0] is the cosine of half the rotation angle. The absolute value treats q and -q as the same
  // rotation, and the clamp keeps rounding just above 1 from turning acos into NaN. A value of
  // 0.999962 gives about 1 degree.
  const double w = std::min(std::fabs(double(f.q[0])), 1.0);
  const double angle = f.views ? 2 * std::acos(w) * 57.29578 : 0.0;
  const double shift = std::sqrt(double(f.t[0]) * f.t[0] + double(f.t[1]) * f.t[1] + double(f.t[2]) * f.t[2]);
  // Format and arguments are matched by position only, so a new key needs its argument at the same
  // place in the list. The 64-bit counters are cast because uint64_t is not unsigned long long on
  // every platform. Averages are kept in seconds and scaled by 1000 for the millisecond keys. A
  // result of size or more means the text was cut off.
  const int n = std::snprintf(
      buf, size,
      "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
      "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
      "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
      "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,"
      "\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,"
      "\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,"
      "\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,\"place_camera\":%u,"
      "\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,\"skip_unplaced\":%llu,\"rp_older\":%llu,"
      "\"pz_scale\":%.4f,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%d,"
      "\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\",\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,"
      "\"reprojected\":%llu,\"reproject_fallback\":%llu,\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu],"
      "\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
      enabled, active, s_fg_force, ull(s_fg_generated.load()), ull(s_fg_real_presents.load()), ull(s_fg_flips.load()),
      ull(s_fg_dups.load()), ull(s_fg_flushed.load()), ull(s_fg_skipped_plan.load()), int(s_fg_last_n.load()),
      int(s_fg_last_slots.load()), s_fg_flip_vb, s_fg_refresh_hz.load(), 1000 * s_fg_real_ema,
      1000 * s_fg_cost.ema_s, s_fg_gen_cpu_ms, s_fg_gen_gpu_ms, 1000 * s_fg_swap_ema, s_fg_last_match_ms, f.prims,
      unsigned(f.views), f.pairs, f.inliers, s_fg_src_seen, breaker_s, s_fg_brk_init ? s_fg_brk.trips : 0u,
      s_fg_brk_init ? s_fg_brk.reason : "", held_s, s_fg_hold_why, ull(s_swaps_total), s_fg_cost.samples,
      s_fg_cost.cold_total, s_fg_cost.probes, ull(s_fg_ignored_late.load()), ull(s_fg_ignored_bp.load()),
      1000 * s_fg_real_ema, 1000 * s_fg_real_gpu_ema, fg_ceiling_get(&s_fg_ceil, now_s), s_fg_trip_late.load(),
      s_fg_trip_bp.load(), s_fg_trip_behind.load(), f.place_camera, f.place_object, f.place_neighbour,
      f.place_unchanged, ull(s_fg_skip_unplaced.load()), ull(rp.older), double(rp.pz_scale), angle, shift, f.clamped, f.guessed, f.ok, ull(s_fg_rejected.load()),
      s_fg_reject_why, s_fg_noplan_why, 0.0, rp.t_z, rp.t_w, rp.zn, ull(rp.frames), ull(rp.fallback), s_fg_reproject,
      ull(s_fg_np_brk.load()), ull(s_fg_np_stale.load()), ull(s_fg_np_held.load()), ull(s_fg_np_room.load()),
      ull(s_fg_end_ahead.load()), ull(s_fg_end_bp.load()), ull(s_fg_end_phase.load()));
  return n;
}
