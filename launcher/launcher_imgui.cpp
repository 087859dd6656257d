// The launcher's frame loop (launcher_backend_run): Dear ImGui on its SDL and
// OpenGL 3 back ends over the window the run sequence opened; the run's
// images and fonts; one frame per pass (events with the capture router,
// metrics and fonts, pads, the interface or the "Preparing game" window of
// the mod commit job, the Play check, present) until an action is chosen or
// the window closes; then a fixed teardown. Between passes it waits for an
// event or the next moment something may change, and it presents only a
// picture that changed (see Pacing).
//
// ImGui 1.86's SDL back end reads the mouse position from SDL's own mouse
// state, which pushed events (the UI script, the UI tests) never change and
// which stays empty while the window lacks focus: the loop keeps the
// position of the last mouse event itself and gives ImGui that one.
#include "launcher/launcher_imgui.h"

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/psx_pad_sources.h"
#include "launcher/binds/snes_gamepad.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_extras.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_script.h"
#include "launcher/launcher_widgets.h"
#include "launcher/velmor_emoji.h"
#include "net/lobby/velmor_moderation.h"
#include "runtime/ui/imgui_compat.h"
#include "runtime/platform/sdl3_layer.h"

#include <GL/glcorearb.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool s_pad_nav_armed = false;

// The last mouse position an event gave, in logical units.
bool s_mouse_known = false;
float s_mouse_x = 0, s_mouse_y = 0;

constexpr const char* kWhitelist[] = {"windows", "cocoa", "x11", "DIVE", "VMAN"};

// ---- Fonts -------------------------------------------------------------------------------------------

struct FontPaths {
    std::string main, jp, symbols, emoji;
};

FontPaths resolve_fonts() {
    FontPaths f;
    f.main = launcher_font_path("assets/fonts/LatoLatin-Regular.ttf", "Lato:style=Regular", nullptr);
    f.jp = launcher_font_path("assets/fonts/NotoSansJP-Subset.ttf", "Noto Sans CJK JP:style=Regular", nullptr);
    f.symbols = launcher_font_path("assets/fonts/NotoSansSymbols2-Regular.ttf", "Noto Sans Symbols2", nullptr);
    // The monochrome emoji face is not packaged: only a copy in assets/fonts counts.
    f.emoji = launcher_font_path("assets/fonts/OpenMoji-black-glyf.ttf", nullptr, nullptr);
    return f;
}

// ---- GL calls of the present step -------------------------------------------------------------------------

struct Gl {
    PFNGLVIEWPORTPROC viewport = nullptr;
    PFNGLCLEARCOLORPROC clear_color = nullptr;
    PFNGLCLEARPROC clear = nullptr;
};

Gl load_gl() {
    Gl g;
    g.viewport = reinterpret_cast<PFNGLVIEWPORTPROC>(sdl3::GL_GetProcAddress("glViewport"));
    g.clear_color = reinterpret_cast<PFNGLCLEARCOLORPROC>(sdl3::GL_GetProcAddress("glClearColor"));
    g.clear = reinterpret_cast<PFNGLCLEARPROC>(sdl3::GL_GetProcAddress("glClear"));
    return g;
}

// ---- Capture router ----------------------------------------------------------------------------------------

bool any_capture(const LauncherModel* m) {
    return m->capture_active || m->hotkey_capture_active || m->camera_capture_active;
}

bool profile_is(const LauncherModel* m, const char* id) { return m->profile && !std::strcmp(m->profile->id, id); }
bool multi_slot(const LauncherModel* m) { return profile_is(m, "psx") || profile_is(m, "n64"); }

// A capture ends, or Map All moves on, through the model's own rules.
void end_capture(LauncherModel* m) { launcher_model_cancel_capture(m); }

void advance_capture(LauncherModel* m) {
    if (m->map_all_active) launcher_model_map_all_advance(m);
    else launcher_model_cancel_capture(m);
}

