// The shared gamepad profile store (input.ini) and the PlayStation, SNES
// and N64 pad specs with their wrappers.
#include "launcher/binds/pad_binds.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/binds/binds_text.h"
#include "runtime/platform/sdl3_layer.h"

namespace {

using binds_text::copy;
using binds_text::lower;
using binds_text::trim;

// ---- The specs ------------------------------------------------------------------

const char* const kPsxPadKeyName[24] = {
    "up", "down", "left", "right", "triangle", "circle", "cross", "square", "l1", "l2", "r1", "r2",
    "l3", "r3", "start", "select", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right",
};
// Paired by index with the key names: entry 4 binds "triangle" to "y", entry 16 binds "ls_up" to
// "lefty-". Stick entries end in a sign that picks the direction of the axis. The text must be
// lower case, as values read from the file are lowered before heal_cardinals compares them with
// it.
const char* const kPsxPadDefaults[24] = {
    "dpup", "dpdown", "dpleft", "dpright", "y", "b", "a", "x", "leftshoulder", "lefttrigger", "rightshoulder",
    "righttrigger", "leftstick", "rightstick", "start", "back", "lefty-", "lefty+", "leftx-", "leftx+", "righty-",
    "righty+", "rightx-", "rightx+",
};
// Written only when the file has no non-blank line of its own outside the store's sections. It
// includes a [controller] section, which later rewrites then keep as the game's own text.
const char* const kPsxSeed =
    "; Tolvane input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";
// Line prefixes that mark the current layout. A file with no line starting with either one is
// rewritten with all keys. The null entry ends the list.
const char* const kPsxLegacyProbe[] = {"ls_", "rs_", nullptr};

const char* const kSnesPadKeyName[12] = {"up", "down", "left", "right", "select", "start",
                                         "a",  "b",    "x",    "y",     "l",      "r"};
// The face buttons cross over: SNES "a" is bound to "b" and SNES "b" to "a", and "x" and "y" swap
// the same way.
const char* const kSnesPadDefaults[12] = {"dpup", "dpdown", "dpleft", "dpright", "back", "start",
                                          "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
const char* const kSnesSeed =
    "; Tolvane SNES input mapping (port 1 and 2). A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";

const char* const kN64PadKeyName[18] = {
    "a", "b", "z", "start", "dpad_up", "dpad_down", "dpad_left", "dpad_right", "l", "r",
    "c_up", "c_down", "c_left", "c_right", "stick_up", "stick_down", "stick_left", "stick_right",
};
// Here the stick entries come last and the d-pad sits at indexes 4 to 7, unlike the other two
// tables, which open with the d-pad.
const char* const kN64PadDefaults[18] = {
    "a", "b", "lefttrigger+", "start", "dpup", "dpdown", "dpleft", "dpright", "leftshoulder", "rightshoulder",
    "righty-", "righty+", "rightx-", "rightx+", "lefty-", "lefty+", "leftx-", "leftx+",
};
const char* const kN64Seed =
    "; Tolvane N64 input mapping. An N64 input is active when its listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

// ---- The stores -------------------------------------------------------------------

struct RuiPadProfile {
    // Room for 39 characters and the terminator; load_ini cuts GUIDs to 39 to fit.
    char guid[40];
    char name[64];
    // Once 1, rui_pad_binds_remember leaves an existing name alone.
    int name_custom;
    int deadzone;
    // An empty string is an unbound slot; in the file it is spelled "none".
    char slots[RUI_PAD_MAX_SLOTS][48];
    // Free records are zeroed and may lie between used ones, so each walk over the table has to
    // test this.
    int in_use;
};

// State for one spec, found by the spec's address. Its contents belong to a single file at a time:
// loading another path replaces the mapping and all profiles.
struct RuiPadStore {
    const RuiPadSpec* spec;
    // The shared layout from [mapping]. New profiles are seeded from it, and labels fall back to
    // it.
    char mapping[RUI_PAD_MAX_SLOTS][48];
    RuiPadProfile profiles[RUI_PAD_MAX_PROFILES];
    int initialized;
    char path[1024];
};

// Zero-initialized as a static, so a null spec marks a free entry.
RuiPadStore s_stores[RUI_PAD_MAX_STORES];

// Bounds loops by the fixed slot arrays, even for a spec that declares more keys than they hold.
int slot_count(const RuiPadSpec* spec) { return std::clamp(spec->count, 0, RUI_PAD_MAX_SLOTS); }
const char* def_of(const RuiPadSpec* spec, int i) { return spec->defaults[i] ? spec->defaults[i] : ""; }
const char* path_or_default(const char* path) { return path ? path : "input.ini"; }

// The comparison is exact, and load_ini stores GUIDs in lower case. A null or empty GUID finds
// nothing.
RuiPadProfile* find_profile(RuiPadStore* s, const char* guid) {
    if (!guid || !*guid) return nullptr;
    for (RuiPadProfile& p : s->profiles)
        if (p.in_use && std::strcmp(p.guid, guid) == 0) return &p;
    return nullptr;
}

// Finds the pad's profile or claims a free record for it. Returns null when every record is taken,
// which callers treat as nothing to do.
RuiPadProfile* alloc_map(RuiPadStore* s, const char* guid) {
    if (RuiPadProfile* p = find_profile(s, guid)) return p;
    for (RuiPadProfile& p : s->profiles) {
        if (p.in_use) continue;
        std::memset(&p, 0, sizeof p);
        p.in_use = 1;
        p.deadzone = s->spec->default_deadzone;
        copy(p.guid, sizeof p.guid, guid);
        const int n = slot_count(s->spec);
        for (int i = 0; i < n; ++i) {
            // The spec default goes in first and a non-empty shared mapping replaces it, so an
            // empty shared slot leaves the default in the new profile. The copy is taken once;
            // later changes to the shared mapping don't reach the profile.
            copy(p.slots[i], sizeof p.slots[i], def_of(s->spec, i));
            if (s->mapping[i][0]) copy(p.slots[i], sizeof p.slots[i], s->mapping[i]);
        }
        return &p;
    }
    return nullptr;
}

// Repairs d-pad slots that an older layout could leave doubled (up and down
// both on "dpdown"): a slot that holds another direction's default while
// that direction still holds it goes back to its own default.
bool heal_cardinals(const RuiPadSpec* spec, char (*slots)[48]) {
    const int first = spec->cardinal_start;
    // Limits the walk to the d-pad slots and keeps it inside both the spec's table and the fixed
    // array.
    const int end = std::min({spec->count, RUI_PAD_MAX_SLOTS, spec->cardinal_start + spec->cardinal_count});
    bool healed = false;
    for (int i = first; i < end; ++i) {
        // An unbound slot or one already on its default needs no repair.
        if (!slots[i][0] || std::strcmp(slots[i], def_of(spec, i)) == 0) continue;
        for (int j = first; j < end; ++j) {
            if (j == i) continue;
            // With up and down both on "dpdown", up holds down's default while down still has it,
            // so up returns to "dpup". A deliberate swap, up on "dpdown" and down on "dpup", is
            // left alone because down no longer holds its own default.
            if (std::strcmp(def_of(spec, j), slots[i]) == 0 && std::strcmp(slots[j], def_of(spec, j)) == 0) {
                copy(slots[i], sizeof slots[i], def_of(spec, i));
                healed = true;
                break;
            }
        }
    }
    // A true result makes ensure_init write the repaired layout back to the file.
    return healed;
}

int slot_of_key(const RuiPadSpec* spec, const std::string& key) {
    const int n = slot_count(spec);
    for (int i = 0; i < n; ++i)
        if (key == spec->key_name[i]) return i;
    return -1;
}

// The target must be one of the 48-byte slot arrays. One source is kept per slot: "A, b" is stored
// as "a", and the rest is gone at the next write.
void set_slot_from_value(char* slot, const std::string& raw) {
    std::string v = raw.substr(0, 47);
    size_t comma = v.find(',');
    if (comma != std::string::npos) v.resize(comma);
    v = lower(trim(v));
    if (v == "none" || v == "disabled") v.clear();
    copy(slot, 48, v.c_str());
}

// The file's lines as the store reads them: at most 255 characters, trailing
// line ends and blanks dropped, leading blanks skipped.
std::vector<std::string> reader_lines(const std::string& data) {
    // Gives one entry per line, blank ones included, so callers must skip empties. The cut happens
    // before trimming, so leading blanks count toward the limit.
    std::vector<std::string> out;
    size_t start = 0;
    std::string line;
    while (binds_text::next_line(data, &start, &line)) {
        if (line.size() > 255) line.resize(255);
        out.push_back(trim(line));
    }
    return out;
}

// Rebuilds the whole store from the file. If the file can't be read, the store is left with the
// spec's defaults and no profiles; nothing is returned, so ensure_init tests for the file
// separately.
void load_ini(RuiPadStore* s, const char* path) {
    const RuiPadSpec* spec = s->spec;
    const int n = slot_count(spec);
    for (int i = 0; i < RUI_PAD_MAX_SLOTS; ++i) s->mapping[i][0] = '\0';
    // Must precede parsing, because alloc_map seeds new profiles from this mapping while sections
    // are still being read.
    for (int i = 0; i < n; ++i) copy(s->mapping[i], sizeof s->mapping[i], def_of(spec, i));
    std::memset(s->profiles, 0, sizeof s->profiles);
    std::string data;
    if (!binds_text::read_file(path, &data)) return;
    enum { kNone, kGamepads, kMapping, kDevice } section = kNone;
    RuiPadProfile* device = nullptr;
    for (const std::string& line : reader_lines(data)) {
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            std::string name = lower(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            if (name.size() > 95) name.resize(95);
            section = kNone;
            // Keeps the keys of a following section from going into the previous pad's profile.
            device = nullptr;
            if (name == "gamepads") section = kGamepads;
            else if (name == "mapping") section = kMapping;
            else if (name.size() > 8 && name.compare(0, 8, "mapping.") == 0) {
                section = kDevice;
                // Skips the 8 characters of "mapping." to reach the GUID. When the profile table
                // is full this is null, and the section's lines are then ignored.
                device = alloc_map(s, name.substr(8, 39).c_str());
            }
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (section == kGamepads) {
            // A pad listed only here still gets a profile, seeded from the mapping read so far. In
            // files from write_ini its device section follows and names every slot, so the seed is
            // overwritten.
            RuiPadProfile* p = alloc_map(s, lower(key).substr(0, 39).c_str());
            if (p) copy(p->name, sizeof p->name, value.c_str());
        } else if (section == kMapping || (section == kDevice && device)) {
            key = lower(key).substr(0, 31);
            // These three keys have meaning only for a device. Under [mapping] they match no slot
            // and are dropped.
            if (section == kDevice) {
                if (key == "deadzone") {
                    // Text that isn't a number reads as 0, and 250 becomes 100.
                    device->deadzone = std::clamp(std::atoi(value.c_str()), 0, 100);
                    continue;
                }
                if (key == "name_custom") {
                    device->name_custom = std::atoi(value.c_str()) != 0 ? 1 : 0;
                    continue;
                }
                if (key == "name") {
                    // A name already taken from [gamepads] wins. write_ini puts names only in that
                    // section, so this serves files that carry the name with the device.
                    if (!device->name[0]) copy(device->name, sizeof device->name, value.c_str());
                    continue;
                }
            }
            int slot = slot_of_key(spec, key);
            // An unknown key is lost at the next rewrite, since write_ini regenerates the store's
            // sections from memory.
            if (slot < 0) continue;
            set_slot_from_value(section == kDevice ? device->slots[slot] : s->mapping[slot], value);
        }
    }
}

// Gives two answers: is_header says whether the line opens any section, the result whether that
// section belongs to the store. "[controller]" sets is_header but returns false, which ends a
// store section and starts kept text.
bool is_store_header(const std::string& line, bool* is_header) {
    size_t a = line.find_first_not_of(" \t");
    *is_header = a != std::string::npos && line[a] == '[';
    if (!*is_header) return false;
    size_t close = line.find(']', a);
    std::string name = lower(line.substr(a + 1, close == std::string::npos ? std::string::npos : close - a - 1));
    return name == "mapping" || name == "gamepads" || name.compare(0, 8, "mapping.") == 0;
}

void append_slots(std::string& out, const RuiPadSpec* spec, int width, const char (*slots)[48]) {
    char buf[160];
    const int n = slot_count(spec);
    for (int i = 0; i < n; ++i) {
        // Pads names so the equals signs line up: with a width of 11, "up" is followed by nine
        // blanks. "none" is read back by set_slot_from_value as an empty slot.
        std::snprintf(buf, sizeof buf, "%-*s = %s\n", width, spec->key_name[i], slots[i][0] ? slots[i] : "none");
        out += buf;
    }
}

// Regenerates the store's sections from memory and carries the other lines over from the existing
// file. The store must have been loaded from that file first, or its saved profiles would be
// replaced by whatever memory holds.
void write_ini(RuiPadStore* s, const char* path) {
    const RuiPadSpec* spec = s->spec;
    int width = spec->key_width;
    if (width <= 0) {
        // Starts at the length of "name_custom", the longest key the store adds itself, and grows
        // if a slot name is longer.
        width = 11;
        for (int i = 0; i < slot_count(spec); ++i) width = std::max(width, int(std::strlen(spec->key_name[i])));
    }
    // Keep every line outside the store's own sections (the game reads its
    // [controller] section from this file).
    std::string old, out;
    binds_text::read_file(path, &old);
    // Starts false so that comments above the first header are kept.
    bool in_store = false, kept = false;
    size_t start = 0;
    // Splits lines by hand instead of using reader_lines, because kept lines must go back without
    // being trimmed or cut at 255 characters.
    while (start < old.size()) {
        size_t lf = old.find('\n', start);
        std::string line = old.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        start = lf == std::string::npos ? old.size() : lf + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines are dropped from kept text and don't count as content for the seed test.
        if (line.empty()) continue;
        bool header = false;
        bool store = is_store_header(line, &header);
        // Only a header changes the state. Comments inside a store section go with it, while those
        // under a foreign header stay.
        if (header) in_store = store;
        if (in_store) continue;
        out += line;
        out += '\n';
        kept = true;
    }
    // After the first write the seed's own lines are found as kept text, so it isn't added a
    // second time.
    if (!kept && spec->seed) out = spec->seed;
    char buf[160];
    bool any_name = false;
    // Checked first so that no empty [gamepads] heading is written when no pad has a name.
    for (const RuiPadProfile& p : s->profiles) any_name |= p.in_use && p.name[0];
    if (any_name) {
        out += "[gamepads]\n";
        for (const RuiPadProfile& p : s->profiles) {
            if (!p.in_use || !p.name[0]) continue;
            out += p.guid;
            out += " = ";
            out += p.name;
            out += '\n';
        }
        out += '\n';
    }
    // Placed before the device sections, so a profile first created by its own section is seeded
    // from the loaded mapping.
    out += "[mapping]\n";
    append_slots(out, spec, width, s->mapping);
    out += '\n';
    for (const RuiPadProfile& p : s->profiles) {
        if (!p.in_use) continue;
        out += "[mapping.";
        out += p.guid;
        out += "]\n";
        std::snprintf(buf, sizeof buf, "%-*s = %d\n", width, "deadzone", std::clamp(p.deadzone, 0, 100));
        out += buf;
        std::snprintf(buf, sizeof buf, "%-*s = %d\n", width, "name_custom", p.name_custom ? 1 : 0);
        out += buf;
        append_slots(out, spec, width, p.slots);
        out += '\n';
    }
    binds_text::write_file(path, out);
}

// Searches the whole table for the spec before claiming a free entry, so a spec has at most one
// store. Entries are never released, and since the spec's address is kept, the spec must outlive
// the store.
RuiPadStore* bind_store(const RuiPadSpec* spec) {
    for (RuiPadStore& s : s_stores)
        if (s.spec == spec) return &s;
    for (RuiPadStore& s : s_stores)
        if (!s.spec) {
            std::memset(&s, 0, sizeof s);
            s.spec = spec;
            return &s;
        }
    std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise RUI_PAD_MAX_STORES\n",
                 static_cast<const void*>(spec));
    return nullptr;
}

bool file_has_probe(const char* path, const char* const* probe) {
    std::string data;
    if (!binds_text::read_file(path, &data)) return false;
    // Compares the start of trimmed lines, case included: "ls_up = lefty-" matches the prefix
    // "ls_", while a comment that mentions it doesn't.
    for (const std::string& line : reader_lines(data))
        for (const char* const* p = probe; *p; ++p)
            if (line.compare(0, std::strlen(*p), *p) == 0) return true;
    return false;
}

// Entry point for the public functions: returns the store loaded for this path, or null without a
// spec or a free entry. Besides loading, it may write the file.
RuiPadStore* ensure_init(const RuiPadSpec* spec, const char* path) {
    if (!spec) return nullptr;
    RuiPadStore* s = bind_store(spec);
    if (!s) return nullptr;
    // The loaded state is reused only for the same path text. A null path doesn't take this
    // shortcut and loads the default file again, and a different path replaces the store's
    // contents.
    if (s->initialized && path && s->path[0] && std::strcmp(path, s->path) == 0) return s;
    copy(s->path, sizeof s->path, path_or_default(path));
    load_ini(s, s->path);
    // Profiles are repaired as well as the shared mapping, since each holds its own copy of the
    // slots.
    bool healed = heal_cardinals(spec, s->mapping);
    for (RuiPadProfile& p : s->profiles)
        if (p.in_use) healed |= heal_cardinals(spec, p.slots);
    // Rewrite a missing, healed or old-layout file (for the PlayStation, one
    // without stick lines) so it holds every key of the current layout.
    const bool has_probe = spec->legacy_probe && spec->legacy_probe[0];
    // A spec without probes counts as current, so its file is rewritten only when it is missing or
    // was healed.
    const bool current = !has_probe || file_has_probe(s->path, spec->legacy_probe);
    if (!(binds_text::file_exists(s->path) && !healed && current)) write_ini(s, s->path);
    s->initialized = 1;
    return s;
}

// Returns either the profile's own name or the caller's buffer, so the result is valid only while
// both are. A nameless pad whose GUID ends in 03000000 is shown as "Controller", an ellipsis and
// those eight digits, which helps tell unnamed pads apart.
const char* profile_display_name(const RuiPadProfile& p, char* buf, size_t size) {
    if (p.name[0] && std::strcmp(p.name, "Gamepad") != 0) return p.name;
    const size_t len = std::strlen(p.guid);
    if (len >= 8)
        std::snprintf(buf, size, "Controller \xE2\x80\xA6%s", p.guid + len - 8);
    else
        std::snprintf(buf, size, "Controller");
    return buf;
}

}  // namespace

// The first number is the length of both tables and has to change with them.
const RuiPadSpec kPsxPadSpec = {kPsxPadKeyName, kPsxPadDefaults, 24, 4, 10, 9, kPsxSeed, kPsxLegacyProbe, 0};
const RuiPadSpec kSnesPadSpec = {kSnesPadKeyName, kSnesPadDefaults, 12, 4, 10, 0, kSnesSeed, nullptr, 0};
const RuiPadSpec kN64PadSpec = {kN64PadKeyName, kN64PadDefaults, 18, 4, 15, 0, kN64Seed, nullptr, 4};

void rui_pad_binds_init(const RuiPadSpec* spec, const char* path) {
    if (!spec) return;
    RuiPadStore* s = bind_store(spec);
    if (!s) return;
    // Clearing the flag forces a fresh read even when the path is unchanged, which picks up edits
    // made to the file outside the store.
    s->initialized = 0;
    ensure_init(spec, path_or_default(path));
}

// Binds a slot in the pad's own profile, creating it if needed, and saves at once. Kind 1 takes a
// button code and kind 2 an axis with a sign; any other kind leaves the text empty and so unbinds
// the slot.
void rui_pad_binds_set(const RuiPadSpec* spec, const char* path, const char* guid, int slot, int kind, int code,
                       int sign) {
    RuiPadStore* s = ensure_init(spec, path);
    // The store test comes first because a null spec gives a null store, and slot_count would
    // dereference the spec.
    if (!s || !guid || !*guid || slot < 0 || slot >= slot_count(spec)) return;
    RuiPadProfile* p = alloc_map(s, guid);
    if (!p) return;
    char text[48] = "";
    if (kind == 1) {
        copy(text, sizeof text, sdl3::GetGamepadStringForButton(code));
    } else if (kind == 2) {
        const char* axis = sdl3::GetGamepadStringForAxis(code);
        // Builds the same form the defaults use: axis "lefty" with sign -1 gives "lefty-". A sign
        // of 0 counts as positive.
        std::snprintf(text, sizeof text, "%s%s", axis && *axis ? axis : "axis", sign < 0 ? "-" : "+");
    }
    copy(p->slots[slot], sizeof p->slots[slot], text);
    write_ini(s, s->path);
}

void rui_pad_binds_reset(const RuiPadSpec* spec, const char* path, const char* guid) {
    RuiPadStore* s = ensure_init(spec, path);
    if (!s) return;
    RuiPadProfile* p = alloc_map(s, guid);
    if (!p) return;
    // Goes back to the spec's defaults, not to the shared mapping. The name and deadzone stay as
    // they were.
    for (int i = 0; i < slot_count(spec); ++i) copy(p->slots[i], sizeof p->slots[i], def_of(spec, i));
    write_ini(s, s->path);
}

// Records a pad with its reported name and saves it. An unknown pad gets a profile with the shared
// layout; a known one keeps its slots.
void rui_pad_binds_remember(const RuiPadSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone) {
    RuiPadStore* s = ensure_init(spec, path);
    if (!s) return;
    RuiPadProfile* p = alloc_map(s, guid);
    if (!p) return;
    // "Gamepad" is SDL's placeholder, never a name worth keeping; a name the
    // player typed is only filled in, never replaced.
    if (name && *name && std::strcmp(name, "Gamepad") != 0 && (!p->name_custom || !p->name[0]))
        copy(p->name, sizeof p->name, name);
    // A negative value leaves the current deadzone alone, whereas in rui_pad_binds_save_profile it
    // selects the spec's default.
    if (deadzone >= 0) p->deadzone = std::min(deadzone, 100);
    write_ini(s, s->path);
}

void rui_pad_binds_save_profile(const RuiPadSpec* spec, const char* path, const char* guid, const char* name,
                                int custom, int deadzone) {
    RuiPadStore* s = ensure_init(spec, path);
    if (!s) return;
    RuiPadProfile* p = alloc_map(s, guid);
    if (!p) return;
    // An empty name keeps the old one, but the custom flag is still replaced by the argument.
    if (name && *name) copy(p->name, sizeof p->name, name);
    p->name_custom = custom ? 1 : 0;
    p->deadzone = std::clamp(deadzone < 0 ? spec->default_deadzone : deadzone, 0, 100);
    write_ini(s, s->path);
}

void rui_pad_binds_rename(const RuiPadSpec* spec, const char* path, const char* guid, const char* name) {
    RuiPadStore* s = ensure_init(spec, path);
    if (!s || !guid || !*guid || !name || !*name) return;
    RuiPadProfile* p = alloc_map(s, guid);
    if (!p) return;
    copy(p->name, sizeof p->name, name);
    // Marks the name as the player's, so rui_pad_binds_remember won't replace it with the reported
    // one.
    p->name_custom = 1;
    write_ini(s, s->path);
}

void rui_pad_binds_delete(const RuiPadSpec* spec, const char* path, const char* guid) {
    RuiPadStore* s = ensure_init(spec, path);
    if (!s) return;
    // Gives strcmp a valid string when the caller passes null.
    const char* key = guid ? guid : "";
    for (RuiPadProfile& p : s->profiles) {
        if (!p.in_use || std::strcmp(p.guid, key) != 0) continue;
        // Zeroing also clears in_use, which frees the record. The rewrite then omits both the
        // pad's [gamepads] line and its device section. An unknown GUID causes no write here.
        std::memset(&p, 0, sizeof p);
        write_ini(s, s->path);
        return;
    }
}

// Takes the first non-empty text from the pad's profile, the shared mapping and the spec's
// default. An unknown pad therefore shows the shared layout, and "(unbound)" appears when all
// three are empty or the slot is out of range.
void rui_pad_binds_label(const RuiPadSpec* spec, const char* path, const char* guid, int slot, char* out, int size) {
    if (!out || size <= 0) return;
    RuiPadStore* s = ensure_init(spec, path);
    const char* text = "(unbound)";
    if (s && slot >= 0 && slot < slot_count(spec)) {
        const RuiPadProfile* p = find_profile(s, guid);
        if (p && p->slots[slot][0]) text = p->slots[slot];
        else if (s->mapping[slot][0]) text = s->mapping[slot];
        else if (*def_of(spec, slot)) text = def_of(spec, slot);
    }
    copy(out, size_t(size), text);
}

// Counts used records, so valid indexes for rui_pad_binds_known_at run from 0 to this count minus
// 1. Deleting a pad can shift them.
int rui_pad_binds_known_count(const RuiPadSpec* spec, const char* path) {
    RuiPadStore* s = ensure_init(spec, path);
    if (!s) return 0;
    int n = 0;
    for (const RuiPadProfile& p : s->profiles) n += p.in_use ? 1 : 0;
    return n;
}

int rui_pad_binds_known_at(const RuiPadSpec* spec, const char* path, int index, char* guid, int guid_size, char* name,
                           int name_size) {
    RuiPadStore* s = ensure_init(spec, path);
    if (!s || index < 0) return 0;
    for (const RuiPadProfile& p : s->profiles) {
        // The index drops only on used records, because the free test comes first. With records
        // used, free, used and index 1, the first lowers it to 0, the second is skipped and the
        // third matches.
        if (!p.in_use || index-- != 0) continue;
        if (guid && guid_size > 0) copy(guid, size_t(guid_size), p.guid);
        // Must stay alive until the copy is done, since profile_display_name may return a pointer
        // into it.
        char buf[64];
        if (name && name_size > 0) copy(name, size_t(name_size), profile_display_name(p, buf, sizeof buf));
        return 1;
    }
    return 0;
}

void rui_pad_binds_name(const RuiPadSpec* spec, const char* path, const char* guid, char* out, int size) {
    if (!out || size <= 0) return;
    RuiPadStore* s = ensure_init(spec, path);
    const RuiPadProfile* p = s ? find_profile(s, guid) : nullptr;
    // Gives the stored name as it is, without the "Controller" fallback of the pad list. An
    // unknown pad gives an empty string.
    copy(out, size_t(size), p ? p->name : "");
}

int rui_pad_binds_name_is_custom(const RuiPadSpec* spec, const char* path, const char* guid) {
    RuiPadStore* s = ensure_init(spec, path);
    const RuiPadProfile* p = s ? find_profile(s, guid) : nullptr;
    return p ? p->name_custom : 0;
}

int rui_pad_binds_deadzone(const RuiPadSpec* spec, const char* path, const char* guid) {
    // Needed because the fallback at the end reads the spec even when no store was found.
    if (!spec) return 0;
    RuiPadStore* s = ensure_init(spec, path);
    const RuiPadProfile* p = s ? find_profile(s, guid) : nullptr;
    return p ? std::clamp(p->deadzone, 0, 100) : spec->default_deadzone;
}

// Swaps the file part of base for another name and keeps the directory with its separator:
// "cfg/game.ini" and "input.ini" give "cfg/input.ini". A null base or one without a slash or
// backslash gives the bare file name.
void rui_pad_binds_sibling_path(const char* base, const char* file, char* out, int size) {
    if (!out || size <= 0) return;
    // Leaves an empty string for the caller when no file name is given.
    out[0] = '\0';
    if (!file || !*file) return;
    std::string dir;
    if (base) {
        std::string b = base;
        size_t cut = b.find_last_of("/\\");
        if (cut != std::string::npos) dir = b.substr(0, cut + 1);
    }
    copy(out, size_t(size), (dir + file).c_str());
}

// Defines the public functions for one console, each passing its fixed spec to the shared code.
// The label function's suffix is a parameter because the N64 set calls it "source". A new shared
// function needs a wrapper here to exist for all three consoles.
#define RUI_PAD_BINDS_DEFINE(prefix, label_name, spec)                                                              \
    void prefix##_init(const char* path) { rui_pad_binds_init(&spec, path); }                                       \
    void prefix##_##label_name(const char* path, const char* guid, int slot, char* out, int size) {                 \
        rui_pad_binds_label(&spec, path, guid, slot, out, size);                                                    \
    }                                                                                                               \
    void prefix##_set(const char* path, const char* guid, int slot, int kind, int code, int sign) {                 \
        rui_pad_binds_set(&spec, path, guid, slot, kind, code, sign);                                               \
    }                                                                                                               \
    void prefix##_reset(const char* path, const char* guid) { rui_pad_binds_reset(&spec, path, guid); }             \
    void prefix##_remember(const char* path, const char* guid, const char* name, int deadzone) {                    \
        rui_pad_binds_remember(&spec, path, guid, name, deadzone);                                                  \
    }                                                                                                               \
    void prefix##_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone) {    \
        rui_pad_binds_save_profile(&spec, path, guid, name, custom, deadzone);                                      \
    }                                                                                                               \
    void prefix##_rename(const char* path, const char* guid, const char* name) {                                    \
        rui_pad_binds_rename(&spec, path, guid, name);                                                              \
    }                                                                                                               \
    void prefix##_delete(const char* path, const char* guid) { rui_pad_binds_delete(&spec, path, guid); }           \
    int prefix##_known_count(const char* path) { return rui_pad_binds_known_count(&spec, path); }                   \
    int prefix##_known_at(const char* path, int index, char* guid, int guid_size, char* name, int name_size) {      \
        return rui_pad_binds_known_at(&spec, path, index, guid, guid_size, name, name_size);                        \
    }                                                                                                               \
    void prefix##_name(const char* path, const char* guid, char* out, int size) {                                   \
        rui_pad_binds_name(&spec, path, guid, out, size);                                                           \
    }                                                                                                               \
    int prefix##_name_is_custom(const char* path, const char* guid) {                                               \
        return rui_pad_binds_name_is_custom(&spec, path, guid);                                                     \
    }                                                                                                               \
    int prefix##_deadzone(const char* path, const char* guid) { return rui_pad_binds_deadzone(&spec, path, guid); }

