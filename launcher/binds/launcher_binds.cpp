// The binding facade: store dispatch by profile id, display texts, the
// [KeyMap] hotkeys and the INI key writer.
#include "launcher/binds/launcher_binds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/console_binds.h"
#include "launcher/binds/generic_keybinds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/binds/psx_pad_sources.h"
#include "launcher/binds/snes_gamepad.h"
#include "launcher/launcher_model.h"
#include "runtime/platform/sdl3_layer.h"

// Turns the launcher's binding edits into calls on the store that serves the active profile, and
// puts the resulting texts into the LauncherModel. store_of picks the store from the profile id,
// and the load, reload, set and reset functions branch on it, so a new store needs a case in each
// of them. launcher_binds_load comes first: it sets the two path globals that the path helpers
// read, initialises the store and then fills the texts. Hotkeys go another way: read_keymap takes
// them from the config file and launcher_binds_set_hotkey writes them back through
// launcher_ini_kv_write.
const char* g_launcher_keybinds_path = nullptr;
const char* g_launcher_config_path = nullptr;

namespace {

using binds_text::copy;

constexpr const char* kUnbound = "(unbound)";

// Row h here, row h of kHotkeyDef and m->hotkey_label[h] belong to the same hotkey, so a change of
// order must be made in both tables. Row 16, for example, is "OpenLauncher" with the default
// "Ctrl+L".
const char* const kHotkeyKey[kLauncherHotkeys] = {
    "Fullscreen", "Reset",       "Pause",       "PauseDimmed", "Turbo",   "WindowBigger",
    "WindowSmaller", "VolumeUp", "VolumeDown",  "DisplayPerf", "ToggleRenderer", "SolarBrighter",
    "SolarDimmer", "SolarLive",  "Rewind",      "SaveStateMenu", "OpenLauncher", "TurboToggle",
};
const char* const kHotkeyDef[kLauncherHotkeys] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P", "Tab", "", "", "Keypad +", "Keypad -",
    "F", "R", "", "", "", "F8", "F7", "Ctrl+L", "F9",
};
const char* const kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
// Maps the launcher's button number to the button number of the velmorui table: button 0 is entry
// 8 there, button 4 is entry 0. Showing and setting a key must go through the same map, or an edit
// would land on another button than the one displayed.
const int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Ten buttons instead of twelve: entries 2 and 3 of the shared table are left out, so from button
// 6 on the result differs from kKbIndexSnes (button 6 gives 4 here and 2 there).
const int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

// Each path function returns its own static buffer, so asking for one path leaves the text of the
// other intact.
char s_psx_pad_path[1024];
char s_n64_pad_path[1024];

enum Store { kGeneric, kPsx, kNes, kN64, kGenesis, kGb, kSnes, kGba };

const char* profile_id(const LauncherModel* m) { return m && m->profile ? m->profile->id : nullptr; }

// The id must match exactly, in lower case; "gb" and "gbc" share a store. A null model, a model
// without a profile and an unknown id all end as kGeneric, so callers may pass null.
Store store_of(const LauncherModel* m) {
    const char* id = profile_id(m);
    if (!id) return kGeneric;
    const std::string s = id;
    if (s == "psx") return kPsx;
    if (s == "nes") return kNes;
    if (s == "n64") return kN64;
    if (s == "genesis") return kGenesis;
    if (s == "gb" || s == "gbc") return kGb;
    if (s == "snes") return kSnes;
    if (s == "gba") return kGba;
    return kGeneric;
}

// A path handed to launcher_binds_load wins over the default names for every profile. Null comes
// back only for the SNES, GBA and generic stores, whose calls in this layer take no path.
const char* keybinds_path(const LauncherModel* m) {
    if (g_launcher_keybinds_path && *g_launcher_keybinds_path) return g_launcher_keybinds_path;
    switch (store_of(m)) {
    case kPsx:
    case kNes: return "keybinds.ini";
    case kN64: return "input.cfg";
    case kGenesis: return "settings.ini";
    case kGb: return "runtime_prefs.ini";
    default: return nullptr;
    }
}

