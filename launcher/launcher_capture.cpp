// Input sources and binding capture (see launcher_capture.h).
#include "launcher/launcher_capture.h"

#include "launcher/binds/binds_text.h"
#include "launcher/launcher_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// These names serve when a profile has no button table of its own. The 12 entries match the button
// count that the counting helpers below return for a model without a profile.
const char* const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
// The position of a name is its hotkey index. The shortcut table also pairs an assist action with
// a hotkey by comparing these exact strings, so rewording an entry here breaks that pairing unless
// the action's label changes with it.
const char* const kHotkeyNames[kLauncherHotkeys] = {
    "Fullscreen",    "Reset",         "Pause",          "Pause (dimmed)", "Fast-forward",      "Window bigger",
    "Window smaller", "Volume up",    "Volume down",    "FPS readout",    "Toggle renderer",   "Solar level up",
    "Solar level down", "Resume live solar", "Rewind", "Save states menu", "Open launcher", "Fast-forward toggle",
};

// Run on a player index before it reaches a per-player array: -1 becomes 0 and anything past the
// last player becomes the last.
int clamp_player(int player) { return std::clamp(player, 0, kLauncherPlayers - 1); }

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx"); }

// The button count a capture may start for: the profile's, pad modes left out.
int capture_button_count(const LauncherModel* m) {
    // This limit ignores the pad mode, so a capture may start for a button that the player's
    // current mode lacks. The launcher_model_set_captured_ functions check the mode's own count
    // again and store nothing in that case.
    return m->profile ? std::clamp(m->profile->pad_button_count, 0, kLauncherBindButtons) : 12;
}

// The button count of a player, with the profile's pad-mode table consulted
// for the mode of player 1 or 2.
int player_button_count(const LauncherModel* m, int player) {
    if (!m->profile) return 12;
    int count = m->profile->pad_button_count;
    if (m->profile->pad_modes) {
        // Only two modes are consulted: player indices 1 and up all read entry 1.
        const int mode = m->settings.pad_mode[std::clamp(player, 0, 1)];
        // A mode id that is not in the table leaves the profile's plain pad_button_count in force.
        for (int i = 0; i < m->profile->pad_mode_count; ++i)
            if (m->profile->pad_modes[i].id == mode) {
                count = m->profile->pad_modes[i].button_count;
                break;
            }
    }
    // The count comes from profile data, so it is limited to the length of the binding arrays that
    // callers index with it.
    return std::clamp(count, 0, kLauncherBindButtons);
}

// A keyboard plays D-Pad and a gamepad Analog, unless the profile has its
// own mode table or the player cannot choose.
void pad_mode_follows_source(LauncherModel* m, int player) {
    if (!m->pad_modes_enabled || !m->pad_mode_selectable || (m->profile && m->profile->pad_modes)) return;
    // The source is read from the settings, so callers must write player_source before calling.
    // Source 0 leaves the mode as it was.
    const int source = m->settings.player_source[player];
    if (source == 1) m->settings.pad_mode[player] = 2;
    else if (source == 2) m->settings.pad_mode[player] = 1;
}

// The live instance, the stored slot, the name and the id describe one pad and are dropped
// together; a leftover id would still match a connected pad in the controller view.
void clear_pad(LauncherModel* m, int player) {
    m->gamepad_instance[player] = 0;
    m->settings.gamepad_slot[player] = 0;
    m->gamepad_name[player][0] = '\0';
    m->settings.gamepad_id[player][0] = '\0';
}

// Decides whether Map All asks for pad inputs or for keys. A gamepad without an id counts as a
// keyboard here, which agrees with the view's choice between its two PlayStation tables.
bool gamepad_with_id(const LauncherModel* m, int player) {
    return m->settings.player_source[player] == 2 && m->settings.gamepad_id[player][0];
}

}  // namespace

// ---- Sources and settings -------------------------------------------------------------

void launcher_model_set_source(LauncherModel* m, int player, int source, unsigned instance, const char* name,
                               const char* id) {
    if (!m) return;
    const int p = clamp_player(player);
    source = source < 0 ? 0 : std::min(source, 2);
    m->settings.player_source[p] = source;
    if (source == 2) {
        m->gamepad_instance[p] = int32_t(instance);
        // The stored slot is the instance plus one, so that 0 can mean no pad: instance 3 is saved
        // as 4.
        m->settings.gamepad_slot[p] = int32_t(instance + 1);
        binds_text::copy(m->gamepad_name[p], sizeof m->gamepad_name[p], name ? name : "Gamepad");
        // With an empty id the player still has a gamepad source, but gamepad_with_id is false and
        // Map All then captures keys.
        binds_text::copy(m->settings.gamepad_id[p], sizeof m->settings.gamepad_id[p], id ? id : "");
    } else {
        clear_pad(m, p);
    }
    pad_mode_follows_source(m, p);
}

