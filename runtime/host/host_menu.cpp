// The menu host (see host_menu.h).
//
// State: the attached provider (g_ovl) and its on flag, the snapshot the
// callbacks answer from (current and boot video settings, netplay), the
// mailboxes, and the pause the service holds for the provider. The
// snapshot and the video, launcher-settings and mod mailboxes are behind
// g_ovl_mu, because the provider reads item states on the thread that
// presents with OpenGL; the disc, exit, binding-reload and pause-wish words
// are single atomic exchanges. Only the emulation thread consumes.
//
// The "overlay" pause is removed by its own pointer, not popped: a pop
// takes the top entry, which may be a debug pause pushed after it.
#include "runtime/host/host_menu.h"
#include "runtime/host/host_debug_commands.h"
#include "runtime/host/host_launcher.h"
#include "runtime/host/host_window_icon.h"

#include "launcher/velmor_launcher_c.h"
#include "net/netplay/netplay.h"
#include "runtime/config/user_settings.h"
#include "runtime/mods/mod_netplay_profile.h"
#include "runtime/core/traps.h"
#include "runtime/debug/debug_server.h"
#include "runtime/host/host_bios_verify.h"
#include "runtime/host/host_disc_check.h"
#include "runtime/host/host_disc_tray.h"
#include "runtime/host/host_menu_psx.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_pause.h"
#include "runtime/platform/path_text.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_netplay.h"
#include "runtime/host/host_services.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/platform/platform_process.h"
#include "runtime/sio/input_config.h"
#include "runtime/sio/keybinds.h"
#include "runtime/sio/memcard.h"
#include "runtime/sio/player_input.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// While this is zero, host_pause_service neither pumps the launcher's netplay table nor looks for
// a pending lobby match.
int g_lnch_netplay_available = 0;
// The session loop's flags for a return from the in-game menu.
int g_netplay_from_lobby = 0;
// Written together with g_ovl_launch_to_start when the menu returns to the frontend. A pending
// lobby match gives 0 here and 1 there, a plain return 1 here and 0 there, so the two never agree
// after such a return.
int g_ovl_frontend_from_local = 0;
int g_ovl_launch_to_start = 0;