const char* config_path() { return launcher_binds_config_path(); }

const char* psx_pad_path(const LauncherModel*) { return launcher_binds_psx_pad_path(); }
const char* n64_pad_path(const LauncherModel*) { return launcher_binds_n64_pad_path(); }

// Codes outside 1..517, and scancodes SDL has no name for, show as "(unbound)". Mouse codes are
// shifted down by 513 to index kMouseNames: 513 gives "Mouse1" and 517 gives "Mouse5".
void key_text(int code, char out[32]) {
    const char* text = kUnbound;
    if (code >= 1 && code <= 512) {
        const char* n = sdl3::GetScancodeName(code);
        if (n && *n) text = n;
    } else if (code >= 513 && code <= 517) {
        text = kMouseNames[code - 513];
    }
    copy(out, 32, text);
}

const char* gamepad_id(const LauncherModel* m, int p) { return m->settings.gamepad_id[p]; }
bool uses_gamepad(const LauncherModel* m, int p) { return m->settings.player_source[p] == 2; }

// Both slots are read back from the store, so after an edit the texts show what the store holds
// and not what the caller asked for.
void psx_player_texts(LauncherModel* m, int player) {
    const int p = player - 1;
    const char* kb = keybinds_path(m);
    for (int b = 0; b < kLauncherBindButtons; ++b) {
        key_text(int(rui_psx_binds_get_slot(kb, p, b, 0)), m->key_label_primary[p][b]);
        key_text(int(rui_psx_binds_get_slot(kb, p, b, 1)), m->key_label_secondary[p][b]);
    }
}

}  // namespace

// Rebuilds texts only; no binding is changed. Where a store does not serve the player, the
// function returns early and that player's texts stay as they were.
void reload_player_display(LauncherModel* m, int player) {
    if (!m || player < 1 || player > kLauncherPlayers) return;
    const int p = player - 1;
    const char* kb = keybinds_path(m);
    switch (store_of(m)) {
    case kPsx:
        psx_player_texts(m, player);
        for (int b = 0; b < kLauncherBindButtons; ++b)
            rui_psx_pad_binds_label(psx_pad_path(m), gamepad_id(m, p), b, m->pad_label[p][b], 32);
        return;
    case kNes:
        // With host_binds set the NES key file is not consulted, so the key texts already in the
        // model must not be overwritten from it.
        if (m->host_binds) return;
        for (int b = 0; b < 8; ++b) key_text(rui_nes_binds_get(kb, p, b), m->key_label_primary[p][b]);
        return;
    case kGenesis:
        if (p >= 4) return;
        for (int b = 0; b < 12; ++b) {
            key_text(rui_genesis_binds_get_key(kb, p, b), m->key_label_primary[p][b]);
            int kind = 0, code = 0, sign = 0;
            rui_genesis_binds_get_pad(kb, p, b, &kind, &code, &sign);
            genesis_pad_label(kind, code, sign, m->pad_label[p][b]);
        }
        return;
    case kGb:
        if (p != 0) return;
        for (int b = 0; b < 8; ++b) {
            key_text(rui_gb_binds_get_slot(kb, b, 0), m->key_label_primary[0][b]);
            key_text(rui_gb_binds_get_slot(kb, b, 1), m->key_label_secondary[0][b]);
        }
        return;
    // Every player gets the same key texts, because the N64 keyboard table is one for all and only
    // its slot 0 is shown. The pad text does differ by player, as it is looked up by that player's
    // gamepad id.
    case kN64:
        for (int i = 0; i < kN64Inputs; ++i) {
            uint32_t kind = 0;
            int32_t code = -1;
            rui_n64_binds_get(kb, 0, i, 0, &kind, &code);
            rui_n64_binds_label(kind, code, m->key_label_primary[p][i], 32);
            rui_n64_pad_binds_source(n64_pad_path(m), gamepad_id(m, p), i, m->pad_label[p][i], 32);
        }
        return;
    // Serves SNES, GBA and the generic store, for players 1 and 2. All but GBA use the
    // twelve-button SNES order; pad texts are filled for SNES alone.
    default: {
        if (p >= 2) return;
        const bool gba = store_of(m) == kGba;
        const int* table = gba ? kGbaKbIndex : kKbIndexSnes;
        const int n = gba ? 10 : 12;
        // The velmorui calls take the player counted from 1, unlike the stores above, which take p
        // counted from 0.
        for (int b = 0; b < n; ++b) key_text(velmorui_keybinds_get_button(player, table[b]), m->key_label_primary[p][b]);
        if (store_of(m) == kSnes) {
            char names[kSnesGamepadControls][48];
            snes_gamepad_read_config_order(p, names);
            for (int b = 0; b < 12; ++b) {
                // The names arrive in config order while the labels are in the launcher's order,
                // so kSnesUiToGamepadConfig translates. An empty name is a control without a
                // binding.
                const char* name = names[kSnesUiToGamepadConfig[b]];
                if (name[0]) snes_gamepad_label(name, m->pad_label[p][b]);
                else copy(m->pad_label[p][b], 32, kUnbound);
            }
        }
        return;
    }
    }
}

