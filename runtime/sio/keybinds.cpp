// Keyboard and mouse bindings (keybinds.ini) for the five player slots.
//
// State: the primary and second binding of 24 inputs per player, optional
// per-session override records, and per-player suppression marks that keep a
// control reading as released until it has been let go once (the local mouse
// policy takes clicks and keys for itself that way). Main thread only.
//
// The file is read line by line; malformed lines, unknown keys and unknown
// names are skipped, so a damaged file never stops the player from playing:
// anything it does not set keeps its previous binding, and a player left with
// no binding at all gets the default map back.
#include "runtime/sio/keybinds.h"

#include "runtime/platform/path_text.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/sdl3_layer.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// key is the spelling in the file, label the text for display, bit the pad-word bit. The bit is 0
// for stick directions, which are reported through psx_keybinds_sticks.
struct InputInfo {
    const char* key;
    const char* label;
    uint16_t bit;
};

// A row's position is the index used by every binding set, by kDefaultCodes and by the public
// functions. The 16 buttons must stay first, because psx_keybinds_pad_word reads just those rows.
const InputInfo kInputs[kKeybindInputs] = {
    {"up", "Up", 0x0010},
    {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},
    {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000},
    {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},
    {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},
    {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},
    {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},
    {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},
    {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},
    {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0},
    {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},
    {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0},
    {"rs_right", "R-Stick Right", 0},
};

// Scan codes: arrows, X, S, Z, A, Q, W, E, R, T, Y, Return, Right Shift.
const int32_t kDefaultCodes[kKeybindInputs] = {82, 81, 80, 79, 27, 22, 29, 4,  20, 26, 8, 21,
                                               23, 28, 40, 229, 82, 81, 80, 79, 0,  0,  0, 0};

// Row numbers in kInputs. The default codes give rows 0-3 and 16-19 the same arrow keys, so the
// arrows drive both the d-pad and the left stick until one of them is rebound.
enum {
    kIdxUp = 0, kIdxDown, kIdxLeft, kIdxRight,
    kIdxLsUp = 16, kIdxLsDown, kIdxLsLeft, kIdxLsRight,
    kIdxRsUp, kIdxRsDown, kIdxRsLeft, kIdxRsRight,
};

// This and the arrays below are indexed from 0, while the public functions count players from 1.
// Code 0 means unbound.
PsxKeybindSet s_binds[kKeybindPlayers];
PsxKeybindSet s_alt_binds[kKeybindPlayers];
// Read only while the matching s_session_active flag is set, and never written to the file.
PsxKeybindSet s_session_binds[kKeybindPlayers];
uint8_t s_session_active[kKeybindPlayers];
// Marks belong to a player and a control, not to an input, so one mark silences each input of that
// player bound to the control.
uint8_t s_suppressed[kKeybindPlayers][kKeybindCodeCount];
char s_ini_path[1024];
PsxMouseStateFn s_mouse_fn;

// Runs during static initialisation, so the default keys work even before psx_keybinds_init.
// Second bindings start at 0 as static storage.
struct DefaultsInit {
    DefaultsInit() {
        for (auto& b : s_binds) std::memcpy(b.codes, kDefaultCodes, sizeof kDefaultCodes);
    }
} s_defaults_init;

const char* const kHeader[] = {
    "# Tolvane Keyboard Keybinds (keyboard -> DualShock).",
    "# Edit values and restart, or rebind live in the launcher's Controls page.",
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.",
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),",
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.",
    "# Each input accepts an optional SECOND binding after a comma - both",
    "# assert the input:  cross = X, Mouse1",
    "#",
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,",
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right",
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).",
    "#",
    "# Every player slot defaults to the same keyboard map. Rebind per slot",
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").",
    "",
};

