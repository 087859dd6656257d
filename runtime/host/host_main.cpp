// Program start-up: parse the command line and run one session, or print
// the help (usage and keys) for --help.
#include "runtime/core/traps.h"
#include "runtime/debug/crash_trace.h"
#include "runtime/host/host_launcher.h"
#include "runtime/host/host_disc_check.h"
#include "runtime/host/host_keymap.h"
#include "runtime/host/host_menu.h"
#include "runtime/host/host_session.h"
#include "runtime/sio/keybinds.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kUsage[] =
    "usage: kestrova [disc.cue|disc.iso|disc.chd|program.exe] [bios.bin] [--disc PATH] [--bios PATH]\n"
    "                [--game game.toml] [--renderer software|opengl|vulkan] [--headless]\n"
    "                [--hidden-window] [--launcher|--no-launcher] [--debug-port N] [--memcard-dir DIR]\n"
    "                [--window-title TEXT]\n"
    "                [--netplay --net-bind ADDR:PORT [--net-peer ADDR:PORT] [--net-slot N]\n"
    "                 [--net-input-player N] [--net-delay N] [--net-session-id N]\n"
    "                 [--net-key-file FILE | --net-open-match]]\n"
    "       kestrova --audit-mod-plugins FOLDER...\n"
    "       kestrova --launcher-disc-check [--game game.toml] DISC\n"
    "       kestrova --netplay-query FILE [--game game.toml] [DISC]\n";

void usage(FILE* to) { std::fputs(kUsage, to); }

void key_row(const std::string& keys, const std::string& what) {
    std::printf("  %-22s  %s\n", keys.c_str(), what.c_str());
}

// The keys with their defaults: the pad from keybinds.ini (inputs on one key
// share its row), the hotkeys of config.ini's [KeyMap], the disc and the
// save-state menu's own keys.
void print_help() {
    usage(stdout);
    std::printf("\nKeys (the pad's in keybinds.ini, the hotkeys in the [KeyMap] section of config.ini):\n");
    std::vector<int> codes;
    for (int i = 0; i < psx_keybinds_button_count(); ++i) {
        const int code = psx_keybinds_default_button(i);
        bool seen = code == 0;
        for (int c : codes) seen |= c == code;
        if (seen) continue;
        codes.push_back(code);
        std::string what = "pad ";
        for (int j = i, n = 0; j < psx_keybinds_button_count(); ++j)
            if (psx_keybinds_default_button(j) == code) what += std::string(n++ ? ", " : "") + psx_keybinds_button_label(j);
        key_row(psx_keybinds_code_name(code), what);
    }
    char keys[96];
    for (int a = 0; a < kHostKeymapActionCount; ++a)
        key_row(host_keymap_default_keys(a, keys, sizeof keys), host_keymap_action_help(a));
    key_row("Ctrl+C", "reinserts the disc");
    key_row("1 to 9, 0, -, =", "in the save-state menu: chooses slot 1 to 12");
    key_row("Arrows", "in the save-state menu: the previous or next slot");
    key_row("S, Shift+Return", "in the save-state menu: saves to the slot");
    key_row("L, Return", "in the save-state menu: loads the slot");
    key_row("Escape, Backspace, F7", "in the save-state menu: closes it");
}

}  // namespace

int host_main(int argc, char** argv) {
    // The code-generation host first: --setup-selfcheck answers and ends
    // here, before any other set-up.
    psx_game_codegen_forward_if_built(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            print_help();
            return 0;
        }
    // Crash handling comes first, so that every way the process ends from
    // here on leaves its last-run report in the working folder.
    psx_crash_trace_install_handlers();
    host_menu_set_program_args(argc, argv);  // the relaunch's fallback argument list
    HostOptions options;
    std::string err;
    if (!host_parse_command_line(argc, argv, &options, &err)) {
        std::fprintf(stderr, "tolvane: %s\n", err.c_str());
        usage(stderr);
        return kHostExitUsage;
    }
    // A query mode ends the program before any disc, window or guest.
    if (!options.netplay_query.empty()) return host_answer_netplay_query(options);
    if (options.audit_mod_plugins) return host_run_mod_plugin_audit(options);
    if (options.launcher_disc_check) return host_run_launcher_disc_check(options);
    // The launcher runs first unless skipped; with no disc given it is where
    // the player picks one.
    bool proceed = true;
    const int status = host_run_launcher(&options, &proceed);
    if (!proceed) return status;
    if (options.disc.empty()) {
        usage(stderr);
        std::fprintf(stderr, "tolvane: no disc given\n");
        return kHostExitNoDisc;
    }
    int code = host_run_session(options);
    // "Return to launcher" ends the session through the menu host's
    // frontend request: the launcher opens again in this process, and its
    // Play starts the next session.
    while (psx_return_to_lobby_requested()) {
        psx_clear_return_to_lobby();
        // A match the launcher negotiated is spent: its room is readied for
        // a rematch, and the match no longer stands for a command-line one.
        host_launcher_back_to_room(&options);
        // Without a launcher to return to (headless, --no-launcher,
        // PSX_NO_LAUNCHER, a command-line match) the program ends as the
        // session did.
        if (host_launcher_skipped(options, false)) return code;
        options.launcher = true;
        code = host_run_launcher(&options, &proceed);
        if (!proceed) return code;
        code = host_run_session(options);
    }
    return code;
}
