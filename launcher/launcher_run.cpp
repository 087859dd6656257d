// The launcher's run sequence (see launcher_run.h).
#include "launcher/launcher_run.h"

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_handoff.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_picker.h"
#include "launcher/launcher_platform.h"
#include "runtime/ui/launcher_theme.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_time.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Emptied at the start of each run and filled only on the relaunch exit, so an empty string means
// there is nothing to relaunch. It is static because the model that supplies the path is freed
// when the run returns.
char g_last_relaunch_exe[512];
// Null until launcher_set_screens is called; a run that needs the window then ends with
// kLauncherRunNoWindow before anything is opened.
LauncherScreensRun s_screens = nullptr;

constexpr int kDefaultWidth = 1100;
constexpr int kDefaultHeight = 880;

// Boot timing: decided at the first mark, for the life of the process.
int s_timing = -1;  // -1 undecided, 0 off, 1 on
// The start stays fixed and gives the totals; the other moves on at every printed mark and gives
// the steps.
std::chrono::steady_clock::time_point s_timing_start, s_timing_prev;

bool is_snes(const VelmorLauncherCGameInfo* gi) {
    return gi && gi->platform_name && lps_streq_ci(gi->platform_name, "SUPER NINTENDO");
}

}  // namespace

// ---- Process-wide services ---------------------------------------------------------

void velmor_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(preserve ? 0 : 1); }

// Returns 1 even when the path had to be cut to fit the buffer; on 0 the buffer is left as it was.
int velmor_launcher_relaunch_exe(char* buffer, size_t size) {
    if (!buffer || !size || !g_last_relaunch_exe[0]) return 0;
    std::snprintf(buffer, size, "%s", g_last_relaunch_exe);
    return 1;
}

// Only the first character of the deciding value counts. "0" with "1" is off, because the
// non-empty first value decides; "" with "1" is on.
bool launcher_boot_timing_wanted(const char* psx_value, const char* lng_value) {
    const char* v = psx_value && *psx_value ? psx_value : lng_value;
    return v && *v && v[0] != '0';
}

// The first call reads the environment and starts both clocks, so its own line shows a step and a
// total close to zero. A later change to the variables has no effect.
void launcher_boot_timing_mark(const char* label) {
    if (s_timing < 0) {
        s_timing = launcher_boot_timing_wanted(std::getenv("PSX_LAUNCHER_BOOT_TIMING"), std::getenv("LNG_BOOT_TIMING"))
                       ? 1
                       : 0;
        s_timing_start = s_timing_prev = std::chrono::steady_clock::now();
    }
    if (!s_timing) return;
    const auto now = std::chrono::steady_clock::now();
    const double step = std::chrono::duration<double, std::milli>(now - s_timing_prev).count();
    const double total = std::chrono::duration<double, std::milli>(now - s_timing_start).count();
    // Uses the time taken before printing, so the cost of writing and flushing this line counts
    // towards the next step.
    s_timing_prev = now;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", step, total, label && *label ? label : "?");
    std::fflush(stderr);
}

const char* launcher_i18n_language() { return "en"; }
// The key is itself the English text, and the result is the caller's own pointer, valid only as
// long as the key is. Null gives an empty string, so the result can be printed directly.
const char* launcher_i18n_text(const char* key) { return key ? key : ""; }

// ---- Geometry file ------------------------------------------------------------------

int launcher_window_dimension(const char* text) {
    if (!text) return 0;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < 200 || v > 16384) return 0;
    // A line from fgets still ends in its newline, which must not spoil the value: "1100\r\n"
    // gives 1100, while "1100px" gives 0.
    for (const char* p = end; *p; ++p)
        if (*p != '\t' && *p != '\n' && *p != '\r' && *p != ' ') return 0;
    return static_cast<int>(v);
}

