// Portable toolchain packs on disk: locations, activation and health (see
// toolchain.h).
#include "launcher/setup/toolchain.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/setup/python_cmake.h"
#include "launcher/setup/setup_child.h"
#include "launcher/setup/setup_host.h"
#include "launcher/setup/setup_paths.h"
#include "runtime/platform/platform_file.h"

namespace fs = std::filesystem;

namespace {

// Each failed round of host_toolchain_is_ready can put one bad pack out of the way, after which
// the next round resolves again. One readiness test therefore tries at most three candidates
// before it gives up.
constexpr int kReadyRounds = 3;
// Only this much of the manifest is read, so its "version" entry has to lie within the first 4,095
// bytes.
constexpr size_t kManifestReadBytes = 4095;
constexpr size_t kVersionMaxChars = 63;
constexpr const char* kDefaultMinVersion = "1.0.14";
constexpr const char* kManifestName = "selkhar-toolchain.json";
// Relative to the project root. The "toolchain" folder is also searched for packs, and the leading
// dot keeps the stamp out of that listing.
constexpr const char* kStampRel = "toolchain/.tolvane-bin";
constexpr const char* kHealingNote =
    "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). Download the latest pack to "
    "continue.";
constexpr const char* kDiscardNote =
    "Portable toolchain is installed but cannot compile/link (path or library error). Redownload the latest pack.";
constexpr const char kProbeSource[] = "int main(void){return 0;}\n";

// Every path built here goes through this one length limit. A path that would be too long gives
// false, which the callers treat like a tool or folder that does not exist.
bool tool_join(std::string* out, const std::string& folder, const std::string& name) {
    return join_path(out, folder, name, kHostToolPathMaxChars);
}

// The cheap test for a remembered bin folder: it only shows that the file is still there, not that
// it runs.
bool bin_has_cmake(const std::string& bin) {
    std::string p;
    return tool_join(&p, bin, "cmake") && host_is_file(p);
}

// Looks at the entry itself and does not follow it, so a dangling link still counts as a link. A
// path that is missing or cannot be queried gives false.
bool is_link(const std::string& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// Works on the text alone: "/c/latest/bin" gives "/c/latest" even when "latest" is a link, which
// lets the removal code see the link and not its target. The result is empty when it would be too
// long, so callers test for that.
std::string parent_of(const std::string& path) {
    std::string d;
    return dirname_copy(&d, kHostToolPathMaxChars, path) ? d : std::string();
}

// The variables that name a pack root (or a folder with a pack one level
// down), in the order they are asked.
const char* const kPackVars[] = {"SELKHAR_TOOLCHAIN_DIR", "TOLVANE_TOOLCHAIN_DIR", "TOOLCHAIN_DIR",
                                 "DVQ_TOOLCHAIN_DIR"};

// Empty when there is no project root or the path would be too long. Both users of the stamp must
// cope with an empty result.
std::string project_stamp_path() {
    std::string p;
    if (g_project_root.empty() || !tool_join(&p, g_project_root, kStampRel)) return "";
    return p;
}

// True when the pack root lies in one of the cache bases: the only packs
// this host may move or remove.
bool inside_a_cache_base(const std::string& pack_root) {
    // A pack root equal to a base does not count as inside it. Moving such a pack would move the
    // whole cache, with every other pack installed there.
    std::vector<std::string> bases;
    collect_toolchain_cache_bases(&bases);
    for (const std::string& b : bases)
        if (host_full_path(pack_root) != host_full_path(b) && path_is_under_dir(pack_root, b)) return true;
    return false;
}

// The health checks without their effect on the host state.
bool bin_tools_present_and_linking(const std::string& bin) {
    // The tests run from cheap to costly and stop at the first failure: files present, cmake and
    // clang start, and only then a real compile and link.
    std::string cmake, clang, lld;
    if (!tool_join(&cmake, bin, "cmake") || !host_is_file(cmake) || !cmake_path_runs(cmake)) return false;
    if (!tool_join(&clang, bin, "clang") || !host_is_file(clang)) return false;
    if (!(tool_join(&lld, bin, "ld.lld") && host_is_file(lld)) && !(tool_join(&lld, bin, "lld") && host_is_file(lld)))
        return false;
    if (!cmake_path_runs(clang)) return false;
    // The smoke test: the pack's clang compiles and links a probe with the
    // pack first on PATH. The probe lives in a folder of its own that no
    // other process can claim or predict.
    const std::string dir = plat_temp_dir_private("tolvane-tc-probe-");
    // Without a private folder the probe cannot run, and an untested pack counts as unhealthy.
    if (dir.empty()) return false;
    const std::string src = dir + "/probe.c", exe = dir + "/probe";
    bool ok = false;
    // The size leaves out the string's closing zero byte, which does not belong in a C source
    // file.
    if (plat_file_replace(src, kProbeSource, sizeof kProbeSource - 1)) {
        const std::string path = host_env_get("PATH");
        std::vector<std::string> env = host_child_env();
        // With PATH unset or empty no ":" is added, because an empty PATH element means the
        // working folder. For example, bin "/p/bin" and PATH "/usr/bin" give
        // "PATH=/p/bin:/usr/bin".
        const std::string entry = "PATH=" + bin + (path.empty() ? "" : ":" + path);
        bool replaced = false;
        // The entry is replaced in place and appended only when there was none, since a second
        // PATH entry would leave it to the child which one it uses. The change is made to a copy
        // and affects this one child only.
        for (std::string& e : env)
            if (e.compare(0, 5, "PATH=") == 0) {
                e = entry;
                replaced = true;
            }
        if (!replaced) env.push_back(entry);
        // Starts as a failure, so only a run that completes and reports exit code 0 passes.
        int code = 1;
        ok = run_cmdline_wait({clang, src, "-o", exe}, &code, kSetupSmokeTestTimeoutMs, kSetupChildDiscard, &env) &&
             code == 0;
    }
    // Runs whether or not the probe succeeded. An error in the clean-up is dropped and does not
    // change the verdict.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return ok;
}

}  // namespace

// The file bin/cmake alone decides what counts as a pack root. Whether the pack works is left to
// toolchain_bin_is_healthy.
int pack_root_has_cmake_direct(const std::string& folder) {
    std::string p;
    return !folder.empty() && tool_join(&p, folder, "bin/cmake") && host_is_file(p) ? 1 : 0;
}

// The folder itself is tried first, and its children only when it is not a pack. The search goes
// no deeper than one level, so for a cache base it finds "base/1.0.14/bin" but not
// "base/x/1.0.14/bin".
int resolve_toolchain_bin_under(const std::string& folder, std::string* bin) {
    if (!host_is_dir(folder)) return 0;
    if (pack_root_has_cmake_direct(folder)) return tool_join(bin, folder, "bin") ? 1 : 0;
    std::vector<std::string> names;
    std::error_code ec;
    // The error-code forms keep an unreadable folder from throwing. The loop ends at the first
    // error, and the names gathered so far are still tried.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A pack set aside as ".broken" is never found again: else the next
        // round would pick it up and set it aside once more, as
        // ".broken.broken".
        const bool set_aside = name.size() > 7 && name.compare(name.size() - 7, 7, ".broken") == 0;
        if (!name.empty() && name[0] != '.' && !set_aside) names.push_back(name);
    }
    // Listed by name so that two children that are both packs give the same
    // answer on every run and every file system.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string child;
        if (tool_join(&child, folder, name) && host_is_dir(child) && pack_root_has_cmake_direct(child))
            return tool_join(bin, child, "bin") ? 1 : 0;
    }
    return 0;
}

