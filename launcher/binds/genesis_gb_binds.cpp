// The Genesis store (settings.ini, sections [input.p1]..[input.p4]) and the
// Game Boy store (runtime_prefs.ini, flat keyboard.<button>.<slot> entries).
// Both files hold other parts of the program's entries, which every rewrite
// keeps as they are.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/console_binds.h"
#include "runtime/platform/sdl3_layer.h"

namespace {

using binds_text::trim;

// Text after leading spaces and tabs.
std::string skip_lead(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a);
}

// The line sets a key: after spaces and tabs it starts with the key, then
// optional spaces or tabs and "=".
bool line_sets(const std::string& line, const std::string& key) {
    const std::string t = skip_lead(line);
    // A prefix match alone is not enough: the check for "=" below keeps the key "key.A" from
    // matching a line such as "key.AB = 4". A commented-out entry fails here, because its first
    // character is the comment sign.
    if (t.compare(0, key.size(), key) != 0) return false;
    size_t i = key.size();
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    return i < t.size() && t[i] == '=';
}

// Ends each line with a bare LF, the last one included. Both writers strip the CR when they split
// the file, so a file with CRLF endings comes out with LF endings.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

// ---- Genesis ---------------------------------------------------------------------

struct GenPad {
    // sign is -1 or +1 for an axis and 0 for the other kinds; the defaults, the loader and the
    // setter all keep to this.
    int kind, code, sign;
};

// Index order of the buttons in all the Genesis tables, and also the spelling used in the file,
// which the loader matches with case.
const char* const kGenKeyName[12] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
const int kGenDefaultKeyP1[12] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
const int kGenDefaultKeyP2[12] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
const GenPad kGenDefaultPad[12] = {{1, 11, 0}, {1, 12, 0}, {1, 13, 0}, {1, 14, 0}, {1, 1, 0},  {1, 0, 0},
                                   {1, 2, 0},  {1, 6, 0},  {1, 3, 0},  {1, 9, 0},  {1, 10, 0}, {1, 4, 0}};

int s_gen_key[4][12];
GenPad s_gen_pad[4][12];
// One flag for the single table in memory. gen_ensure does not compare paths, so callers need to
// pass the same path throughout: the first one is loaded, while each write goes to the path given
// then.
int s_gen_init;

const char* gen_path(const char* path) { return path && *path ? path : "settings.ini"; }

void gen_defaults(int p) {
    for (int b = 0; b < 12; ++b) {
        // Players 3 and 4 have no default keys, but every player gets the same default pad layout.
        s_gen_key[p][b] = p == 0 ? kGenDefaultKeyP1[b] : p == 1 ? kGenDefaultKeyP2[b] : 0;
        s_gen_pad[p][b] = kGenDefaultPad[b];
    }
}

// Lays the file's entries over whatever the tables hold, so the caller sets the defaults first and
// a key the file lacks keeps its default. Returns 0 when the file cannot be read, with the tables
// untouched.
int gen_load(const char* path) {
    std::string data;
    if (!binds_text::read_file(gen_path(path), &data)) return 0;
    int player = -1;
    size_t start = 0;
    std::string line;
    while (binds_text::next_line(data, &start, &line)) {
        if (line.size() > 511) line.resize(511);
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            if (close == std::string::npos) continue;
            const std::string name = line.substr(1, close - 1);
            player = -1;
            // "input.p3" gives player 2. Any other section leaves -1, so entries belonging to the
            // rest of the program are passed over.
            if (name.size() == 8 && name.compare(0, 7, "input.p") == 0 && name[7] >= '1' && name[7] <= '4')
                player = name[7] - '1';
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || player < 0) continue;
        const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        for (int b = 0; b < 12; ++b) {
            // atoi gives 0 for text that does not start with a number, which leaves the key
            // unbound.
            if (key == std::string("key.") + kGenKeyName[b]) s_gen_key[player][b] = std::atoi(value.c_str());
            if (key != std::string("pad.") + kGenKeyName[b]) continue;
            // Starts as unbound, so "none" and values that do not parse both clear the pad input
            // instead of keeping its default.
            GenPad pad = {0, 0, 0};
            char* end = nullptr;
            if (value.compare(0, 7, "button:") == 0) {
                long v = std::strtol(value.c_str() + 7, &end, 10);
                // strtol leaves end at its start when it finds no digits, so "button:" with no
                // number stays unbound.
                if (end != value.c_str() + 7) pad = {1, int(v), 0};
            } else if (value.compare(0, 5, "axis:") == 0) {
                long v = std::strtol(value.c_str() + 5, &end, 10);
                // "axis:1:-" gives {2, 1, -1}. For "axis:1" the last colon is the one in the
                // prefix, the character after it is "1", and the sign becomes +1.
                if (end != value.c_str() + 5) pad = {2, int(v), value[value.rfind(':') + 1] == '-' ? -1 : 1};
            }
            s_gen_pad[player][b] = pad;
        }
    }
    return 1;
}

