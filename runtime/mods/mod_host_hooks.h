// What the mod runtime asks of the host, reached through hooks it owns: the
// host fills them from static initialisers of the files that keep the state
// (host_frame.cpp, host_pause.cpp), so the mod runtime includes no host
// header. A null hook means no host frame or HUD is linked; the call then
// does nothing, as nothing would run the frame hook or draw the HUD.
#pragma once

struct ModHostHooks {
  // Adds a function the host frame calls once per guest VBlank.
  void (*register_frame_hook)(void (*hook)());
  // Drops the HUD draw callback (it belongs to plugins that are gone).
  void (*clear_hud_draw)();
  // Fixes the display aspect at num:den (psx_mod_set_fixed_display_aspect).
  int (*set_fixed_display_aspect)(unsigned num, unsigned den);
};

extern ModHostHooks g_mod_host_hooks;
