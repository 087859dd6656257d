// The native file pickers (see launcher_files.h).
#include "launcher/launcher_files.h"

#include "launcher/launcher_picker.h"
#include "runtime/platform/platform_process.h"
#include "runtime/platform/sdl3_layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Runs one modal dialog per pick as a child process and turns its exit status and output into a
// three-way result. The entry points pass a kind number and their texts to pick, which empties the
// caller's buffer, runs the dialog, checks an opened file against the filter and copies the path.
// The bool variants fold cancel and failure into false, so a caller that falls back to another
// browser needs the int variants. Refusals share one replaceable warning box pointer.
constexpr const char* kRefusedType =
    "That file type is not allowed for this picker.\n"
    "Please choose a file matching the filter (for PlayStation discs, select the .cue sheet).";

void sdl_warning_box(const char* title, const char* text) { sdl3::ShowWarningBox(title, text, nullptr); }
// Never null, because the setter turns null back into the SDL box; the refusals call it without a
// check.
LauncherWarningBoxFn s_warning_box = sdl_warning_box;

const char* default_title(int kind) { return kind == 2 ? "Select folder" : kind == 1 ? "Save file" : "Select file"; }
const char* title_or(const char* title, int kind) { return title && *title ? title : default_title(kind); }

std::string base_name(const std::string& p) {
    const size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// Either variable is enough. XDG_CURRENT_DESKTOP may hold a colon-separated list, hence the
// substring search.
bool kde_session() {
    const char* d = std::getenv("XDG_CURRENT_DESKTOP");
    const char* k = std::getenv("KDE_FULL_SESSION");
    return (d && std::strstr(d, "KDE")) || (k && !std::strcmp(k, "true"));
}

// Folds ASCII letters only and ignores the locale, so the bytes of UTF-8 names pass through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ci(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    // Both strings must end together, otherwise ".cu" would equal ".cue".
    return !*a && !*b;
}

// Drops null and empty entries. The result borrows the caller's pointers, so the pattern array's
// strings must outlive it.
std::vector<const char*> live_patterns(const char* const* patterns, int count) {
    std::vector<const char*> out;
    for (int i = 0; patterns && i < count; ++i)
        if (patterns[i] && *patterns[i]) out.push_back(patterns[i]);
    return out;
}

std::string joined(const std::vector<const char*>& v) {
    std::string s;
    for (const char* p : v) {
        if (!s.empty()) s += ' ';
        s += p;
    }
    return s;
}