namespace {

// ---- [KeyMap] ------------------------------------------------------------------

std::string strip_tail(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string skip_lead(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a);
}

// Only overwrites labels of hotkeys the file lists, so the defaults must already be in place. If
// the file can't be read they simply stay. When a key appears twice, the later line wins.
void read_keymap(LauncherModel* m) {
    std::string data;
    if (!binds_text::read_file(config_path(), &data)) return;
    bool enabled = false;
    size_t start = 0;
    std::string line;
    while (binds_text::next_line(data, &start, &line)) {
        line = strip_tail(skip_lead(line));
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // For "[KeyMap]" the bracket closes at position 7, so six characters from position 1
            // are compared. Without a closing bracket the rest of the line counts as the name. Any
            // other section header switches reading off again.
            enabled = binds_text::iequals(line.substr(1, close == std::string::npos ? std::string::npos : close - 1),
                                          "KeyMap");
            continue;
        }
        size_t eq = line.find('=');
        if (!enabled || eq == std::string::npos) continue;
        const std::string key = strip_tail(line.substr(0, eq));
        std::string value = skip_lead(line.substr(eq + 1));
        // Everything from "#" on is a remark: "Pause = Shift+P # note" leaves "Shift+P" once the
        // tail is stripped. That is why the tail has to be stripped a second time, after the cut.
        size_t hash = value.find('#');
        if (hash != std::string::npos) value.resize(hash);
        value = strip_tail(value);
        for (int h = 0; h < kLauncherHotkeys; ++h) {
            if (!binds_text::iequals(key, kHotkeyKey[h])) continue;
            // "None" is what launcher_binds_set_hotkey writes for a cleared hotkey, so it must be
            // read back as unbound.
            const bool none = value.empty() || binds_text::iequals(value, "None") || binds_text::iequals(value, kUnbound);
            copy(m->hotkey_label[h], 32, none ? kUnbound : value.c_str());
        }
    }
}

// True when the NES bindings come from the launcher's own file; the camera functions below do
// nothing otherwise. A null model gives false, since store_of then returns kGeneric before
// host_binds is touched.
bool nes_file_binds(const LauncherModel* m) { return store_of(m) == kNes && !m->host_binds; }

}  // namespace

// input.ini in the folder of the keybinds file, computed again before every
// use so it follows the current keybinds path.
const char* launcher_binds_psx_pad_path() {
    const char* kb = g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path : "keybinds.ini";
    rui_pad_binds_sibling_path(kb, "input.ini", s_psx_pad_path, sizeof s_psx_pad_path);
    return s_psx_pad_path;
}

const char* launcher_binds_n64_pad_path() {
    const char* kb = g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path : "input.cfg";
    rui_n64_pad_binds_path(kb, s_n64_pad_path, sizeof s_n64_pad_path);
    return s_n64_pad_path;
}

