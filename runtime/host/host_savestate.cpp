// Save states in the session (see host_savestate.h).
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/vk/vk_renderer.h"
#include "runtime/host/host_savestate.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/state/psx_savestate_menu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "runtime/core/memory.h"
#include "runtime/debug/debug_server.h"
#include "runtime/host/host_dynres.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_post_load_probe.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_services.h"
#include "runtime/host/host_video.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/local_mouse.h"
#include "runtime/spu/audio_out.h"
#include "runtime/state/savestate.h"
#include "runtime/state/state_host_hooks.h"

namespace {

constexpr int kMessageMs = 2500;
uint64_t s_save_at_frame = 0;

// Shows a message; a run without a window prints it, where it would be seen.
void show(const char* text) {
    host_osd_push(text, kMessageMs);
    if (g_headless) std::fprintf(stderr, "tolvane: on-screen: %s\n", text);
}

// "Slot N saved", "Slot N load failed: the file is damaged" and the like,
// with the slot as the menu numbers it (1 to 12); at most 63 characters, the
// message line's width.
void notify_text(int kind, int slot, int ok, char* out, size_t size) {
    const char* what = kind ? (ok ? "loaded" : "load failed") : (ok ? "saved" : "save failed");
    const char* why = ok ? "" : savestate_last_failure();
    std::snprintf(out, size, "Slot %d %s%s%s", slot + 1, what, why[0] ? ": " : "", why);
}

void refusal_text(int slot, const char* message, char* out, size_t size) {
    if (slot < 0)
        std::snprintf(out, size, "%s", message ? message : "");
    else
        std::snprintf(out, size, "Slot %d: %s", slot + 1, message ? message : "");
}

}  // namespace

void host_savestate_session_start(const std::string& card_folder, uint32_t entry_pc) {
    const std::filesystem::path root = std::filesystem::path(card_folder.empty() ? "." : card_folder) / "savestates";
    const uint32_t checksum = memory_get_bios_checksum();
    savestate_configure(root.string().c_str(), checksum, entry_pc, "openbios", checksum);
    // Packages that keep their saves apart scope the slots by the plan.
    const std::string scope = mod_runtime_savestate_scope();
    savestate_set_content_scope(scope.empty() ? nullptr : scope.c_str());
    psx_rewind_set_enabled(g_rewind_enabled);
    psx_rewind_set_depth(uint32_t(g_rewind_depth < 0 ? 0 : g_rewind_depth));
    psx_rewind_set_interval(uint32_t(g_rewind_interval < 0 ? 0 : g_rewind_interval));
    psx_rewind_configure(checksum, entry_pc);
    if (const char* v = std::getenv("PSX_TEST_SAVE_AT_FRAME")) s_save_at_frame = std::strtoull(v, nullptr, 10);
    const char* v = std::getenv("PSX_LOAD_SLOT");
    if (!v) return;
    char* end = nullptr;
    long slot = std::strtol(v, &end, 10);
    if (!v[0] || *end || slot < 0 || slot >= kSavestateSlots) {
        std::fprintf(stderr, "tolvane: PSX_LOAD_SLOT=%s is not a slot (0 to %d); no state is loaded\n", v,
                     kSavestateSlots - 1);
        return;
    }
    savestate_request_load(int(slot));
}

void host_savestate_frame_done(uint64_t frame) {
    if (s_save_at_frame && frame == s_save_at_frame) savestate_request_save(0);
}

void psx_frontend_on_savestate_loaded() {
    // The state's RAM holds the executable as it was saved: the mod plan's
    // writes are judged and applied again.
    mod_runtime_on_savestate_loaded();
    if (g_vk_active) vk_renderer_restage_vram_after_savestate();
    if (g_gl_active) {
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_invalidate_present();
    }
    present_session_reset();
    dynres_set_pending_hold(2.0);
    s_force_present_after_load = 1;
    g_audio_cycle_resync = 1;
    psx_local_mouse_reset();
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
    debug_server_note_savestate_loaded();
    const uint64_t now = sdl3::GetTicks();
    g_savestate_input_guard_min_until = now + 90;
    g_savestate_input_guard_max_until = now + 700;
    post_load_probe_arm();
}

void psx_frontend_on_savestate_notify(int kind, int slot, int ok) {
    char text[64];
    notify_text(kind, slot, ok, text, sizeof text);
    show(text);
    psx_savestate_menu_note_slots_changed();
}

void psx_frontend_on_savestate_refused(int, int slot, const char* message) {
    char text[64];
    refusal_text(slot, message, text, sizeof text);
    show(text);
}

// Save states and the rewind browser tell the session of loads, finished
// operations and refusals.
static const bool s_state_hooks_installed = [] {
    g_state_host_hooks.savestate_loaded = psx_frontend_on_savestate_loaded;
    g_state_host_hooks.savestate_notify = psx_frontend_on_savestate_notify;
    g_state_host_hooks.savestate_refused = psx_frontend_on_savestate_refused;
    return true;
}();