// Takes the parent of the bin folder that resolve_toolchain_bin_under finds. That search tries the
// folder itself first, so a folder that is already a pack comes back as its own root.
int unwrap_toolchain_pack_root(const std::string& folder, std::string* root) {
    std::string bin;
    if (!resolve_toolchain_bin_under(folder, &bin)) return 0;
    const std::string r = parent_of(bin);
    if (!pack_root_has_cmake_direct(r)) return 0;
    *root = r;
    return 1;
}

int pack_root_in_or_below(const std::string& folder, std::string* root) {
    if (pack_root_has_cmake_direct(folder)) {
        *root = folder;
        return 1;
    }
    return unwrap_toolchain_pack_root(folder, root);
}

// The order of the add calls is the search priority. The bases need not exist on disk, and the
// list is empty when none of the variables is set, so callers must handle a count of 0.
int collect_toolchain_cache_bases(std::vector<std::string>* out) {
    out->clear();
    auto add = [&](const std::string& p) {
        if (p.empty() || p.size() > kHostToolPathMaxChars) return;
        // A repeated path keeps its first, higher place. The comparison is by exact text, so two
        // spellings of one folder stay as two bases.
        if (std::find(out->begin(), out->end(), p) == out->end()) out->push_back(p);
    };
    auto add_joined = [&](const char* var, const char* rel) {
        const std::string v = host_env_get(var);
        std::string p;
        if (!v.empty() && tool_join(&p, v, rel)) add(p);
    };
    add(host_env_get("SELKHAR_TOOLCHAIN_CACHE"));
    add_joined("SELKHAR_DATA_HOME", "toolchains/cmake-clang-v1");
    // The application-data bases and a store Python's mirrors of them are
    // Windows places; this platform's per-user data lives under XDG and HOME.
    add_joined("XDG_DATA_HOME", "selkhar/toolchains/cmake-clang-v1");
    add_joined("XDG_DATA_HOME", "tolvane/toolchains/cmake-clang-v1");
    add_joined("HOME", ".local/share/selkhar/toolchains/cmake-clang-v1");
    add_joined("HOME", ".local/share/tolvane/toolchains/cmake-clang-v1");
    return int(out->size());
}

