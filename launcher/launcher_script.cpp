// The launcher's UI script (see launcher_script.h).
#include "launcher/launcher_script.h"

#include "launcher/launcher_capture.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "runtime/image/png_write.h"
#include "runtime/platform/sdl3_layer.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct ScriptState {
    int active;
    char text[2048];
    const char* commands[kLauncherScriptMaxCommands];
    int count;
    int next;
    int wait;
    char text_input[256];
};
ScriptState s_script;

constexpr sdl3::JoystickID kScriptPadId = 42;

bool is_command(const char* cmd, const char* name, const char** arg) {
    const size_t n = std::strlen(name);
    if (std::strncmp(cmd, name, n) != 0) return false;
    *arg = cmd + n;
    return true;
}

bool model_free(const char* cmd) {
    static const char* const kFree[] = {"size:", "click:", "key:", "text:", "wait:", "shot:"};
    for (const char* f : kFree)
        if (!std::strncmp(cmd, f, std::strlen(f))) return true;
    return !std::strcmp(cmd, "quit");
}

uint32_t window_id(const LauncherPlatform* p) { return p && p->window ? sdl3::GetWindowID(p->window) : 0; }

void set_view(LauncherModel* m, const char* name) {
    static const struct {
        const char* name;
        int view;
    } kViews[] = {{"dashboard", 0}, {"settings", 1},     {"controller", 2}, {"assist_tools", 5},
                  {"credits", 6},   {"netplay_mode", 8}, {"netplay", 3},    {"lobby", 7},
                  {"mods", 4}};
    for (const auto& v : kViews)
        if (!std::strcmp(name, v.name)) {
            if (v.view == 3) m->netplay_return = false;
            launcher_model_set_view(m, v.view);
            return;
        }
}

void push_key(const LauncherPlatform* p, const char* name) {
    int key = 0, scancode = 0;
    if (!std::strcmp(name, "escape")) {
        key = 27;
        scancode = sdl3::kScancodeEscape;
    } else {
        key = sdl3::GetKeyFromName(name);
        scancode = sdl3::GetScancodeFromName(name);
    }
    if (!key) {
        std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
        return;
    }
    sdl3::Event e;
    e.window_id = window_id(p);
    e.key = key;
    e.scancode = scancode;
    e.type = sdl3::kEventKeyDown;
    e.down = 1;
    sdl3::PushEvent(e);
    e.type = sdl3::kEventKeyUp;
    e.down = 0;
    sdl3::PushEvent(e);
}

void push_click(const LauncherPlatform* p, const char* arg) {
    float x = 0, y = 0;
    if (std::sscanf(arg, "%f,%f", &x, &y) != 2) return;
    if (p && p->window) sdl3::WarpMouseInWindow(p->window, x, y);
    sdl3::Event e;
    e.window_id = window_id(p);
    e.x = x;
    e.y = y;
    e.type = sdl3::kEventMouseMotion;
    sdl3::PushEvent(e);
    e.button = 1;
    e.type = sdl3::kEventMouseButtonDown;
    sdl3::PushEvent(e);
    e.type = sdl3::kEventMouseButtonUp;
    sdl3::PushEvent(e);
}

void push_text(const LauncherPlatform* p, const char* arg) {
    std::snprintf(s_script.text_input, sizeof s_script.text_input, "%s", arg);
    sdl3::Event e;
    e.type = sdl3::kEventTextInput;
    e.window_id = window_id(p);
    // One event carries what SDL's text event holds.
    std::memcpy(e.text, s_script.text_input, sizeof e.text - 1);
    sdl3::PushEvent(e);
}

void shot(const LauncherPlatform* p, const char* path) {
    launcher_capture_png(path, p ? p->pixel_width : 0, p ? p->pixel_height : 0);
}

