// The disc tray and the fallback disc menu (see host_disc_tray.h).
//
// The tray keeps a log ring of 32 entries and the automatic-request episode
// (the last disc a mod asked for and whether it was tried). Only a failed
// selection or a change to another disc discards the rewind history: a
// snapshot taken with another disc in the drive would resume the guest
// against sectors that are not there. The same disc again keeps it.
//
// The fallback menu's model is rebuilt at each session start for the
// roster of that session; its image is rendered on the emulation thread,
// the thread of every presenter in this build, so the model is never read
// while the menu callbacks change it.
#include "runtime/host/host_disc_tray.h"

#include "runtime/host/host_debug_commands.h"
#include "net/netplay/netplay.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/starvation_ring.h"
#include "runtime/disc/cdrom.h"
#include "runtime/host/host_dynres.h"
#include "runtime/host/host_keymap.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_services.h"
#include "runtime/ui/runtime_ui.h"
#include "runtime/ui/runtime_ui_argb.h"
#include "runtime/platform/host_time.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/local_mouse.h"
#include "runtime/sio/player_input.h"
#include "runtime/spu/audio_out.h"
#include "runtime/state/psx_rewind.h"
#include "runtime/state/psx_savestate_menu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Carries the state of the Back and left stick chord out of the menu loop: 1 when both were still
// held as the loop returned, so the same press can be told from a new one.
int runtime_menu_chord_was = 0;

namespace {

constexpr int kMenuW = 640, kMenuH = 480;
constexpr uint32_t kMenuBackground = 0xFF10151Cu;
// Compared with the event's scancode, so these are physical key positions and do not follow the
// keyboard layout.
constexpr int kScanReturn = 40, kScanEscape = 41, kScanBackspace = 42, kScanSpace = 44;
constexpr int kScanRight = 79, kScanLeft = 80, kScanDown = 81, kScanUp = 82;
// Gamepad buttons in SDL's numbering.
constexpr int kPadSouth = 0, kPadEast = 1, kPadBack = 4, kPadLeftStick = 7, kPadUp = 11, kPadDown = 12,
              kPadLeft = 13, kPadRight = 14;

uint64_t default_now() { return sdl3::GetTicks(); }
// The calls the tray and the menu loop make to the outside, replaceable through
// psx_disc_tray_set_hooks. No member is ever null, so they are called without a check.
PsxDiscTrayHooks s_hooks = {psx_netplay_active, default_now, psx_host_sleep_ms};

bool netplay() { return s_hooks.netplay_active() != 0; }

// --- tray -------------------------------------------------------------------

PsxDiscTrayLogEntry s_log[kDiscTrayLogEntries];
// Counts every entry ever logged and is not wrapped; only the slot index is. After 40 entries in a
// ring of 32 the newest (sequence 39) is in slot 7 and the oldest kept (sequence 8) in slot 8.
uint64_t s_log_total = 0;
PsxDiscTrayHostHook s_hook = nullptr;
void* s_hook_ctx = nullptr;
int s_episode_disc = 0;
int s_attempted = 0;

void log_entry(int origin, int requested, int previous, int mounted, int result, int discarded) {
    PsxDiscTrayLogEntry& e = s_log[s_log_total % kDiscTrayLogEntries];
    e.sequence = s_log_total;
    e.cycle = psx_cycle_count;
    e.origin = origin;
    e.requested = requested;
    e.previous = previous;
    e.mounted = mounted;
    e.result = result;
    e.discarded = discarded;
    ++s_log_total;
}

int roster_count() { return cdrom_disc_roster_count(); }

// --- fallback menu ----------------------------------------------------------

VelmorRuntimeUi* s_ui = nullptr;
// The disc chosen in the menu, counted from 1, which may differ from the one in the drive until
// the insert action runs. 0 until the menu is first opened.
int s_disc = 0;
// Static because the menu's description hands out this buffer as its subtitle and set_subtitle
// rewrites the text in place after the model was created.
char s_mounted[64] = {};
int s_fallback_enabled = 1;
uint32_t s_image[kMenuW * kMenuH];

// The disc range must stay first: psx_runtime_menu_init writes the roster size into
// s_items[0].max. The keys matter too: the "media." prefix ties an item to the conditions in
// cb_enabled, and cb_action closes the menu for any key other than "media.insert".
VelmorRuntimeUiItem s_items[] = {
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.",
     VELMOR_RUNTIME_UI_RANGE, 1, 2, 1, nullptr, 0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while keeping your game running.",
     VELMOR_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"system.resume", "Game", "Resume", "Return to your game without changing discs.", VELMOR_RUNTIME_UI_ACTION, 0,
     0, 0, nullptr, 0, nullptr},
};

