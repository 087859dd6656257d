// The per-VBlank host frame (see host_frame.h). sdl_vblank_present is the
// only host loop: the GPU's video timing calls it at every guest VBlank and
// the guest stays frozen until it returns. Its body runs, in order: debug
// requests, the frame counter, diagnostics, overlay capture and the code
// provider, mod disc requests, direct-shortcut claims, stop signals, window
// events, the menu host, hotkeys and the nested menu and pause loops, input, rumble,
// the drive boost, load turbo / movie skip / fast forward decisions, host
// audio, mod frame hooks, the widescreen engagement, then (with a window)
// the panel probe, the fast-frame skips, the pacing wait, the 24-bit hold,
// netplay replay holds and the present. Every exit goes through the
// post-load probe. Headless runs stop before the panel probe: nothing is
// paced or presented, audio and input still run.
#include "runtime/host/host_frame.h"

#include "runtime/host/host_debug_commands.h"
#include "net/netplay/netplay.h"
#include "runtime/core/traps.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/freeze_heartbeat.h"
#include "runtime/disc/cdrom.h"
#include "runtime/debug/host_span.h"
#include "runtime/debug/latency_ring.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_depth24_hold.h"
#include "runtime/gpu/mdec.h"
#include "runtime/host/host_audio.h"
#include "runtime/host/host_diag.h"
#include "runtime/host/host_dynres.h"
#include "runtime/host/host_events.h"
#include "runtime/host/host_menu.h"
#include "runtime/host/host_pause_menus.h"
#include "runtime/host/host_post_load_probe.h"
#include "runtime/host/host_rumble.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_render_thread.h"
#include "runtime/host/host_pause.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_services.h"
#include "runtime/host/host_session.h"
#include "runtime/host/host_video.h"
#include "runtime/mods/mod_host_hooks.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/platform/host_time.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/local_mouse.h"
#include "runtime/sio/pad_external_input.h"
#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"
#include "runtime/spu/audio_out.h"
#include "runtime/spu/spu.h"
#include "runtime/state/savestate.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

uint32_t g_low_latency_input = 0;