RUI_PAD_BINDS_DEFINE(rui_psx_pad_binds, label, kPsxPadSpec)
RUI_PAD_BINDS_DEFINE(rui_snes_pad_binds, label, kSnesPadSpec)
RUI_PAD_BINDS_DEFINE(rui_n64_pad_binds, source, kN64PadSpec)

void rui_n64_pad_binds_path(const char* base, char* out, int size) {
    rui_pad_binds_sibling_path(base, "input.ini", out, size);
}

// Translates an older button name to the one the store uses, ignoring case: "LB" gives
// "leftshoulder". Returns null for empty, overlong or unknown text. The result points to static
// text and must not be freed.
const char* rui_snes_pad_binds_legacy_token(const char* token) {
    if (!token || !*token || std::strlen(token) > 23) return nullptr;
    struct Row {
        const char* from;
        const char* to;
    };
    static const Row kLegacyToken[] = {
        {"dpadup", "dpup"},   {"dpaddown", "dpdown"}, {"dpadleft", "dpleft"}, {"dpadright", "dpright"},
        {"a", "a"},           {"b", "b"},             {"x", "x"},             {"y", "y"},
        {"back", "back"},     {"start", "start"},     {"guide", "guide"},     {"l1", "leftshoulder"},
        {"lb", "leftshoulder"}, {"r1", "rightshoulder"}, {"rb", "rightshoulder"}, {"l2", "lefttrigger"},
        {"r2", "righttrigger"}, {"l3", "leftstick"},   {"r3", "rightstick"},
    };
    const std::string t = lower(token);
    for (const Row& r : kLegacyToken)
        if (t == r.from) return r.to;
    return nullptr;
}

int rui_snes_pad_binds_index_from_ui(int ui_index) {
    // Converts the UI's button order to kSnesPadKeyName's. UI 4 maps to slot 6 ("a"), and the last
    // two, 10 and 11, map to 5 ("start") and 4 ("select"). Out-of-range input gives -1, which the
    // set and label functions reject as a slot.
    static const int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
    return ui_index >= 0 && ui_index <= 11 ? kUiToStore[ui_index] : -1;
}
