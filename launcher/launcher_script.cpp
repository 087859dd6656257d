// The launcher's UI script (see launcher_script.h).
#include "launcher/launcher_script.h"

#include "launcher/launcher_capture.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_ui_items.h"
#include "runtime/image/png_write.h"
#include "runtime/platform/sdl3_layer.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <strings.h>
#include <sys/stat.h>

namespace {

struct ScriptState {
    int active;
    char text[2048];
    const char* commands[kLauncherScriptMaxCommands];
    int count;
    int next;
    int wait;
    int waited;     // frames the current item or file wait has lasted
    int last_view;  // the view last reported, -1 before the first frame
    float seen[4];  // the clicked item's rectangle in the frame before
    bool seen_valid;
    char text_input[256];
};
ScriptState s_script;

constexpr sdl3::JoystickID kScriptPadId = 42;
// An item or a file that has not come after this many frames (two minutes
// at the frame loop's pace, more on a loaded machine) ends the script.
constexpr int kScriptWaitFrames = 7200;

bool is_command(const char* cmd, const char* name, const char** arg) {
    const size_t n = std::strlen(name);
    if (std::strncmp(cmd, name, n) != 0) return false;
    *arg = cmd + n;
    return true;
}

bool model_free(const char* cmd) {
    static const char* const kFree[] = {"size:",  "click:", "key:",     "text:", "wait:",
                                        "shot:",  "item:",  "waitfile:", "wheel:", "seen:"};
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

// A key or button going down and straight up again: e as filled in, sent
// once as each type.
void push_press(sdl3::Event e, uint32_t down_type, uint32_t up_type) {
    e.type = down_type;
    e.down = 1;
    sdl3::PushEvent(e);
    e.type = up_type;
    e.down = 0;
    sdl3::PushEvent(e);
}

// "ctrl+", "shift+" and "alt+" before a key's name hold those modifiers
// around it (their own presses and releases, and the key's events carry
// them), as a keyboard typing the shortcut would.
void push_key(const LauncherPlatform* p, const char* name) {
    static const struct {
        const char* prefix;
        const char* key;
        uint16_t mod;
    } kMods[] = {{"ctrl+", "Left Ctrl", sdl3::kModLCtrl}, {"shift+", "Left Shift", 0x0001}, {"alt+", "Left Alt", 0x0100}};
    uint16_t mods = 0;
    sdl3::Event held[3];
    uint16_t held_bit[3] = {};
    int held_count = 0;
    for (bool more = true; more;) {
        more = false;
        for (const auto& m : kMods)
            if (!strncasecmp(name, m.prefix, std::strlen(m.prefix)) && name[std::strlen(m.prefix)]) {
                name += std::strlen(m.prefix);
                mods = static_cast<uint16_t>(mods | m.mod);
                held_bit[held_count] = m.mod;
                sdl3::Event& e = held[held_count++];
                e.window_id = window_id(p);
                e.key = sdl3::GetKeyFromName(m.key);
                e.scancode = sdl3::GetScancodeFromName(m.key);
                e.type = sdl3::kEventKeyDown;
                e.down = 1;
                e.mod = mods;
                sdl3::PushEvent(e);
                more = held_count < 3;
                break;
            }
    }
    int key = 0, scancode = 0;
    if (!std::strcmp(name, "escape")) {
        key = 27;
        scancode = sdl3::kScancodeEscape;
    } else {
        key = sdl3::GetKeyFromName(name);
        scancode = sdl3::GetScancodeFromName(name);
    }
    if (!key) std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
    sdl3::Event e;
    if (key) {
        e.window_id = window_id(p);
        e.key = key;
        e.scancode = scancode;
        e.mod = mods;
        push_press(e, sdl3::kEventKeyDown, sdl3::kEventKeyUp);
    }
    // The modifiers go up in the reverse order, each taking its bit away.
    while (held_count > 0) {
        sdl3::Event& m = held[--held_count];
        mods = static_cast<uint16_t>(mods & ~held_bit[held_count]);
        m.type = sdl3::kEventKeyUp;
        m.down = 0;
        m.mod = mods;
        sdl3::PushEvent(m);
    }
}

bool at_point(const char* arg, float* x, float* y) { return std::sscanf(arg, "%f,%f", x, y) == 2; }

// The pointer moved to x,y in the window: the motion event sent, to be
// sent on as the button or wheel event there.
sdl3::Event push_pointer_at(const LauncherPlatform* p, float x, float y) {
    sdl3::Event e;
    e.window_id = window_id(p);
    e.x = x;
    e.y = y;
    e.type = sdl3::kEventMouseMotion;
    sdl3::PushEvent(e);
    return e;
}

void push_click(const LauncherPlatform* p, float x, float y) {
    if (p && p->window) sdl3::WarpMouseInWindow(p->window, x, y);
    sdl3::Event e = push_pointer_at(p, x, y);
    e.button = 1;
    e.type = sdl3::kEventMouseButtonDown;
    sdl3::PushEvent(e);
    e.type = sdl3::kEventMouseButtonUp;
    sdl3::PushEvent(e);
}

// A command that waits for something (an item drawn, a file): false while
// it goes on, so the same command runs again next frame; past the bound the
// script ends with a line saying what never came.
bool keep_waiting(bool arrived, const char* what, const char* arg) {
    if (arrived) {
        s_script.waited = 0;
        return false;
    }
    if (++s_script.waited > kScriptWaitFrames) {
        std::fprintf(stderr, "[dbg] gave up waiting for %s %s\n", what, arg);
        s_script.waited = 0;
        s_script.next = s_script.count;
        return false;
    }
    --s_script.next;
    return true;
}

bool file_exists(const char* path) {
    struct stat st;
    return path && *path && ::stat(path, &st) == 0;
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
        // "x,y" in window pixels, or an item's label: its centre once drawn.
        float x = 0, y = 0;
        if (at_point(arg, &x, &y)) {
            push_click(p, x, y);
        } else {
            // Only an item that kept its place for a frame: a window that
            // just appeared (a modal fitting itself) moves on its first one.
            const LauncherUiItem* it = launcher_ui_test_find(arg);
            const bool still = it && s_script.seen_valid && s_script.seen[0] == it->x0 &&
                               s_script.seen[1] == it->y0 && s_script.seen[2] == it->x1 && s_script.seen[3] == it->y1;
            s_script.seen_valid = it != nullptr;
            if (it) {
                s_script.seen[0] = it->x0;
                s_script.seen[1] = it->y0;
                s_script.seen[2] = it->x1;
                s_script.seen[3] = it->y1;
            }
            if (keep_waiting(still, "item", arg)) return false;
            s_script.seen_valid = false;
            if (still) push_click(p, (it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2);
        }
    } else if (is_command(cmd, "wheel:", &arg)) {
        // "x,y,notches": the pointer there, then the wheel turned one notch
        // at a time, as a wheel sends them (negative: down).
        float x = 0, y = 0;
        int notches = 0;
        if (std::sscanf(arg, "%f,%f,%d", &x, &y, &notches) == 3) {
            sdl3::Event e = push_pointer_at(p, x, y);
            e.type = sdl3::kEventMouseWheel;
            e.wheel_y = notches < 0 ? -1.0f : 1.0f;
            for (int i = 0; i < std::min(std::abs(notches), 100); ++i) sdl3::PushEvent(e);
        }
    } else if (is_command(cmd, "item:", &arg)) {
        const LauncherUiItem* it = launcher_ui_test_find(arg);
        if (keep_waiting(it != nullptr, "item", arg)) return false;
        if (it) std::fprintf(stderr, "[dbg] item %s %s\n", arg, it->disabled ? "disabled" : "enabled");
    } else if (is_command(cmd, "seen:", &arg)) {
        const LauncherUiItem* it = launcher_ui_test_find_visible(arg);
        if (keep_waiting(it != nullptr, "item in view", arg)) return false;
        if (it) std::fprintf(stderr, "[dbg] seen %s\n", arg);
    } else if (is_command(cmd, "waitfile:", &arg)) {
        if (keep_waiting(file_exists(arg), "file", arg)) return false;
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
            push_press(e, sdl3::kEventGamepadButtonDown, sdl3::kEventGamepadButtonUp);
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
    // The launcher opens again in the same process after a session; a
    // script for those later openings goes in a variable of its own.
    static int s_openings;
    const char* v = sdl3::GetEnvironmentVariable("LNG_SCRIPT");
    const char* again = sdl3::GetEnvironmentVariable("LNG_SCRIPT_AGAIN");
    if (++s_openings > 1 && again && *again) v = again;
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
    s_script.last_view = -1;
    if (s_script.count > 0) {
        s_script.active = 1;
        std::fprintf(stderr, "[dbg] script: %d commands\n", s_script.count);
    }
    // Commands that find items by label need the items of each frame.
    for (int i = 0; i < s_script.count; ++i) {
        const char* arg = nullptr;
        float x = 0, y = 0;
        if (is_command(s_script.commands[i], "item:", &arg) || is_command(s_script.commands[i], "seen:", &arg) ||
            (is_command(s_script.commands[i], "click:", &arg) && !at_point(arg, &x, &y))) {
            if (!launcher_ui_test_on()) launcher_ui_test_set(true);
            break;
        }
    }
}

int launcher_debug_active() { return s_script.active; }
int launcher_debug_command_count() { return s_script.count; }

void launcher_debug_step(LauncherPlatform* p, LauncherModel* m) {
    if (!s_script.active || !m || m->exit_action) return;
    if (m->view != s_script.last_view) {
        s_script.last_view = m->view;
        std::fprintf(stderr, "[dbg] view %d\n", m->view);
    }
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