namespace {

// A named array, so that the push and the remove pass the same address. Writing the literal out at
// both places would not guarantee that.
const char kOverlayReason[] = "overlay";

// Set only once a provider's attach has succeeded, and cleared near the end of host_menu_detach,
// after the provider's own detach has run.
const PsxMenuProvider* g_ovl = nullptr;
int g_ovl_on = 0;
std::mutex g_ovl_mu;
int g_ovl_netplay = 0;
PsxHostVideoSettings g_ovl_video_current{};
PsxHostVideoSettings g_ovl_video_boot{};
// One slot, not a queue: a second post before the next service pass replaces the first.
PsxHostVideoSettings g_ovl_video_post{};
int g_ovl_video_pending = 0;
VelmorLauncherCSettings g_ovl_ls_post{};
int g_ovl_ls_pending = 0;
// Each entry is package, feature, option, value. An empty option marks a post that switches the
// whole feature on or off. Entries are applied in the order they were posted.
std::vector<std::array<std::string, 4>> g_ovl_mod_posts;
// 0 means no request; otherwise the disc's number, counted from 1.
std::atomic<int> g_ovl_disc_req{0};
// 0 means no request, 1 quit, 2 return to the frontend, 3 relaunch. These values are one above the
// kinds that mh_request_exit takes.
std::atomic<int> g_ovl_exit{0};
std::atomic<int> g_ovl_reload_binds{0};
std::atomic<int> g_ovl_pause_wanted{0};
// What the push returned. It lets the service push once only, and lets release_pause skip the
// removal when no entry of this host is in place.
int g_ovl_pause_held = 0;
// Owns the text that a filled game-information record points to as its title, so a new name must
// be set before the record is filled, not while one is in use.
std::string g_ovl_name;
std::string g_ovl_argv0;
std::string g_ovl_keybinds, g_ovl_config, g_ovl_assets;
// Set by ae_rui_set_sidecar_paths. Where not empty they win over the g_ovl_ paths, so the
// launcher's record can be filled before velmor_overlay_setup has run.
std::string g_rui_keybinds_path, g_rui_config_ini_path, g_rui_program_path;
int g_ovl_lobby_launch_requested = 0;  // the service stored exit 2 for a pending lobby match

const PsxMenuProvider* s_registered = nullptr;
const PsxMenuDiscOps* s_disc_ops = nullptr;
std::vector<std::string> s_args;
// Points into the strings of s_args and ends with a null entry. The two are rebuilt together;
// changing s_args alone would leave these pointers dangling.
std::vector<char*> s_argv;

void default_exit(int code) {
    std::fflush(stdout);
    std::exit(code);
}
void default_reload_bindings(const char* argv0) {
    psx_keybinds_init(argv0);
    load_input_config(argv0);
}
void default_return_to_frontend() { psx_request_return_to_lobby(); }

// The values are matched by position, so this list must follow the field order of MenuHostHooks.
// Swapping two entries of the same signature would still compile.
MenuHostHooks default_hooks() {
    return MenuHostHooks{psx_netplay_active,
                         shutdown_runtime,
                         default_exit,
                         psx_relaunch_self,
                         netplay_soft_exit,
                         default_return_to_frontend,
                         psx_mod_feature_set_option,
                         psx_mod_set_option_live,
                         psx_mod_feature_enable,
                         psx_mod_save_selection,
                         psx_mod_option_live_host_only,
                         psx_mod_option_live_capable,
                         psx_video_apply_live,
                         default_reload_bindings};
}
MenuHostHooks s_hooks = default_hooks();

// Reference record of the restart answer: the boot snapshot with the
// resolution and supersample the renderer applies now (its own mutex,
// taken inside g_ovl_mu).
PsxHostVideoSettings restart_reference() {
    // The caller holds g_ovl_mu, which guards the boot snapshot copied here.
    PsxHostVideoSettings ref = g_ovl_video_boot;
    int ir = 0, ss = 0;
    psx_video_resolution_applied(&ir, &ss, nullptr, nullptr);
    // Using the applied values instead of the boot ones means that a resolution the renderer has
    // already taken over no longer counts as needing a restart.
    ref.internal_resolution = ir;
    ref.supersample = ss;
    return ref;
}

// Works out the restart answer for a candidate; g_ovl_mu must be held. The result combines the
// bits of psx_host_video_restart_bits with the sign bit, which is used for online play only.
int restart_bits_locked(const PsxHostVideoSettings* c) {
    const PsxHostVideoSettings cur = g_ovl_video_current;
    PsxHostVideoSettings ref = restart_reference();
    // A bit survives only if the candidate differs from both the reference and the current
    // settings. With renderer 0 at boot and 1 chosen since, going back to 0 gives no bit, because
    // the running renderer already matches.
    int bits = psx_host_video_restart_bits_backend(&ref, c, 0) & psx_host_video_restart_bits(&cur, c);
    // The mask above drops a change of resolution alone, since the comparison with the current
    // settings ignores that field. It is therefore checked here against the applied resolution and
    // reported as 0x02.
    if (c->internal_resolution != cur.internal_resolution || c->supersample != cur.supersample) {
        ref = restart_reference();
        bits |= psx_host_video_restart_bits_backend(&ref, c, 0) & 0x02;
    }
    // Above 1 means something other than fullscreen alone changed. Fullscreen gives 0x01 and
    // passes, while frame generation gives 0x40 and sets the sign bit, which makes the answer
    // negative.
    if (g_ovl_netplay && psx_host_video_live_changes(&cur, c) > 1) bits |= int(0x80000000u);
    return bits;
}

// --- the callbacks of g_menu_host --------------------------------------------

int mh_set_paused(int paused) {
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        // Only the wish to pause is refused online; a wish to resume still goes through.
        if (paused && g_ovl_netplay) return 0;  // the game keeps running online
    }
    // Records a wish and pauses nothing yet. host_pause_service pushes the pause on its next pass,
    // and only while the provider reports itself open.
    g_ovl_pause_wanted.exchange(paused ? 1 : 0);
    return 1;
}

// Answers from the snapshot rather than the hook, so the calling thread does not reach into the
// netplay code.
int mh_netplay_active() {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    return g_ovl_netplay;
}

void mh_video_get(PsxHostVideoSettings* out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    *out = g_ovl_video_current;
}

// Posts the settings for the next service pass and answers at once with the restart bits, so the
// menu can tell the player before anything has been applied.
int mh_video_apply(const PsxHostVideoSettings* s) {
    if (!s) return 0;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_video_post = *s;
    g_ovl_video_pending = 1;
    return restart_bits_locked(s);
}

int mh_mod_set(const char* package, const char* feature, const char* option, const char* value) {
    if (!package || !feature || !value) return 0;
    const bool has_option = option && option[0];
    // Online, only an option of a feature reported as host-only may change. Switching a whole
    // feature on or off is refused for as long as the session is active.
    if (s_hooks.netplay_active() && !(has_option && s_hooks.mod_live_host_only(package, feature))) return 0;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        g_ovl_mod_posts.push_back({package, feature, has_option ? option : "", value});
    }
    // Tells whether the change can take effect live, not whether it was accepted: a queued feature
    // switch returns 0, just as a refused call does.
    return has_option ? s_hooks.mod_live_capable(package, feature) : 0;
}

