// Launch readiness (see launcher_readiness.h). Every answer is a pure
// function of the model so that buttons can ask it each frame.
#include "launcher/launcher_readiness.h"

#include <cstring>

#include "launcher/launcher_discs.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/velmor_launcher_c.h"

namespace {

// Combines flags and texts already in the model into yes or no answers, with small helpers for the
// checks the questions share. The tests run as early refusals, and a null model gets false. Disc
// media are judged by disc_status, other media by separate rules. Only
// launcher_model_finish_setup() changes the model, after asking launcher_model_can_finish_setup().
bool disc_media(const LauncherModel* m) { return m->profile && m->profile->disc_media; }
// A disc the host did not refuse: neither none (0) nor not accepted (3).
bool disc_acceptable(const LauncherModel* m) { return m->disc_status != 0 && m->disc_status != 3; }
// Reads the "--" placeholder in the size text instead of touching the disk, so the placeholder
// must stay the same wherever that text is written.
bool file_missing(const LauncherModel* m) { return std::strcmp(m->rom_size_text, "--") == 0; }

bool any_supported_dump(const LauncherModel* m) {
    const auto* rows = static_cast<const VelmorLauncherCRomFingerprint*>(m->rom_fingerprints);
    if (!rows) return false;
    for (int i = 0; i < m->rom_fingerprint_count; ++i)
        if (rows[i].supported) return true;
    return false;
}

}  // namespace

bool launcher_model_can_launch(const LauncherModel* m) {
    if (!m || !m->rom_set || file_missing(m)) return false;
    if (m->rom_patch_offered && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return false;
    if (disc_media(m)) {
        if (!disc_acceptable(m)) return false;
    } else {
        // The verdict counts only if the build has something to compare with. With no checksum and
        // no supported dump listed, an unverified image may launch.
        const bool checked = m->rom_crc32_set || m->rom_sha256_count || m->rom_sha1_count || any_supported_dump(m);
        if (checked && m->rom_verdict != 1) return false;
    }
    if (m->uses_bios && !m->bios_usable) return false;
    return !m->job_running;
}

bool launcher_model_can_open_mods(const LauncherModel* m) {
    if (!m || m->regional_handoff || m->job_running) return false;
    if (!disc_media(m)) return true;
    // Stricter than Play, which lets through any status other than 0 and 3.
    return m->rom_set && m->rom_path[0] && m->disc_status == 1;
}

bool launcher_model_netplay_disc_ok(const LauncherModel* m) {
    if (!m || !m->netplay_offered) return false;
    if (!disc_media(m)) return true;
    return m->rom_set && m->disc_status == 1 && m->disc_netplay_ok != 0 && m->disc_fingerprint[0];
}

bool launcher_model_can_finish_setup(const LauncherModel* m) {
    if (!m || m->job_running) return false;
    if (!m->rom_set || !m->rom_path[0]) return false;
    if (m->uses_bios && !m->bios_usable) return false;
    // Applies to sets only: with three discs and two ready the answer is no, while a single disc
    // skips the count.
    if (m->disc_count > 1 && launcher_model_discs_ready_count(m) != m->disc_count) return false;
    if (m->setup_required && !m->sources_generated) return false;
    if (disc_media(m)) {
        if (!disc_acceptable(m)) return false;
        if (m->netplay_offered && !m->disc_netplay_ok) return false;
    }
    return true;
}

void launcher_model_finish_setup(LauncherModel* m) {
    if (!launcher_model_can_finish_setup(m)) return;
    // Saved before the wizard closes and the job texts are emptied.
    lm_persist_setup_sidecars(m);
    m->setup_wizard_open = false;
    m->job_status[0] = '\0';
    m->job_result[0] = '\0';
}

bool launcher_model_setup_media_confirm_only(const LauncherModel* m) {
    return m && m->setup_wizard_enabled && !m->setup_required && (m->prepare_generate || m->prepare_disc);
}
