// The relaunch after a rebuild (see codegen_relaunch.h).
#include "launcher/setup/codegen_relaunch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_run.h"
#include "launcher/setup/codegen_rebuild.h"
#include "launcher/setup/setup_host.h"
#include "launcher/setup/setup_paths.h"
#include "runtime/platform/platform_process.h"

namespace {

// Hands the disc and BIOS choices to the program that runs next, then gives up this process to it.
// The sidecar files are written first, because nothing here runs after a successful start. Control
// then goes to the deferred rebuild script or to the rebuilt executable, and a failed start falls
// through to one error line and status 1. The folders and the stored BIOS choice come from the
// globals of setup_host.h.
constexpr size_t kRelaunchPathMaxChars = 511;

// std::_Exit runs no exit handlers or static destructors and need not flush stdio, so the streams
// are flushed first or the last message could be lost.
[[noreturn]] void end_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

void write_or_remove(const std::string& folder_file, const std::string& value) {
    write_line_file(folder_file, value.c_str());
}

std::string in_root(const char* name) {
    std::string p;
    if (!g_project_root.empty()) join_path(&p, g_project_root, name);
    return p;
}

}  // namespace

void host_relaunch_with_path(const char* relaunch_path, const char* disc_in) {
    const std::string path = relaunch_path ? std::string(relaunch_path).substr(0, kRelaunchPathMaxChars) : "";
    if (path.empty()) {
        std::fprintf(stderr, "tolvane-codegen: relaunch requested but no path\n");
        end_process(1);
    }
    // In helper mode path is a script, so the sidecars go beside the known game executable; path's
    // own folder serves when none is known.
    const std::string program = !g_exe_path.empty() ? g_exe_path : path;
    const std::string disc = disc_in ? disc_in : "";
    if (!disc.empty()) {
        write_sidecar_near_exe(program, "disc.cfg", disc.c_str());
        write_or_remove("disc.cfg", disc);
        if (!g_project_root.empty()) write_or_remove(in_root("disc.cfg"), disc);
    }
    std::string bios, full;
    // With the explicit flag set, a stored choice whose file has since gone lands in the next
    // branch too, which removes the sidecars.
    if (!g_wizard_bios.empty() && absolutize_existing_file(&full, g_wizard_bios)) {
        bios = full;
    } else if (g_wizard_bios_explicit) {
        // The player chose no retail BIOS: no bios.cfg this host manages may
        // bring one back.
        write_sidecar_near_exe(program, "bios.cfg", "");
        write_or_remove("bios.cfg", "");
        if (!g_project_root.empty()) write_or_remove(in_root("bios.cfg"), "");
        std::string p;
        if (!g_build_dir.empty() && join_path(&p, g_build_dir, "bios.cfg")) write_or_remove(p, "");
    } else {
        std::string line;
        // The project root's file is read only when the working folder's gives no line; a line
        // that names a missing file does not lead on to the second one.
        if ((read_line_file("bios.cfg", &line, kHostPathMaxChars + 1) ||
             (!g_project_root.empty() && read_line_file(in_root("bios.cfg"), &line, kHostPathMaxChars + 1))) &&
            absolutize_existing_file(&full, line))
            bios = full;
    }
    if (!bios.empty()) {
        g_wizard_bios = bios;
        write_sidecar_near_exe(program, "bios.cfg", bios.c_str());
        write_or_remove("bios.cfg", bios);
        if (!g_project_root.empty()) write_or_remove(in_root("bios.cfg"), bios);
    }
    std::string why;
    if (g_relaunch_is_helper) {
        std::fprintf(stderr, "tolvane-codegen: starting deferred rebuild helper\n");
        std::vector<std::string> argv = {"/bin/sh", path};
        const std::vector<std::string>& args = deferred_rebuild_helper_args();
        argv.insert(argv.end(), args.begin(), args.end());
        const std::vector<std::string> env = host_child_env();
        std::string log;
        const std::string terminal = plat_path_search("x-terminal-emulator", host_env_get("PATH").c_str());
        if (!terminal.empty()) {
            // The command becomes: terminal -e /bin/sh path args. The log name stays empty, as the
            // output shows in the window.
            argv.insert(argv.begin(), {terminal, "-e"});
        } else {
            std::string dir;
            if (dirname_copy(&dir, kHostPathMaxChars, path)) join_path(&log, dir, "velmor_deferred_rebuild.log");
        }
        if (plat_spawn_detached(argv, g_project_root, &env, log, &why) > 0) end_process(0);
    } else {
        std::fprintf(stderr, "tolvane-codegen: relaunching %s\n", path.c_str());
        // Comes back only on failure, so errno is read before another call can change it.
        plat_exec_replace({path, "--launcher"}, g_project_root);
        why = std::strerror(errno);
    }
    std::fprintf(stderr, "tolvane-codegen: starting %s failed: %s\n", path.c_str(), why.c_str());
    end_process(1);
}

void tolvane_codegen_host_relaunch_or_exit(const char* disc) {
    char path[kRelaunchPathMaxChars + 1] = {};
    if (!velmor_launcher_relaunch_exe(path, sizeof path)) path[0] = 0;
    host_relaunch_with_path(path, disc);
}
