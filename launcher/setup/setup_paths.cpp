// Project root, build paths and setup persistence (see setup_paths.h).
#include "launcher/setup/setup_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "launcher/setup/setup_host.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_process.h"

namespace fs = std::filesystem;

namespace {

// Finds the project root, build folder and executable on disk, and keeps the player's disc and
// BIOS choices in small files around them. Root discovery comes first, since the default build
// folder, relative disc entries and one of the cache places are built from g_project_root.
// resolve_build_paths then sets g_build_dir and g_exe_path, which the persistence functions use to
// place their files. dirname_copy and join_path take a character limit and fail rather than cut,
// so a path past its limit reads as not found.
constexpr int kWalkUpMaxFolders = 10;
constexpr int kReleaseWalkMaxSteps = 8;
constexpr size_t kMkdirMaxChars = 1399;
constexpr size_t kRosterLineMaxChars = 1599;
constexpr size_t kRosterEntryMaxChars = 1023;
constexpr size_t kExeNameMaxChars = 255;
constexpr size_t kDiscSetMaxChars = 8238;
constexpr size_t kFullPathMaxChars = 1399;

bool ends_with_sep(const std::string& s) { return !s.empty() && s.back() == '/'; }

// Trailing separators are skipped first: "/opt/releases/" gives "releases", while "/" gives an
// empty text.
std::string last_component(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const size_t slash = path.rfind('/', end ? end - 1 : 0);
    if (slash == std::string::npos) return path.substr(0, end);
    return path.substr(slash + 1, end - slash - 1);
}

bool iequals(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

// The first folder from start upward (start included, 10 at most) that is a
// project root.
bool walk_up_for_project_root(const std::string& start) {
    std::string dir = start;
    for (int i = 0; i < kWalkUpMaxFolders && !dir.empty(); ++i) {
        if (dir.size() <= kHostRootMaxChars && looks_like_project_root(dir)) {
            g_project_root = dir;
            return true;
        }
        std::string parent;
        // dirname_copy returns the top folder as its own parent, so parent == dir is what ends the
        // walk at "/" or at ".".
        if (!dirname_copy(&parent, kHostRootMaxChars, dir) || parent == dir) break;
        dir = parent;
    }
    return false;
}

// The release layout: a folder named "releases" on the way up (start
// included) has its project in "src/current" beside it.
bool try_selkhar_src_current(const std::string& start) {
    std::string dir = start;
    // Looks at nine folders at most, start included. From /opt/x/releases/v2 the second step meets
    // releases and tests /opt/x/src/current; if that is no project root, the walk goes on upward.
    for (int i = 0; i <= kReleaseWalkMaxSteps && !dir.empty(); ++i) {
        std::string parent;
        const bool has_parent = dirname_copy(&parent, kHostRootMaxChars, dir);
        if (iequals(last_component(dir), "releases") && has_parent) {
            std::string cand;
            if (join_path(&cand, parent, "src/current", kHostRootMaxChars) && looks_like_project_root(cand)) {
                g_project_root = cand;
                return true;
            }
        }
        if (!has_parent || parent == dir) break;
        dir = parent;
    }
    return false;
}

std::string cwd_text() {
    std::error_code ec;
    const fs::path p = fs::current_path(ec);
    return ec ? std::string() : p.string();
}

std::string exe_dir_text() {
    const std::string exe = plat_self_exe_path();
    std::string dir;
    if (exe.empty() || exe.size() > kHostPathMaxChars || !dirname_copy(&dir, kHostPathMaxChars, exe)) return "";
    return dir;
}

// Writes (non-empty text) or removes one file through a temporary file and
// a rename; failures are not reported: the next run finds the file as it is.
void replace_or_remove(const std::string& path, const std::string& text) {
    if (path.empty()) return;
    if (text.empty()) {
        std::error_code ec;
        fs::remove(path, ec);
        return;
    }
    plat_file_replace_text(path, text);
}

// One cache file in the four places: the project root, the working folder,
// beside the executable and in the build folder (the last two are one
// folder unless the executable-name file moved the executable).
void write_four_places(const char* name, const std::string& text) {
    std::string p;
    if (!g_project_root.empty() && join_path(&p, g_project_root, name)) replace_or_remove(p, text);
    replace_or_remove(name, text);
    // text is empty or ends in a newline. The sidecar writer adds its own newline, so the last one
    // is cut here; without that, those copies would end in a blank line.
    const std::string value = text.empty() ? std::string() : text.substr(0, text.size() - 1);
    if (!g_exe_path.empty()) write_sidecar_near_exe(g_exe_path, name, value.c_str());
    // The base name is joined only so that the sidecar writer can take it off again and arrive at
    // the build folder; no file of that name has to exist.
    if (!g_build_dir.empty() && join_path(&p, g_build_dir, g_exe_basename, kHostPathMaxChars))
        write_sidecar_near_exe(p, name, value.c_str());
}

}  // namespace

const char* host_cfg_text(const char* field, const char* dflt) { return field && *field ? field : dflt; }

// Works on the text alone: "/a/b/" gives "/a", and both "game.toml" and an empty path give ".".
// Past cap it returns false and leaves *out as it was.
bool dirname_copy(std::string* out, size_t cap, const std::string& path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) {
        // Only separators: the top folder is its own parent.
        const std::string r = path.empty() ? "." : "/";
        if (r.size() > cap) return false;
        *out = r;
        return true;
    }
    while (end > 0 && path[end - 1] != '/') --end;
    // Tells "/usr" (parent "/") from "usr" (parent "."), since both have nothing left once the
    // last name is gone.
    const bool had_sep = end > 0;
    while (end > 0 && path[end - 1] == '/') --end;
    std::string r = end ? path.substr(0, end) : (had_sep ? "/" : ".");
    if (r.size() > cap) return false;
    *out = r;
    return true;
}

