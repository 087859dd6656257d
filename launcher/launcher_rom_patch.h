// ROM patches: an IPS, IPS32 or BPS patch the player chose, applied in
// memory to a copy of the verified game ROM before Play (cartridge profiles;
// the PlayStation host offers none), checked, and written to a patched-ROM
// cache named "<rom sha1>-<patch sha1>.ext" that then stands in for the ROM
// (launcher_model_effective_rom_path); and the host's MSU-1 IPS patch,
// offered once per ROM and written beside it.
//
// The byte-buffer appliers check every offset and length against the patch
// end, the BPS footer, the source size or the output size before use: they
// never write outside their output nor read past the patch. On success the
// output buffer is new (malloc) and the caller's; on failure nothing is
// returned and nothing leaks.
//
// Main thread only; every model operation takes the model first.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;

// Chooses the patch file (null counts as empty) when the feature is offered;
// drops the prepared copy and the status.
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
// Removes the patch and its prepared copy.
void launcher_model_clear_rom_patch(LauncherModel* model);
// Switches the prepared patch on or off ("Select a patch file first.").
void launcher_model_toggle_rom_patch(LauncherModel* model);
// Prepares the patched ROM before Play: 1 when play may go on with the right
// ROM, 0 when it may not (`rom_patch_status` says why).
int launcher_model_prepare_rom_patch(LauncherModel* model);
// Writes the MSU-1 patched copy "<rom>.msu1<ext>" and selects it.
void launcher_model_apply_msu1_patch(LauncherModel* model);
// Declines the offered MSU-1 patch.
void launcher_model_skip_msu1_patch(LauncherModel* model);

// Appliers: 1 with a new output buffer, 0 on failure.
int rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
                    size_t* out_size);
int ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
              size_t* out_size);
int bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
              size_t* out_size);
// 0 unknown, 1 "PATCH", 2 "IPS32", 3 "BPS1".
int ips_detect_format(const uint8_t* patch, size_t size);
