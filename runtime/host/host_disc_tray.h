// Disc tray and the fallback disc menu (the runtime menu).
#pragma once

// Opens the fallback disc menu; non-zero when it opened.
int psx_runtime_menu_open();
int psx_runtime_menu_is_open();
// Runs while the fallback menu is open, nested in the host frame.
void runtime_menu_host_loop();
// Changes the disc; 0 on success.
int psx_disc_tray_cycle(int disc_index, int origin);
// A mod's disc request: -1 when nothing was tried, else the change's result.
int psx_disc_tray_auto_poll(int requested, int armed);