// An empty folder gives name alone, with no separator in front. On overflow *out is cleared, so a
// caller that ignores the result holds an empty path, which host_is_file and write_line_file
// refuse.
bool join_path(std::string* out, const std::string& folder, const std::string& name, size_t cap) {
    std::string r = folder;
    if (!r.empty() && !ends_with_sep(r)) r += '/';
    r += name;
    if (r.size() > cap) {
        out->clear();
        return false;
    }
    *out = r;
    return true;
}

bool mkdir_p(const std::string& path) {
    if (path.empty() || path.size() > kMkdirMaxChars) return false;
    std::error_code ec;
    // The error is not used: the folder test on the next line decides, so a folder that already
    // exists is a success.
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

bool write_line_file(const std::string& path, const char* value) {
    if (path.empty()) return false;
    if (!value || !*value) {
        std::error_code ec;
        // Removing a file that does not exist sets no error, so it counts as success.
        fs::remove(path, ec);
        return !ec;
    }
    return plat_file_replace_text(path, std::string(value) + "\n");
}

// Textual apart from the working folder put before a relative path: "/g/./a/../b/" becomes "/g/b".
// Links are not resolved and the path need not exist.
std::string host_full_path(const std::string& path) {
    if (path.empty()) return "";
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) return path;
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool path_is_under_dir(const std::string& path, const std::string& folder) {
    const std::string p = host_full_path(path), d = host_full_path(folder);
    if (p.empty() || d.empty() || p.size() > kFullPathMaxChars || d.size() > kFullPathMaxChars) return false;
    if (p.compare(0, d.size(), d) != 0) return false;
    // The prefix has to end at a component border: /tmp/x is under /tmp, /tmpfiles is not. "/"
    // needs its own case, because the character after it already belongs to a name.
    return p.size() == d.size() || d == "/" || p[d.size()] == '/';
}

bool host_is_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool host_is_dir(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// symlink_status looks at the link itself, so a link whose target is missing still counts as an
// entry.
bool host_entry_exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::symlink_status(path, ec));
}

