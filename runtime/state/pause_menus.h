// The save-state menu and the rewind browser as pause loops: each runs
// nested in the host frame until its menu closes, polling events and
// presenting the held frame itself.
#pragma once

void savestate_menu_host_pause_loop();
void rewind_host_pause_loop();
