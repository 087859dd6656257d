// The BIOS choice (see launcher_bios.h): the host's verdict on the chosen
// image, kept in the model so the buttons can ask it every frame.
#include "launcher/launcher_bios.h"

#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/velmor_launcher_c.h"

namespace {

// Runs the host's check on one path: -1 without a verifier, else its
// answer. The record's `bios_status` slot takes a text buffer, not a
// verdict record (other consoles' hosts fill it), so only `bios_verify`
// gives a verdict here.
int host_verify(const LauncherModel* m, const char* path, VelmorLauncherCBiosVerify* out) {
    std::memset(out, 0, sizeof *out);
    if (m->bios_verify) return m->bios_verify(path, out) ? 1 : 0;
    return -1;
}

}  // namespace

void launcher_model_refresh_bios_status(LauncherModel* m) {
    if (!m) return;
    m->bios_usable = m->bios_warning = m->bios_needs_prepare = m->bios_bypassed = m->bios_rejected = false;
    m->bios_status_text[0] = '\0';
    if (!m->uses_bios) {
        m->bios_usable = true;
        return;
    }
    const char* path = m->settings.bios_path;
    VelmorLauncherCBiosVerify r;
    const int answer = host_verify(m, path, &r);
    if (answer < 0) {
        if (!path[0]) {
            m->bios_usable = true;
            std::snprintf(m->bios_status_text, sizeof m->bios_status_text, "Using OpenBIOS.");
        } else if (FILE* f = std::fopen(path, "rb")) {
            std::fclose(f);
            m->bios_usable = true;
        } else {
            std::snprintf(m->bios_status_text, sizeof m->bios_status_text, "BIOS file not found.");
        }
        return;
    }
    if (answer == 0) {
        std::snprintf(m->bios_status_text, sizeof m->bios_status_text, "BIOS verification failed.");
        return;
    }
    r.status_text[sizeof r.status_text - 1] = '\0';
    m->bios_bypassed = r.bypassed != 0;
    m->bios_usable = r.bypassed || r.usable;
    m->bios_warning = r.warning != 0;
    std::snprintf(m->bios_status_text, sizeof m->bios_status_text, "%s", r.status_text);
    if (path[0]) {
        m->bios_needs_prepare = r.needs_prepare != 0;
    } else if (!r.status_text[0] && m->bios_usable && !m->bios_name) {
        std::snprintf(m->bios_status_text, sizeof m->bios_status_text, "Using OpenBIOS.");
    }
}

bool launcher_model_bios_applies(const LauncherModel* m) { return m && m->uses_bios && !m->bios_bypassed; }

bool launcher_model_bios_missing(const LauncherModel* m) {
    return m && m->uses_bios && !m->bios_bypassed && !m->bios_usable;
}

bool launcher_model_bios_blocks_play(const LauncherModel* m) {
    if (!m || !m->uses_bios || m->job_running) return false;
    if (!m->rom_set || std::strcmp(m->rom_size_text, "--") == 0) return false;
    if (m->profile && m->profile->disc_media && (m->disc_status == 0 || m->disc_status == 3)) return false;
    if (!m->settings.bios_path[0]) return false;
    if (m->bios_name || m->bios_needs_prepare) return m->bios_needs_prepare;
    return !m->bios_usable;
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = true;
}