void mh_reload_bindings() { g_ovl_reload_binds.exchange(1); }

// Shifts the kind by one so that 0 can mean no request: 0, 1 and 2 become 1, 2 and 3. A kind
// outside that range becomes 1, a plain quit.
void mh_request_exit(int kind) { g_ovl_exit.exchange(kind >= 0 && kind <= 2 ? kind + 1 : 1); }

int mh_disc_count() { return psx_disc_tray_disc_count(); }
int mh_disc_mounted() { return psx_disc_tray_mounted_disc(); }
const char* mh_disc_path(int disc) { return psx_disc_tray_disc_path(disc); }

// A result of 0 means the request is queued, not that the disc is in. With two discs, 1 and 2 are
// accepted while 0 and 3 give -1. The change itself happens in host_pause_service, which also
// reports a failure to the player.
int mh_disc_insert(int disc) {
    if (disc < 1 || disc > psx_disc_tray_disc_count()) return -1;
    if (s_hooks.netplay_active()) return kDiscTrayNetplay;
    g_ovl_disc_req.exchange(disc);
    return 0;
}

const char* const kRendererNames[3] = {"Software", "OpenGL", "Vulkan"};

void mh_launcher_game_info(VelmorLauncherCGameInfo* info) { ae_fill_psx_launcher_game_info(info); }

void mh_netplay_lobby_view(int in_netplay_views) { TolvaneV4::mod_runtime_set_netplay_lobby_view(in_netplay_views != 0); }

}  // namespace

// Cuts the list of names handed to the launcher to its first two, so index 0 is Software and 1 is
// OpenGL. It must not exceed the length of kRendererNames.
int host_renderer_choices() { return 2; }

void ae_fill_psx_launcher_game_info(VelmorLauncherCGameInfo* info) {
    if (!info) return;
    // Clears every slot first, so whatever is not assigned below, such as the netplay table for a
    // title without it, reads as null or zero.
    std::memset(info, 0, sizeof *info);
    // The record borrows this pointer and the path pointers below from strings in this file.
    // Assigning those strings again can invalidate them.
    info->title = g_ovl_name.c_str();
    info->platform_name = "PLAYSTATION";
    info->platform_tag = "psx";
    info->media_noun = "Disc";
    info->disc_verify = ae_disc_verify;
    info->bios_verify = ae_bios_verify;
    // config.ini and keybinds.ini beside the executable, as the game reads them.
    info->config_path = g_rui_config_ini_path.empty() ? g_ovl_config.c_str() : g_rui_config_ini_path.c_str();
    info->binds_path = g_rui_keybinds_path.empty() ? g_ovl_keybinds.c_str() : g_rui_keybinds_path.c_str();
    info->window_icon = psx_window_icon_path(g_rui_program_path.empty() ? nullptr : g_rui_program_path.c_str());
    info->max_players = 4;
    info->renderer_labels = kRendererNames;
    info->renderer_count = host_renderer_choices();
    info->mods = TolvaneV4::mod_runtime_launcher_provider();
    // The launcher reports its netplay views only to a netplay profile that
    // follows the lobby.
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    // Without such a profile the slot stays null from the clearing above.
    if (profile && profile->lobby_view) info->netplay_lobby_view = mh_netplay_lobby_view;
    // The netplay table only for titles of 2 to 4 players.
    // Netplay only for titles of 2 to 4 players: the table, with its slots
    // set at this time, goes to the launcher only then.
    if (VelmorLauncherCNetplayCallbacks* table = host_launcher_offer_netplay(info->max_players, g_ovl_name)) {
        info->netplay_available = 1;
        info->netplay = table;
    }
    // The PlayStation profile's fixed offers.
    info->pad_modes_enabled = 1;
    info->pad_mode_selectable = 1;
    info->deadzone_steps = 1;
    info->has_window_size = 1;
    info->has_renderer_choice = 1;
    info->has_vsync = 1;
    info->uses_bios = 1;
    info->render_pipeline_offered = 1;
    info->pipeline_toggles_offered = 1;
    info->fast_forward_min = 10;
    info->fast_forward_max = 50;
    info->fast_forward_scale = 10;
    info->memcard_inspect = ae_memcard_inspect;
    // The host shortcuts of the assist page, in the order of the settings
    // record's assist pad bindings (rewind_pad, save_state_menu_pad,
    // fast_forward_pad, fast_forward_toggle_pad); named as the Hotkeys
    // panel names them, so their keys are those hotkeys'.
    static const char* const kAssistLabels[] = {"Rewind", "Save states menu", "Fast-forward", "Fast-forward toggle"};
    // Static, like the tables around it, because the record keeps pointers to them after this
    // function returns. Taking the values from UserSettings keeps them equal to the settings' own
    // defaults.
    static const TolvaneV4::UserSettings kDefaults;
    static const int32_t kAssistPadDefaults[8] = {kDefaults.rewind_pad, kDefaults.save_state_menu_pad,
                                                  kDefaults.fast_forward_pad, kDefaults.fast_forward_toggle_pad};
    static const int32_t kAssistKeyDefaults[8] = {};
    info->assist_labels = kAssistLabels;
    // Must match the number of labels and of the pad defaults filled in above; the other entries
    // of the eight-element arrays are zero.
    info->assist_count = 4;
    info->assist_pad_defaults = kAssistPadDefaults;
    info->assist_key_defaults = kAssistKeyDefaults;
}