void gen_ensure(const char* path) {
    if (!s_gen_init) rui_genesis_binds_init(path);
}

// Rewrites the player's section in place (or appends it), leaving every
// other line of the file as it was.
void gen_write_player(const char* path, int p) {
    std::string data;
    // The result is not checked because a file that does not exist yet simply yields no lines, and
    // the section is then appended to an empty list.
    binds_text::read_file(gen_path(path), &data);
    std::vector<std::string> lines;
    size_t start = 0;
    std::string line;
    while (binds_text::next_line(data, &start, &line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        lines.push_back(line);
    }
    char header[32];
    std::snprintf(header, sizeof header, "[input.p%d]", p + 1);
    std::vector<std::pair<std::string, std::string>> entries;  // key, whole line
    char buf[96];
    for (int b = 0; b < 12; ++b) {
        std::snprintf(buf, sizeof buf, "key.%s = %d", kGenKeyName[b], s_gen_key[p][b]);
        entries.emplace_back(std::string("key.") + kGenKeyName[b], buf);
    }
    for (int b = 0; b < 12; ++b) {
        const GenPad& pad = s_gen_pad[p][b];
        if (pad.kind == 1) std::snprintf(buf, sizeof buf, "pad.%s = button:%d", kGenKeyName[b], pad.code);
        else if (pad.kind == 2)
            std::snprintf(buf, sizeof buf, "pad.%s = axis:%d:%c", kGenKeyName[b], pad.code, pad.sign < 0 ? '-' : '+');
        else std::snprintf(buf, sizeof buf, "pad.%s = none", kGenKeyName[b]);
        entries.emplace_back(std::string("pad.") + kGenKeyName[b], buf);
    }
    // head equal to the line count means that the section was not found.
    size_t head = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (skip_lead(lines[i]).compare(0, std::strlen(header), header) == 0) {
            head = i;
            break;
        }
    if (head == lines.size()) {
        // Puts one blank line before a new section, unless the file is empty or already ends with
        // a blank line.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.emplace_back(header);
        for (auto& e : entries) lines.push_back(e.second);
    } else {
        // end is one past the section's last line: the next line that starts with "[", or the end
        // of the file. The search below must stop there, since other players' sections use the
        // same key names.
        size_t end = head + 1;
        while (end < lines.size() && skip_lead(lines[end]).compare(0, 1, "[") != 0) ++end;
        for (auto& e : entries) {
            bool found = false;
            for (size_t i = head + 1; i < end; ++i)
                if (line_sets(lines[i], e.first)) {
                    lines[i] = e.second;
                    found = true;
                    break;
                }
            if (found) continue;
            // A missing entry goes after the section's last line that is not blank, so the gap
            // before the next header stays. With the header at 4, entries at 5 and 6 and a blank
            // line at 7, it is inserted at 7 and the blank line moves to 8.
            size_t at = head + 1;
            for (size_t i = head + 1; i < end; ++i)
                if (!trim(lines[i]).empty()) at = i + 1;
            lines.insert(lines.begin() + long(at), e.second);
            // The insertion moved the rest of the file down by one, so the section's end moves
            // too; otherwise the search for the next entry would miss its last line.
            ++end;
        }
    }
    binds_text::write_file(gen_path(path), join_lines(lines));
}

bool gen_in_range(int p, int b) { return p >= 0 && p < 4 && b >= 0 && b < 12; }

// ---- Game Boy ----------------------------------------------------------------------

const char* const kGbActionName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Two slots per button, in the order of kGbActionName; 0 leaves start's second slot empty. No
// scancode appears twice, so gb_dedupe changes nothing in an untouched table.
const int kGbDefaults[8][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7}, {29, 13}, {27, 14}, {40, 0}, {42, 229}};
int s_gb[8][2];
int s_gb_init;

