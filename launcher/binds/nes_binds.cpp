// The NES binding store: keybinds.ini with four players' keys, the zapper
// options and the 3D-camera keys; single entries change through the
// launcher's INI key writer.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/console_binds.h"
#include "launcher/binds/launcher_binds.h"

namespace {

using binds_text::lower;
using binds_text::scancode_name;
using binds_text::trim;

// Holds NES key bindings as scancodes in file-scope arrays and mirrors them to one INI file.
// Loading lays defaults down first, then lets the file overwrite the entries it names; if the file
// can't be read, a full template is written from those defaults. The getters load on first use
// through a shared flag, so there is one set of bindings for the process, whatever path a later
// call passes. Setters change the array and then write the affected keys by name, leaving the
// template writer out of it. Array positions are the contract between the name tables, the default
// tables and the callers' button and action indexes.
const char* const kNesKbKeyName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Paired by index with kNesKbKeyName: entry 0 (82) is "up" and entry 7 (49) is "select".
// Reordering one table without the other rebinds keys without any error.
const int kNesDefaultsP1[8] = {82, 81, 80, 79, 29, 27, 40, 49};
const int kNesDefaultsP2[8] = {26, 22, 4, 7, 14, 15, 49, 229};
const char* const kNesCameraKeyName[12] = {"look_up",  "look_down", "look_left", "look_right",     "roll_left",     "roll_right",
                                           "zoom_in",  "zoom_out",  "sprite_smaller", "sprite_larger", "reset", "toggle"};
const int kNesCameraDefaults[12] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
// Affects only the order of lines in a new template. parse() matches keys by name, so a file in
// another order loads the same.
const int kRunnerOrder[8] = {4, 5, 7, 6, 0, 1, 2, 3};  // a, b, select, start, up, down, left, right

int s_nes[4][8];
int s_nes_zapper_mouse = 1, s_nes_zapper_crosshair = 1;
int s_nes_camera[12];
// Set by parse() for each camera key present in the file, so that init appends just the absent
// ones and leaves the player's lines alone.
int s_nes_camera_seen[12];
int s_nes_init;

const char* path_or_default(const char* path) { return path && *path ? path : "keybinds.ini"; }

// Players three and four have no default keys, so their entries become 0. The index is not checked
// here; callers pass 0 to 3.
void set_player_defaults(int p) {
    for (int b = 0; b < 8; ++b) s_nes[p][b] = p == 0 ? kNesDefaultsP1[b] : p == 1 ? kNesDefaultsP2[b] : 0;
}

// Overlays the file on whatever the arrays already hold, so defaults must be in place first. A key
// named twice takes its last value, and unknown keys change nothing.
void parse(const std::string& data) {
    enum { kNone, kPlayer, kZapper, kCamera } section = kNone;
    int player = 0;
    size_t start = 0;
    std::string line;
    while (binds_text::next_line(data, &start, &line)) {
        if (line.size() > 255) line.resize(255);
        line = trim(line);
        // Comments count only at the start of a line; text after a value on the same line is read
        // as part of the value.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // Without a closing bracket the rest of the line is the name. For "[player2]" the
            // bracket is at 8, so 7 characters are taken. Section names are matched with their
            // case, unlike keys.
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // Cleared before matching so that lines under an unknown section, such as [gamepad1],
            // are skipped instead of landing in the section before it.
            section = kNone;
            if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '4') {
                section = kPlayer;
                player = name[6] - '1';
            } else if (name == "zapper") {
                section = kZapper;
            } else if (name == "camera") {
                section = kCamera;
            }
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || section == kNone) continue;
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        if (section == kPlayer) {
            for (int b = 0; b < 8; ++b)
                if (key == kNesKbKeyName[b]) s_nes[player][b] = binds_text::key_from_name(value);
        } else if (section == kZapper) {
            // Any other text, including an empty value, turns the option off.
            const std::string v = lower(value.substr(0, 15));
            const int on = v == "true" || v == "1" || v == "yes";
            if (key == "mouse") s_nes_zapper_mouse = on;
            if (key == "crosshair") s_nes_zapper_crosshair = on;
        } else {
            for (int a = 0; a < 12; ++a)
                if (key == kNesCameraKeyName[a]) {
                    s_nes_camera[a] = binds_text::key_from_name(value);
                    // Marks presence, not a usable value: a camera key the player left unbound
                    // still counts and is not written over with its default.
                    s_nes_camera_seen[a] = 1;
                }
        }
    }
}

