// Rebuild, PGO optimise, the deferred rebuild script, and the setup
// self-check (see codegen_rebuild.h).
#include "launcher/setup/codegen_rebuild.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <string>
#include <vector>

#include "launcher/setup/codegen_host.h"
#include "launcher/setup/python_cmake.h"
#include "launcher/setup/setup_paths.h"
#include "launcher/setup/toolchain.h"
#include "launcher/setup/toolchain_install.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_process.h"

namespace {

// Two jobs and a self-check work on the host's shared globals. Each job tests its preconditions,
// readies the toolchain and Python, and has the script and its argument list written;
// g_relaunch_is_helper goes to 1 after all of that has succeeded, so a failed job leaves it at 0.
// The game is not compiled in these functions: the script does that after the process has ended,
// from the values captured in s_helper_args. The self-check takes its own path: it sets the same
// globals from its configuration, gathers the findings into one JSON text and turns them into an
// exit code.
constexpr size_t kMarkerMaxChars = 1200;
// Longer lines are cut to this length before they are searched, so an assignment that starts
// beyond it is not seen.
constexpr size_t kTomlLineMaxChars = 511;
constexpr const char* kScriptName = "velmor_deferred_rebuild.sh";

// The script is one fixed text; the values of a run are its arguments.
const char kDeferredScript[] = R"SCRIPT(#!/bin/sh
# Deferred rebuild, written by the program into its build folder and started
# when it exits for a rebuild. Every value comes as an argument and none is
# ever read as shell syntax:
#   MODE PARENT_PID PARENT_START PYTHON CLI ROOT CONFIG BUILD_DIR TARGET
#   EXE_BASE EXE DISPLAY_NAME GEN_MARKER DISC TC_BIN
# MODE is "rebuild" or "pgo"; GEN_MARKER, DISC and TC_BIN may be empty.
# PARENT_START is the program's start time (procfs stat field 22): with the
# id it names that one process, so a reused id never stalls the wait.
MODE=$1
PARENT_PID=$2
PARENT_START=$3
PYTHON=$4
CLI=$5
ROOT=$6
CONFIG=$7
BUILD_DIR=$8
TARGET=$9
EXE_BASE=${10}
EXE=${11}
DISPLAY_NAME=${12}
GEN_MARKER=${13}
DISC=${14}
TC_BIN=${15}

pause() {
  if [ -t 0 ]; then
    printf 'Press Enter to close. '
    read -r _ || true
  fi
}

# The process's start time, empty once it is gone (it may end between the
# test and the read).
start_of() {
  [ -r "/proc/$1/stat" ] || return 0
  sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d ' ' -f 20
}

if [ "$MODE" = pgo ]; then WHAT="PGO optimize"; else WHAT="rebuilding"; fi
if [ -t 1 ]; then printf '\033]0;%s - %s\007' "$DISPLAY_NAME" "$WHAT"; fi
printf 'Waiting for %s to exit...\n' "$DISPLAY_NAME"
while [ -n "$PARENT_START" ] && [ "$(start_of "$PARENT_PID")" = "$PARENT_START" ]; do
  sleep 1
done

echo "Ensuring toolchain..."
cd "$ROOT" || exit 1
if [ -n "$TC_BIN" ]; then
  PATH="$TC_BIN:$PATH"
  export PATH
fi
if ! "$PYTHON" "$CLI" ensure-toolchain --project-root "$ROOT"; then
  echo
  echo "Toolchain missing. Download cmake-clang-v1 or set"
  echo "SELKHAR_TOOLCHAIN_DIR / pass --toolchain-zip on rebuild."
  pause
  exit 1
fi

if [ "$MODE" = pgo ]; then
  echo "PGO optimize (instrument + train + rebuild)..."
  "$PYTHON" "$CLI" rebuild --project-root "$ROOT" --config "$CONFIG" --build-dir "$BUILD_DIR" \
    --target "$TARGET" --exe-basename "$EXE_BASE" --disc "$DISC" --force-pgo --pgo-video
else
  echo "Building..."
  "$PYTHON" "$CLI" rebuild --project-root "$ROOT" --config "$CONFIG" --build-dir "$BUILD_DIR" \
    --target "$TARGET" --exe-basename "$EXE_BASE" --no-pgo --prune-after build-intermediates
fi
if [ $? -ne 0 ]; then
  echo
  echo "Build failed. Fix the errors above, then rebuild manually."
  pause
  exit 1
fi

EXE_FINAL=$EXE
PUBLISHED=
if [ -f "$BUILD_DIR/tolvane_exe_name-$TARGET.txt" ]; then
  PUBLISHED=$(head -n 1 "$BUILD_DIR/tolvane_exe_name-$TARGET.txt" | tr -d '\r')
fi
if [ -n "$PUBLISHED" ] && [ -f "$BUILD_DIR/$PUBLISHED" ]; then EXE_FINAL=$BUILD_DIR/$PUBLISHED; fi

if [ -n "$GEN_MARKER" ] && [ ! -e "$GEN_MARKER" ]; then
  echo
  echo "Build finished but the generated game code is missing:"
  printf '  %s\n' "$GEN_MARKER"
  echo "Launching now would reopen setup in a loop. Please report"
  echo "this to the port maintainer: the boot-EXE name in"
  echo "game.toml disagrees with GEN_MARKER in CMakeLists.txt."
  pause
  exit 1
fi
if [ ! -e "$EXE_FINAL" ]; then
  echo
  echo "Build finished but the game executable is missing:"
  printf '  %s\n' "$EXE_FINAL"
  pause
  exit 1
fi
printf 'Starting %s...\n' "$DISPLAY_NAME"
nohup "$EXE_FINAL" --launcher </dev/null >/dev/null 2>&1 &
exit 0
)SCRIPT";

