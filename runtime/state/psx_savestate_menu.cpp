#include "runtime/state/psx_savestate_menu.h"

#include <cstdio>
#include <cstring>

namespace {

int s_open = 0;
int s_slot = 0;
char s_unavailable[96] = {};

}  // namespace

int psx_savestate_menu_set_state(int open, int slot) {
    if (slot < 0) slot = 0;
    if (slot >= kSavestateMenuSlots) slot = kSavestateMenuSlots - 1;
    open = open ? 1 : 0;
    if (open == s_open && slot == s_slot) return 0;
    s_open = open;
    s_slot = slot;
    return 1;
}

int psx_savestate_menu_set_unavailable(const char* text) {
    if (!text) text = "";
    char next[sizeof s_unavailable];
    std::snprintf(next, sizeof next, "%s", text);
    if (std::strcmp(next, s_unavailable) == 0) return 0;
    std::memcpy(s_unavailable, next, sizeof next);
    return 1;
}

int psx_savestate_menu_is_open() { return s_open; }
int psx_savestate_menu_slot() { return s_slot; }
const char* psx_savestate_menu_unavailable() { return s_unavailable; }

void psx_savestate_menu_reset_for_test() {
    s_open = 0;
    s_slot = 0;
    s_unavailable[0] = 0;
}
