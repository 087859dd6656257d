// Host event pump and pad shortcuts. See host_events.h.
//
// Order matters: the local mouse policy and the host's input sink see every
// event first and may consume it; only then do window close, gamepad
// hot-plug and the hotkeys of config.ini act. A key repeat only ever moves
// the volume (and ends a netplay match on Escape), so holding a key never
// toggles a setting back and forth.
#include "runtime/host/host_events.h"

#include "runtime/core/core_hooks.h"
#include "runtime/debug/debug_server.h"
#include "runtime/host/host_netplay.h"
#include "runtime/host/host_pause_menus.h"
#include "runtime/host/host_services.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/local_mouse.h"
#include "runtime/sio/player_input.h"
#include "runtime/state/savestate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Both directions are tested strictly against this, so a reading of exactly 16000 or -16000 does
// not count as pressed.
constexpr int kAxisShortcutThreshold = 16000;

// Read it through fps_on, because -1 is neither on nor off; once the hotkey has written 0 or 1,
// the environment is no longer consulted.
int s_fps_readout = -1;  // -1 not initialised from the environment

// The first call settles the state: an unset or empty variable or exactly "0" means off, and other
// text such as "00" means on.
bool fps_on() {
    if (s_fps_readout < 0) {
        const char* v = std::getenv("PSX_FPS_TELEMETRY");
        s_fps_readout = (v && *v && std::strcmp(v, "0") != 0) ? 1 : 0;
    }
    return s_fps_readout == 1;
}

// Tests the scancode, so the key's position counts and not the letter the layout puts there. Other
// modifiers held with Ctrl do not prevent the match.
bool ctrl_c(const sdl3::Event& e) { return e.scancode == sdl3::kScancodeC && (e.mod & sdl3::kModCtrl); }

void disc_reinsert() {
    if (psx_disc_tray_cycle(0, kDiscTrayOriginHotkeyReinsert) != 0) host_osd_push("Disc changes are unavailable in this game mode.", 1500);
    else host_osd_push("CD reinsert", 1500);
}

bool match(int action, const sdl3::Event& e) { return host_keymap_match_event(action, e.key, e.scancode, e.mod); }

// Returns 0 when a netplay match was ended, 1 to go on.
int key_down(const sdl3::Event& e) {
    bool netplay = psx_sim_locked() != 0;
    // Repeats end in this block whatever they match, so the toggles below act on first presses
    // only. A held Ctrl+C runs the disc cycle again on each repeat.
    if (e.repeat) {
        if (e.scancode == sdl3::kScancodeEscape && netplay) {
            netplay_soft_exit("netplay_escape");
            return 0;
        }
        if (ctrl_c(e)) {
            disc_reinsert();
            return 1;
        }
        if (match(VolumeUp, e)) host_volume_adjust(5);
        else if (match(VolumeDown, e)) host_volume_adjust(-5);
        return 1;
    }
    // The disc menu consumes the key only when it actually opened.
    if (match(OpenLauncher, e) && !host_savestate_menu_open() && !psx_rewind_is_open() && psx_runtime_menu_open())
        return 1;
    // Returning 0 makes drain_host_events stop at once and leave later events queued. Outside a
    // match Escape goes on to the bindings below, where the first match wins if a key has several
    // actions.
    if (e.scancode == sdl3::kScancodeEscape && netplay) {
        netplay_soft_exit("netplay_escape");
        return 0;
    }
    if (match(Rewind, e)) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
        return 1;
    }
    // The key is consumed even while rewind is open, but then the menu is neither opened nor
    // closed.
    if (match(SaveStateMenu, e)) {
        psx_local_mouse_reset();
        if (!psx_rewind_is_open()) {
            if (host_savestate_menu_open()) {
                host_savestate_menu_set_open(false, 0);
                host_osd_push("Save states closed", 800);
            } else {
                // The opening key goes along because the key-up case has to recognise its release
                // when both arrive in one drain.
                host_savestate_menu_set_open(true, e.key);
            }
            savestate_menu_sync_overlay();
        }
        return 1;
    }
    if (ctrl_c(e)) {
        disc_reinsert();
        return 1;
    }
    if (match(TurboToggle, e)) {
        fast_forward_toggle_flip();
        return 1;
    }
    if (match(CaptureMark, e)) {
        host_osd_push("Capture mark needs a debug-tools build", 2000);
        return 1;
    }
    if (match(DisplayPerf, e)) {
        // Going through fps_on makes the first press flip the environment's setting: with
        // PSX_FPS_TELEMETRY=1 it switches the readout off.
        bool on = !fps_on();
        s_fps_readout = on ? 1 : 0;
        host_fps_readout_set(on);
        if (!on) {
            host_restore_window_title();
            host_osd_set_status(nullptr);
        }
        host_osd_push(on ? "FPS readout on" : "FPS readout off", 1500);
        return 1;
    }
    if (match(Scanlines, e)) {
        if (!gl_scanlines_available()) {
            host_osd_push("Scanlines need the OpenGL renderer", 1500);
            return 1;
        }
        // The renderer holds the state and is asked each time, so no copy here can drift from it.
        bool on = !gl_scanlines_enabled();
        gl_scanlines_set(on);
        char msg[32];
        std::snprintf(msg, sizeof msg, "Scanlines %s", on ? "on" : "off");
        host_osd_push(msg, 1200);
        return 1;
    }
    if (match(VolumeUp, e)) {
        host_volume_adjust(5);
        return 1;
    }
    if (match(VolumeDown, e)) {
        host_volume_adjust(-5);
        return 1;
    }
    if (match(Fullscreen, e)) {
        // Any fullscreen mode goes to 0. From windowed, a configured mode of 2 gives 2, while a
        // configured 0 gives 1, so the key still has an effect.
        int target = host_window_fullscreen_mode() != 0 ? 0 : (host_configured_fullscreen_mode() ? host_configured_fullscreen_mode() : 1);
        if (psx_window_fullscreen_set(host_game_window(), target) != 0) {
            host_osd_push("Fullscreen change failed", 1500);
        } else {
            // The cadence is worked out again only after a successful change; on failure the one
            // in use stays.
            apply_present_cadence();
            log_present_cadence();
            host_osd_push(target == 0 ? "Windowed" : "Fullscreen", 1500);
        }
        return 1;
    }
    return 1;
}