// With "/opt/tc" as the first base and HOME set to "/home/u", the result is the base under
// "/home/u/.local/share/selkhar", because "/opt/tc" does not contain the word. Only the text is
// examined, not whether the folder exists.
int shared_toolchain_cache(std::string* out) {
    std::vector<std::string> bases;
    if (!collect_toolchain_cache_bases(&bases)) return 0;
    for (const std::string& b : bases)
        if (b.find("selkhar") != std::string::npos) {
            *out = b;
            return 1;
        }
    *out = bases[0];
    return 1;
}

// The first match wins: the bin folder chosen in this run, the variables, the project's stamp, the
// project's "toolchain" folder, then the cache bases. Only the presence of cmake is tested here,
// so the result may still be unhealthy. The callers check that and may discard the pack and ask
// again.
int resolve_toolchain_bin(std::string* bin) {
    if (!g_cli_toolchain_bin.empty() && bin_has_cmake(g_cli_toolchain_bin)) {
        *bin = g_cli_toolchain_bin;
        return 1;
    }
    for (const char* var : kPackVars) {
        const std::string v = host_env_get(var);
        if (!v.empty() && resolve_toolchain_bin_under(v, bin)) return 1;
    }
    if (!g_project_root.empty()) {
        std::string line;
        const std::string stamp = project_stamp_path();
        // The stamp is only a hint. When the pack it names has been moved or removed, the search
        // simply goes on.
        if (!stamp.empty() && read_line_file(stamp, &line, kHostToolPathMaxChars + 1) && bin_has_cmake(line)) {
            *bin = line;
            return 1;
        }
        std::string tc;
        if (tool_join(&tc, g_project_root, "toolchain") && resolve_toolchain_bin_under(tc, bin)) return 1;
    }
    std::vector<std::string> bases;
    collect_toolchain_cache_bases(&bases);
    for (const std::string& b : bases) {
        std::string p;
        // Within a base, "latest" goes before "offline", and both go before a scan of the base's
        // own children. That scan sorts names as text, not as versions: "1.0.10" comes before
        // "1.0.9".
        if (tool_join(&p, b, "latest") && resolve_toolchain_bin_under(p, bin)) return 1;
        if (tool_join(&p, b, "offline") && resolve_toolchain_bin_under(p, bin)) return 1;
        if (resolve_toolchain_bin_under(b, bin)) return 1;
    }
    return 0;
}