// Filled by write_deferred_rebuild_helper once the script is in place. It is replaced as a whole
// on each successful write, so a reference taken earlier then shows the new run's values.
std::vector<std::string> s_helper_args;

// The progress callback is optional; going through here spares the jobs a null test at every step.
void report(VelmorLauncherCProgressFn progress, void* user, float f, const char* text) {
    if (progress) progress(user, f, text);
}

// Toolchain, activation and Python for a rebuild-like job; false with the
// message set.
bool prepare_build_tools(char* message, size_t message_size, VelmorLauncherCProgressFn progress, void* user) {
    // The toolchain step writes its own reason into message, so nothing is added here on failure.
    if (!host_ensure_toolchain_with_progress(1, nullptr, message, message_size, progress, user)) return false;
    // Cleared first so that a folder found by an earlier run cannot reach the script when this
    // lookup finds none. An unresolved folder is not an error: the script gets an empty TC_BIN and
    // leaves PATH as it is.
    g_toolchain_bin.clear();
    std::string bin;
    if (resolve_toolchain_bin(&bin)) {
        g_toolchain_bin = bin;
        activate_toolchain_path();
    }
    // Python is a hard requirement, unlike the toolchain folder, because the script runs both
    // ensure-toolchain and rebuild through it.
    if (!find_python()) {
        std::snprintf(message, message_size,
                      "No usable Python. Install the portable toolchain step (includes CPython under python/), or set "
                      "SELKHAR_PYTHON.");
        return false;
    }
    return true;
}

// Escapes the inside of a JSON string; the caller adds the quotes. Bytes of 0x80 and above pass
// through unchanged, so UTF-8 paths stay as they are.
std::string json_escape(const std::string& s) {
    std::string out;
    // The loop variable is unsigned because a signed char would make UTF-8 bytes negative, and
    // they would then pass the test for control characters below 0x20.
    for (unsigned char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7f) {
            // A control character in a path would make the document invalid
            // JSON: written as \u00XX.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

// A line scan, not a TOML parser: it looks for overlay_cache as the first word of a line, and the
// last assignment found decides. A file that cannot be opened counts as not configured.
bool overlay_cache_configured(const std::string& toml) {
    std::ifstream in(toml, std::ios::binary);
    if (!in) return false;
    bool value = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kTomlLineMaxChars) line.resize(kTomlLineMaxChars);
        size_t p = line.find_first_not_of(" \t");
        // 13 is the length of "overlay_cache". A commented-out line fails here because its first
        // non-blank character is '#'; a line with less than 13 characters left simply compares
        // unequal.
        if (p == std::string::npos || line.compare(p, 13, "overlay_cache") != 0) continue;
        p += 13;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        // Requiring '=' after the blanks rejects longer keys: in "overlay_cache_x = true" the
        // character found here is '_'.
        if (p >= line.size() || line[p] != '=') continue;
        ++p;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        // Four characters are compared, so a trailing comment or carriage return does not matter.
        // If p is already at the end of the line, compare sees an empty piece and the value
        // becomes false.
        value = line.compare(p, 4, "true") == 0;
    }
    return value;
}

}  // namespace


const std::vector<std::string>& deferred_rebuild_helper_args() { return s_helper_args; }