bool valid_player(int p) { return p >= 1 && p <= kKeybindPlayers; }
bool valid_index(int i) { return i >= 0 && i < kKeybindInputs; }

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Resolves aliases SDL does not know, ignoring case. It returns 0 both for "none" and for a name
// it cannot resolve, so callers cannot tell those apart.
int builtin_code(const std::string& raw) {
    std::string n = lower(raw.substr(0, 31));
    struct Alias {
        const char* name;
        int code;
    };
    static const Alias kAliases[] = {
        {"enter", 40},      {"return", 40},       {"tab", 43},           {"space", 44},
        {"lshift", 225},    {"rshift", 229},      {"lctrl", 224},        {"rctrl", 228},
        {"lalt", 226},      {"ralt", 230},        {"backslash", 49},     {"escape", 41},
        {"esc", 41},        {"backspace", 42},    {"none", 0},           {"", 0},
        {"lmb", 513},       {"mouse left", 513},  {"mmb", 514},          {"mouse middle", 514},
        {"rmb", 515},       {"mouse right", 515}, {"mouse x1", 516},     {"mouse x2", 517},
    };
    for (const Alias& a : kAliases)
        if (n == a.name) return a.code;
    // "mouse3" gives 513 + 2 = 515, the same code as "rmb". The exact length keeps "mouse10" out.
    if (n.size() == 6 && n.compare(0, 5, "mouse") == 0 && n[5] >= '1' && n[5] <= '5') return 513 + (n[5] - '1');
    return 0;
}

// Reverse of the name lookup, used for the file and for display. A code without a name shows as
// "None".
const char* code_name(int code) {
    static const char* const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
    if (code == 0) return "None";
    if (code >= kKeybindMouseFirst && code <= kKeybindMouseLast) return kMouse[code - kKeybindMouseFirst];
    const char* n = sdl3::GetScancodeName(code);
    return (n && *n) ? n : "None";
}

// One bit per button, lowest first: left, middle, right, then the two side buttons. The installed
// function replaces SDL's state completely.
uint32_t mouse_state() { return s_mouse_fn ? s_mouse_fn() : sdl3::GetMouseState(); }

// Whether a control is held for player p (0-based), honouring and clearing
// its suppression mark.
bool control_held(const uint8_t* keys, int p, int code) {
    bool raw;
    if (code >= kKeybindMouseFirst && code <= kKeybindMouseLast)
        raw = (mouse_state() >> (code - kKeybindMouseFirst)) & 1;
    else if (code >= 1 && code <= 511)
        raw = keys[code] != 0;
    else {
        // This code never reads as held, and since it is never down, a mark on it is dropped at
        // once.
        if (code == kKeybindCodeNever) s_suppressed[p][code] = 0;
        return false;
    }
    // The mark lasts until a read finds the control up. Held, let go, pressed again reads as
    // false, false, true: the second read clears the mark and the third sees a fresh press.
    // Clearing therefore depends on the control being polled while it is up.
    if (s_suppressed[p][code]) {
        if (!raw) s_suppressed[p][code] = 0;
        return false;
    }
    return raw;
}

bool input_held(const uint8_t* keys, int p, int index) {
    // A session record replaces both the primary and the second binding, so a player's own keys do
    // nothing while it is active.
    if (s_session_active[p]) return control_held(keys, p, s_session_binds[p].codes[index]);
    if (control_held(keys, p, s_binds[p].codes[index])) return true;
    return control_held(keys, p, s_alt_binds[p].codes[index]);
}