void launcher_model_set_mouse_source(LauncherModel* m, int on) {
    if (!m || !m->mouse_supported) return;
    m->settings.player_source[0] = 1;
    clear_pad(m, 0);
    pad_mode_follows_source(m, 0);
    // The mouse is a flag beside source 1, not a source of its own. launcher_model_set_source does
    // not touch the flag, so choosing the keyboard there later keeps the last mouse choice.
    m->settings.keyboard_mouse = on ? 1 : 0;
}

int launcher_model_cycle_player_src(LauncherModel* m, int player) {
    if (!m) return 0;
    const int p = clamp_player(player);
    // A source outside 0..2 (a hand-edited record) restarts the cycle.
    const int current = std::clamp(m->settings.player_source[p], 0, 2);
    // The order is none, keyboard, gamepad, none: 0, 1, 2, 0. Only the number changes; the pad's
    // name and id stay stored, so coming round to 2 picks up the earlier pad.
    m->settings.player_source[p] = (current + 1) % 3;
    pad_mode_follows_source(m, p);
    return m->settings.player_source[p];
}

void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode) {
    if (!m || !m->pad_modes_enabled || !m->pad_mode_selectable) return;
    const int p = std::clamp(player, 0, 1);
    // With a mode table, only an id listed in it is accepted. Any other value leaves the setting
    // alone instead of being clamped, since the ids need not be consecutive.
    if (m->profile && m->profile->pad_modes) {
        for (int i = 0; i < m->profile->pad_mode_count; ++i)
            if (m->profile->pad_modes[i].id == mode) {
                m->settings.pad_mode[p] = mode;
                return;
            }
        return;
    }
    if (m->settings.player_source[p] == 1) {
        if (mode == 2) m->settings.pad_mode[p] = 2;  // a keyboard has no analog sticks
        return;
    }
    // Without a table the modes are 1 and 2, and other values go to the nearer one: -1 and 0 give
    // 1, 5 gives 2.
    m->settings.pad_mode[p] = mode < 0 ? 1 : std::clamp(mode, 1, 2);
}

int launcher_model_active_button_count(const LauncherModel* m, int player) {
    return m ? player_button_count(m, clamp_player(player)) : 0;
}

void launcher_model_set_deadzone(LauncherModel* m, int player, int percent) {
    if (m) m->settings.player_deadzone[clamp_player(player)] = std::clamp(percent, 0, 100);
}

void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta) {
    if (!m) return;
    const int p = clamp_player(player);
    // The sum is clamped, not the step: 95 plus 10 stores 100, and 3 minus 5 stores 0.
    m->settings.player_deadzone[p] = std::clamp(m->settings.player_deadzone[p] + delta, 0, 100);
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value) {
    if (m) m->settings.mouse_sensitivity = std::clamp(value, 0.01f, 0.5f);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
    // Writes exactly 0 or 1, so any other nonzero value in the record becomes 0 at the first
    // toggle.
    if (m) m->settings.mouse_invert_x = m->settings.mouse_invert_x ? 0 : 1;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
    if (m) m->settings.mouse_invert_y = m->settings.mouse_invert_y ? 0 : 1;
}

void launcher_model_set_mouse_bind(LauncherModel* m, int button, int input) {
    if (!m || button < 0 || button > 2) return;
    // Every negative input is stored as -1, the value for no button. There is no upper limit here;
    // the view shows "None" for an index beyond the profile's buttons.
    m->settings.mouse_binds[button] = input < 0 ? -1 : input;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value) {
    if (m && m->gyro_supported) m->settings.gyro_sensitivity = std::clamp(value, 0.25f, 4.0f);
}

void launcher_model_request_skip_toggle(LauncherModel* m) {
    if (!m) return;
    if (m->settings.skip_launcher) m->settings.skip_launcher = 0;
    else m->skip_confirm_open = true;
}

void launcher_model_skip_confirm(LauncherModel* m) {
    if (!m) return;
    m->settings.skip_launcher = 1;
    m->skip_confirm_open = false;
}

void launcher_model_skip_cancel(LauncherModel* m) {
    if (m) m->skip_confirm_open = false;
}

// ---- Capture --------------------------------------------------------------------------

void launcher_model_begin_capture(LauncherModel* m, int button) { launcher_model_begin_capture_slot(m, button, 0); }

// Starts a key capture and ends a hotkey or camera capture, so that the next input has one
// destination. The Map All fields are left alone because launcher_model_begin_map_all sets them
// before it gets here.
void launcher_model_begin_capture_slot(LauncherModel* m, int button, int slot) {
    if (!m || button < 0 || button >= capture_button_count(m)) return;
    m->capture_button = button;
    m->capture_active = true;
    // Slot 1 is the alternate key; any other number means the primary slot.
    m->capture_slot = slot == 1 ? 1 : 0;
    m->capture_accepts_mouse = true;
    m->capture_pad = false;
    m->capture_assist = false;
    m->hotkey_capture_active = false;
    m->camera_capture_active = false;
}

