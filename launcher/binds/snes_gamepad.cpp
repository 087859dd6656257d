// Do-nothing bodies of the SNES gamepad configuration; the launcher's input
// sources and capture work builds them. The map reads as its defaults.
#include "launcher/binds/snes_gamepad.h"

#include <cstring>

#include "launcher/binds/binds_text.h"

const int kSnesUiToGamepadConfig[kSnesGamepadControls] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

void snes_gamepad_read_config_order(int, char names[kSnesGamepadControls][48]) {
    static const char* const kDefaults[kSnesGamepadControls] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight",
                                                                "Back",   "Start",    "B",        "A",
                                                                "Y",      "X",        "Lb",       "Rb"};
    if (!names) return;
    for (int i = 0; i < kSnesGamepadControls; ++i) binds_text::copy(names[i], 48, kDefaults[i]);
}
void snes_gamepad_write_config_order(int, const char[kSnesGamepadControls][48]) {}
void snes_gamepad_reset_player(int) {}
void snes_gamepad_set_button(LauncherModel*, int, int, int, int, int) {}
void snes_gamepad_label(const char* name, char out[32]) {
    if (out) binds_text::copy(out, 32, name && *name ? name : "(unbound)");
}
int snes_profile_get(const char*, const char*, char* out, int size) {
    if (out && size > 0) out[0] = '\0';
    return 0;
}
