// The two memory-card slots and the multitap: each slot's card file, its
// enabled flag and what the host's inspection found on it (the used
// blocks), new blank cards, whether the multitap and its analog mode can be
// offered, how many player rows the screens show and how many players a
// netplay room may hold.
//
// Slots are 0 and 1; other slots are ignored. Main thread only; every
// operation takes the model first.
#pragma once
#include <cstdint>

struct LauncherModel;

// Stores a slot's card path (null counts as empty, at most 511 characters)
// and inspects the card through the host's memory-card callback.
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* model, int slot);
// Bit i set: block i + 1 of the slot's card is in use. Without an
// inspection result a card just created, or any card while the host can
// inspect, shows empty; with no way to inspect at all, a fixed preview.
// A profile's own card check leaves its mask in the model.
uint16_t launcher_model_memcard_blocks_used(LauncherModel* model, int slot);
// The slot's card file (its own path, else the host's card folder's
// cardN.mcd) exists but is no card image the game can plug in: shorter
// than a card. The game leaves such a card unplugged.
bool launcher_model_memcard_damaged(const LauncherModel* model, int slot);
// Writes a blank formatted card at path (never over an existing file) and
// puts it in the slot; on failure nothing changes.
void launcher_model_new_memcard(LauncherModel* model, int slot, const char* path);
// The blank card file: 0 on success, -1 on any failure (null or empty path,
// the file exists or cannot be created, a short write, flush or close
// error). A file it created is removed again when a later step fails.
int velmorui_memcard_format_file(const char* path);

// Multitap: only for PlayStation games of more than two players.
bool launcher_model_multitap_available(const LauncherModel* model);
bool launcher_model_multitap_enabled(const LauncherModel* model);
// Flips the multitap; a current player beyond the rows now shown becomes
// the last one shown.
void launcher_model_toggle_multitap(LauncherModel* model);
bool launcher_model_multitap_analog_available(const LauncherModel* model);
bool launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);
// Player rows: the game's count (1..8), held to 2 on the PlayStation
// without the multitap.
int launcher_model_visible_player_count(const LauncherModel* model);
// Players a netplay room may hold (2..8); linked is the room-size slot's flag.
int launcher_model_netplay_room_max_players(const LauncherModel* model, int linked);
