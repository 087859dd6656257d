// The save-state menu and rewind browser pause loops, the slot submit and
// the input guard that keeps the key or button that closed a menu from
// reaching the game.
#include "runtime/host/host_pause_menus.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/core/core_hooks.h"
#include "runtime/mods/mod_netplay_profile.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/starvation_ring.h"
#include "runtime/host/host_events.h"
#include "runtime/host/host_frame.h"
#include "runtime/host/host_keymap.h"
#include "runtime/host/host_menu.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_services.h"
#include "runtime/host/host_video.h"
#include "runtime/platform/host_time.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/input_config.h"
#include "runtime/sio/jogcon_ffb.h"
#include "runtime/sio/keybinds.h"
#include "runtime/sio/local_mouse.h"
#include "runtime/sio/player_input.h"
#include "runtime/sio/sio_host_hooks.h"
#include "runtime/state/psx_rewind.h"
#include "runtime/state/psx_savestate_menu.h"
#include "runtime/state/savestate.h"

// Each pause loop blocks its caller until its menu closes, and meanwhile polls input, services the
// host and sleeps between passes. In the save-state menu, key events and the pad poll both lead to
// savestate_menu_submit, which checks title, role and slot before the request goes to the
// save-state code or the netplay core. On leaving, a loop arms a time window that the input side
// queries through g_sio_host_hooks, so presses still held stay away from the game. The state is
// plain file-level data without locks, so everything here must run on one thread.
int32_t savestate_menu_slot = 0;
// Key value that opened the menu, or 0. Until its key-up arrives, further key-downs of that key
// are ignored.
int32_t savestate_menu_open_key = 0;
// Step asked for by an arrow key-down: -1, 0 or 1. The next pad poll uses it up, so a tap shorter
// than one pass still moves the selection.
int32_t savestate_menu_key_direction = 0;
// Set on opening and dropped by the first poll that finds the pad shortcut released.
int32_t savestate_menu_ignore_toggle_release = 0;

// Start and end of the release phase, in milliseconds of the host clock. An end of 0 means that no
// guard is armed.
uint64_t g_savestate_input_guard_min_until = 0;
uint64_t g_savestate_input_guard_max_until = 0;

