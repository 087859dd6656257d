// The launcher at start-up (see host_launcher.h).
#include "runtime/host/host_launcher.h"

#include "launcher/launcher_run.h"
#include "runtime/config/user_settings.h"
#include "runtime/host/host_menu.h"
#include "runtime/host/host_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

std::filesystem::path settings_path(const HostOptions& opt) {
    const std::string dir = exe_dir_from_argv(opt.program_path);
    return std::filesystem::path(dir.empty() ? "." : dir) / "settings.toml";
}

// settings.toml into the launcher's settings record: the values the
// launcher edits that settings.toml keeps.
void settings_to_record(const TolvaneV4::UserSettings& u, VelmorLauncherCSettings* s) {
    s->fullscreen = u.fullscreen;
    s->window_width = u.window_width;
    s->skip_launcher = u.skip_launcher ? 1 : 0;
    s->renderer_index = u.renderer;
    s->frame_interp = u.frame_interpolation ? 1 : 0;
    s->interp_fps = u.frame_interpolation_fps;
    s->render_thread = u.render_thread ? 1 : 0;
    s->present_thread = u.present_thread ? 1 : 0;
    s->frame_generation = u.frame_generation ? 1 : 0;
    s->multitap = u.multitap ? 1 : 0;
    s->multitap_analog = u.multitap_analog ? 1 : 0;
    s->fast_forward_toggle = u.fast_forward_toggle ? 1 : 0;
    s->enable_audio = 1;
    s->volume = 100;
    s->window_scale = 1;
    s->vsync = 1;
    std::snprintf(s->bios_path, sizeof s->bios_path, "%s", u.bios_path.string().c_str());
    std::snprintf(s->player_name, sizeof s->player_name, "%s", u.player_name.c_str());
}

// Back into settings.toml; true when a value changed.
bool record_to_settings(const VelmorLauncherCSettings& s, TolvaneV4::UserSettings* u) {
    bool changed = false;
    auto set_int = [&](bool* has, int* field, int v) {
        if (*field != v) {
            *field = v;
            *has = true;
            changed = true;
        }
    };
    auto set_bool = [&](bool* has, bool* field, bool v) {
        if (*field != v) {
            *field = v;
            *has = true;
            changed = true;
        }
    };
    set_int(&u->has_fullscreen, &u->fullscreen, s.fullscreen);
    set_int(&u->has_window_width, &u->window_width, s.window_width);
    set_bool(&u->has_skip_launcher, &u->skip_launcher, s.skip_launcher != 0);
    set_int(&u->has_renderer, &u->renderer, s.renderer_index);
    set_bool(&u->has_frame_interpolation, &u->frame_interpolation, s.frame_interp != 0);
    set_int(&u->has_frame_interpolation_fps, &u->frame_interpolation_fps, s.interp_fps);
    set_bool(&u->has_render_thread, &u->render_thread, s.render_thread != 0);
    set_bool(&u->has_present_thread, &u->present_thread, s.present_thread != 0);
    set_bool(&u->has_frame_generation, &u->frame_generation, s.frame_generation != 0);
    set_bool(&u->has_multitap, &u->multitap, s.multitap != 0);
    set_bool(&u->has_multitap_analog, &u->multitap_analog, s.multitap_analog != 0);
    set_bool(&u->has_fast_forward_toggle, &u->fast_forward_toggle, s.fast_forward_toggle != 0);
    if (u->bios_path.string() != s.bios_path) {
        u->bios_path = s.bios_path;
        u->has_bios_path = true;
        changed = true;
    }
    if (u->player_name != s.player_name) {
        u->player_name = s.player_name;
        u->has_player_name = true;
        changed = true;
    }
    return changed;
}

}  // namespace

bool host_launcher_skipped(const HostOptions& opt, bool settings_skip) {
    // A match arranged on the command line starts at once as well.
    if (opt.no_launcher || opt.headless || opt.netplay) return true;
    const char* env = std::getenv("PSX_NO_LAUNCHER");
    if (env && *env) return true;
    // A negotiated match's record is handed over without a window.
    const char* handoff = std::getenv("VELMOR_NETPLAY_LAUNCH");
    if (handoff && *handoff) return false;
    return settings_skip && !opt.launcher;
}

int host_run_launcher(HostOptions* opt, bool* proceed) {
    *proceed = true;
    const std::filesystem::path path = settings_path(*opt);
    std::error_code ec;
    TolvaneV4::UserSettings u;
    const bool have_file = std::filesystem::is_regular_file(path, ec);
    if (have_file) u = TolvaneV4::load_user_settings(path);
    // A broken file is the session's to report and set aside: the launcher
    // then starts from the defaults and never writes over it.
    const bool writable = !u.parse_failed;
    if (u.parse_failed) u = TolvaneV4::UserSettings();
    if (host_launcher_skipped(*opt, u.has_skip_launcher && u.skip_launcher)) return 0;

    ae_rui_set_sidecar_paths(opt->program_path.c_str());
    VelmorLauncherCGameInfo info;
    ae_fill_psx_launcher_game_info(&info);
    // The game's own name is known once its session starts: the window title until then.
    if (!info.title || !*info.title) info.title = opt->window_title.c_str();
    std::unique_ptr<VelmorLauncherCSettings> settings(new VelmorLauncherCSettings);
    std::memset(settings.get(), 0, sizeof *settings);
    settings_to_record(u, settings.get());
    char out_path[1024] = {};
    launcher_boot_timing_mark("host:before_run_window");
    const int result = velmor_launcher_run_window(opt->window_title.c_str(), settings.get(), &info, nullptr,
                                                  opt->disc.empty() ? nullptr : opt->disc.c_str(), out_path,
                                                  sizeof out_path);
    launcher_boot_timing_mark("host:after_run_window");
    if ((result == kLauncherRunPlay || result == kLauncherRunClosed) && writable &&
        record_to_settings(*settings, &u) && !TolvaneV4::save_user_settings(path, u))
        std::fprintf(stderr, "tolvane: could not save %s\n", path.string().c_str());
    switch (result) {
    case kLauncherRunPlay:
        if (out_path[0]) opt->disc = out_path;
        return 0;
    case kLauncherRunRelaunch:
        std::fprintf(stderr, "tolvane: relaunch after generate/rebuild\n");
        // The setup host that rebuilds and relaunches comes with its own
        // module; until then no relaunch path is ever recorded.
        std::fprintf(stderr, "tolvane-codegen: relaunch requested but no path\n");
        *proceed = false;
        return 1;
    case kLauncherRunNoWindow:
        std::fprintf(stderr, "tolvane: the launcher window could not be opened (use --no-launcher to start the game at once)\n");
        *proceed = false;
        return kHostExitNoWindow;
    default:  // closed, and the regional hand-off that one executable never asks for
        *proceed = false;
        return 0;
    }
}