// Returns 0 only for a missing path or record. A card that is not formatted still returns 1, with
// valid set to 0.
int ae_memcard_inspect(const char* path, VelmorLauncherCMemcard* out) {
    if (!path || !*path || !out) return 0;
    // The card module's own summary, so the launcher and the game read one
    // card layout.
    MemcardSummary summary;
    memcard_summary_path(path, &summary);
    std::memset(out, 0, sizeof *out);
    out->valid = summary.formatted ? 1 : 0;
    out->blocks_used = int32_t(summary.used_blocks);
    // The length is that of the destination, so block_used must keep the same size and element
    // type in both records.
    std::memcpy(out->block_used, summary.block_used, sizeof out->block_used);
    return 1;
}

namespace {

// Fills only the fields the in-game menu shows; the others keep what the caller put there.
void mh_launcher_settings_get(VelmorLauncherCSettings* s) {
    if (!s) return;
    PsxHostVideoSettings cur;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        // Copied under the lock and used after it, so the lock is not held while the player table
        // is read.
        cur = g_ovl_video_current;
    }
    s->fullscreen = cur.fullscreen;
    s->frame_generation = cur.frame_generation;
    s->renderer_index = cur.renderer;
    s->render_thread = cur.render_thread;
    s->present_thread = cur.present_thread;
    for (int i = 0; i < 4; ++i) {
        s->player_source[i] = int32_t(g_players[i].kind);
        s->pad_mode[i] = 1;  // Analog: the in-game menu does not change pad modes
    }
}

// Lays the launcher's display fields over a video record. Fields the launcher record does not
// carry here, such as resolution and scale, come through from v unchanged.
PsxHostVideoSettings with_launcher_fields(PsxHostVideoSettings v, const VelmorLauncherCSettings& s) {
    // The launcher only says on or off, so a mode already in use is kept. Current 2 with launcher
    // 1 stays 2, current 0 with launcher 1 becomes 1, and launcher 0 always gives 0.
    v.fullscreen = s.fullscreen == 0 ? 0 : (v.fullscreen ? v.fullscreen : 1);
    // Reduced to 0 or 1, because the change checks compare plain values and would see 1 and 2 as
    // different.
    v.frame_generation = s.frame_generation ? 1 : 0;
    v.renderer = s.renderer_index;
    v.render_thread = s.render_thread ? 1 : 0;
    v.present_thread = s.present_thread ? 1 : 0;
    return v;
}

// The candidate serves only for the answer. The service merges the post again with the settings
// current at that time, and takes just the five display fields from it.
int mh_launcher_settings_apply(const VelmorLauncherCSettings* s) {
    if (!s) return 0;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    const PsxHostVideoSettings candidate = with_launcher_fields(g_ovl_video_current, *s);
    std::memcpy(&g_ovl_ls_post, s, sizeof g_ovl_ls_post);
    g_ovl_ls_pending = 1;
    return restart_bits_locked(&candidate);
}

// Matched by position like the hooks. Not const, because velmor_overlay_setup fills in assets_dir
// and builtin before handing the record to the provider.
PsxMenuHost g_menu_host = {1,
                           mh_set_paused,
                           mh_netplay_active,
                           mh_video_get,
                           mh_video_apply,
                           mh_mod_set,
                           mh_reload_bindings,
                           mh_request_exit,
                           mh_disc_count,
                           mh_disc_mounted,
                           mh_disc_path,
                           mh_disc_insert,
                           mh_launcher_game_info,
                           mh_launcher_settings_get,
                           mh_launcher_settings_apply,
                           nullptr,
                           0};

int ovl_sink(const sdl3::Event* event, void*) {
    const PsxMenuProvider* p = g_ovl;
    if (!p || !p->event || !event) return 0;
    return p->event(p->user, event);
}