namespace {

// Scancodes index the keyboard state array; they are not the key values that menu_key_down
// compares with characters.
constexpr int kScanL = 15, kScanReturn = 40, kScanEscape = 41, kScanBackspace = 42, kScanSpace = 44;
constexpr int kScanRight = 79, kScanLeft = 80, kScanDown = 81, kScanUp = 82, kScanKpEnter = 88;
// Bits of the active-low pad word: a clear bit means pressed.
constexpr uint16_t kPadSelect = 1u << 0, kPadR3 = 1u << 2, kPadUp = 1u << 4, kPadRight = 1u << 5,
                   kPadDown = 1u << 6, kPadLeft = 1u << 7, kPadCircle = 1u << 13, kPadCross = 1u << 14,
                   kPadSquare = 1u << 15;
constexpr int kStepRepeatMs = 160;
// About half of the 32767 an axis can reach, so a stick resting off centre does not step.
constexpr int kStickThreshold = 16000;

bool s_menu_open = false;
// Holds at most 95 characters; snprintf cuts longer messages, while the on-screen display still
// gets the full text.
char s_last_message[96] = {};

uint64_t default_now() { return sdl3::GetTicks(); }
PauseMenuHooks s_hooks = {default_now, psx_host_sleep_ms, psx_sim_locked, psx_core_netplay_is_host};

// Navigation memory of the pad poll; lives across openings.
struct NavMemory {
    // Direction of the last step, back to 0 on release so that the next push steps at once.
    int held_dir = 0;
    uint64_t last_step_ms = 0;
    // Levels seen by the previous poll. An action fires only when its level goes from up to down,
    // so a held button submits once.
    bool toggle = false, cancel = false, save = false, load = false;
};
NavMemory s_nav;

void message(const char* text, int ms) {
    std::snprintf(s_last_message, sizeof s_last_message, "%s", text);
    host_osd_push(text, ms);
}

// The state pointer may be null; key() then reports every key as up.
const uint8_t* keys() { return player_input_keyboard_state(); }
bool key(int scancode) {
    const uint8_t* k = keys();
    return k && k[scancode];
}

bool netplay_active() { return s_hooks.netplay_active() != 0; }

// A match's answer to a save or load request: taken, or the player is told
// why not (a request still settling leaves this one undone).
int netplay_request(int answer) {
    if (answer == kNetplayRequestBusy) message("Busy: the last save or load is still settling", 1500);
    if (answer == kNetplayRequestRefused) message("This save state cannot be used in this match", 1500);
    return answer == kNetplayRequestTaken ? 1 : 0;
}
// The role is asked only during a match, so outside one nobody counts as a guest.
bool netplay_guest() { return netplay_active() && s_hooks.netplay_is_host() == 0; }
bool savestates_blocked() { return savestate_title_blocked() || !psx_mod_netplay_savestates_supported(); }

// Player 1's pad word (active low) and left stick X.
uint16_t p1_pad_word(int* stick_x) {
    PlayerInput& p = g_players[0];
    *stick_x = 0;
    // The keyboard has no stick, so stick_x stays 0 and only the key bindings steer.
    if (p.kind == kPlayerKeyboard) return psx_keybinds_pad_word(keys(), 1);
    if (p.kind == kPlayerGamepad && p.gamepad) {
        *stick_x = sdl3::GetGamepadAxis(p.gamepad, 0);
        return uint16_t(controller_pad_buttons(controller_map_for(&p), p.gamepad, 0, p.deadzone, g_p1_claimed_buttons));
    }
    // All bits set means nothing pressed, which is the right answer for a slot without a usable
    // device.
    return 0xFFFF;
}

void arm_guard(uint64_t now) {
    // Closed at 1000, the guard blocks everything until 1090, then only while something is still
    // held, and ends at 1700 at the latest even if a button is stuck.
    g_savestate_input_guard_min_until = now + 90;
    g_savestate_input_guard_max_until = now + 700;
}

// No new force levels are computed while a loop holds the guest, so an effect left running would
// go on through the whole pause. The stored levels go to 0 to match the stopped motor.
void stop_force_feedback() {
    for (int i = 0; i < kPlayerSlots; ++i) {
        PlayerInput& p = g_players[i];
        PsxJogconHapticBackend backend{};
        psx_jogcon_haptic_backend(&backend, &p.jogcon_haptic);
        if (p.force_active && backend.stop) backend.stop(backend.context);
        p.force_active = 0;
        p.last_constant_level = 0;
        p.last_spring_level = 0;
    }
}

// Ends the process from inside the nested loop and does not return, so the callers need no path
// for unwinding a half-open menu.
void quit_now() {
    psx_crash_trace_set_exit_origin("sdl_window_close");
    shutdown_runtime();
    std::fflush(stdout);
    std::exit(0);
}

// Quit and gamepad hot-plug, shared by both loops; true when handled.
bool common_event(const sdl3::Event& e) {
    if (e.type == sdl3::kEventQuit) quit_now();
    if (e.type == sdl3::kEventGamepadAdded) {
        refresh_player_devices();
        return true;
    }
    if (e.type == sdl3::kEventGamepadRemoved) {
        // A removal closes the devices of all slots without asking which pad went, so no slot
        // keeps a handle to a vanished one; the refresh then assigns devices anew.
        for (int i = 0; i < kPlayerSlots; ++i) close_player(&g_players[i]);
        refresh_player_devices();
        return true;
    }
    return false;
}

void close_menu() {
    // The flag must fall before the overlay sync, which passes it on; the other way round the
    // overlay would stay up.
    s_menu_open = false;
    savestate_menu_key_direction = 0;
    savestate_menu_sync_overlay();
    message("Save states closed", 800);
}

void select_slot(int slot) {
    savestate_menu_slot = slot;
    savestate_menu_sync_overlay();
}

void menu_key_down(const sdl3::Event& e) {
    // Without the second test, the auto-repeat or a second key-down of the opening key could close
    // the menu before that key was ever released.
    if (e.repeat || (savestate_menu_open_key != 0 && e.key == savestate_menu_open_key)) return;
    int k = e.key;
    // Slots count from 0 but are shown from 1: '5' selects slot 4, '0' slot 9, '-' slot 10 and '='
    // slot 11.
    if (k >= '1' && k <= '9') return select_slot(k - '1');
    if (k == '0') return select_slot(9);
    if (k == '-') return select_slot(10);
    if (k == '=') return select_slot(11);
    if (host_keymap_match_event(SaveStateMenu, e.key, e.scancode, e.mod) || e.scancode == kScanEscape ||
        e.scancode == kScanBackspace)
        return close_menu();
    // Arrows only leave a direction here; the step itself is made in menu_poll_pad, so keys, pad
    // and stick share one repeat timer.
    if (e.scancode == kScanLeft || e.scancode == kScanUp) savestate_menu_key_direction = -1;
    else if (e.scancode == kScanRight || e.scancode == kScanDown) savestate_menu_key_direction = 1;
    else if (k == 's') savestate_menu_submit(1);
    else if (k == 'l') savestate_menu_submit(0);
    else if (e.scancode == kScanReturn || e.scancode == kScanSpace) savestate_menu_submit((e.mod & sdl3::kModShift) != 0);
}

// One pad poll of the open menu.
void menu_poll_pad(uint64_t now) {
    // Merges keyboard, pad and stick into one direction, handles the button edges, then steps the
    // slot.
    int stick = 0;
    uint16_t w = p1_pad_word(&stick);
    auto held = [w](uint16_t bit) { return (w & bit) == 0; };
    bool prev = savestate_menu_key_direction < 0 || key(kScanLeft) || key(kScanUp) || held(kPadUp) ||
                held(kPadLeft) || stick < -kStickThreshold;
    bool next = savestate_menu_key_direction > 0 || key(kScanRight) || key(kScanDown) || held(kPadRight) ||
                held(kPadDown) || stick > kStickThreshold;
    // Used up at once, or a single tap would go on stepping for ever. A key that is still down is
    // seen through the keyboard state instead.
    savestate_menu_key_direction = 0;

    bool toggle = false;
    PlayerInput& p1 = g_players[0];
    int code = host_pad_hotkey_code(kShortcutSaveStateMenu);
    if (p1.kind == kPlayerGamepad && p1.gamepad && code != 0) toggle = hotkey_shortcut_down(kShortcutSaveStateMenu, code);
    // The shortcut that opened the menu is usually still held in the first polls. It counts as up
    // until it has really been released, otherwise it would close the menu it just opened.
    if (savestate_menu_ignore_toggle_release) {
        if (!toggle) savestate_menu_ignore_toggle_release = 0;
        toggle = false;
    }
    bool toggle_edge = toggle && !s_nav.toggle;
    s_nav.toggle = toggle;

    bool cross = held(kPadCross), square = held(kPadSquare);
    // The shortcut enters as an edge and circle as a level; the comparison with s_nav.cancel below
    // turns circle into an edge too.
    bool cancel = held(kPadCircle) || toggle_edge;
    if (cross && !s_nav.load) savestate_menu_submit(0);
    if (square && !s_nav.save) savestate_menu_submit(1);
    if (cancel && !s_nav.cancel && s_menu_open) close_menu();
    // Stored before the early return, so the press that closed the menu is remembered: if the menu
    // opens again with cross still down, it does not load a second time.
    s_nav.load = cross;
    s_nav.save = square;
    s_nav.cancel = cancel;

    if (!s_menu_open) return;
    // With both directions held, next wins.
    int dir = next ? 1 : prev ? -1 : 0;
    if (dir == 0) {
        s_nav.held_dir = 0;
        return;
    }
    // A new direction steps at once, the same one again only after 160 ms: held from 1000, it
    // steps in the first polls at or after 1160 and then about 160 ms after each step.
    if (dir != s_nav.held_dir || now - s_nav.last_step_ms >= uint64_t(kStepRepeatMs)) {
        // Adding the slot count keeps the left side from going negative: from slot 0, a step of -1
        // lands on the last slot instead of -1.
        savestate_menu_slot = (savestate_menu_slot + dir + kSavestateMenuSlots) % kSavestateMenuSlots;
        savestate_menu_sync_overlay();
        s_nav.held_dir = dir;
        s_nav.last_step_ms = now;
    }
}

void begin_pause() {
    stop_force_feedback();
    psx_local_mouse_begin(sdl_window, 0);
    psx_local_mouse_reset();
}

// Arms the guard again even if a load already did, so its window counts from the end of the pause
// and not from the button press.
void end_pause() {
    psx_local_mouse_reset();
    arm_guard(s_hooks.now_ms());
}

}  // namespace

