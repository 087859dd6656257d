// input.ini: gamepad button and axis sources for each PlayStation input.
//
// State: the default map (names and masks fixed, sources from the file),
// per-device maps keyed by GUID text, the global deadzone. load_input_config
// rebuilds everything from scratch. Nothing in the file can stop the game:
// unknown sections, keys and names are skipped, and a missing file is
// written with the defaults.
#include "runtime/sio/input_config.h"

#include "runtime/platform/path_text.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/jogcon_ffb.h"
#include "runtime/sio/keybinds.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// One row per input of the pad. A non-zero mask is the bit the input clears in the pad word;
// dpad_alias is the bit a left-stick direction clears when the pad is evaluated as digital.
// Right-stick rows have neither, so they can reach the game only through the stick bytes.
struct EntryInfo {
    const char* name;
    uint16_t mask;
    uint16_t dpad_alias;
    const char* defaults;
};

// Row order is a contract: make_empty_map copies it into each map, and the kLs/kRs constants index
// the last eight rows by position. Defaults go through the same parser as the file, so they must
// be spellings parse_source_list accepts.
const EntryInfo kEntries[kMapEntries] = {
    {"up", 0x0010, 0, "dpup"},
    {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},
    {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},
    {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},
    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},
    {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};

// Positions in kEntries. Sixteen buttons come first, so ls_up is row 16 and rs_right is row 23;
// moving a row means changing these with it.
enum { kLsUp = 16, kLsDown, kLsLeft, kLsRight, kRsUp, kRsDown, kRsLeft, kRsRight };

// Fills in the fixed parts and leaves the source lists empty. The name pointers refer to string
// literals, so copies of a map may share them freely.
PsxControllerMap make_empty_map() {
    PsxControllerMap m;
    for (int i = 0; i < kMapEntries; ++i) m[i] = PsxButtonMap{kEntries[i].mask, kEntries[i].name, {}, kEntries[i].dpad_alias};
    return m;
}

// The cast matters: std::tolower is undefined for negative values, which a plain char holding a
// non-ASCII byte can be.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Returns whether the word was recognised. An unknown word leaves *out untouched, so the caller
// keeps its earlier setting.
bool word_on(const std::string& v, bool* out) {
    std::string l = lower(v);
    if (l == "1" || l == "true" || l == "yes" || l == "on") return *out = true, true;
    if (l == "0" || l == "false" || l == "no" || l == "off") return *out = false, true;
    return false;
}

// Replaces the whole source list of the named entry instead of adding to it, so the last line for
// a name wins and "none" leaves it unbound. Names compare exactly, hence the lowercasing of keys
// before the call; an unknown name changes nothing.
void apply_to(PsxControllerMap& map, const std::string& name, const std::string& text) {
    for (PsxButtonMap& e : map)
        if (name == e.name) {
            e.sources = parse_source_list(text);
            return;
        }
}

// A deadzone below 1 means "not set for this player" and selects the global one. With a global
// value of 0 the threshold is 0, and the slightest deflection counts as a press.
int threshold_for(int deadzone) { return deadzone < 1 ? controller_deadzone : deadzone; }

// Both axis tests are strict: at threshold 3277 a value of 3277 is still released and 3278 is
// pressed. A source of unknown kind reads as released.
bool source_active(const PsxButtonSource& s, sdl3::Gamepad* pad, int threshold) {
    if (s.kind == kSourceButton) return sdl3::GetGamepadButton(pad, s.index);
    int v = sdl3::GetGamepadAxis(pad, s.index);
    if (s.kind == kSourceAxisPositive) return v > threshold;
    if (s.kind == kSourceAxisNegative) return v < -threshold;
    return false;
}

bool entry_active(const PsxButtonMap& e, sdl3::Gamepad* pad, int threshold) {
    for (const PsxButtonSource& s : e.sources)
        if (source_active(s, pad, threshold)) return true;
    return false;
}

// True only for a list holding this one source. A second source, even a duplicate, makes it false,
// which moves stick_of to its emulated path.
bool exactly(const PsxButtonMap& e, int kind, int index) {
    return e.sources.size() == 1 && e.sources[0].kind == kind && e.sources[0].index == index;
}

