// The N64 binding store: input.cfg, "<dev>.<input>.<slot>=<field>" lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/console_binds.h"
#include "runtime/platform/sdl3_layer.h"

namespace {

// Keeps one table of N64 bindings in memory, by device, input and slot, and mirrors it in a text
// file. Loading puts the defaults in place and lays the file's readable lines over them; ensure
// does so on first use if rui_n64_binds_init has not run. rui_n64_binds_get then reads the table,
// while rui_n64_binds_set and rui_n64_binds_reset_device change it and rewrite the file. An
// Entry's kind is an index into kFieldName and tells what its code means: a scancode for "key", a
// button or axis number for the others.
struct Entry {
    uint32_t kind;
    int32_t code;
};

const char* const kN64InputKey[kN64Inputs] = {
    "A", "B", "Z", "START", "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT", "L", "R",
    "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP", "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT",
};
constexpr Entry kNone = {0, -1};
// Rows follow kN64InputKey. Row 2, "Z", has both slots filled and reads "kb.Z.0=key:225" and
// "kb.Z.1=key:44" in the file.
const Entry kN64DefaultsKb[kN64Inputs][2] = {
    {{1, 27}, kNone}, {{1, 29}, kNone}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, kNone},
    {{1, 81}, kNone}, {{1, 80}, kNone}, {{1, 79}, kNone},    {{1, 20}, kNone},   {{1, 8}, kNone},
    {{1, 12}, kNone}, {{1, 14}, kNone}, {{1, 13}, kNone},    {{1, 15}, kNone},   {{1, 26}, kNone},
    {{1, 22}, kNone}, {{1, 4}, kNone},  {{1, 7}, kNone},
};
const Entry kN64DefaultsPad[kN64Inputs][2] = {
    {{2, 0}, kNone},  {{2, 1}, kNone},  {{3, 4}, {3, 5}}, {{2, 6}, kNone},  {{2, 11}, kNone}, {{2, 12}, kNone},
    {{2, 13}, kNone}, {{2, 14}, kNone}, {{2, 9}, kNone},  {{2, 10}, kNone}, {{4, 3}, kNone},  {{3, 3}, kNone},
    {{4, 2}, kNone},  {{3, 2}, kNone},  {{4, 1}, kNone},  {{3, 1}, kNone},  {{4, 0}, kNone},  {{3, 0}, kNone},
};
// The position is the value of Entry::kind. The parser, the writer, the switch in
// rui_n64_binds_label and the kinds passed in by the launcher all rely on this order.
const char* const kFieldName[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};
const char* const kDeviceName[2] = {"kb", "pad"};

Entry s_n64[2][kN64Inputs][2];
// Set after the first load. From then on a path passed to the get, set or reset calls no longer
// causes a read; it only tells where a change is written.
int s_n64_init;

const char* path_or_default(const char* path) { return path && *path ? path : "input.cfg"; }

void set_defaults() {
    std::memcpy(s_n64[0], kN64DefaultsKb, sizeof kN64DefaultsKb);
    std::memcpy(s_n64[1], kN64DefaultsPad, sizeof kN64DefaultsPad);
}

// Reads "kb.Z.1=key:44" as device 0, input 2, slot 1, entry {1, 44}. Nothing is trimmed and case
// counts, so "kb.Z.1 = key:44" is refused. A refused line returns false and leaves the table as it
// was.
bool parse_line(const std::string& line) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = line.substr(0, eq), field = line.substr(eq + 1);
    size_t d1 = key.find('.'), d2 = key.rfind('.');
    // Two separate dots are needed to cut out device, input and slot.
    if (d1 == std::string::npos || d1 == d2) return false;
    const std::string dev = key.substr(0, d1), input = key.substr(d1 + 1, d2 - d1 - 1), slot_text = key.substr(d2 + 1);
    int device = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
    int in = -1;
    for (int i = 0; i < kN64Inputs; ++i)
        if (input == kN64InputKey[i]) in = i;
    if (device < 0 || in < 0 || (slot_text != "0" && slot_text != "1")) return false;
    const int slot = slot_text[0] - '0';
    Entry e = kNone;
    if (field != "none") {
        size_t colon = field.find(':');
        if (colon == std::string::npos) return false;
        const std::string kind = field.substr(0, colon), num = field.substr(colon + 1);
        int k = -1;
        // Starts at 1, since "none" stands without a number and is dealt with above; "none:5" is
        // refused.
        for (int i = 1; i < 8; ++i)
            if (kind == kFieldName[i]) k = i;
        char* end = nullptr;
        long v = std::strtol(num.c_str(), &end, 10);
        if (k < 0 || num.empty() || end == num.c_str()) return false;
        e = {uint32_t(k), int32_t(v)};
    }
    s_n64[device][in][slot] = e;
    // A file that lists only slot 0 of an input leaves its slot 1 unbound.
    if (slot == 0) s_n64[device][in][1] = kNone;
    return true;
}