// Starts from the defaults on each call, so hooks never add up: a call that sets only now_ms also
// drops a sleep_ms set earlier.
void pause_menus_set_hooks(const PauseMenuHooks* hooks) {
    PauseMenuHooks d = {default_now, psx_host_sleep_ms, psx_sim_locked, psx_core_netplay_is_host};
    s_hooks = d;
    if (!hooks) return;
    if (hooks->now_ms) s_hooks.now_ms = hooks->now_ms;
    if (hooks->sleep_ms) s_hooks.sleep_ms = hooks->sleep_ms;
    if (hooks->netplay_active) s_hooks.netplay_active = hooks->netplay_active;
    if (hooks->netplay_is_host) s_hooks.netplay_is_host = hooks->netplay_is_host;
}

const char* pause_menus_last_message() { return s_last_message; }

bool host_savestate_menu_open() { return s_menu_open; }

// Changes state only; the overlay is not synced here. A key of 0 means that no key has to be
// released before keys count again.
void host_savestate_menu_set_open(bool open, int32_t key) {
    s_menu_open = open;
    if (open) {
        savestate_menu_open_key = key;
        savestate_menu_ignore_toggle_release = 1;
    } else {
        savestate_menu_key_direction = 0;
    }
}

void savestate_menu_sync_overlay() {
    const char* text = nullptr;
    // The block by title or mode comes before the role, as it holds for the host too. A null text
    // tells the overlay that saving and loading are possible.
    if (savestates_blocked()) text = "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
    else if (netplay_guest()) text = "ONLY THE NETPLAY HOST CAN SAVE OR LOAD";
    psx_savestate_menu_set_unavailable(text);
    psx_savestate_menu_set_state(s_menu_open ? 1 : 0, savestate_menu_slot);
}

