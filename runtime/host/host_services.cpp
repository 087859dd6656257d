// Host-frame services of host_services.h whose owners are not built yet,
// the runtime performance report, the memory-card warning and the orderly
// shutdown.
#include "runtime/host/host_services.h"

#include <cstdio>

#include "runtime/gpu/gl/gl_rth_control.h"
#include "runtime/host/host_diag.h"
#include "runtime/host/host_frame.h"
#include "runtime/host/host_netplay.h"
#include "runtime/overlay/autocompile.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/platform/host_time.h"

#include "runtime/host/host_present.h"
#include "runtime/host/host_session.h"
#include "runtime/sio/local_mouse.h"
#include "runtime/sio/memcard.h"
#include "runtime/sio/player_input.h"
#include "runtime/spu/audio_out.h"
#include "runtime/state/psx_rewind.h"

int host_configured_fullscreen_mode() { return 0; }
bool gl_scanlines_available() { return g_gl_active; }
void gl_scanlines_set(bool on) { psx_video_set_scanlines(on ? 1 : 0, -1.0); }
bool gl_scanlines_enabled() { return psx_video_get_scanlines(nullptr) != 0; }
bool host_rewind_enabled() { return psx_rewind_enabled() != 0; }
SDL_Window* host_game_window() { return sdl_window; }
bool host_headless() { return g_headless != 0; }
void openxr_ready_report_tick(uint64_t) {}

void runtime_perf_snapshot(RuntimePerfSnapshot* out, uint64_t counter) {
    if (!out) return;
    *out = RuntimePerfSnapshot{};
    const RuntimePerf& p = g_runtime_perf;
    out->counter = counter;
    out->frame = host_frame_counter();
    out->guest_work_ticks = p.guest_work_ticks;
    out->pacer_ticks = p.pacer_ticks;
    out->autocapture_ticks = p.autocapture_ticks;
    out->provider_poll_ticks = p.provider_poll_ticks;
    out->dirty_insns = g_dirty_ram_insns_run;
    out->dirty_dispatches = g_dirty_window_dispatches;
    // The overlay loader and capture are not part of this build: their
    // counters stay 0.
}

// Every report interval: frames, guest work and host waits since the last
// line. The OpenGL renderer's upload counters are not part of this build
// and print 0.
void runtime_perf_diag_tick() {
    static RuntimePerfSnapshot last;
    static bool started = false;
    const RuntimePerf& p = g_runtime_perf;
    if (!p.enabled || !p.frequency) return;
    const uint64_t now = psx_host_perf_counter();
    if (!started) {
        runtime_perf_snapshot(&last, now);
        started = true;
        return;
    }
    if ((now - last.counter) * 1000 < uint64_t(p.interval_ms) * p.frequency) return;
    RuntimePerfSnapshot cur;
    runtime_perf_snapshot(&cur, now);
    auto ms = [&](uint64_t a, uint64_t b) { return double(a - b) * 1000.0 / double(p.frequency); };
    const double secs = ms(cur.counter, last.counter) / 1000.0;
    std::printf(
        "tolvane: runtime perf: frames=%llu fps=%.1f wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
        "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
        "uploads=%.0f/s rects=%.0f/s mpix=%.2f/s convert_ms=%.2f/s upload_ms=%.2f/s blit_ms=%.2f/s\n",
        (unsigned long long)(cur.frame - last.frame), secs > 0 ? double(cur.frame - last.frame) / secs : 0.0,
        ms(cur.counter, last.counter), ms(cur.guest_work_ticks, last.guest_work_ticks),
        ms(cur.pacer_ticks, last.pacer_ticks), ms(cur.autocapture_ticks, last.autocapture_ticks),
        ms(cur.provider_poll_ticks, last.provider_poll_ticks), (unsigned long long)(cur.dirty_insns - last.dirty_insns),
        (unsigned long long)(cur.dirty_dispatches - last.dirty_dispatches), 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    std::fflush(stdout);
    last = cur;
}
void netplay_barrier_admit(uint32_t) {}

void host_memcard_watch() {
    // Once per run of failures: the writer logs every one on standard error;
    // the screen says it once, and again only after a write worked.
    static bool warned[2];
    for (int slot = 0; slot < 2; ++slot) {
        const bool failing = memcard_last_flush_result(slot) != 0;
        if (failing && !warned[slot]) {
            char text[64];
            std::snprintf(text, sizeof text, "Memory card %d could not be written: saves may be lost", slot + 1);
            host_osd_push(text, 6000);
        }
        warned[slot] = failing;
    }
}

void host_overlay_shutdown() {
    // The compile job first, then capture: its writers finish and the final snapshot is written.
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
}

void shutdown_runtime() {
    // The render thread presents with the host's state: it stops first.
    gl_renderer_render_thread_stop();
    // A run ended by closing the window or the debug server's quit says how
    // it went, as one ended by a signal does.
    host_session_print_summary();
    psx_local_mouse_clear();
    // The match ends (its sandboxes left) before the cards are written.
    host_netplay_end();
    // The cards are written, then their writer thread ends: the process
    // exits next, and a writer still waiting on its condition would hold the
    // exit up for ever.
    memcard_flush_all();
    memcard_shutdown();
    psx_rewind_shutdown();
    host_overlay_shutdown();
    psx_audio_shutdown();
    player_input_reset_all();
}

int psx_mod_allow_direct_shortcut(uint32_t shortcut) {
    if (shortcut > 3) return 0;
    g_direct_shortcut_allowed |= 1u << shortcut;
    return 1;
}
