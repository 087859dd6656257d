// Host frame diagnostics (see host_diag.h).
#include "runtime/host/host_diag.h"

#include "runtime/debug/debug_host_hooks.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/netplay/netplay.h"
#include "runtime/gpu/gl/gl_dynres.h"
#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/host/host_dynres.h"
#include "runtime/host/host_mod_requests.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_services.h"
#include "runtime/platform/host_time.h"
#include "runtime/platform/platform_thread.h"
#include "runtime/platform/sdl3_layer.h"

// Runs four independent checks for each host frame: a timed frame report, performance accounting
// with a benchmark window, the FPS line with its on-screen readout, and a stack-depth sampler. The
// first three take their switches from environment variables on their first call, keep a baseline,
// and later print the difference from it. Pacer waits come in through host_diag_note_pacer_wait
// and timed sections through the runtime_perf_mark and runtime_perf_add pair.
// host_frame_diagnostics_end must close the host's part of a frame, because the next tick counts
// the time since then as guest work. All of this is plain static state without locks.
RuntimePerf g_runtime_perf = {};
// Sums since the last [FPS] line, in performance-counter ticks apart from the frame count.
// fps_telemetry_tick divides by the count and clears all three together, so each average covers
// one period.
uint64_t s_np_admit_ticks = 0;
uint64_t s_np_guest_ticks = 0;
uint64_t s_np_timing_frames = 0;