// Writes all players from the primary and second sets. An input with only a second binding becomes
// "None, Mouse1", which the loader reads back as primary 0 and second 513.
void write_file() {
    std::string text;
    for (const char* line : kHeader) {
        text += line;
        text += '\n';
    }
    char buf[256];
    for (int p = 0; p < kKeybindPlayers; ++p) {
        std::snprintf(buf, sizeof buf, "[player%d]\n", p + 1);
        text += buf;
        for (int i = 0; i < kKeybindInputs; ++i) {
            int alt = s_alt_binds[p].codes[i];
            if (alt)
                std::snprintf(buf, sizeof buf, "%-9s = %s, %s\n", kInputs[i].key, code_name(s_binds[p].codes[i]),
                              code_name(alt));
            else
                std::snprintf(buf, sizeof buf, "%-9s = %s\n", kInputs[i].key, code_name(s_binds[p].codes[i]));
            text += buf;
        }
        text += '\n';
    }
    // The path is empty until psx_keybinds_init has run; saving before that goes to the working
    // directory.
    const char* path = s_ini_path[0] ? s_ini_path : "keybinds.ini";
    // Written through a temporary file and a rename so a crash mid-write never
    // leaves the player with half a bindings file.
    if (!plat_file_replace_text(path, text)) return;
    std::printf("[Keybinds] Wrote %s\n", path);
    std::fflush(stdout);
}

void derive_path(const char* base) {
    std::string folder;
    if (!base || !*base) {
        std::snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
        return;
    }
    std::string b = base;
    std::error_code ec;
    // A trailing separator is taken as a folder without asking the file system. For other paths,
    // the error_code overload keeps a missing path from throwing.
    if (b.back() == '/' || b.back() == '\\')
        folder = b;
    else if (std::filesystem::is_directory(b, ec))
        folder = b + "/";
    else {
        // Anything else counts as a program path, and its last part is cut off: "/opt/game/run"
        // gives "/opt/game/keybinds.ini". Without a separator the folder stays empty and the file
        // is relative to the working directory.
        size_t cut = b.find_last_of("/\\");
        if (cut != std::string::npos) folder = b.substr(0, cut + 1);
        if (folder.size() > 1023) folder.resize(1023);
    }
    std::snprintf(s_ini_path, sizeof s_ini_path, "%skeybinds.ini", folder.c_str());
}

}  // namespace

// SDL's names come first, so an alias matters only where SDL has no match. Null, "none" and
// unresolvable names all return 0.
int psx_keybinds_code_from_name(const char* name) {
    if (!name) return 0;
    int code = sdl3::GetScancodeFromName(name);
    if (code > 0) return code;
    return builtin_code(name);
}

const char* psx_keybinds_path() { return s_ini_path; }

int psx_keybinds_default_button(int index) { return valid_index(index) ? kDefaultCodes[index] : 0; }
const char* psx_keybinds_code_name(int code) { return code_name(code); }

// Applies the file on top of the bindings in memory, so calling it again does not first return to
// the defaults. A missing file is created from the current bindings.
void psx_keybinds_init(const char* base_path) {
    derive_path(base_path);
    plat_file_sweep_stale_temps(s_ini_path);  // left by a run killed mid-write
    FILE* f = std::fopen(s_ini_path, "r");
    if (!f) {
        write_file();
        return;
    }
    int player = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        std::string s = trim_copy(line);
        if (s.empty() || s[0] == '#' || s[0] == ';') continue;
        if (s[0] == '[') {
            std::string head = s.substr(1, s.find(']') == std::string::npos ? std::string::npos : s.find(']') - 1);
            int n = 0;
            char tail = 0;
            // Cleared before the header is checked, so the lines under a bad header are skipped
            // instead of changing the previous player.
            player = -1;
            // The trailing %c detects extra text: "player2" converts one item and is accepted,
            // "player2x" converts two and is rejected. File numbers start at 1, hence n - 1.
            if (std::sscanf(head.c_str(), "player%d%c", &n, &tail) == 1 && valid_player(n)) player = n - 1;
            continue;
        }
        size_t eq = s.find('=');
        if (eq == std::string::npos || player < 0) continue;
        std::string key = lower(trim_copy(s.substr(0, eq)));
        std::string value = trim_copy(s.substr(eq + 1));
        std::string primary = value, second;
        bool has_second = false;
        size_t comma = value.find(',');
        if (comma != std::string::npos) {
            primary = trim_copy(value.substr(0, comma));
            second = trim_copy(value.substr(comma + 1));
            has_second = true;
        }
        for (int i = 0; i < kKeybindInputs; ++i) {
            if (key != kInputs[i].key) continue;
            // "cross =" unbinds the input, as does "None".
            s_binds[player].codes[i] = primary.empty() ? 0 : psx_keybinds_code_from_name(primary.c_str());
            // A line without a comma clears the second binding, so each line states the complete
            // binding of its input.
            s_alt_binds[player].codes[i] = has_second ? psx_keybinds_code_from_name(second.c_str()) : 0;
            break;
        }
    }
    std::fclose(f);
    // Only primaries are counted. Restoring them copies the default codes and leaves second
    // bindings as loaded.
    for (auto& b : s_binds) {
        bool any = false;
        for (int32_t c : b.codes) any |= c != 0;
        if (!any) std::memcpy(b.codes, kDefaultCodes, sizeof kDefaultCodes);
    }
    std::printf("[Keybinds] Loaded %s\n", s_ini_path);
    std::fflush(stdout);
}