void activate_toolchain_path() {
    if (g_toolchain_bin.empty()) return;
    const std::string root = parent_of(g_toolchain_bin);
    std::string py_root, python, py_dir;
    // The pack's Python is optional. Without it py_dir and python stay empty, and both PATH and
    // SELKHAR_PYTHON are set up without it.
    if (!root.empty() && tool_join(&py_root, root, "python") && host_is_dir(py_root) &&
        python_exe_under_py_root(py_root, &python, kHostPathMaxChars))
        py_dir = parent_of(python);
    // The bin folder (after the pack's Python) goes first on PATH, once: an
    // activation that finds it first already leaves PATH as it is, so
    // repeated readiness tests do not grow it.
    const std::string first = (py_dir.empty() ? "" : py_dir + ":") + g_toolchain_bin;
    bool path_set = false;
    // The match includes the ":" after the folder, so "/p/bin" is not taken as present when PATH
    // starts with "/p/bin2". An exact match covers a PATH that holds nothing else.
    const std::string path = host_env_get("PATH", &path_set);
    if (path != first && path.compare(0, first.size() + 1, first + ":") != 0)
        host_env_set("PATH", path.empty() ? first : first + ":" + path);
    if (!python.empty()) host_env_set("SELKHAR_PYTHON", python);
    if (!root.empty()) {
        // ZLIB_ROOT and CMAKE_PREFIX_PATH are places CMake searches for packages, so a child's
        // configure step can find the libraries in the pack. An existing prefix path is kept
        // behind the pack's root.
        host_env_set("SELKHAR_TOOLCHAIN_DIR", root);
        host_env_set("ZLIB_ROOT", root);
        const std::string prefix = host_env_get("CMAKE_PREFIX_PATH");
        if (prefix.empty()) host_env_set("CMAKE_PREFIX_PATH", root);
        else if (prefix.find(root) == std::string::npos) host_env_set("CMAKE_PREFIX_PATH", root + ":" + prefix);
    }
}

int activate_installed_pack_root(const std::string& folder) {
    std::string root, bin;
    if (!pack_root_in_or_below(folder, &root) || !tool_join(&bin, root, "bin")) return 0;
    // Set before the resolve below, which asks this variable first. The newly installed pack
    // therefore wins over older variables, stamps and caches. It stays set even when this function
    // then answers 0.
    g_cli_toolchain_bin = bin;
    host_env_set("SELKHAR_TOOLCHAIN_DIR", root);
    host_env_set("TOLVANE_TOOLCHAIN_DIR", root);
    if (!g_project_root.empty()) write_project_toolchain_stamp(bin);
    g_toolchain_bin.clear();
    std::string resolved;
    if (resolve_toolchain_bin(&resolved)) {
        g_toolchain_bin = resolved;
        activate_toolchain_path();
    }
    // Finding cmake has to wait for the activation above. The cheap check that it runs comes
    // before the full health test of the new pack.
    if (!find_cmake() || !host_is_file(g_cmake) || !cmake_path_runs(g_cmake)) return 0;
    return toolchain_bin_is_healthy(bin);
}

void write_project_toolchain_stamp(const std::string& bin) {
    std::string dir;
    if (g_project_root.empty() || !tool_join(&dir, g_project_root, "toolchain")) return;
    mkdir_p(dir);
    // With no usable stamp path this does nothing, as write_line_file ignores an empty path.
    write_line_file(project_stamp_path(), bin.c_str());
}