// A valid button starts a new pad capture. An invalid one, such as -1, switches a capture that is
// already running from key to pad input and does nothing when none is running.
void launcher_model_begin_pad_capture(LauncherModel* m, int button) {
    if (!m) return;
    if (button >= 0 && button < capture_button_count(m)) {
        launcher_model_begin_capture(m, button);
        // This must follow the call above, which resets capture_pad to false.
        m->capture_pad = true;
    } else if (m->capture_active) {
        m->capture_pad = true;
    }
}

void launcher_model_begin_map_all(LauncherModel* m) {
    // The walk uses the PlayStation binding order, so it is refused on other profiles.
    if (!m || !is_psx(m)) return;
    m->map_all_active = true;
    // Starts without waiting for a release. A caller that finds the pad still held sets this flag
    // after the call, because setting it earlier would be undone here.
    m->map_all_wait_release = false;
    m->map_all_step = 0;
    const int first = kPsxGamepadBindOrder[0];
    if (gamepad_with_id(m, clamp_player(m->current_player))) launcher_model_begin_pad_capture(m, first);
    else launcher_model_begin_capture(m, first);
}

void launcher_model_map_all_advance(LauncherModel* m) {
    if (!m || !m->map_all_active) return;
    ++m->map_all_step;
    // Steps run from 0 to the count minus one: with 24 buttons, step 23 becomes 24 and the walk
    // ends. The capture has to be closed here too, since the frame loop calls this function in
    // place of launcher_model_cancel_capture.
    if (m->map_all_step > kPsxPadButtonCount - 1) {
        m->map_all_wait_release = false;
        m->map_all_step = 0;
        m->capture_active = false;
        m->capture_pad = false;
        m->map_all_active = false;
        return;
    }
    const int button = kPsxGamepadBindOrder[m->map_all_step];
    // The source is tested again at each step, so the kind of capture follows the player's present
    // source.
    if (gamepad_with_id(m, clamp_player(m->current_player))) {
        // The input that completed the last step is probably still held.
        m->map_all_wait_release = true;
        launcher_model_begin_pad_capture(m, button);
    } else {
        m->map_all_wait_release = false;
        launcher_model_begin_capture(m, button);
    }
}

void launcher_model_begin_assist_capture(LauncherModel* m, int action, int pad) {
    if (!m || action < 0 || action >= m->assist_action_count) return;
    m->capture_active = true;
    m->capture_assist = true;
    m->capture_pad = pad != 0;
    // In an assist capture this field holds an action index, not a pad button. Whoever reads it
    // must look at capture_assist first.
    m->capture_button = action;
    m->capture_slot = 0;
    m->hotkey_capture_active = false;
}

void launcher_model_set_captured_key(LauncherModel* m, int key_code) {
    // A key that arrives during a pad capture is dropped. The capture stays open after a
    // successful store; ending it is the caller's task.
    if (!m || !m->capture_active || m->capture_pad) return;
    const int b = m->capture_button;
    // Assist comes first because the index then belongs to the shared assist bindings; used below,
    // it would overwrite a button of the current player.
    if (m->capture_assist) {
        if (b >= 0 && b < m->assist_action_count) m->settings.assist_key_binds[b] = key_code;
        return;
    }
    const int p = clamp_player(m->current_player);
    // The button is checked against the player's count at this moment, as the pad mode may have
    // changed since the capture began. Key code 0 clears the binding.
    if (b >= 0 && b < player_button_count(m, p)) m->settings.key_binds[p][b] = key_code;
}

void launcher_model_set_captured_pad(LauncherModel* m, int pad_code) {
    // The mirror of the key version: a pad code is taken only by a capture that asked for pad
    // input.
    if (!m || !m->capture_active || !m->capture_pad) return;
    const int b = m->capture_button;
    if (m->capture_assist) {
        if (b >= 0 && b < m->assist_action_count) m->settings.assist_pad_binds[b] = pad_code;
        return;
    }
    const int p = clamp_player(m->current_player);
    if (b >= 0 && b < player_button_count(m, p)) m->settings.pad_binds[p][b] = pad_code;
}

int launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int action, int button) {
    // The limit keeps the shift below within 32 bits; an invalid button gives 0, the unbound code.
    if (button < 0 || button >= 32) return 0;
    // The chord action gets a mask code even for one button: button 3 gives 1000 + 8 = 1008 here,
    // and 4 for any other action.
    if (m && action == m->assist_chord_action) return int(1000u + (1u << button));
    return button + 1;
}

