// Disc sets (see launcher_discs.h).
//
// The set is the leading roster entries with an expected image name, cut to
// eight at model initialisation (`disc_count`); `disc_paths` holds the
// player's choice per disc, an empty entry meaning the roster's expected
// image. Autofill only ever fills a disc that is missing and only with a
// path that opens, so it never overwrites the player's own choice.
#include "launcher/launcher_discs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"

namespace {

// Works out which image stands for each disc and keeps the disc choice in step with the launcher's
// game file. A new selection, or a new image for the selected disc, is stored in the model first
// and then passed to launcher_model_set_rom; lm_discs_follow_rom maps that path back to a disc and
// sets the boot number. Paths are read through launcher_model_disc_path, so the roster's fallback
// applies to presence tests, matching and autofill alike. Autofill builds a sibling's path from a
// present disc's path and stores it the same way as a choice by the player.
constexpr size_t kPathMax = 511;

// Fails without a roster too. The two setters check only the index, so they still work on a set
// whose roster pointer is null.
bool valid(const LauncherModel* m, int i) { return m && m->discs && i >= 0 && i < m->disc_count; }

bool opens(const char* path) {
    if (!path || !path[0]) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// s with every "word sep c" (word without letter case, not followed by a
// digit) turned into "word sep b"; false when nothing matched or it would
// not fit in a path.
bool replace_number(const std::string& s, const char* word, const char* sep, int c, int b, std::string* out) {
    const std::string num = std::to_string(c), to = std::to_string(b);
    const size_t wl = std::strlen(word), sl = std::strlen(sep);
    const size_t pl = wl + sl + num.size();
    std::string r;
    bool any = false;
    for (size_t i = 0; i < s.size();) {
        // The length test comes first: it keeps the character reads below inside s.
        bool hit = i + pl <= s.size();
        for (size_t k = 0; hit && k < wl; ++k) hit = lower(s[i + k]) == word[k];
        hit = hit && s.compare(i + wl, sl, sep) == 0 && s.compare(i + wl + sl, num.size(), num) == 0;
        // With c = 1, "Disc 12" is left alone, since the 1 is only part of its number.
        hit = hit && !(i + pl < s.size() && digit(s[i + pl]));
        if (hit) {
            r.append(s, i, wl + sl);  // the word and separator as they stand
            r += to;
            // Goes past the whole match, so new text is not scanned again. Going from 1 to 2,
            // "Game (Disc 1)/Game (Disc 1).cue" changes in both the folder and the file name.
            i += pl;
            any = true;
        } else {
            r += s[i++];
        }
    }
    // The limit leaves room for the terminator in the 512-byte copy that
    // launcher_model_set_disc_path makes.
    if (!any || r.size() > kPathMax) return false;
    *out = r;
    return true;
}

}  // namespace

int launcher_model_disc_count(const LauncherModel* m) { return m ? m->disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel* m) {
    if (!m || m->disc_count <= 0) return -1;
    if (m->disc_selected < 0) return 0;
    return m->disc_selected >= m->disc_count ? m->disc_count - 1 : m->disc_selected;
}

int launcher_model_disc_number(const LauncherModel* m, int i) {
    if (!valid(m, i)) return 0;
    return m->discs[i].number >= 1 ? m->discs[i].number : i + 1;
}

const char* launcher_model_disc_label(LauncherModel* m, int i) {
    if (!valid(m, i)) return "";
    if (m->discs[i].label && m->discs[i].label[0]) return m->discs[i].label;
    // The text is built in the model's own buffer for this disc, so labels of different discs can
    // be held at once.
    std::snprintf(m->disc_labels[i], sizeof m->disc_labels[i], "Disc %d", launcher_model_disc_number(m, i));
    return m->disc_labels[i];
}

const char* launcher_model_disc_path(const LauncherModel* m, int i) {
    if (!valid(m, i)) return "";
    if (m->disc_paths[i][0]) return m->disc_paths[i];
    return m->discs[i].file_name ? m->discs[i].file_name : "";
}

const char* launcher_model_disc_suggested_name(const LauncherModel* m, int i) {
    if (!valid(m, i) || !m->discs[i].file_name) return "";
    const char* name = m->discs[i].file_name;
    // Both kinds of slash count, and the last one found decides where the name starts.
    for (const char* c = name; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    return name;
}

bool launcher_model_disc_ready(const LauncherModel* m, int i) { return valid(m, i) && opens(launcher_model_disc_path(m, i)); }

int lm_discs_ready_count(const LauncherModel* m) {
    int n = 0;
    for (int i = 0; i < m->disc_count; ++i) n += launcher_model_disc_ready(m, i) ? 1 : 0;
    return n;
}

int launcher_model_discs_ready_count(const LauncherModel* m) { return m ? lm_discs_ready_count(m) : 0; }

void launcher_model_select_disc(LauncherModel* m, int i) {
    // Choosing the selected disc again stops here, so the game file is not set a second time.
    if (!m || i < 0 || i >= m->disc_count || i == m->disc_selected) return;
    // Set before the call below, because lm_discs_follow_rom falls back on this index when the
    // path matches no disc.
    m->disc_selected = i;
    launcher_model_set_rom(m, m->discs ? launcher_model_disc_path(m, i) : "");
}

void launcher_model_set_disc_path(LauncherModel* m, int i, const char* path) {
    if (!m || i < 0 || i >= m->disc_count) return;
    // A null or empty path removes the player's choice, and the disc goes back to the roster's
    // image.
    safe_copy(m->disc_paths[i], sizeof m->disc_paths[i], path ? path : "");
    if (i == m->disc_selected) {
        // set_rom may copy the path into the disc entry it came from.
        char copy[512];
        safe_copy(copy, sizeof copy, m->discs ? launcher_model_disc_path(m, i) : "");
        launcher_model_set_rom(m, copy);
    }
}

int launcher_model_autofill_sibling_discs(LauncherModel* m) {
    if (!m || m->disc_count <= 1 || !m->discs) return 0;
    int src = -1;
    // The first present disc in roster order is the pattern, whether or not it is the selected
    // one.
    for (int i = 0; i < m->disc_count && src < 0; ++i)
        if (launcher_model_disc_ready(m, i)) src = i;
    if (src < 0) return 0;
    const std::string s = launcher_model_disc_path(m, src);
    const int c = launcher_model_disc_number(m, src);
    // With the separators below, the tries for disc 1 run "disc 1", "disc1", "cd 1", "cd1".
    static const char* const kWords[] = {"disc", "cd"};
    static const char* const kSeps[] = {" ", ""};
    int filled = 0;
    for (int t = 0; t < m->disc_count; ++t) {
        if (t == src || launcher_model_disc_ready(m, t)) continue;
        const int b = launcher_model_disc_number(m, t);
        // Two entries with the same number would lead to the source's own path, so such a disc is
        // not filled.
        if (b == c) continue;
        bool done = false;
        for (const char* word : kWords)
            for (const char* sep : kSeps) {
                std::string cand;
                // The file is opened only when the name really changed; after the first candidate
                // that opens, `done` skips the rest.
                if (done || !replace_number(s, word, sep, c, b, &cand) || !opens(cand.c_str())) continue;
                launcher_model_set_disc_path(m, t, cand.c_str());
                ++filled;
                done = true;
            }
    }
    return filled;
}

// Expects a model that is not null. Discs are tried in roster order, and the first match by path
// or by stem becomes the selected one.
void lm_discs_follow_rom(LauncherModel* m) {
    if (m->disc_count < 1) {
        m->disc_selected = -1;
        return;
    }
    // The index is brought into range before the search, since without a match it is used as a
    // subscript below.
    if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
    bool matched = false;
    if (m->rom_path[0] && m->discs) {
        char stem[128], key_stem[128];
        lm_path_stem(m->rom_path, stem);
        for (int i = 0; i < m->disc_count && !matched; ++i) {
            const char* key = launcher_model_disc_path(m, i);
            if (!key[0]) continue;
            // An empty stem does not count, or two paths without one would pass for the same disc.
            if (!std::strcmp(key, m->rom_path) || (stem[0] && lm_path_stem(key, key_stem) > 0 && !std::strcmp(stem, key_stem))) {
                m->disc_selected = i;
                matched = true;
            }
        }
    }
    // A chosen file that belongs to no known disc becomes the image of the selected disc.
    if (!matched && m->rom_set)
        safe_copy(m->disc_paths[m->disc_selected], sizeof m->disc_paths[m->disc_selected], m->rom_path);
    // This is the disc's number, not its index: index 1 without a roster number gives 2. Without a
    // roster it is 0.
    m->settings.boot_disc_number = m->discs ? launcher_model_disc_number(m, m->disc_selected) : 0;
}