// A stamp that is already gone is no error, so this can be called at any time.
void clear_project_toolchain_stamp() {
    const std::string p = project_stamp_path();
    std::error_code ec;
    if (!p.empty()) fs::remove(p, ec);
}

// This is a text search, not a JSON parse: the first "version" key is taken, and the next quoted
// text is its value. A missing manifest, a missing key or an empty value gives 0.
int read_pack_version(const std::string& pack_root, std::string* version) {
    version->clear();
    std::string p;
    if (!tool_join(&p, pack_root, kManifestName)) return 0;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return 0;
    char buf[kManifestReadBytes + 1];
    const size_t n = std::fread(buf, 1, kManifestReadBytes, f);
    std::fclose(f);
    const std::string text(buf, n);
    const size_t key = text.find("\"version\"");
    if (key == std::string::npos) return 0;
    // The offset of 9 steps over the key together with its two quotes, so the next quote found is
    // the one that opens the value.
    const size_t open = text.find('"', key + 9);
    if (open == std::string::npos) return 0;
    // When the closing quote is missing or lies beyond the bytes read, the rest of the text is
    // taken, still cut to 63 characters.
    size_t close = text.find('"', open + 1);
    if (close == std::string::npos) close = text.size();
    *version = text.substr(open + 1, std::min(close - open - 1, kVersionMaxChars));
    return version->empty() ? 0 : 1;
}

// For "v1.0.14" against "1.0.9" the pairs 1 and 1, then 0 and 0 are equal, and 14 against 9 gives
// 1. A text comparison would have put 14 before 9. "1.0" against "1.0.0" gives -1, and "1.0.14-rc"
// equals "1.0.14". A null counts as empty.
int version_cmp(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    // The "v" is dropped only before a digit, so a word that merely starts with "v" is not read as
    // a version.
    auto skip_v = [](const char* s) {
        return (s[0] == 'v' || s[0] == 'V') && std::isdigit((unsigned char)s[1]) ? s + 1 : s;
    };
    a = skip_v(a);
    b = skip_v(b);
    auto read = [](const char** s) {
        unsigned long long v = 0;
        while (std::isdigit((unsigned char)**s)) {
            // Saturates: a component past 2^64 compares as the largest.
            const unsigned d = unsigned(**s - '0');
            v = v > (~0ULL - d) / 10 ? ~0ULL : v * 10 + d;
            ++*s;
        }
        // Steps over one dot only. Whatever follows must start with a digit, or that side counts
        // as ended.
        if (**s == '.') ++*s;
        return v;
    };
    for (;;) {
        const bool da = std::isdigit((unsigned char)*a) != 0, db = std::isdigit((unsigned char)*b) != 0;
        if (!da && !db) return 0;
        if (!da) return -1;
        if (!db) return 1;
        const unsigned long long x = read(&a), y = read(&b);
        if (x != y) return x > y ? 1 : -1;
    }
}

// An unset or empty variable leaves the default minimum in force. The words are matched in any
// letter case, so "OFF" works, but of the numbers only the exact text "0" switches the check off.
int toolchain_min_version_off() {
    const std::string v = host_env_get("SELKHAR_TOOLCHAIN_MIN_VERSION");
    if (v.empty()) return 0;
    std::string lower = v;
    for (char& c : lower) c = char(std::tolower((unsigned char)c));
    return v == "0" || lower == "off" || lower == "none";
}

