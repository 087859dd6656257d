// The launcher-side netplay preferences (see ae_np_settings.h).
#include "launcher/netplay/ae_np_settings.h"

// Defines the storage behind the launcher's netplay preferences, giving each number its starting
// value and leaving the strings empty. Nothing here checks a range, so code that writes one must
// keep it; the input delay's 6 lies within 2..20.
int g_lnch_lobby_input_delay = 6;
int g_lnch_lobby_input_prediction = 10;
int g_lnch_force_turn = 0;
int g_lnch_force_input_relay = 0;
int g_lnch_relay_host = 1;
int g_lnch_relay_via_ice = 1;
int g_lnch_rollback = 1;
int g_lnch_multitap_analog = 1;
int g_lnch_guest_memcard = 1;
int g_lnch_lan_guest_memcard_allow = 1;
int g_lnch_host_max_slots = 2;
int g_lnch_game_players = 2;
std::string g_lnch_lobby_url;
int g_lnch_list_scope = 0;
int g_netplay_content_negotiation = 0;
int g_force_digital_pads = 0;
std::string g_lnch_netplay_game_name;
std::string g_session_disc_fp;
std::string g_launcher_disc_path;
