// The generic two-player keyboard table and its keybinds.ini.
#include "launcher/binds/generic_keybinds.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/binds_text.h"

namespace {

using binds_text::lower;
using binds_text::trim;

// position is the column in s_binds. The rows also stand in position order, which
// velmorui_keybinds_button_name relies on when it indexes them by button; the null name ends the
// loops.
struct ButtonRow {
    const char* name;
    int position;
};
const ButtonRow s_buttons[] = {
    {"a", 0},     {"b", 1},     {"x", 2},      {"y", 3},       {"l", 4},   {"r", 5},   {"start", 6}, {"select", 7},
    {"up", 8},    {"down", 9},  {"left", 10},  {"right", 11},  {"l2", 12}, {"r2", 13}, {"l3", 14},   {"r3", 15},
    {nullptr, 0},
};
// Scancodes by position: 27 for a, 29 for b, and 0 for l3 and r3, which start unbound.
const int32_t kDefaultRow[kGenericKbButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};
int32_t s_default_binds[2][kGenericKbButtons];
int32_t s_binds[2][kGenericKbButtons];
char s_ini_path[512];

// Fills both tables during static initialisation, so lookups made before velmorui_keybinds_init
// find the defaults. The loader does not refill them: an entry the file lacks keeps the value
// already in the table.
struct DefaultsInit {
    DefaultsInit() {
        for (int p = 0; p < 2; ++p) {
            std::memcpy(s_default_binds[p], kDefaultRow, sizeof kDefaultRow);
            std::memcpy(s_binds[p], kDefaultRow, sizeof kDefaultRow);
        }
    }
} s_defaults_init;

int index_of(int player) { return player == 2 ? 1 : 0; }
const char* path_now() { return s_ini_path[0] ? s_ini_path : "keybinds.ini"; }

// Builds the whole file anew from the table, so lines a user added are not carried over. Names are
// padded to seven characters to line up the equals signs.
bool write_table() {
    std::string out =
        "# Controller Keybinds\n"
        "# Edit values to customize. Restart the game to apply.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
        "#\n"
        "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
        "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
        "#\n"
        "# Both players default to the same keys. Only a player whose Input\n"
        "# source is Keyboard reads them, so this is not a conflict unless you\n"
        "# put BOTH players on the keyboard -- rebind one if you do.\n"
        "\n";
    char buf[128];
    for (int p = 0; p < 2; ++p) {
        std::snprintf(buf, sizeof buf, "[%s]\n", p == 0 ? "player1" : "player2");
        out += buf;
        for (const ButtonRow* b = s_buttons; b->name; ++b) {
            std::snprintf(buf, sizeof buf, "%-7s = %s\n", b->name, binds_text::scancode_name(s_binds[p][b->position]));
            out += buf;
        }
        out += '\n';
    }
    if (!binds_text::write_file(path_now(), out)) return false;
    std::printf("[Keybinds] Wrote %s\n", path_now());
    std::fflush(stdout);
    return true;
}

// Only the directory of path counts: "games/a.bin" gives "games/keybinds.ini". Without a
// separator, or when the result passes 511 characters, s_ini_path stays empty and path_now falls
// back to the bare name in the working directory, so a truncated path is never used.
void set_path(const char* path) {
    s_ini_path[0] = '\0';
    if (!path || !*path) return;
    std::string p = path;
    size_t cut = p.find_last_of("/\\");
    if (cut == std::string::npos) return;
    std::string full = p.substr(0, cut + 1) + "keybinds.ini";
    if (full.size() > 511) return;
    binds_text::copy(s_ini_path, sizeof s_ini_path, full.c_str());
}

}  // namespace

void velmorui_keybinds_init(const char* path) {
    set_path(path);
    std::string data;
    // When the file cannot be read, one is written from the current table, which then already
    // matches it, so there is nothing to parse.
    if (!binds_text::read_file(path_now(), &data)) {
        write_table();
        return;
    }
    int player = -1;
    size_t start = 0;
    std::string line;
    while (binds_text::next_line(data, &start, &line)) {
        if (line.size() > 255) line.resize(255);
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // Any other section name sets -1, so its entries are skipped below until a player
            // header follows.
            player = name == "player1" ? 0 : name == "player2" ? 1 : -1;
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || player < 0) continue;
        const std::string key = lower(trim(line.substr(0, eq)));
        // A name key_from_name does not know stores 0 and so unbinds the button; when a key is
        // repeated, the last line wins.
        for (const ButtonRow* b = s_buttons; b->name; ++b)
            if (key == b->name) s_binds[player][b->position] = binds_text::key_from_name(trim(line.substr(eq + 1)));
    }
    std::printf("[Keybinds] Loaded %s\n", path_now());
    std::fflush(stdout);
}

int velmorui_keybinds_get_button(int player, int button) {
    return button >= 0 && button < kGenericKbButtons ? s_binds[index_of(player)][button] : 0;
}

// Changes memory only; velmorui_keybinds_save puts the table in the file.
void velmorui_keybinds_set_button(int player, int button, int code) {
    if (button >= 0 && button < kGenericKbButtons) s_binds[index_of(player)][button] = code;
}

void velmorui_keybinds_reset_player(int player) {
    const int p = index_of(player);
    std::memcpy(s_binds[p], s_default_binds[p], sizeof s_binds[p]);
}

void velmorui_keybinds_save() { write_table(); }

// Hands out the live table, row 0 for the first player, so later changes show through the pointer.
const int32_t (*velmorui_keybinds_get())[kGenericKbButtons] { return s_binds; }

int velmorui_keybinds_button_count() { return kGenericKbButtons; }

const char* velmorui_keybinds_button_name(int button) {
    return button >= 0 && button < kGenericKbButtons ? s_buttons[button].name : "?";
}

uint32_t velmorui_keybinds_read_player(const uint8_t* keys, int player) {
    if (!keys) return 0;
    // Button position -> mask bit, in the SNES serial order.
    static const uint32_t kBit[12] = {0x008, 0x800, 0x004, 0x400, 0x002, 0x001,
                                      0x100, 0x200, 0x080, 0x040, 0x020, 0x010};
    const int p = index_of(player);
    uint32_t mask = 0;
    // Holding the keys of a and start gives 0x008 | 0x100 = 0x108. The bound of 512 matches the
    // size of SDL's keyboard state array, and code 0 is skipped as unbound.
    for (int b = 0; b < 12; ++b) {
        const int code = s_binds[p][b];
        if (code > 0 && code < 512 && keys[code]) mask |= kBit[b];
    }
    return mask;
}