namespace {

// Grows for the whole run and is never reset. Each reader remembers an earlier value and
// subtracts, so several can share it.
uint64_t s_pacer_wait_total = 0;

// ---- stack profile of the session loop ----

constexpr int kStackStride = 128;
// 512 samples taken 128 frames apart cover 65,536 frames, about 18 minutes at 60 frames a second.
constexpr int kStackRing = 512;
struct StackSample {
  uint64_t frame;
  uint32_t kb;
};
// Sample number n is stored in slot n % kStackRing, and s_stack_count is the number of samples
// ever taken, not the number held.
StackSample s_stack_ring[kStackRing];
uint64_t s_stack_count;
uint32_t s_stack_max_kb;
StackSample s_stack_now;

// Stack in use by the session loop, in KiB: from the top of the thread's
// stack down to this frame. A frame outside the thread's stack (the loop
// running on a guest thread's fiber stack) gives 0: its depth is not known.
uint32_t stack_kb() { return plat_thread_stack_used_kb(); }

// One stack sample every 128th frame into the ring.
void stack_sample_tick(uint64_t frame) {
  if (frame % kStackStride) return;
  StackSample s{frame, stack_kb()};
  s_stack_now = s;
  // The maximum covers the whole run, so a peak remains visible after its sample has left the
  // ring. A sample of unknown depth is 0 and cannot change it.
  if (s.kb > s_stack_max_kb) s_stack_max_kb = s.kb;
  s_stack_ring[s_stack_count % kStackRing] = s;
  s_stack_count++;
}


bool env_on(const char* name) {
    const char* v = std::getenv(name);
    // Only the first character decides: unset, empty, "0" and also "01" are off, while "1", "yes"
    // and even "no" are on.
    return v && v[0] && v[0] != '0';
}

// A frequency of 0 gives 0 ms instead of a division by zero.
double ticks_ms(uint64_t ticks, uint64_t freq) { return freq ? double(ticks) * 1000.0 / double(freq) : 0.0; }

// ---- frame report ----

int s_report_interval_ms = -1;
uint64_t s_report_first_ticks, s_report_last_ticks, s_report_last_frames, s_report_last_pc, s_report_last_wait;
uint64_t s_report_last_q_ns, s_report_last_busy_ns, s_report_last_gen, s_report_last_real;

void frame_report_tick(uint64_t frames) {
    // The first call reads the setting and takes the starting values. It prints no figures, since
    // there is no period to measure yet.
    if (s_report_interval_ms < 0) {
        s_report_interval_ms = 0;
        if (const char* v = std::getenv("PSX_FRAME_REPORT_MS"); v && v[0]) {
            // Text that does not start with a number converts to 0 and leaves the report off; very
            // large values are cut to the largest int.
            long ms = std::strtol(v, nullptr, 10);
            if (ms > 0) s_report_interval_ms = ms > 0x7FFFFFFF ? 0x7FFFFFFF : int(ms);
        }
        // Two clocks are used: the millisecond ticks decide when a report is due and give the
        // frame rates, while the finer performance counter measures the busy shares.
        s_report_first_ticks = s_report_last_ticks = sdl3::GetTicks();
        s_report_last_frames = frames;
        s_report_last_pc = psx_host_perf_counter();
        s_report_last_wait = s_pacer_wait_total;
        if (s_report_interval_ms > 0) {
            std::printf("tolvane: frame report every %d ms\n", s_report_interval_ms);
            std::fflush(stdout);
        }
        return;
    }
    if (s_report_interval_ms <= 0) return;
    const uint64_t now = sdl3::GetTicks();
    if (now - s_report_last_ticks < uint64_t(s_report_interval_ms)) return;
    const uint64_t pc = psx_host_perf_counter();
    const uint64_t freq = psx_host_perf_frequency();
    const double dt = freq ? double(pc - s_report_last_pc) / double(freq) : 0.0;
    RtStats rt{};
    rt_get_stats(&rt);
    // Adds up the three waits on the render side, which are later taken off the emulation thread's
    // busy time.
    const uint64_t q_ns = rt.backpressure_ns + rt.ring_full_ns + rt.acquire_ns, busy_ns = rt.busy_ns;
    const bool rt_on = rt_running() != 0;
    uint64_t gen = 0, real = 0;
    gl_renderer_frame_gen_counts(&gen, &real);
    DynStats dyn{};
    gl_renderer_dynres_stats(&dyn);
    const double secs = double(now - s_report_last_ticks) / 1000.0;
    const double total_secs = double(now - s_report_first_ticks) / 1000.0;
    double fps = 0, avg_fps = 0, emu_busy = 0, render_busy = 0, gen_fps = 0, real_fps = 0;
    // A positive dt also proves that freq is not 0, so the divisions inside need no checks of
    // their own. Otherwise the rates are printed as 0.
    if (dt > 0) {
        fps = secs > 0 ? double(frames - s_report_last_frames) / secs : 0.0;
        avg_fps = total_secs > 0 ? double(frames) / total_secs : 0.0;
        const double wait_s = double(s_pacer_wait_total - s_report_last_wait) / double(freq);
        // Busy is the share of the period not spent waiting. Over 5 s with 1.5 s in the pacer and
        // 0.5 s waiting on the renderer it is 100 * (1 - 2 / 5) = 60%.
        emu_busy = 100.0 * (1.0 - (wait_s + double(q_ns - s_report_last_q_ns) * 1e-9) / dt);
        render_busy = rt_on ? 100.0 * double(busy_ns - s_report_last_busy_ns) * 1e-9 / dt : 0.0;
        gen_fps = double(gen - s_report_last_gen) / dt;
        real_fps = double(real - s_report_last_real) / dt;
    }
    std::printf(
        "tolvane: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% dynres=%d "
        "load=%.2f gen_fps=%.1f real_fps=%.1f\n",
        (unsigned long long)frames, (unsigned long long)(now - s_report_first_ticks), fps, avg_fps, emu_busy,
        render_busy, dyn.level, psx_dynres_load(), gen_fps, real_fps);
    std::fflush(stdout);
    // All the baselines move together. One left behind would make the next report divide a longer
    // span's count by a shorter time.
    s_report_last_ticks = now;
    s_report_last_frames = frames;
    s_report_last_pc = pc;
    s_report_last_wait = s_pacer_wait_total;
    s_report_last_q_ns = q_ns;
    s_report_last_busy_ns = busy_ns;
    s_report_last_gen = gen;
    s_report_last_real = real;
}

// ---- runtime performance accounting ----

bool s_perf_read = false;

void runtime_perf_read_env() {
    // Set before anything else, so the environment is read once whatever the result.
    s_perf_read = true;
    RuntimePerf& p = g_runtime_perf;
    p.enabled = env_on("PSX_RUNTIME_PERF_DIAG") ? 1 : 0;
    p.interval_ms = 5000;
    p.frequency = psx_host_perf_frequency();
    if (!p.enabled) return;
    // The period stays at 5000 ms unless a valid number is given.
    if (const char* v = std::getenv("PSX_RUNTIME_PERF_DIAG_MS"); v && v[0]) {
        char* end = nullptr;
        errno = 0;
        unsigned long long ms = std::strtoull(v, &end, 10);
        // Refuses the forms strtoull would let through: trailing text such as "5000ms", a leading
        // sign or space, and values out of range. The sign matters most, as "-1" would otherwise
        // wrap to a huge number.
        if (*end || v[0] == '-' || v[0] == '+' || v[0] == ' ' || errno == ERANGE)
            std::fprintf(stderr, "tolvane: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", v);
        else
            p.interval_ms = uint32_t(std::clamp<unsigned long long>(ms, 250, 600000));
    }
    if (const char* v = std::getenv("PSX_BENCH_WINDOW")) {
        unsigned long long a = 0, b = 0;
        int used = 0;
        // %n stores how many characters were read and is not counted in sscanf's result, so 2
        // means both numbers were found, and v[used] must then be the end of the text. "600:1200"
        // passes; "0:10", "5:5" and "600:1200x" do not. An empty variable is reported as invalid
        // too.
        if (std::sscanf(v, "%llu:%llu%n", &a, &b, &used) == 2 && v[used] == '\0' && v[0] >= '0' && v[0] <= '9' &&
            a >= 1 && b > a) {
            p.bench_on = 1;
            p.bench_start = a;
            p.bench_end = b;
        } else {
            std::fprintf(stderr,
                         "tolvane: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > "
                         "start)\n",
                         v);
        }
    }
    std::printf("tolvane: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
    if (p.bench_on)
        std::printf(", bench=%llu:%llu", (unsigned long long)p.bench_start, (unsigned long long)p.bench_end);
    std::printf("\n");
    std::fflush(stdout);
}

void bench_window_tick(uint64_t frame, uint64_t now) {
    RuntimePerf& p = g_runtime_perf;
    // The window runs once: after bench_done the counters go on but no second line is printed.
    if (!p.bench_on || p.bench_done) return;
    // Start and end are matched by equality, so the frame count has to pass through both numbers
    // for the line to appear.
    if (!p.bench_started && frame == p.bench_start) {
        runtime_perf_snapshot(&p.bench_snapshot, now);
        p.bench_started = 1;
        return;
    }
    if (!p.bench_started || frame != p.bench_end) return;
    RuntimePerfSnapshot e;
    runtime_perf_snapshot(&e, now);
    const RuntimePerfSnapshot& s = p.bench_snapshot;
    const uint64_t f = p.frequency;
    p.bench_done = 1;
    // Nearly every figure is the end snapshot minus the start snapshot, so 600:1200 reports
    // frames=600. The exception is capture_last_dispatch_delta, which is printed as the end
    // snapshot holds it.
    std::printf(
        "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f autocapture_main_ms=%.3f "
        "provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu overlay_native=+%llu overlay_interp=+%llu "
        "overlay_loads=+%u overlay_invalidations=+%u overlay_unregistered=+%u overlay_stale=+%llu "
        "overlay_revalidations=+%u capture_triggers=+%u capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
        (unsigned long long)p.bench_start, (unsigned long long)p.bench_end, (unsigned long long)(e.frame - s.frame),
        ticks_ms(e.counter - s.counter, f), ticks_ms(e.guest_work_ticks - s.guest_work_ticks, f),
        ticks_ms(e.pacer_ticks - s.pacer_ticks, f), ticks_ms(e.autocapture_ticks - s.autocapture_ticks, f),
        ticks_ms(e.provider_poll_ticks - s.provider_poll_ticks, f), (unsigned long long)(e.dirty_insns - s.dirty_insns),
        (unsigned long long)(e.dirty_dispatches - s.dirty_dispatches),
        (unsigned long long)(e.overlay_native - s.overlay_native),
        (unsigned long long)(e.overlay_interp - s.overlay_interp), e.overlay_loads - s.overlay_loads,
        e.overlay_invalidations - s.overlay_invalidations, e.overlay_unregistered - s.overlay_unregistered,
        (unsigned long long)(e.overlay_stale - s.overlay_stale), e.overlay_revalidations - s.overlay_revalidations,
        e.capture_triggers - s.capture_triggers, e.capture_overlays - s.capture_overlays,
        (unsigned long long)e.capture_last_dispatch_delta);
    std::fflush(stdout);
}

void runtime_perf_tick(uint64_t frame) {
    if (!s_perf_read) runtime_perf_read_env();
    RuntimePerf& p = g_runtime_perf;
    if (!p.enabled) return;
    const uint64_t now = psx_host_perf_counter();
    // The time from the end of the last host frame to now is guest work. host_frame_end is 0
    // before the first frame has ended, so the start of the program is not counted, and the
    // comparison keeps the unsigned subtraction from wrapping.
    if (p.host_frame_end && now > p.host_frame_end) p.guest_work_ticks += now - p.host_frame_end;
    // Comes after the guest time is added, so a snapshot taken on this frame includes the interval
    // that has just ended.
    bench_window_tick(frame, now);
}

// ---- FPS telemetry and the frame-rate readout ----
//
// PSX_FPS_TELEMETRY prints the [FPS] line once a second. The readout (the
// DisplayPerf hotkey, on from the start with the telemetry) shows the same
// figures in the window title and the OSD status line, updated twice a
// second so that a change of speed shows at once.

constexpr uint64_t kReadoutPeriodsPerSecond = 2;

// -1 until the first tick outside a netplay load barrier reads both variables.
int s_fps_telemetry_enabled = -1;
int s_np_timing_enabled = -1;
uint64_t s_fps_last_time = 0, s_fps_last_frame = 0;
char s_fps_base_title[256] = "";
int s_readout_on = -1;  // -1 until the environment or the hotkey says
bool s_readout_restart = true;
uint64_t s_readout_last_time = 0, s_readout_last_frame = 0;

// Saves the title only while none is stored. Reading it again later would pick up the figures the
// readout itself has added, and they would pile up.
void keep_base_title() {
    if (sdl_window && !s_fps_base_title[0])
        std::snprintf(s_fps_base_title, sizeof s_fps_base_title, "%s", sdl3::GetWindowTitle(sdl_window));
}

double guest_rate() {
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    // The nominal rate follows the current video mode, so the speed factor stays right if the
    // program switches between PAL and NTSC.
    return di.pal ? 50.0 : 59.94;
}

// The display rate shown beside the game's, or 0 for none.
double display_rate() {
    // An explicit interpolation target comes first; without one, interpolation is taken to run at
    // the monitor's refresh rate, which needs a window.
    if (g_frame_interpolation && g_frame_interpolation_fps >= 1) return g_frame_interpolation_fps;
    if (g_frame_interpolation && sdl_window) return g_host_refresh_hz;
    return 0;
}

// The window title and the status line from the frames of the last period.
void readout_tick(uint64_t frame, uint64_t now, uint64_t freq) {
    // After being switched on, the readout only takes a new baseline, so time spent switched off
    // does not enter the first average.
    if (s_readout_restart) {
        s_readout_restart = false;
        s_readout_last_time = now;
        s_readout_last_frame = frame;
        keep_base_title();
        return;
    }
    if (now - s_readout_last_time < freq / kReadoutPeriodsPerSecond) return;
    const double secs = double(now - s_readout_last_time) / double(freq);
    const double game = double(frame - s_readout_last_frame) / secs;
    // 30 frames in 0.5 s are 60 fps, which is 1.00x against 59.94 and 1.20x against the PAL rate
    // of 50.
    const double speed = game / guest_rate();
    const double display = display_rate();
    if (sdl_window) {
        char title[256];
        int n = display > 0 ? std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]",
                                            s_fps_base_title, game, speed, display)
                            : std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", s_fps_base_title,
                                            game, speed);
        VideoTelemetryCadence c{};
        psx_video_telemetry_cadence(1000, 0, &c);
        // snprintf returns the length it wanted, which can exceed the buffer. The cadence is added
        // only if the first part fitted; otherwise title + n would point past the end. The longest
        // gap is cut to whole milliseconds, so 16,900 us shows as 16.
        if (n >= 0 && size_t(n) < sizeof title)
            std::snprintf(title + n, sizeof title - size_t(n), " [Present %.1f fps, %u hitch, max %u ms]", c.fps,
                          c.hitches, c.max_us / 1000);
        sdl3::SetWindowTitle(sdl_window, title);
    }
    char status[96];
    if (display > 0)
        std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", game, speed, display);
    else
        std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", game, speed);
    // The status line is set even without a window title to change.
    host_osd_set_status(status);
    s_readout_last_time = now;
    s_readout_last_frame = frame;
}

