// The launcher at start-up (see host_launcher.h).
#include "runtime/host/host_launcher.h"

#include "launcher/netplay/ae_np_callbacks.h"
#include "launcher/netplay/ae_np_identity.h"
#include "launcher/netplay/ae_np_launch.h"
#include "launcher/netplay/ae_np_settings.h"
#include "launcher/setup/codegen_host.h"
#include "launcher/setup/codegen_rebuild.h"
#include "launcher/setup/codegen_relaunch.h"
#include "launcher/setup/setup_host.h"

#include "launcher/launcher_backend.h"
#include "launcher/launcher_picker.h"
#include "launcher/launcher_run.h"
#include "runtime/config/config_paths.h"
#include "runtime/config/config_loader.h"
#include "runtime/config/user_settings.h"
#include "runtime/host/host_bios_prepare.h"
#include "runtime/host/host_bios_verify.h"
#include "runtime/host/host_disc_check.h"
#include "runtime/host/host_menu.h"
#include "runtime/host/host_netplay.h"
#include "runtime/platform/path_text.h"
#include "runtime/host/host_session.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

std::filesystem::path settings_path(const HostOptions& opt) {
    const std::string dir = exe_dir_from_argv(opt.program_path);
    return std::filesystem::path(dir.empty() ? "." : dir) / "settings.toml";
}

// The launcher's vsync (1 on, 2 off, 3 adaptive) from settings.toml's
// (1 on, 0 immediate, -1 adaptive, 2 variable refresh, which the launcher
// shows as on).
int vsync_to_record(int v) { return v == 0 ? 2 : v == -1 ? 3 : 1; }
int vsync_from_record(int v) { return v == 2 ? 0 : v == 3 ? -1 : 1; }

// A stick dead zone: settings.toml's raw 0..32767, the launcher's percent.
int deadzone_to_percent(int raw) { return raw < 0 ? 10 : static_cast<int>((int64_t(raw) * 100 + 16383) / 32767); }
int deadzone_from_percent(int pct) { return static_cast<int>((int64_t(pct) * 32767 + 50) / 100); }

// A player's device: "none", "keyboard", a gamepad ("auto", "gamepad") or a
// gamepad id (kept in the record's gamepad id).
int device_to_source(const std::string& d) {
    if (d.empty() || d == "none") return 0;
    return d == "keyboard" ? 1 : 2;
}
std::string device_gamepad_id(const std::string& d) {
    return d == "auto" || d == "gamepad" || d == "controller" || device_to_source(d) != 2 ? "" : d;
}

// The fast-forward speed in the record's steps (the host's scale is 10).
constexpr double kFastForwardScale = 10.0;

constexpr int kRecordPorts = TolvaneV4::kSettingsPorts < 8 ? TolvaneV4::kSettingsPorts : 8;

// A card path of settings.toml as the launcher shows, inspects and creates
// it: resolved against the settings folder, as the session resolves it.
std::string card_path(bool has, const std::filesystem::path& card, const std::filesystem::path& folder) {
    return has && !card.empty() ? TolvaneV4::host_resolve(folder, card).string() : std::string();
}