bool is_media(const VelmorRuntimeUiItem* item) { return item && item->key && std::strncmp(item->key, "media.", 6) == 0; }

// Only records the choice; the drive is not touched before psx_runtime_menu_insert. With three
// discs 1 to 3 are taken, while 0 and 4 return 0, as does any number when the menu is closed or
// netplay is active.
int choose(int disc) {
    if (!velmor_runtime_ui_is_open(s_ui) || disc < 1 || disc > psx_disc_tray_disc_count() || netplay()) return 0;
    s_disc = disc;
    return 1;
}

// Items outside "media." stay enabled in every mode, so Resume can always be chosen. The roster
// and netplay are asked again on each call, not remembered from when the menu opened.
int cb_enabled(void*, const VelmorRuntimeUiItem* item) {
    if (!is_media(item)) return 1;
    return psx_disc_tray_disc_count() >= 2 && !netplay();
}
// The item is ignored because the disc range is the only entry that holds a value.
int cb_get_value(void*, const VelmorRuntimeUiItem*, int* value) {
    *value = s_disc;
    return 1;
}
int cb_set_value(void*, const VelmorRuntimeUiItem*, int value) { return choose(value); }
// Inserting closes the menu itself on success and leaves it open with a status text on failure, so
// its result is passed through without closing here.
int cb_action(void*, const VelmorRuntimeUiItem* item) {
    if (item && item->key && std::strcmp(item->key, "media.insert") == 0) return psx_runtime_menu_insert();
    psx_runtime_menu_close();
    return 1;
}

void set_subtitle(int disc) {
    if (disc > 0) std::snprintf(s_mounted, sizeof s_mounted, "Mounted: Disc %d", disc);
    else std::snprintf(s_mounted, sizeof s_mounted, "No disc inserted");
}

// A missing gamepad counts as nothing held, which lets the menu loop run without a null check of
// its own.
bool pad_held(sdl3::Gamepad* pad, int button) { return pad && sdl3::GetGamepadButton(pad, button); }

// Does not return. The exit origin is recorded before the shutdown begins, so it is already in
// place while the runtime is being taken down.
void quit_now() {
    psx_runtime_menu_close();
    psx_crash_trace_set_exit_origin("sdl_window_close");
    shutdown_runtime();
    std::fflush(stdout);
    std::exit(0);
}

void key_down(const sdl3::Event& e) {
    // Tested before the fixed keys, so this binding wins if the player put it on one of them.
    // Repeats are skipped, or holding the key that opened the menu would close it again at once.
    if (!e.repeat && host_keymap_match_event(OpenLauncher, e.key, e.scancode, e.mod)) return psx_runtime_menu_close();
    int code = -1;
    switch (e.scancode) {
    case kScanEscape:
    case kScanBackspace: code = VELMOR_RUNTIME_UI_INPUT_BACK; break;
    case kScanUp: code = VELMOR_RUNTIME_UI_INPUT_UP; break;
    case kScanDown: code = VELMOR_RUNTIME_UI_INPUT_DOWN; break;
    case kScanLeft: code = VELMOR_RUNTIME_UI_INPUT_LEFT; break;
    case kScanRight: code = VELMOR_RUNTIME_UI_INPUT_RIGHT; break;
    case kScanReturn:
    case kScanSpace: code = VELMOR_RUNTIME_UI_INPUT_ACCEPT; break;
    default: break;
    }
    if (code >= 0) psx_runtime_menu_input(unsigned(code), e.repeat);
}

}  // namespace

// Starts from the defaults each time, so a null argument or a null member restores the default
// call instead of keeping an earlier replacement.
void psx_disc_tray_set_hooks(const PsxDiscTrayHooks* hooks) {
    s_hooks = {psx_netplay_active, default_now, psx_host_sleep_ms};
    if (!hooks) return;
    if (hooks->netplay_active) s_hooks.netplay_active = hooks->netplay_active;
    if (hooks->now_ms) s_hooks.now_ms = hooks->now_ms;
    if (hooks->sleep_ms) s_hooks.sleep_ms = hooks->sleep_ms;
}