// Runs one command; true when the script ends with it.
bool run(LauncherPlatform* p, LauncherModel* m, const char* cmd) {
    const char* arg = nullptr;
    if (!std::strcmp(cmd, "quit")) {
        s_script.next = s_script.count;
        return true;
    }
    if (is_command(cmd, "wait:", &arg)) {
        s_script.wait = std::atoi(arg);
    } else if (is_command(cmd, "size:", &arg)) {
        int w = 0, h = 0;
        if (std::sscanf(arg, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && p && p->window) {
            sdl3::SetWindowSize(p->window, w, h);
            launcher_platform_refresh_metrics(p);
        }
    } else if (is_command(cmd, "click:", &arg)) {
        push_click(p, arg);
    } else if (is_command(cmd, "key:", &arg)) {
        push_key(p, arg);
    } else if (is_command(cmd, "text:", &arg)) {
        push_text(p, arg);
    } else if (is_command(cmd, "shot:", &arg)) {
        shot(p, arg);
    } else if (is_command(cmd, "view:", &arg)) {
        if (m) set_view(m, arg);
    } else if (is_command(cmd, "player:", &arg)) {
        if (m) m->current_player = std::clamp(std::atoi(arg), 0, kLauncherPlayers - 1);
    } else if (is_command(cmd, "capbtn:", &arg)) {
        launcher_model_begin_capture(m, std::atoi(arg));
    } else if (is_command(cmd, "cappad:", &arg)) {
        launcher_model_begin_pad_capture(m, std::atoi(arg));
    } else if (is_command(cmd, "caphk:", &arg)) {
        launcher_model_begin_hk_capture(m, std::atoi(arg));
    } else if (is_command(cmd, "padbutton:", &arg)) {
        const int b = std::atoi(arg);
        if (b >= 0 && b <= 31) {
            sdl3::Event e;
            e.which = kScriptPadId;
            e.button = b;
            e.type = sdl3::kEventGamepadButtonDown;
            e.down = 1;
            sdl3::PushEvent(e);
            e.type = sdl3::kEventGamepadButtonUp;
            e.down = 0;
            sdl3::PushEvent(e);
        }
    } else if (is_command(cmd, "padaxis:", &arg)) {
        int axis = -1, value = 0;
        if (std::sscanf(arg, "%d,%d", &axis, &value) == 2 && axis >= 0 && axis <= 5 && value >= -32768 &&
            value <= 32767) {
            sdl3::Event e;
            e.type = sdl3::kEventGamepadAxis;
            e.which = kScriptPadId;
            e.axis = axis;
            e.axis_value = value;
            sdl3::PushEvent(e);
        }
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
    }
    return s_script.next >= s_script.count;
}

}  // namespace

void launcher_debug_init() {
    std::memset(&s_script, 0, sizeof s_script);
    const char* v = sdl3::GetEnvironmentVariable("LNG_SCRIPT");
    if (!v || !*v) return;
    std::snprintf(s_script.text, sizeof s_script.text, "%s", v);
    char* save = nullptr;
    for (char* piece = s_script.text;; piece = nullptr) {
        // strtok_r folds empty pieces away, which is what the script wants.
        char* tok = strtok_r(piece, ";", &save);
        if (!tok) break;
        while (*tok == ' ') ++tok;
        if (!*tok) continue;
        if (s_script.count >= kLauncherScriptMaxCommands) break;
        s_script.commands[s_script.count++] = tok;
    }
    if (s_script.count > 0) {
        s_script.active = 1;
        std::fprintf(stderr, "[dbg] script: %d commands\n", s_script.count);
    }
}

int launcher_debug_active() { return s_script.active; }
int launcher_debug_command_count() { return s_script.count; }

void launcher_debug_step(LauncherPlatform* p, LauncherModel* m) {
    if (!s_script.active || !m || m->exit_action) return;
    if (s_script.wait > 0) {
        --s_script.wait;
        return;
    }
    bool end = s_script.next >= s_script.count;
    if (!end) end = run(p, m, s_script.commands[s_script.next++]);
    if (end) m->exit_action = kLauncherExitQuit;
}

int launcher_debug_step_pending(LauncherPlatform* p) {
    if (!s_script.active) return 0;
    if (s_script.wait > 0) {
        --s_script.wait;
        return 0;
    }
    if (s_script.next >= s_script.count) return 1;
    const char* cmd = s_script.commands[s_script.next];
    if (!model_free(cmd)) return 0;
    ++s_script.next;
    return run(p, nullptr, cmd) ? 1 : 0;
}

int launcher_capture_png(const char* path, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    auto read_pixels = reinterpret_cast<PFNGLREADPIXELSPROC>(sdl3::GL_GetProcAddress("glReadPixels"));
    auto pixel_store = reinterpret_cast<PFNGLPIXELSTOREIPROC>(sdl3::GL_GetProcAddress("glPixelStorei"));
    std::vector<uint8_t> px;
    FILE* f = nullptr;
    try {
        px.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    } catch (const std::bad_alloc&) {
        px.clear();
    }
    if (!px.empty() && read_pixels && pixel_store && path && *path) f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path ? path : "");
        return 0;
    }
    pixel_store(GL_PACK_ALIGNMENT, 1);
    read_pixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < n; ++i) std::memmove(&px[i * 3], &px[i * 4], 3);
    // OpenGL's rows run bottom to top; the PNG's top to bottom.
    const size_t line = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height / 2; ++y)
        std::swap_ranges(px.begin() + static_cast<long>(y * line), px.begin() + static_cast<long>((y + 1) * line),
                         px.begin() + static_cast<long>((height - 1 - y) * line));
    const int ok = png_write_channels_compressed(f, px.data(), static_cast<uint32_t>(width),
                                                 static_cast<uint32_t>(height), 3);
    std::fclose(f);
    if (!ok) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        return 0;
    }
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    return 1;
}