int player_of(const LauncherModel* m) { return std::clamp(m->current_player, 0, kLauncherPlayers - 1); }

void bind_pad_button(LauncherModel* m, int button) {
    if (m->capture_assist) launcher_model_set_captured_pad(m, button + 1);
    else launcher_binds_set_pad_button(m, player_of(m) + 1, m->capture_button, 1, button, 0);
    launcher_binds_refresh(m);
    advance_capture(m);
}

// An axis binds once it is pushed this far (of 32767) to either side.
constexpr int kAxisBind = 20000;

bool is_modifier(int scancode) { return scancode >= 224 && scancode <= 231; }

// Whether a pad event belongs to the capturing player (taking the first pad
// that answers when the player has none).
bool own_pad(LauncherModel* m, int which) {
    int& inst = m->gamepad_instance[player_of(m)];
    if (inst <= 0) inst = which;
    return inst == which;
}

void route_capture(LauncherModel* m, const sdl3::Event& e) {
    const int player = player_of(m) + 1;
    if (e.type == sdl3::kEventKeyDown && e.scancode == sdl3::kScancodeEscape) {
        end_capture(m);
        m->hotkey_capture_active = false;
        m->camera_capture_active = false;
        return;
    }
    if (e.type == sdl3::kEventKeyDown && e.scancode == 42 && !e.repeat) {  // Backspace
        if (m->camera_capture_active) {
            launcher_binds_set_camera(m, m->camera_capture_action, 0);
            m->camera_capture_active = false;
        } else if (m->hotkey_capture_active) {
            launcher_binds_set_hotkey(m, m->hotkey_capture_index, 0, 0);
            m->hotkey_capture_active = false;
        } else if (m->capture_active && m->capture_pad) {
            if (m->capture_assist) launcher_model_set_captured_pad(m, 0);
            else launcher_binds_set_pad_button(m, player, m->capture_button, 0, 0, 0);
            advance_capture(m);
        } else if (m->capture_active) {
            if (m->capture_assist) launcher_model_set_captured_key(m, 0);
            else if (profile_is(m, "psx")) launcher_binds_set_button_slot(m, player, m->capture_button, m->capture_slot, 0);
            else if (multi_slot(m)) launcher_binds_set_field(m, player, m->capture_button, m->capture_slot, 0, -1);
            else launcher_binds_set_button(m, player, m->capture_button, 0);
            advance_capture(m);
        }
        launcher_binds_refresh(m);
        return;
    }
    if (e.type == sdl3::kEventKeyDown) {
        if (m->camera_capture_active) {
            // Bindings store the key's position (its scancode), as the game
            // reads them; only hotkeys keep the key's name (its keycode).
            launcher_binds_set_camera(m, m->camera_capture_action, e.scancode);
            m->camera_capture_active = false;
            return;
        }
        if (m->hotkey_capture_active) {
            if (is_modifier(e.scancode)) return;
            launcher_binds_set_hotkey(m, m->hotkey_capture_index, e.key, e.mod);
            m->hotkey_capture_active = false;
            return;
        }
        if (m->capture_active && !m->capture_pad && !e.repeat) {
            if (m->capture_assist || !profile_is(m, "psx")) {
                if (profile_is(m, "n64") && !m->capture_assist)
                    launcher_binds_set_field(m, player, m->capture_button, m->capture_slot, 1, e.scancode);
                else launcher_model_set_captured_key(m, e.scancode);
            } else {
                launcher_binds_set_button_slot(m, player, m->capture_button, m->capture_slot, e.scancode);
            }
            launcher_binds_refresh(m);
            advance_capture(m);
        }
        return;
    }
    if (e.type == sdl3::kEventMouseButtonDown) {
        if (m->capture_active && !m->capture_pad && m->capture_accepts_mouse && multi_slot(m) && e.button >= 1 &&
            e.button <= 5) {
            if (profile_is(m, "n64")) launcher_binds_set_field(m, player, m->capture_button, m->capture_slot, 1, 512 + e.button);
            else launcher_binds_set_button_slot(m, player, m->capture_button, m->capture_slot, 512 + e.button);
            launcher_binds_refresh(m);
            advance_capture(m);
        }
        return;
    }
    const bool pad_event = e.type == sdl3::kEventGamepadButtonDown || e.type == sdl3::kEventGamepadButtonUp ||
                           e.type == sdl3::kEventGamepadAxis;
    if (!pad_event || !m->capture_active || !m->capture_pad) return;
    // Another pad neither binds nor ends the wait for the player's release.
    if (!own_pad(m, e.which)) return;
    if (m->map_all_wait_release) {
        if (launcher_input_gamepad_at_rest(static_cast<uint32_t>(e.which))) m->map_all_wait_release = false;
        return;
    }
    const bool psx = profile_is(m, "psx");
    const int item = m->capture_button;
    if (e.type == sdl3::kEventGamepadButtonDown) {
        if (m->capture_assist) {
            if (e.button == sdl3::kButtonBack) return;  // "select" stays the menu chord's own
            const uint32_t mask = launcher_input_gamepad_button_mask(static_cast<uint32_t>(e.which));
            const int bits = __builtin_popcount(mask);
            launcher_model_set_captured_pad(m, bits > 1 ? static_cast<int>(1000 + mask) : e.button + 1);
            advance_capture(m);
            return;
        }
        if (psx && item >= 0 && item <= 3 && e.button != kExpect[item]) return;
        bind_pad_button(m, e.button);
        return;
    }
    if (e.type == sdl3::kEventGamepadAxis && (e.axis_value >= kAxisBind || e.axis_value <= -kAxisBind)) {
        const bool negative = e.axis_value < 0;
        if (m->capture_assist) {
            launcher_model_set_captured_pad(m, (negative ? 100 : 101) + 2 * e.axis);
            advance_capture(m);
            return;
        }
        // The sticks' directions and the stick axes go together: the other
        // items take the triggers.
        const bool stick_item = item >= 16 && item <= 23, stick_axis = e.axis <= 3;
        if (psx && stick_item != stick_axis) return;
        launcher_binds_set_pad_button(m, player, item, 2, e.axis, negative ? -1 : 1);
        launcher_binds_refresh(m);
        advance_capture(m);
    }
}