void ovl_draw(int width, int height, void*) {
    const PsxMenuProvider* p = g_ovl;
    if (p && p->draw) p->draw(p->user, width, height);
}

// A provider without an is_open callback counts as closed, so no pause is ever held for it.
int provider_open() { return g_ovl && g_ovl->is_open ? g_ovl->is_open(g_ovl->user) : 0; }
void provider_set_open(int open) {
    if (g_ovl && g_ovl->set_open) g_ovl->set_open(g_ovl->user, open);
}

// Can be called repeatedly: the held flag makes a second call do nothing.
void release_pause() {
    if (!g_ovl_pause_held) return;
    psx_host_pause_remove(kOverlayReason);
    g_ovl_pause_held = 0;
}

// Falls back to the working folder when no folder can be taken from the program path.
std::string beside_exe(const char* argv0, const char* name) {
    const std::string dir = exe_dir_from_argv(argv0 ? argv0 : "");
    return (std::filesystem::path(dir.empty() ? "." : dir) / name).string();
}

// An empty slot in the table counts as no match waiting.
int lobby_launch_pending() {
    const VelmorLauncherCNetplayCallbacks& cb = *host_launcher_netplay_callbacks();
    return cb.launch_pending ? cb.launch_pending(cb.user) : 0;
}

// During netplay this only asks the session to end softly and returns; the process is ended here
// only for a local game.
void quit(const char* soft_reason) {
    if (s_hooks.netplay_active()) {
        s_hooks.soft_exit(soft_reason);
        return;
    }
    psx_crash_trace_set_exit_origin("menu_quit");
    s_hooks.shutdown();
    s_hooks.exit_process(0);
}

void act_on_exit(int request) {
    if (request == 2) {
        // The wish is dropped along with the pause, so that opening the menu in a later session
        // does not pause at once.
        g_ovl_pause_wanted.exchange(0);
        release_pause();
        provider_set_open(0);
        const int pending = lobby_launch_pending();
        if (s_hooks.netplay_active()) {
            s_hooks.soft_exit("menu_to_frontend");
            return;
        }
        std::printf("tolvane: in-game menu -> frontend loop%s\n", pending ? " (lobby match)" : "");
        // The flags are stored before the hook is called, since control may not come back from it.
        g_netplay_from_lobby = 1;
        g_ovl_frontend_from_local = pending ? 0 : 1;
        g_ovl_launch_to_start = pending ? 1 : 0;
        if (pending) g_ovl_lobby_launch_requested = 1;
        s_hooks.return_to_frontend();
        return;
    }
    if (request == 3) {
        std::printf("tolvane: in-game menu -> relaunch for restart-only settings\n");
        std::fflush(stdout);
        psx_crash_trace_set_exit_origin("menu_relaunch");
        s_hooks.shutdown();
        std::fprintf(stderr, "tolvane: relaunching\n");
        // The list ends with a null entry, so the count is one less than its size: three arguments
        // make four entries and give 3.
        if (s_argv.empty()) s_hooks.relaunch(0, nullptr);
        else s_hooks.relaunch(int(s_argv.size()) - 1, s_argv.data());
        // Read straight after the relaunch returns, because the printing below may change errno.
        const int err = errno;
        std::fprintf(stderr, "tolvane: relaunch failed (%s)\n", std::strerror(err));
        // The runtime is already shut down: the process cannot go on. A
        // failed relaunch is a failure, not a clean end.
        s_hooks.exit_process(1);
        // Reached only when an exit hook returns; it keeps the quit path below from running as
        // well.
        return;
    }
    quit("menu_quit");
}

}  // namespace

// --- classification -----------------------------------------------------------

int psx_host_video_live_changes(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b) {
    if (!a || !b) return 0;
    int bits = 0;
    // Fullscreen has the lowest bit on purpose for restart_bits_locked, whose test for more than 1
    // finds any other live change.
    if (a->fullscreen != b->fullscreen) bits |= 0x01;
    if (a->frame_generation != b->frame_generation) bits |= 0x40;
    if (a->internal_resolution != b->internal_resolution || a->supersample != b->supersample) bits |= 0x80;
    return bits;
}

int psx_host_video_restart_bits(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b) {
    // A missing record gives 0, the same answer as no difference.
    if (!a || !b) return 0;
    int bits = 0;
    if (a->renderer != b->renderer) bits |= 0x01;
    if (a->scale != b->scale) bits |= 0x02;
    if (a->render_thread != b->render_thread || a->present_thread != b->present_thread) bits |= 0x04;
    return bits;
}