// Decides whether a one-button chord may act without Back. update_p1_claims in the host frame
// applies the same conditions before it claims a button, so change both together.
bool shortcut_direct(int shortcut) {
    if (!((g_direct_shortcut_allowed >> shortcut) & 1)) return false;
    if (shortcut == kShortcutRewind) return host_rewind_enabled() && !psx_rewind_title_blocked();
    return true;
}

}  // namespace

bool host_events_fps_readout() { return fps_on(); }

// Returns 1 once the queue is empty and 0 as soon as a netplay match ends; on 0 the host frame
// skips its remaining steps, including the present.
int drain_host_events() {
    sdl3::Event e;
    while (sdl3::PollEvent(&e)) {
        if (psx_local_mouse_event(e)) continue;
        if (psx_host_input_sink_dispatch(e)) continue;
        switch (e.type) {
        case sdl3::kEventQuit:
            // During a match, closing the window ends only the match and returns to the caller.
            // Otherwise the process exits here, with the exit origin recorded before shutdown.
            if (psx_sim_locked()) {
                netplay_soft_exit("sdl_window_close");
                return 0;
            }
            psx_crash_trace_set_exit_origin("sdl_window_close");
            shutdown_runtime();
            std::exit(0);
        case sdl3::kEventGamepadAdded: refresh_player_devices(); break;
        case sdl3::kEventGamepadRemoved: {
            bool ours = false;
            // The instance is compared only for players with an open gamepad, so a stale number in
            // an empty slot cannot match.
            for (const PlayerInput& p : g_players) ours |= p.gamepad && p.instance == e.which;
            if (ours) {
                // Every player is closed, not just the one that lost its pad, so the refresh
                // starts with no slot open.
                for (PlayerInput& p : g_players) close_player(&p);
                refresh_player_devices();
            }
            break;
        }
        case sdl3::kEventKeyDown:
            if (!key_down(e)) return 0;
            break;
        case sdl3::kEventKeyUp:
            // A quick tap brings its release in the same drain as the press
            // that opened the save-state menu: the menu's loop would wait
            // for a release that already came and ignore the next press.
            if (savestate_menu_open_key != 0 && e.key == savestate_menu_open_key) savestate_menu_open_key = 0;
            break;
        default: break;
        }
    }
    return 1;
}