// Chooses between a true analog stick and one built from digital sources, then writes both bytes
// of that stick. The four indices are map rows; axis_x and axis_y are the SDL axes that the stick
// would use when mapped straight through.
void stick_of(const PsxControllerMap& map, sdl3::Gamepad* pad, int deadzone, int up, int down, int left, int right,
              int axis_x, int axis_y, uint8_t* ox, uint8_t* oy) {
    int threshold = threshold_for(deadzone);
    // Proportional output needs all four directions on their own half of the matching axes. With
    // the defaults, ls_up is exactly "lefty-" and this holds; changing it to "lefty-, dpup" gives
    // two sources, and the entire stick becomes on/off, since one pair of axis readings could no
    // longer express the mapping.
    if (exactly(map[up], kSourceAxisNegative, axis_y) && exactly(map[down], kSourceAxisPositive, axis_y) &&
        exactly(map[left], kSourceAxisNegative, axis_x) && exactly(map[right], kSourceAxisPositive, axis_x)) {
        psx_stick_to_dualshock(sdl3::GetGamepadAxis(pad, axis_x), sdl3::GetGamepadAxis(pad, axis_y), threshold,
                               controller_anti_deadzone, ox, oy);
        return;
    }
    // Emulated stick: the directions are digital sources.
    uint8_t x = 128, y = 128;
    // 128 is the centre. The tests run in order and later ones overwrite, so left and right
    // together give 255, and up and down together also give 255. Empty source lists leave the
    // stick centred.
    if (entry_active(map[left], pad, threshold)) x = 0;
    if (entry_active(map[right], pad, threshold)) x = 255;
    if (entry_active(map[up], pad, threshold)) y = 0;
    if (entry_active(map[down], pad, threshold)) y = 255;
    *ox = x;
    *oy = y;
}

std::string build_default_text() {
    std::string t =
        "; Tolvane input mapping. PSX buttons are active when any listed source is pressed.\n"
        "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
        "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
        "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
        "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
        "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
        "\n"
        "[controller]\n"
        "enabled = true\n"
        "device = 0\n"
        "deadzone = 3277\n"
        "\n"
        "[mapping]\n";
    // The rows land under [mapping], which therefore has to be the last section of the literal
    // above. They are the same defaults load_input_config applies, so reading the written file
    // back gives the same map, starting with "up = dpup".
    for (const EntryInfo& e : kEntries) {
        t += e.name;
        t += " = ";
        t += e.defaults;
        t += '\n';
    }
    return t;
}

// Built once during static initialisation. That is sound because kEntries holds only constants and
// is ready before any dynamic initialiser runs.
const std::string s_default_text = build_default_text();

}  // namespace

// Has names and masks from static initialisation on, but no sources until load_input_config or
// apply_sources_to_map supplies them.
PsxControllerMap controller_map = make_empty_map();
// Keys are lowercase, as the loader lowercases section names and controller_map_for lowercases the
// GUID it looks up.
std::unordered_map<std::string, PsxControllerMap> controller_maps_by_guid;
int32_t controller_deadzone = 3277;
int32_t controller_anti_deadzone = 0;

// Turns a comma-separated list into sources in the order written, keeping duplicates. Pieces that
// are empty, "none" or not recognised add nothing, so an empty result means unbound. For example
// "A, leftx-, none" gives button 0 and the negative half of axis 0.
std::vector<PsxButtonSource> parse_source_list(const std::string& text) {
    std::vector<PsxButtonSource> out;
    size_t start = 0;
    // The <= lets a trailing comma and an empty text yield one last empty piece, which is skipped.
    // After the final piece, start becomes size + 1 and ends the loop; stopping at size would loop
    // again.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string piece = lower(trim_copy(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (piece.empty() || piece == "none" || piece == "disabled") continue;
        char suffix = 0;
        if (piece.size() > 1) {
            char last = piece.back();
            unsigned char prev = static_cast<unsigned char>(piece[piece.size() - 2]);
            // A sign is taken as a direction only after a letter, digit or underscore. "leftx-"
            // becomes "leftx" with suffix '-', while "leftx--" keeps both signs and matches no
            // name in the tables here.
            if ((last == '+' || last == '-') && (std::isalnum(prev) || prev == '_')) {
                suffix = last;
                piece.pop_back();
            }
        }
        auto button = [&](int i) { out.push_back({kSourceButton, i}); };
        auto axis = [&](int i, bool negative) { out.push_back({negative ? kSourceAxisNegative : kSourceAxisPositive, i}); };
        struct Named {
            const char* name;
            int button;
        };
        // Numbers are SDL gamepad button indices, with several spellings per button. A suffix was
        // already stripped and is ignored for buttons, so "a+" is the same as "a".
        static const Named kButtons[] = {
            {"a", 0},           {"b", 1},          {"x", 2},            {"y", 3},           {"back", 4},
            {"view", 4},        {"select", 4},     {"guide", 5},        {"start", 6},       {"menu", 6},
            {"leftstick", 7},   {"rightstick", 8}, {"leftshoulder", 9}, {"lb", 9},          {"l1", 9},
            {"rightshoulder", 10}, {"rb", 10},     {"r1", 10},          {"dpup", 11},       {"dpadup", 11},
            {"dpdown", 12},     {"dpaddown", 12},  {"dpleft", 13},      {"dpadleft", 13},   {"dpright", 14},
            {"dpadright", 14},
        };
        bool matched = false;
        for (const Named& n : kButtons)
            if (piece == n.name) {
                button(n.button);
                matched = true;
                break;
            }
        if (matched) continue;
        // Triggers are SDL axes 4 and 5 and rest at zero, so a missing suffix can only sensibly
        // mean the positive half. "l2" lands here, whereas "l1" is a shoulder button in the table.
        if (piece == "lefttrigger" || piece == "lt" || piece == "l2") axis(4, suffix == '-');
        else if (piece == "righttrigger" || piece == "rt" || piece == "r2") axis(5, suffix == '-');
        else if (piece == "leftx" || piece == "lefty" || piece == "rightx" || piece == "righty") {
            int idx = piece == "leftx" ? 0 : piece == "lefty" ? 1 : piece == "rightx" ? 2 : 3;
            // A stick axis without a sign is dropped, because either half could be meant.
            if (suffix) axis(idx, suffix == '-');
        } else if (piece == "lsright") axis(0, false);
        else if (piece == "lsleft") axis(0, true);
        else if (piece == "lsdown") axis(1, false);
        else if (piece == "lsup") axis(1, true);
        else if (piece == "rsright") axis(2, false);
        else if (piece == "rsleft") axis(2, true);
        else if (piece == "rsdown") axis(3, false);
        else if (piece == "rsup") axis(3, true);
        else {
            // Names outside the tables go to SDL's own lookup, buttons before axes. A negative
            // result means unknown and the piece is dropped; an axis found this way takes the
            // positive half unless '-' was given.
            int b = sdl3::GetGamepadButtonFromString(piece.c_str());
            if (b >= 0) button(b);
            else {
                int a = sdl3::GetGamepadAxisFromString(piece.c_str());
                if (a >= 0) axis(a, suffix == '-');
            }
        }
    }
    return out;
}

