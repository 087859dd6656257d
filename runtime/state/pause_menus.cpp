// The menus are not built yet: neither loop has anything to run.
#include "runtime/state/pause_menus.h"

void savestate_menu_host_pause_loop() {}
void rewind_host_pause_loop() {}
