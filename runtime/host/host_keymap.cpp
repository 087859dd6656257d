// The hotkey map (see host_keymap.h). The table is filled once at start-up
// and only read afterwards.
#include "runtime/host/host_keymap.h"

#include "runtime/platform/sdl3_layer.h"
#include "runtime/state/state_host_hooks.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxBindings = 4;
// Each mask covers the left and the right bit of its modifier, so a test with & succeeds for
// either side.
constexpr uint32_t kShift = 0x0003, kCtrl = 0x00C0, kAlt = 0x0300;

struct Binding {
    int32_t key;
    int32_t scancode;
    uint32_t mods;
};

// Count above 0 means bound. Count 0 with cleared 0 means the file has not mentioned the action,
// so apply_defaults fills it; count 0 with cleared 1 is left empty.
struct Action {
    Binding bind[kMaxBindings];
    int32_t count;
    uint32_t cleared;  // named in the file without a usable key: stays unbound
};

// Indexed by HostKeymapAction, as are kDefaults and kHelp: a new action needs its entry at the
// same position in all three.
const char* const kNames[kHostKeymapActionCount] = {
    "Fullscreen", "Turbo",         "VolumeUp",  "VolumeDown",  "DisplayPerf", "Rewind",
    "SaveStateMenu", "Scanlines", "TurboToggle", "CaptureMark", "OpenLauncher",
};

struct Default {
    int count;
    Binding bind[2];
};
// Key code, scancode, modifiers. Keys without a character carry their scancode in the key code:
// 0x40000057 is 0x40000000 plus 87.
const Default kDefaults[kHostKeymapActionCount] = {
    {2, {{0x0D, 40, kAlt}, {0x66, 9, kCtrl}}},
    {1, {{0x09, 43, 0}}},
    {1, {{0x40000057, 87, 0}}},
    {1, {{0x40000056, 86, 0}}},
    {1, {{0x66, 9, 0}}},
    {1, {{0x40000041, 65, 0}}},
    {1, {{0x40000040, 64, 0}}},
    {1, {{0x4000003F, 63, 0}}},
    {1, {{0x40000042, 66, 0}}},
    {1, {{0x6D, 16, kCtrl}}},
    {2, {{0x6C, 15, kCtrl}, {0x40000043, 67, 0}}},
};

const char* const kHelp[kHostKeymapActionCount] = {
    "switches between the window and fullscreen",
    "fast forward while held",
    "volume up",
    "volume down",
    "shows or hides the frame rate and speed",
    "opens or closes the rewind browser",
    "opens or closes the save-state menu",
    "turns scanlines on or off (OpenGL renderer)",
    "turns fast forward on or off",
    "capture mark (needs a debug-tools build)",
    "opens the disc menu (titles of two or more discs)",
};

Action s_actions[kHostKeymapActionCount];