// settings.toml into the launcher's settings record: the values the
// launcher edits that settings.toml keeps.
void settings_to_record(const TolvaneV4::UserSettings& u, const std::filesystem::path& folder,
                        VelmorLauncherCSettings* s) {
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
    s->vsync = vsync_to_record(u.vsync);
    s->skip_fmv = u.auto_skip_fmv ? 1 : 0;
    s->turbo_loads = u.turbo_loads ? 1 : 0;
    s->adaptive_view = u.adaptive_view ? 1 : 0;
    s->fast_forward_speed = static_cast<int32_t>(std::lround(u.fast_forward_speed * kFastForwardScale));
    s->boot_disc_number = u.disc_selected;
    std::snprintf(s->memcard_path[0], sizeof s->memcard_path[0], "%s", card_path(u.has_card1, u.card1, folder).c_str());
    std::snprintf(s->memcard_path[1], sizeof s->memcard_path[1], "%s", card_path(u.has_card2, u.card2, folder).c_str());
    // The record marks a switched-off slot with a negative value.
    s->memcard_enabled[0] = u.enable1 ? 1 : -1;
    s->memcard_enabled[1] = u.enable2 ? 1 : -1;
    for (int i = 0; i < kRecordPorts; ++i) {
        s->player_source[i] = device_to_source(u.pad_device[i]);
        std::snprintf(s->gamepad_id[i], sizeof s->gamepad_id[i], "%s", device_gamepad_id(u.pad_device[i]).c_str());
        s->pad_mode[i] = u.pad_mode[i] == 2 ? 2 : 1;
        s->player_deadzone[i] = deadzone_to_percent(u.has_pad_deadzone[i] ? u.pad_deadzone[i] : u.deadzone);
    }
    // The assist actions' pad chords: Rewind, Save states, Fast-forward, Fast-forward toggle.
    s->assist_pad_binds[0] = u.rewind_pad;
    s->assist_pad_binds[1] = u.save_state_menu_pad;
    s->assist_pad_binds[2] = u.fast_forward_pad;
    s->assist_pad_binds[3] = u.fast_forward_toggle_pad;
    s->enable_audio = 1;
    s->volume = u.volume;
    s->audio_freq = u.sample_rate;
    s->window_scale = 1;
    std::snprintf(s->bios_path, sizeof s->bios_path, "%s", u.bios_path.string().c_str());
    std::snprintf(s->player_name, sizeof s->player_name, "%s", u.player_name.c_str());
}

