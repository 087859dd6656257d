// The launcher-side netplay preferences: process-wide settings that the
// netplay screens edit and that room creation, the LAN lobby's messages and
// launch planning read. Initial values as below; the title's player count
// overwrites g_lnch_game_players at start-up. The screens reach them only
// through the settings slots of the callback table (ae_np_callbacks.h),
// which keep them within their ranges. Launcher thread only.
#pragma once
#include <string>

extern int g_lnch_lobby_input_delay;       // 6; the lobby's input delay (frames), 2..20
extern int g_lnch_lobby_input_prediction;  // 10; frames predicted at most, 2..16
extern int g_lnch_force_turn;              // 0; every path through TURN
extern int g_lnch_force_input_relay;       // 0; inputs through the lobby's relay
extern int g_lnch_relay_host;              // 1; the host relays inputs for the guests
extern int g_lnch_relay_via_ice;           // 1; that relay runs over ICE
extern int g_lnch_rollback;                // 1; rollback wanted
extern int g_lnch_multitap_analog;         // 1; multitap pads in analog mode
extern int g_lnch_guest_memcard;           // 1; the host lets seat 2 bring its memory card
extern int g_lnch_lan_guest_memcard_allow; // 1; a LAN guest: the host's memory-card setting
extern int g_lnch_host_max_slots;          // 2; seats of a room this player hosts
extern int g_lnch_game_players;            // 2; the title's player count
extern std::string g_lnch_lobby_url;       // empty: the lobby client's default URL
// 0..2: online and LAN rooms, LAN rooms only, online rooms only.
extern int g_lnch_list_scope;
// The title negotiates mod content with its peers (mod offers and plans).
extern int g_netplay_content_negotiation;
// Pads are locked to digital mode: multitap analog is offered as off.
extern int g_force_digital_pads;
// What the lobby is told of the game: its name (the title's, set with the
// game information), the disc fingerprint of the chosen disc (64 hex digits,
// empty unknown) and the disc image the mod plan is resolved for.
extern std::string g_lnch_netplay_game_name;
extern std::string g_session_disc_fp;
extern std::string g_launcher_disc_path;
