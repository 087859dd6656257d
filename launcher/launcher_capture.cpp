// Starting the binding captures (see launcher_capture.h).
#include "launcher/launcher_capture.h"

#include "launcher/launcher_model.h"

#include <algorithm>

namespace {

int button_count(const LauncherModel* m) {
    return m->profile ? std::clamp(m->profile->pad_button_count, 0, kLauncherBindButtons) : 12;
}

}  // namespace

void launcher_model_begin_capture(LauncherModel* m, int button) {
    if (!m || button < 0 || button >= button_count(m)) return;
    m->capture_button = button;
    m->capture_active = true;
    m->capture_slot = 0;
    m->capture_accepts_mouse = true;
    m->capture_pad = false;
    m->capture_assist = false;
    m->hotkey_capture_active = false;
    m->camera_capture_active = false;
}

void launcher_model_begin_pad_capture(LauncherModel* m, int button) {
    if (!m) return;
    if (button >= 0 && button < button_count(m)) {
        launcher_model_begin_capture(m, button);
        m->capture_pad = true;
    } else if (m->capture_active) {
        m->capture_pad = true;
    }
}

void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey) {
    if (!m || hotkey < 0 || hotkey >= kLauncherHotkeys) return;
    m->capture_active = false;
    m->camera_capture_active = false;
    m->hotkey_capture_active = true;
    m->hotkey_capture_index = hotkey;
}
