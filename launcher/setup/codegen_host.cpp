// The code-generation host's generate side (see codegen_host.h).
#include "launcher/setup/codegen_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "launcher/setup/python_cmake.h"
#include "launcher/setup/setup_child.h"
#include "launcher/setup/setup_paths.h"
#include "launcher/setup/toolchain.h"
#include "launcher/setup/toolchain_install.h"
#include "launcher/setup/codegen_rebuild.h"
#include "runtime/checksum/crc32.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_process.h"

namespace fs = std::filesystem;

namespace {

// Connects the setup wizard to the source generator and runs it. tolvane_codegen_host_apply finds
// the project root, the generator script, the game TOML and the tools, then fills the game info
// with callbacks. One of these, host_prepare_generate, picks a BIOS, starts the generator as a
// child process and turns its output lines into progress and an error text. A successful run
// leaves a time stamp that a later apply uses to warn when the sources are still not found. The
// steps share globals such as g_project_root, g_cfg and g_ready, and generating is refused until
// apply has set g_ready.
constexpr size_t kMarkerPathMaxChars = 1100;
constexpr size_t kLoopMarkerMaxChars = 1200;
constexpr int64_t kLoopBreakerWindowS = 21600;  // six hours
constexpr size_t kListingMaxChars = 511;
constexpr size_t kLoopNoteMaxChars = 1023;
constexpr size_t kDiscSetCommandMaxChars = 4095;
constexpr size_t kReadPieceBytes = 512;
constexpr size_t kLineMaxChars = 16383;
constexpr size_t kTailMaxChars = 479;
constexpr int64_t kRetailBiosBytes = 524288;
constexpr uint32_t kRetailBiosCrc32 = 0x37157331;
constexpr int kBiosSearchFolders = 6;
constexpr const char* kStampName = ".tolvane_last_generate";
// Split at '|' by bios_backends_missing, for which one complete backend from the list is enough.
constexpr const char* kBackends = "OpenBIOS|SCPH1001";

// Only the first character decides: "1" and "yes" are on, while "0", "01", an empty value and an
// unset variable are off.
bool flag_env(const char* name) {
    if (!name || !*name) return false;
    const char* v = std::getenv(name);
    return v && *v && v[0] != '0';
}

// limit counts the terminator, so a path may have limit - 1 characters. A null rel counts as not
// existing, and *out is written only on success.
bool fits_existing_file(const std::string& folder, const char* rel, size_t limit, std::string* out = nullptr) {
    std::string p;
    if (!rel || !join_path(&p, folder, rel, limit - 1) || !host_is_file(p)) return false;
    if (out) *out = p;
    return true;
}

// Callers act on this path only while g_project_root is set.
std::string stamp_path() {
    std::string p;
    join_path(&p, g_project_root, kStampName);
    return p;
}

// The value of "key":"..." in a line, backslash making the next character
// literal; "" when absent. max: characters kept.
std::string json_string(const std::string& line, const char* key, size_t max) {
    // The pattern has no room for a blank after the colon, so the generator must write
    // "event":"log" in compact form to be understood.
    const std::string pat = std::string("\"") + key + "\":\"";
    const size_t at = line.find(pat);
    if (at == std::string::npos) return "";
    std::string v;
    for (size_t i = at + pat.size(); i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        // Characters past max are dropped, but the scan still runs on to the closing quote.
        if (v.size() < max) v += line[i];
    }
    return v;
}

// The number after "key": (blanks skipped); -1 when absent or not a number.
double json_number(const std::string& line, const char* key) {
    const std::string pat = std::string("\"") + key + "\":";
    const size_t at = line.find(pat);
    if (at == std::string::npos) return -1;
    const char* p = line.c_str() + at + pat.size();
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    // strtod leaves end at p when it reads no number, which tells a real 0 from a missing value.
    return end == p ? -1 : v;
}

// The first letters are left off so that both cases match: "rror" finds "Error" and "error",
// "ailed" finds "Failed" and "failed".
bool error_word(const std::string& s) {
    for (const char* w : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
        if (s.find(w) != std::string::npos) return true;
    return false;
}

// The quoted form's length of one argument, as the command line of a
// shell-less start would count it: the value in double quotes.
size_t quoted_length(const std::vector<std::string>& argv) {
    size_t n = 0;
    // Two quotes for each argument and one blank before all but the first: "py" and "a b" count 4
    // + 6 = 10, the length of "py" "a b" with its quotes.
    for (const std::string& a : argv) n += a.size() + 2 + (n ? 1 : 0);
    return n;
}

// The size is asked first, so only files of exactly 524,288 bytes are read and summed. It is
// checked again on the bytes read, as the file may change in between.
bool is_retail_bios(const std::string& path) {
    int64_t size = 0;
    if (!plat_file_stat(path, &size, nullptr) || size != kRetailBiosBytes) return false;
    std::string bytes;
    if (!plat_file_read_all(path, &bytes) || int64_t(bytes.size()) != kRetailBiosBytes) return false;
    return crc32_compute(bytes.data(), bytes.size()) == kRetailBiosCrc32;
}

// A retail BIOS image near the project or the executable: the first match
// of four names in six subfolders of up to six folders upward.
bool search_retail_bios() {
    const char* names[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN", "scph-1001.bin"};
    // The empty entry is the folder itself. With four names, six subfolders, six levels and two
    // starting folders, a search that finds nothing tests at most 288 paths.
    const char* subs[] = {"bios", "", "system", "firmware", "tolvane/bios", "tolvane-v4/bios"};
    std::vector<std::string> bases;
    if (!g_project_root.empty()) bases.push_back(host_full_path(g_project_root));
    std::string exe_dir;
    if (!g_exe_path.empty() && dirname_copy(&exe_dir, kHostPathMaxChars, g_exe_path))
        bases.push_back(host_full_path(exe_dir));
    for (const std::string& base : bases) {
        std::string dir = base;
        for (int i = 0; i < kBiosSearchFolders && !dir.empty(); ++i) {
            for (const char* sub : subs)
                for (const char* name : names) {
                    std::string folder = dir, p;
                    if (*sub && !join_path(&folder, dir, sub)) continue;
                    if (!join_path(&p, folder, name) || !is_retail_bios(p)) continue;
                    // An adopted image is also written to bios.cfg in the project root, in the
                    // working directory and near the executable, so that a later choose_bios can
                    // find it there without searching.
                    g_wizard_bios = host_full_path(p);
                    const std::string line = g_wizard_bios;
                    std::string cfg;
                    if (!g_project_root.empty() && join_path(&cfg, g_project_root, "bios.cfg"))
                        write_line_file(cfg, line.c_str());
                    write_line_file("bios.cfg", line.c_str());
                    if (!g_exe_path.empty()) write_sidecar_near_exe(g_exe_path, "bios.cfg", line.c_str());
                    std::fprintf(stderr, "tolvane-codegen: setup adopted retail BIOS %s\n", g_wizard_bios.c_str());
                    return true;
                }
            std::string parent;
            // At the top of the file system the parent is missing or equal to the folder, which
            // ends the climb before six levels.
            if (!dirname_copy(&parent, kHostPathMaxChars, dir) || parent == dir) break;
            dir = parent;
        }
    }
    return false;
}

// The BIOS for the generator: "" for none (OpenBIOS). False with a message
// for a staged BIOS that is gone.
bool choose_bios(std::string* bios, char* message, size_t message_size) {
    bios->clear();
    if (!g_wizard_bios.empty()) {
        std::string full;
        // A staged file that has vanished stops the run, so that the generator is not quietly
        // given a different BIOS from the one picked.
        if (!absolutize_existing_file(&full, g_wizard_bios)) {
            std::snprintf(message, message_size, "Staged BIOS not found: %s", g_wizard_bios.c_str());
            return false;
        }
        g_wizard_bios = full;
        *bios = full;
        return true;
    }
    // An empty path with this flag set is a deliberate "no BIOS", so neither the bios.cfg files
    // nor the search may replace it.
    if (g_wizard_bios_explicit) return true;
    std::vector<std::string> cfgs;
    std::string p, dir;
    if (!g_project_root.empty() && join_path(&p, g_project_root, "bios.cfg")) cfgs.push_back(p);
    if (!g_exe_path.empty() && dirname_copy(&dir, kHostPathMaxChars, g_exe_path) && join_path(&p, dir, "bios.cfg"))
        cfgs.push_back(p);
    cfgs.push_back("bios.cfg");
    // The project's file outranks the one beside the executable, and the working directory's comes
    // last. A file whose line names no existing image is passed over for the next.
    for (const std::string& c : cfgs) {
        std::string line, full;
        if (read_line_file(c, &line, kHostPathMaxChars + 1) && absolutize_existing_file(&full, line)) {
            g_wizard_bios = full;
            *bios = full;
            return true;
        }
    }
    // A bios.cfg that names nothing (an empty one) is the player's "no BIOS".
    for (const std::string& c : cfgs)
        if (host_entry_exists(c)) return true;
    // Finding nothing is no failure: bios stays empty and the generator runs with OpenBIOS.
    if (search_retail_bios()) *bios = g_wizard_bios;
    return true;
}

void report(VelmorLauncherCProgressFn progress, void* user, float f, const char* text) {
    if (progress) progress(user, f, text);
}

}  // namespace

// A backend counts as present when its _full.c exists and its _dispatch.c mentions the backend
// symbol. For OpenBIOS that is OpenBIOS_full.c, plus OpenBIOS_psx_bios_backend somewhere in
// OpenBIOS_dispatch.c. The first complete one gives 0.
int bios_backends_missing() {
    std::string gen;
    if (!join_path(&gen, g_project_root, "tolvane/generated")) return 1;
    std::string list = kBackends;
    size_t start = 0;
    // The last name ends at the list's end: for the 17 characters here, start goes 0, 9, 18, and
    // 18 ends the loop.
    while (start <= list.size()) {
        size_t bar = list.find('|', start);
        if (bar == std::string::npos) bar = list.size();
        const std::string name = list.substr(start, bar - start);
        start = bar + 1;
        if (name.empty() || name.size() >= 512) continue;
        std::string full, dispatch;
        if (!join_path(&full, gen, name + "_full.c") || !host_is_file(full)) continue;
        if (!join_path(&dispatch, gen, name + "_dispatch.c")) continue;
        // A dispatch file that cannot be opened yields no lines, so that backend counts as absent.
        std::ifstream in(dispatch, std::ios::binary);
        const std::string needle = name + "_psx_bios_backend";
        std::string line;
        while (std::getline(in, line))
            if (line.find(needle) != std::string::npos) return 0;
    }
    return 1;
}

int host_sources_missing() {
    const char* marker = g_cfg ? g_cfg->generated_marker : nullptr;
    // A configuration without a marker counts as missing sources, because a null path never passes
    // the test.
    if (!fits_existing_file(g_project_root, marker, kMarkerPathMaxChars)) return 1;
    return bios_backends_missing();
}

// Also returns 0 when it cannot tell, with an incomplete configuration or no project root, so 0
// alone does not prove that the sources exist. A usable cfg is kept in g_cfg and must outlive
// later calls.
int tolvane_codegen_host_sources_missing(const CodegenHostConfig* cfg) {
    if (!cfg || !cfg->cmake_target || !*cfg->cmake_target || !cfg->exe_basename || !*cfg->exe_basename) return 0;
    g_cfg = cfg;
    if (g_project_root.empty() && !discover_project_root()) return 0;
    return host_sources_missing();
}

void host_clear_generate_stamp() {
    const std::string p = stamp_path();
    std::error_code ec;
    // The error_code form keeps a missing stamp or a failed removal from throwing.
    if (!g_project_root.empty()) fs::remove(p, ec);
}

// Returns null unless a recent stamp meets missing sources. The text lives in g_loop_breaker_note,
// so the pointer holds only until that string is next changed.
const char* host_loop_breaker_note() {
    std::string line;
    if (g_project_root.empty() || !read_line_file(stamp_path(), &line, 64)) return nullptr;
    char* end = nullptr;
    const long long when = std::strtoll(line.c_str(), &end, 10);
    const long long now = (long long)std::time(nullptr);
    // A stamp from the future, as after the clock was set back, is ignored like an unreadable one.
    // An age of exactly 21,600 seconds still counts as recent.
    if (end == line.c_str() || when <= 0 || when > now || now - when > kLoopBreakerWindowS) return nullptr;
    const char* marker = g_cfg && g_cfg->generated_marker ? g_cfg->generated_marker : "";
    const bool code_missing = !fits_existing_file(g_project_root, marker, kLoopMarkerMaxChars);
    const bool backends_missing = bios_backends_missing() != 0;
    if (!code_missing && !backends_missing) return nullptr;
    std::vector<std::string> names;
    std::string gen;
    std::error_code ec;
    if (join_path(&gen, g_project_root, "generated"))
        for (fs::directory_iterator it(gen, ec), e; !ec && it != e; it.increment(ec)) {
            const std::string n = it->path().filename().string();
            // More than 11 characters are needed because the suffix itself has 11, so a file named
            // just "_dispatch.c" is not listed.
            if (n.size() > 11 && n.compare(n.size() - 11, 11, "_dispatch.c") == 0) names.push_back(n);
        }
    // Directory order is unspecified; sorting keeps the note the same from run to run.
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& n : names) {
        const size_t add = (listing.empty() ? 0 : 2) + n.size();
        // Stops before a name that would not fit with its separator, so the listing never ends in
        // half a name.
        if (listing.size() + add > kListingMaxChars) break;
        if (!listing.empty()) listing += ", ";
        listing += n;
    }
    char note[kLoopNoteMaxChars + 1];
    // When both the game code and the backends are missing, both are named, but the closing advice
    // is the one for the game code.
    std::snprintf(note, sizeof note,
                  "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ contains: "
                  "%s. Running Generate again will very likely loop — %s.",
                  code_missing ? marker : "", code_missing && backends_missing ? " and " : "",
                  backends_missing ? "the BIOS backends under tolvane/generated/" : "",
                  listing.empty() ? "no *_dispatch.c at all" : listing.c_str(),
                  code_missing ? "please report this to the port maintainer: the project's boot-EXE names disagree"
                               : "Generate produced the game code but no BIOS backend, which normally means it had no "
                                 "retail BIOS to work from. Select the PlayStation BIOS dump this port requires (named "
                                 "in the README; it must be exactly 512 KB) in the launcher, then run Generate again");
    g_loop_breaker_note = note;
    std::fprintf(stderr, "tolvane-codegen: %s\n", note);
    return g_loop_breaker_note.c_str();
}

void handle_progress_line(const std::string& line, VelmorLauncherCProgressFn progress, void* user) {
    if (line.empty() || line[0] != '{') return;
    const std::string event = json_string(line, "event", 63);
    if (event == "result") {
        const std::string bin = json_string(line, "toolchain_bin", 1399);
        // The folder is taken over only if it exists, and its parent is exported so that children
        // started later can find the same toolchain.
        if (!bin.empty() && host_is_dir(bin)) {
            g_cli_toolchain_bin = bin;
            std::string parent;
            if (dirname_copy(&parent, kHostToolPathMaxChars, bin) && !parent.empty())
                host_env_set("TOLVANE_TOOLCHAIN_DIR", parent);
        }
        return;
    }
    // This test comes after the result event, so the toolchain folder is recorded even for a
    // caller without a progress callback.
    if (!progress) return;
    const std::string message = json_string(line, "message", 239);
    if (event == "phase") {
        const std::string phase = json_string(line, "phase", 63);
        const std::string& text = message.empty() ? phase : message;
        // A phase without a message shows its own name. Without a "pct" the fraction is -1, the
        // same value the log branch passes for text that carries no progress.
        progress(user, float(json_number(line, "pct")), text.empty() ? nullptr : text.c_str());
    } else if ((event == "log" || event == "error") && !message.empty()) {
        progress(user, -1.0f, message.c_str());
    }
}

// Keeps the last message and, apart from it, the last one that looks like an error. After "Build
// failed" and then "Cleaning up", last_error still holds the first, which is what the failure text
// prefers.
void cli_tail_note(CliTail* tail, const std::string& line) {
    if (line.empty()) return;
    if (line[0] == '{') {
        const std::string message = json_string(line, "message", kTailMaxChars);
        if (message.empty()) return;
        tail->last_line = message;
        if (line.find("\"event\":\"error\"") != std::string::npos || error_word(message)) tail->last_error = message;
        return;
    }
    tail->last_line = line.substr(0, kTailMaxChars);
    if (error_word(line)) tail->last_error = tail->last_line;
}

// Runs one generate from start to end and blocks until the child exits. Returns 1 with the disc
// path in output, or 0 with the reason in message. Progress is reported from inside this call, so
// the callback must not depend on it having returned.
int host_prepare_generate(const char* disc_in, char* output, size_t output_size, char* message, size_t message_size,
                          VelmorLauncherCProgressFn progress, void* user) {
    // Stands in for a missing message buffer, so that the code below can write its messages
    // without testing for null.
    char scratch[8];
    if (!message || !message_size) {
        message = scratch;
        message_size = sizeof scratch;
    }
    message[0] = 0;
    const std::string disc = disc_in ? disc_in : "";
    if (!g_ready) {
        std::snprintf(message, message_size, "Local codegen tools are not available.");
        return 0;
    }
    if (disc.empty()) {
        std::snprintf(message, message_size, "No disc selected.");
        return 0;
    }
    if (!host_preflight_project_root(message, message_size)) return 0;
    g_toolchain_bin.clear();
    std::string bin;
    if (resolve_toolchain_bin(&bin)) {
        g_toolchain_bin = bin;
        activate_toolchain_path();
    }
    if (!find_python()) {
        if (g_project_root.empty()) {
            std::snprintf(message, message_size, "Project root is not available.");
            return 0;
        }
        // Python can come with the portable toolchain, so its absence triggers an install. The
        // folder is resolved again afterwards because the install may have created it.
        if (!host_ensure_toolchain_with_progress(1, nullptr, message, message_size, progress, user)) return 0;
        g_toolchain_bin.clear();
        if (resolve_toolchain_bin(&bin)) {
            g_toolchain_bin = bin;
            activate_toolchain_path();
        }
        if (!find_python()) {
            std::snprintf(message, message_size,
                          "No usable Python. Install the portable toolchain step (includes CPython under python/), or "
                          "set SELKHAR_PYTHON.");
            return 0;
        }
    }
    report(progress, user, 0.02f, "Starting tolvane generate…");
    // Recording the disc set is an extra for games with several discs: without the script, or when
    // it fails, the generate goes on with the boot disc.
    if (g_wizard_disc_count > 1 && !g_python.empty() && !g_cli_path.empty() && !g_game_toml.empty()) {
        std::string cli_dir, script;
        if (dirname_copy(&cli_dir, kLoopMarkerMaxChars - 1, g_cli_path) &&
            join_path(&script, cli_dir, "tools/new_project_layout/update_disc_set.py", kLoopMarkerMaxChars) &&
            host_is_file(script)) {
            std::vector<std::string> argv = {g_python, script, "--game-toml", g_game_toml};
            bool complete = true;
            for (int i = 0; i < g_wizard_disc_count; ++i) {
                // One empty path turns off the recording for the whole set, so a set with a gap is
                // never passed on.
                complete = complete && !g_wizard_discs[i].empty();
                argv.push_back(g_wizard_discs[i]);
            }
            // 4,095 characters, counted as the quoted command line the
            // generator's other hosts build, keeps the rule the same there.
            if (complete && quoted_length(argv) <= kDiscSetCommandMaxChars) {
                report(progress, user, 0.03f, "Recording the disc set…");
                int code = 1;
                if (!run_cmdline_wait(argv, &code, 0, kSetupChildToStderr, nullptr, g_project_root) || code != 0)
                    report(progress, user, 0.03f, "Could not record every disc — continuing with the boot disc.");
            }
        }
    }
    std::string bios;
    if (!choose_bios(&bios, message, message_size)) return 0;
    // Saved before the child starts, so the chosen disc and BIOS are handed over for keeping even
    // if the generate then fails.
    host_persist_setup(nullptr, disc.c_str(), bios.c_str());
    std::fprintf(stderr, "tolvane-codegen: generate disc=%s bios=%s\n", disc.c_str(),
                 bios.empty() ? "(OpenBIOS)" : bios.c_str());
    std::string marker = g_cfg && g_cfg->generated_marker ? g_cfg->generated_marker : "";
    const size_t slash = marker.find_last_of("/\\");
    // Only the file name is passed on: "generated/game_full.c" becomes "game_full.c".
    if (slash != std::string::npos) marker = marker.substr(slash + 1);
    // Each value is an argument of its own, so paths with blanks need no quoting.
    std::vector<std::string> argv = {g_python, g_cli_path, "generate", "--project-root", g_project_root,
                                     "--config", g_game_toml, "--disc", disc};
    if (!bios.empty()) {
        argv.push_back("--bios");
        argv.push_back(bios);
    }
    argv.insert(argv.end(), {"--gen-marker", marker, "--json-progress"});
    const std::vector<std::string> env = host_child_env();
    PlatChildSpec spec;
    spec.argv = argv;
    spec.cwd = g_project_root;
    // spec holds only a pointer, so env must stay alive until the child has been started.
    spec.env = &env;
    spec.lower_priority = false;
    PlatChild* child = plat_child_start(spec, nullptr);
    if (!child) {
        std::snprintf(message, message_size, "Failed to spawn %s.", "tolvane generate");
        return 0;
    }
    CliTail tail;
    std::string line;
    // Set by any character but a line end, so blank lines are told apart from text and a last line
    // without a newline is still handled after the loop.
    bool have_line = false;
    auto finish_line = [&]() {
        handle_progress_line(line, progress, user);
        cli_tail_note(&tail, line);
        line.clear();
        have_line = false;
    };
    char buf[kReadPieceBytes];
    long n;
    // A line may be spread over several 512-byte pieces, so line and have_line carry over from one
    // read to the next.
    while ((n = plat_child_read(child, buf, sizeof buf)) > 0)
        for (long i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\r') continue;
            if (c == '\n') {
                finish_line();
                continue;
            }
            have_line = true;
            // Characters beyond 16,383 are dropped until the newline, which bounds memory when the
            // child never ends its line.
            if (line.size() < kLineMaxChars) line += c;
        }
    if (have_line) finish_line();
    // Waiting comes after the output has been read to its end; otherwise a child blocked on a full
    // pipe would never exit.
    int code = plat_child_wait(child);
    plat_child_free(child);
    if (code < 0) code = 1;
    if (code != 0) {
        // Exit code 3 is reported as a failed disc check. For every failure the last error is
        // preferred, then the last line, then a fixed text.
        if (code == 3) {
            const std::string& why = !tail.last_error.empty() ? tail.last_error : tail.last_line;
            if (why.empty()) std::snprintf(message, message_size, "Disc verification failed (wrong dump).");
            else std::snprintf(message, message_size, "Disc verification failed: %s", why.c_str());
        } else {
            const std::string& why = !tail.last_error.empty() ? tail.last_error : tail.last_line;
            if (why.empty()) std::snprintf(message, message_size, "%s failed (exit %ld).", "tolvane generate", long(code));
            else std::snprintf(message, message_size, "%s failed (exit %ld): %s", "tolvane generate", long(code), why.c_str());
        }
        return 0;
    }
    // Written only after a success, as decimal seconds and a newline, the form
    // host_loop_breaker_note parses.
    if (!g_project_root.empty())
        plat_file_replace_text(stamp_path(), std::to_string((long long)std::time(nullptr)) + "\n");
    if (output && output_size) std::snprintf(output, output_size, "%s", disc.c_str());
    report(progress, user, 1.0f, "Generate complete");
    return 1;
}

// Fills info step by step and returns at the first part that is missing, so what is set depends on
// how far it got. An incomplete cfg leaves info untouched.
void tolvane_codegen_host_apply(VelmorLauncherCGameInfo* info, const CodegenHostConfig* cfg) {
    if (!info || !cfg || !cfg->cmake_target || !*cfg->cmake_target || !cfg->exe_basename || !*cfg->exe_basename)
        return;
    setup_host_reset(cfg);
    const bool forced = flag_env(cfg->force_setup_env);
    info->setup_wizard = 1;
    if (!discover_project_root()) {
        // Without a project root the wizard opens only when the environment flag forces it, as
        // there is nowhere to look for sources.
        if (forced) info->open_setup = info->setup_required = 1;
        return;
    }
    if (!resolve_cli_path(g_project_root, &g_cli_path)) {
        if (host_sources_missing() || forced) info->open_setup = info->setup_required = 1;
        return;
    }
    std::string toml;
    if (!join_path(&toml, g_project_root, host_cfg_text(cfg->game_toml, "game.toml"), kHostPathMaxChars) ||
        !host_is_file(toml))
        return;
    g_game_toml = toml;
    // Set only once the root, the generator script and the game TOML are all found;
    // host_prepare_generate refuses to run before that.
    g_ready = 1;
    std::string bin;
    if (resolve_toolchain_bin(&bin)) {
        g_toolchain_bin = bin;
        activate_toolchain_path();
    }
    // The result is not needed here: host_prepare_generate looks again and can install a toolchain
    // if Python is still absent.
    find_python();
    info->persist_setup = host_persist_setup;
    info->persist_setup_user = nullptr;
    load_game_toml_disc_roster();
    if (g_num_discs > 1) {
        // Points at the global roster without copying it, so the roster must stay in place while
        // info is in use.
        info->discs = g_disc_roster;
        info->disc_count = g_num_discs;
        info->persist_setup_discs = host_persist_setup_discs;
    }
    info->generate_available = 1;
    info->prepare_generate = host_prepare_generate;
    info->generate_done = "Sources ready — building…";
    info->generate_progress = "Generating BIOS + game sources…";
    info->generate_label = "Generate BIOS + game C & rebuild";
    if (resolve_build_paths()) {
        info->prepare_disc_label = "Generate & rebuild…";
        info->build_dir_resolved = 1;
        info->prepare_disc_note = cfg->note_generate_rebuild;
        info->rebuild_game = host_rebuild_game;
        info->rebuild_after_generate = 1;
        info->relaunch_after_rebuild = 1;
        info->rebuild_progress = "Scheduling rebuild…";
        info->rebuild_exit_note = "Exiting for rebuild — a terminal will finish the build…";
        info->pgo_optimize = host_pgo_optimize;
        info->pgo_progress = "Scheduling FMV PGO optimize…";
        info->pgo_exit_note = "Exiting for PGO train + rebuild…";
        info->ensure_toolchain = host_ensure_toolchain_with_progress;
        info->toolchain_is_ready = host_toolchain_is_ready;
        info->toolchain_update_available = host_toolchain_update_available;
        info->toolchain_repair_note = host_toolchain_repair_note;
        info->describe_toolchain_archive = host_describe_toolchain_archive;
    } else {
        info->prepare_disc_label = "Generate sources…";
        info->prepare_disc_note = cfg->note_generate_only;
        // Replaces the "building" text set above, since without build paths no rebuild follows the
        // generate.
        info->generate_done = "Sources generated. Rebuild manually, then relaunch.";
    }
    if (g_project_root.empty()) discover_project_root();
    if (host_sources_missing()) {
        info->open_setup = info->setup_required = 1;
        // The loop warning takes the place of the usual note only when the wizard opens because of
        // missing sources, not when it was forced.
        if (!forced) {
            const char* note = host_loop_breaker_note();
            if (note) info->prepare_disc_note = note;
        }
        return;
    }
    // Sources are present here. An unforced start clears the stamp, so sources deleted later are
    // not mistaken for a generate that failed to produce them.
    if (forced) info->open_setup = info->setup_required = 1;
    else host_clear_generate_stamp();
}
