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