// The per-frame part of the pad capture: the d-pad items answered by the
// held button, and the release wait.
void poll_pad_capture(LauncherModel* m) {
    if (!m->capture_active || !m->capture_pad) return;
    const int inst = m->gamepad_instance[player_of(m)];
    if (m->map_all_wait_release) {
        if (inst > 0 && launcher_input_gamepad_at_rest(static_cast<uint32_t>(inst))) m->map_all_wait_release = false;
        return;
    }
    if (!profile_is(m, "psx") || m->capture_assist || inst <= 0) return;
    const int item = m->capture_button;
    if (item < 0 || item > 3) return;
    const uint32_t mask = launcher_input_gamepad_button_mask(static_cast<uint32_t>(inst));
    if (mask & (1u << kExpect[item])) bind_pad_button(m, kExpect[item]);
}

// ---- The preparing window ------------------------------------------------------------------------------------

void draw_preparing(LauncherModCommitJob* job, const LauncherTheme* t) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    draw_crt_background(vp->Pos, vp->Size);
    float progress = -1;
    char step[256];
    mod_commit_snapshot(job, &progress, step, sizeof step);
    ImGui::SetNextWindowSize(ImVec2(420, 0));
    kit_center_next_window();
    ImGui::PushStyleColor(ImGuiCol_WindowBg, th_col(th_bg(*t)));
    ImGui::Begin("Preparing game##launch_commit", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor();
    ImGui::TextUnformatted(launcher_i18n_text("Preparing your game..."));
    if (progress >= 0) {
        ImGui::ProgressBar(std::min(progress, 1.0f), ImVec2(-1, 12), "");
    } else {
        // 1.86 has no indeterminate bar: a block sweeping across the track.
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(p, ImVec2(p.x + w, p.y + 12), ImGui::GetColorU32(ImGuiCol_FrameBg), 3);
        const float phase = static_cast<float>(ImGui::GetTime() * 0.8 - static_cast<long>(ImGui::GetTime() * 0.8));
        const float x0 = p.x + (w * 1.3f) * phase - w * 0.3f;
        dl->AddRectFilled(ImVec2(std::max(p.x, x0), p.y), ImVec2(std::min(p.x + w, x0 + w * 0.3f), p.y + 12),
                          ImGui::GetColorU32(ImGuiCol_PlotHistogram), 3);
        ImGui::Dummy(ImVec2(w, 12));
    }
    kit_record_last("##launch_progress");
    if (step[0]) {
        ImGui::TextUnformatted(step);
        kit_record_last("##launch_step");
    }
    const bool closing = job->close_after_job;
    const char* line = closing ? "Closing when preparation finishes."
                               : "Checking and preparing your selected content. Please wait.";
    ImGui::TextUnformatted(launcher_i18n_text(line));
    kit_record_last(line);
    if (job->cancellable && !job->cancel_requested.load()) {
        if (kit_button("Cancel")) mod_commit_request_cancel(job);
    } else if (job->cancel_requested.load()) {
        ImGui::TextUnformatted(launcher_i18n_text("Canceling preparation..."));
        kit_record_last("Canceling preparation...");
    }
    ImGui::End();
}