// Also fills g_toolchain_bin when it is empty, so a pack must be found even when the minimum is
// switched off.
int active_toolchain_meets_min() {
    if (g_toolchain_bin.empty()) {
        std::string bin;
        if (!resolve_toolchain_bin(&bin)) return 0;
        g_toolchain_bin = bin;
    }
    if (toolchain_min_version_off()) return 1;
    const std::string v = host_env_get("SELKHAR_TOOLCHAIN_MIN_VERSION");
    const std::string min = v.empty() ? kDefaultMinVersion : v;
    std::string version;
    // A pack whose version cannot be read does not meet the minimum, since nothing shows how old
    // it is.
    if (!read_pack_version(parent_of(g_toolchain_bin), &version)) return 0;
    return version_cmp(version.c_str(), min.c_str()) != -1;
}

// Each call starts the pack's tools anew and keeps no result, so it is slow. Call it after the
// cheaper checks.
int toolchain_bin_is_healthy(const std::string& bin) { return bin_tools_present_and_linking(bin) ? 1 : 0; }

int host_portable_cmake_ready() {
    if (!find_cmake() || g_cmake.empty() || !host_is_file(g_cmake)) return 0;
    if (!cmake_path_runs(g_cmake)) return 0;
    if (!active_toolchain_meets_min()) return 0;
    if (g_toolchain_bin.empty()) {
        std::string bin;
        if (!resolve_toolchain_bin(&bin)) return 0;
        g_toolchain_bin = bin;
    }
    return toolchain_bin_is_healthy(g_toolchain_bin);
}

// Repair comes first, then up to three rounds of resolve, activate, test and discard. Without a
// project root the answer is 0 and nothing is touched, not even the note.
int host_toolchain_is_ready() {
    if (g_project_root.empty()) return 0;
    // The note describes this test only. It is cleared before the repairs below, which may set it
    // again.
    g_tc_repair_note.clear();
    migrate_legacy_tolvane_toolchain();
    heal_broken_toolchain_pointers();
    for (int round = 0; round < kReadyRounds; ++round) {
        g_toolchain_bin.clear();
        std::string bin;
        if (!resolve_toolchain_bin(&bin)) break;
        g_toolchain_bin = bin;
        // Activation comes before the test so that the search for cmake and the children it starts
        // already see this pack.
        activate_toolchain_path();
        if (host_portable_cmake_ready()) return 1;
        // A pack that failed only on its version is still healthy and is left in place by this
        // call, so the next round can resolve the same one again.
        discard_unhealthy_active_toolchain();
    }
    // The last chance elsewhere is a pack in a store Python's storage, which
    // this platform does not have.
    return harvest_store_python_toolchain(0);
}

// The pointer refers to the global string's own text and is valid only until the note next
// changes. Null means there is nothing to report.
const char* host_toolchain_repair_note() { return g_tc_repair_note.empty() ? nullptr : g_tc_repair_note.c_str(); }

// Tests the "latest" entry of every cache base, not just the one in use, and removes those that
// lead to no healthy pack. Each existing "latest" that holds a pack costs a full health test.
void heal_broken_toolchain_pointers() {
    std::vector<std::string> bases;
    collect_toolchain_cache_bases(&bases);
    int healed = 0;
    for (const std::string& b : bases) {
        std::string latest;
        // The existence test also sees a dangling link, which is exactly a "latest" that needs to
        // go.
        if (!tool_join(&latest, b, "latest") || !host_entry_exists(latest)) continue;
        std::string root, bin;
        if (pack_root_in_or_below(latest, &root) && tool_join(&bin, root, "bin") && toolchain_bin_is_healthy(bin))
            continue;
        // A link goes as a link (its pack, if any, stays for the discard
        // rule); a copy of a pack inside the cache goes with its content.
        if (is_link(latest) || host_is_dir(latest)) host_remove_tree(latest);
        ++healed;
    }
    if (!healed) return;
    // The stamp and the remembered paths may lead through a "latest" that was just removed, so all
    // of them are dropped and the next resolve starts fresh.
    clear_project_toolchain_stamp();
    g_toolchain_bin.clear();
    g_cli_toolchain_bin.clear();
    g_cmake.clear();
    g_tc_repair_note = kHealingNote;
}