void psx_keybinds_save() { write_file(); }

// Active-low: a held input clears its bit, so cross alone gives 0xFFFF & ~0x4000 = 0xBFFF. Null
// keys or a bad player read as nothing pressed. Polling also clears suppression marks of controls
// that have been let go.
uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player) {
    if (!keys || !valid_player(player)) return 0xFFFF;
    uint16_t word = 0xFFFF;
    for (int i = 0; i < 16; ++i)
        if (input_held(keys, player - 1, i)) word &= uint16_t(~kInputs[i].bit);
    return word;
}

// Writes just the axes with a held direction, in the order left x, left y, right x, right y. The
// caller must fill the array beforehand, with centre values or a gamepad's sticks, because
// untouched bytes keep what they had.
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t sticks[4]) {
    if (!keys || !sticks || !valid_player(player)) return;
    int p = player - 1;
    // Later tests win, so with both directions of an axis held right and
    // down take the axis.
    if (input_held(keys, p, kIdxLsLeft)) sticks[0] = 0;
    if (input_held(keys, p, kIdxLsRight)) sticks[0] = 255;
    if (input_held(keys, p, kIdxLsUp)) sticks[1] = 0;
    if (input_held(keys, p, kIdxLsDown)) sticks[1] = 255;
    if (input_held(keys, p, kIdxRsLeft)) sticks[2] = 0;
    if (input_held(keys, p, kIdxRsRight)) sticks[2] = 255;
    if (input_held(keys, p, kIdxRsUp)) sticks[3] = 0;
    if (input_held(keys, p, kIdxRsDown)) sticks[3] = 255;
}

// Goes through input_held like the other readers, so suppressed keys do not count and session
// records apply.
int psx_keybinds_dpad_active(const uint8_t* keys, int player) {
    if (!keys || !valid_player(player)) return 0;
    int p = player - 1;
    return input_held(keys, p, kIdxUp) || input_held(keys, p, kIdxDown) || input_held(keys, p, kIdxLeft) ||
           input_held(keys, p, kIdxRight);
}

// Copies the keyboard with player 1's suppressed keys shown as released. It never clears a mark;
// that happens when the bindings are polled or through psx_keybinds_release_control. Null keys
// give an all-zero array.
void psx_keybinds_host_keys(const uint8_t* keys, uint8_t out[512]) {
    if (!out) return;
    for (int i = 0; i < 512; ++i) out[i] = keys && !s_suppressed[0][i] ? keys[i] : 0;
}

// Code 0 is refused because it stands for unbound. The mark is set whether or not the control is
// down; if it is up, the next poll of it removes the mark.
void psx_keybinds_suppress_control(int player, int code) {
    if (valid_player(player) && code >= 1 && code <= kKeybindMouseLast) s_suppressed[player - 1][code] = 1;
}

// Drops the mark at once, so a control still held down counts as pressed on the next poll.
void psx_keybinds_release_control(int player, int code) {
    if (valid_player(player) && code >= 1 && code <= kKeybindMouseLast) s_suppressed[player - 1][code] = 0;
}

