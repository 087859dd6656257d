// The launcher's chosen game file: choosing, re-checking and clearing it
// (measured, identified by the host's disc check or, for cartridge
// profiles, hashed against the build's checks and known dumps), the
// verdict with its headline, explanation and copyable report, the one-line
// sidecar caches (rom.cfg, disc.cfg, bios.cfg) that remember it between
// runs, and the small text and path helpers the model's modules share.
//
// Disc images are opened and measured, never read: choosing a disc stays
// instant whatever its size. A cartridge file is read whole and hashed
// three times on the calling thread. Sidecar files are written through a
// temporary file and a rename (the next run reads them).
//
// Main thread only; every operation takes the model first.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct LauncherModel;

// Verdict codes (`rom_verdict`).
enum : int32_t {
    kRomVerdictNone = 0,
    kRomVerdictVerified = 1,
    kRomVerdictUnchecked = 2,
    kRomVerdictWrong = 3,
    kRomVerdictUnknown = 4,
    kRomVerdictArchive = 5,
    kRomVerdictUnreadable = 6,
};

// Chooses, re-checks (the current path again) or clears (null or empty) the
// game file and everything that follows from it.
void launcher_model_set_rom(LauncherModel* model, const char* path);
const char* launcher_model_rom_path(const LauncherModel* model);
// The path to launch: the prepared patched image when there is one, else
// the chosen game file; "" for a null model.
const char* launcher_model_effective_rom_path(const LauncherModel* model);
// A game file is chosen and verified (verdict 1).
bool launcher_model_rom_verified(const LauncherModel* model);
// The build gives a check or a supported known dump.
bool launcher_model_rom_has_fingerprint(const LauncherModel* model);
// The verdict's headline ("Disc verified", "No ROM loaded", ...); returns
// what snprintf returns.
int launcher_model_rom_headline(const LauncherModel* model, char* out, size_t size);
// The text report (title and headline, file, digests, identification,
// requirement, explanation); its length, 0 for a null buffer or size 0.
int launcher_model_rom_report(const LauncherModel* model, char* out, size_t size);

// Remembers a verified cartridge ROM in its cache file for the next start;
// called when the launcher commits.
void lm_persist_cart_rom(LauncherModel* model);
// The path remembered in a cache file (the name alone, else beside the
// executable) when it names a file that opens; false otherwise.
bool lm_try_cached_rom_name(const char* cache_name, char* out, size_t out_size);
// The first path a cache file remembers (the name alone, else beside the
// executable) when it names a file that no longer opens; false otherwise.
bool lm_cached_missing_name(const char* cache_name, char* out, size_t out_size);
// Persists the chosen game file, disc set and BIOS: the sidecar files
// (unless the host skips them) and the host's persistence callbacks.
void lm_persist_setup_sidecars(LauncherModel* model);

// ---- Shared helpers -------------------------------------------------------------------

// Appends formatted text after the current contents while a byte is free;
// the formatter's result, or the current length when full.
int lm_appendf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int lm_vappendf(char* buffer, size_t size, const char* format, va_list args);
// Copies at most size - 1 characters of text (null counts as empty) and
// terminates; nothing for a null destination or a size of 0.
void safe_copy(char* destination, size_t size, const char* text);
// Base name without its last extension, lower-cased (A-Z), at most 127
// characters; its length. A name whose only dot leads is its own stem.
int lm_path_stem(const char* path, char out[128]);
// Whole-string equality ignoring ASCII letter case; null equals only null.
bool lps_streq_ci(const char* a, const char* b);
// True when both paths are non-empty and their base names (after the last
// '/' or '\\') are equal ignoring ASCII letter case.
bool lm_same_cache_name(const char* a, const char* b);
// The name alone when it has a folder part or a drive, or the folder is
// empty; else "folder/name". False for an empty name or a result that does
// not fit.
bool lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t size);
// Writes "value\n" into folder/name (replaced through a temporary file), or
// deletes the file when the value is empty. Nothing for an empty name.
void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* value);
// Reads a whole file into a new buffer (1 byte for an empty file); false
// when it cannot be opened, measured or read. The caller frees with free().
bool lm_read_whole_file(const char* path, uint8_t** data, size_t* size);
// Copies a file in blocks of 8192 bytes; false at the first failure.
bool lm_copy_file(const char* from, const char* to);
// The text naming the ROM the build needs (at most 639 characters).
void lm_rom_requirement(const LauncherModel* model, char out[640]);
// The folder the sidecar and cache files go beside besides the working
// folder: the running executable's, unless set here (null restores it).
void lm_set_program_folder(const char* folder);