// A roster of one counts as no choice of discs: 0 and 1 both give 0, while 2 gives 2.
int psx_disc_tray_disc_count() {
    int n = roster_count();
    return n >= 2 ? n : 0;
}

int psx_disc_tray_mounted_disc() { return roster_count() >= 2 ? cdrom_disc_selected() : 0; }

const char* psx_disc_tray_disc_path(int disc) { return roster_count() >= 2 ? cdrom_disc_roster_path(disc) : nullptr; }

// Disc 0 means taking out and reinserting the current disc; 1 and up select from the roster. Each
// outcome, refusals included, falls through to the single log_entry at the end, so an early return
// here would leave a gap in the log.
int psx_disc_tray_cycle(int disc, int origin) {
    const int count = psx_disc_tray_disc_count();
    int previous = 0, mounted = 0, discarded = 0, result = kDiscTrayOk;
    if (count == 0) {
        // Without a roster of two or more, a reinsert is still possible, but a numbered disc is
        // refused. The log then shows 0 for both previous and mounted.
        if (disc != 0) result = kDiscTrayNoRoster;
        else if (netplay()) result = kDiscTrayNetplay;
        else debug_force_cd_reinsert();
    } else {
        previous = mounted = cdrom_disc_selected();
        // The range is checked before netplay, so a bad number is reported as out of range even
        // during a netplay session.
        if (disc < 0 || disc > count) {
            result = kDiscTrayOutOfRange;
        } else if (netplay()) {
            result = kDiscTrayNetplay;
        } else if (disc == 0) {
            debug_force_cd_reinsert();
        } else {
            const int ok = cdrom_disc_select(disc);
            // Asked of the drive again instead of assumed, so that the log and the comparison
            // below use what is really selected, also after a failure.
            mounted = cdrom_disc_selected();
            if (!ok) {
                discarded = psx_rewind_discard_history();
                result = kDiscTrayOpenFailed;
            } else if (mounted == previous) {
                psx_savestate_menu_note_slots_changed();
            } else {
                discarded = psx_rewind_discard_history();
                psx_savestate_menu_note_slots_changed();
                // Called only when another disc was really mounted, after the rewind history is
                // gone; a reinsert, the same disc again or a failure does not reach it.
                if (s_hook) s_hook(s_hook_ctx, disc, cdrom_disc_roster_path(disc), previous);
            }
        }
    }
    log_entry(origin, disc, previous, mounted, result, discarded);
    return result;
}

// Returns -1 when nothing was tried, else the result of the tray cycle. If disc 2 is requested and
// armed while disc 1 is mounted, the first call cycles and later ones give -1 until the request
// changes, for example to 0 and back to 2.
int psx_disc_tray_auto_poll(int requested, int armed) {
    if (requested != s_episode_disc) {
        s_episode_disc = requested;
        s_attempted = 0;
    }
    // A request that is not armed yet does not use up its one attempt; it is tried on the first
    // armed poll.
    if (requested <= 0 || !armed || s_attempted) return -1;
    // Finding the disc already mounted does not count as the attempt either, so the request still
    // acts if another disc is selected later.
    if (roster_count() > 1 && requested == cdrom_disc_selected()) return -1;
    // Set before the result is known, so a disc that fails to open is not tried again on every
    // poll.
    s_attempted = 1;
    return psx_disc_tray_cycle(requested, kDiscTrayOriginAuto);
}

void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* ctx) {
    s_hook = hook;
    s_hook_ctx = hook ? ctx : nullptr;
}

void psx_disc_tray_reset_session() {
    s_episode_disc = 0;
    s_attempted = 0;
}

// Hands out the live ring, not a copy. The total tells a reader where to start: the last
// min(total, 32) sequences are present, each in slot sequence % 32.
uint64_t psx_disc_tray_log(const PsxDiscTrayLogEntry** ring) {
    if (ring) *ring = s_log;
    return s_log_total;
}

// The debug server's disc tray and runtime menu commands.
static const bool s_debug_tray_commands_added = debug_server_add_commands(g_host_disc_tray_debug_commands);

const char* psx_disc_tray_result_name(int result) {
    switch (result) {
    case kDiscTrayOk: return "ok";
    case kDiscTrayNoRoster: return "no_roster";
    case kDiscTrayOutOfRange: return "out_of_range";
    case kDiscTrayNetplay: return "netplay";
    case kDiscTrayOpenFailed: return "open_failed";
    default: return "unknown";
    }
}