void fps_telemetry_tick(uint64_t frame) {
    // Frames held by a netplay save/load barrier say nothing about speed.
    if (psx_netplay_in_load_barrier()) return;
    if (s_fps_telemetry_enabled < 0) {
        s_fps_telemetry_enabled = env_on("PSX_FPS_TELEMETRY") ? 1 : 0;
        s_np_timing_enabled = env_on("PSX_NETPLAY_TIMING") ? 1 : 0;
        // The telemetry switch decides only if host_fps_readout_set has not been called already,
        // so an earlier choice by the user stands.
        if (s_readout_on < 0) s_readout_on = s_fps_telemetry_enabled;
        s_fps_last_time = psx_host_perf_counter();
        s_fps_last_frame = frame;
        if (s_fps_telemetry_enabled) keep_base_title();
        return;
    }
    const uint64_t now = psx_host_perf_counter();
    const uint64_t freq = psx_host_perf_frequency();
    if (!freq) return;
    // Headless runs change no title and no status line.
    if (s_readout_on == 1 && !g_headless) readout_tick(frame, now, freq);
    // The readout was handled above because it has its own half-second period; from here on only
    // the once-a-second line remains.
    if (!s_fps_telemetry_enabled || now - s_fps_last_time < freq) return;
    const double secs = double(now - s_fps_last_time) / double(freq);
    const double game = double(frame - s_fps_last_frame) / secs;
    const double speed = game / guest_rate();
    if (s_np_timing_enabled && s_np_timing_frames > 0) {
        uint32_t gaps[128];
        // Takes at most 128 gaps. Sorting them lets the percentile and the maximum be read by
        // index: with 60 gaps the 95th percentile is gaps[(95 * 59) / 100], that is gaps[56], and
        // the maximum is gaps[59]. Without gaps both are 0.
        int n = netplay_present_gaps_take(gaps, 128);
        std::sort(gaps, gaps + n);
        const uint32_t p95 = n > 0 ? gaps[(95 * (n - 1)) / 100] : 0;
        const uint32_t mx = n > 0 ? gaps[n - 1] : 0;
        const double tf = double(s_np_timing_frames);
        // Re-run (replay) ticks come from the rollback engine, not part of this build.
        const double replay = 0.0;
        std::fprintf(stderr,
                     "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                     "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                     game, speed, (unsigned long long)frame, ticks_ms(s_np_guest_ticks, freq) / tf,
                     ticks_ms(s_np_admit_ticks, freq) / tf, replay, p95, mx, (unsigned long long)s_np_timing_frames);
        s_np_admit_ticks = s_np_guest_ticks = s_np_timing_frames = 0;
    } else {
        std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", game, speed, (unsigned long long)frame);
    }
    std::fflush(stderr);
    s_fps_last_time = now;
    s_fps_last_frame = frame;
}

}  // namespace