void launcher_model_cancel_capture(LauncherModel* m) {
    if (!m) return;
    m->capture_active = false;
    m->capture_assist = false;
    m->capture_pad = false;
    // Cancelling a step also ends the whole Map All walk. Hotkey and camera captures are not
    // affected; they have their own cancel functions.
    m->map_all_active = false;
    m->map_all_wait_release = false;
    m->map_all_step = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey) {
    if (!m || hotkey < 0 || hotkey >= kLauncherHotkeys) return;
    // The other two captures are closed first so that the next key has only one possible receiver.
    m->capture_active = false;
    m->camera_capture_active = false;
    m->hotkey_capture_active = true;
    m->hotkey_capture_index = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
    if (m) m->hotkey_capture_active = false;
}

void launcher_model_begin_camera_capture(LauncherModel* m, int action) {
    if (!m || action < 0 || action >= kLauncherCameraActions) return;
    m->capture_active = false;
    m->capture_pad = false;
    m->hotkey_capture_active = false;
    m->camera_capture_active = true;
    m->camera_capture_action = action;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
    if (m) m->camera_capture_active = false;
}

void launcher_model_reset_player_bindings(LauncherModel* m, int player) {
    // Works only when the settings record holds the bindings and a copy of the defaults exists.
    // Bindings kept in the binding store are reset by launcher_binds_reset_player, and the generic
    // table's reset button calls both.
    if (!m || !m->host_binds || !m->has_default_settings) return;
    const int p = clamp_player(player);
    std::memcpy(m->settings.key_binds[p], m->default_settings.key_binds[p], sizeof m->settings.key_binds[p]);
    std::memcpy(m->settings.pad_binds[p], m->default_settings.pad_binds[p], sizeof m->settings.pad_binds[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
    if (!m) return;
    // The sizes are those of the settings arrays, so the default arrays must be at least as long.
    std::memcpy(m->settings.assist_key_binds, m->assist_key_defaults, sizeof m->settings.assist_key_binds);
    std::memcpy(m->settings.assist_pad_binds, m->assist_pad_defaults, sizeof m->settings.assist_pad_binds);
}

// ---- Labels ---------------------------------------------------------------------------

const char* launcher_model_player_src_label(const LauncherModel* m, int player) {
    if (!m) return "None";
    const int p = clamp_player(player);
    const int source = m->settings.player_source[p];
    if (source <= 0) return "None";
    if (source >= 2) {
        const char* name = m->gamepad_name[p];
        // A real name wins. The placeholder "Gamepad" says nothing about the pad, so the id is
        // shown in its place when there is one.
        if (name[0] && std::strcmp(name, "Gamepad") != 0) return name;
        if (m->settings.gamepad_id[p][0]) return m->settings.gamepad_id[p];
        return "Gamepad";
    }
    // The mouse belongs to the first player only; the others read "Keyboard" whatever the flag
    // says.
    return player <= 0 && m->mouse_supported && m->settings.keyboard_mouse ? "Keyboard + Mouse" : "Keyboard";
}

const char* launcher_model_freq_label(const LauncherModel* m) {
    static char text[16];
    std::snprintf(text, sizeof text, "%d Hz", m ? int(m->settings.audio_freq) : 0);
    return text;
}

const char* launcher_model_scale_label(const LauncherModel* m) {
    static char text[8];
    const int scale = m && m->settings.window_scale > 0 ? int(m->settings.window_scale) : 1;
    std::snprintf(text, sizeof text, "%dx", std::min(scale, 999999));  // fits the 8 bytes
    return text;
}

const char* launcher_button_name(int i) { return i >= 0 && i < 12 ? kButtonNames[i] : "?"; }
const char* launcher_hotkey_name(int i) { return i >= 0 && i < kLauncherHotkeys ? kHotkeyNames[i] : "?"; }
const char* launcher_view_name(int i) { return i >= 0 && i < kLauncherNamedViews ? kViewNames[i] : "?"; }

// The flag matters only for "relay_unavailable", where nonzero picks the text about a guest
// without a connection and zero the one about ports.
const char* launcher_model_relay_error_text(const char* code, int flag) {
    if (!code || !*code) return nullptr;
    if (!std::strcmp(code, "ice_not_connected"))
        return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
               "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the "
               "host.";
    if (!std::strcmp(code, "host_relay_unproven"))
        return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to "
               "show connected, then press Play again.";
    if (!std::strcmp(code, "host_relay_spectators"))
        return "A match carried by the host can't include spectators. Remove them and press Play again.";
    if (!std::strcmp(code, "relay_unavailable"))
        return flag ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to "
                      "show connected and remove any spectators."
                    : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was "
                      "found. Check port forwarding/UPnP and remove any spectators.";
    return nullptr;
}
