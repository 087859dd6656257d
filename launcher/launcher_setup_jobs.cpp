// The setup requests (see launcher_setup_jobs.h).
#include "launcher/launcher_setup_jobs.h"

#include <string_view>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"

namespace {

// Taking the array by reference lets N be deduced, so the bound passed to safe_copy is the field's
// real size. A plain char pointer does not compile here.
template <size_t N>
void set_text(char (&field)[N], const char* text) {
    safe_copy(field, N, text);
}

// Null and "" both select the fallback. The result is one of the two pointers passed in, not a
// copy, so it lives as long as that argument does.
const char* host_or(const char* host, const char* fallback) { return host && host[0] ? host : fallback; }

bool has_prepare(const LauncherModel* m) { return m->prepare_generate || m->prepare_disc; }

// The shared start: the job fields' texts, then the worker.
void start(LauncherModel* m, int kind, const char* input, const char* title, const char* status, int mode = 0,
           const char* zip = nullptr) {
    // The texts are written before the worker is started, so the progress modal has them from its
    // first frame. An empty title is allowed: the modal then shows the host's prepare label, or
    // "Setup".
    set_text(m->job_title, title);
    set_text(m->job_status, status);
    lm_start_prep_job(m, kind, input, mode, zip);
}

// Skipping hides the update without clearing toolchain_has_update. The wizard's Back button resets
// the skip flag, which brings the offer back.
bool update_pending(const LauncherModel* m) { return m->toolchain_has_update && !m->toolchain_update_skipped; }

void use_existing_toolchain(LauncherModel* m) {
    // Step 1 is the media page. Clearing job_result drops an earlier refusal, which would
    // otherwise still show there in red.
    m->toolchain_ok = true;
    m->setup_wizard_step = 1;
    set_text(m->job_status, "Using existing portable toolchain.");
    m->job_result[0] = '\0';
}

// What follows an accepted retail BIOS: prepare it, or regenerate with it,
// or send the player back to the wizard.
void bios_follow_up(LauncherModel* m) {
    // With the wizard disabled there is nowhere to continue, so the switch is handed to the
    // rollback and the wish to resume setup is dropped.
    if (!m->setup_wizard_enabled) {
        lm_roll_back_bios_switch(m);
        m->setup_after_bios = false;
        return;
    }
    // All three dialogs close first, because most paths below start a job. The branches that still
    // need the player reopen the wizard on the right page.
    m->setup_wizard_open = false;
    m->bios_confirm_open = false;
    m->bios_play_prompt_open = false;
    // A host that can prepare a BIOS by itself takes precedence: the toolchain and the disc are
    // not looked at on this path.
    if (m->bios_prepare && m->settings.bios_path[0]) {
        launcher_model_begin_bios_prepare(m);
        return;
    }
    if (m->build_dir_resolved) {
        // The host is asked again because toolchain_ok may be out of date. A positive answer sets
        // the flag; a negative one matters only if the flag was not set either.
        if (m->toolchain_is_ready && m->toolchain_is_ready()) {
            m->toolchain_ok = true;
        } else if (!m->toolchain_ok) {
            // Without a toolchain, a player in the middle of setup lands on the build tools page
            // (step 0). Otherwise the wizard stays closed and the switch is rolled back.
            if (m->setup_after_bios || m->setup_required) {
                m->setup_wizard_open = true;
                m->setup_wizard_step = 0;
                m->setup_after_bios = false;
            } else {
                lm_roll_back_bios_switch(m);
            }
            return;
        }
    }
    // Regenerating needs an accepted image, its path and one of the two prepare callbacks. If one
    // is missing, control falls through to the media page at the end.
    if (m->rom_set && m->rom_path[0] && has_prepare(m)) {
        lm_persist_setup_sidecars(m);
        launcher_model_start_prepare_disc(m, m->rom_path);
        return;
    }
    lm_roll_back_bios_switch(m);
    m->setup_wizard_open = true;
    m->setup_wizard_step = 1;
    m->setup_after_bios = false;
}

}  // namespace