// Returns 0 when accounting is off, which runtime_perf_add takes as "nothing was started", so
// callers need no check of their own.
uint64_t runtime_perf_mark() { return g_runtime_perf.enabled ? psx_host_perf_counter() : 0; }

// Adds the time since the mark to one of two sums: kRuntimePerfAutocapture has its own, and any
// other bucket value goes to provider polling.
void runtime_perf_add(RuntimePerfBucket bucket, uint64_t mark) {
    if (!mark || !g_runtime_perf.enabled) return;
    const uint64_t d = psx_host_perf_counter() - mark;
    (bucket == kRuntimePerfAutocapture ? g_runtime_perf.autocapture_ticks : g_runtime_perf.provider_poll_ticks) += d;
}

void host_diag_note_pacer_wait(uint64_t ticks) {
    // Counted even with the performance accounting off, because the frame report needs this total
    // by itself.
    s_pacer_wait_total += ticks;
    if (g_runtime_perf.enabled) g_runtime_perf.pacer_ticks += ticks;
}

uint64_t host_diag_pacer_wait_total() { return s_pacer_wait_total; }

void host_fps_readout_set(bool on) {
    // Moves the value off -1, so a call before the first tick also overrides the environment.
    s_readout_on = on ? 1 : 0;
    s_readout_restart = true;
}

