// Where the code-generation host finds its project and keeps the player's
// setup choices: the project root (a variable, a walk up from the working
// folder and from the program's folder, and the release layout in which a
// release unpacked below a "releases" folder finds its project in
// "src/current" beside it), the preflight that refuses a root in the
// temporary folder or one that cannot be written, the generator script,
// the build folder and executable, the disc roster of game.toml, and the
// one-line caches bios.cfg and disc.cfg in their four places. Also the
// small path and file helpers the whole host shares.
//
// State: the host's (setup_host.h). Discovery and the build paths run at
// start-up on the main thread; the persistence slots run on the launcher
// thread; the preflight and one more persistence run on the background job.
// Paths compare exactly, as this platform's file names do, and "/" is the
// only separator. Files that another run reads go through a temporary file
// and a rename.
#pragma once
#include <cstddef>
#include <string>

#include "runtime/platform/path_text.h"

// The configuration's text, or dflt when the field is null or empty.
const char* host_cfg_text(const char* field, const char* dflt);

// The folder part of path: trailing "/" dropped, then the last component,
// then the "/" before it; "." when nothing remains, "/" for a path in the
// top folder. False when the result is longer than cap characters.
bool dirname_copy(std::string* out, size_t cap, const std::string& path);
// folder + "/" + name ("/" left out when folder is empty or ends in one).
// False (and *out cleared) when the result is longer than cap characters.
bool join_path(std::string* out, const std::string& folder, const std::string& name,
               size_t cap = 1199);
// Creates path and every missing folder above it; true when it is a folder
// afterwards. Paths of 1,400 characters or more fail.
bool mkdir_p(const std::string& path);
// Replaces the file with value and a line feed (a null or empty value
// removes it; an empty path does nothing). True on success.
bool write_line_file(const std::string& path, const char* value);
// True when folder's full path is path's full path or a folder above it.
bool path_is_under_dir(const std::string& path, const std::string& folder);
// The full path of a path (made absolute, "." and ".." resolved; links are
// not followed): "" when path is empty.
std::string host_full_path(const std::string& path);
// Kinds of a path: a regular file or folder (links followed), or anything
// at all (a link itself counts, even a dangling one).
bool host_is_file(const std::string& path);
bool host_is_dir(const std::string& path);
bool host_entry_exists(const std::string& path);

// 1 when folder holds the root marker file and the generator script.
int looks_like_project_root(const std::string& folder);
// 1 with the generator script of root in *out (at most 1,099 characters).
int resolve_cli_path(const std::string& root, std::string* out);
// 1 with g_project_root set when a root is found.
int discover_project_root();
// 1 when the root may be used; 0 with the reason in msg (cut to size).
int host_preflight_project_root(char* msg, size_t size);
// Sets g_build_dir and g_exe_path; 1 when the executable path fits.
int resolve_build_paths();
// Reads the `discs` array of [game] in g_game_toml into g_disc_paths,
// g_disc_roster and g_num_discs (0 unless it lists 2 to 8 discs).
void load_game_toml_disc_roster();
// 1 with the full path of an existing file: path itself, or a relative path
// found under the project root or beside the executable.
int absolutize_existing_file(std::string* out, const std::string& path);
// The setup persistence slots: bios.cfg (written or, for "", removed) and
// disc.cfg in the project root, the working folder, beside the executable
// and in the build folder. A null BIOS leaves bios.cfg alone; an empty disc
// leaves disc.cfg alone.
void host_persist_setup(void* user, const char* disc, const char* bios);
void host_persist_setup_discs(void* user, const char* const* discs, int count, const char* bios);
// Writes (value non-empty) or removes the one-line file name beside exe.
void write_sidecar_near_exe(const std::string& exe, const char* name, const char* value);
