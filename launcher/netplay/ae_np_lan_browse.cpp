// LAN room browsing (see ae_np_lan_browse.h).
#include "launcher/netplay/ae_np_lan_browse.h"

int g_lnch_lan_latency_ms = -1;

bool ae_np_lan_browse_active() { return false; }
void ae_np_lan_browse_pump() {}
bool ae_np_lan_browse_take_file_pending() { return false; }
void ae_np_lan_file_promote_without_rtt() {}
void ae_np_lan_rescan() {}