// A configured script that is absent under this root falls back to the built-in name, so either
// one is enough.
int resolve_cli_path(const std::string& root, std::string* out) {
    const char* rel = host_cfg_text(g_cfg ? g_cfg->cli_relpath : nullptr, "tolvane/tolvane_cli.py");
    std::string p;
    if (join_path(&p, root, rel, kHostPathMaxChars) && host_is_file(p)) {
        *out = p;
        return 1;
    }
    if (join_path(&p, root, "tolvane/tolvane_cli.py", kHostPathMaxChars) && host_is_file(p)) {
        *out = p;
        return 1;
    }
    return 0;
}

// Needs both the marker file and a generator script; a lone marker in some other folder does not
// make it a root.
int looks_like_project_root(const std::string& folder) {
    if (folder.empty()) return 0;
    const char* marker = host_cfg_text(g_cfg ? g_cfg->root_marker : nullptr, "game.toml");
    std::string p, cli;
    if (!join_path(&p, folder, marker, kHostPathMaxChars) || !host_is_file(p)) return 0;
    return resolve_cli_path(folder, &cli);
}

// The variable wins over the working folder, which wins over the executable's folder. A variable
// that names no valid root is passed over without a message. From each start the plain upward walk
// runs before the release layout is tried.
int discover_project_root() {
    const char* var = host_cfg_text(g_cfg ? g_cfg->project_root_env : nullptr, "TOLVANE_PROJECT_ROOT");
    const char* v = std::getenv(var);
    if (v && *v && std::strlen(v) <= kHostRootMaxChars && looks_like_project_root(v)) {
        g_project_root = v;
        return 1;
    }
    const std::string cwd = cwd_text();
    if (!cwd.empty() && (walk_up_for_project_root(cwd) || try_selkhar_src_current(cwd))) return 1;
    const std::string exe_dir = exe_dir_text();
    if (!exe_dir.empty() && (walk_up_for_project_root(exe_dir) || try_selkhar_src_current(exe_dir))) return 1;
    return 0;
}

int host_preflight_project_root(char* msg, size_t size) {
    auto fail = [&](const char* fmt) {
        // fmt has to hold exactly one %s, which receives the project root.
        if (msg && size) std::snprintf(msg, size, fmt, g_project_root.c_str());
        return 0;
    };
    // A ZIP opened in an archive viewer runs from a folder the viewer empties
    // again: refuse it before anything is written there. Both sides are
    // compared with links resolved, so a root reached through a link into
    // the temporary folder counts too.
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (!ec && !tmp.empty() && !g_project_root.empty()) {
        // On an error weakly_canonical gives an empty path, and the tests below then pass the
        // folder on to the write probe.
        const std::string t = fs::weakly_canonical(tmp, ec).string();
        const std::string r = fs::weakly_canonical(g_project_root, ec).string();
        if (!t.empty() && t.size() <= 259 && path_is_under_dir(r, t))
            return fail("This game is running from a temporary folder (%s), usually because the downloaded ZIP was "
                        "opened without extracting it. Extract the whole ZIP to a normal folder, then run the game "
                        "from there.");
    }
    std::string probe;
    join_path(&probe, g_project_root, ".tolvane_write_probe");
    std::FILE* f = probe.empty() ? nullptr : plat_file_open_write(probe, false);
    if (!f)
        return fail("The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your "
                    "user folder) or fix its permissions, then retry.");
    // The probe is closed before it is removed, and a failed removal does not change the result.
    std::fclose(f);
    fs::remove(probe, ec);
    return 1;
}