// Null sources count as an empty list and unbind the entry. Only the default map is changed;
// device maps already copied from it keep their sources.
void apply_sources_to_map(const char* name, const char* sources_text) {
    if (!name) return;
    apply_to(controller_map, name, sources_text ? sources_text : "");
}

// Defaults are put in place before the file is looked at, so an input the file does not mention
// keeps its default and a file that cannot be opened leaves a working map. Every way out also
// initialises the keyboard bindings with the same program path.
void load_input_config(const char* program_path) {
    for (PsxButtonMap& e : controller_map) e.sources.clear();
    for (const EntryInfo& e : kEntries) apply_sources_to_map(e.name, e.defaults);
    // Invalidates references that controller_map_for handed out for device maps; callers must
    // fetch them again after a reload.
    controller_maps_by_guid.clear();

    std::string path = exe_dir_from_argv(program_path ? program_path : "");
    path = path.empty() ? "input.ini" : path + "/input.ini";
    plat_file_sweep_stale_temps(path);  // left by a run killed mid-write
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st)) {
        // The defaults are already active, so the game runs the same whether or not this write
        // succeeds.
        plat_file_replace_text(path, s_default_text);
        psx_keybinds_init(program_path);
        return;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
        bool enabled = true;
        std::string section;
        PsxControllerMap* device_map = nullptr;
        std::string line;
        int c;
        bool eof = false;
        while (!eof) {
            line.clear();
            while ((c = std::fgetc(f)) != EOF && c != '\n') line += char(c);
            // A last line without a newline is still processed: eof ends the loop only after this
            // pass.
            eof = c == EOF;
            if (eof && line.empty()) break;
            // A comment may start anywhere in a line, so neither character can be part of a value.
            size_t cut = line.find_first_of(";#");
            if (cut != std::string::npos) line.resize(cut);
            line = trim_copy(line);
            if (line.empty()) continue;
            if (line.front() == '[' && line.back() == ']') {
                section = lower(trim_copy(line.substr(1, line.size() - 2)));
                // Reset for every header, so lines after an unknown section cannot leak into the
                // previous device's map.
                device_map = nullptr;
                // The length test demands at least one character after the prefix. "[mapping.]" is
                // exactly 8 characters inside the brackets, selects no device and has its lines
                // ignored.
                if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0) {
                    std::string guid = section.substr(8);
                    auto it = controller_maps_by_guid.find(guid);
                    // A device map starts as a copy of the default map as it stands at this point.
                    // [mapping] lines further up are inherited, those further down are not. A
                    // repeated section finds the existing map and continues editing it.
                    if (it == controller_maps_by_guid.end()) it = controller_maps_by_guid.emplace(guid, controller_map).first;
                    device_map = &it->second;
                }
                continue;
            }
            size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = lower(trim_copy(line.substr(0, eq)));
            std::string value = trim_copy(line.substr(eq + 1));
            // Tested first because a device section's name matches neither of the plain sections
            // below.
            if (device_map) {
                apply_to(*device_map, key, value);
            } else if (section == "controller") {
                if (key == "enabled") {
                    bool on;
                    if (word_on(value, &on)) enabled = on;
                } else if (key == "deadzone") {
                    // Text that is not a number reads as 0. The clamp keeps the value within the
                    // positive axis range: -5 becomes 0 and 40000 becomes 32767, which
                    // psx_stick_to_dualshock treats as permanently centred.
                    long v = std::strtol(value.c_str(), nullptr, 10);
                    controller_deadzone = int32_t(v < 0 ? 0 : v > 32767 ? 32767 : v);
                }
            } else if (section == "mapping") {
                apply_to(controller_map, key, value);
            }
        }
        std::fclose(f);
        // Applied after the last line, since mapping sections may follow the switch and would
        // otherwise fill the lists again. The maps themselves stay, so lookups still work and
        // report released buttons and centred sticks.
        if (!enabled) {
            for (PsxButtonMap& e : controller_map) e.sources.clear();
            for (auto& kv : controller_maps_by_guid)
                for (PsxButtonMap& e : kv.second) e.sources.clear();
        }
    }
    psx_keybinds_init(program_path);
}