// Runs the checks that fit the request, reports a failed one on screen and returns 0. The menu
// closes only for an accepted request, so after a refusal the player can pick another slot.
int savestate_menu_submit(int save) {
    int slot = savestate_menu_slot;
    if (savestates_blocked()) {
        message("Save states are unavailable in this game mode", 1800);
        return 0;
    }
    int accepted = 0;
    if (save) {
        if (netplay_guest()) {
            message("Save states are host-only in netplay", 1500);
            return 0;
        }
        accepted = netplay_active() ? netplay_request(psx_core_netplay_request_save(slot)) : savestate_request_save(slot);
    } else {
        // The slot is checked before the role, so a netplay guest who picks an empty slot is told
        // that it is empty.
        if (!savestate_slot_exists(slot)) {
            char text[48];
            std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
            message(text, 1200);
            return 0;
        }
        psx_local_mouse_reset();
        // Armed before the request is made, so the confirming press is covered even when the load
        // is refused afterwards.
        arm_guard(s_hooks.now_ms());
        if (netplay_guest()) {
            message("Save states are host-only in netplay", 1500);
            return 0;
        }
        accepted = netplay_active() ? netplay_request(psx_core_netplay_request_load(slot)) : savestate_request_load(slot);
    }
    if (accepted && s_menu_open) {
        // Closed directly and not through close_menu, which would replace the last message with
        // "Save states closed".
        s_menu_open = false;
        savestate_menu_sync_overlay();
    }
    return accepted ? 1 : 0;
}

bool savestate_input_guard_active() {
    if (g_savestate_input_guard_max_until == 0) return false;
    // The times are compared as signed 32-bit differences, which stay right when the millisecond
    // count wraps after about 49.7 days. With an end of 1700 and now at 1650 the difference is
    // -50, so the guard still stands.
    uint32_t now = uint32_t(s_hooks.now_ms());
    auto clear = [] {
        g_savestate_input_guard_min_until = 0;
        g_savestate_input_guard_max_until = 0;
        return false;
    };
    if (int32_t(now - uint32_t(g_savestate_input_guard_max_until)) >= 0) return clear();
    if (int32_t(now - uint32_t(g_savestate_input_guard_min_until)) < 0) return true;
    // After the minimum time the guard lasts only as long as something is held: first the confirm
    // and load keys and player 1's bindings, then the pads.
    bool held = key(kScanReturn) || key(kScanKpEnter) || key(kScanSpace) || key(kScanL) ||
                psx_keybinds_pad_word(keys(), 1) != 0xFFFF;
    if (!held) {
        sdl3::JoystickID ids[16];
        int n = sdl3::GetJoysticks(ids, 16);
        // Button states are refreshed here because this can run without an event poll just before
        // it.
        sdl3::UpdateGamepads();
        for (int i = 0; i < n && !held; ++i) {
            if (!sdl3::IsGamepad(ids[i])) continue;
            sdl3::Gamepad* pad = nullptr;
            // A pad that a player already has open is read through that handle, which must stay
            // open afterwards.
            for (PlayerInput& p : g_players)
                if (p.gamepad && p.instance == ids[i]) pad = p.gamepad;
            // A pad no player holds is opened for the test only.
            sdl3::Gamepad* opened = pad ? nullptr : sdl3::OpenGamepad(ids[i]);
            if (opened) pad = opened;
            if (!pad) continue;
            // Looks at button indices 0 to 25 only; sticks and triggers do not prolong the guard.
            for (int b = 0; b < 26 && !held; ++b) held = sdl3::GetGamepadButton(pad, b);
            // Closes only the handle opened above, on each round, so repeated polls leave none
            // behind.
            if (opened) sdl3::CloseGamepad(opened);
        }
    }
    // The first poll that finds everything released clears both times, so a later press passes
    // until the guard is armed again.
    return held ? true : clear();
}

