// Netplay hooks (stub bodies until netplay lands).
#include "net/netplay/netplay.h"

int psx_netplay_active() { return 0; }
void psx_netplay_pump() {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
int psx_netplay_is_resimulating() { return 0; }
