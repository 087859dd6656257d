// The setup requests: the launcher-model operations the first-run setup
// wizard, the BIOS dialogs and the system panel call to start background
// jobs (launcher_jobs.h) — preparing or generating from a disc, rebuilding,
// the FMV optimisations with their confirmations, installing or updating
// the build toolchain, preparing a BIOS — and the follow-up after the player
// accepted a retail BIOS. Each checks that no job runs and that the host
// offered the matching callback; requests made while a job runs, or without
// the callback, are ignored. Refusals only write the model's job result.
//
// Main thread only; every operation does nothing for a null model.
#pragma once

struct LauncherModel;

void launcher_model_start_prepare_disc(LauncherModel* model, const char* disc_path);
// Nothing calls it in this system (the generate job chains its own rebuild).
void launcher_model_start_rebuild(LauncherModel* model);

void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
// The host supplies no FMV timing callback; the confirmation stays closed.
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);

void launcher_model_begin_bios_prepare(LauncherModel* model);

// Whether the toolchain page's Next/Update may be pressed.
bool launcher_model_can_advance_toolchain(const LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
// A picked archive opens "Install this toolchain?" (its SHA-256 and its
// programs) instead of installing; accepting installs that archive.
void launcher_model_start_ensure_toolchain(LauncherModel* model);
void launcher_model_toolchain_confirm_accept(LauncherModel* model);
void launcher_model_toolchain_confirm_cancel(LauncherModel* model);

// "Switch BIOS?" accepted: the requested BIOS is applied provisionally, then
// the BIOS follow-up runs.
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_setup_start_bios_regen(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
