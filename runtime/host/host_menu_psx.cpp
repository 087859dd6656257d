// The built-in PlayStation menu provider (see host_menu_psx.h): a "Game
// menu" with fullscreen, resume, return to launcher, quit, pause in menu,
// the render thread and, for multi-disc titles, the disc choice, built on
// the standard settings items and drawn by the ImGui menu renderer with the
// provider's own ImGui context and ImGui's OpenGL 3 back end.
//
// The provider turns SDL events into menu input itself (ImGui's platform
// back end is not used) and feeds ImGui no pointer, so the menu is driven
// by keys and pad buttons alone. Events arrive on the emulation thread and
// drawing runs on the thread that presents with OpenGL: every entry point
// takes the provider's mutex, so the model's callbacks run with it held and
// may call the host table, which takes the menu host's mutex inside it.
//
// Dear ImGui 1.86 has no named-key input: key queries of the renderer go
// through the key indices that the provider maps into io.KeyMap (SDL scan
// codes, imgui_compat.h). Since no key reaches ImGui, those queries answer false.
#include "runtime/host/host_menu_psx.h"

#include "runtime/host/host_menu.h"
#include "runtime/ui/runtime_ui.h"
#include "runtime/ui/runtime_ui_imgui.h"
#include "runtime/ui/runtime_ui_standard.h"
#include "runtime/platform/platform_time.h"
#include "runtime/platform/sdl3_layer.h"

#include "runtime/ui/imgui_compat.h"
#include <backends/imgui_impl_opengl3.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace rui_psx {