// The Play check after a frame: Play pressed, nothing else in the way.
void play_check(LauncherPlatform* p, LauncherModel* m, LauncherModCommitJob* job) {
    if (!m->launch_requested || p->quit_requested) return;
    const int v = m->view;
    if (v == 3 || v == 7 || v == 8 || v == 9) return;
    if (ImGui::IsAnyItemActive() || ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId)) return;
    m->launch_requested = false;
    if (m->launch_on_close || !m->mod_provider) {
        m->exit_action = kLauncherExitPlay;
        return;
    }
    char error[256];
    if (!mod_prepare_launch(m, job, error, sizeof error)) {
        std::snprintf(m->status_text, sizeof m->status_text, "%s", error);
        launcher_model_set_view(m, kLauncherViewMods);
    }
}

float scaled(float v, float k) { return k != 1.0f && k > 0.0f ? v / k : v; }

// ---- Events to ImGui -------------------------------------------------------------------------------------------
//
// ImGui 1.86 sees the keyboard as the keys held at each frame, and its SDL
// back end takes the modifiers from SDL's state when it handles an event,
// which is the state after every event SDL has already queued. A key pressed
// and released between two frames (a quick tap, Ctrl+A typed by a program)
// would then never be seen held, or be seen without its Ctrl. So a key's
// release that follows its press in the same pass waits for the next pass,
// and each key event hands ImGui the modifiers it carries. A field drops
// the typed text of a frame in which Ctrl is held, so a key event after
// typed text waits for the next pass too (the text, then Ctrl+V).

void to_imgui(const sdl3::Event& e, const void* native) {
    ImGui_ImplSDL2_ProcessEvent(static_cast<const SDL_Event*>(native));
    if (e.type != sdl3::kEventKeyDown && e.type != sdl3::kEventKeyUp) return;
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = (e.mod & sdl3::kModCtrl) != 0;
    io.KeyShift = (e.mod & sdl3::kModShift) != 0;
    io.KeyAlt = (e.mod & sdl3::kModAlt) != 0;
    io.KeySuper = (e.mod & sdl3::kModGui) != 0;
}

// An event kept for the next pass, with the library's own record of it.
struct HeldEvent {
    bool valid = false;
    sdl3::Event e;
    alignas(16) unsigned char native[sdl3::kNativeEventBytes];
};

