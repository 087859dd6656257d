// The player's netplay identity: the display name and lobby URL kept in the
// user settings file, and the account client kept on the lobby in use.
//
// Built so far: the interface. Saving the identity and synchronising the
// account arrive with the account sign-in; until then both do nothing.
// Launcher thread only.
#pragma once

// Saves the player name and the lobby URL (each only when non-empty) into
// the user settings file.
void ae_np_save_identity(const char* player_name, const char* lobby_url);
// Points the account client at the lobby of this URL (once per URL).
void velmor_netplay_account_sync(const char* lobby_url);