int write_deferred_rebuild_helper(int mode, const char* disc, char* message, size_t message_size) {
    // Cleared before anything can fail, so that after a failure no path of an earlier script is
    // left to be started.
    g_helper_path.clear();
    std::string path;
    if (g_build_dir.empty() || !join_path(&path, g_build_dir, kScriptName, kHostPathMaxChars)) {
        std::snprintf(message, message_size, "Failed to form helper path.");
        return 0;
    }
    if (!mkdir_p(g_build_dir)) {
        std::snprintf(message, message_size, "Failed to create build dir: %s", g_build_dir.c_str());
        return 0;
    }
    std::string err;
    std::error_code ec;
    // The size leaves out the array's terminating zero byte, which does not belong in a shell
    // script. The comma expression sets the mode to 0755 and then tests ec, so a script that could
    // not be made executable is reported like one that could not be written.
    if (!plat_file_replace(path, kDeferredScript, sizeof kDeferredScript - 1, &err) ||
        (std::filesystem::permissions(path, std::filesystem::perms(0755), std::filesystem::perm_options::replace, ec),
         ec)) {
        std::snprintf(message, message_size, "Failed to write rebuild helper: %s", path.c_str());
        return 0;
    }
    g_helper_path = path;
    std::string marker;
    const char* rel = g_cfg ? g_cfg->generated_marker : nullptr;
    // An empty marker makes the script skip its check for generated code, so a configuration
    // without a marker, or a path that join_path refuses, does not stop the rebuild.
    if (!rel || !join_path(&marker, g_project_root, rel, kMarkerMaxChars - 1)) marker.clear();
    const long pid = plat_process_id();
    // The order must match the script's $1 to $15 exactly. Empty values are still passed, since
    // dropping one would shift those behind it: in a plain rebuild the 14th argument, the disc, is
    // "" and the toolchain folder stays the 15th.
    s_helper_args = {mode == 1 ? "pgo" : "rebuild",
                     std::to_string(pid),
                     std::to_string((unsigned long long)plat_process_start_ticks(pid)),
                     g_python,
                     g_cli_path,
                     g_project_root,
                     g_game_toml,
                     g_build_dir,
                     g_cmake_target,
                     g_exe_basename,
                     g_exe_path,
                     g_display,
                     marker,
                     mode == 1 && disc ? disc : "",
                     g_toolchain_bin};
    return 1;
}

int host_rebuild_game(const char* input, char* output, size_t output_size, char* message, size_t message_size,
                      VelmorLauncherCProgressFn progress, void* user) {
    char scratch[8];
    // With no message buffer from the caller, a small local one takes its place, so the steps
    // below can write their reason without testing for null; snprintf cuts the text to fit.
    if (!message || !message_size) message = scratch, message_size = sizeof scratch;
    message[0] = 0;
    // Reset before the first check so that an early return cannot leave the flag from a previous
    // successful job.
    g_relaunch_is_helper = 0;
    if (!g_ready || g_build_dir.empty()) {
        std::snprintf(message, message_size, "CMake build environment is not available.");
        return 0;
    }
    if (g_project_root.empty()) {
        std::snprintf(message, message_size, "Project root is not available.");
        return 0;
    }
    if (!prepare_build_tools(message, message_size, progress, user)) return 0;
    report(progress, user, 0.4f, "Scheduling rebuild after exit…");
    // Mode 0 does not use the disc: input is handed over, but the script receives an empty DISC.
    if (!write_deferred_rebuild_helper(0, input, message, message_size)) return 0;
    g_relaunch_is_helper = 1;
    if (output && output_size) std::snprintf(output, output_size, "%s", g_helper_path.c_str());
    report(progress, user, 1.0f, "Exiting so the rebuild can run safely…");
    return 1;
}

