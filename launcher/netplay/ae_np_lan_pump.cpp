// The LAN lobby's message pump (see ae_np_lan_pump.h).
#include "launcher/netplay/ae_np_lan_pump.h"

void ae_np_lan_udp_pump() {}
