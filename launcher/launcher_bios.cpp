// The BIOS choice (see launcher_bios.h): the host's verdict on the chosen
// image, kept in the model so the buttons can ask it every frame.
#include "launcher/launcher_bios.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_discs.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/velmor_launcher_c.h"

namespace {

// Runs the host's check on one path: -1 without a verifier, else its
// answer. The record's `bios_status` slot takes a text buffer, not a
// verdict record (other consoles' hosts fill it), so only `bios_verify`
// gives a verdict here.
int host_verify(const LauncherModel* m, const char* path, VelmorLauncherCBiosVerify* out) {
    // Cleared first, so that callers read zeros and not stack contents when there is no verifier
    // or it leaves fields unset.
    std::memset(out, 0, sizeof *out);
    if (m->bios_verify) return m->bios_verify(path, out) ? 1 : 0;
    return -1;
}

// The path made absolute (kept as given when that fails), cut to 511
// characters. Names compare exactly: on this platform two names differing in
// case are two files.
std::string absolute_path(const char* path) {
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing.
    std::string abs = std::filesystem::absolute(path, ec).string();
    if (ec || abs.empty()) abs = path;
    if (abs.size() > 511) abs.resize(511);
    return abs;
}

void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// A switch that needs no confirmation is done: forget any pending trial,
// verify again and let bios.cfg follow the choice.
void finish_switch(LauncherModel* m) {
    // The caller must already have stored the new path in settings.bios_path, because the refresh
    // below verifies whatever stands there.
    m->bios_confirm_path[0] = '\0';
    m->bios_switch_pending = false;
    m->previous_bios_path[0] = '\0';
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

}  // namespace

// Rebuilds all the BIOS flags and the status text from settings.bios_path. Everything is cleared
// first, so nothing from an earlier path or a rejected pick survives, and each early return leaves
// the flags it did not set at false.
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
    // Without a verifier only presence is checked: an empty path means the built-in BIOS, and a
    // named file counts as usable if it opens.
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
    // The host filled this buffer, so it is terminated here before being printed as a string.
    r.status_text[sizeof r.status_text - 1] = '\0';
    m->bios_bypassed = r.bypassed != 0;
    // A bypass makes the BIOS usable even when the host did not mark it so.
    m->bios_usable = r.bypassed || r.usable;
    m->bios_warning = r.warning != 0;
    std::snprintf(m->bios_status_text, sizeof m->bios_status_text, "%s", r.status_text);
    // Preparation is recorded only for a chosen image; with an empty path the flag stays false
    // whatever the host answered. The default text appears only if the host gave none and the
    // model has no bios_name.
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
    // Each early return covers a case where the BIOS is not what holds Play back: a running job,
    // no game file, a disc that is not accepted, or the built-in BIOS.
    if (!m || !m->uses_bios || m->job_running) return false;
    if (!m->rom_set || std::strcmp(m->rom_size_text, "--") == 0) return false;
    if (m->profile && m->profile->disc_media && (m->disc_status == 0 || m->disc_status == 3)) return false;
    if (!m->settings.bios_path[0]) return false;
    // With bios_name set, only the need for preparation decides. Without it, an image that is
    // merely unusable blocks too.
    if (m->bios_name || m->bios_needs_prepare) return m->bios_needs_prepare;
    return !m->bios_usable;
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = true;
}