// Writes the arrays as they stand. Init calls it right after setting the defaults, so a new file
// shows the default keys.
void write_template(const char* path) {
    std::string out =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
        "\n";
    char buf[128];
    // Players three and four get no section here; theirs is written when one of their keys is set
    // or reset.
    for (int p = 0; p < 2; ++p) {
        std::snprintf(buf, sizeof buf, "[player%d]\n", p + 1);
        out += buf;
        for (int b : kRunnerOrder) {
            std::snprintf(buf, sizeof buf, "%s = %s\n", kNesKbKeyName[b], scancode_name(s_nes[p][b]));
            out += buf;
        }
        out += '\n';
    }
    out += "[zapper]\n"
           "# Mouse as the Zapper light gun (default on for Zapper games):\n"
           "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    out += std::string("mouse = ") + (s_nes_zapper_mouse ? "true" : "false") + "\n";
    out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    out += std::string("crosshair = ") + (s_nes_zapper_crosshair ? "true" : "false") + "\n\n";
    out += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int a = 0; a < 12; ++a) {
        std::snprintf(buf, sizeof buf, "%s = %s\n", kNesCameraKeyName[a], scancode_name(s_nes_camera[a]));
        out += buf;
    }
    out += '\n';
    out += "# Gamepad bindings (SDL game-controller button names).\n"
           "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
           "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
           "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
           "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
           "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
           "\n";
    // Fixed text: parse() ignores the gamepad sections, so nothing in the arrays feeds these lines
    // and no setter here changes them.
    for (int g = 1; g <= 2; ++g) {
        std::snprintf(buf, sizeof buf, "[gamepad%d]\n", g);
        out += buf;
        out += "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
               "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    }
    binds_text::write_file(path, out);
}

void ensure(const char* path) {
    if (!s_nes_init) rui_nes_binds_init(path);
}

}  // namespace

// Reloads every time it is called, replacing what is in memory; ensure() is the path that loads
// only once.
void rui_nes_binds_init(const char* path) {
    path = path_or_default(path);
    // Defaults go in before parsing because parse() touches only the keys it finds.
    for (int p = 0; p < 4; ++p) set_player_defaults(p);
    s_nes_zapper_mouse = s_nes_zapper_crosshair = 1;
    std::memcpy(s_nes_camera, kNesCameraDefaults, sizeof s_nes_camera);
    std::memset(s_nes_camera_seen, 0, sizeof s_nes_camera_seen);
    std::string data;
    if (binds_text::read_file(path, &data)) {
        parse(data);
        // Older files gain the camera keys.
        for (int a = 0; a < 12; ++a)
            if (!s_nes_camera_seen[a])
                launcher_ini_kv_write(path, "camera", kNesCameraKeyName[a], scancode_name(s_nes_camera[a]));
    } else {
        write_template(path);
    }
    s_nes_init = 1;
}

// Out-of-range arguments give 0, the same value an entry without a default key holds.
int rui_nes_binds_get(const char* path, int player, int button) {
    ensure(path);
    return player >= 0 && player < 4 && button >= 0 && button < 8 ? s_nes[player][button] : 0;
}

void rui_nes_binds_set(const char* path, int player, int button, int scancode) {
    if (player < 0 || player >= 4 || button < 0 || button >= 8) return;
    // Loading must come before the assignment, or a first load triggered later would replace the
    // new key with the file's old one.
    ensure(path);
    s_nes[player][button] = scancode;
    char section[16];
    // Section names count from one: player 0 is written under [player1].
    std::snprintf(section, sizeof section, "player%d", player + 1);
    launcher_ini_kv_write(path_or_default(path), section, kNesKbKeyName[button], scancode_name(scancode));
}

void rui_nes_binds_reset(const char* path, int player) {
    if (player < 0 || player >= 4) return;
    ensure(path);
    // For players three and four this clears every key, since their defaults are 0.
    set_player_defaults(player);
    char section[16];
    std::snprintf(section, sizeof section, "player%d", player + 1);
    for (int b = 0; b < 8; ++b)
        launcher_ini_kv_write(path_or_default(path), section, kNesKbKeyName[b], scancode_name(s_nes[player][b]));
}

void rui_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
    ensure(path);
    // Either output may be null when the caller wants just one option.
    if (mouse) *mouse = s_nes_zapper_mouse;
    if (crosshair) *crosshair = s_nes_zapper_crosshair;
}

void rui_nes_zapper_set(const char* path, int mouse, int crosshair) {
    // Any nonzero argument is stored as 1, and both options are written even if one is unchanged.
    s_nes_zapper_mouse = mouse ? 1 : 0;
    s_nes_zapper_crosshair = crosshair ? 1 : 0;
    launcher_ini_kv_write(path_or_default(path), "zapper", "mouse", s_nes_zapper_mouse ? "true" : "false");
    launcher_ini_kv_write(path_or_default(path), "zapper", "crosshair", s_nes_zapper_crosshair ? "true" : "false");
}

int rui_nes_camera_bind_get(const char* path, int action) {
    ensure(path);
    return action >= 0 && action < 12 ? s_nes_camera[action] : 0;
}

void rui_nes_camera_bind_set(const char* path, int action, int scancode) {
    ensure(path);
    if (action < 0 || action >= 12) return;
    s_nes_camera[action] = scancode;
    launcher_ini_kv_write(path_or_default(path), "camera", kNesCameraKeyName[action], scancode_name(scancode));
}

void rui_nes_camera_bind_reset(const char* path) {
    ensure(path);
    for (int a = 0; a < 12; ++a) {
        // Each key is written on its own, so other sections of the file are not rebuilt.
        s_nes_camera[a] = kNesCameraDefaults[a];
        launcher_ini_kv_write(path_or_default(path), "camera", kNesCameraKeyName[a], scancode_name(s_nes_camera[a]));
    }
}