void launcher_model_start_prepare_disc(LauncherModel* m, const char* disc_path) {
    if (!m || m->job_running || !has_prepare(m) || !disc_path || !disc_path[0]) return;
    // The chosen disc may be the very buffer passed in: copy it first.
    char path[512];
    safe_copy(path, sizeof path, disc_path);
    // string_view makes this a comparison of contents, not addresses. An image that is already
    // selected is not set a second time.
    if (!m->rom_path[0] || std::string_view(m->rom_path) != path) launcher_model_set_rom(m, path);
    lm_persist_setup_sidecars(m);
    start(m, kPrepJobPrepare, path, "", host_or(m->generate_progress, "Preparing disc image…"));
}

void launcher_model_start_rebuild(LauncherModel* m) {
    if (!m || m->job_running || !m->rebuild_game) return;
    // This follows the job and callback checks, so the message appears only when the missing image
    // is the sole obstacle.
    if (!m->rom_path[0]) {
        set_text(m->job_result, "Select a ROM before rebuilding.");
        return;
    }
    m->job_title[0] = '\0';
    launcher_model_begin_rebuild_locked(m);
}

void launcher_model_request_pgo_optimize(LauncherModel* m) {
    if (!m || m->job_running || !m->pgo_optimize) return;
    // This only opens the question; the job starts in launcher_model_pgo_confirm_accept.
    m->pgo_confirm_open = true;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
    if (m) m->pgo_confirm_open = false;
}

void launcher_model_pgo_confirm_accept(LauncherModel* m) {
    // The request's conditions are tested again, since a job may have started while the question
    // was open. In that case the dialog stays open.
    if (!m || m->job_running || !m->pgo_optimize) return;
    // Closed before the disc check, so a refusal also leaves the dialog and shows its reason in
    // job_result.
    m->pgo_confirm_open = false;
    if (!m->rom_path[0]) {
        set_text(m->job_result, "Select a disc image before optimizing FMV.");
        return;
    }
    start(m, kPrepJobPgo, m->rom_path, "Optimize FMV Playback",
          host_or(m->pgo_progress, "Optimizing FMV (instrument → train → rebuild)…"));
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
    if (!m || m->job_running || !m->fmv_timing_optimize) return;
    m->fmv_timing_confirm_open = true;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
    if (m) m->fmv_timing_confirm_open = false;
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running || !m->fmv_timing_optimize) return;
    m->fmv_timing_confirm_open = false;
    if (!m->rom_path[0]) {
        set_text(m->job_result, "Select a disc image before applying FMV timing.");
        return;
    }
    start(m, kPrepJobFmvTiming, m->rom_path, "Apply FMV Timing Opt",
          host_or(m->fmv_timing_progress, "Regenerating sources and rebuilding…"));
}

void launcher_model_begin_bios_prepare(LauncherModel* m) {
    // An empty path means no retail BIOS is chosen, so there is nothing to prepare.
    if (!m || m->job_running || !m->bios_prepare || !m->settings.bios_path[0]) return;
    start(m, kPrepJobBiosPrepare, m->settings.bios_path, host_or(m->bios_prepare_title, "Prepare this BIOS"),
          host_or(m->bios_prepare_progress, "Compiling your BIOS for this build…"));
}

bool launcher_model_can_advance_toolchain(const LauncherModel* m) {
    // Builds without a resolved build directory have no toolchain step, so nothing holds them
    // back.
    if (!m || !m->build_dir_resolved) return true;
    if (m->job_running) return false;
    // An installed toolchain is enough unless an update is pending. With an update pending, no
    // automatic download and no zip, the result is false and the player must pick a source or
    // skip.
    if (!update_pending(m) && m->toolchain_ok) return true;
    return m->toolchain_auto_download || m->toolchain_zip_path[0];
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
    // Skipping makes sense only with a working toolchain to keep; without one the install cannot
    // be bypassed.
    if (!m || !m->build_dir_resolved || !m->toolchain_ok || !m->toolchain_has_update) return;
    m->toolchain_update_skipped = true;
    m->setup_wizard_step = 1;
    set_text(m->job_status, "Keeping current toolchain — continue with BIOS and disc.");
    m->job_result[0] = '\0';
}