// Accepts the "latest" entry itself or its bin folder, with trailing slashes ignored: "/c/latest/"
// and "/c/latest/bin" give 1, "/c/latest/x/bin" gives 0. Only the text is looked at.
int path_is_toolchain_latest_leaf(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto last = [](const std::string& s) {
        const size_t slash = s.rfind('/');
        return slash == std::string::npos ? s : s.substr(slash + 1);
    };
    if (last(p) == "latest") return 1;
    return last(p) == "bin" && last(parent_of(p)) == "latest" ? 1 : 0;
}

// Tests the active pack once more and leaves it alone when it passes. Otherwise it is put out of
// the way if it lies in a cache base, and in every failing case the remembered choice is dropped.
void discard_unhealthy_active_toolchain() {
    if (g_toolchain_bin.empty() || bin_tools_present_and_linking(g_toolchain_bin)) return;
    const std::string root = parent_of(g_toolchain_bin);
    // A pack outside the caches (named by a variable, or the project's own
    // folder) belongs to the player: it is reported, never moved.
    if (!root.empty() && inside_a_cache_base(root)) {
        // A "latest" entry is removed and not renamed. When it is a link, the pack behind it stays
        // and can be found under its own name in the next round.
        if (path_is_toolchain_latest_leaf(root) || path_is_toolchain_latest_leaf(g_toolchain_bin)) {
            if (is_link(root) || host_is_dir(root)) host_remove_tree(root);
        } else if (is_link(root) || host_is_dir(root)) {
            // "/c/1.0.13" becomes "/c/1.0.13.broken". An earlier folder of that name is removed
            // first, because a rename onto a folder that is not empty fails.
            const std::string aside = root + ".broken";
            host_remove_tree(aside);
            std::error_code ec;
            fs::rename(root, aside, ec);
            // If the rename failed and the pack is still there, it is deleted, since otherwise the
            // next round would find the same broken pack.
            if (ec && host_entry_exists(root)) host_remove_tree(root);
        }
    }
    clear_project_toolchain_stamp();
    g_toolchain_bin.clear();
    g_cli_toolchain_bin.clear();
    g_cmake.clear();
    // A note left by heal_broken_toolchain_pointers in the same readiness test is kept.
    if (g_tc_repair_note.empty()) g_tc_repair_note = kDiscardNote;
}

int junction_dir(const std::string& link, const std::string& target) {
    // The target is checked before anything is removed, so a wrong target never costs the caller
    // an existing link.
    if (!host_is_dir(target)) return 0;
    if (host_entry_exists(link)) {
        std::string root;
        if (pack_root_in_or_below(link, &root)) return 1;
        // A link elsewhere is ours to replace; a real folder or file at the
        // link's place is the player's and stays.
        if (!is_link(link)) return 0;
        host_remove_tree(link);
    }
    const std::string parent = parent_of(link);
    if (!parent.empty()) mkdir_p(parent);
    std::error_code ec;
    // The target is made absolute because a relative one would be resolved from the folder holding
    // the link, not from the working folder.
    fs::create_directory_symlink(host_full_path(target), link, ec);
    // The folder test follows the new link, so 1 means the target can really be reached through
    // it.
    return !ec && host_is_dir(link) ? 1 : 0;
}

void host_remove_tree(const std::string& path) {
    // This test counts a dangling link as existing, so such links are removed too. Errors further
    // down are dropped, and a caller that depends on the removal must check the path itself.
    if (!host_entry_exists(path)) return;
    std::error_code ec;
    // remove_all takes a link itself (not its target), and the links inside
    // a folder as links, so nothing outside path is ever touched.
    if (is_link(path)) fs::remove(path, ec);
    else fs::remove_all(path, ec);
}

void migrate_legacy_tolvane_toolchain() {}

// The 0 becomes the final "not ready" answer of host_toolchain_is_ready once its rounds have found
// no usable pack.
int harvest_store_python_toolchain(int) { return 0; }