namespace {

// SDL key codes and scan codes the provider reads.
constexpr int32_t kKeyF10 = 0x40000000 | 67, kKeyL = 'l', kKeyBackspace = 8, kKeyEscape = 27, kKeyReturn = 13,
                  kKeySpace = ' ', kKeyUp = 0x40000000 | 82, kKeyDown = 0x40000000 | 81, kKeyLeft = 0x40000000 | 80,
                  kKeyRight = 0x40000000 | 79, kKeyKpEnter = 0x40000000 | 88;
constexpr int kPadSouth = 0, kPadEast = 1, kPadBack = 4, kPadLeftStick = 7, kPadUp = 11, kPadDown = 12, kPadLeft = 13,
              kPadRight = 14;
// Both bits must be held at once: (1 << 4) | (1 << 7) is 0x90, which sdl_event compares with the
// mask of held buttons.
constexpr uint32_t kChord = (1u << kPadBack) | (1u << kPadLeftStick);

int p_attach(void*, SDL_Window*, void*, const PsxMenuHost* host);
int p_event(void*, const sdl3::Event* event);
int p_is_open(void*);
void p_set_open(void*, int open);
void p_draw(void*, int width, int height);
void p_detach(void*);

// The user pointer is null because the entry points ignore it and work on the file-scope state
// below, so only one menu can exist at a time.
const PsxMenuProvider g_provider = {1, "velmor-ui", nullptr, p_attach, p_event, p_is_open, p_set_open, p_draw, p_detach};
// Points at the caller's table without copying it, so the table must stay valid from attach to
// detach. Null outside that span.
const PsxMenuHost* g_host = nullptr;
VelmorRuntimeUi* g_ui = nullptr;
// Working copy of the video settings. cb_visibility refreshes it at each open, the setters change
// single fields, and apply_video posts the whole record.
PsxHostVideoSettings g_video{};
// Low three bits of the last accepted video_apply answer. Non-zero means that closing the menu
// asks for a relaunch.
int g_restart = 0;
// Records that the host granted the pause, not merely that it was asked, so a release is sent only
// for a pause this menu holds.
int g_paused = 0;
// Nothing resets this on close or detach, so the choice lasts as long as the process.
int g_pause_in_menu = 1;
int g_disc = 1;
char g_subtitle[96] = {};
char g_status[160] = {};
// A status cb_set wrote: the model replaces it with "Saved" once the value
// is stored, so cb_changed (called right after) shows it again.
int g_status_pending = 0;
// Created by the first draw of an open menu rather than at attach, because that is where the
// presenting thread has OpenGL at hand.
ImGuiContext* g_ctx = nullptr;
bool g_gl_ready = false;
uint64_t g_last_ns = 0;
// Bit n is set while pad button n is down. It is kept up to date while the menu is closed too,
// since the opening chord starts there.
uint32_t g_pad_held = 0;

// The order matters: p_attach writes the disc count into the maximum of entry 1, and passes either
// the first entry alone or all three.
VelmorRuntimeUiItem g_extra[3] = {
    {"graphics.render_thread", "Graphics", "Render thread", "Use a second CPU thread; restarts when this menu closes.",
     VELMOR_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.", VELMOR_RUNTIME_UI_RANGE, 1,
     1, 1, nullptr, 0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while the game keeps running.",
     VELMOR_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
};

// A null item or key matches nothing, so the callbacks can chain these tests without checking
// first.
bool key_is(const VelmorRuntimeUiItem* item, const char* key) { return item && item->key && std::strcmp(item->key, key) == 0; }

// Shows the text at once and marks it pending, so that it survives the model's own message after a
// successful set. Text beyond 159 characters is cut.
void status(const char* text) {
    std::snprintf(g_status, sizeof g_status, "%s", text);
    velmor_runtime_ui_set_status(g_ui, g_status);
    g_status_pending = 1;
}

int host_disc_count() { return g_host && g_host->disc_count ? g_host->disc_count() : 0; }

// Posts g_video and turns the answer into a status line. It returns 1 whatever the host answered,
// so the model keeps the new value even when the change has to wait for the end of a match.
int apply_video() {
    if (!g_host || !g_host->video_apply) return 1;
    const int rc = g_host->video_apply(&g_video);
    if (rc < 0) {
        status("Applies after the match");
    } else {
        // The newest answer replaces the older one: an answer of 4 arms the relaunch, and a later
        // answer of 0 disarms it again.
        g_restart = rc & 7;
        if (g_restart) status("Applies with a quick restart when you close the menu");
    }
    return 1;
}

int cb_get(void*, const VelmorRuntimeUiItem* item, int* value) {
    if (key_is(item, "display.fullscreen")) *value = g_video.fullscreen;
    else if (key_is(item, "graphics.render_thread")) *value = g_video.render_thread;
    else if (key_is(item, "system.pause_in_menu")) *value = g_pause_in_menu;
    else if (key_is(item, "media.disc")) *value = g_disc;
    else return 0;
    return 1;
}

int cb_set(void*, const VelmorRuntimeUiItem* item, int value) {
    // Drops a message left over from an earlier action, which cb_changed would otherwise show
    // again after this unrelated change.
    g_status_pending = 0;
    if (key_is(item, "display.fullscreen")) {
        g_video.fullscreen = value;
        return apply_video();
    }
    if (key_is(item, "graphics.render_thread")) {
        g_video.render_thread = value ? 1 : 0;
        return apply_video();
    }
    if (key_is(item, "system.pause_in_menu")) {
        g_pause_in_menu = value ? 1 : 0;
        const bool open = velmor_runtime_ui_is_open(g_ui) != 0;
        // The setting takes effect while the menu is open: switching it on asks for the pause now,
        // and switching it off releases a held one without waiting for the close.
        if (g_pause_in_menu && open && !g_paused) {
            if (g_host && g_host->set_paused) g_paused = g_host->set_paused(1) ? 1 : 0;
        } else if (g_paused) {
            if (g_host && g_host->set_paused) g_host->set_paused(0);
            g_paused = 0;
        }
        return 1;
    }
    if (key_is(item, "media.disc")) {
        // Discs count from 1, so with two discs 0 and 3 are refused. An accepted value only moves
        // the selection; the disc changes when media.insert runs.
        if (value < 1 || !g_host || !g_host->disc_count || value > g_host->disc_count()) return 0;
        g_disc = value;
        return 1;
    }
    return 0;
}

int cb_action(void*, const VelmorRuntimeUiItem* item) {
    if (!g_host || !item || !item->key) return 0;
    if (key_is(item, "system.resume")) {
        velmor_runtime_ui_close(g_ui);
    } else if (key_is(item, "system.return_to_launcher")) {
        // The close comes before the request. Exit requests share one mailbox, so if cb_visibility
        // posts a relaunch during the close, the kind requested here is posted after it and takes
        // its place.
        velmor_runtime_ui_close(g_ui);
        if (g_host->request_exit) g_host->request_exit(1);
    } else if (key_is(item, "system.quit")) {
        velmor_runtime_ui_close(g_ui);
        if (g_host->request_exit) g_host->request_exit(0);
    } else if (key_is(item, "media.insert")) {
        // 0 means the request was accepted and closes the menu. 3 has its own message, and any
        // other result, including the -1 used when the host has no such function, gets the general
        // one. On failure the menu stays open with the message showing.
        const int r = g_host->disc_insert ? g_host->disc_insert(g_disc) : -1;
        if (r == 0) velmor_runtime_ui_close(g_ui);
        else if (r == 3) status("Disc changes are unavailable in this game mode.");
        else status("That disc could not be inserted.");
    }
    return 0;
}

void cb_changed(void*) {
    if (!g_status_pending) return;
    g_status_pending = 0;
    velmor_runtime_ui_set_status(g_ui, g_status);
}

// Only keys that start with "media." can be disabled. They need more than one disc and no netplay
// session; both are asked anew on each call, so the rows follow a session that starts while the
// menu is open.
int cb_enabled(void*, const VelmorRuntimeUiItem* item) {
    if (!item || !item->key || std::strncmp(item->key, "media.", 6) != 0) return 1;
    const int online = g_host && g_host->netplay_active ? g_host->netplay_active() : 0;
    return host_disc_count() > 1 && !online;
}

void cb_visibility(void*, int visible) {
    if (!g_host) return;
    if (!visible) {
        // The pause is released before a relaunch is requested, and g_restart is cleared first so
        // that one close posts at most one relaunch.
        if (g_paused && g_host->set_paused) g_host->set_paused(0);
        g_paused = 0;
        if (g_restart) {
            g_restart = 0;
            if (g_host->request_exit) g_host->request_exit(2);
        }
        return;
    }
    velmor_runtime_ui_enter_section(g_ui, 0);
    velmor_runtime_ui_leave_section(g_ui);
    // Reads the settings anew at each open. Since apply_video sends the whole record, a stale copy
    // would undo changes made elsewhere in the meantime.
    if (g_host->video_get) g_host->video_get(&g_video);
    g_restart = 0;
    const int m = g_host->disc_mounted ? g_host->disc_mounted() : 0;
    // With no disc mounted the host answers below 1, which is under the row's minimum, so the
    // selection falls back to disc 1.
    g_disc = m < 1 ? 1 : m;
    if (host_disc_count() > 1) std::snprintf(g_subtitle, sizeof g_subtitle, "Mounted: Disc %d", m);
    else g_subtitle[0] = 0;
    g_paused = 0;
    if (g_pause_in_menu && g_host->set_paused) {
        // The host may refuse, as it does during netplay; g_paused then stays 0 and the close
        // sends no release.
        g_paused = g_host->set_paused(1) ? 1 : 0;
        if (!g_paused) status("Online: the game keeps running");
    }
}

void release_gl() {
    if (!g_ctx) return;
    ImGuiContext* prev = ImGui::GetCurrentContext();
    // The OpenGL back end keeps its data in the current ImGui context, so this context must be
    // current for the shutdown. The shutdown also deletes OpenGL objects, so the caller needs the
    // OpenGL context current as well.
    ImGui::SetCurrentContext(g_ctx);
    if (g_gl_ready) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(g_ctx);
    // Gives back the context that was current before, unless it was the one just destroyed, which
    // would leave a dangling pointer.
    ImGui::SetCurrentContext(prev == g_ctx ? nullptr : prev);
    g_ctx = nullptr;
    g_gl_ready = false;
    g_last_ns = 0;
}

int p_attach(void*, SDL_Window*, void*, const PsxMenuHost* host) {
    std::lock_guard<std::mutex> guard(lock());
    if (!host || host->version != 1) return 0;
    // The built-in menu declines titles with fewer than two discs, while a host with builtin 0
    // gets it for any title. Both refusals return before any state changes.
    if (host->builtin && (!host->disc_count || host->disc_count() < 2)) return 0;
    g_host = host;
    velmor_runtime_ui_destroy(g_ui);
    g_ui = nullptr;
    const int n = host->disc_count ? host->disc_count() : 0;
    // Keeps the range valid when the count is 0: the row then runs from 1 to 1.
    g_extra[1].max = n < 1 ? 1 : n;
    VelmorRuntimeUiStandardDesc d{};
    d.base.title = "Game menu";
    d.base.subtitle = g_subtitle;
    d.base.get_value = cb_get;
    d.base.set_value = cb_set;
    d.base.action = cb_action;
    d.base.enabled = cb_enabled;
    d.base.visibility = cb_visibility;
    d.base.changed = cb_changed;
    d.base.platform = "psx";
    d.base.select_label = "Enter / Cross";
    d.base.back_label = "Esc / Circle";
    d.features = VELMOR_RUNTIME_UI_STD_FULLSCREEN | VELMOR_RUNTIME_UI_STD_RESUME |
                 VELMOR_RUNTIME_UI_STD_RETURN_TO_LAUNCHER | VELMOR_RUNTIME_UI_STD_QUIT |
                 VELMOR_RUNTIME_UI_STD_PAUSE_IN_MENU;
    d.extra_items = g_extra;
    // Single-disc titles get only the render thread row; the two disc rows need at least two
    // discs.
    d.extra_item_count = n >= 2 ? 3 : 1;
    g_ui = velmor_runtime_ui_create_standard(&d);
    if (!g_ui) {
        g_host = nullptr;
        return 0;
    }
    return 1;
}

// Keys and pad buttons to menu input; 1 when the event belongs to the menu.
int sdl_event(const sdl3::Event* e) {
    if (!g_ui || !e) return 0;
    const bool open = velmor_runtime_ui_is_open(g_ui) != 0;
    if (e->type == sdl3::kEventKeyDown) {
        const bool ctrl = (e->mod & sdl3::kModCtrl) != 0;
        // Works whether the menu is open or closed. Key repeats are excluded, or holding the key
        // would open and close the menu over and over.
        if (!e->repeat && (e->key == kKeyF10 || (e->key == kKeyL && ctrl))) {
            input(VELMOR_RUNTIME_UI_INPUT_MENU);
            return 1;
        }
        if (!open) return 0;
        int code = -1;
        switch (e->key) {
        case kKeyBackspace:
        case kKeyEscape: code = VELMOR_RUNTIME_UI_INPUT_BACK; break;
        case kKeyUp: code = VELMOR_RUNTIME_UI_INPUT_UP; break;
        case kKeyDown: code = VELMOR_RUNTIME_UI_INPUT_DOWN; break;
        case kKeyLeft: code = VELMOR_RUNTIME_UI_INPUT_LEFT; break;
        case kKeyRight: code = VELMOR_RUNTIME_UI_INPUT_RIGHT; break;
        case kKeyReturn:
        case kKeySpace:
        case kKeyKpEnter: code = VELMOR_RUNTIME_UI_INPUT_ACCEPT; break;
        default: break;
        }
        // While the menu is open a key without a meaning here is consumed too, so that it does not
        // reach the game.
        if (code >= 0) velmor_runtime_ui_handle_input(g_ui, unsigned(code), 1, e->repeat);
        return 1;
    }
    if (e->type == sdl3::kEventGamepadButtonDown || e->type == sdl3::kEventGamepadButtonUp) {
        const bool down = e->type == sdl3::kEventGamepadButtonDown;
        // A button number outside 0 to 31 gives an empty mask and changes nothing; shifting by
        // such a number would be undefined.
        const uint32_t bit = e->button >= 0 && e->button < 32 ? 1u << e->button : 0u;
        const bool chord_before = (g_pad_held & kChord) == kChord;
        g_pad_held = down ? (g_pad_held | bit) : (g_pad_held & ~bit);
        // Fires only on the press that completes the chord. Holding Back gives 0x10, adding the
        // left stick gives 0x90 and toggles the menu; a further button pressed while both are held
        // finds chord_before true and does not toggle again.
        if (down && !chord_before && (g_pad_held & kChord) == kChord) {
            input(VELMOR_RUNTIME_UI_INPUT_MENU);
            return 1;
        }
        // Comes after the update of g_pad_held, so presses and releases are tracked even when the
        // event is passed on to the game.
        if (!open) return 0;
        if (down) {
            int code = -1;
            switch (e->button) {
            case kPadSouth: code = VELMOR_RUNTIME_UI_INPUT_ACCEPT; break;
            case kPadEast: code = VELMOR_RUNTIME_UI_INPUT_BACK; break;
            case kPadUp: code = VELMOR_RUNTIME_UI_INPUT_UP; break;
            case kPadDown: code = VELMOR_RUNTIME_UI_INPUT_DOWN; break;
            case kPadLeft: code = VELMOR_RUNTIME_UI_INPUT_LEFT; break;
            case kPadRight: code = VELMOR_RUNTIME_UI_INPUT_RIGHT; break;
            default: break;
            }
            if (code >= 0) velmor_runtime_ui_handle_input(g_ui, unsigned(code), 1, 0);
        }
        return 1;
    }
    if (!open) return 0;
    // An open menu swallows the remaining input it has no use for. Other event types, such as
    // window events, return 0 and stay available to the rest of the program.
    switch (e->type) {
    case sdl3::kEventKeyUp:
    case sdl3::kEventTextInput:
    case sdl3::kEventMouseButtonDown:
    case sdl3::kEventMouseButtonUp:
    case sdl3::kEventMouseWheel:
    case sdl3::kEventGamepadAxis: return 1;
    default: return 0;
    }
}

int p_event(void*, const sdl3::Event* event) {
    std::lock_guard<std::mutex> guard(lock());
    return sdl_event(event);
}

int p_is_open(void*) {
    std::lock_guard<std::mutex> guard(lock());
    return velmor_runtime_ui_is_open(g_ui);
}

void p_set_open(void*, int open) {
    std::lock_guard<std::mutex> guard(lock());
    if (open) velmor_runtime_ui_open(g_ui);
    else velmor_runtime_ui_close(g_ui);
}

void draw(int width, int height) {
    if (!g_ui || !velmor_runtime_ui_is_open(g_ui) || width <= 0 || height <= 0) return;
    ImGuiContext* prev = ImGui::GetCurrentContext();
    if (!g_ctx) {
        g_ctx = ImGui::CreateContext();
        ImGui::SetCurrentContext(g_ctx);
        ImGui::GetIO().IniFilename = nullptr;  // the menu writes no file
        imgui_map_sdl_scancodes(ImGui::GetIO());
    }
    ImGui::SetCurrentContext(g_ctx);
    if (!g_gl_ready) {
        // On failure g_gl_ready stays false, so the next draw tries again with the same ImGui
        // context.
        if (!ImGui_ImplOpenGL3_Init(nullptr)) {
            ImGui::SetCurrentContext(prev);
            return;
        }
        g_gl_ready = true;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(width), float(height));
    io.DisplayFramebufferScale = ImVec2(1, 1);
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);  // no mouse: the menu never reacts to it
    const uint64_t now = plat_time_ns();
    // ImGui needs a positive time step, so the first frame, or a clock that has not advanced,
    // counts as 1/60 second. Otherwise a gap of 16,000,000 ns becomes 0.016.
    io.DeltaTime = g_last_ns && now > g_last_ns ? float(double(now - g_last_ns) / 1e9) : 1.0f / 60.0f;
    g_last_ns = now;
    // The back end goes first because it creates its device objects and the font texture, which
    // ImGui::NewFrame relies on.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    velmor_runtime_ui_render_imgui(g_ui);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ImGui::SetCurrentContext(prev);
}

void p_draw(void*, int width, int height) {
    std::lock_guard<std::mutex> guard(lock());
    draw(width, height);
}

void p_detach(void*) {
    std::lock_guard<std::mutex> guard(lock());
    release_gl();
    // Closes while g_host is still set, because cb_visibility needs the table to release a held
    // pause and returns early without it.
    velmor_runtime_ui_close(g_ui);
    velmor_runtime_ui_destroy(g_ui);
    g_ui = nullptr;
    g_host = nullptr;
    g_pad_held = 0;
}

}  // namespace

// The mutex is not recursive: code that already holds it, including the model's callbacks, must
// not call the provider's entry points or velmor_ui_psx_menu_input.
std::mutex& lock() {
    static std::mutex m;
    return m;
}

// Takes no lock. Callers hold lock() for as long as they use the pointer, since attach and detach
// destroy the model; it is null while detached.
VelmorRuntimeUi* model() { return g_ui; }

// Expects lock() to be held already, as sdl_event does when it calls this from p_event.
void input(unsigned code) {
    // MENU opens a closed model and closes an open one; other codes are presses.
    velmor_runtime_ui_handle_input(g_ui, code, 1, 0);
}

}  // namespace rui_psx

const PsxMenuProvider* velmor_ui_psx_menu_provider() { return &rui_psx::g_provider; }

// The locking way in for callers outside the provider.
void velmor_ui_psx_menu_input(unsigned code) {
    std::lock_guard<std::mutex> guard(rui_psx::lock());
    rui_psx::input(code);
}