const char* launcher_binds_config_path() {
    return g_launcher_config_path && *g_launcher_config_path ? g_launcher_config_path : "config.ini";
}

// The order matters. The globals are set first because keybinds_path and the pad path helpers read
// them; the store is initialised before any text is built from it. A null model still gets the
// paths set and the generic store initialised, then the function returns.
void launcher_binds_load(LauncherModel* m, const char* config, const char* keybinds) {
    g_launcher_config_path = config;
    g_launcher_keybinds_path = keybinds;
    const char* kb = keybinds_path(m);
    switch (store_of(m)) {
    case kPsx:
        rui_psx_binds_init(kb);
        rui_psx_pad_binds_init(psx_pad_path(m));
        launcher_binds_hydrate_psx_pad_names(m);
        break;
    case kN64:
        rui_n64_binds_init(kb);
        rui_n64_pad_binds_init(n64_pad_path(m));
        break;
    case kNes:
        if (m->host_binds) {
            m->zapper_mouse = m->settings.zapper_mouse >= 0;
            m->zapper_crosshair = m->settings.zapper_crosshair >= 0;
        } else {
            rui_nes_binds_init(kb);
            int mouse = 1, crosshair = 1;
            rui_nes_zapper_get(kb, &mouse, &crosshair);
            m->zapper_mouse = mouse != 0;
            m->zapper_crosshair = crosshair != 0;
        }
        break;
    case kGenesis: rui_genesis_binds_init(kb); break;
    case kGb: rui_gb_binds_init(kb); break;
    case kSnes:
    case kGba:
    case kGeneric:
        // Only a missing profile or an id without a store of its own uses
        // the generic table's defaults path; "snes" and "gba" are such ids.
        velmorui_keybinds_init(nullptr);
        break;
    }
    if (!m) return;
    for (int p = 1; p <= kLauncherPlayers; ++p) reload_player_display(m, p);
    launcher_binds_refresh_camera(m);
    // Defaults go in before read_keymap, which leaves a hotkey missing from the file untouched. It
    // also clears out labels of an earlier load.
    for (int h = 0; h < kLauncherHotkeys; ++h) copy(m->hotkey_label[h], 32, kHotkeyDef[h]);
    read_keymap(m);
}

void launcher_binds_refresh(LauncherModel* m) {
    for (int p = 1; p <= kLauncherPlayers; ++p) reload_player_display(m, p);
}

// Sets the main key of a button. Unlike the other setters it also wants a profile, so without one
// the generic table is not changed from here. Buttons out of the store's range are ignored.
void launcher_binds_set_button(LauncherModel* m, int player, int button, int key_code) {
    if (!m || !m->profile || player < 1 || player > kLauncherPlayers) return;
    const int p = player - 1;
    const char* kb = keybinds_path(m);
    switch (store_of(m)) {
    case kPsx:
    // These stores have two slots per button, so this is an edit of slot 0; the range checks and
    // the display update happen in the slot function.
    case kGb: launcher_binds_set_button_slot(m, player, button, 0, key_code); return;
    case kN64:
        if (button < 0 || button >= kN64Inputs) return;
        // Device 0 is the keyboard, and field kind 1 is a key. Button 0 with key code 4 therefore
        // becomes "kb.A.0=key:4" in the file. All players show this table, hence the refresh of
        // every player afterwards.
        rui_n64_binds_set(kb, 0, button, 0, 1, key_code);
        launcher_binds_refresh(m);
        return;
    case kNes:
        if (button < 0 || button >= 8) return;
        rui_nes_binds_set(kb, p, button, key_code);
        key_text(key_code, m->key_label_primary[p][button]);
        return;
    case kGenesis:
        if (player > 2 || button < 0 || button >= 12) return;
        rui_genesis_binds_set_key(kb, p, button, key_code);
        key_text(key_code, m->key_label_primary[p][button]);
        return;
    default: {
        const bool gba = store_of(m) == kGba;
        if (player > 2 || button < 0 || button >= (gba ? 10 : 12)) return;
        velmorui_keybinds_set_button(player, (gba ? kGbaKbIndex : kKbIndexSnes)[button], key_code);
        // The set call above does not take a file, so the explicit save is what puts the change on
        // disk.
        velmorui_keybinds_save();
        key_text(key_code, m->key_label_primary[p][button]);
        return;
    }
    }
}