namespace {

// Player-1 pad shortcut codes (rewind, save-state menu, fast forward,
// fast-forward toggle); 0 = none.
int s_pad_hotkey_codes[4] = {0, 0, 0, 0};
std::vector<ModFrameHook>* mod_frame_hooks = nullptr;

void update_p1_claims() {
    uint32_t claimed = 0;
    for (int i = 0; i < 4; ++i) {
        if (!((g_direct_shortcut_allowed >> i) & 1)) continue;
        if (i == 0 && (!host_rewind_enabled() || psx_rewind_title_blocked())) continue;
        int c = s_pad_hotkey_codes[i];
        if (c <= 1000) continue;
        uint32_t bits = uint32_t(c - 1000);
        if (bits & (bits - 1)) continue;
        int b = 0;
        while (!((bits >> b) & 1)) ++b;
        claimed |= 1u << b;
    }
    uint32_t held = 0;
    if (sdl3::Gamepad* pad = g_players[0].gamepad)
        for (int b = 0; b <= 25; ++b)
            if (sdl3::GetGamepadButton(pad, b)) held |= 1u << b;
    g_p1_claim_latched = held & (claimed | g_p1_claim_latched);
    g_p1_claimed_buttons = claimed | g_p1_claim_latched;
}

void runtime_menu_chord() {
    sdl3::Gamepad* pad = g_players[0].gamepad;
    bool held = pad && sdl3::GetGamepadButton(pad, 4) && sdl3::GetGamepadButton(pad, 7);
    if (held && !runtime_menu_chord_was) {
        bool focus = !sdl_window || (sdl3::GetWindowFlags(sdl_window) & sdl3::kWindowInputFocus);
        if (focus && !host_savestate_menu_open() && !psx_rewind_is_open()) psx_runtime_menu_open();
    }
    runtime_menu_chord_was = held ? 1 : 0;
}

// Rising edges of the player-1 pad hotkeys for the save-state menu, rewind
// and the locked fast forward (in toggle mode also of the fast-forward
// keys).
void pad_hotkey_toggles() {
    static bool was[4] = {false, false, false, false};
    bool down[4];
    for (int i = 0; i < 4; ++i) down[i] = hotkey_shortcut_down(i, s_pad_hotkey_codes[i]);
    auto rising = [&](int i) { return s_pad_hotkey_codes[i] != 0 && g_players[0].gamepad && down[i] && !was[i]; };
    if (rising(kShortcutSaveStateMenu) && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        if (!host_savestate_menu_open()) {
            host_savestate_menu_set_open(true, 0);
        } else {
            host_savestate_menu_set_open(false, 0);
            host_osd_push("Save states closed", 800);
        }
    }
    if (rising(kShortcutRewind) && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    }
    if (rising(kShortcutTurboToggle)) fast_forward_toggle_flip();
    fast_forward_toggle_mode_edge(fast_forward_key_held() || down[kShortcutFastForward], down[kShortcutTurboToggle]);
    for (int i = 0; i < 4; ++i) was[i] = down[i];
}

void recover_disconnected_controllers() {
    static uint64_t last_retry_ms = 0;
    for (int slot = 0; slot < kPlayerSlots; ++slot) {
        PlayerInput& p = g_players[slot];
        if (p.kind != kPlayerGamepad) continue;
        if (p.gamepad && !sdl3::GamepadConnected(p.gamepad)) {
            std::fprintf(stderr, "tolvane input: detached controller slot=%d instance=%d; recovering\n", slot + 1,
                         p.instance);
            last_retry_ms = sdl3::GetTicks();
            refresh_player_devices();
            return;
        }
        if (!p.gamepad) {
            uint64_t now = sdl3::GetTicks();
            if (now - last_retry_ms >= 500) {
                last_retry_ms = now;
                refresh_player_devices();
                return;
            }
        }
    }
}

// More than two local pads: the multitap goes on once the title runs, and
// pads without analog mode on it report centred sticks.
void multitap_for_offline_pads() {
    if (g_offline_pad_count <= 2 || !fntrace_is_game_started() || sio_get_multitap()) return;
    sio_set_multitap(1);
    for (int slot = 0; slot < 4; ++slot) {
        if (!sio_get_pad_connected(slot) || sio_get_pad_analog(slot)) continue;
        sio_set_pad_config_capable(slot, 0);
        sio_set_pad_analog(slot, 0, 0x80, 0x80, 0x80, 0x80);
    }
}

void sample_input() {
    multitap_for_offline_pads();
    mod_controller_source_begin_frame();
    if (psx_selfcheck_replay_input()) {
        // The self-check drives the pads from its recording.
    } else if (!g_headless) {
        sample_pad_into_sio();
    } else {
        uint16_t word = 0xFFFF;
        if (psx_selfcheck_mash_override(&word)) {
            apply_input_override_to_sio(word);
        } else {
            sio_set_pad_state_slot(0, 0xFFFF);
            sio_set_pad_state_slot(1, 0xFFFF);
        }
    }
    env_pad_hold_apply();
    debug_server_apply_input_overrides();
}

int gcd(int a, int b) {
    while (b) {
        int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// While a mod made the view adaptive, the display aspect follows the window.
void adaptive_view() {
    if (!g_ws_adaptive_view || !sdl_window) return;
    int W = 0, H = 0;
    sdl3::GetWindowSize(sdl_window, &W, &H);
    if (W <= 0 || H <= 0) return;
    int num = 4, den = 3;
    if (4 * H < 3 * (W - 1)) {
        if (g_ws_adaptive_max_num > 0 && g_ws_adaptive_max_den > 0 &&
            W * g_ws_adaptive_max_den >= H * g_ws_adaptive_max_num) {
            num = g_ws_adaptive_max_num;
            den = g_ws_adaptive_max_den;
        } else {
            int g = gcd(W, H);
            num = W / g;
            den = H / g;
        }
    }
    if (num == g_video_aspect_num && den == g_video_aspect_den) return;
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    host_apply_logical_presentation();
    refresh_widescreen_projection();
}

}  // namespace

uint64_t host_frame_counter() { return s_frame_count; }

void host_set_pad_hotkeys(const int codes[4]) {
    for (int i = 0; i < 4; ++i) s_pad_hotkey_codes[i] = codes[i];
}

int host_pad_hotkey_code(int shortcut) { return shortcut >= 0 && shortcut < 4 ? s_pad_hotkey_codes[shortcut] : 0; }

void mod_register_frame_hook(ModFrameHook hook) {
    if (!hook) return;
    if (!mod_frame_hooks) mod_frame_hooks = new std::vector<ModFrameHook>();
    mod_frame_hooks->push_back(hook);
}

// The mod runtime's plugins run in every host frame.
static const bool s_mod_frame_hook_installed = [] {
    g_mod_host_hooks.register_frame_hook = mod_register_frame_hook;
    return true;
}();

// The debug server's synthetic keys, buttons and mouse reach the game
// through the event pump this frame drains.
static const bool s_debug_event_commands_added = debug_server_add_commands(g_host_events_debug_commands);

void host_pause_loop() {
    psx_local_mouse_begin(sdl_window, false);
    psx_local_mouse_reset();
    psx_sdl_audio_set_paused(sdl_audio_device, 1);
    freeze_heartbeat_set_paused(1);
    while (psx_host_pause_depth() > 0) {
        host_session_stop_if_requested();
        if (!g_headless) {
            sdl3::Event e;
            while (sdl3::PollEvent(&e)) {
                psx_local_mouse_event(e);
                if (psx_host_input_sink_dispatch(e)) continue;
                if (e.type == sdl3::kEventQuit) {
                    psx_crash_trace_set_exit_origin("sdl_window_close");
                    shutdown_runtime();
                    std::fflush(stdout);
                    std::exit(0);
                } else if (e.type == sdl3::kEventGamepadAdded) {
                    refresh_player_devices();
                } else if (e.type == sdl3::kEventGamepadRemoved) {
                    for (int i = 0; i < kPlayerSlots; ++i) close_player(&g_players[i]);
                    refresh_player_devices();
                }
            }
        }
        // The menu host may release its "overlay" pause, relaunch or exit.
        host_pause_service();
        // The debug server's requests are answered here too: its resume
        // command is what pops a "debug" pause.
        debug_server_poll();
        if (!g_headless) rewind_pause_present();
        psx_host_sleep_ms(g_headless ? 1 : 8);
    }
    freeze_heartbeat_set_paused(0);
    psx_sdl_audio_set_paused(sdl_audio_device, 0);
    present_session_reset();
    dynres_set_pending_hold(2.0);
    g_audio_cycle_resync = 1;
    psx_local_mouse_reset();
    uint64_t now = sdl3::GetTicks();
    g_savestate_input_guard_min_until = now + 90;
    g_savestate_input_guard_max_until = now + 700;
}

namespace {

uint32_t s_netplay_present_sim_watermark = 0;
uint32_t s_netplay_depth24_present_skip = 0;
uint64_t s_netplay_live_replay_ms = 0;
uint32_t s_netplay_replay_logged_sim = 0;

bool sim_tick_valid(uint32_t sim) { return sim != 0 && sim != 0xFFFFFFFFu; }

// The nested menu and pause loops, each only while its condition holds.
// The freeze heartbeat is told while a menu holds the guest.
void nested_loops(bool with_runtime_menu) {
    const bool menu = (with_runtime_menu && psx_runtime_menu_is_open()) || host_savestate_menu_open() ||
                      psx_rewind_is_open();
    if (menu) freeze_heartbeat_set_paused(1);
    if (with_runtime_menu && psx_runtime_menu_is_open()) runtime_menu_host_loop();
    if (host_savestate_menu_open()) savestate_menu_host_pause_loop();
    if (psx_rewind_is_open()) rewind_host_pause_loop();
    if (menu) freeze_heartbeat_set_paused(0);
    if (psx_host_pause_depth() > 0) host_pause_loop();
}

// During netplay one 24-bit movie frame in PSX_NET_FMV_PRESENT_DIV (1..8,
// default 2) is presented. True when this VBlank's present is skipped.
bool netplay_depth24_divider_skips(bool netplay_active) {
    static int div = -1;
    if (div < 0) {
        div = 2;
        if (const char* v = std::getenv("PSX_NET_FMV_PRESENT_DIV")) {
            unsigned d = 0;
            char tail = 0;
            if (std::sscanf(v, "%u%c", &d, &tail) == 1 && d >= 1 && d <= 8) div = int(d);
        }
    }
    if (!netplay_active || !gpu_display_is_depth24() || !mdec_recently_active(8) || div < 2) {
        s_netplay_depth24_present_skip = 0;
        return false;
    }
    if (s_netplay_depth24_present_skip > 0) {
        --s_netplay_depth24_present_skip;
        return true;
    }
    s_netplay_depth24_present_skip = uint32_t(div - 1);
    return false;
}

// While netplay re-runs frames: a frame never shown is presented live
// (unless a movie plays); a replayed one is held, except for one live
// present every 150 ms while more than 24 confirmed frames remain. True
// when the VBlank holds the last frame.
bool netplay_replay_holds() {
    if (!psx_netplay_is_resimulating()) return false;
    uint32_t rem = psx_netplay_rb_confirmed_remaining();
    uint32_t sim = psx_netplay_sim_tick();
    bool hold;
    if (sim_tick_valid(sim) && sim > s_netplay_present_sim_watermark) {
        hold = psx_netplay_rb_fmv_media_active() != 0;
    } else {
        uint64_t now = sdl3::GetTicks();
        hold = psx_netplay_rb_fmv_media_active() || rem <= 24 ||
               (s_netplay_live_replay_ms && now - s_netplay_live_replay_ms < 150);
        if (!hold) {
            s_netplay_live_replay_ms = now ? now : 1;
            if (sim != s_netplay_replay_logged_sim) {
                s_netplay_replay_logged_sim = sim;
                std::fprintf(stderr, "tolvane: rb catchup frontier_rem=%u sim=%u target=%u present=live\n", rem, sim,
                             psx_netplay_rb_episode_target());
                std::fflush(stderr);
            }
        }
    }
    if (hold) netplay_hold_last_present_tick();
    return hold;
}

// Pads sampled again after the pacing wait.
bool low_latency_resample() {
    sdl3::UpdateGamepads();
    if (psx_local_mouse_installed()) {
        psx_local_mouse_begin(sdl_window, local_mouse_live());
        if (!drain_host_events()) return false;
        host_pause_service();
        nested_loops(false);
        psx_local_mouse_begin(sdl_window, local_mouse_live());
    } else {
        sdl3::PumpEvents();
    }
    sample_pad_into_sio();
    env_pad_hold_apply();
    debug_server_apply_input_overrides();
    latency_ring_restamp_input();
    return true;
}

// The match's pacing wait: the frame's slot is waited for on the network,
// so the peers' inputs and digests that arrive meanwhile are answered now
// rather than at the next frame barrier (a frame later, for every hop).
void netplay_pacer_wait(uint64_t* pacer, double period_ms) {
    if (period_ms <= 0) return;
    const uint64_t freq = psx_host_perf_frequency();
    const uint64_t period = uint64_t(period_ms / 1000.0 * double(freq));
    if (period == 0) return;
    const uint64_t start = psx_host_perf_counter();
    uint64_t deadline = frame_pacer_step(pacer, start, period);
    if (!deadline) return;
    if (deadline - start > period) deadline = start + period;
    for (;;) {
        const uint64_t now = psx_host_perf_counter();
        if (now >= deadline) break;
        const uint64_t left_us = (deadline - now) * 1000000ull / freq;
        // The last fraction of a millisecond is waited precisely.
        if (left_us <= 300) {
            psx_host_wait_until(deadline, freq, period);
            break;
        }
        psx_netplay_wait_link(uint32_t(left_us - 200 < 1000 ? left_us - 200 : 1000));
    }
    host_diag_note_pacer_wait(psx_host_perf_counter() - start);
}

// The body's steps up to the present. *turbo gets this VBlank's load-turbo
// flag once it is known; the result is 1 when the presentation step ran.
int host_frame_steps(HostFrameResult* r, int* turbo) {
    psx_scheduler_top_level_resume_clear();
    debug_server_poll();
    debug_server_record_frame();  // advances s_frame_count
    spu_event_set_frame(uint32_t(s_frame_count));  // sound events carry the frame they happen in
    host_frame_stamp(s_frame_count, uint32_t(g_dirty_ram_insns_run), 0);
    psx_local_mouse_begin(sdl_window, local_mouse_live());
    openxr_ready_report_tick(s_frame_count);
    host_frame_diagnostics(s_frame_count);
    runtime_perf_diag_tick();
    uint64_t span = host_span_begin();
    uint64_t perf = runtime_perf_mark();
    overlay_autocapture_tick();
    host_span_end(kHostSpanAutocapture, span, 0);
    runtime_perf_add(kRuntimePerfAutocapture, perf);
    if (const CodeProvider* provider = code_provider_active(); provider && provider->poll) {
        span = host_span_begin();
        perf = runtime_perf_mark();
        provider->poll();
        host_span_end(kHostSpanProviderPoll, span, 0);
        runtime_perf_add(kRuntimePerfProviderPoll, perf);
    }
    int armed = 0;
    int disc = mod_runtime_disc_request(&armed);
    if (psx_disc_tray_auto_poll(disc, armed) > 0)
        host_osd_push("Disc unavailable. Open game menu to choose another.", 5000);
    if (g_headless && psx_runtime_menu_is_open()) runtime_menu_host_loop();
    update_p1_claims();
    // A stop signal ends the session here, windowed or headless.
    host_session_stop_if_requested();
    if (!g_headless) {
        psx_local_mouse_begin(sdl_window, local_mouse_live());
        if (!drain_host_events()) return 0;
        host_pause_service();
        runtime_menu_chord();
        recover_disconnected_controllers();
        pad_hotkey_toggles();
        psx_rewind_note_frame();
        psx_rewind_present_tick(uint32_t(sdl3::GetTicks()));
        nested_loops(true);
    } else {
        // Headless runs keep a rewind history too (there is no browser to open).
        psx_rewind_note_frame();
        if (psx_host_pause_depth() > 0) host_pause_loop();
    }
    r->netplay_active = psx_netplay_active() ? 1u : 0u;
    if (r->netplay_active) {
        psx_netplay_finish_frame();
    } else {
        sample_input();
        psx_selfcheck_finish_frame(g_offline_pad_count > 2 && !sio_get_multitap());
    }
    if (!g_headless || psx_rumble_trace_enabled()) update_controller_rumble();
    latency_ring_frame_begin();
    bool rerun = psx_netplay_is_resimulating() || psx_selfcheck_resim_active();
    if (!rerun) cdrom_savestate_boost_vblank();
    *turbo = load_turbo_vblank();
    int fmv_skip = fmv_skip_vblank();
    int fast_forward = fast_forward_hold_vblank();
    if (!rerun) sdl_audio_update(fmv_skip, *turbo);
    presentation_fast_forward_update(*turbo, fmv_skip);
    if (mod_frame_hooks)
        for (ModFrameHook h : *mod_frame_hooks) h();
    adaptive_view();
    if (!g_ws_engaged) {
        if (fntrace_is_game_started()) {
            g_ws_engaged = 1;
            g_ws_projection_mode = -1;
            refresh_widescreen_projection();
        }
    } else {
        refresh_widescreen_projection();
    }
    if (g_headless) {
        r->skip_present = 1;
        return 0;
    }
    refresh_host_display_cadence(0, 0);
    int paced = 0;
    if (fast_forward_present_skip(fast_forward, &paced) || load_turbo_present_skip(*turbo, &paced) ||
        fmv_skip_present_skip(fmv_skip)) {
        r->skip_present = 1;
        return 0;
    }
    if (netplay_depth24_divider_skips(r->netplay_active != 0)) return 0;
    if (!r->netplay_active && !psx_selfcheck_resim_active()) {
        if (!paced && present_should_wall_pace()) frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
        latency_ring_mark(kLatencyPaced);
        // Input read after the wait: one wait less of latency.
        if (g_low_latency_input && !psx_selfcheck_input_locked() && !low_latency_resample()) return 0;
    }
    if (gpu_depth24_present_hold_tick()) return 0;
    if (netplay_replay_holds() || psx_selfcheck_defer_present()) return 0;
    uint32_t sim = psx_netplay_sim_tick();
    if (sim_tick_valid(sim) && sim > s_netplay_present_sim_watermark) s_netplay_present_sim_watermark = sim;
    present_guest_frame();
    return 1;
}

}  // namespace

HostFrameResult* sdl_vblank_present_body(HostFrameResult* r) {
    *r = HostFrameResult{0, 0, 0xFFFFFFFFu};
    int turbo = 0;
    int presented = host_frame_steps(r, &turbo);
    host_frame_diagnostics_end();
    post_load_probe_on_vblank(turbo, presented);
    return r;
}

void sdl_vblank_present() {
    sync_guest_cadence_to_video_standard();
    HostFrameResult r;
    sdl_vblank_present_body(&r);
    host_render_thread_vblank();
    psx_selfcheck_flush_load();
    dynres_tick();
    if (!r.netplay_active) return;
    if (!psx_return_to_lobby_requested() && psx_netplay_active()) netplay_barrier_admit(r.barrier_arg);
    psx_netplay_rb_flush_resume();
    if (r.skip_present || psx_return_to_lobby_requested() || psx_netplay_is_resimulating() ||
        psx_netplay_rb_tip_holding())
        return;
    // Catching up: this VBlank is not paced, so the guest runs ahead.
    if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() > 0) {
        psx_netplay_catchup_consume_frame();
        return;
    }
    if (present_should_wall_pace()) netplay_pacer_wait(&s_frame_pacer, g_frame_period_ms);
    latency_ring_mark(kLatencyPaced);
}
