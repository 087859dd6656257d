// The menu host: attaches an in-game menu provider to the game window's
// OpenGL context and applies what the provider posts, on the emulation
// thread, once per host frame and per pause-loop iteration.
//
// The provider reads the host's state through the PsxMenuHost callback
// table. The callbacks never change emulator state: they answer from a
// snapshot and post requests into mailboxes guarded by one mutex (video and
// launcher settings, mod changes) or held in single atomic words (disc,
// exit, binding reload, pause wish). host_pause_service takes them at a
// safe point, keeps the "overlay" pause on the stack while the provider
// wants the game paused and the menu is open, and carries out quit, return
// to the frontend and relaunch.
//
// Lock order: g_ovl_mu is taken before the applied-resolution mutex of the
// video module, never after; the service never holds g_ovl_mu while it
// calls into other modules.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/host/host_video.h"

struct SDL_Window;
struct VelmorLauncherCGameInfo;
struct VelmorLauncherCMemcard;
struct VelmorLauncherCSettings;
namespace sdl3 {
struct Event;
}

// The host callback table a provider receives at attach.
struct PsxMenuHost {
    uint32_t version;  // 1
    int (*set_paused)(int paused);
    int (*netplay_active)();
    void (*video_get)(PsxHostVideoSettings* out);
    int (*video_apply)(const PsxHostVideoSettings* settings);
    int (*mod_set)(const char* package, const char* feature, const char* option, const char* value);
    void (*reload_bindings)();
    void (*request_exit)(int kind);  // 0 quit, 1 return to the frontend, 2 relaunch
    int (*disc_count)();
    int (*disc_mounted)();
    const char* (*disc_path)(int disc);
    int (*disc_insert)(int disc);
    void (*launcher_game_info)(VelmorLauncherCGameInfo* info);
    void (*launcher_settings_get)(VelmorLauncherCSettings* settings);
    int (*launcher_settings_apply)(const VelmorLauncherCSettings* settings);
    const char* assets_dir;  // the "assets" folder beside the executable
    int builtin;             // 1 for the built-in provider, 0 for a registered one
};

// An in-game menu provider (constant for its lifetime).
struct PsxMenuProvider {
    int version;  // must be 1
    const char* name;
    void* user;  // first argument of every function
    int (*attach)(void* user, SDL_Window* window, void* gl_context, const PsxMenuHost* host);
    int (*event)(void* user, const sdl3::Event* event);  // non-zero when consumed
    int (*is_open)(void* user);
    void (*set_open)(void* user, int open);
    void (*draw)(void* user, int width, int height);
    void (*detach)(void* user);
};
struct PsxMenuDiscOps;  // opaque; stored for other hosts, read by nothing here

// Registry of an external provider (set before the session starts).
int psx_menu_set_provider(const PsxMenuProvider* provider);  // 0 for a version other than 1
const PsxMenuProvider* psx_menu_provider();
void psx_menu_set_disc_ops(const PsxMenuDiscOps* ops);
const PsxMenuDiscOps* psx_menu_disc_ops();

// Session start-up: the game's display name, main's arguments (the
// relaunch's fallback), the sidecar paths for the launcher's game
// information (before the launcher runs), then the attach once the window
// and its OpenGL context exist.
void host_menu_set_game_name(const char* name);
void host_menu_set_program_args(int argc, char** argv);
void ae_rui_set_sidecar_paths(const char* argv0);
// The PlayStation host's values of the launcher's game-information record
// (zeroed first): the launcher at start-up and the in-game menu share it.
void ae_fill_psx_launcher_game_info(VelmorLauncherCGameInfo* info);
// How many of Software, OpenGL, Vulkan the launcher offers (the first n).
int host_renderer_choices();
// The launcher's memory-card inspection: 0 for a null or empty path or a
// null record, else 1 with the card's summary (a missing file gives valid 0).
int ae_memcard_inspect(const char* path, VelmorLauncherCMemcard* out);
void velmor_overlay_setup(const char* argv0);
// Session teardown: releases the input sink, the overlay callback, UI
// capture and the held pause, detaches the provider and enables the
// fallback disc menu again. Nothing happens while none is attached.
void host_menu_detach();
int host_menu_attached();

// Applies the posted requests; does nothing while no provider is attached.
void host_pause_service();
void mh_refresh_snapshot();
// The restart answer for a candidate record: bits 0x01 renderer, 0x02 scale
// or resolution, 0x04 render or present thread; bit 31 (negative) when the
// change applies only after the netplay match.
int mh_restart_bits(const PsxHostVideoSettings* candidate);

// Classification of a video change; 0 when either record is null.
int psx_host_video_live_changes(const PsxHostVideoSettings* reference, const PsxHostVideoSettings* candidate);
int psx_host_video_restart_bits(const PsxHostVideoSettings* reference, const PsxHostVideoSettings* candidate);
int psx_host_video_restart_bits_backend(const PsxHostVideoSettings* reference, const PsxHostVideoSettings* candidate,
                                        int live_resize);

// The menu host's state as JSON fields (no braces) for the debug server;
// snprintf rules, returns the formatted length.
int psx_debug_menu_host_json(char* buffer, size_t size);

// Set at launch when the title has two to four players; the service pumps
// the lobby only while it is set.
extern int g_lnch_netplay_available;

// What the service asks of the outside world; tests replace it (a null
// field keeps the default).
struct MenuHostHooks {
    int (*netplay_active)();
    void (*shutdown)();              // the orderly runtime shutdown
    void (*exit_process)(int code);  // returns only in tests
    void (*relaunch)(int argc, char** argv);  // returns only when it failed
    void (*soft_exit)(const char* reason);    // ends a netplay session softly
    void (*return_to_frontend)();
    int (*mod_set_option)(const char* package, const char* feature, const char* option, const char* value);
    int (*mod_set_option_live)(const char* package, const char* feature, const char* option, const char* value);
    int (*mod_enable)(const char* package, const char* feature, int on);
    int (*mod_save_selection)();
    int (*mod_live_host_only)(const char* package, const char* feature);
    int (*mod_live_capable)(const char* package, const char* feature);
    int (*video_apply_live)(const PsxHostVideoSettings* settings);
    void (*reload_bindings)(const char* argv0);
};
void menu_host_set_hooks(const MenuHostHooks* hooks);  // null restores all
// Tests: detached, empty mailboxes, no registered provider.
void menu_host_reset_for_test();