int psx_host_video_restart_bits_backend(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b,
                                        int live_resize) {
    if (!a || !b) return 0;
    int bits = psx_host_video_restart_bits(a, b);
    // A renderer that cannot resize live reports a new resolution or supersample under the same
    // bit as a new scale. With live_resize set, the result equals that of the plain comparison.
    if (!live_resize && (a->internal_resolution != b->internal_resolution || a->supersample != b->supersample))
        bits |= 0x02;
    return bits;
}

// --- registry and set-up ------------------------------------------------------

int psx_menu_set_provider(const PsxMenuProvider* provider) {
    // Null is accepted and clears the registration. The pointer is kept, not copied, so the
    // provider must stay alive; a provider already attached is unaffected until the next set-up.
    if (provider && provider->version != 1) return 0;
    s_registered = provider;
    return 1;
}
const PsxMenuProvider* psx_menu_provider() { return s_registered; }
void psx_menu_set_disc_ops(const PsxMenuDiscOps* ops) { s_disc_ops = ops; }
const PsxMenuDiscOps* psx_menu_disc_ops() { return s_disc_ops; }

void host_menu_set_game_name(const char* name) { g_ovl_name = name ? name : ""; }

void host_menu_set_program_args(int argc, char** argv) {
    s_args.clear();
    for (int i = 0; argv && i < argc; ++i)
        if (argv[i]) s_args.emplace_back(argv[i]);
    s_argv.clear();
    // A separate pass after all strings are in place, because a growing vector moves its strings
    // and would break pointers taken earlier.
    for (std::string& a : s_args) s_argv.push_back(a.data());
    s_argv.push_back(nullptr);
}

void ae_rui_set_sidecar_paths(const char* argv0) {
    g_rui_program_path = argv0 ? argv0 : "";
    g_rui_keybinds_path = beside_exe(argv0, "keybinds.ini");
    g_rui_config_ini_path = beside_exe(argv0, "config.ini");
}

// Gathers the values before taking the lock, then replaces all three at once, so that readers on
// another thread see one matching set and wait only briefly.
void mh_refresh_snapshot() {
    PsxHostVideoSettings cur, boot;
    psx_video_current(&cur);
    psx_video_boot(&boot);
    const int np = s_hooks.netplay_active() ? 1 : 0;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_video_current = cur;
    g_ovl_video_boot = boot;
    g_ovl_netplay = np;
}

int mh_restart_bits(const PsxHostVideoSettings* candidate) {
    if (!candidate) return 0;
    // Takes the lock itself, so it must not be called with g_ovl_mu held; code in this file that
    // holds it uses restart_bits_locked.
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    return restart_bits_locked(candidate);
}

void velmor_overlay_setup(const char* argv0) {
    const char* env = std::getenv("PSX_OVERLAY");
    const PsxMenuProvider* provider = s_registered;
    int builtin = 0;
    if (!provider) {
        provider = velmor_ui_psx_menu_provider();
        builtin = 1;
    }
    if (!provider) return;
    // Leaves the fallback menu in charge when a provider is already attached, OpenGL is not
    // active, the run is headless, or PSX_OVERLAY begins with 0. An unset variable does not
    // prevent the menu.
    if (g_ovl || !g_gl_active || g_headless || (env && env[0] == '0')) return;
    g_ovl_argv0 = argv0 ? argv0 : "";
    g_ovl_keybinds = beside_exe(argv0, "keybinds.ini");
    g_ovl_config = beside_exe(argv0, "config.ini");
    g_ovl_assets = beside_exe(argv0, "assets");
    // Points into g_ovl_assets, which must therefore stay unchanged while the provider is
    // attached.
    g_menu_host.assets_dir = g_ovl_assets.c_str();
    g_menu_host.builtin = builtin;
    // Before attach, so that a provider asking for settings during its own set-up gets real
    // values.
    mh_refresh_snapshot();
    // On failure nothing has been hooked up yet, and the fallback menu stays enabled.
    if (!provider->attach || !provider->attach(provider->user, sdl_window, nullptr, &g_menu_host)) return;
    g_ovl = provider;
    psx_host_set_input_sink(ovl_sink, nullptr);
    psx_host_overlay_set_draw_cb(ovl_draw, nullptr);
    g_ovl_on = 1;
    psx_runtime_menu_set_fallback_enabled(0);
    std::printf("tolvane: in-game menu ready (%s)\n", provider->name ? provider->name : "provider");
    std::fflush(stdout);
}

int host_menu_attached() { return g_ovl_on; }

void host_menu_detach() {
    if (!g_ovl) return;
    // The drawing and input callbacks go first, so neither can reach the provider once its detach
    // has run.
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_input_sink(nullptr, nullptr);
    psx_host_set_ui_capture(0);
    release_pause();
    g_ovl_pause_wanted.exchange(0);
    if (g_ovl->detach) g_ovl->detach(g_ovl->user);
    g_ovl_on = 0;
    g_ovl = nullptr;
    psx_runtime_menu_set_fallback_enabled(1);
}