// Both output pointers must be valid: the defaults are stored before the path is looked at, so
// each early return leaves a usable size.
void launcher_window_geometry_read(const char* path, int* width, int* height) {
    *width = kDefaultWidth;
    *height = kDefaultHeight;
    FILE* f = path && *path ? std::fopen(path, "rb") : nullptr;
    if (!f) return;
    int w = 0, h = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        // The name must start the line with no space before '=', and 14 and 15 are the lengths of
        // the two prefixes. When a name appears twice the last line wins, even if its value is
        // invalid.
        if (!std::strncmp(line, "logical_width=", 14)) w = launcher_window_dimension(line + 14);
        else if (!std::strncmp(line, "logical_height=", 15)) h = launcher_window_dimension(line + 15);
    }
    std::fclose(f);
    // One bad value drops both: a width of 1280 with a height of "abc" yields 1100 x 880, not a
    // mix of the two.
    if (w && h) {
        *width = w;
        *height = h;
    }
}

bool launcher_window_geometry_write(const char* path, int width, int height) {
    if (!path || !*path) return false;
    char text[128];
    // The fixed text is 74 characters and two ints add at most 22, so the 128 bytes always hold it
    // and n is the true length to write.
    const int n = std::snprintf(text, sizeof text,
                                "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                                width, height);
    return plat_file_replace(path, text, static_cast<size_t>(n));
}

bool launcher_window_geometry_path(const char* config_path, char* out, size_t out_size) {
    if (out && out_size) out[0] = 0;
    if (!config_path || !*config_path || !out || !out_size) return false;
    const char* slash = std::strrchr(config_path, '/');
    const char* back = std::strrchr(config_path, '\\');
    // Takes the later of the two separator kinds, since a path may mix them. The folder length
    // includes the separator: "cfg/config.ini" gives 4 and so "cfg/launcher-window.ini"; a bare
    // file name gives 0 and the file goes in the current directory.
    const char* sep = !slash ? back : !back ? slash : slash > back ? slash : back;
    const size_t folder = sep ? static_cast<size_t>(sep - config_path) + 1 : 0;
    // The file name needs 19 characters and a terminator. A folder that is too long is refused
    // rather than cut, which would name another file; with a 1024-byte buffer the longest folder
    // accepted is 1003.
    if (folder + 21 > 1024 || folder + 20 >= out_size) return false;
    std::snprintf(out, out_size, "%.*slauncher-window.ini", static_cast<int>(folder), config_path);
    return true;
}

// ---- config.ini of the SNES framework ------------------------------------------------------

bool launcher_settings_supported(const VelmorLauncherCGameInfo* gi) { return is_snes(gi); }

// The SNES framework's config.ini rows are not part of this system's
// launcher: for every other console (this one's "PLAYSTATION" included)
// these read and write nothing.
void launcher_settings_load(VelmorLauncherCSettings*, const VelmorLauncherCGameInfo*) {}
void launcher_settings_save(const VelmorLauncherCSettings*, const VelmorLauncherCSettings*,
                            const VelmorLauncherCGameInfo*) {}

// ---- The run ----------------------------------------------------------------------------------

void launcher_set_screens(LauncherScreensRun run) { s_screens = run; }

// Tries the picker self-test, then the match hand-off, then the window. After the screens return,
// the order is: stop jobs, save the geometry, close the platform, commit the settings, report the
// path. The window branch writes out_path only for play and relaunch.
int velmor_launcher_run_window(const char* title, VelmorLauncherCSettings* settings,
                               const VelmorLauncherCGameInfo* gi, void*, const char* initial_game_path,
                               char* out_path, size_t out_path_size) {
    // Done before every early return, so a path from an earlier run cannot be taken for this
    // one's.
    g_last_relaunch_exe[0] = 0;
    if (launcher_file_picker_selftest()) return kLauncherRunNoWindow;
    const char* handoff = std::getenv("VELMOR_NETPLAY_LAUNCH");
    // Comes before the screens check because the hand-off needs neither screens nor a window.
    if (handoff && *handoff)
        return launcher_netplay_handoff(settings, gi, initial_game_path, out_path, out_path_size);

    if (!s_screens) return kLauncherRunNoWindow;
    launcher_boot_timing_mark("rui:run_window:enter");
    char geometry[1024];
    // Without game info or a config path there is no geometry file: the default size is used and
    // nothing is saved at the end.
    const bool use_geometry = launcher_window_geometry_path(gi ? gi->config_path : nullptr, geometry, sizeof geometry);
    int width = kDefaultWidth, height = kDefaultHeight;
    if (use_geometry) launcher_window_geometry_read(geometry, &width, &height);

    LauncherPlatform platform;
    std::memset(&platform, 0, sizeof platform);
    if (!launcher_platform_open(&platform, title ? title : "Launcher", width, height)) return kLauncherRunNoWindow;

    // The model is large (several hundred kilobytes): on the heap.
    std::unique_ptr<LauncherModel> model(new LauncherModel);
    // Holds the settings as they stand after loading and before the screens run, so the save call
    // receives both the old and the edited values.
    std::unique_ptr<VelmorLauncherCSettings> before(new VelmorLauncherCSettings);
    if (gi) {
        launcher_platform_set_icon(&platform, gi->window_icon);
        if (!gi->skip_config_ini) launcher_settings_load(settings, gi);
        launcher_model_init(model.get(), settings, gi, initial_game_path);
        model->settings_file = is_snes(gi);
        launcher_binds_load(model.get(), gi->config_path, gi->binds_path);
    } else {
        launcher_settings_load(settings, nullptr);
        launcher_model_init(model.get(), settings, nullptr, initial_game_path);
        model->settings_file = false;
        launcher_binds_load(model.get(), nullptr, nullptr);
    }
    *before = model->settings;
    launcher_boot_timing_mark("rui:model+binds_ready");

    LauncherTheme theme;
    launcher_theme_by_name(&theme, gi ? gi->platform_tag : nullptr);
    const int action = s_screens(&platform, model.get(), &theme);
    // A background job still running (the player quit during it) must not
    // outlive the model it reports to: its children end, the worker is joined.
    launcher_jobs_stop();

    // The same limits as launcher_window_dimension: a size outside them would be rejected on the
    // next read and take the other one with it. The sizes are read before the platform is closed.
    if (use_geometry && platform.logical_width >= 200 && platform.logical_width <= 16384 &&
        platform.logical_height >= 200 && platform.logical_height <= 16384)
        launcher_window_geometry_write(geometry, platform.logical_width, platform.logical_height);
    launcher_platform_close(&platform);
    launcher_boot_timing_mark("rui:platform_closed");

    // Must stay ahead of the commit and the save, so that neither runs for a disc that belongs to
    // another executable. The action and out_path are ignored on this exit.
    if (model->regional_handoff) return kLauncherRunRegional;
    launcher_model_commit(model.get(), settings);
    launcher_settings_save(&model->settings, before.get(), gi);

    if (action == kLauncherExitPlay || action == kLauncherExitRelaunch) {
        if (out_path && out_path_size) {
            // Falls back to the path the host passed in, then to an empty string, so out_path
            // always receives a terminated text.
            const char* path = launcher_model_effective_rom_path(model.get());
            if (!path || !*path) path = initial_game_path ? initial_game_path : "";
            std::snprintf(out_path, out_path_size, "%s", path);
        }
        if (action == kLauncherExitPlay) return kLauncherRunPlay;
        // With no path in the model the static copy stays empty, and velmor_launcher_relaunch_exe
        // then returns 0 although the result is still a relaunch.
        if (model->relaunch_path[0]) std::snprintf(g_last_relaunch_exe, sizeof g_last_relaunch_exe, "%s", model->relaunch_path);
        return kLauncherRunRelaunch;
    }
    // Follows the commit, which is handed the same settings, so closing without playing leaves no
    // match start behind for the host.
    if (settings) std::memset(&settings->netplay_launch, 0, sizeof settings->netplay_launch);
    return kLauncherRunClosed;
}
