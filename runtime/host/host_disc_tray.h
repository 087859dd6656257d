// The disc tray and the fallback disc menu (the runtime menu).
//
// Every disc change goes through psx_disc_tray_cycle: the in-game menu, the
// reinsert hotkey, the debug server and a mod that asks for a disc. It
// checks the request, asks the drive model to switch, discards rewind
// history that no longer fits the disc, tells the host and records the
// outcome in a 32-entry log ring that lives for the whole process.
//
// The fallback disc menu is a three-item in-game menu (choose a disc, insert
// it, resume) drawn by the software menu renderer into a 640 x 480 image the
// presenters put over the frame. It exists only for multi-disc rosters and
// only while no menu provider is attached; while it is open the host frame
// runs runtime_menu_host_loop, which freezes the guest like the other pause
// loops. Everything here runs on the emulation thread, the image included.
#pragma once
#include <cstddef>
#include <cstdint>

struct VelmorRuntimeUi;

enum PsxDiscTrayResult : int {
    kDiscTrayOk = 0,
    kDiscTrayNoRoster = 1,     // a disc number was asked for, but the title has fewer than two discs
    kDiscTrayOutOfRange = 2,   // below 0 or above the roster size
    kDiscTrayNetplay = 3,      // refused while a netplay session runs
    kDiscTrayOpenFailed = 4,   // the drive model could not open the image
};

enum PsxDiscTrayOrigin : int {
    kDiscTrayOriginMenu = 1,
    kDiscTrayOriginHotkeyReinsert = 2,
    kDiscTrayOriginDebugSelect = 3,
    kDiscTrayOriginDebugReinsert = 4,
    kDiscTrayOriginDebugMenu = 5,  // reserved
    kDiscTrayOriginAuto = 6,
};

struct PsxDiscTrayLogEntry {
    uint64_t sequence;  // entries written before this one
    uint64_t cycle;     // guest cycle count when the request was handled
    int32_t origin;
    int32_t requested;  // 0 = reinsert the current disc
    int32_t previous;   // disc mounted before (0 without a roster)
    int32_t mounted;    // disc mounted after
    int32_t result;
    int32_t discarded;  // rewind snapshots dropped by this change
};
constexpr int kDiscTrayLogEntries = 32;

// Called after a successful change to a different disc.
typedef void (*PsxDiscTrayHostHook)(void* ctx, int disc, const char* path, int previous);

// Discs in the roster, or 0 when it has fewer than two.
int psx_disc_tray_disc_count();
// The selected disc (1-based), or 0 when the roster has fewer than two.
int psx_disc_tray_mounted_disc();
// A disc's image path; null without a roster or for a bad number.
const char* psx_disc_tray_disc_path(int disc);
// Changes to disc (0 reinserts the current one); returns a PsxDiscTrayResult.
int psx_disc_tray_cycle(int disc, int origin);
// A mod's disc request: -1 when nothing was tried, else the change's result.
// One attempt per request: a failure is not retried until the mod asks for
// another disc or the session is reset.
int psx_disc_tray_auto_poll(int requested, int armed);
void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* ctx);  // null clears the context too
void psx_disc_tray_reset_session();
// The ring (entry i holds sequence i mod 32) and the total ever written.
uint64_t psx_disc_tray_log(const PsxDiscTrayLogEntry** ring);
const char* psx_disc_tray_result_name(int result);
const char* psx_disc_tray_origin_name(int origin);

// Fallback disc menu.
void psx_runtime_menu_init();   // (re)builds it for the current roster
int psx_runtime_menu_open();    // 0 when refused
void psx_runtime_menu_close();
int psx_runtime_menu_is_open();
void psx_runtime_menu_input(unsigned code, int repeat);  // codes 0..6 of the menu model
int psx_runtime_menu_select_disc(int disc);              // 1 when chosen
int psx_runtime_menu_insert();                           // 1 on success
int psx_runtime_menu_selected_disc();
VelmorRuntimeUi* psx_runtime_menu_model();
void psx_runtime_menu_set_fallback_enabled(int on);      // disabling closes it
// 1 with the rendered 640 x 480 image (owned here) while the menu is open.
int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// The fallback menu's image when it is open, else the save-state menu's.
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// Runs while the fallback menu is open, nested in the host frame.
void runtime_menu_host_loop();
// Whether Back and Left Stick were both held when the loop ended, so the
// host frame does not reopen the menu on the same chord.
extern int runtime_menu_chord_was;

// What the tray and the loop ask of the outside world; tests replace them
// (a null field keeps the default).
struct PsxDiscTrayHooks {
    int (*netplay_active)();
    uint64_t (*now_ms)();
    void (*sleep_ms)(uint32_t ms);
};
void psx_disc_tray_set_hooks(const PsxDiscTrayHooks* hooks);  // null restores all
// Tests: an empty log, no hook, no episode, no menu.
void psx_disc_tray_reset_for_test();