// --- the service --------------------------------------------------------------

void host_pause_service() {
    if (!g_ovl_on || !g_ovl) return;
    // Runs ahead of the rest of the pass, so that decisions below, and callbacks during it, see
    // the present settings and netplay state.
    mh_refresh_snapshot();

    // Reads and clears in one step; a request arriving after this waits for the next pass instead
    // of being lost.
    const int disc = g_ovl_disc_req.exchange(0);
    if (disc) {
        const int r = psx_disc_tray_cycle(disc, kDiscTrayOriginMenu);
        if (r != 0) {
            host_osd_push("Disc unavailable. Check files and choose again.", 5000);
            provider_set_open(1);
        }
        std::printf("tolvane: in-game menu disc %d -> %d\n", disc, r);
    }

    // Asked after the disc step, which may have opened the menu again.
    const int open = provider_open();
    psx_host_set_ui_capture(g_ovl->is_open ? open : 0);
    // Closing the menu releases the pause but leaves the wish in place, so opening it again pauses
    // again unless the provider has withdrawn the wish. A push that returned 0 is tried again on
    // the next pass.
    if (g_ovl_pause_wanted.load() && open) {
        if (!g_ovl_pause_held) g_ovl_pause_held = psx_host_pause_push(kOverlayReason);
    } else {
        release_pause();
    }

    PsxHostVideoSettings video{};
    int video_posted = 0, ls_posted = 0;
    VelmorLauncherCSettings ls_fields{};
    // The posts live in a block of their own: the exit below may leave
    // this frame by the scheduler's long jump.
    {
        std::vector<std::array<std::string, 4>> mods;
        {
            // Held only while the posts are copied out. The hooks below run without it, so the
            // presenting thread is not kept waiting, and a hook may call back into this host
            // without a deadlock.
            std::lock_guard<std::mutex> lock(g_ovl_mu);
            if (g_ovl_video_pending) {
                video = g_ovl_video_post;
                video_posted = 1;
                g_ovl_video_pending = 0;
            }
            if (g_ovl_ls_pending) {
                g_ovl_ls_pending = 0;
                ls_posted = 1;
                ls_fields.fullscreen = g_ovl_ls_post.fullscreen;
                ls_fields.renderer_index = g_ovl_ls_post.renderer_index;
                ls_fields.render_thread = g_ovl_ls_post.render_thread;
                ls_fields.present_thread = g_ovl_ls_post.present_thread;
                ls_fields.frame_generation = g_ovl_ls_post.frame_generation;
            }
            // Takes the whole queue and leaves an empty one for new posts.
            mods.swap(g_ovl_mod_posts);
        }
        if (video_posted) s_hooks.video_apply_live(&video);
        if (ls_posted) {
            PsxHostVideoSettings cur;
            {
                std::lock_guard<std::mutex> lock(g_ovl_mu);
                cur = g_ovl_video_current;
            }
            const PsxHostVideoSettings next = with_launcher_fields(cur, ls_fields);
            s_hooks.video_apply_live(&next);
        }
        for (const auto& m : mods) {
            if (!m[2].empty()) {
                s_hooks.mod_set_option(m[0].c_str(), m[1].c_str(), m[2].c_str(), m[3].c_str());
                s_hooks.mod_set_option_live(m[0].c_str(), m[1].c_str(), m[2].c_str(), m[3].c_str());
            } else {
                // Only the exact text true switches a feature on; any other value, 1 included,
                // switches it off.
                s_hooks.mod_enable(m[0].c_str(), m[1].c_str(), m[3] == "true" ? 1 : 0);
            }
        }
        // Saved once after the whole batch rather than per change.
        if (!mods.empty()) s_hooks.mod_save_selection();
    }

    if (g_ovl_reload_binds.exchange(0)) s_hooks.reload_bindings(g_ovl_argv0.c_str());

    if (g_lnch_netplay_available && !s_hooks.netplay_active() && !g_ovl_lobby_launch_requested) {
        const VelmorLauncherCNetplayCallbacks& cb = *host_launcher_netplay_callbacks();
        if (lobby_launch_pending()) {
            int none = 0;
            // Stored only if no exit is waiting, so a quit the player has already asked for is not
            // replaced by the lobby match.
            g_ovl_exit.compare_exchange_strong(none, 2);
        } else if (cb.pump) {
            // Pumped only while no match is pending.
            cb.pump(cb.user);
        }
    }

    // Refreshed again so the menu sees what this pass has just applied.
    mh_refresh_snapshot();

    // Last in the pass, because acting on it may not return; posts made in the same frame have
    // been applied by then.
    const int request = g_ovl_exit.exchange(0);
    if (request) act_on_exit(request);
}

