// Host-frame services of host_services.h whose owners are not built yet,
// the runtime performance report, the memory-card warning and the orderly
// shutdown.
#include "runtime/host/host_services.h"

#include "runtime/debug/debug_host_hooks.h"
#include <cstdio>

#include "runtime/gpu/gl/gl_rth_control.h"
#include "runtime/host/host_diag.h"
#include "runtime/host/host_frame.h"
#include "runtime/host/host_launcher.h"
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
#include "net/netplay/netplay.h"
#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_frame.h"
#include "net/vask/vask_session.h"
#include "runtime/debug/debug_server.h"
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
void netplay_capture_local_pad(PsxNetPad* pad) {
    *pad = PsxNetPad{};
    // The input player's pad as offline sampling builds it, but into the
    // match rather than onto the serial port: devices, the held words, then
    // the debug server's port-1 word, sticks and type.
    if (!host_headless()) capture_pad_slot_view(psx_netplay_input_player(), pad, 0, 0);
    uint16_t hold;
    if (env_pad_hold_word(0, &hold)) pad->buttons = hold;
    const int word = debug_server_get_input_override();
    if (word >= 0) pad->buttons = uint16_t(word);
    uint8_t axes[4];
    if (debug_server_get_axis_override(axes)) {
        pad->lx = axes[0];
        pad->ly = axes[1];
        pad->rx = axes[2];
        pad->ry = axes[3];
    }
    const int type = debug_server_get_pad_type_override();
    if (type >= 0) pad->type = uint8_t(type);
    pad->valid = 1;
}

namespace {
// This build's time-outs of the frame barrier.
constexpr uint64_t kLinkStallMs = 30000;    // the session never started running
constexpr uint64_t kAdmitStallMs = 10000;   // running, the peer heard, yet no tick admitted
constexpr uint64_t kBootMismatchMs = 3000;  // tick-0 digests differ this long
constexpr uint64_t kPeerHeardMs = 1000;     // "heard": a datagram within this
constexpr uint64_t kProgressMs = 2000;      // a waiting line at most this often
constexpr uint64_t kLoadStallMs = 30000;    // a save/load transfer made no progress this long
// A differing content identity is final; the wait only lets the other
// seat's plan arrive (it follows the identity) so the refusal can name it.
constexpr uint64_t kContentNameMs = 2000;
uint64_t s_boot_mismatch_since;
}  // namespace

// Every wait of a match (the link, the peer's inputs, a desync, a state
// transfer) passes here once a millisecond or so: a stop signal ends the run
// from here as it would at a frame, and the debug server keeps answering
// (netplay_status above all) while no frame runs. A match that ends here
// returns (a launcher's match outside the guest's run goes back to its
// room through the caller).
void netplay_barrier_admit(uint32_t) {
    const uint64_t start = psx_host_mono_ms();
    uint64_t refused_since = 0, last_note = start, content_since = 0;
    for (;;) {
        host_session_stop_if_requested();
        debug_server_poll();
        psx_netplay_pump();
        if (!psx_netplay_active()) return;
        const uint64_t now = psx_host_mono_ms();
        const bool running = psx_netplay_is_running() != 0;
        // Checked first: the other seat refuses as well and leaves, and its
        // leaving is not the reason.
        if (psx_netplay_content_mismatch()) {
            if (!content_since) content_since = now ? now : 1;
            char named[256];
            if (psx_netplay_content_mismatch_text(named, sizeof named) || now - content_since >= kContentNameMs)
                return netplay_soft_exit("netplay_content_mismatch");
        }
        if (psx_netplay_consume_load_apply_failed()) return netplay_soft_exit("netplay_load_failed");
        if (psx_netplay_transfer_stall_ms() >= kLoadStallMs) return netplay_soft_exit("netplay_load_stall");
        if (running) {
            // A load barrier may hold both sides still for a while: no liveness time-out then.
            const uint64_t timeout = psx_netplay_in_load_barrier() ? 0 : psx_netplay_running_liveness_timeout_ms();
            if (psx_netplay_peer_disconnected(timeout)) return netplay_soft_exit("netplay_peer_disconnect");
        } else if (psx_netplay_peer_disconnected(0)) {
            return netplay_soft_exit("netplay_peer_disconnect");
        }
        if (psx_netplay_boot_digest_mismatch()) {
            if (!s_boot_mismatch_since) s_boot_mismatch_since = now ? now : 1;
            if (now - s_boot_mismatch_since >= kBootMismatchMs) return netplay_soft_exit("netplay_boot_mismatch");
        } else {
            s_boot_mismatch_since = 0;
        }
        if (psx_netplay_needs_local_sample()) {
            PsxNetPad pad;
            netplay_capture_local_pad(&pad);
            psx_netplay_stage_local(&pad);
        }
        if (psx_netplay_poll_admit()) return;
        if (!running && psx_netplay_is_running() == 0 && now - start >= kLinkStallMs)
            return netplay_soft_exit("netplay_link_stall");
        if (running) {
            vask_session_stats st{};
            if (g_np.session) vask_session_get_stats(g_np.session, &st);
            const bool heard = st.ms_since_rx != 0 && st.ms_since_rx < kPeerHeardMs;
            if (!heard || g_np.transfer_state != 0) {
                refused_since = 0;
            } else {
                if (!refused_since) refused_since = now;
                if (now - refused_since >= kAdmitStallMs) return netplay_soft_exit("netplay_admit_stall");
            }
        }
        if (now - last_note >= kProgressMs) {
            char tag[96];
            uint32_t tick = 0;
            int32_t lead = 0;
            psx_netplay_admit_wait_info(tag, sizeof tag, &tick, &lead);
            std::fprintf(stderr, "tolvane: netplay waiting (%s) sim=%u remote_lead=%d\n", tag, tick, lead);
            last_note = now;
        }
        // A wait may last long (a link that went away and may come back):
        // the debug server keeps answering meanwhile.
        debug_server_poll();
        psx_netplay_wait_recv(1);
    }
}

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
    // Whatever room the launcher sat in is left: the LAN room's file goes,
    // guests and the lobby hear of it.
    const VelmorLauncherCNetplayCallbacks& lobby = *host_launcher_netplay_callbacks();
    if (lobby.leave) lobby.leave(lobby.user);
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

// The debug server's quit ends the session in order.
static const bool s_debug_shutdown_hook_installed = [] {
    g_debug_host_hooks.shutdown = shutdown_runtime;
    return true;
}();

int psx_mod_allow_direct_shortcut(uint32_t shortcut) {
    if (shortcut > 3) return 0;
    g_direct_shortcut_allowed |= 1u << shortcut;
    return 1;
}
