// Match launch planning (see ae_np_launch.h).
#include "launcher/netplay/ae_np_launch.h"

VelmorLauncherCNetplayLaunch g_lnch_pending_direct_launch = {};
int g_lnch_lan_session_id = 1;
int g_lnch_lan_guest_memcard_active = 0;

void ae_np_set_session_bios_token(const char*, uint32_t) {}
