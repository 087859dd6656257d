// Program start-up: parse the command line and run one session.
#include "runtime/debug/crash_trace.h"
#include "runtime/host/host_menu.h"
#include "runtime/host/host_session.h"

#include <cstdio>
#include <cstring>

static void usage() {
    std::fprintf(stderr,
                 "usage: kestrova [disc.cue|disc.iso|disc.chd|program.exe] [bios.bin] [--disc PATH] [--bios PATH]\n"
                 "                [--game game.toml] [--renderer software|opengl|vulkan] [--headless]\n"
                 "                [--hidden-window] [--debug-port N] [--memcard-dir DIR] [--window-title TEXT]\n"
                 "       kestrova --audit-mod-plugins FOLDER...\n");
}

int host_main(int argc, char** argv) {
    // Crash handling comes first, so that every way the process ends from
    // here on leaves its last-run report in the working folder.
    psx_crash_trace_install_handlers();
    host_menu_set_program_args(argc, argv);  // the relaunch's fallback argument list
    HostOptions options;
    std::string err;
    if (!host_parse_command_line(argc, argv, &options, &err)) {
        std::fprintf(stderr, "tolvane: %s\n", err.c_str());
        usage();
        return kHostExitUsage;
    }
    // A query mode ends the program before any disc, window or guest.
    if (options.audit_mod_plugins) return host_run_mod_plugin_audit(options);
    if (options.disc.empty()) {
        usage();
        std::fprintf(stderr, "tolvane: no disc given\n");
        return kHostExitNoDisc;
    }
    return host_run_session(options);
}