// Only the PlayStation and Game Boy stores are handled; for other stores the call has no effect.
// The Game Boy has a single player, so any player but 1 is ignored.
void launcher_binds_set_button_slot(LauncherModel* m, int player, int button, int slot, int key_code) {
    if (!m || player < 1 || player > kLauncherPlayers) return;
    const Store s = store_of(m);
    if (s == kPsx) {
        if (button < 0 || button >= kLauncherBindButtons) return;
        rui_psx_binds_set_slot(keybinds_path(m), player - 1, button, slot, uint32_t(key_code));
        psx_player_texts(m, player);
    } else if (s == kGb) {
        if (player != 1 || button < 0 || button >= 8) return;
        rui_gb_binds_set_slot(keybinds_path(m), button, slot, key_code);
        reload_player_display(m, 1);
    }
}

// PlayStation and N64 pad bindings are filed under the gamepad's id, so without an id there is
// nothing to file them under and the call is ignored. SNES and Genesis file them by player and
// accept players 1 and 2.
void launcher_binds_set_pad_button(LauncherModel* m, int player, int button, int kind, int index, int direction) {
    if (!m || player < 1 || player > kLauncherPlayers) return;
    const int p = player - 1;
    const char* id = gamepad_id(m, p);
    switch (store_of(m)) {
    case kPsx: {
        if (button < 0 || button >= kLauncherBindButtons || !id[0]) return;
        const char* path = psx_pad_path(m);
        rui_psx_pad_binds_set(path, id, button, kind, index, direction);
        rui_psx_pad_binds_remember(path, id, m->gamepad_name[p], -1);
        rui_psx_pad_binds_label(path, id, button, m->pad_label[p][button], 32);
        return;
    }
    case kN64: {
        if (button < 0 || button >= kN64Inputs || !id[0]) return;
        const char* path = n64_pad_path(m);
        rui_n64_pad_binds_set(path, id, button, kind, index, direction);
        rui_n64_pad_binds_remember(path, id, m->gamepad_name[p], -1);
        // Translates the pad kind into the N64 field kind: a button becomes 2, an axis 3 for
        // positive or 4 for negative, anything else 0 with code -1. Kind 2, index 1, direction -1
        // is stored as {4, 1}, the "axis-:1" of the file.
        const uint32_t field = kind == 1 ? 2u : kind == 2 ? (direction < 0 ? 4u : 3u) : 0u;
        // The N64 binding goes to two places: the profile of this gamepad, and device 1 of the
        // binding file, which all pads share. The last pad edited therefore decides the shared
        // entry.
        rui_n64_binds_set(keybinds_path(m), 1, button, 0, field, kind == 0 ? -1 : index);
        rui_n64_pad_binds_source(path, id, button, m->pad_label[p][button], 32);
        return;
    }
    case kSnes:
        if (player > 2) return;
        snes_gamepad_set_button(m, p, button, kind, index, direction);
        return;
    case kGenesis: {
        if (player > 2 || button < 0 || button >= 12) return;
        const char* kb = keybinds_path(m);
        rui_genesis_binds_set_pad(kb, p, button, kind, index, direction);
        int k = 0, code = 0, sign = 0;
        // Reads the binding back, so the label shows what the store kept and not the arguments.
        rui_genesis_binds_get_pad(kb, p, button, &k, &code, &sign);
        genesis_pad_label(k, code, sign, m->pad_label[p][button]);
        return;
    }
    default: return;
    }
}

