// The SNES and N64 gamepad profiles of the binding facade (see
// snes_gamepad.h).
#include "launcher/binds/snes_gamepad.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_pad_sources.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

// SNES maps live in config.ini: [GamepadMap] has the list in use for each player, and
// [Controller.<id>] a copy per gamepad. Saving copies the first to the second, applying copies it
// back, and every edit rewrites a whole list of 12 names. The N64 functions at the end use the
// shared input.ini store instead. This table turns a screen button into its position in the list:
// screen button 4 is entry 6 ("B" by default), and 10 and 11 are entries 5 and 4. Each entry
// appears once, so two screen buttons never share one.
const int kSnesUiToGamepadConfig[kSnesGamepadControls] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

namespace {

using binds_text::copy;
using binds_text::iequals;

// In the order of the file's list, not of the screen. Reading starts from these names, so they
// also fill in whatever a short list leaves out.
const char* const kSnesGamepadDefaultControls[kSnesGamepadControls] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};

// Control names of SDL's gamepad buttons, by button number (south, east,
// west, north, back, guide, start, the stick presses, the shoulders, the
// d-pad); the buttons after the d-pad have no SNES name.
const char* const kButtonControl[] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                      "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
// SDL's axis numbers for the two triggers, the only axes that can be bound here.
constexpr int kAxisLeftTrigger = 4, kAxisRightTrigger = 5;
// Room for a full list: 12 names of at most 47 characters and 11 separators of 2 make 586.
constexpr int kMapTextChars = 767;

bool profile_is(const LauncherModel* m, const char* id) {
    return m && m->profile && m->profile->id && !std::strcmp(m->profile->id, id);
}

// Any index other than 1 gives the first player's key, so functions that write check the range
// before they get here.
const char* map_key(int player_index) { return player_index == 1 ? "ControlsP2" : "Controls"; }

void section_of(const char* id, char (&out)[96]) { std::snprintf(out, sizeof out, "Controller.%s", id); }

// A config.ini line as the readers see it: leading spaces and tabs skipped,
// trailing tabs, CRs and spaces stripped.
std::string tidy(const std::string& line) {
    // A carriage return is not skipped at the front. For a line holding only one, a is 0 and b is
    // npos, so the length b - a + 1 wraps to 0 and the result is empty, as for a blank line.
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    size_t b = line.find_last_not_of(" \t\r");
    return line.substr(a, b - a + 1);
}

std::string trim_spaces_tabs(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// Walks config.ini's data lines (comments in comment_chars skipped) and
// calls visit(section, key, value) for every "key = value" line; stops when
// visit returns true. A missing or unreadable file has no lines.
template <class Visit>
void each_entry(const char* comment_chars, Visit visit) {
    // The file is read afresh on each call, so a lookup sees what an earlier write in the same
    // operation has put there.
    std::string data;
    if (!binds_text::read_file(launcher_binds_config_path(), &data)) return;
    std::string section, line;
    size_t start = 0;
    while (binds_text::next_line(data, &start, &line)) {
        line = tidy(line);
        if (line.empty() || std::strchr(comment_chars, line[0])) continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // A header without a closing bracket names the section with the rest of its line.
            // Entries ahead of the first header are reported with an empty section.
            section = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        // For a line starting with "=", find_last_not_of gives npos, and npos + 1 is 0, so the
        // erase leaves an empty key.
        key.erase(key.find_last_not_of(" \t") + 1);
        // The value still has the blanks after the "="; each visitor trims them itself.
        if (visit(section, key, line.substr(eq + 1))) return;
    }
}

// An unbound control is an empty name between two separators, so the names after it keep their
// positions when the list is read back.
void join_map(const char names[kSnesGamepadControls][48], char (&out)[kMapTextChars + 1]) {
    std::string text;
    for (int i = 0; i < kSnesGamepadControls; ++i) {
        if (i) text += ", ";
        text += names[i];
    }
    copy(out, sizeof out, text.c_str());
}

// The control name an SDL gamepad input binds, or null when it binds none.
const char* control_for(int kind, int input, int value) {
    if (kind == 1) return input >= 0 && input < int(std::size(kButtonControl)) ? kButtonControl[input] : nullptr;
    if (kind == 2 && value >= 0) {
        if (input == kAxisLeftTrigger) return "L2";
        if (input == kAxisRightTrigger) return "R2";
    }
    return nullptr;
}

bool snes_player(const LauncherModel* m, int player) { return profile_is(m, "snes") && (player == 1 || player == 2); }

const char* id_of(const LauncherModel* m, int p) { return m->settings.gamepad_id[p]; }

bool on_gamepad(const LauncherModel* m, int p) { return m->settings.player_source[p] == 2; }

// The first listed pad with a GUID that the other SNES player does not hold.
const LauncherPadInfo* free_pad(const LauncherModel* m, int other, const LauncherPadInfo* pads, int count) {
    for (int i = 0; i < count; ++i) {
        if (!pads[i].guid[0]) continue;
        if (on_gamepad(m, other) && !std::strcmp(id_of(m, other), pads[i].guid)) continue;
        return &pads[i];
    }
    return nullptr;
}

}  // namespace