// Back into settings.toml; true when a value changed. A value whose
// launcher form is the one settings_to_record gave stays as the file had it
// (variable refresh, a dead zone between two percents, a device spelled
// "auto"), so a launcher run that changes nothing writes nothing.
bool record_to_settings(const VelmorLauncherCSettings& s, const std::filesystem::path& folder,
                        TolvaneV4::UserSettings* u) {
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
    auto set_path = [&](bool* has, std::filesystem::path* field, const char* v) {
        if (field->string() != v) {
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
    if (vsync_to_record(u->vsync) != s.vsync) set_int(&u->has_vsync, &u->vsync, vsync_from_record(s.vsync));
    set_bool(&u->has_auto_skip_fmv, &u->auto_skip_fmv, s.skip_fmv != 0);
    set_bool(&u->has_adaptive_view, &u->adaptive_view, s.adaptive_view != 0);
    if (std::lround(u->fast_forward_speed * kFastForwardScale) != s.fast_forward_speed) {
        u->fast_forward_speed = s.fast_forward_speed / kFastForwardScale;
        u->has_fast_forward_speed = true;
        changed = true;
    }
    set_int(&u->has_disc_selected, &u->disc_selected, s.boot_disc_number);
    // A card path the launcher left as it showed it keeps the file's own
    // form (a relative path stays relative).
    if (card_path(u->has_card1, u->card1, folder) != s.memcard_path[0])
        set_path(&u->has_card1, &u->card1, s.memcard_path[0]);
    if (card_path(u->has_card2, u->card2, folder) != s.memcard_path[1])
        set_path(&u->has_card2, &u->card2, s.memcard_path[1]);
    set_bool(&u->has_enable1, &u->enable1, s.memcard_enabled[0] > 0);
    set_bool(&u->has_enable2, &u->enable2, s.memcard_enabled[1] > 0);
    for (int i = 0; i < kRecordPorts; ++i) {
        const std::string& d = u->pad_device[i];
        if (device_to_source(d) != s.player_source[i] || device_gamepad_id(d) != s.gamepad_id[i]) {
            const int src = s.player_source[i];
            u->pad_device[i] = src == 0 ? "none" : src == 1 ? "keyboard" : s.gamepad_id[i][0] ? s.gamepad_id[i] : "auto";
            u->has_pad_device[i] = true;
            changed = true;
        }
        // The launcher shows a keyboard player as D-Pad whatever the file
        // says: that is no choice of the player's to write back.
        const bool keyboard_kept = s.player_source[i] == 1 && device_to_source(d) == 1;
        if (!keyboard_kept && (u->pad_mode[i] == 2 ? 2 : 1) != s.pad_mode[i])
            set_int(&u->has_pad_mode[i], &u->pad_mode[i], s.pad_mode[i] == 2 ? 2 : 1);
        // Players 1 and 2 share one dead zone in steps of 5 on the launcher
        // (the PlayStation host's deadzone_steps): player 1's, as shown.
        const int raw = u->has_pad_deadzone[i] ? u->pad_deadzone[i] : u->deadzone;
        const int raw1 = u->has_pad_deadzone[0] ? u->pad_deadzone[0] : u->deadzone;
        const int shown = i < 2 ? std::min(50, std::max(0, deadzone_to_percent(raw1) / 5 * 5)) : deadzone_to_percent(raw);
        if (shown != s.player_deadzone[i])
            set_int(&u->has_pad_deadzone[i], &u->pad_deadzone[i], deadzone_from_percent(s.player_deadzone[i]));
    }
    set_int(&u->has_rewind_pad, &u->rewind_pad, s.assist_pad_binds[0]);
    set_int(&u->has_save_state_menu_pad, &u->save_state_menu_pad, s.assist_pad_binds[1]);
    set_int(&u->has_fast_forward_pad, &u->fast_forward_pad, s.assist_pad_binds[2]);
    set_int(&u->has_fast_forward_toggle_pad, &u->fast_forward_toggle_pad, s.assist_pad_binds[3]);
    set_int(&u->has_volume, &u->volume, s.volume);
    set_int(&u->has_sample_rate, &u->sample_rate, s.audio_freq);
    set_path(&u->has_bios_path, &u->bios_path, s.bios_path);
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

// The BIOS a launcher run handed to the session ("" for OpenBIOS): a later
// run may change it, while one named on the command line stays.
static std::string s_launcher_bios;
// How the match that just ended ended, for the room's status line on the
// launcher's next run only.
static std::string s_room_words;

void host_launcher_back_to_room(HostOptions* opt) {
    if (!opt || !opt->net_launch.valid) return;
    s_room_words = host_netplay_room_words();
    ae_np_prepare_lobby_rematch();
    // The next Play negotiates its own record; the spent one must not start
    // a second match on its own.
    opt->net_launch = VelmorLauncherCNetplayLaunch{};
    opt->net_launch_key.clear();
    opt->net_launch_ice_hub = 0;
    // The launcher made it a match; the command line did not.
    opt->netplay = false;
}

int host_answer_netplay_query(const HostOptions& opt) {
    const std::filesystem::path path = settings_path(opt);
    std::error_code ec;
    TolvaneV4::UserSettings u;
    if (std::filesystem::is_regular_file(path, ec)) u = TolvaneV4::load_user_settings(path);
    if (u.parse_failed) u = TolvaneV4::UserSettings();
    VelmorLauncherCGameInfo info;
    ae_fill_psx_launcher_game_info(&info);
    {
        TolvaneV4::GameConfig game;
        bool have_game = false;
        if (!opt.game.empty()) try {
                game = TolvaneV4::load_game_config(opt.game);
                have_game = true;
            } catch (const std::exception&) {
            }
        host_disc_check_set_game(have_game ? &game : nullptr, info.netplay_available != 0);
    }
    std::unique_ptr<VelmorLauncherCSettings> settings(new VelmorLauncherCSettings);
    std::memset(settings.get(), 0, sizeof *settings);
    settings_to_record(u, path.parent_path(), settings.get());
    ae_np_set_disc_verify(info.disc_verify);
    return ae_np_answer_query(opt.netplay_query.c_str(), settings.get(), opt.disc.c_str());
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
    if (host_launcher_skipped(*opt, u.has_skip_launcher && u.skip_launcher)) {
        // Without the launcher the remembered BIOS and disc start, unless the
        // command line names its own (paths relative to the settings folder).
        if (opt->disc.empty() && u.has_disc_path)
            opt->disc = TolvaneV4::host_resolve(path.parent_path(), u.disc_path).string();
        if (opt->bios.empty() && u.has_bios_path)
            opt->bios = TolvaneV4::host_resolve(path.parent_path(), u.bios_path).string();
        return 0;
    }

    ae_rui_set_sidecar_paths(opt->program_path.c_str());
    VelmorLauncherCGameInfo info;
    ae_fill_psx_launcher_game_info(&info);
    ae_fill_bios_prepare_group(&info, exe_dir_from_argv(opt->program_path).c_str());
    // The disc check holds picked discs to the title's identity in game.toml;
    // a file that cannot be read is the session's to report, and until then
    // any bootable disc passes.
    std::string card_folder;
    {
        TolvaneV4::GameConfig game;
        bool have_game = false;
        if (!opt->game.empty()) try {
                game = TolvaneV4::load_game_config(opt->game);
                have_game = true;
            } catch (const std::exception&) {
            }
        host_disc_check_set_game(have_game ? &game : nullptr, info.netplay_available != 0);
        // The Mods screens work on the same catalogue the session will load.
        host_mods_init(opt->program_path, have_game ? &game : nullptr);
        // The cards the Save panel shows are the ones the session plugs in;
        // the panel names their folder whole ("." or "../games" would say
        // nothing to a player started from a desktop).
        card_folder = host_card_folder(*opt, u, path.parent_path(), have_game ? &game : nullptr);
        std::filesystem::path whole = std::filesystem::absolute(card_folder, ec).lexically_normal();
        if (!ec && !whole.empty()) {
            if (whole.filename().empty() && whole.has_relative_path()) whole = whole.parent_path();
            card_folder = whole.string();
        }
    }
    info.memcard_folder = card_folder.c_str();
    const std::string room_words = std::move(s_room_words);
    s_room_words.clear();
    info.netplay_end_words = room_words.c_str();
    // The game's own name is known once its session starts: the window title until then.
    if (!info.title || !*info.title) info.title = opt->window_title.c_str();
    psx_game_codegen_setup_apply(&info);
    ae_bios_verify_set_host(exe_dir_from_argv(opt->program_path).c_str(), info.prepare_generate || info.prepare_disc);
    std::unique_ptr<VelmorLauncherCSettings> settings(new VelmorLauncherCSettings);
    std::memset(settings.get(), 0, sizeof *settings);
    settings_to_record(u, path.parent_path(), settings.get());
    char out_path[1024] = {};
    launcher_boot_timing_mark("host:before_run_window");
    launcher_set_screens(launcher_backend_run);
    const int result = velmor_launcher_run_window(opt->window_title.c_str(), settings.get(), &info, nullptr,
                                                  opt->disc.empty() ? nullptr : opt->disc.c_str(), out_path,
                                                  sizeof out_path);
    launcher_boot_timing_mark("host:after_run_window");
    bool changed = (result == kLauncherRunPlay || result == kLauncherRunClosed) && writable &&
                   record_to_settings(*settings, path.parent_path(), &u);
    // The renderer and window size the launcher showed are the ones the
    // game opens with, though the player left them at their defaults.
    if (result == kLauncherRunPlay && writable) {
        if (!u.has_renderer) u.has_renderer = changed = true;
        if (!u.has_window_width) u.has_window_width = changed = true;
    }
    // The disc Play starts is the one a start without the launcher takes.
    if (result == kLauncherRunPlay && writable && out_path[0]) {
        const std::filesystem::path disc =
            TolvaneV4::relative_to_folder(std::filesystem::absolute(out_path, ec), path.parent_path());
        if (!u.has_disc_path || u.disc_path != disc) {
            u.has_disc_path = true;
            u.disc_path = disc;
            changed = true;
        }
    }
    if (changed && !TolvaneV4::save_user_settings(path, u)) {
        std::fprintf(stderr, "tolvane: could not save %s\n", path.string().c_str());
        // The launcher has closed: the game's window says it.
        if (result == kLauncherRunPlay)
            host_session_notice("Settings not saved: settings.toml cannot be written");
    }
    switch (result) {
    case kLauncherRunPlay:
        if (out_path[0]) opt->disc = out_path;
        // A negotiated match: its record goes over the command line's values.
        if (settings->netplay_launch.valid) {
            opt->net_launch = settings->netplay_launch;
            opt->net_launch_ice_hub = ae_np_launch_is_ice_hub(&settings->netplay_launch);
            opt->net_launch_key = ae_np_launch_match_key(settings->netplay_launch.session_id);
            opt->netplay = true;
        }
        // The BIOS the launcher verified runs, unless the command line named one.
        if (opt->bios.empty() || opt->bios == s_launcher_bios) {
            s_launcher_bios = settings->bios_path;
            opt->bios = s_launcher_bios;
        }
        return 0;
    case kLauncherRunRelaunch:
        std::fprintf(stderr, "tolvane: relaunch after generate/rebuild\n");
        psx_game_codegen_relaunch_or_exit(out_path[0] ? out_path : opt->disc.c_str());
    case kLauncherRunNoWindow:
        *proceed = false;
        // The picker self-test ran in place of the window and said its lines.
        if (launcher_file_picker_selftest_wanted()) return 0;
        std::fprintf(stderr, "tolvane: the launcher window could not be opened (use --no-launcher to start the game at once)\n");
        *proceed = false;
        return kHostExitNoWindow;
    default:  // closed, and the regional hand-off that one executable never asks for
        *proceed = false;
        return 0;
    }
}

// ---- the rest of the session's door to the launcher ---------------------------------

VelmorLauncherCNetplayCallbacks* host_launcher_netplay_callbacks() { return &g_lnch_netplay_callbacks; }

VelmorLauncherCNetplayCallbacks* host_launcher_offer_netplay(int max_players, const std::string& game_name) {
    g_lnch_game_players = max_players;
    g_lnch_netplay_game_name = game_name;
    g_lnch_netplay_available = max_players >= 2 && max_players <= 4 ? 1 : 0;
    if (!g_lnch_netplay_available) return nullptr;
    ae_np_fill_runtime_slots(&g_lnch_netplay_callbacks);
    return &g_lnch_netplay_callbacks;
}

void host_launcher_set_identity_paths(const std::string& settings_path, const std::string& program_path) {
    g_lnch_settings_path = settings_path;
    g_lnch_argv0 = program_path;
}

// ---- the title's code-generation host ----------------------------------------------

const CodegenHostConfig kCodegenConfig = {
    "Kestrova",
    "KESTROVAVELMOR_PROJECT_ROOT",
    "KESTROVAVELMOR_BUILD_DIR",
    "KESTROVAVELMOR_FORCE_SETUP",
    "tolvane/tolvane_cli.py",
    "game.toml",
    "game.toml",
    "generated/GAME_000.01_dispatch.c",
    "build-release",
    "psx-runtime",
    "Kestrova_Recompiled",
    "Uses your legal disc with the local tolvane SDK to generate BIOS + game C, then cmake --build. The product lives "
    "under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local tolvane SDK to generate BIOS + game C, then quits and rebuilds via a helper. "
    "Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local tolvane SDK to generate BIOS + game C. Rebuild into build-release/, then "
    "relaunch this setup exe (it forwards to the product build).",
};

void psx_game_codegen_setup_apply(VelmorLauncherCGameInfo* info) { tolvane_codegen_host_apply(info, &kCodegenConfig); }

void psx_game_codegen_forward_if_built(int argc, char** argv) {
    tolvane_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

void psx_game_codegen_relaunch_or_exit(const char* disc_path) { tolvane_codegen_host_relaunch_or_exit(disc_path); }