// Falls back to the default map for a null player, an empty GUID or a device without its own
// section. The result refers to live storage, not a copy.
const PsxControllerMap& controller_map_for(const PlayerInput* player) {
    if (player && player->device_guid[0]) {
        auto it = controller_maps_by_guid.find(lower(player->device_guid));
        if (it != controller_maps_by_guid.end()) return it->second;
    }
    return controller_map;
}

// Builds an active-low word: it starts with all bits set, and each active entry clears its bits.
// With analog 0 and only lefty at -20000, the default map clears the alias 0x0010 and returns
// 0xFFFFFFEF. A null pad reads as nothing pressed.
uint32_t controller_pad_buttons(const PsxControllerMap& map, sdl3::Gamepad* pad, int analog, int deadzone,
                                uint32_t claimed_buttons) {
    if (!pad) return 0xFFFFFFFFu;
    uint32_t word = 0xFFFFFFFFu;
    int threshold = threshold_for(deadzone);
    for (const PsxButtonMap& e : map) {
        for (const PsxButtonSource& s : e.sources) {
            // claimed_buttons has one bit per SDL button index. A claimed button is skipped as a
            // source only; another source of the same entry can still press it.
            if (s.kind == kSourceButton && s.index >= 0 && s.index < 32 && (claimed_buttons >> s.index) & 1) continue;
            // Analog evaluation leaves the sticks to the stick bytes.
            if (analog && s.kind != kSourceButton && s.index >= 0 && s.index <= 3) continue;
            if (!source_active(s, pad, threshold)) continue;
            word &= ~uint32_t(e.psx_mask);
            if (!analog) word &= ~uint32_t(e.dpad_alias);
            // One active source settles the entry, so the remaining ones need no reading.
            break;
        }
    }
    return word;
}

// Evaluates in analog mode on purpose: the left stick and its aliases are then left out and only
// real d-pad bindings count. 0x00F0 covers the four direction bits, and any cleared one makes the
// result true.
bool controller_mapped_dpad_active(const PlayerInput* player, sdl3::Gamepad* pad, int deadzone) {
    uint32_t w = controller_pad_buttons(controller_map_for(player), pad, 1, deadzone, 0);
    return (w & 0x00F0) != 0x00F0;
}

// Output order is left x, left y, right x, right y, and all four bytes are written. The axis
// numbers are SDL's: 0 and 1 for the left stick, 2 and 3 for the right.
void controller_map_sticks(const PsxControllerMap& map, sdl3::Gamepad* pad, int deadzone, uint8_t out[4]) {
    stick_of(map, pad, deadzone, kLsUp, kLsDown, kLsLeft, kLsRight, 0, 1, &out[0], &out[1]);
    stick_of(map, pad, deadzone, kRsUp, kRsDown, kRsLeft, kRsRight, 2, 3, &out[2], &out[3]);
}

// With a null player or buffer nothing is written, so the caller's bytes keep their earlier
// values.
void pad_sticks_for(const PlayerInput* player, uint8_t out[4]) {
    if (!player || !out) return;
    controller_map_sticks(controller_map_for(player), player->gamepad, player->deadzone, out);
}

const std::string& input_config_default_text() { return s_default_text; }
