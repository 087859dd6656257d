// The disc tray and its menu are not built: the menu never opens and disc
// changes are refused.
#include "runtime/host/host_disc_tray.h"

int psx_runtime_menu_open() { return 0; }
int psx_runtime_menu_is_open() { return 0; }
void runtime_menu_host_loop() {}
int psx_disc_tray_cycle(int, int) { return 1; }
int psx_disc_tray_auto_poll(int, int) { return -1; }
