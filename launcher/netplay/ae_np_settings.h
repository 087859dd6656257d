// The launcher-side netplay preferences: process-wide settings that the
// netplay screens edit and that room creation, the LAN lobby's messages and
// launch planning read. Initial values as below; the title's player count
// overwrites g_lnch_game_players at start-up.
//
// Built so far: the values themselves. The settings table through which
// the screens read and set them (with its clamps) is not built yet.
// Launcher thread only.
#pragma once

extern int g_lnch_lobby_input_delay;       // 6; the lobby's input delay (frames)
extern int g_lnch_lobby_input_prediction;  // 10; frames predicted at most
extern int g_lnch_rollback;                // 1; rollback wanted
extern int g_lnch_guest_memcard;           // 1; the host lets seat 2 bring its memory card
extern int g_lnch_lan_guest_memcard_allow; // 1; a LAN guest: the host's memory-card setting