// value_a is the code, kind the N64 field kind and value_b the slot: (27, 1, 0) puts key 27 into
// keyboard slot 0. Any value_b other than 1 means slot 0. Profiles other than N64 are ignored.
void launcher_binds_set_field(LauncherModel* m, int player, int input, int value_a, int kind, int value_b) {
    if (!m || store_of(m) != kN64 || player < 1 || player > kLauncherPlayers || input < 0 || input >= kN64Inputs)
        return;
    // A key always lives in the keyboard table; other fields go to the pad
    // table when the player plays on a gamepad. value_b picks the slot.
    const int device = kind == 1 ? 0 : (uses_gamepad(m, player - 1) ? 1 : 0);
    rui_n64_binds_set(keybinds_path(m), device, input, value_b == 1 ? 1 : 0, uint32_t(kind), value_a);
    launcher_binds_refresh(m);
}

// Resets only what the player is using: on PlayStation the pad profile if a gamepad id is known,
// else the keys; on N64 the pad side only if the player's source is a gamepad as well.
void launcher_binds_reset_player(LauncherModel* m, int player) {
    if (!m || player < 1 || player > kLauncherPlayers) return;
    const int p = player - 1;
    const char* kb = keybinds_path(m);
    const char* id = gamepad_id(m, p);
    switch (store_of(m)) {
    case kPsx:
        if (id[0]) rui_psx_pad_binds_reset(psx_pad_path(m), id);
        else rui_psx_binds_reset(kb, p);
        break;
    case kN64:
        if (uses_gamepad(m, p) && id[0]) {
            rui_n64_pad_binds_reset(n64_pad_path(m), id);
            // The shared pad table is reset along with the profile, as
            // launcher_binds_set_pad_button writes to both. This affects the pad entries of all
            // players, so all texts are rebuilt.
            rui_n64_binds_reset_device(kb, 1);
        } else {
            rui_n64_binds_reset_device(kb, 0);
        }
        launcher_binds_refresh(m);
        return;
    case kNes: rui_nes_binds_reset(kb, p); break;
    case kGenesis:
        if (player > 2) return;
        rui_genesis_binds_reset(kb, p);
        break;
    case kGb:
        if (player != 1) return;
        rui_gb_binds_reset(kb);
        break;
    default:
        if (player > 2) return;
        velmorui_keybinds_reset_player(player);
        velmorui_keybinds_save();
        // This call counts players from 0, the two velmorui calls above from 1 or not at all.
        if (store_of(m) == kSnes) snes_gamepad_reset_player(p);
        break;
    }
    reload_player_display(m, player);
}

// Builds the text in the fixed order Ctrl, Alt, Shift, key name: the key L with the Ctrl bit gives
// "Ctrl+L". Key 0, or a key SDL has no name for, clears the hotkey even if modifier bits are set.
void launcher_binds_set_hotkey(LauncherModel* m, int hotkey, int key, int modifiers) {
    if (!m || hotkey < 0 || hotkey >= kLauncherHotkeys) return;
    char text[96] = "";
    if (key != 0) {
        const char* name = sdl3::GetKeyName(key);
        if (name && *name)
            std::snprintf(text, sizeof text, "%s%s%s%s", (modifiers & sdl3::kModCtrl) ? "Ctrl+" : "",
                          (modifiers & sdl3::kModAlt) ? "Alt+" : "", (modifiers & sdl3::kModShift) ? "Shift+" : "",
                          name);
        text[63] = '\0';
    }
    const bool none = text[0] == '\0';
    // The file gets "None" while the label shows "(unbound)"; read_keymap turns the first into the
    // second on the next load.
    launcher_ini_kv_write(config_path(), "KeyMap", kHotkeyKey[hotkey], none ? "None" : text);
    copy(m->hotkey_label[hotkey], 32, none ? kUnbound : text);
}

void launcher_binds_refresh_camera(LauncherModel* m) {
    if (!m || !nes_file_binds(m)) return;
    for (int a = 0; a < kLauncherCameraActions; ++a)
        key_text(rui_nes_camera_bind_get(keybinds_path(m), a), m->camera_label[a]);
}