const char* psx_disc_tray_origin_name(int origin) {
    switch (origin) {
    case kDiscTrayOriginMenu: return "menu";
    case kDiscTrayOriginHotkeyReinsert: return "hotkey_reinsert";
    case kDiscTrayOriginDebugSelect: return "debug_select";
    case kDiscTrayOriginDebugReinsert: return "debug_reinsert";
    case kDiscTrayOriginDebugMenu: return "debug_menu";
    case kDiscTrayOriginAuto: return "auto";
    default: return "unknown";
    }
}

// The hooks are not touched; psx_disc_tray_set_hooks(nullptr) puts those back.
void psx_disc_tray_reset_for_test() {
    std::memset(s_log, 0, sizeof s_log);
    s_log_total = 0;
    psx_disc_tray_set_host_hook(nullptr, nullptr);
    psx_disc_tray_reset_session();
    velmor_runtime_ui_destroy(s_ui);
    s_ui = nullptr;
    s_disc = 0;
    s_fallback_enabled = 1;
    runtime_menu_chord_was = 0;
}

// --- fallback menu ----------------------------------------------------------

void psx_runtime_menu_init() {
    velmor_runtime_ui_destroy(s_ui);
    s_ui = nullptr;
    s_disc = 0;
    s_fallback_enabled = 1;
    const int count = psx_disc_tray_disc_count();
    // Leaves the model null, and psx_runtime_menu_open then refuses to open.
    if (count < 2) return;
    s_items[0].max = count;
    VelmorRuntimeUiDesc d{};
    d.title = "Game menu";
    d.subtitle = s_mounted;
    d.items = s_items;
    d.item_count = sizeof s_items / sizeof s_items[0];
    d.get_value = cb_get_value;
    d.set_value = cb_set_value;
    d.action = cb_action;
    d.enabled = cb_enabled;
    d.platform = "psx";
    d.select_label = "Enter / Cross";
    d.back_label = "Esc / Circle";
    s_ui = velmor_runtime_ui_create(&d);
}

int psx_runtime_menu_open() {
    if (!s_ui || !s_fallback_enabled || netplay()) return 0;
    s_disc = psx_disc_tray_mounted_disc();
    set_subtitle(s_disc);
    // Done after the subtitle is written: with an empty drive it reads "No disc inserted" while
    // the selection starts at disc 1, the lowest number choose accepts.
    if (s_disc == 0) s_disc = 1;
    velmor_runtime_ui_open(s_ui);
    // Clears the message a failed insert may have left from the last time the menu was open.
    velmor_runtime_ui_set_status(s_ui, nullptr);
    return 1;
}

void psx_runtime_menu_close() { velmor_runtime_ui_close(s_ui); }

int psx_runtime_menu_is_open() { return velmor_runtime_ui_is_open(s_ui); }

void psx_runtime_menu_input(unsigned code, int repeat) {
    if (code > VELMOR_RUNTIME_UI_INPUT_ACCEPT) return;
    velmor_runtime_ui_handle_input(s_ui, code, 1, repeat);
}

int psx_runtime_menu_select_disc(int disc) { return choose(disc); }

int psx_runtime_menu_insert() {
    if (!psx_runtime_menu_is_open()) return 0;
    const int r = psx_disc_tray_cycle(s_disc, kDiscTrayOriginMenu);
    if (r == kDiscTrayOk) {
        psx_runtime_menu_close();
        return 1;
    }
    // A failed open can leave the drive empty, and the subtitle would then still name the old
    // disc.
    if (psx_disc_tray_mounted_disc() == 0) set_subtitle(0);
    velmor_runtime_ui_set_status(s_ui, r == kDiscTrayOpenFailed
                                           ? "Could not open that disc. Check its image files and try again."
                                           : "Disc changes are unavailable in this game mode.");
    return 0;
}

int psx_runtime_menu_selected_disc() { return s_disc; }

VelmorRuntimeUi* psx_runtime_menu_model() { return s_ui; }

// psx_runtime_menu_init switches the fallback back on, so a session that wants it off must call
// this after the init.
void psx_runtime_menu_set_fallback_enabled(int on) {
    s_fallback_enabled = on ? 1 : 0;
    if (!on) psx_runtime_menu_close();
}