// --- debug and tests ----------------------------------------------------------

int psx_debug_menu_host_json(char* buffer, size_t size) {
    int video_pending, ls_pending, netplay;
    size_t mods;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        video_pending = g_ovl_video_pending;
        ls_pending = g_ovl_ls_pending;
        netplay = g_ovl_netplay;
        mods = g_ovl_mod_posts.size();
    }
    char name[64];
    // Cuts the name to 63 characters.
    std::snprintf(name, sizeof name, "%s", g_ovl && g_ovl->name ? g_ovl->name : "");
    // Replacing quotes, backslashes and control characters keeps the output valid JSON without
    // escaping.
    for (char* p = name; *p; ++p)
        if (*p == '"' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) *p = '\'';
    // Writes the members without enclosing braces. The result is the full length wanted, which is
    // larger than the text written if the buffer was too small.
    return std::snprintf(
        buffer, size,
        "\"attached\":%s,\"provider\":\"%s\",\"builtin\":%d,\"open\":%s,\"pause_wanted\":%s,\"pause_held\":%s,"
        "\"ui_capture\":%s,\"netplay\":%s,\"video_pending\":%s,\"settings_pending\":%s,\"mod_posts\":%zu,"
        "\"disc_request\":%d,\"exit_request\":%d,\"reload_bindings\":%s,\"fallback_menu\":%s,\"fallback_open\":%s",
        g_ovl_on ? "true" : "false", name, g_ovl ? g_menu_host.builtin : 0, provider_open() ? "true" : "false",
        g_ovl_pause_wanted.load() ? "true" : "false", g_ovl_pause_held ? "true" : "false",
        psx_host_ui_capture_active() ? "true" : "false", netplay ? "true" : "false", video_pending ? "true" : "false",
        ls_pending ? "true" : "false", mods, g_ovl_disc_req.load(), g_ovl_exit.load(),
        g_ovl_reload_binds.load() ? "true" : "false", psx_runtime_menu_model() ? "true" : "false",
        psx_runtime_menu_is_open() ? "true" : "false");
}

// The debug server's menu_host command.
static const bool s_debug_menu_commands_added = debug_server_add_commands(g_host_menu_debug_commands);

void menu_host_set_hooks(const MenuHostHooks* hooks) {
    const MenuHostHooks d = default_hooks();
    // Starts from the defaults on every call, so overrides from an earlier call do not linger.
    // Null restores all of them, and a null field keeps its default.
    s_hooks = d;
    if (!hooks) return;
    auto take = [](auto& dst, auto src) {
        if (src) dst = src;
    };
    take(s_hooks.netplay_active, hooks->netplay_active);
    take(s_hooks.shutdown, hooks->shutdown);
    take(s_hooks.exit_process, hooks->exit_process);
    take(s_hooks.relaunch, hooks->relaunch);
    take(s_hooks.soft_exit, hooks->soft_exit);
    take(s_hooks.return_to_frontend, hooks->return_to_frontend);
    take(s_hooks.mod_set_option, hooks->mod_set_option);
    take(s_hooks.mod_set_option_live, hooks->mod_set_option_live);
    take(s_hooks.mod_enable, hooks->mod_enable);
    take(s_hooks.mod_save_selection, hooks->mod_save_selection);
    take(s_hooks.mod_live_host_only, hooks->mod_live_host_only);
    take(s_hooks.mod_live_capable, hooks->mod_live_capable);
    take(s_hooks.video_apply_live, hooks->video_apply_live);
    take(s_hooks.reload_bindings, hooks->reload_bindings);
}

void menu_host_reset_for_test() {
    // First, while g_ovl and the held flag still describe the attached provider, so its pause and
    // callbacks are properly removed. The hooks and program arguments are left as they are;
    // menu_host_set_hooks with null restores the hooks.
    host_menu_detach();
    s_registered = nullptr;
    s_disc_ops = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        g_ovl_video_pending = g_ovl_ls_pending = 0;
        g_ovl_mod_posts.clear();
        g_ovl_netplay = 0;
    }
    g_ovl_disc_req = 0;
    g_ovl_exit = 0;
    g_ovl_reload_binds = 0;
    g_ovl_pause_wanted = 0;
    g_ovl_pause_held = 0;
    g_ovl_lobby_launch_requested = 0;
    g_netplay_from_lobby = g_ovl_frontend_from_local = g_ovl_launch_to_start = 0;
}
