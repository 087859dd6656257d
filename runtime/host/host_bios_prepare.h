// The launcher's BIOS preparation on this host: a retail BIOS image that
// this build can run through a native BIOS module is prepared once by
// building that module (runtime/overlay/psx_bios_module.h) into the cache
// beside the executable; every later start loads the cached module. The
// launcher runs the preparation on its background job thread.
#pragma once
#include <cstddef>

#include "launcher/velmor_launcher_c.h"

// Sets the BIOS-prepare group of the game information (the callback and its
// texts) for the executable's folder, which relative BIOS paths and the
// module cache are resolved against.
void ae_fill_bios_prepare_group(VelmorLauncherCGameInfo* info, const char* exe_dir);

// The bios_prepare callback: 1 when the module for the image is ready (built
// now or already cached), else 0 with the reason in message ("No BIOS
// selected." for an empty path, else the module's own text). progress
// (may be null) gets the build's reports with user.
int ae_bios_prepare(void* user, const char* path, VelmorLauncherCProgressFn progress, char* message,
                    size_t message_size);
// Forwards one BIOS-module progress report to the callback ae_bios_prepare
// was given; nothing when none is set.
void ae_bios_prepare_progress(void* ctx, float fraction, const char* text);