int psx_keybinds_control_suppressed(int player, int code) {
    if (!valid_player(player) || code < 1 || code > kKeybindMouseLast) return 0;
    return s_suppressed[player - 1][code];
}

int psx_keybinds_button_count() { return kKeybindInputs; }
const char* psx_keybinds_button_name(int index) { return valid_index(index) ? kInputs[index].key : "?"; }
const char* psx_keybinds_button_label(int index) { return valid_index(index) ? kInputs[index].label : "?"; }

// Reports the primary binding even while a session record is overriding it.
int psx_keybinds_get_button(int player, int index) {
    if (!valid_player(player) || !valid_index(index)) return 0;
    return s_binds[player - 1].codes[index];
}

// Moves a code: it is first taken from the player's other inputs and from all second bindings, so
// one key ends up on one input. Setting circle to 27 while cross has it leaves cross at 0.
// Likewise, setting up to 82 removes the default 82 from ls_up. Other players are unaffected.
void psx_keybinds_set_button(int player, int index, int code) {
    if (!valid_player(player) || !valid_index(index)) return;
    int p = player - 1;
    // Unbinding skips the sweep, as any number of inputs may be 0.
    if (code != 0) {
        for (int i = 0; i < kKeybindInputs; ++i) {
            if (i != index && s_binds[p].codes[i] == code) s_binds[p].codes[i] = 0;
            if (s_alt_binds[p].codes[i] == code) s_alt_binds[p].codes[i] = 0;
        }
    }
    s_binds[p].codes[index] = code;
}

// An out-of-range player reads player 1's second binding, unlike the primary getter, which returns
// 0.
int psx_keybinds_get_button_alt(int player, int index) {
    if (!valid_index(index)) return 0;
    int p = valid_player(player) ? player - 1 : 0;
    return s_alt_binds[p].codes[index];
}

void psx_keybinds_set_button_alt(int player, int index, int code) {
    if (!valid_index(index)) return;
    if (!valid_player(player)) {
        s_alt_binds[0].codes[index] = code;
        return;
    }
    int p = player - 1;
    if (code != 0) {
        for (int i = 0; i < kKeybindInputs; ++i) {
            // There is no exception for the same index here: making a key the second binding of
            // the input that has it as primary moves it and leaves the primary at 0.
            if (s_binds[p].codes[i] == code) s_binds[p].codes[i] = 0;
            if (i != index && s_alt_binds[p].codes[i] == code) s_alt_binds[p].codes[i] = 0;
        }
    }
    s_alt_binds[p].codes[index] = code;
}

// Second bindings are cleared, not defaulted. Session records and suppression marks stay, and the
// file changes only with psx_keybinds_save.
void psx_keybinds_reset_player(int player) {
    if (!valid_player(player)) return;
    std::memcpy(s_binds[player - 1].codes, kDefaultCodes, sizeof kDefaultCodes);
    std::memset(s_alt_binds[player - 1].codes, 0, sizeof s_alt_binds[0].codes);
}

// Copies the codes, so the caller's array need not stay alive. Returns 1 when installed and 0 for
// a bad player or null codes, leaving any earlier record in force.
int psx_keybinds_set_session_player(int player, const int32_t codes[kKeybindInputs]) {
    if (!valid_player(player) || !codes) return 0;
    std::memcpy(s_session_binds[player - 1].codes, codes, sizeof s_session_binds[0].codes);
    s_session_active[player - 1] = 1;
    return 1;
}

// Clearing the flags is enough, since the stored codes are not read without them.
void psx_keybinds_clear_session_players() { std::memset(s_session_active, 0, sizeof s_session_active); }

// Points at the live primary bindings, with player 1 at element 0. Second bindings and session
// records are not included.
const PsxKeybindSet* psx_keybinds_get() { return s_binds; }

// Null goes back to reading SDL's mouse state.
void psx_keybinds_set_mouse_state_fn(PsxMouseStateFn fn) { s_mouse_fn = fn; }
