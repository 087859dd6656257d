// LAN room browsing (see ae_np_lan_browse.h).
#include "launcher/netplay/ae_np_lan_browse.h"

int g_lnch_lan_latency_ms = -1;
