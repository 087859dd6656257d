// Disc sets: the roster of a multi-disc title (up to eight discs, handed
// over by the host), the image the player chose for each disc, which discs
// are present on disk, the disc to boot, and filling in the other discs of a
// set from the name of one the player picked ("Game (Disc 1).cue" leads to
// "Game (Disc 2).cue").
//
// The selected disc's image is always the launcher's chosen game file
// (launcher_media.h): selecting a disc, or setting the selected disc's
// image, goes through launcher_model_set_rom. Presence is tested by opening
// the file on each call. Main thread only; every operation takes the model
// first, and a null model or a bad index gives the neutral answer.
#pragma once

struct LauncherModel;

int launcher_model_disc_count(const LauncherModel* model);
// The disc to boot, clamped into the set; -1 without a set.
int launcher_model_disc_selected(const LauncherModel* model);
// The roster's number when 1 or more, else index + 1; 0 for a bad index.
int launcher_model_disc_number(const LauncherModel* model, int index);
// The roster's label, else "Disc %d" (valid until the next call for that disc).
const char* launcher_model_disc_label(LauncherModel* model, int index);
// The chosen image, else the roster's expected one.
const char* launcher_model_disc_path(const LauncherModel* model, int index);
// The file-name part of the roster's expected image.
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int index);
bool launcher_model_disc_ready(const LauncherModel* model, int index);
int launcher_model_discs_ready_count(const LauncherModel* model);
void launcher_model_select_disc(LauncherModel* model, int index);
void launcher_model_set_disc_path(LauncherModel* model, int index, const char* path);
// Fills the missing discs from a present one's name; how many it filled.
int launcher_model_autofill_sibling_discs(LauncherModel* model);

// The inner forms for the model's other modules: the present count without
// the null check, and the step of launcher_model_set_rom that maps the
// chosen path back to its disc and keeps `boot_disc_number` in step.
int lm_discs_ready_count(const LauncherModel* model);
void lm_discs_follow_rom(LauncherModel* model);
