// The code-generation host's shared state: the title's configuration record,
// the paths found on disk (project root, generator script, build folder,
// executable, toolchain, Python, cmake), the setup wizard's stored choices,
// and the environment that child processes of the host see.
//
// Main state: module-level text buffers and flags, one instance; an empty
// text means "not known". tolvane_codegen_host_apply fills them once at
// start-up on the main thread (setup_host_reset first); afterwards the
// launcher thread (readiness, persistence slots) and the single background
// job (generate, ensure) read and write them, never both at once: the
// launcher does not call into the host while a job runs.
//
// Environment: activating a toolchain pack changes PATH and five more
// variables for the host's children. Those values live here, not in the
// program's environment (which other threads read at any moment, and a
// setenv would race them): host_env_get answers them first, and every child
// of the host gets them through host_child_env. The program's environment
// never changes.
//
// Limits of the accepted paths are the host's own (a root of at most 1,023
// characters, most other paths 1,099, toolchain paths 1,399): a path past
// its limit counts as not found.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "launcher/velmor_launcher_c.h"

// The title's constant names and texts (null or empty fields fall back to
// the host's defaults where the host has one).
struct CodegenHostConfig {
    const char* display_name;
    const char* project_root_env;       // names the variable that names the project root
    const char* build_dir_env;          // names the variable that names the build folder
    const char* force_setup_env;        // names the variable that forces the setup wizard
    const char* cli_relpath;            // generator script, relative to the project root
    const char* root_marker;            // file that marks a project root
    const char* game_toml;              // title configuration handed to the generator
    const char* generated_marker;       // present once the game's generated code exists
    const char* build_dir_name;         // preferred build folder under the root
    const char* cmake_target;           // build target (names the executable-name file)
    const char* exe_basename;           // base name of the built executable
    const char* note_setup_exe;         // not read by this program
    const char* note_generate_rebuild;  // wizard text when a rebuild is possible
    const char* note_generate_only;     // wizard text without a build folder
};

constexpr size_t kHostRootMaxChars = 1023;
constexpr size_t kHostPathMaxChars = 1099;
constexpr size_t kHostJoinMaxChars = 1199;
constexpr size_t kHostToolPathMaxChars = 1399;
constexpr int kHostMaxDiscs = 8;

extern const CodegenHostConfig* g_cfg;
extern int g_ready;               // the project and its game.toml were found
extern int g_relaunch_is_helper;  // the relaunch starts the deferred helper
extern std::string g_display, g_cmake_target, g_exe_basename;
extern std::string g_project_root;  // kept exactly as found
extern std::string g_cli_path, g_game_toml, g_python, g_cmake, g_build_dir, g_exe_path, g_helper_path;
extern std::string g_toolchain_bin;      // bin folder of the active pack, as last resolved
extern std::string g_cli_toolchain_bin;  // a bin folder announced by the generator or an activation
extern std::string g_tc_repair_note;     // toolchain repair note for the player
extern std::string g_loop_breaker_note;
// The disc roster read from game.toml (g_num_discs: 0, or 2 to 8).
extern std::string g_disc_paths[kHostMaxDiscs];
extern VelmorLauncherCDisc g_disc_roster[kHostMaxDiscs];
extern int g_num_discs;
// The wizard's stored choices.
extern std::string g_wizard_bios;   // full path, empty for none
extern int g_wizard_bios_explicit;  // a BIOS choice (an empty one included) was stored
extern std::string g_wizard_discs[kHostMaxDiscs];
extern int g_wizard_disc_count;     // 1-based index of the last non-empty entry

// Clears every text, flag, count and the environment overlay, and takes cfg
// as the configuration in use (copying its display name, target and base
// name).
void setup_host_reset(const CodegenHostConfig* cfg);

// The value the host's children see for name: the host's own value when it
// set one, else the program's environment. *set (when given) tells whether
// the variable is set at all.
std::string host_env_get(const char* name, bool* set = nullptr);
// Sets the host's own value of name for its children.
void host_env_set(const char* name, const std::string& value);
// The whole environment of a child of the host ("NAME=value" entries).
std::vector<std::string> host_child_env();