void launcher_model_start_ensure_toolchain(LauncherModel* m) {
    if (!m || m->job_running) return;
    if (!m->build_dir_resolved) {
        m->toolchain_ok = true;
        m->setup_wizard_step = 1;
        return;
    }
    // Read once, so that the checks, the title and the mode below agree with each other.
    const bool update = update_pending(m);
    if (!update && m->toolchain_ok) {
        use_existing_toolchain(m);
        return;
    }
    // Covers a toolchain that the host now finds although toolchain_ok was not set yet, which
    // avoids a needless install.
    if (!m->toolchain_ok && m->toolchain_is_ready && m->toolchain_is_ready() && !update) {
        use_existing_toolchain(m);
        return;
    }
    if (!m->ensure_toolchain) {
        set_text(m->job_result, "Toolchain install is not available in this build.");
        return;
    }
    const char* title = update ? "Updating build tools…" : "Installing build tools…";
    // Automatic download wins over a zip picked earlier. Mode 2 goes with an update and 1 with a
    // first install; the zip path below uses mode 0.
    if (m->toolchain_auto_download) {
        start(m, kPrepJobToolchain, "", title,
              update ? "Downloading toolchain update…" : "Downloading portable cmake/clang…", update ? 2 : 1);
    } else if (m->toolchain_zip_path[0]) {
        // The pack's programs run as soon as it is installed and nothing
        // vouches for a picked file: the player sees what it is first.
        if (!m->describe_toolchain_archive) {
            set_text(m->job_result, "Toolchain install is not available in this build.");
            return;
        }
        // Zeroed so that a host that fails without writing a reason leaves "", which selects the
        // general message.
        char message[256] = {};
        if (!m->describe_toolchain_archive(m->toolchain_zip_path, m->toolchain_confirm_sha256,
                                           sizeof m->toolchain_confirm_sha256, m->toolchain_confirm_runs,
                                           sizeof m->toolchain_confirm_runs, message, sizeof message)) {
            set_text(m->job_result, message[0] ? message : "Cannot read the toolchain zip.");
            return;
        }
        // The described path gets its own copy, so a later pick in toolchain_zip_path cannot
        // change which archive the player is confirming.
        set_text(m->toolchain_confirm_zip, m->toolchain_zip_path);
        m->toolchain_confirm_open = true;
    } else {
        set_text(m->job_result, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    }
}

void launcher_model_toolchain_confirm_accept(LauncherModel* m) {
    // Requires the open question, so a stray call cannot install an archive nobody confirmed.
    if (!m || !m->toolchain_confirm_open || m->job_running) return;
    m->toolchain_confirm_open = false;
    const char* title = update_pending(m) ? "Updating build tools…" : "Installing build tools…";
    start(m, kPrepJobToolchain, "", title, "Installing toolchain from zip…", 0, m->toolchain_confirm_zip);
    // Cleared after start has been given the pointer; clearing it earlier would pass an empty
    // path.
    m->toolchain_confirm_zip[0] = '\0';
}

void launcher_model_toolchain_confirm_cancel(LauncherModel* m) {
    if (!m) return;
    m->toolchain_confirm_open = false;
    m->toolchain_confirm_zip[0] = '\0';
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_confirm_open = false;
    // The old path must be saved before the next line overwrites it, or there would be nothing to
    // return to. The status refresh follows the new path, and the follow-up comes last because it
    // may start a job.
    set_text(m->previous_bios_path, m->settings.bios_path);
    set_text(m->settings.bios_path, m->bios_confirm_path);
    m->bios_switch_pending = true;
    launcher_model_refresh_bios_status(m);
    bios_follow_up(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
    if (!m || !m->setup_wizard_enabled || !m->settings.bios_path[0] || launcher_model_setup_bios_regen_blocker(m)) return;
    // Recorded even while a job runs, although the follow-up itself then does not start.
    // bios_follow_up reads it to decide whether the player returns to the wizard.
    if (m->setup_wizard_open) m->setup_after_bios = true;
    if (!m->job_running) bios_follow_up(m);
}

void launcher_model_bios_play_generate(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_play_prompt_open = false;
    bios_follow_up(m);
}