void host_restore_window_title() {
    // Does nothing if no title was ever saved, so a window that never showed the readout keeps its
    // title.
    if (sdl_window && s_fps_base_title[0]) sdl3::SetWindowTitle(sdl_window, s_fps_base_title);
}

void host_frame_diagnostics(uint64_t frame) {
    frame_report_tick(frame);
    runtime_perf_tick(frame);
    fps_telemetry_tick(frame);
    stack_sample_tick(frame);
}

void host_frame_diagnostics_end() {
    // Call this last in the host's frame work; anything done after it is counted as guest time.
    if (g_runtime_perf.enabled) g_runtime_perf.host_frame_end = psx_host_perf_counter();
}

int stack_profile_json(char* buf, int capacity) {
  // Returns 0 without touching the buffer when there is no room even for a terminator.
  if (!buf || capacity <= 0) return 0;
  int pos = std::snprintf(buf, (size_t)capacity, "{\"now\":{\"f\":%llu,\"kb\":%u},\"max_kb\":%u,\"stride\":%d,"
                          "\"count\":%llu,\"samples\":[",
                          (unsigned long long)s_stack_now.frame, s_stack_now.kb, s_stack_max_kb, kStackStride,
                          (unsigned long long)s_stack_count);
  // Lists the samples from oldest to newest: after 600 samples 512 are held, and the loop runs
  // from number 88 to 599.
  uint64_t held = s_stack_count < kStackRing ? s_stack_count : kStackRing;
  // pos adds up the lengths snprintf wanted, so it passes capacity as soon as something is cut.
  // The loop then stops, which also keeps capacity - pos from going negative.
  for (uint64_t i = s_stack_count - held; i < s_stack_count && pos < capacity; i++) {
    const StackSample& s = s_stack_ring[i % kStackRing];
    pos += std::snprintf(buf + pos, (size_t)(capacity - pos), "%s{\"f\":%llu,\"kb\":%u}",
                         i == s_stack_count - held ? "" : ",", (unsigned long long)s.frame, s.kb);
  }
  if (pos < capacity) pos += std::snprintf(buf + pos, (size_t)(capacity - pos), "]}");
  // A result that was cut short reports capacity - 1, the length really in the buffer; its JSON is
  // then incomplete.
  return pos < capacity ? pos : capacity - 1;
}

// The crash report and the stack_profile command read the profile.
static const bool s_debug_stack_profile_hook_installed = [] {
    // Runs during static initialisation, so linking this file is enough to install the hook and no
    // start-up call is needed.
    g_debug_host_hooks.stack_profile_json = stack_profile_json;
    return true;
}();