// ---- The SNES map -------------------------------------------------------------------

void snes_gamepad_read_config_order(int player_index, char names[kSnesGamepadControls][48]) {
    if (!names) return;
    // All 12 defaults go in first and the file's items overwrite them from the front. "Controls =
    // A, B" replaces entries 0 and 1 and leaves the other ten at their defaults.
    for (int i = 0; i < kSnesGamepadControls; ++i) copy(names[i], 48, kSnesGamepadDefaultControls[i]);
    const char* want = map_key(player_index);
    each_entry("#", [&](const std::string& section, const std::string& key, std::string value) {
        if (!iequals(section, "GamepadMap") || !iequals(key, want)) return false;
        // A "#" ends the list here. Profile values read by snes_profile_get are not cut this way,
        // so a gamepad name may contain one.
        size_t hash = value.find('#');
        if (hash != std::string::npos) value.resize(hash);
        size_t start = 0;
        for (int item = 0; item < kSnesGamepadControls; ++item) {
            size_t comma = value.find(',', start);
            const std::string text = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            size_t a = text.find_first_not_of(" \t");
            std::string name = a == std::string::npos ? std::string() : text.substr(a);
            name.erase(name.find_last_not_of(" \t\r") + 1);
            // An empty item is copied as well, since it means unbound; skipping it would bring the
            // default back.
            copy(names[item], 48, name.c_str());
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return true;  // only the first matching line counts
    });
}

void snes_gamepad_write_config_order(int player_index, const char names[kSnesGamepadControls][48]) {
    if (!names || player_index < 0 || player_index > 1) return;
    char text[kMapTextChars + 1];
    // The whole list is written even for a single change, because the file has one line per player
    // and not one per button.
    join_map(names, text);
    launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", map_key(player_index), text);
}

void snes_gamepad_reset_player(int player_index) {
    if (player_index < 0 || player_index > 1) return;
    char names[kSnesGamepadControls][48];
    for (int i = 0; i < kSnesGamepadControls; ++i) copy(names[i], 48, kSnesGamepadDefaultControls[i]);
    snes_gamepad_write_config_order(player_index, names);
}

void snes_gamepad_set_button(LauncherModel* m, int player_index, int screen_button, int kind, int input, int value) {
    if (player_index < 0 || player_index > 1 || screen_button < 0 || screen_button >= kSnesGamepadControls) return;
    // Kind 0 stores the empty name. An input with no control name returns before the file is read,
    // so the old binding stays.
    const char* control = kind == 0 ? "" : control_for(kind, input, value);
    if (!control) return;
    char names[kSnesGamepadControls][48];
    snes_gamepad_read_config_order(player_index, names);
    // The file position comes from the table, while the label below is indexed by the screen
    // button itself. Pressing SDL button 0 for screen button 4 puts "A" in entry 6 and updates
    // label 4.
    copy(names[kSnesUiToGamepadConfig[screen_button]], 48, control);
    snes_gamepad_write_config_order(player_index, names);
    if (m) snes_gamepad_label(control, m->pad_label[player_index][screen_button]);
}

void snes_gamepad_label(const char* name, char out[32]) {
    if (!out) return;
    if (!name || !name[0]) {
        copy(out, 32, "(unbound)");
        return;
    }
    static const struct {
        const char* name;
        const char* text;
    } kLabels[] = {{"L1", "L1"},       {"Lb", "L1"},           {"R1", "R1"},           {"Rb", "R1"},
                   {"L2", "L2"},       {"R2", "R2"},           {"L3", "L3"},           {"R3", "R3"},
                   {"Back", "Back"},   {"Guide", "Guide"},     {"Start", "Start"},     {"DpadUp", "D-Pad Up"},
                   {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"}};
    // Names are compared without regard to case, and both "Lb" and "L1" show as "L1". A name not
    // in the table, such as "A", is shown as it is.
    for (const auto& l : kLabels)
        if (iequals(name, l.name)) {
            copy(out, 32, l.text);
            return;
        }
    copy(out, 32, name);
}

int snes_profile_get(const char* gamepad_id, const char* key, char* out, int size) {
    // Cleared before the other checks, so a failed lookup leaves an empty string whenever out has
    // room for one.
    if (out && size > 0) out[0] = '\0';
    if (!gamepad_id || !gamepad_id[0] || !key || !out || size <= 0) return 0;
    char section[96];
    section_of(gamepad_id, section);
    each_entry("#;", [&](const std::string& s, const std::string& k, const std::string& value) {
        if (!iequals(s, section) || !iequals(k, key)) return false;
        copy(out, size_t(size), trim_spaces_tabs(value).c_str());
        // The first matching line decides even when its value is empty, and an empty value is
        // reported as missing. Deleting a profile relies on this.
        return true;
    });
    return out[0] ? 1 : 0;
}

// ---- SNES profiles --------------------------------------------------------------------

int launcher_binds_snes_profile_exists(const LauncherModel* m, int player) {
    if (!snes_player(m, player) || !id_of(m, player - 1)[0]) return 0;
    char value[64];
    const char* id = id_of(m, player - 1);
    // Either key is enough, because a rename alone writes a name and no controls. The buffer is
    // too short for a full list, but only whether the value is empty matters.
    return snes_profile_get(id, "Controls", value, sizeof value) || snes_profile_get(id, "Name", value, sizeof value);
}

void launcher_binds_save_snes_gamepad(LauncherModel* m, int player) {
    if (!snes_player(m, player) || !id_of(m, player - 1)[0]) return;
    const int p = player - 1;
    char section[96];
    section_of(id_of(m, p), section);
    char names[kSnesGamepadControls][48];
    // Takes the player's map from config.ini, not from the model. Gaps are filled with defaults,
    // so the profile gets a full list of 12.
    snes_gamepad_read_config_order(p, names);
    char text[kMapTextChars + 1];
    join_map(names, text);
    const char* config = launcher_binds_config_path();
    launcher_ini_kv_write(config, section, "Controls", text);
    char deadzone[16];
    std::snprintf(deadzone, sizeof deadzone, "%d", std::clamp(m->settings.player_deadzone[p], 0, 100));
    launcher_ini_kv_write(config, section, "Deadzone", deadzone);
    // An empty name is not written, so a name stored earlier survives.
    if (m->gamepad_name[p][0]) launcher_ini_kv_write(config, section, "Name", m->gamepad_name[p]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name) {
    if (!snes_player(m, player) || !id_of(m, player - 1)[0] || !name || !name[0]) return;
    const int p = player - 1;
    char section[96];
    section_of(id_of(m, p), section);
    launcher_ini_kv_write(launcher_binds_config_path(), section, "Name", name);
    // Marks the name as chosen by the user; a plain save does not touch this key.
    launcher_ini_kv_write(launcher_binds_config_path(), section, "NameCustom", "1");
    copy(m->gamepad_name[p], sizeof m->gamepad_name[p], name);
}

void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player) {
    if (!snes_player(m, player) || !id_of(m, player - 1)[0]) return;
    char section[96];
    section_of(id_of(m, player - 1), section);
    const char* config = launcher_binds_config_path();
    // Blanks the values instead of removing the section; readers take an empty value as missing.
    // The player stays on the gamepad, and its current map and name are untouched.
    launcher_ini_kv_write(config, section, "Controls", "");
    launcher_ini_kv_write(config, section, "Name", "");
    launcher_ini_kv_write(config, section, "NameCustom", "0");
    launcher_ini_kv_write(config, section, "Deadzone", "");
}

void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player) {
    if (!snes_player(m, player) || !id_of(m, player - 1)[0]) return;
    const int p = player - 1;
    const char* id = id_of(m, p);
    char controls[kMapTextChars + 1];
    // A gamepad without stored controls leaves the player's current map in force.
    if (snes_profile_get(id, "Controls", controls, sizeof controls))
        launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", map_key(p), controls);
    char deadzone[16];
    // A stored 150 becomes 100 and text that is not a number becomes 0; only a missing or empty
    // value gives the default of 10.
    m->settings.player_deadzone[p] =
        snes_profile_get(id, "Deadzone", deadzone, sizeof deadzone)
            ? int(std::clamp(std::strtol(deadzone, nullptr, 10), 0L, 100L))
            : 10;
    char name[64];
    if (snes_profile_get(id, "Name", name, sizeof name)) copy(m->gamepad_name[p], sizeof m->gamepad_name[p], name);
    // Comes last, once config.ini and the model both have the profile's values.
    reload_player_display(m, player);
}

void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherPadInfo* pads, int count) {
    if (!profile_is(m, "snes")) return;
    const bool listed = pads && count >= 1;
    count = listed ? std::min(count, kLauncherMaxPads) : 0;
    if (listed) {
        // Players without an id are given pads before any names are filled in, so the loop below
        // covers them too. With a single pad and neither player tied to one, the first gets it and
        // the second stays without.
        for (int p = 0; p < 2; ++p) {
            if (!on_gamepad(m, p) || id_of(m, p)[0]) continue;
            const LauncherPadInfo* pad = free_pad(m, 1 - p, pads, count);
            if (!pad) continue;
            launcher_model_set_source(m, p, 2, pad->instance_id, pad->name, pad->guid);
            // The profile is applied only when a pad is newly assigned, not on each call, so later
            // edits to the map or dead zone are not overwritten from here.
            launcher_binds_apply_snes_pad_profile(m, p + 1);
        }
    }
    for (int p = 0; p < 2; ++p) {
        if (!on_gamepad(m, p) || !id_of(m, p)[0]) continue;
        char name[64];
        // A name stored in the profile wins over the one SDL reports. With no pads listed, count
        // is 0 and a player without a stored name keeps the one it has.
        if (snes_profile_get(id_of(m, p), "Name", name, sizeof name)) {
            copy(m->gamepad_name[p], sizeof m->gamepad_name[p], name);
            continue;
        }
        for (int i = 0; i < count; ++i)
            if (!std::strcmp(pads[i].guid, id_of(m, p))) {
                copy(m->gamepad_name[p], sizeof m->gamepad_name[p], pads[i].name);
                m->gamepad_instance[p] = int32_t(pads[i].instance_id);
                break;
            }
    }
}

// ---- N64 profiles ---------------------------------------------------------------------

void launcher_binds_save_n64_gamepad(LauncherModel* m, int player) {
    if (!profile_is(m, "n64") || player < 1 || player > kLauncherPlayers) return;
    const int p = player - 1;
    if (!on_gamepad(m, p) || !id_of(m, p)[0]) return;
    const char* path = launcher_binds_n64_pad_path();
    char name[64];
    const char* current = m->gamepad_name[p];
    // An empty name or the placeholder "Gamepad" is replaced by one generated from the id, and the
    // copy back below shows the saved name in the model too.
    if (current[0] && std::strcmp(current, "Gamepad") != 0) copy(name, sizeof name, current);
    else launcher_pad_generated_name(id_of(m, p), name, sizeof name);
    // The stored custom flag is read and passed back, so saving does not change whether the name
    // counts as the user's own.
    rui_n64_pad_binds_save_profile(path, id_of(m, p), name, rui_n64_pad_binds_name_is_custom(path, id_of(m, p)),
                                   std::clamp(m->settings.player_deadzone[p], 0, 100));
    copy(m->gamepad_name[p], sizeof m->gamepad_name[p], name);
    launcher_binds_refresh(m);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name) {
    if (!profile_is(m, "n64") || player < 1 || player > kLauncherPlayers || !name || !name[0]) return;
    const int p = player - 1;
    if (!id_of(m, p)[0]) return;
    rui_n64_pad_binds_rename(launcher_binds_n64_pad_path(), id_of(m, p), name);
    copy(m->gamepad_name[p], sizeof m->gamepad_name[p], name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player) {
    if (!profile_is(m, "n64") || player < 1 || player > kLauncherPlayers || !id_of(m, player - 1)[0]) return;
    // A copy: switching the first player to the keyboard clears its id.
    char id[40];
    copy(id, sizeof id, id_of(m, player - 1));
    rui_n64_pad_binds_delete(launcher_binds_n64_pad_path(), id);
    // Every player holding this id goes to the keyboard, since several can share one gamepad. The
    // refresh waits until all of them have been switched.
    for (int j = 0; j < kLauncherPlayers; ++j)
        if (on_gamepad(m, j) && !std::strcmp(id_of(m, j), id)) launcher_model_set_source(m, j, 1, 0, nullptr, nullptr);
    launcher_binds_refresh(m);
}