void launcher_binds_set_camera(LauncherModel* m, int action, int key_code) {
    if (!m || !nes_file_binds(m) || action < 0 || action >= kLauncherCameraActions) return;
    rui_nes_camera_bind_set(keybinds_path(m), action, key_code);
    key_text(key_code, m->camera_label[action]);
}

void launcher_binds_reset_camera(LauncherModel* m) {
    if (!m || !nes_file_binds(m)) return;
    rui_nes_camera_bind_reset(keybinds_path(m));
    launcher_binds_refresh_camera(m);
}

// Takes no model, so it falls back to the NES default name by itself and leaves the model's zapper
// flags as they are.
void launcher_binds_set_zapper(int mouse_aim, int crosshair) {
    const char* kb = g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path : "keybinds.ini";
    rui_nes_zapper_set(kb, mouse_aim, crosshair);
}

// Rewrites the whole file from its lines with one entry changed. A null value is written as an
// empty one; entries longer than the buffer are cut by snprintf.
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
    if (!path || !section || !key) return;
    char entry[768], header[96];
    std::snprintf(entry, sizeof entry, "%s = %s", key, value ? value : "");
    std::snprintf(header, sizeof header, "[%s]", section);
    std::string data;
    std::vector<std::string> lines;
    if (binds_text::read_file(path, &data)) lines = binds_text::split_lines(data);
    // With nothing to keep, as for a file that does not exist yet, the result is just the section
    // header and the entry.
    if (lines.empty()) {
        lines = {header, entry};
    } else {
        auto is_header = [](const std::string& l) { return skip_lead(l).compare(0, 1, "[") == 0; };
        size_t head = lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!is_header(lines[i])) continue;
            const std::string t = skip_lead(lines[i]);
            size_t close = t.find(']');
            if (binds_text::iequals(t.substr(1, close == std::string::npos ? std::string::npos : close - 1), section)) {
                head = i;
                break;
            }
        }
        // A new section is set off by a blank line, unless the file already ends with one.
        if (head == lines.size()) {
            if (!lines.back().empty()) lines.emplace_back();
            lines.emplace_back(header);
            lines.emplace_back(entry);
        } else {
            // The section runs from head + 1 up to the next header or the end of the file. All
            // searches stay inside it, so a key of the same name in another section is not
            // touched.
            size_t end = head + 1;
            while (end < lines.size() && !is_header(lines[end])) ++end;
            const std::string k = key;
            // After the key, only blanks before "=": a longer key with the
            // same start is another key.
            auto key_then_eq = [&](const std::string& t) {
                if (t.size() < k.size() || !binds_text::iequals(t.substr(0, k.size()), k)) return false;
                size_t i = k.size();
                while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
                return i < t.size() && t[i] == '=';
            };
            // Live lines are searched first and commented ones only if none is found. Otherwise,
            // with "# Turbo = Tab" above "Turbo = F", the remark would be replaced and the old
            // live line would remain below it.
            size_t found = lines.size();
            for (size_t i = head + 1; i < end && found == lines.size(); ++i) {
                const std::string t = skip_lead(lines[i]);
                if (!t.empty() && t[0] != '#' && key_then_eq(t)) found = i;
            }
            for (size_t i = head + 1; i < end && found == lines.size(); ++i) {
                const std::string t = skip_lead(lines[i]);
                if (!t.empty() && t[0] == '#' && key_then_eq(skip_lead(t.substr(1)))) found = i;
            }
            if (found != lines.size()) {
                lines[found] = entry;
            } else {
                // Starts right after the header, for a section without entries, and moves past
                // each non-blank line. With "[KeyMap]", "A = 1", a blank line and "[X]", the entry
                // goes in at index 2, before the blank line.
                size_t at = head + 1;
                for (size_t i = head + 1; i < end; ++i)
                    if (!skip_lead(lines[i]).empty()) at = i + 1;
                lines.insert(lines.begin() + long(at), entry);
            }
        }
    }
    std::string out;
    for (const std::string& l : lines) {
        out += l;
        out += '\n';
    }
    binds_text::write_file(path, out);
}