// Button 4, slot 1 gives "keyboard.a.1".
std::string gb_key(int b, int s) { return std::string("keyboard.") + kGbActionName[b] + "." + char('0' + s); }

void gb_load(const char* path) {
    std::string data;
    // A null path leaves the defaults in place; there is no fallback file name as there is for the
    // Genesis store.
    if (!path || !binds_text::read_file(path, &data)) return;
    size_t start = 0;
    std::string line;
    while (binds_text::next_line(data, &start, &line)) {
        if (line.size() > 255) line.resize(255);
        line = skip_lead(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        for (int b = 0; b < 8; ++b)
            for (int s = 0; s < 2; ++s) {
                if (key != gb_key(b, s)) continue;
                // "key:27" stores 27 and "none" stores 0. Any other value matches neither test,
                // and the slot keeps its default.
                if (value.compare(0, 4, "key:") == 0) s_gb[b][s] = std::atoi(value.c_str() + 4);
                else if (value == "none") s_gb[b][s] = 0;
            }
    }
}

// One key in one place: a slot the player chose (not its default) beats a
// default, then slot 0 beats slot 1, then the earlier button.
void gb_dedupe() {
    for (int b = 0; b < 8; ++b)
        for (int s = 0; s < 2; ++s) {
            const int key = s_gb[b][s];
            // 0 means unbound and may stand in many slots, so it is not treated as a duplicate.
            if (!key) continue;
            int win_b = -1, win_s = -1, win_rank = 99;
            for (int s2 = 0; s2 < 2; ++s2)
                for (int b2 = 0; b2 < 8; ++b2) {
                    if (s_gb[b2][s2] != key) continue;
                    // Ranks run from 0 to 3: chosen slot 0, chosen slot 1, default slot 0, default
                    // slot 1. If the file gives 29 to up's slot 0 while a still has its default
                    // 29, up ranks 0 and a ranks 2, so a's slot is cleared.
                    const int rank = (s_gb[b2][s2] != kGbDefaults[b2][s2] ? 0 : 2) + s2;
                    // The strict comparison keeps the first button found at a given rank, and the
                    // inner loop runs over the buttons in ascending order.
                    if (rank < win_rank) win_rank = rank, win_b = b2, win_s = s2;
                }
            for (int b2 = 0; b2 < 8; ++b2)
                for (int s2 = 0; s2 < 2; ++s2)
                    if (s_gb[b2][s2] == key && !(b2 == win_b && s2 == win_s)) s_gb[b2][s2] = 0;
        }
}

// Replaces the first line that sets each of the 16 entries and appends the ones the file lacks at
// its end. With a null path nothing is saved, and the change lasts only in memory.
void gb_write(const char* path) {
    if (!path) return;
    std::string data;
    binds_text::read_file(path, &data);
    std::vector<std::string> lines = binds_text::split_lines(data);
    char buf[64];
    for (int b = 0; b < 8; ++b)
        for (int s = 0; s < 2; ++s) {
            const std::string key = gb_key(b, s);
            // An unbound slot is written as "none" rather than left out, because a missing entry
            // would bring its default back at the next load.
            if (s_gb[b][s]) std::snprintf(buf, sizeof buf, "%s=key:%d", key.c_str(), s_gb[b][s]);
            else std::snprintf(buf, sizeof buf, "%s=none", key.c_str());
            bool found = false;
            for (std::string& l : lines)
                if (line_sets(l, key)) {
                    l = buf;
                    found = true;
                    break;
                }
            if (!found) lines.emplace_back(buf);
        }
    binds_text::write_file(path, join_lines(lines));
}

void gb_ensure(const char* path) {
    if (!s_gb_init) rui_gb_binds_init(path);
}

}  // namespace

int rui_genesis_binds_init(const char* path) {
    for (int p = 0; p < 4; ++p) gen_defaults(p);
    int r = gen_load(path);
    // Set even when the file could not be read, so the getters do not try to load it again on each
    // call. Calling this function directly always starts over from the defaults and the file.
    s_gen_init = 1;
    return r;
}