// Runs the dialog: 1 with the chosen path, 0 cancelled, -1 when it could
// not run or failed.
int run_dialog(int kind, const char* title, const char* const* patterns, int count, const char* description,
               const char* start_folder, std::string* chosen) {
    const std::string program = launcher_dialog_program();
    if (program.empty()) return -1;
    PlatChildSpec spec;
    spec.argv = launcher_dialog_argv(program, kind, title, patterns, count, description, start_folder);
    spec.own_group = false;
    spec.lower_priority = false;
    spec.discard_stderr = true;  // toolkit warnings are no part of the answer
    std::string err;
    PlatChild* c = plat_child_start(spec, &err);
    if (!c) return -1;
    std::string out;
    char buf[4096];
    // The output is drained before the wait; a child blocked on a full pipe would otherwise never
    // exit. A read of zero or less ends the loop.
    for (long n; (n = plat_child_read(c, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    const int status = plat_child_wait(c);
    plat_child_free(c);
    // Status 1 is the dialog's cancel button. Any other non-zero status is a failure, and whatever
    // was printed is ignored in both cases.
    if (status == 1) return 0;
    if (status != 0) return -1;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // One path, on the first line.
    const size_t nl = out.find('\n');
    if (nl != std::string::npos) out.resize(nl);
    // A clean exit without a path counts as cancelled, so a result of 1 always comes with a
    // non-empty path.
    if (out.empty()) return 0;
    *chosen = out;
    return 1;
}

// Copies a chosen path; one that does not fit is refused (the player never
// chose the cut path).
int deliver(const std::string& path, const char* title, int kind, char* out, size_t size) {
    // The size includes the terminating zero: a 256-byte buffer takes a path of 255 bytes, and one
    // of 256 is refused. The buffer then stays empty, as pick left it.
    if (path.size() + 1 > size) {
        char text[160];
        std::snprintf(text, sizeof text, "The chosen path is too long for the launcher (at most %zu characters).",
                      size - 1);
        s_warning_box(title_or(title, kind), text);
        return 0;
    }
    std::snprintf(out, size, "%s", path.c_str());
    return 1;
}

int pick(int kind, const char* title, const char* const* patterns, int count, const char* description,
         const char* start_folder, char* out, size_t size) {
    // Checked before the first write, since emptying the buffer needs at least one byte.
    if (!out || !size) return -1;
    out[0] = 0;
    if (count < 0) count = 0;
    std::string chosen;
    const int r = run_dialog(kind, title, patterns, count, description, start_folder, &chosen);
    if (r != 1) return r;
    // Only an opened file is checked. A save name or a folder passes with whatever extension it
    // has.
    if (kind == 0 && !launcher_file_filter_accepts(chosen.c_str(), patterns, count)) {
        s_warning_box(title_or(title, kind), kRefusedType);
        return 0;
    }
    return deliver(chosen, title, kind, out, size);
}

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") && std::strcmp(v, "false");
}

}  // namespace

// Passing null restores the default box.
void launcher_files_set_warning_box(LauncherWarningBoxFn fn) { s_warning_box = fn ? fn : sdl_warning_box; }

std::string launcher_dialog_program() {
    const char* path = std::getenv("PATH");
    const std::string kdialog = plat_path_search("kdialog", path);
    const std::string zenity = plat_path_search("zenity", path);
    // kdialog wins only in a KDE session. Elsewhere zenity is preferred, and kdialog is still used
    // when it is the only one found; with neither, the result is empty.
    if (kde_session() && !kdialog.empty()) return kdialog;
    return !zenity.empty() ? zenity : kdialog;
}

int launcher_native_file_picker_available() { return launcher_dialog_program().empty() ? 0 : 1; }

std::vector<std::string> launcher_dialog_argv(const std::string& program, int kind, const char* title,
                                              const char* const* patterns, int count, const char* description,
                                              const char* start_folder) {
    const std::vector<const char*> pats = live_patterns(patterns, count);
    const std::string t = title_or(title, kind);
    std::vector<std::string> a{program};
    // The two programs take different arguments, and the base name decides: "/usr/bin/kdialog"
    // takes this branch, any other name gets zenity's options.
    if (base_name(program) == "kdialog") {
        a.push_back("--title");
        a.push_back(t);
        // With the description "Discs" and the patterns "*.cue" and "*.bin" the filter becomes
        // "Discs (*.cue *.bin)".
        std::string filter;
        if (!pats.empty())
            filter = (description && *description ? std::string(description) + " " : std::string()) + "(" + joined(pats) + ")";
        if (kind == 2) {
            a.push_back("--getexistingdirectory");
            a.push_back(start_folder && *start_folder ? start_folder : "");
        } else {
            a.push_back(kind == 1 ? "--getsavefilename" : "--getopenfilename");
            // kdialog reads its start location and filter by position, so this entry must stay in
            // front of the filter even though file dialogs get no start folder.
            a.push_back("");
            if (!filter.empty()) a.push_back(filter);
        }
        return a;
    }
    a.push_back("--file-selection");
    a.push_back("--title=" + t);
    if (kind == 2) {
        a.push_back("--directory");
        if (start_folder && *start_folder) {
            std::string f = start_folder;
            // The trailing slash makes zenity open the folder itself instead of its parent with
            // the folder as the selected name.
            if (f.back() != '/') f += '/';
            a.push_back("--filename=" + f);
        }
    } else {
        if (kind == 1) {
            a.push_back("--save");
            a.push_back("--confirm-overwrite");
        }
        // zenity wants "name | patterns", here "Discs | *.cue *.bin". Without a description the
        // patterns serve as the name too.
        if (!pats.empty())
            a.push_back("--file-filter=" + (description && *description ? std::string(description) : joined(pats)) +
                        " | " + joined(pats));
    }
    return a;
}

bool launcher_file_filter_accepts(const char* path, const char* const* patterns, int count) {
    const std::vector<const char*> pats = live_patterns(patterns, count < 0 ? 0 : count);
    if (pats.empty()) return true;
    const char* name = path ? path : "";
    // Moves past the last separator of either style, so a dot in a folder name is not taken for an
    // extension: "/games.d/rom" has none.
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char* dot = std::strrchr(name, '.');
    for (const char* p : pats) {
        if (!std::strcmp(p, "*") || !std::strcmp(p, "*.*")) return true;
        // Compares from the pattern's dot, so "*.cue" accepts "Disc.CUE". Only the name's last
        // extension counts: "a.tar.gz" matches "*.gz" but not "*.tar.gz".
        if (dot && p[0] == '*' && p[1] == '.' && p[2] && equal_ci(p + 1, dot)) return true;
    }
    return false;
}

int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* out, size_t size) {
    return pick(0, title, patterns, count, description, nullptr, out, size);
}

int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                                char* out, size_t size) {
    return pick(1, title, patterns, count, description, nullptr, out, size);
}

int launcher_try_pick_folder_in(const char* title, const char* start_folder, char* out, size_t size) {
    return pick(2, title, nullptr, 0, nullptr, start_folder, out, size);
}

int launcher_try_pick_folder(const char* title, char* out, size_t size) {
    return launcher_try_pick_folder_in(title, nullptr, out, size);
}

bool launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description, char* out,
                        size_t size) {
    return launcher_try_pick_file(title, patterns, count, description, out, size) == 1;
}

bool launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                             char* out, size_t size) {
    return launcher_try_pick_save_file(title, patterns, count, description, out, size) == 1;
}

bool launcher_pick_folder(const char* title, char* out, size_t size) {
    return launcher_try_pick_folder(title, out, size) == 1;
}

bool launcher_pick_rom(char* out, size_t size) {
    // No patterns are passed, so the filter check accepts any file.
    return launcher_try_pick_file("Select game file", nullptr, 0, nullptr, out, size) == 1;
}

bool launcher_file_picker_selftest_wanted() { return env_on("VELMOR_UI_PICKER_SELFTEST"); }

int launcher_file_picker_selftest() {
    if (!launcher_file_picker_selftest_wanted()) return 0;
    const int available = launcher_native_file_picker_available();
    std::printf("[picker-selftest] native_available=%d\n", available);
    // Flushed now because the dialog below blocks; a reader of the output sees the availability
    // line while it is open.
    std::fflush(stdout);
    static char path[4096];
    path[0] = 0;
    // A cancel and a failure both print result=0; the fallback line tells them apart, since only a
    // negative result or a missing program prints "yes".
    const int r = available ? launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path) : 0;
    std::printf("[picker-selftest] result=%d path=[%s]\n", r == 1 ? 1 : 0, r == 1 ? path : "");
    // Without a dialog program, or when it fails, picks go to the built-in browser.
    std::printf("[picker-selftest] builtin_fallback=%s\n", available && r >= 0 ? "no" : "yes");
    std::fflush(stdout);
    return 1;
}