// The returned pixels are a static buffer that the next call paints over. It is filled with the
// background first so that nothing of the previous image shows through.
int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (!psx_runtime_menu_is_open()) return 0;
    for (uint32_t& p : s_image) p = kMenuBackground;
    velmor_runtime_ui_render_argb8888(s_ui, s_image, kMenuW, kMenuH, kMenuW * 4);
    if (pixels) *pixels = s_image;
    if (width) *width = kMenuW;
    if (height) *height = kMenuH;
    return 1;
}

// The disc menu comes first; the savestate menu is shown only while it is closed.
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (psx_runtime_menu_overlay_image(pixels, width, height)) return 1;
    return psx_savestate_menu_overlay_image(pixels, width, height);
}

// Runs until the menu closes, holding the emulation thread, so the guest does not advance
// meanwhile. The menu must already be open, else the loop body is skipped. What is paused or reset
// before the loop is put back after it.
void runtime_menu_host_loop() {
    psx_local_mouse_begin(sdl_window, false);
    psx_local_mouse_reset();
    psx_sdl_audio_set_paused(sdl_audio_device, 1);
    // Buttons held on entry (the chord that opened the menu, a held D-pad)
    // act only after they were seen released.
    static const int kButtons[6] = {kPadEast, kPadUp, kPadDown, kPadLeft, kPadRight, kPadSouth};
    bool was[6];
    bool chord_was;
    {
        sdl3::Gamepad* pad = g_players[0].gamepad;
        for (int i = 0; i < 6; ++i) was[i] = pad_held(pad, kButtons[i]);
        chord_was = pad_held(pad, kPadBack) && pad_held(pad, kPadLeftStick);
    }
    while (psx_runtime_menu_is_open()) {
        if (!g_headless) {
            sdl3::Event e;
            while (sdl3::PollEvent(&e)) {
                if (e.type == sdl3::kEventQuit) {
                    quit_now();
                } else if (e.type == sdl3::kEventGamepadAdded) {
                    refresh_player_devices();
                } else if (e.type == sdl3::kEventGamepadRemoved) {
                    // Every slot is closed before the rescan, so none keeps a handle to the
                    // removed gamepad.
                    for (int i = 0; i < kPlayerSlots; ++i) close_player(&g_players[i]);
                    refresh_player_devices();
                } else if (e.type == sdl3::kEventKeyDown) {
                    key_down(e);
                }
            }
        }
        // Read again on each turn because the device events above may have replaced or closed the
        // handle.
        sdl3::Gamepad* pad = g_players[0].gamepad;
        const bool chord = pad_held(pad, kPadBack) && pad_held(pad, kPadLeftStick);
        if (chord && !chord_was) psx_runtime_menu_close();
        chord_was = chord;
        for (int i = 0; i < 6; ++i) {
            const bool down = pad_held(pad, kButtons[i]);
            // The position in kButtons plus one is the menu's input code, so the table's order
            // must match those codes: kPadUp at index 1 sends 2. The open check stops further
            // input once an earlier button in this pass has closed the menu.
            if (down && !was[i] && psx_runtime_menu_is_open()) psx_runtime_menu_input(unsigned(i + 1), 0);
            was[i] = down;
        }
        // Debug requests reach the open menu here (runtime_menu close, input).
        debug_server_poll();
        if (!g_headless || g_gl_active) {
            psx_rewind_present_tick(uint32_t(s_hooks.now_ms()));
            if (!g_headless) rewind_pause_present();
        }
        // The menu can stay open for any length of time, so the watchdog has to be fed from inside
        // this loop.
        starvation_watchdog_heartbeat();
        s_hooks.sleep_ms(g_headless ? 1 : 8);
    }
    {
        sdl3::Gamepad* pad = g_players[0].gamepad;
        runtime_menu_chord_was = pad_held(pad, kPadBack) && pad_held(pad, kPadLeftStick) ? 1 : 0;
    }
    psx_sdl_audio_set_paused(sdl_audio_device, 0);
    present_session_reset();
    dynres_set_pending_hold(2.0);
    // Real time went on while the guest stood still, so the audio timing is asked to line up again
    // instead of catching up on the pause.
    g_audio_cycle_resync = 1;
    psx_local_mouse_reset();
    // Both limits are on the hook's millisecond clock: a menu closed at 10000 gives 10090 and
    // 10700.
    const uint64_t now = s_hooks.now_ms();
    g_savestate_input_guard_min_until = now + 90;
    g_savestate_input_guard_max_until = now + 700;
}
