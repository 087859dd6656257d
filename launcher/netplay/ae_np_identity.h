// The player's netplay identity: the display name and lobby URL kept in the
// user settings file, and the account client kept on the lobby in use; with
// the two small path and text helpers the hand-off answer shares.
// Launcher thread only.
#pragma once
#include <cstddef>
#include <string>

// The user settings file ("" when the host has none: nothing is saved) and
// the program path the executable's folder is found from; set by the host
// at start-up.
extern std::string g_lnch_settings_path;
extern std::string g_lnch_argv0;

// Saves the player name and the lobby URL (each only when non-empty) into
// the user settings file; a file that cannot be parsed is left untouched.
void ae_np_save_identity(const char* player_name, const char* lobby_url);
// Points the account client at the lobby of this URL (once per URL).
void velmor_netplay_account_sync(const char* lobby_url);
// The executable's folder joined with name into out: 1, or 0 (nothing
// written) when it does not fit in size.
int ae_np_exe_dir_path(void* user, const char* name, char* out, size_t size);
// Appends value to text as a JSON string: bytes 0..31 become spaces, '"'
// and '\' are escaped, every other byte is copied.
void ae_np_json_escaped(std::string* text, const char* value);
