// The launcher's chosen game file: choosing, re-checking and clearing it
// (measured, identified by the host's disc check or, for cartridge
// profiles, hashed against the build's checks and known dumps), the
// one-line sidecar caches that remember it between runs, and the small text
// and path helpers the model's modules share.
//
// Main thread only; every operation takes the model first.
#pragma once
#include <cstddef>

struct LauncherModel;

// Chooses, re-checks (the current path again) or clears (null or empty) the
// game file and everything that follows from it.
void launcher_model_set_rom(LauncherModel* model, const char* path);
// Writes the disc, ROM and BIOS sidecar files of the setup choice (or hands
// them to the host's persist callbacks).
void lm_persist_setup_sidecars(LauncherModel* model);

// ---- Disc sets --------------------------------------------------------------------
// Discs of the title's set (0 without a roster), how many have an image,
// and per disc (index from 0): its label, whether and which image is chosen,
// the file name the roster suggests; choosing one disc's image; filling the
// others from the picked file's name pattern (the count filled).
int launcher_model_disc_count(const LauncherModel* model);
int launcher_model_discs_ready_count(const LauncherModel* model);
const char* launcher_model_disc_label(const LauncherModel* model, int index);
bool launcher_model_disc_ready(const LauncherModel* model, int index);
const char* launcher_model_disc_path(const LauncherModel* model, int index);
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int index);
void launcher_model_set_disc_path(LauncherModel* model, int index, const char* path);
int launcher_model_autofill_sibling_discs(LauncherModel* model);

// Remembers a verified cartridge ROM in its cache file for the next start;
// called when the launcher commits.
void lm_persist_cart_rom(LauncherModel* model);
// The path remembered in a cache file (the name alone, else beside the
// executable) when it names a file that opens; false otherwise.
bool lm_try_cached_rom_name(const char* cache_name, char* out, size_t out_size);

// Copies at most size - 1 characters of text (null counts as empty) and
// terminates; nothing for a null destination or a size of 0.
void safe_copy(char* destination, size_t size, const char* text);
// Whole-string equality ignoring ASCII letter case; null equals only null.
bool lps_streq_ci(const char* a, const char* b);
// True when both paths are non-empty and their base names (after the last
// '/' or '\\') are equal ignoring ASCII letter case.
bool lm_same_cache_name(const char* a, const char* b);
// The path to launch: the prepared patched image when there is one, else
// the chosen game file; "" for a null model.
const char* launcher_model_effective_rom_path(const LauncherModel* model);