// ---- Pacing ----------------------------------------------------------------------------------------------------
//
// A launcher that shows nothing new draws nothing: drawing the window is
// what costs (a software OpenGL renders every pixel on the processor), the
// interface pass itself is cheap. So each pass waits for an event up to the
// next moment something may change, runs the interface, and renders and
// presents only when the draw data differs from what is on the screen.
// The slow tick picks up what changes without an event (a pad's name,
// another thread's result) at no visible cost.

constexpr int kIdleTickMs = 250;    // nothing going on
constexpr int kLivelyMs = 50;       // network screens, background jobs, an edited field, a capture
constexpr int kFrameMs = 16;        // settling after input, a scripted or test-driven run
constexpr int kSettleFrames = 3;    // ImGui fits a window that appeared over its next two frames

uint64_t s_wake_at_ms = 0;  // the earliest frame a screen asked for, 0 for none

struct Pacing {
    int settle = kSettleFrames;  // frames still due at the frame rate
    bool presented = false;      // the screen shows last_hash
    uint64_t last_hash = 0;
};

// The draw data in 64 bits: every vertex, index and command of every list,
// and the display the lists are drawn on.
uint64_t draw_data_hash(const ImDrawData* d) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    auto mix = [&h](const void* data, size_t n) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        while (n >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * 0x100000001B3ull;
            h ^= h >> 29;
            p += 8;
            n -= 8;
        }
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w ^ (uint64_t(n) << 56)) * 0x100000001B3ull;
        h ^= h >> 29;
    };
    if (!d) return h;
    mix(&d->DisplayPos, sizeof d->DisplayPos);
    mix(&d->DisplaySize, sizeof d->DisplaySize);
    mix(&d->FramebufferScale, sizeof d->FramebufferScale);
    for (int i = 0; i < d->CmdListsCount; ++i) {
        const ImDrawList* l = d->CmdLists[i];
        mix(l->VtxBuffer.Data, size_t(l->VtxBuffer.Size) * sizeof(ImDrawVert));
        mix(l->IdxBuffer.Data, size_t(l->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& c : l->CmdBuffer) {
            mix(&c.ClipRect, sizeof c.ClipRect);
            mix(&c.TextureId, sizeof c.TextureId);
            const uint32_t counts[3] = {c.VtxOffset, c.IdxOffset, c.ElemCount};
            mix(counts, sizeof counts);
            const void* cb = reinterpret_cast<const void*>(c.UserCallback);
            mix(&cb, sizeof cb);
        }
    }
    return h;
}

// The longest wait before the next pass.
int pacing_wait_ms(const Pacing& pace, bool driven, bool lively) {
    if (driven || pace.settle > 0) return kFrameMs;
    int wait = lively ? kLivelyMs : kIdleTickMs;
    if (s_wake_at_ms) {
        const uint64_t now = sdl3::GetTicks();
        const uint64_t left = s_wake_at_ms > now ? s_wake_at_ms - now : 0;
        if (left < uint64_t(wait)) wait = int(left);
    }
    return wait;
}

// Something that changes without an event may be going on: a job, the
// network screens (which ask the service each frame), a pad capture
// (the held d-pad answers it), a field being edited (the caret blinks), a
// held mouse button (repeating buttons, drags), a held pad.
bool pacing_lively(const LauncherModel* m, bool job_running) {
    const ImGuiIO& io = ImGui::GetIO();
    if (job_running || m->job_running || any_capture(m) || io.WantTextInput || ImGui::IsAnyItemActive()) return true;
    for (bool down : io.MouseDown)
        if (down) return true;
    // A held pad button or pushed stick repeats ImGui's navigation by frames,
    // and a pad sends no event while it is only held.
    for (int i = 0; i < g_pad_count; ++i)
        if (!launcher_input_gamepad_at_rest(g_pads[i].instance_id)) return true;
    const int v = m->view;
    return v == kLauncherViewNetplay || v == kLauncherViewLobby || v == kLauncherViewNetplayMode ||
           v == kLauncherViewNetplayPage;
}

}  // namespace