int resolve_build_paths() {
    const char* var = host_cfg_text(g_cfg ? g_cfg->build_dir_env : nullptr, "TOLVANE_BUILD_DIR");
    const char* v = std::getenv(var);
    const char* name = g_cfg ? g_cfg->build_dir_name : nullptr;
    std::string dir;
    // A folder from the variable is taken as it stands, without a check that it exists; the
    // candidate names below count only when the folder is there.
    if (v && *v) {
        dir = v;
    } else {
        // With no configured name the order is build, build-release, build-ci, and if none exists
        // the path becomes build-release, not build. With "out" configured, out comes first and is
        // also the fallback.
        for (const char* cand : {host_cfg_text(name, "build"), "build-release", "build", "build-ci"}) {
            std::string p;
            if (join_path(&p, g_project_root, cand, kHostPathMaxChars) && host_is_dir(p)) {
                dir = p;
                break;
            }
        }
        if (dir.empty() && !join_path(&dir, g_project_root, host_cfg_text(name, "build-release"), kHostPathMaxChars))
            return 0;
    }
    if (dir.size() > kHostPathMaxChars) return 0;
    g_build_dir = dir;
    std::string base = g_exe_basename;
    const std::string target = g_cfg && g_cfg->cmake_target ? g_cfg->cmake_target : "";
    // The name file overrides the configured base name: for target game, a line "play" in
    // tolvane_exe_name-game.txt makes g_exe_path end in /play.
    std::string name_file, line;
    if (!target.empty() && join_path(&name_file, g_build_dir, "tolvane_exe_name-" + target + ".txt") &&
        read_line_file(name_file, &line, kExeNameMaxChars + 1))
        base = line;
    // A Windows build names the file with its ".exe"; this platform's
    // executable has no suffix.
    return join_path(&g_exe_path, g_build_dir, base, kHostPathMaxChars) ? 1 : 0;
}

// A small line reader, not a full TOML parser: it picks the quoted strings out of the discs array
// of [game]. With fewer than two entries g_num_discs stays 0, though a single path is still put in
// g_disc_paths.
void load_game_toml_disc_roster() {
    g_num_discs = 0;
    if (g_game_toml.empty()) return;
    std::ifstream in(g_game_toml, std::ios::binary);
    if (!in) return;
    std::string stored[kHostMaxDiscs];
    int count = 0;
    bool in_game = false, in_array = false, done = false;
    std::string line;
    while (!done && std::getline(in, line)) {
        if (line.size() > kRosterLineMaxChars) line.resize(kRosterLineMaxChars);
        size_t pos = line.find_first_not_of(" \t");
        if (pos == std::string::npos) pos = line.size();
        if (!in_array) {
            if (pos == line.size() || line[pos] == '#' || line[pos] == '\r') continue;
            if (line[pos] == '[') {
                // Comparing six characters accepts a comment after the bracket, while a header
                // such as [game.video] turns in_game off.
                in_game = line.compare(pos, 6, "[game]") == 0;
                continue;
            }
            if (!in_game || line.compare(pos, 5, "discs") != 0) continue;
            size_t eq = pos + 5;
            while (eq < line.size() && (line[eq] == ' ' || line[eq] == '\t')) ++eq;
            // Keeps out longer keys: discs_extra passes the five-letter test but has no "=" at
            // this point.
            if (eq >= line.size() || line[eq] != '=') continue;
            in_array = true;
            pos = eq + 1;
        }
        // Goes on over later lines until "]" turns up; the opening bracket, commas and spaces are
        // stepped over one by one.
        while (pos < line.size()) {
            const char c = line[pos];
            if (c == ']') {
                done = true;
                break;
            }
            if (c == '#') break;
            if (c == '"') {
                const size_t close = line.find('"', pos + 1);
                if (close == std::string::npos) break;  // not closed on its line: dropped
                const std::string s = line.substr(pos + 1, close - pos - 1);
                // An over-long entry is skipped and the next one takes its number; entries after
                // the eighth are dropped.
                if (count < kHostMaxDiscs && s.size() < kRosterEntryMaxChars + 1) stored[count++] = s;
                pos = close + 1;
                continue;
            }
            ++pos;
        }
    }
    for (int i = 0; i < count; ++i) {
        std::string p = stored[i];
        std::string joined;
        // With root /g, a.cue becomes /g/a.cue. An absolute entry is kept, and so is a relative
        // one whose joined path would be too long.
        if ((p.empty() || p[0] != '/') && !g_project_root.empty() &&
            join_path(&joined, g_project_root, p, kRosterEntryMaxChars))
            p = joined;
        g_disc_paths[i] = p;
    }
    if (count < 2) return;
    for (int i = 0; i < count; ++i) {
        g_disc_roster[i].number = i + 1;
        g_disc_roster[i].label = nullptr;
        // Points into g_disc_paths without owning the text, so changing that string later can
        // leave the roster with a dangling pointer.
        g_disc_roster[i].file_name = g_disc_paths[i].c_str();
    }
    g_num_discs = count;
}

