// Session start-up: the command line, the choice and checks of disc and
// BIOS, the BIOS boot, device creation in a fixed order, the guest scheduler
// run and shutdown.
//
// The BIOS is the built-in one (the system's own, bios/) or a 512 KB image
// given with --bios; the CPU starts at its reset vector. An image that is
// the built-in one keeps its backend (anchors and kernel layout); any other
// runs in the interpreter with a backend made from the file. A disc boots
// through the BIOS from its SYSTEM.CNF (the host still reads SYSTEM.CNF
// first, to refuse a disc that names no executable). A PS-X EXE given as
// the disc is loaded by the host when the BIOS reaches its shell entry,
// after the kernel's init; with no BIOS image, or a BIOS without a shell
// entry, it starts directly.
#pragma once
#include "runtime/config/config_loader.h"
#include "runtime/config/user_settings.h"
#include "launcher/velmor_launcher_c.h"

#include <cstdint>
#include <string>
#include <vector>

struct HostOptions {
    std::string program_path;  // the executable's own path (plat_program_path)
    std::string disc;
    std::string bios;
    std::string game;
    std::string renderer = "software";
    bool renderer_given = false;  // --renderer was on the command line
    std::string memcard_dir;
    std::string window_title = "Kestrova";
    bool window_title_given = false;  // --window-title was on the command line
    bool headless = false;
    // --headless-opengl: headless, with a hidden window whose context runs
    // the OpenGL renderer.
    bool headless_opengl = false;
    bool hidden_window = false;
    bool launcher = false;     // --launcher: open the launcher even when settings.toml skips it
    bool no_launcher = false;  // --no-launcher: start the game at once
    int game_mode = -1;  // 1 --game-mode, 0 --no-game-mode, -1 neither
    int debug_port = -1;
    // --audit-mod-plugins: the folders after it (up to the next "--"
    // option) are audited, and the program ends without a session.
    bool audit_mod_plugins = false;
    std::vector<std::string> audit_mod_plugin_folders;
    // --launcher-disc-check: the disc is checked as the launcher does, one
    // verdict line is printed, and the program ends without a session.
    bool launcher_disc_check = false;
    // --netplay-query FILE: another program's hand-off query is answered
    // into FILE.answer and the program ends with the answer's result.
    std::string netplay_query;
    // A netplay match from the command line: --netplay asks for one; each
    // --net-* value replaces the default and the environment's only when given.
    bool netplay = false;
    bool has_net_slot = false, has_net_input_player = false, has_net_delay = false, has_net_session_id = false;
    bool has_net_bind = false, has_net_peer = false;
    int net_slot = 0, net_input_player = -1, net_delay = 0;
    uint32_t net_session_id = 0;
    std::string net_bind, net_peer;
    // --net-key-file FILE: the match key's file (the key itself is never an
    // argument: every local user can read the process list);
    // --net-open-match: the player asks for a match without a key.
    std::string net_key_file;
    bool net_open_match = false;
    // The launch record a launcher run negotiated (valid set), copied over
    // the command line's values, and whether it runs through the host's
    // ICE hub.
    VelmorLauncherCNetplayLaunch net_launch{};
    int net_launch_ice_hub = 0;
    std::string net_launch_key;  // the launch's match key ("" none), kept in memory only
    // Options this build accepts but cannot honour (refused at start-up).
    std::vector<std::string> unavailable;
};

// Exit codes of the program.
enum HostExit : int {
    kHostExitOk = 0,
    kHostExitGuestFailed = 1,   // a test program reported failures
    kHostExitUsage = 2,         // bad command line
    kHostExitNoDisc = 3,        // missing or unreadable disc
    kHostExitBadExe = 4,        // the boot executable is not a valid PS-X EXE
    kHostExitBios = 5,          // the BIOS image was refused
    kHostExitUnavailable = 6,   // an option needs a part of the program this build lacks
    kHostExitNoWindow = 7,      // the window or renderer could not be created
    kHostExitConfig = 8,        // game.toml could not be read or has an error
    kHostExitNetplay = 9,       // the netplay match could not start, or it ended by a failure
};

// Parses argv; false with a message for an unknown option or a missing value.
bool host_parse_command_line(int argc, char** argv, HostOptions* out, std::string* err);

struct BootImage {
    std::string source;       // path of the disc or executable
    std::string boot_name;    // file name on the disc ("" for a bare executable)
    std::vector<uint8_t> exe; // the whole PS-X EXE file
};

// A failure found before the session's window exists (the launcher's
// settings not saved, ...): said in the window when it opens.
void host_session_notice(const std::string& text);
// The folder of the memory cards and save states: --memcard-dir, else the
// settings' [memcard] dir (relative to the settings folder), else game.toml's
// memcard_dir (game may be null), else the settings folder itself.
std::string host_card_folder(const HostOptions& options, const TolvaneV4::UserSettings& settings,
                             const std::filesystem::path& settings_folder, const TolvaneV4::GameConfig* game);
// Reads the boot executable of a disc image (cue/bin, iso, chd) through
// SYSTEM.CNF, or a bare PS-X EXE. False with a message the player can act on.
bool host_read_boot_image(const std::string& path, BootImage* out, std::string* err);
// Parses a SYSTEM.CNF text; the ISO path of the BOOT line ("" when none).
std::string host_system_cnf_boot_path(const std::string& text);
// The title's game.toml [runtime] and [timing] choices for the CD-ROM drive
// (speed, instant budget, warm routes), idle-loop skipping and the guest
// clock scale with its gates; called after the drive's reset.
void host_apply_title_runtime(const TolvaneV4::RuntimeConfig& rt);
// Each player's device, pad mode and dead zone: the settings first, then for
// ports 1 and 2 what the title's game.toml gives (game may be null).
void host_apply_players(const TolvaneV4::UserSettings& u, const TolvaneV4::GameConfig* game);
// Reads a BIOS image given as a file: false with the reason when it is
// missing, unreadable or not 524288 bytes.
bool host_read_bios(const std::string& path, std::vector<uint8_t>* image, std::string* err);

// --audit-mod-plugins: reads every manifest.toml below the given folders,
// prints the count line, one line per manifest error and per registered
// plugin id that no manifest declares, then PASS or FAIL; returns 0 for PASS
// and 1 for FAIL. Needs no disc, window or guest.
int host_run_mod_plugin_audit(const HostOptions& opt);
// Runs a session; returns the process exit code.
// The player's mods for a run (the launcher's or the session's): the
// catalogue in the mods folder beside the program and its state.toml, the
// title's id and boot executable reader, and the hidden-feature rule of
// game.toml (game null without one).
void host_mods_init(const std::string& program_path, const TolvaneV4::GameConfig* game);
int host_run_session(const HostOptions& options);
// The run's summary on standard error (frames, speed, audio, the display's
// digest), printed once however the run ends: the orderly shutdown of a
// window close or the debug server's quit calls it too.
void host_session_print_summary();
// Ends the running session when a stop signal (SIGINT, SIGTERM) arrived:
// the host frame calls it once per frame and from its pause loop. The end
// is an orderly one with exit status 0: run summary, cards flushed.
void host_session_stop_if_requested();
// Ends the process after the orderly shutdown (run summary, netplay, cards,
// audio, renderer and window) with the exit code.
[[noreturn]] void host_session_end(int code);

// Frames presented (or skipped headless) since start.
uint64_t host_frame_count();
// The title's game.toml of this session; null when none was given.
const char* host_game_config_path();
