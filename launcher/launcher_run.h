// The launcher's run sequence: the one call through which the host runs the
// launcher in process (a negotiated match's hand-off without a window, or
// the window with its screens until the player leaves), and the small
// process-wide services around it: the preserve-SDL switch, the relaunch
// executable path, start-up timing marks, the text lookup and the
// launcher-window.ini geometry file.
//
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/velmor_launcher_c.h"

// Results of velmor_launcher_run_window.
enum : int {
    kLauncherRunPlay = 0,      // start the game (out path: the game to start)
    kLauncherRunClosed = 1,    // closed without playing, or the hand-off failed
    kLauncherRunNoWindow = 2,  // no window, or the file-picker self-test ran
    kLauncherRunRelaunch = 3,  // relaunch after a rebuild
    kLauncherRunRegional = 4,  // the disc belongs to another executable; settings untouched
};

int velmor_launcher_run_window(const char* title, VelmorLauncherCSettings* settings,
                               const VelmorLauncherCGameInfo* game_info, void* reserved,
                               const char* initial_game_path, char* out_path, size_t out_path_size);
// 1: the host keeps SDL after the launcher window closes.
void velmor_launcher_set_preserve_sdl(int preserve);
// The relaunch executable kept by the last run ending with result 3; 0 when none.
int velmor_launcher_relaunch_exe(char* buffer, size_t size);

// One "[boot-timing]" line when PSX_LAUNCHER_BOOT_TIMING (first when
// non-empty) or LNG_BOOT_TIMING turned timing on.
void launcher_boot_timing_mark(const char* label);
// The decision of the first mark from the two variables' values: on unless
// both are unset or empty, or the one that decides starts with '0'.
bool launcher_boot_timing_wanted(const char* psx_value, const char* lng_value);

const char* launcher_i18n_language();
const char* launcher_i18n_text(const char* key);

// A geometry value: 200..16384 with nothing but white space after the
// digits, else 0.
int launcher_window_dimension(const char* text);
// Reads launcher-window.ini: both sizes, or 1100 x 880 when either is
// missing or invalid (or the file does not open).
void launcher_window_geometry_read(const char* path, int* width, int* height);
// Writes it through a temporary file and a rename; false on failure.
bool launcher_window_geometry_write(const char* path, int width, int height);
// The geometry file beside config_path ("" when none is used).
bool launcher_window_geometry_path(const char* config_path, char* out, size_t out_size);

// The config.ini settings of the SNES framework: nothing for every other
// console, this system's "PLAYSTATION" included.
bool launcher_settings_supported(const VelmorLauncherCGameInfo* game_info);
void launcher_settings_load(VelmorLauncherCSettings* settings, const VelmorLauncherCGameInfo* game_info);
void launcher_settings_save(const VelmorLauncherCSettings* edited, const VelmorLauncherCSettings* before,
                            const VelmorLauncherCGameInfo* game_info);