void launcher_frame_wake_in(int ms) {
    const uint64_t at = sdl3::GetTicks() + uint64_t(ms > 0 ? ms : 0);
    if (!s_wake_at_ms || at < s_wake_at_ms) s_wake_at_ms = at;
}

// ---- The run ------------------------------------------------------------------------------------------------

int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
    launcher_boot_timing_mark("rui:backend_run:begin");
    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;
    s_pad_nav_armed = false;
    const char* nav_always = std::getenv("LNG_NAV_ALWAYS");
    const bool nav_visible = nav_always && nav_always[0] == '1';

    g_th = theme;
    ImGui_ImplSDL2_InitForOpenGL(platform->window, platform->gl_context);
    ImGui_ImplOpenGL3_Init("#version 330");
    launcher_widgets_set_gl_backend(true);
    launcher_boot_timing_mark("rui:imgui_gl_ready");

    launcher_textures_load(model);
    launcher_boot_timing_mark("rui:textures_loaded");
    const FontPaths fonts = resolve_fonts();
    launcher_debug_init();
    velmor_moderation_load(asset("").c_str());
    const char* smoke_env = std::getenv("LNG_SMOKE_FRAMES");
    const int smoke = smoke_env ? std::atoi(smoke_env) : 0;

    LauncherModCommitJob job;
    s_launch_commit = &job;
    bool job_started = false;  // the thread started, or its start failed
    float applied_scale = -1;
    bool first_frame = true;
    int smoke_count = 0;
    s_mouse_known = false;
    const Gl gl = load_gl();
    alignas(16) unsigned char native[sdl3::kNativeEventBytes];
    Pacing pace;
    HeldEvent held;
    bool lively = true;
    s_wake_at_ms = 0;

    for (;;) {
        const bool running = job_started;
        if ((model->exit_action || platform->quit_requested) && !running) break;
        if (job_started && job.finished.load()) {
            mod_commit_join(&job);
            job_started = false;
            if (job.close_after_job || platform->quit_requested) {
                platform->quit_requested = 1;
                break;
            }
            if (job.cancelled) std::snprintf(job.message, sizeof job.message, "%s", "Preparation canceled.");
            if (job.succeeded) {
                model->status_text[0] = 0;
                if (job.launch) {
                    model->exit_action = kLauncherExitPlay;
                    break;
                }
            } else {
                std::snprintf(model->status_text, sizeof model->status_text, "%s",
                              job.message[0] ? job.message : job.error);
                launcher_model_set_view(model, kLauncherViewMods);
            }
            if (platform->quit_requested || model->exit_action) break;
        }
        const bool job_running = job_started;
        if (smoke > 0 && ++smoke_count > smoke) {
            if (!job_running) {
                platform->quit_requested = 1;
                break;
            }
            job.close_after_job = true;
        }

        launcher_ui_test_run_frame_hook(platform, model);
        // Events: a scripted or test-driven run counts its passes in frames,
        // so it keeps the frame rate and draws every frame.
        const bool driven = launcher_debug_active() || launcher_ui_test_frame_hook_set() || smoke > 0;
        const int wait_ms = pacing_wait_ms(pace, driven, lively);  // unused while an event is held
        sdl3::Event e;
        const float k = platform->pixel_density;
        bool any_event = false, redraw = first_frame || driven;
        bool got = false;
        if (held.valid) {
            e = held.e;
            std::memcpy(native, held.native, sizeof native);
            held.valid = false;
            got = true;
        } else {
            got = sdl3::WaitEventNative(wait_ms, &e, native);
        }
        bool pressed[sdl3::kScancodeCount] = {};
        bool text_seen = false;
        for (; got; got = sdl3::PollEventNative(&e, native)) {
            // The capture router reads events, not frames: only keys for ImGui wait.
            const bool key_event = (e.type == sdl3::kEventKeyDown || e.type == sdl3::kEventKeyUp) && e.scancode >= 0 &&
                                   e.scancode < sdl3::kScancodeCount && !job_running && !any_capture(model);
            if (key_event && ((e.type == sdl3::kEventKeyUp && pressed[e.scancode]) || text_seen)) {
                held.valid = true;
                held.e = e;
                std::memcpy(held.native, native, sizeof held.native);
                break;
            }
            if (key_event && e.type == sdl3::kEventKeyDown) pressed[e.scancode] = true;
            if (e.type == sdl3::kEventTextInput) text_seen = true;
            any_event = true;
            // Only the pointer's moves can leave the picture as it was; a
            // window event (shown, exposed, resized) needs it drawn again.
            if (e.type != sdl3::kEventMouseMotion && e.type != sdl3::kEventKeyDown && e.type != sdl3::kEventKeyUp &&
                e.type != sdl3::kEventTextInput && e.type != sdl3::kEventMouseWheel &&
                e.type != sdl3::kEventGamepadAxis)
                redraw = true;
            if (e.type == sdl3::kEventMouseMotion || e.type == sdl3::kEventMouseButtonDown ||
                e.type == sdl3::kEventMouseButtonUp) {
                s_mouse_known = true;
                s_mouse_x = scaled(e.x, k);
                s_mouse_y = scaled(e.y, k);
            }
            if (e.type == sdl3::kEventQuit || e.type == sdl3::kEventWindowCloseRequested) {
                if (job_running) job.close_after_job = true;
                else platform->quit_requested = 1;
                to_imgui(e, native);
                continue;
            }
            if (job_running) {
                to_imgui(e, native);
                continue;
            }
            const bool routed_kind = e.type == sdl3::kEventKeyDown || e.type == sdl3::kEventKeyUp ||
                                     e.type == sdl3::kEventMouseButtonDown || e.type == sdl3::kEventMouseButtonUp ||
                                     e.type == sdl3::kEventGamepadButtonDown ||
                                     e.type == sdl3::kEventGamepadButtonUp || e.type == sdl3::kEventGamepadAxis ||
                                     e.type == sdl3::kEventGamepadAdded || e.type == sdl3::kEventGamepadRemoved;
            if (any_capture(model) && routed_kind) {
                route_capture(model, e);
                continue;
            }
            if (e.type == sdl3::kEventGamepadButtonDown) s_pad_nav_armed = true;
            to_imgui(e, native);
        }

        // Metrics and fonts.
        launcher_platform_refresh_metrics(platform);
        if (platform->ui_scale != applied_scale || g_emoji_atlas_dirty) {
            applied_scale = platform->ui_scale;
            apply_scale(theme, applied_scale, fonts.main.c_str(), fonts.jp.c_str(), fonts.symbols.c_str(),
                        fonts.emoji.c_str());
            if (first_frame) launcher_boot_timing_mark("rui:fonts_built");
            redraw = true;
        }

        // Pads.
        if (!job_running) {
            g_pad_count = launcher_input_poll(g_pads, kLauncherMaxPads, model->gyro_supported ? 1 : 0);
            launcher_binds_sync_psx_pad_sources(model, g_pads, g_pad_count);
            launcher_binds_hydrate_snes_pad_names(model, g_pads, g_pad_count);
            poll_pad_capture(model);
        }

        // New frame.
        const bool pad_nav = !job_running && !any_capture(model) && !launcher_picker_open() && s_pad_nav_armed;
        if (pad_nav) io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        else io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        if (k != 1.0f && platform->logical_width > 0 && platform->logical_height > 0) {
            if (sdl3::GetWindowFlags(platform->window) & sdl3::kWindowMinimized) {
                io.DisplaySize = ImVec2(0, 0);
            } else {
                io.DisplaySize = ImVec2(static_cast<float>(platform->logical_width),
                                        static_cast<float>(platform->logical_height));
                io.DisplayFramebufferScale = ImVec2(k, k);
            }
        }
        if (s_mouse_known) io.MousePos = ImVec2(s_mouse_x, s_mouse_y);
        if (k != 1.0f && (sdl3::GetWindowFlags(platform->window) & sdl3::kWindowInputFocus)) {
            const char* driver = sdl3::GetCurrentVideoDriver();
            for (const char* w : kWhitelist)
                if (driver && !std::strncmp(driver, w, std::strlen(w))) {
                    float gx = 0, gy = 0;
                    int wx = 0, wy = 0;
                    sdl3::GetGlobalMousePosition(&gx, &gy);
                    sdl3::GetWindowPosition(platform->window, &wx, &wy);
                    io.MousePos = ImVec2((gx - static_cast<float>(wx)) / k, (gy - static_cast<float>(wy)) / k);
                    break;
                }
        }
        launcher_ui_test_frame_begin();
        ImGui::NewFrame();
        if (nav_visible) ctx->NavDisableHighlight = false;

        // Draw. A screen asks again for the frames it still needs.
        s_wake_at_ms = 0;
        if (!job_running) {
            draw_ui(model, theme, static_cast<float>(platform->logical_width));
        } else {
            if (job.close_after_job && job.cancellable) mod_commit_request_cancel(&job);
            draw_preparing(&job, theme);
        }
        ImGui::Render();
        if (!job_running && model->exit_action == kLauncherExitNone) play_check(platform, model, &job);
        if (job.queued) {
            mod_commit_start(&job);
            job_started = true;
        }

        // Present, when the picture changed. A change may bring more (a
        // window fitting itself), so a few frames follow it at the frame
        // rate, as they follow input.
        const uint64_t hash = draw_data_hash(ImGui::GetDrawData());
        const bool changed = !pace.presented || hash != pace.last_hash;
        if (pace.settle > 0) --pace.settle;
        if (any_event) pace.settle = kSettleFrames;
        if (changed && pace.settle < 2) pace.settle = 2;
        const bool render = redraw || changed;
        if (render) {
            if (gl.viewport && gl.clear_color && gl.clear) {
                gl.viewport(0, 0, platform->pixel_width, platform->pixel_height);
                const LauncherThemeColor& bg = th_bg(*theme);
                gl.clear_color(bg.r, bg.g, bg.b, bg.a);
                gl.clear(GL_COLOR_BUFFER_BIT);
            }
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        }
        if (!job_running) launcher_debug_step(platform, model);
        else if (launcher_debug_step_pending(platform)) job.close_after_job = true;
        if (render) {
            launcher_platform_present(platform);
            pace.presented = true;
            pace.last_hash = hash;
        }
        lively = pacing_lively(model, job_started);
        if (first_frame) launcher_boot_timing_mark("rui:first_swap");
        first_frame = false;
    }

    // A job still running is cancelled and waited for.
    if (job.running) {
        mod_commit_request_cancel(&job);
        mod_commit_join(&job);
    }

    launcher_boot_timing_mark("rui:action_requested");
    launcher_input_shutdown();
    launcher_boot_timing_mark("rui:input_closed");
    launcher_textures_free();
    builtin_picker_reset();  // a pending pick's callback must not outlive the run
    ImGui_ImplOpenGL3_Shutdown();
    launcher_widgets_set_gl_backend(false);
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(ctx);
    launcher_boot_timing_mark("rui:backend_closed");

    if (platform->quit_requested && model->exit_action == kLauncherExitNone) {
        // Closing counts as Play only once the mods are committed.
        if (model->launch_on_close && mod_commit_launch(model)) model->exit_action = kLauncherExitPlay;
        else model->exit_action = kLauncherExitQuit;
    }
    if (model->exit_action == kLauncherExitPlay || model->exit_action == kLauncherExitRelaunch)
        launcher_binds_prepare_psx_launch(model, g_pads, g_pad_count);
    s_launch_commit = nullptr;
    g_th = nullptr;
    return model->exit_action;
}
