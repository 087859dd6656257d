// The built-in in-game menu provider is not part of this build: there is no
// table, so the menu host attaches nothing of its own and the fallback disc
// menu serves disc changes.
#include "runtime/host/host_menu_psx.h"

const PsxMenuProvider* velmor_ui_psx_menu_provider() { return nullptr; }
void velmor_ui_psx_menu_input(unsigned) {}