int rui_genesis_binds_get_key(const char* path, int player, int button) {
    gen_ensure(path);
    return gen_in_range(player, button) ? s_gen_key[player][button] : 0;
}

// Returns the sign as well as storing it; each output pointer may be null. An index out of range
// reads as unbound, with all three values 0.
int rui_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* code, int* sign) {
    gen_ensure(path);
    GenPad pad = gen_in_range(player, button) ? s_gen_pad[player][button] : GenPad{0, 0, 0};
    if (kind) *kind = pad.kind;
    if (code) *code = pad.code;
    if (sign) *sign = pad.sign;
    return pad.sign;
}

void rui_genesis_binds_set_key(const char* path, int player, int button, int scancode) {
    // Loading has to come before the change: the first load refills the tables and would overwrite
    // a value stored earlier.
    gen_ensure(path);
    if (!gen_in_range(player, button)) return;
    s_gen_key[player][button] = scancode;
    gen_write_player(path, player);
}

void rui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int code, int value) {
    gen_ensure(path);
    if (!gen_in_range(player, button)) return;
    // Only the sign of value counts, and only for an axis: kind 2, code 1, value -20000 is stored
    // as {2, 1, -1} and written as "axis:1:-". Zero counts as positive.
    s_gen_pad[player][button] = {kind, code, kind == 2 ? (value < 0 ? -1 : 1) : 0};
    gen_write_player(path, player);
}

void rui_genesis_binds_reset(const char* path, int player) {
    gen_ensure(path);
    if (player < 0 || player >= 4) return;
    // Restores this player's keys and pad inputs only; the other players' tables and sections stay
    // as they are.
    gen_defaults(player);
    gen_write_player(path, player);
}

void genesis_pad_label(int kind, int code, int sign, char out[32]) {
    if (!out) return;
    if (kind == 1) {
        const char* n = sdl3::GetGamepadStringForButton(code);
        binds_text::copy(out, 32, n && *n ? n : "(unbound)");
    } else if (kind == 2) {
        const char* n = sdl3::GetGamepadStringForAxis(code);
        // An axis label carries its direction, as in "leftx-"; snprintf cuts it to the 32-byte
        // field.
        std::snprintf(out, 32, "%s%s", n && *n ? n : "axis", sign < 0 ? "-" : "+");
    } else {
        binds_text::copy(out, 32, "(unbound)");
    }
}

// The order matters: the file is laid over the defaults, and gb_dedupe then needs the complete
// table to tell chosen slots from defaults. Duplicates are removed in memory only; the file
// changes at the next write.
void rui_gb_binds_init(const char* path) {
    std::memcpy(s_gb, kGbDefaults, sizeof s_gb);
    gb_load(path);
    gb_dedupe();
    s_gb_init = 1;
}

int rui_gb_binds_get_slot(const char* path, int button, int slot) {
    gb_ensure(path);
    return button >= 0 && button < 8 && slot >= 0 && slot < 2 ? s_gb[button][slot] : 0;
}

int rui_gb_binds_get(const char* path, int button) { return rui_gb_binds_get_slot(path, button, 0); }

void rui_gb_binds_set_slot(const char* path, int button, int slot, int scancode) {
    gb_ensure(path);
    // Checked before the sweep below, so a rejected call neither clears a slot nor writes the
    // file.
    if (scancode < 0 || scancode >= 512 || button < 0 || button >= 8 || slot < 0 || slot > 1) return;
    // Takes the key away from whichever slot holds it, so it stays in one place without another
    // gb_dedupe: giving 29 to b unbinds a's default slot. For 0 the sweep is skipped, as there is
    // no key to free.
    if (scancode)
        for (auto& row : s_gb)
            for (int& k : row)
                if (k == scancode) k = 0;
    s_gb[button][slot] = scancode;
    gb_write(path);
}

void rui_gb_binds_set(const char* path, int button, int scancode) { rui_gb_binds_set_slot(path, button, 0, scancode); }

void rui_gb_binds_reset(const char* path) {
    // Marks the store as loaded, so a later getter does not load again over the restored defaults.
    gb_ensure(path);
    std::memcpy(s_gb, kGbDefaults, sizeof s_gb);
    gb_write(path);
}