int host_pgo_optimize(const char* disc, char* output, size_t output_size, char* message, size_t message_size,
                      VelmorLauncherCProgressFn progress, void* user) {
    char scratch[8];
    if (!message || !message_size) message = scratch, message_size = sizeof scratch;
    message[0] = 0;
    g_relaunch_is_helper = 0;
    if (!g_ready || g_build_dir.empty()) {
        std::snprintf(message, message_size, "CMake build environment is not available.");
        return 0;
    }
    // The sources check takes no arguments and works on the known project root, so the root is
    // discovered first if it is still empty. When discovery fails, this check is skipped and the
    // empty root is reported further down, after the disc check.
    if (g_cfg && g_cfg->cmake_target && *g_cfg->cmake_target && g_cfg->exe_basename && *g_cfg->exe_basename &&
        (!g_project_root.empty() || discover_project_root()) && host_sources_missing()) {
        std::snprintf(message, message_size,
                      "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
        return 0;
    }
    // The disc goes into the script's --disc argument, so it must be an existing file before the
    // program closes; later the launcher could no longer show the reason.
    if (!disc || !*disc || !host_is_file(disc)) {
        std::snprintf(message, message_size, "Select a playable disc image before optimizing FMV.");
        return 0;
    }
    if (g_project_root.empty()) {
        std::snprintf(message, message_size, "Project root is not available.");
        return 0;
    }
    if (!prepare_build_tools(message, message_size, progress, user)) return 0;
    report(progress, user, 0.4f, "Scheduling PGO optimize after exit…");
    if (!write_deferred_rebuild_helper(1, disc, message, message_size)) return 0;
    g_relaunch_is_helper = 1;
    if (output && output_size) std::snprintf(output, output_size, "%s", g_helper_path.c_str());
    report(progress, user, 1.0f, "Exiting so PGO train + rebuild can run…");
    return 1;
}

// The document is filled on every path, including the errors, so the caller can print it whatever
// code comes back.
int host_selfcheck_document(const CodegenHostConfig* cfg, std::string* doc) {
    if (!cfg || !cfg->cmake_target || !*cfg->cmake_target || !cfg->exe_basename || !*cfg->exe_basename) {
        *doc = "{\"error\": \"no codegen host config linked\"}\n";
        return 1;
    }
    // Must come before the checks below: they take no configuration argument and can see it only
    // through the globals.
    g_cfg = cfg;
    if (g_project_root.empty() && !discover_project_root()) {
        *doc = "{\"error\": \"project root not found\"}\n";
        return 1;
    }
    std::string marker_path;
    // Reported separately from sources_missing, which also covers the BIOS backends: the marker
    // can be present while sources are still missing.
    const bool dispatch_present = cfg->generated_marker &&
                                  join_path(&marker_path, g_project_root, cfg->generated_marker, kMarkerMaxChars - 1) &&
                                  host_is_file(marker_path);
    const bool backends_present = !bios_backends_missing();
    const bool missing = host_sources_missing() != 0;
    std::string toml;
    join_path(&toml, g_project_root, "game.toml");
    const bool overlay = overlay_cache_configured(toml);
    // Emptied so that the toolchain_note written below cannot carry text from before this check.
    g_tc_repair_note.clear();
    g_toolchain_bin.clear();
    std::string bin;
    if (resolve_toolchain_bin(&bin)) {
        g_toolchain_bin = bin;
        activate_toolchain_path();
    }
    // Asked after the toolchain folder has been resolved and activated, so the answer reflects the
    // PATH set up just above.
    const bool ready = host_toolchain_is_ready() != 0;
    // Null becomes an empty JSON string, so a configuration without a display name or marker still
    // gives a valid document.
    auto str = [](const char* s) {
        std::string v = "\"";
        v += json_escape(s ? s : "");
        v += '"';
        return v;
    };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    const std::pair<const char*, std::string> members[] = {
        {"display_name", str(cfg->display_name)},
        {"project_root", str(g_project_root.c_str())},
        {"expected_bios_stem", str("SCPH1001")},
        {"expected_bios_id", str("SCPH-1001")},
        {"expected_bios_crc32", str("0x37157331")},
        {"game_dispatch", str(cfg->generated_marker)},
        {"game_dispatch_present", flag(dispatch_present)},
        {"bios_backends_present", flag(backends_present)},
        {"sources_missing", flag(missing)},
        {"overlay_cache_configured", flag(overlay)},
        {"toolchain_ready", flag(ready)},
        {"toolchain_note", str(g_tc_repair_note.c_str())},
    };
    std::string out = "{\n";
    for (size_t i = 0; i < sizeof members / sizeof members[0]; ++i) {
        // The comma goes before each member but the first, because JSON allows none after the
        // last.
        if (i) out += ",\n";
        out += "  \"";
        out += members[i].first;
        out += "\": ";
        out += members[i].second;
    }
    out += "\n}\n";
    *doc = out;
    // Only missing sources change the code; a toolchain that is not ready is reported in the
    // document and still ends with 0.
    return missing ? 2 : 0;
}

void host_selfcheck_or_return(const CodegenHostConfig* cfg, int argc, char** argv) {
    bool asked = false;
    // Starts at 1 to skip the program name and accepts the option at any position.
    for (int i = 1; i < argc; ++i) asked = asked || (argv[i] && std::strcmp(argv[i], "--setup-selfcheck") == 0);
    if (!asked) return;
    std::string doc;
    const int code = host_selfcheck_document(cfg, &doc);
    std::fputs(doc.c_str(), stdout);
    // Flushed so the whole document is out before the process ends, even when stdout is a pipe and
    // fully buffered.
    std::fflush(stdout);
    std::exit(code);
}

// Its one action is the self-check: without the option it returns and the normal start goes on,
// with it the call does not return.
void tolvane_codegen_host_forward_if_built(const CodegenHostConfig* cfg, int argc, char** argv) {
    host_selfcheck_or_return(cfg, argc, argv);
}
