// The per-VBlank host frame (see host_frame.h). sdl_vblank_present is the
// only host loop: the GPU's video timing calls it at every guest VBlank and
// the guest stays frozen until it returns. Its body runs, in order: debug
// requests, the frame counter, direct-shortcut claims, window events and the
// nested pause loop, pad sampling, host audio, mod frame hooks, the
// widescreen engagement, then (with a window) the panel probe, the pacing
// wait and the present. Headless runs stop before the panel probe: nothing
// is paced or presented, audio and input still run.
#include "runtime/host/host_frame.h"

#include "net/netplay/netplay.h"
#include "runtime/core/traps.h"
#include "runtime/debug/debug_server.h"
#include "runtime/disc/cdrom.h"
#include "runtime/host/host_audio.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_pause.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_services.h"
#include "runtime/host/host_video.h"
#include "runtime/platform/host_time.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/host_events.h"
#include "runtime/sio/local_mouse.h"
#include "runtime/sio/pad_external_input.h"
#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"
#include "runtime/spu/audio_out.h"
#include "runtime/state/savestate.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

uint32_t g_low_latency_input = 0;

namespace {

// Player-1 pad shortcut codes (rewind, save-state menu, fast forward,
// fast-forward toggle); 0 = none.
int s_pad_hotkey_codes[4] = {0, 0, 0, 0};
int runtime_menu_chord_was = 0;
std::vector<ModFrameHook>* mod_frame_hooks = nullptr;
uint64_t s_input_guard_min_until = 0, s_input_guard_max_until = 0;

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
// and the locked fast forward.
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
    if (!g_headless) {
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

void mod_register_frame_hook(ModFrameHook hook) {
    if (!hook) return;
    if (!mod_frame_hooks) mod_frame_hooks = new std::vector<ModFrameHook>();
    mod_frame_hooks->push_back(hook);
}

void host_pause_loop() {
    psx_local_mouse_begin(sdl_window, false);
    psx_local_mouse_reset();
    psx_sdl_audio_set_paused(sdl_audio_device, 1);
    while (psx_host_pause_depth() > 0) {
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
        // The debug server's requests are answered here too: its resume
        // command is what pops a "debug" pause.
        debug_server_poll();
        if (!g_headless) rewind_pause_present();
        psx_host_sleep_ms(g_headless ? 1 : 8);
    }
    psx_sdl_audio_set_paused(sdl_audio_device, 0);
    present_session_reset();
    g_audio_cycle_resync = 1;
    psx_local_mouse_reset();
    uint64_t now = sdl3::GetTicks();
    s_input_guard_min_until = now + 90;
    s_input_guard_max_until = now + 700;
    g_savestate_input_guard_min_until = s_input_guard_min_until;
    g_savestate_input_guard_max_until = s_input_guard_max_until;
}

HostFrameResult* sdl_vblank_present_body(HostFrameResult* r) {
    *r = HostFrameResult{0, 0, 0xFFFFFFFFu};
    psx_scheduler_top_level_resume_clear();
    debug_server_poll();
    debug_server_record_frame();  // advances s_frame_count
    psx_local_mouse_begin(sdl_window, local_mouse_live());
    update_p1_claims();
    if (!g_headless) {
        psx_local_mouse_begin(sdl_window, local_mouse_live());
        if (!drain_host_events()) return r;
        runtime_menu_chord();
        recover_disconnected_controllers();
        pad_hotkey_toggles();
        if (psx_host_pause_depth() > 0) host_pause_loop();
    } else if (psx_host_pause_depth() > 0) {
        host_pause_loop();
    }
    r->netplay_active = psx_netplay_active() ? 1u : 0u;
    if (r->netplay_active) {
        // The netplay session finishes the frame's input itself.
    } else {
        sample_input();
    }
    bool rerun = psx_netplay_is_resimulating() || psx_selfcheck_resim_active();
    if (!rerun) cdrom_savestate_boost_vblank();
    if (!rerun) sdl_audio_update(0, 0);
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
        return r;
    }
    refresh_host_display_cadence(0, 0);
    if (!r->netplay_active && !psx_selfcheck_resim_active()) {
        if (present_should_wall_pace()) frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
        if (g_low_latency_input && !psx_selfcheck_input_locked()) {
            // Input read after the wait: one wait less of latency.
            sdl3::PumpEvents();
            sample_pad_into_sio();
            env_pad_hold_apply();
            debug_server_apply_input_overrides();
        }
    }
    present_guest_frame();
    return r;
}

void sdl_vblank_present() {
    sync_guest_cadence_to_video_standard();
    HostFrameResult r;
    sdl_vblank_present_body(&r);
    if (!r.netplay_active) return;
    if (r.skip_present || psx_netplay_is_resimulating() || psx_netplay_rb_tip_holding()) return;
    if (g_frame_period_ms > 0) frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
}