// Returns 0 if the file can't be read, with the defaults in force, and 1 otherwise. Lines that
// don't parse are skipped, so their inputs keep the defaults.
int load(const char* path) {
    set_defaults();
    std::string data;
    if (!binds_text::read_file(path_or_default(path), &data)) return 0;
    for (std::string line : binds_text::split_lines(data)) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.size() > 255) line.resize(255);
        if (line.empty() || line[0] == '#') continue;
        parse_line(line);
    }
    return 1;
}

void write(const char* path) {
    std::string out =
        "# Tolvane N64 input bindings - managed by the launcher's\n"
        "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
        "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
        "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
    char buf[96];
    // Slot 0 must be written before slot 1 of the same input, because parse_line clears slot 1
    // when it meets slot 0.
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < kN64Inputs; ++i)
            for (int s = 0; s < 2; ++s) {
                const Entry& e = s_n64[d][i][s];
                if (e.kind == 0) continue;
                // rui_n64_binds_set takes any kind, but kFieldName has names for 0 to 7 only, so a
                // larger one must not be used as an index.
                if (e.kind > 7)
                    std::snprintf(buf, sizeof buf, "%s.%s.%d=none\n", kDeviceName[d], kN64InputKey[i], s);
                else
                    std::snprintf(buf, sizeof buf, "%s.%s.%d=%s:%d\n", kDeviceName[d], kN64InputKey[i], s,
                                  kFieldName[e.kind], e.code);
                out += buf;
            }
    binds_text::write_file(path_or_default(path), out);
}

void ensure(const char* path) {
    if (!s_n64_init) rui_n64_binds_init(path);
}

}  // namespace

int rui_n64_binds_init(const char* path) {
    int r = load(path);
    s_n64_init = 1;
    return r;
}

void rui_n64_binds_get(const char* path, int device, int input, int slot, uint32_t* kind, int32_t* code) {
    // The outputs start as "no binding", which is what a caller gets for a device, slot or input
    // out of range. Either pointer may be null.
    if (kind) *kind = 0;
    if (code) *code = -1;
    if (device < 0 || device > 1 || slot < 0 || slot > 1 || input < 0 || input >= kN64Inputs) return;
    ensure(path);
    if (kind) *kind = s_n64[device][input][slot].kind;
    if (code) *code = s_n64[device][input][slot].code;
}

void rui_n64_binds_set(const char* path, int device, int input, int slot, uint32_t kind, int32_t code) {
    if (device < 0 || device > 1 || slot < 0 || slot > 1 || input < 0 || input >= kN64Inputs) return;
    ensure(path);
    s_n64[device][input][slot] = {kind, code};
    write(path);
}

void rui_n64_binds_reset_device(const char* path, int device) {
    if (device < 0 || device > 1) return;
    ensure(path);
    // Both default tables have the same type, so one size fits either. The other device's entries
    // are kept.
    std::memcpy(s_n64[device], device == 0 ? kN64DefaultsKb : kN64DefaultsPad, sizeof kN64DefaultsKb);
    write(path);
}

// Text points either to a fixed name or to the local buffer, and is copied out before the buffer
// goes away. Kind 4 with code 1 gives "L-Stick Up"; codes beyond the name tables fall back to a
// general word, such as "Button" for button 15.
void rui_n64_binds_label(uint32_t kind, int32_t code, char* out, int size) {
    if (!out || size <= 0) return;
    static const char* const kButtons[15] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",
                                             "Start", "L3", "R3",    "LB",         "RB",         "D-Pad Up",
                                             "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    static const char* const kAxisPos[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
    static const char* const kAxisNeg[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    char buf[64];
    const char* text = buf;
    switch (kind) {
    case 1: {
        const char* n = sdl3::GetScancodeName(code);
        if (n && *n) text = n;
        else std::snprintf(buf, sizeof buf, "Key %d", code);
        break;
    }
    case 2: text = code >= 0 && code < 15 ? kButtons[code] : "Button"; break;
    case 3: text = code >= 0 && code < 6 ? kAxisPos[code] : "Axis+"; break;
    case 4: text = code >= 0 && code < 6 ? kAxisNeg[code] : "Axis-"; break;
    // Kinds 5 to 7 have no name table, so they show the bare number: kind 6 with code 2 gives
    // "Axis 2+".
    case 5: std::snprintf(buf, sizeof buf, "Btn %d", code); break;
    case 6: std::snprintf(buf, sizeof buf, "Axis %d+", code); break;
    case 7: std::snprintf(buf, sizeof buf, "Axis %d-", code); break;
    default: text = "\xE2\x80\x94"; break;
    }
    binds_text::copy(out, size_t(size), text);
}