// A pick ends in one of four ways: stored at once, rejected with the old path kept, held for the
// confirmation dialog, or tried straight away inside the wizard. Only the first goes through
// finish_switch and is persisted here.
void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    const std::string candidate = path && path[0] ? absolute_path(path) : std::string();
    char* bios = m->settings.bios_path;
    const size_t bios_size = sizeof m->settings.bios_path;
    // Picking the current choice again does nothing, not even a new verification. The candidate is
    // already absolute here, so it is compared in that form.
    if (candidate.empty() ? !bios[0] : candidate == bios) return;
    VelmorLauncherCBiosVerify r;
    const int answer = host_verify(m, candidate.c_str(), &r);
    // Without a verifier there is no verdict to wait for, and the return to the built-in BIOS is
    // accepted whatever the host answered.
    if (answer < 0 || candidate.empty()) {
        copy_text(bios, bios_size, candidate.c_str());
        finish_switch(m);
        return;
    }
    r.status_text[sizeof r.status_text - 1] = '\0';
    // A failed check is turned into "not usable, needs preparation", so it passes both tests below
    // and reaches the confirmation or the wizard trial instead of being rejected.
    if (answer == 0) {
        std::memset(&r, 0, sizeof r);
        copy_text(r.status_text, sizeof r.status_text, "BIOS verification failed.");
        r.needs_prepare = 1;
    }
    if (r.usable && !r.needs_prepare) {
        copy_text(bios, bios_size, candidate.c_str());
        finish_switch(m);
        return;
    }
    // settings.bios_path is untouched here. The message and bios_rejected last until the next
    // refresh clears them.
    if (!r.usable && !r.needs_prepare) {
        copy_text(m->bios_status_text, sizeof m->bios_status_text,
                  r.status_text[0] ? r.status_text : "That file is not a usable BIOS.");
        m->bios_rejected = true;
        return;
    }
    // Only candidates that need preparation get this far, including those the host also calls
    // usable.
    copy_text(m->bios_confirm_path, sizeof m->bios_confirm_path, candidate.c_str());
    copy_text(m->bios_status_text, sizeof m->bios_status_text,
              r.status_text[0] ? r.status_text
                               : "This retail BIOS is not compiled into the current build. Generate & rebuild to add it "
                                 "(or Use OpenBIOS).");
    if (!m->setup_wizard_open) {
        m->bios_confirm_open = true;
        return;
    }
    // Inside the wizard there is no dialog: the candidate is tried at once
    // and the wizard's steps keep it or put the saved path back.
    if (!m->bios_switch_pending) copy_text(m->previous_bios_path, sizeof m->previous_bios_path, bios);
    // The saved path is recorded on the first trial only. Starting from A and trying B, then C,
    // previous_bios_path still holds A, so the wizard can go back to it.
    copy_text(bios, bios_size, candidate.c_str());
    m->bios_switch_pending = true;
    // The refresh wipes the status text, so the message is set aside and put back if the new
    // verdict brings none.
    char kept[256];
    copy_text(kept, sizeof kept, m->bios_status_text);
    launcher_model_refresh_bios_status(m);
    if (!m->bios_status_text[0]) copy_text(m->bios_status_text, sizeof m->bios_status_text, kept);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
    if (!m) return;
    m->bios_confirm_open = false;
    m->bios_confirm_path[0] = '\0';
    // The flag is used up here, so a later cancel does not reopen the wizard again.
    if (m->setup_after_bios) {
        m->setup_after_bios = false;
        m->setup_wizard_open = true;
    }
    // Replaces the candidate's message with the status of the path still in the settings.
    launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
    if (!m) return;
    m->bios_play_prompt_open = false;
    // An empty path takes the normal route, which verifies and persists the change, or returns
    // early if the built-in BIOS is already chosen.
    launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = false;
}

bool launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
    return m && m->setup_wizard_enabled && m->uses_bios && m->settings.bios_path[0] && m->bios_needs_prepare;
}

// Reports the first obstacle found. Null also comes back when no regeneration is needed, so
// callers must ask launcher_model_setup_needs_bios_regen to tell the two apart.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
    if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
    if (m->job_running) return "Wait for the current job to finish";
    // With a host callback for BIOS preparation, the project and disc conditions below do not
    // apply.
    if (m->bios_prepare) return nullptr;
    if (!m->prepare_generate && !m->prepare_disc) return "Generate is unavailable (project/SDK not found)";
    if (!m->rom_set || !m->rom_path[0] || std::strcmp(m->rom_size_text, "--") == 0) return "Select a disc image first";
    if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count) return "Locate every disc of the set first";
    if (m->profile && m->profile->disc_media && (m->disc_status == 0 || m->disc_status == 3))
        return "Disc image not accepted";
    return nullptr;
}

// Says only that preparation can be offered; it does not look at whether the chosen BIOS needs it.
bool launcher_model_bios_prepare_available(const LauncherModel* m) {
    return m && m->setup_wizard_enabled && m->bios_prepare;
}

// As with the button and note texts below, null and empty both fall back to the default, so the
// result is never null. The host's string is returned itself, not a copy.
const char* launcher_model_bios_prepare_title(const LauncherModel* m) {
    return m && m->bios_prepare_title && m->bios_prepare_title[0] ? m->bios_prepare_title : "Prepare this BIOS";
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
    return m && m->bios_prepare_button && m->bios_prepare_button[0] ? m->bios_prepare_button : "Prepare BIOS";
}

const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
    return m && m->bios_prepare_note && m->bios_prepare_note[0]
               ? m->bios_prepare_note
               : "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
                 "machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
}