// The range of the code selects its form: 1 to 99 is Back plus button code - 1, 100 to 999 is Back
// plus an axis direction, and from 1000 up it is a button mask. For example, 5 means Back with
// button 4.
bool hotkey_shortcut_down(int shortcut, int code) {
    sdl3::Gamepad* pad = g_players[0].gamepad;
    if (code <= 0 || !pad) return false;
    bool back = sdl3::GetGamepadButton(pad, sdl3::kButtonBack);
    if (code <= 99) return back && sdl3::GetGamepadButton(pad, code - 1);
    if (code <= 999) {
        // Each axis takes two codes and the low bit picks the direction: 105 gives 52 - 50 = axis
        // 2 in the positive direction, 104 the same axis in the negative. Codes from 112 give axis
        // 6 or more and are refused.
        int axis = (code >> 1) - 50;
        if (!back || axis < 0 || axis > 5) return false;
        int v = sdl3::GetGamepadAxis(pad, axis);
        return (code & 1) ? v > kAxisShortcutThreshold : v < -kAxisShortcutThreshold;
    }
    // Bit i stands for button i, so 1144 leaves 144, which is buttons 4 and 7. An empty mask is
    // refused, since the loop below would find nothing missing and report it as held.
    uint32_t chord = uint32_t(code - 1000);
    if (chord == 0 || (chord >> 26) != 0) return false;
    // Clearing the lowest set bit leaves zero only for one button: 16 & 15 is 0, but 144 & 143 is
    // 128. A lone button needs permission or Back; a longer chord needs neither.
    bool single = (chord & (chord - 1)) == 0;
    if (single && !shortcut_direct(shortcut) && !back) return false;
    // Extra buttons held beside the chord do not matter. The upper limit matches the 26-bit check
    // above.
    for (int i = 0; i <= 25; ++i)
        if (((chord >> i) & 1) && !sdl3::GetGamepadButton(pad, i)) return false;
    return true;
}

// The event enters SDL's queue, so it meets the same mouse policy, input sink and hotkeys as a
// real key at a later drain. A result of 1 means queued, not acted on.
int psx_debug_push_host_key(const char* name, int down) {
    int sc = sdl3::GetScancodeFromName(name ? name : "");
    if (!sc) return 0;
    sdl3::Event e;
    e.type = down ? sdl3::kEventKeyDown : sdl3::kEventKeyUp;
    e.scancode = sc;
    e.key = sdl3::GetKeyFromScancode(sc);
    e.window_id = sdl3::GetWindowID(host_game_window());
    e.down = down ? 1 : 0;
    return sdl3::PushEvent(e) ? 1 : 0;
}

int psx_debug_push_host_button(const char* name, int down) {
    int b = sdl3::GetGamepadButtonFromString(name ? name : "");
    // Zero is a valid button here, so only a negative lookup fails, unlike the scancode lookup
    // above.
    if (b < 0) return 0;
    sdl3::Event e;
    e.type = down ? sdl3::kEventGamepadButtonDown : sdl3::kEventGamepadButtonUp;
    e.which = g_players[0].instance;
    e.button = b;
    e.down = down ? 1 : 0;
    return sdl3::PushEvent(e) ? 1 : 0;
}

// Moves the pointer first, then sends either a wheel step or a full click of button 1; a nonzero
// wheel therefore means no click.
int psx_debug_push_host_mouse(int x, int y, int wheel) {
    // Kept where the float events carry them exactly and SDL's int fields
    // take them back (a debug request may send any int).
    constexpr int kLimit = 1 << 24;
    auto clamp = [](int v) { return v < -kLimit ? -kLimit : v > kLimit ? kLimit : v; };
    x = clamp(x);
    y = clamp(y);
    wheel = clamp(wheel);
    uint32_t win = sdl3::GetWindowID(host_game_window());
    sdl3::Event m;
    m.type = sdl3::kEventMouseMotion;
    m.window_id = win;
    m.x = float(x);
    m.y = float(y);
    bool ok = sdl3::PushEvent(m);
    if (wheel != 0) {
        sdl3::Event w;
        w.type = sdl3::kEventMouseWheel;
        w.window_id = win;
        w.x = float(x);
        w.y = float(y);
        w.wheel_y = float(wheel);
        // The push stands left of the && so that it still happens after an earlier failure, while
        // the result remembers that failure.
        ok = sdl3::PushEvent(w) && ok;
    } else {
        // Press and release are queued back to back, so no button is left held.
        for (int down = 1; down >= 0; --down) {
            sdl3::Event b;
            b.type = down ? sdl3::kEventMouseButtonDown : sdl3::kEventMouseButtonUp;
            b.window_id = win;
            b.button = 1;
            b.down = uint8_t(down);
            b.x = float(x);
            b.y = float(y);
            ok = sdl3::PushEvent(b) && ok;
        }
    }
    return ok ? 1 : 0;
}

int psx_debug_toggle_key(const char*, char* out, size_t out_len) {
    static const char kMsg[] = "unavailable (debug tools not built)";
    // The text takes 36 bytes with its terminator; a smaller buffer is left untouched, not filled
    // with a cut string.
    if (out && out_len >= sizeof kMsg) std::memcpy(out, kMsg, sizeof kMsg);
    return 0;
}