// A relative path is tried against the working folder, then the project root, then the
// executable's folder. On failure *out is left as it was.
int absolutize_existing_file(std::string* out, const std::string& path) {
    if (path.empty()) return 0;
    std::string taken;
    if (host_is_file(path)) {
        taken = path;
    } else if (path[0] != '/') {
        std::string p, dir;
        if (!g_project_root.empty() && join_path(&p, g_project_root, path, kHostPathMaxChars) && host_is_file(p))
            taken = p;
        else if (!g_exe_path.empty() && dirname_copy(&dir, kHostPathMaxChars, g_exe_path) &&
                 join_path(&p, dir, path, kHostPathMaxChars) && host_is_file(p))
            taken = p;
    }
    if (taken.empty()) return 0;
    const std::string full = host_full_path(taken);
    // Tested here because making a path absolute can push it past the limit.
    if (full.size() > kHostPathMaxChars) return 0;
    *out = full;
    return 1;
}

void write_sidecar_near_exe(const std::string& exe, const char* name, const char* value) {
    if (exe.empty() || !name || !*name) return;
    std::string dir, p;
    if (!dirname_copy(&dir, kHostPathMaxChars, exe) || !join_path(&p, dir, name)) return;
    write_line_file(p, value);
}

void host_persist_setup(void*, const char* disc, const char* bios) {
    if (bios) {
        g_wizard_bios_explicit = 1;
        std::string full;
        // A BIOS file that cannot be found is stored as an empty choice, so bios.cfg is removed
        // while the explicit flag stays set. A null bios leaves the earlier choice alone.
        g_wizard_bios = *bios && absolutize_existing_file(&full, bios) ? full : std::string();
        write_four_places("bios.cfg", g_wizard_bios.empty() ? std::string() : g_wizard_bios + "\n");
    }
    // Unlike an empty BIOS, an empty disc leaves disc.cfg as it was.
    if (disc && *disc) write_four_places("disc.cfg", std::string(disc) + "\n");
}

void host_persist_setup_discs(void*, const char* const* discs, int count, const char* bios) {
    // The null disc limits this call to the BIOS; disc.cfg gets the whole set below.
    host_persist_setup(nullptr, nullptr, bios);
    if (!discs || count <= 0) return;
    const int n = count < kHostMaxDiscs ? count : kHostMaxDiscs;
    g_wizard_disc_count = 0;
    for (int i = 0; i < kHostMaxDiscs; ++i) g_wizard_discs[i].clear();
    for (int i = 0; i < n; ++i) {
        g_wizard_discs[i] = discs[i] ? std::string(discs[i]).substr(0, kRosterEntryMaxChars) : std::string();
        // Gaps keep their place: for "/a.cue", "" and "/c.cue" the count is 3, and disc.cfg gets
        // an empty second line, so line numbers match disc positions.
        if (!g_wizard_discs[i].empty()) g_wizard_disc_count = i + 1;
    }
    std::string joined;
    bool any = false;
    for (int i = 0; i < n; ++i) {
        const std::string e = discs[i] ? discs[i] : "";
        // Past the limit disc.cfg is left untouched, although g_wizard_discs already holds the new
        // set.
        if (joined.size() + (i ? 1 : 0) + e.size() > kDiscSetMaxChars) return;
        if (i) joined += '\n';
        joined += e;
        any = any || !e.empty();
    }
    // Without this test a set of empty entries would replace disc.cfg with blank lines.
    if (!any) return;
    write_four_places("disc.cfg", joined + "\n");
}
