// The launcher-side netplay preferences (see ae_np_settings.h).
#include "launcher/netplay/ae_np_settings.h"

int g_lnch_lobby_input_delay = 6;
int g_lnch_lobby_input_prediction = 10;
int g_lnch_rollback = 1;
int g_lnch_guest_memcard = 1;
int g_lnch_lan_guest_memcard_allow = 1;