// Widens either side's bit to the whole mask and drops all other bits, so results compare with ==.
// For example 0x0040 becomes 0x00C0, and a lock bit such as 0x1000 disappears.
uint32_t normal_mods(uint32_t m) {
    uint32_t r = 0;
    if (m & kCtrl) r |= kCtrl;
    if (m & kAlt) r |= kAlt;
    if (m & kShift) r |= kShift;
    return r;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims in place; returns the first kept character.
char* trim(char* s) {
    while (space(*s)) ++s;
    size_t n = std::strlen(s);
    while (n > 0 && space(s[n - 1])) s[--n] = 0;
    return s;
}

bool iequal(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // Equal only if both strings ended together: "Turbo" against "TurboToggle" stops at the
    // terminator and 'T', and fails.
    return *a == *b;
}

// A string shorter than the prefix fails at its own terminator, so the loop does not read past it.
bool iprefix(const char* s, const char* prefix) {
    for (; *prefix; ++s, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*s)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

void add_piece(Action* a, char* piece) {
    piece = trim(piece);
    if (!*piece || iequal(piece, "(unbound)") || iequal(piece, "None")) return;
    uint32_t mods = 0;
    // Modifiers may come in any order: "Ctrl+Shift+F" collects 0x00C3 and leaves "F" as the key
    // name.
    for (;;) {
        if (iprefix(piece, "Shift+")) mods |= kShift, piece += 6;
        else if (iprefix(piece, "Ctrl+")) mods |= kCtrl, piece += 5;
        else if (iprefix(piece, "Alt+")) mods |= kAlt, piece += 4;
        else break;
    }
    piece = trim(piece);
    if (!*piece) return;
    int32_t key = sdl3::GetKeyFromName(piece);
    if (key == 0) {
        std::fprintf(stderr, "host_keymap: unknown key '%s'\n", piece);
        return;
    }
    // Bindings past the fourth are dropped; unknown keys returned earlier and use up no slot.
    if (a->count >= kMaxBindings) return;
    a->bind[a->count++] = Binding{key, sdl3::GetScancodeFromName(piece), mods};
}

// Cuts the line up in place. The caller keeps in_section between calls, since a header decides how
// the lines after it are read.
void read_line(char* line, bool* in_section) {
    char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    // Any header ends the previous section, and one without its closing bracket opens none.
    if (*p == '[') {
        char* close = std::strchr(p, ']');
        if (close) *close = 0;
        *in_section = close && iequal(p + 1, "KeyMap");
        return;
    }
    // A comment mark counts only at the start of a line; later on, '#' or ';' belongs to the
    // value.
    if (!*in_section || !*p || *p == '#' || *p == ';') return;
    char* eq = std::strchr(p, '=');
    if (!eq) return;
    *eq = 0;
    const char* name = trim(p);
    int action = -1;
    for (int i = 0; i < kHostKeymapActionCount; ++i)
        if (iequal(name, kNames[i])) action = i;
    if (action < 0) return;
    Action* a = &s_actions[action];
    // A repeated name starts over, so its last line in the file wins instead of adding to the
    // earlier one.
    a->count = 0;
    a->cleared = 0;
    char value[256];
    std::snprintf(value, sizeof value, "%s", trim(eq + 1));
    char* piece = value;
    // The comma always separates, so it cannot itself serve as a key name here. A trailing comma
    // yields an empty piece, which add_piece ignores.
    for (;;) {
        char* comma = std::strchr(piece, ',');
        if (comma) *comma = 0;
        add_piece(a, piece);
        if (!comma) break;
        piece = comma + 1;
    }
    // Keeps apply_defaults from giving the keys back to an action the file emptied, as with "Turbo
    // = None".
    if (a->count == 0) a->cleared = 1;
}

void apply_defaults() {
    for (int i = 0; i < kHostKeymapActionCount; ++i) {
        Action& a = s_actions[i];
        if (a.count != 0 || a.cleared) continue;
        a.count = kDefaults[i].count;
        for (int b = 0; b < a.count; ++b) a.bind[b] = kDefaults[i].bind[b];
    }
}

const Action* action_of(int action) {
    return action >= 0 && action < kHostKeymapActionCount ? &s_actions[action] : nullptr;
}

// Spells out punctuation, since host_keymap_label turns characters above 'Z', such as '[' or '`',
// into '?'. Both characters of a pair share one word. Other names come back as the same pointer.
const char* key_label_name(const char* name) {
    if (!name || !*name) return "?";
    if (name[1]) return name;
    switch (name[0]) {
    case '"': case '\'': return "APOS";
    case '+': return "PLUS";
    case ',': case '<': return "COMMA";
    case '-': case '_': return "MINUS";
    case '.': case '>': return "DOT";
    case '/': case '?': return "SLASH";
    case ':': case ';': return "SEMI";
    case '=': return "EQUAL";
    case '[': case '{': return "LBRK";
    case '\\': case '|': return "BSLH";
    case ']': case '}': return "RBRK";
    case '`': case '~': return "GRAVE";
    default: return name;
    }
}

}  // namespace

void host_keymap_load(const char* path) {
    // Clearing first makes a second load forget the earlier bindings and cleared marks.
    std::memset(s_actions, 0, sizeof s_actions);
    FILE* f = path && *path ? std::fopen(path, "r") : nullptr;
    if (f) {
        char line[512];
        bool in_section = false;
        while (std::fgets(line, sizeof line, f)) read_line(line, &in_section);
        std::fclose(f);
    }
    // Must follow the file, because only then is it known which actions went unmentioned.
    apply_defaults();
}

int host_keymap_match_event(int action, int32_t key, int32_t scancode, uint32_t mods) {
    const Action* a = action_of(action);
    if (!a) return 0;
    uint32_t m = normal_mods(mods);
    for (int i = 0; i < a->count; ++i) {
        const Binding& b = a->bind[i];
        // The test above 0 keeps host_keymap_match, which passes 0, from matching a binding that
        // has no scancode.
        bool same_key = b.key == key || (scancode > 0 && scancode == b.scancode);
        // Exact modifiers keep the defaults apart: F alone is DisplayPerf, Ctrl+F is Fullscreen.
        if (same_key && normal_mods(b.mods) == m) return 1;
    }
    return 0;
}

int host_keymap_match(int action, int32_t key, uint32_t mods) { return host_keymap_match_event(action, key, 0, mods); }

int host_keymap_down(int action, const uint8_t* keys, uint32_t mods) {
    const Action* a = action_of(action);
    if (!a || !keys) return 0;
    uint32_t m = normal_mods(mods);
    for (int i = 0; i < a->count; ++i) {
        const Binding& b = a->bind[i];
        // The range check bounds the index, so keys must hold 512 bytes. A binding without a
        // scancode cannot match here, though it still can by key code in host_keymap_match_event.
        if (b.scancode >= 1 && b.scancode <= 511 && keys[b.scancode] && normal_mods(b.mods) == m) return 1;
    }
    return 0;
}

const char* host_keymap_label(int action, char* buf, size_t size) {
    static char empty[1] = {0};
    if (!buf || size == 0) return empty;
    buf[0] = 0;
    const Action* a = action_of(action);
    if (!a) return buf;
    if (a->count == 0) {
        // Reached only before host_keymap_load has run, as afterwards an action without keys is
        // marked cleared. The texts must agree with the kDefaults entries.
        if (!a->cleared && action == Rewind) std::snprintf(buf, size, "F8");
        else if (!a->cleared && action == SaveStateMenu) std::snprintf(buf, size, "F7");
        return buf;
    }
    const Binding& b = a->bind[0];
    uint32_t m = normal_mods(b.mods);
    size_t n = size_t(std::snprintf(buf, size, "%s%s%s", (m & kCtrl) ? "Ctrl+" : "", (m & kAlt) ? "Alt+" : "",
                                    (m & kShift) ? "Shift+" : ""));
    // snprintf returns the full length wanted, so n at or above size means the modifiers were
    // already cut short and terminated.
    if (n >= size) return buf;
    for (const char* c = key_label_name(sdl3::GetKeyName(b.key)); *c && n + 1 < size; ++c) {
        char ch = *c;
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
        else if (ch < ' ' || ch > 'Z') ch = '?';
        buf[n++] = ch;
    }
    buf[n] = 0;
    return buf;
}

const char* host_keymap_default_keys(int action, char* buf, size_t size) {
    static char empty[1] = {0};
    if (!buf || size == 0) return empty;
    buf[0] = 0;
    if (action < 0 || action >= kHostKeymapActionCount) return buf;
    size_t n = 0;
    // A truncated write still adds its full length, which ends the loop before size - n can wrap:
    // with size 8, "Alt+Return" makes n 10 and leaves "Alt+Ret".
    for (int i = 0; i < kDefaults[action].count && n < size; ++i) {
        const Binding& b = kDefaults[action].bind[i];
        const int wrote = std::snprintf(buf + n, size - n, "%s%s%s%s%s", i ? ", " : "", (b.mods & kCtrl) ? "Ctrl+" : "",
                                        (b.mods & kAlt) ? "Alt+" : "", (b.mods & kShift) ? "Shift+" : "",
                                        sdl3::GetScancodeName(b.scancode));
        if (wrote < 0) break;
        n += size_t(wrote);
    }
    return buf;
}

const char* host_keymap_action_help(int action) {
    return action >= 0 && action < kHostKeymapActionCount ? kHelp[action] : "";
}

// The save-state menu and the rewind browser name their shortcut's key.
static const bool s_state_label_hook_installed = [] {
    // Installed during static initialisation, so a label may be asked for before the keymap is
    // loaded; host_keymap_label then falls back to F8 or F7. Any shortcut other than rewind gets
    // the save-state menu's label.
    g_state_host_hooks.shortcut_label = [](int shortcut, char* buf, size_t size) {
        host_keymap_label(shortcut == kStateShortcutRewind ? Rewind : SaveStateMenu, buf, size);
    };
    return true;
}();