// The input side asks whether the menu is open and whether the guard holds
// the pads: first the guard's fixed minimum and maximum, then the release
// of what closed the menu.
static const bool s_sio_hooks_installed = [] {
  g_sio_host_hooks.savestate_menu_open = host_savestate_menu_open;
  g_sio_host_hooks.input_guard_active = [] {
    // Cheap tests come first: devices are queried only between the minimum and the maximum, not on
    // each input read.
    if (!g_savestate_input_guard_max_until && !g_savestate_input_guard_min_until) return false;
    uint64_t now = sdl3::GetTicks();
    if (now >= g_savestate_input_guard_max_until) {
      g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
      return false;
    }
    if (now < g_savestate_input_guard_min_until) return true;
    return savestate_input_guard_active();
  };
  return true;
}();

// Drains all waiting events before the poll, so the poll sees the latest key and pad state
// together with any direction a key-down left behind.
void savestate_menu_host_pause_loop() {
    begin_pause();
    while (s_menu_open) {
        sdl3::Event e;
        while (sdl3::PollEvent(&e)) {
            if (common_event(e)) continue;
            if (e.type == sdl3::kEventKeyUp && savestate_menu_open_key != 0 && e.key == savestate_menu_open_key)
                savestate_menu_open_key = 0;
            else if (e.type == sdl3::kEventKeyDown && s_menu_open)
                menu_key_down(e);
        }
        // An event of this pass may have closed the menu; polling then could still submit a slot.
        if (s_menu_open) menu_poll_pad(s_hooks.now_ms());
        host_pause_service();
        debug_server_poll();
        rewind_pause_present();
        // The guest stands still in here, so the loop itself must report life to the watchdog.
        starvation_watchdog_heartbeat();
        s_hooks.sleep_ms(8);
    }
    end_pause();
}

// Passes on plain held levels, with neither edges nor the 160 ms repeat; s_nav is not touched, so
// the two menus do not disturb each other.
void rewind_poll_nav(uint32_t now_ms) {
    int stick = 0;
    uint16_t w = p1_pad_word(&stick);
    auto held = [w](uint16_t bit) { return (w & bit) == 0; };
    int left = key(kScanLeft) || held(kPadLeft) || stick < -kStickThreshold;
    int right = key(kScanRight) || held(kPadRight) || stick > kStickThreshold;
    int confirm = key(kScanReturn) || key(kScanSpace) || held(kPadCross);
    int cancel = key(kScanEscape) || key(kScanBackspace) || held(kPadSelect) || held(kPadR3) || held(kPadCircle);
    psx_rewind_nav_held(left, right, confirm, cancel, now_ms);
}

void rewind_host_pause_loop() {
    begin_pause();
    while (psx_rewind_is_open()) {
        // Without a window there are no events to drain and no frame to present; navigation, debug
        // server and heartbeat still run, so a session can be steered and closed remotely.
        if (g_headless) {
            rewind_poll_nav(uint32_t(s_hooks.now_ms()));
            debug_server_poll();
            starvation_watchdog_heartbeat();
            s_hooks.sleep_ms(1);
            continue;
        }
        sdl3::Event e;
        while (sdl3::PollEvent(&e)) {
            if (common_event(e)) continue;
            // The shortcut that opens the browser also closes it. Repeats are dropped, or a held
            // key would flip it open and shut.
            if (e.type == sdl3::kEventKeyDown && !e.repeat && host_keymap_match_event(Rewind, e.key, e.scancode, e.mod))
                psx_rewind_toggle();
        }
        uint32_t now = uint32_t(s_hooks.now_ms());
        rewind_poll_nav(now);
        psx_rewind_present_tick(now);
        host_pause_service();
        debug_server_poll();
        rewind_pause_present();
        starvation_watchdog_heartbeat();
        s_hooks.sleep_ms(8);
    }
    end_pause();
}

int psx_mod_set_rewind_blocked(int blocked) { return psx_rewind_set_title_blocked(blocked); }
