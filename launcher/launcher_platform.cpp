// The launcher's window platform (see launcher_platform.h).
#include "launcher/launcher_platform.h"

#include "launcher/launcher_run.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/sdl3_layer.h"

#include <GL/glcorearb.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Opens the launcher's SDL window with its OpenGL context, fits it to the screen, works out the
// layout metrics, turns image files into pixels or textures, and polls gamepads. Opening comes
// first: texture loading and freeing resolve their OpenGL calls through the context that opening
// makes current. Two pieces of module state outlive a call: this flag, which decides whether a
// close or a failed window creation also quits SDL, and the table of open gamepads. Polling opens
// and closes the table's entries, and the button and rest queries look gamepads up there. Gamepads
// have their own shutdown, which closing the window does not call.
int s_quit_sdl = 1;

// The few OpenGL calls of the launcher's own platform code, resolved from
// the current context when first needed (the program links no GL library).
struct LauncherGl {
    PFNGLGENTEXTURESPROC GenTextures;
    PFNGLBINDTEXTUREPROC BindTexture;
    PFNGLTEXPARAMETERIPROC TexParameteri;
    PFNGLTEXIMAGE2DPROC TexImage2D;
    PFNGLDELETETEXTURESPROC DeleteTextures;
    PFNGLPIXELSTOREIPROC PixelStorei;
    PFNGLGETINTEGERVPROC GetIntegerv;
};

// Returns true only when all seven pointers resolved, so a caller that checks it never calls
// through a null one. Nothing is cached: each load or free looks the functions up again.
bool gl_calls(LauncherGl* gl) {
    gl->GenTextures = reinterpret_cast<PFNGLGENTEXTURESPROC>(sdl3::GL_GetProcAddress("glGenTextures"));
    gl->BindTexture = reinterpret_cast<PFNGLBINDTEXTUREPROC>(sdl3::GL_GetProcAddress("glBindTexture"));
    gl->TexParameteri = reinterpret_cast<PFNGLTEXPARAMETERIPROC>(sdl3::GL_GetProcAddress("glTexParameteri"));
    gl->TexImage2D = reinterpret_cast<PFNGLTEXIMAGE2DPROC>(sdl3::GL_GetProcAddress("glTexImage2D"));
    gl->DeleteTextures = reinterpret_cast<PFNGLDELETETEXTURESPROC>(sdl3::GL_GetProcAddress("glDeleteTextures"));
    gl->PixelStorei = reinterpret_cast<PFNGLPIXELSTOREIPROC>(sdl3::GL_GetProcAddress("glPixelStorei"));
    gl->GetIntegerv = reinterpret_cast<PFNGLGETINTEGERVPROC>(sdl3::GL_GetProcAddress("glGetIntegerv"));
    return gl->GenTextures && gl->BindTexture && gl->TexParameteri && gl->TexImage2D && gl->DeleteTextures &&
           gl->PixelStorei && gl->GetIntegerv;
}

// An empty value counts as unset, while "0" counts as set.
bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// Writes only a size, and only on success. Callers start their origin at 0,0, which is then the
// origin of forced bounds.
bool forced_usable_bounds(int* w, int* h) { return launcher_parse_usable_bounds(std::getenv("LNG_FORCE_USABLE_BOUNDS"), w, h); }

void quit_sdl_if_asked() {
    if (s_quit_sdl) sdl3::Quit();
}

// An empty file counts as a failure. The cap just below 2^30 bytes keeps the later casts of the
// size to int in range.
bool read_image_file(const char* path, std::string* bytes) {
    return path && *path && plat_file_read_all(path, bytes) && !bytes->empty() && bytes->size() < (1u << 30);
}

// One open gamepad: a free slot has no gamepad.
struct PadSlot {
    // Means something only while pad is set, which is why slot_for tests pad before comparing the
    // id.
    uint32_t id;
    sdl3::Gamepad* pad;
    bool gyro_on;
};
// Static storage starts zeroed, so every slot begins free.
PadSlot s_pads[kLauncherMaxPads];

PadSlot* slot_for(uint32_t id) {
    for (PadSlot& s : s_pads)
        if (s.pad && s.id == id) return &s;
    return nullptr;
}

// The gyroscope is switched off while the handle is still open; clearing the record afterwards is
// what marks the slot as free.
void close_slot(PadSlot* s) {
    if (s->gyro_on) sdl3::SetGamepadGyroEnabled(s->pad, false);
    sdl3::CloseGamepad(s->pad);
    *s = PadSlot{};
}

}  // namespace

// ---- Sizing rules ---------------------------------------------------------------

bool launcher_parse_usable_bounds(const char* text, int* width, int* height) {
    int w = 0, h = 0;
    // Text after the second number is ignored, so "1280x720@60" reads as 1280 by 720. The outputs
    // stay untouched on failure.
    if (!text || std::sscanf(text, "%dx%d", &w, &h) != 2 || w < 1 || h < 1) return false;
    *width = w;
    *height = h;
    return true;
}

// Shrinks a request that is too big for the area and keeps its proportions where it can. For
// 1100x880 on 1366x768 the room is 1302x704; height is the tighter side, so h = 704 and w = 1100 *
// 704 / 880 = 880.
void launcher_first_window_size(int width, int height, int has_usable, int usable_width, int usable_height,
                                int* out_width, int* out_height) {
    *out_width = width;
    *out_height = height;
    // Without a known area or a positive request the size passes through as it came.
    if (!has_usable || width <= 0 || height <= 0) return;
    const int aw = usable_width - 64, ah = usable_height - 64;
    if (aw <= 0 || ah <= 0 || (width <= aw && height <= ah)) return;
    // Scaled by min(aw / width, ah / height), truncated: in integers, so
    // that an exact ratio never lands one short.
    long long w, h;
    // Compares ah / height with aw / width by cross-multiplying, in 64 bits so that the products
    // cannot overflow an int. The smaller ratio decides which side fills the room.
    if (static_cast<long long>(ah) * width <= static_cast<long long>(aw) * height) {
        h = ah;
        w = static_cast<long long>(width) * ah / height;
    } else {
        w = aw;
        h = static_cast<long long>(height) * aw / width;
    }
    // Each minimum applies only if the room reaches it, and may bend the proportions. With a
    // usable area of 1366x700 the scaled size is 795x636, and the width is raised to 820.
    if (aw >= 820 && w < 820) w = 820;
    if (ah >= 600 && h < 600) h = 600;
    if (w > aw) w = aw;
    if (h > ah) h = ah;
    *out_width = w > 0 ? static_cast<int>(w) : width;
    *out_height = h > 0 ? static_cast<int>(h) : height;
}

// The returned x and y are those of the window's content, inside its borders. For 1100x880 on
// 1280x720 at 0,0 with a top border of 30 and a margin of 32, the room is 1248x658: the result is
// 1100x658, maximised, at x = 90 and y = 30 + (720 - 688) / 2 = 46.
LauncherWindowPlace launcher_window_place(int width, int height, int bx, int by, int bw, int bh, int top, int left,
                                          int bottom, int right, int margin) {
    LauncherWindowPlace r{0, 0, width, height, false};
    const int rw = bw - left - right - margin, rh = bh - top - bottom - margin;
    // If borders and margin leave no room at all there is nothing to clamp to, so the asked size
    // stays and the window is not maximised.
    if (!(rw <= 0 || rh <= 0 || (width <= rw && height <= rh))) {
        r.width = width < rw ? width : rw;
        r.height = height < rh ? height : rh;
        r.maximise = true;
    }
    // Centred; then kept off the far edges, then off the near ones (which
    // win when the frame is larger than the bounds).
    r.x = bx + left + (bw - (r.width + left + right)) / 2;
    r.y = by + top + (bh - (r.height + top + bottom)) / 2;
    if (r.x + r.width + right > bx + bw) r.x = bx + bw - r.width - right;
    if (r.y + r.height + bottom > by + bh) r.y = by + bh - r.height - bottom;
    if (r.x < bx + left) r.x = bx + left;
    if (r.y < by + top) r.y = by + top;
    return r;
}

// Text that does not start with a number parses as 0 and so forces nothing. "1" forces nothing
// either, because the lower limit is exclusive.
float launcher_forced_scale(const char* text) {
    if (!text || !*text) return 0.0f;
    const float v = std::strtof(text, nullptr);
    return v > 1.0f && v <= 4.0f ? v : 0.0f;
}

// Sets every metric from its arguments alone. A forced scale replaces the display's; without
// either, layout uses plain window units at scale 1.
void launcher_compute_metrics(LauncherPlatform* p, int w, int h, int pw, int ph, float s, float forced) {
    p->pixel_width = pw;
    p->pixel_height = ph;
    if (forced > 0.0f) {
        s = forced;
    } else if (s <= 0.0f) {
        p->ui_scale = 1.0f;
        p->pixel_density = 1.0f;
        p->logical_width = w;
        p->logical_height = h;
        return;
    }
    p->ui_scale = s;
    p->pixel_density = 1.0f;
    p->logical_width = w;
    p->logical_height = h;
    // Equal window and pixel widths mean that window units are already pixels, so the scale has to
    // be divided out here. When they differ, the system scales the window and dividing again would
    // apply the scale twice.
    if (w > 0 && s > 1.0f && w == pw) {
        // The system does not scale the window itself: lay out in logical
        // units of the pixel size over the scale.
        p->logical_width = static_cast<int>(pw / s);
        p->logical_height = static_cast<int>(ph / s);
        const int lw = static_cast<int>(w / s);
        // Divides by the truncated width so that density times logical width gives the window
        // width back: 1500 at scale 1.5 gives 1000 and a density of 1.5. The test avoids dividing
        // by zero in a tiny window.
        if (lw > 0) p->pixel_density = static_cast<float>(w) / static_cast<float>(lw);
    }
}

// ---- Window ------------------------------------------------------------------------

void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit ? 1 : 0; }

// Must run again after each size change, since the metrics are stored and not computed on reading.
// The forced scale is read from the environment on every call.
void launcher_platform_refresh_metrics(LauncherPlatform* p) {
    if (!p) return;
    int w = 0, h = 0, pw = 0, ph = 0;
    sdl3::GetWindowSize(p->window, &w, &h);
    sdl3::GL_GetDrawableSize(p->window, &pw, &ph);
    float s = p->window ? sdl3::GetWindowDisplayScale(p->window) : 0.0f;
    float forced = launcher_forced_scale(std::getenv("LNG_FORCE_SCALE"));
    launcher_compute_metrics(p, w, h, pw, ph, s, forced);
}

bool launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height) {
    if (!p) return false;
    // Clears the quit request and both handles, so closing after a failed open finds nothing to
    // destroy.
    std::memset(p, 0, sizeof *p);
    launcher_boot_timing_mark("rui:platform_open:begin");
    sdl3::SetMainReady();
    // Set before the gamepad subsystem starts, because SDL consults its joystick driver hints
    // while initialising.
    sdl3::SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5", "1", false);
    if (!sdl3::InitSubSystem(sdl3::kInitVideo | sdl3::kInitGamepad)) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", sdl3::GetError());
        return false;
    }
    // SDL packs its version into one decimal number: 3002010 is split into 3.2.10.
    const int v = sdl3::GetVersion();
    std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", v / 1000000, (v / 1000) % 1000, v % 1000,
                 sdl3::GetRevision());
    // Context attributes have to be in place before the window is created, as SDL picks the
    // window's pixel format from them.
    sdl3::GL_SetCoreAttributesNoDepth();
    uint32_t flags = sdl3::kWindowCreateOpenGL | sdl3::kWindowCreateResizable | sdl3::kWindowCreateHighDensity;
    // The window is hidden only when both variables are set.
    if (env_set("LNG_SCRIPT") && env_set("LNG_TEST_HIDDEN")) flags |= sdl3::kWindowCreateHidden;

    int uw = 0, uh = 0, ux = 0, uy = 0;
    // Forced bounds win, and the display is then not asked. Only the size is used at this point;
    // the origin matters in the second sizing.
    bool has_usable = forced_usable_bounds(&uw, &uh) ||
                      sdl3::GetDisplayUsableBounds(sdl3::GetPrimaryDisplay(), &ux, &uy, &uw, &uh);
    int w = width, h = height;
    if (width > 0 && height > 0) launcher_first_window_size(width, height, has_usable ? 1 : 0, uw, uh, &w, &h);

    // A request with a zero or negative side skips the fitting above and the second sizing below;
    // the fallback size stands in for the bad side.
    p->window = sdl3::CreateWindow(title ? title : "Launcher", w > 0 ? w : 1100, h > 0 ? h : 880, flags);
    if (!p->window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", sdl3::GetError());
        quit_sdl_if_asked();
        return false;
    }
    p->gl_context = sdl3::GL_CreateContext(p->window, false);
    if (!p->gl_context) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", sdl3::GetError());
        // The window goes too and its pointer is cleared, so a later close cannot destroy it
        // twice.
        sdl3::DestroyWindow(p->window);
        p->window = nullptr;
        quit_sdl_if_asked();
        return false;
    }
    // The swap interval applies to the current context, so the context is made current first.
    sdl3::GL_MakeCurrent(p->window, p->gl_context);
    sdl3::GL_SetSwapInterval(1);
    // Fills in pixel_density, which is still 0 from the clearing above and is needed for the
    // second sizing.
    launcher_platform_refresh_metrics(p);

    // Second sizing, for displays of more than one pixel per unit: the
    // window's size in units times the density, within the usable bounds.
    if (w > 0 && h > 0) {
        float d = p->pixel_density > 0.0f ? p->pixel_density : 1.0f;
        const int tw = static_cast<int>(w * d), th = static_cast<int>(h * d);
        int bx = 0, by = 0, bw = 0, bh = 0;
        bool bounds = forced_usable_bounds(&bw, &bh);
        if (!bounds) bounds = sdl3::GetDisplayUsableBounds(sdl3::GetDisplayForWindow(p->window), &bx, &by, &bw, &bh);
        // With no bounds to place against, only the size is corrected, and only if the density
        // changes it.
        if (!bounds) {
            if (d != 1.0f) {
                sdl3::SetWindowSize(p->window, tw, th);
                launcher_platform_refresh_metrics(p);
            }
        } else {
            int top = 0, left = 0, bottom = 0, right = 0;
            sdl3::GetWindowBordersSize(p->window, &top, &left, &bottom, &right);
            // Sixteen units on each side, scaled and added up for both sides: a density of 1.5
            // gives 2 * 24 = 48.
            const int margin = 2 * static_cast<int>(16 * d);
            const LauncherWindowPlace at = launcher_window_place(tw, th, bx, by, bw, bh, top, left, bottom, right, margin);
            if (at.width != w || at.height != h) sdl3::SetWindowSize(p->window, at.width, at.height);
            sdl3::SetWindowPosition(p->window, at.x, at.y);
            // The window system may have had its own say (a size it kept, a
            // frame it added meanwhile): what came out is placed once more,
            // so a remembered size never leaves the frame past the screen.
            int ax = 0, ay = 0, aw = 0, ah = 0;
            sdl3::GetWindowPosition(p->window, &ax, &ay);
            sdl3::GetWindowSize(p->window, &aw, &ah);
            sdl3::GetWindowBordersSize(p->window, &top, &left, &bottom, &right);
            // Tests the outer frame, borders included, against the four edges of the bounds. A
            // size that could not be read back as positive is left alone.
            if (aw > 0 && ah > 0 &&
                (ax - left < bx || ay - top < by || ax + aw + right > bx + bw || ay + ah + bottom > by + bh)) {
                const LauncherWindowPlace again =
                    launcher_window_place(aw, ah, bx, by, bw, bh, top, left, bottom, right, margin);
                if (again.width != aw || again.height != ah) sdl3::SetWindowSize(p->window, again.width, again.height);
                sdl3::SetWindowPosition(p->window, again.x, again.y);
            }
            // Comes after the last size and position calls, so neither is applied to a window that
            // is already maximised.
            if (at.maximise) sdl3::MaximizeWindow(p->window);
            int fx = 0, fy = 0, fw = 0, fh = 0;
            sdl3::GetWindowPosition(p->window, &fx, &fy);
            sdl3::GetWindowSize(p->window, &fw, &fh);
            std::fprintf(stderr, "[launcher] window %dx%d at %d,%d on %dx%d at %d,%d\n", fw, fh, fx, fy, bw, bh, bx, by);
        }
    }
    // The calls above may have resized the window, which makes the earlier metrics stale.
    launcher_platform_refresh_metrics(p);
    launcher_boot_timing_mark("rui:platform_open:window+gl_ready");
    return true;
}

void launcher_platform_present(LauncherPlatform* p) {
    if (p && p->window) sdl3::GL_SwapWindow(p->window);
}

// The context is released and destroyed before the window it belongs to. Cleared pointers make a
// second call skip both steps, though SDL is still asked to quit if the flag says so.
void launcher_platform_close(LauncherPlatform* p) {
    if (!p) return;
    if (p->gl_context) {
        sdl3::GL_MakeCurrent(p->window, nullptr);
        sdl3::GL_DestroyContext(p->gl_context);
        p->gl_context = nullptr;
    }
    if (p->window) {
        sdl3::DestroyWindow(p->window);
        p->window = nullptr;
    }
    quit_sdl_if_asked();
}

// An image that cannot be loaded leaves the icon as it was. The decoded pixels belong to this
// function and are freed as soon as the icon call returns.
void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
    if (!p || !p->window || !path || !*path) return;
    int w = 0, h = 0;
    uint8_t* px = launcher_image_load_rgba(path, &w, &h);
    if (!px) return;
    sdl3::SetWindowIconRGBA(p->window, px, w, h);
    launcher_image_free(px);
}

// ---- Images ------------------------------------------------------------------------

uint8_t* launcher_image_load_rgba(const char* path, int* width, int* height) {
    // Zeroed first, so a failed load reports 0 by 0 together with its null result.
    if (width) *width = 0;
    if (height) *height = 0;
    std::string bytes;
    if (!read_image_file(path, &bytes)) return nullptr;
    int w = 0, h = 0, n = 0;
    // The final 4 asks for RGBA whatever the file holds; n receives the file's own channel count
    // and is not used.
    stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                        &w, &h, &n, 4);
    if (!px) return nullptr;
    if (width) *width = w;
    if (height) *height = h;
    return px;
}

void launcher_image_free(uint8_t* pixels) {
    if (pixels) stbi_image_free(pixels);
}

// Hands back t in every case, so failure shows only as id 0. The record is overwritten at the
// start without deleting a texture it may name, so free that one first.
static LauncherTexture* texture_load(LauncherTexture* t, const char* path, int tolerance, bool keyed) {
    if (!t) return t;
    *t = LauncherTexture{};
    std::string bytes;
    if (!read_image_file(path, &bytes)) return t;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    int w = 0, h = 0, n = 0;
    // Reads only the image header, so an oversized picture is turned away before memory for its
    // pixels is allocated.
    if (!stbi_info_from_memory(data, size, &w, &h, &n) || w < 1 || h < 1) return t;
    // The limit equals 4096 * 4096 pixels: that size passes, 4097 by 4096 does not. The product is
    // taken in 64 bits to avoid overflow.
    if (static_cast<long long>(w) * h > 16777216LL) return t;
    LauncherGl gl;
    if (!gl_calls(&gl)) return t;
    GLint max_size = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // The pixel limit alone is not enough: 8192 by 1024 passes it but exceeds a driver maximum of
    // 4096. A maximum that stayed 0 skips the test.
    if (max_size > 0 && (w > max_size || h > max_size)) return t;
    stbi_uc* px = stbi_load_from_memory(data, size, &w, &h, &n, 4);
    if (!px) return t;
    if (keyed) launcher_image_colorkey(px, w, h, tolerance);
    GLuint id = 0;
    gl.GenTextures(1, &id);
    gl.BindTexture(GL_TEXTURE_2D, id);
    // The decoded rows have no padding between them. This setting stays in the context after the
    // load.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Only level 0 is uploaded, and OpenGL's default minifying filter expects mipmaps; without
    // this line the texture would be incomplete.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    // OpenGL has copied the pixels by the time the upload returns.
    stbi_image_free(px);
    t->id = id;
    t->width = w;
    t->height = h;
    return t;
}

// Changes alpha only. With a first pixel of 255,0,255 and a tolerance of 10, the colour 250,4,255
// differs by at most 5 and turns transparent, while 240,0,255 differs by 15 and keeps its alpha.
void launcher_image_colorkey(uint8_t* rgba, int width, int height, int tolerance) {
    if (!rgba || width < 1 || height < 1) return;
    if (tolerance < 0) tolerance = 0;
    // The first pixel is its own key, with difference 0, so it always turns transparent.
    const int kr = rgba[0], kg = rgba[1], kb = rgba[2];
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* q = rgba + i * 4;
        int d = std::abs(q[0] - kr);
        if (std::abs(q[1] - kg) > d) d = std::abs(q[1] - kg);
        if (std::abs(q[2] - kb) > d) d = std::abs(q[2] - kb);
        if (d <= tolerance) q[3] = 0;
    }
}

LauncherTexture* launcher_texture_load(LauncherTexture* t, const char* path) { return texture_load(t, path, 0, false); }
LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* t, const char* path, int tolerance) {
    return texture_load(t, path, tolerance, true);
}

// Needs the context to be current. Clearing the id makes a second call do nothing.
void launcher_texture_free(LauncherTexture* t) {
    if (!t || !t->id) return;
    LauncherGl gl;
    if (gl_calls(&gl)) {
        GLuint id = t->id;
        gl.DeleteTextures(1, &id);
    }
    t->id = 0;
}

// ---- Gamepads -----------------------------------------------------------------------

int launcher_input_poll(LauncherPadInfo* infos, int max, int gyro) {
    // Bad arguments return before the table is touched, so no gamepad is opened or closed.
    if (!infos || max < 1) return 0;
    const int n = max < kLauncherMaxPads ? max : kLauncherMaxPads;
    std::memset(infos, 0, sizeof(LauncherPadInfo) * static_cast<size_t>(n));
    // Refreshes SDL's gamepad state for the reads below. The button and rest queries do not
    // refresh it themselves.
    sdl3::UpdateGamepads();
    sdl3::JoystickID ids[64];
    const int count = sdl3::GetJoysticks(ids, 64);
    int filled = 0;
    for (int i = 0; i < count && filled < n; ++i) {
        if (!sdl3::IsGamepad(ids[i])) continue;
        LauncherPadInfo& info = infos[filled++];
        info.instance_id = static_cast<uint32_t>(ids[i]);
        sdl3::GetJoystickGUIDStringForID(ids[i], info.guid, sizeof info.guid);
        PadSlot* s = slot_for(info.instance_id);
        if (!s) {
            for (PadSlot& f : s_pads)
                if (!f.pad) {
                    // Only the first free slot is tried. If opening fails, the slot stays free and
                    // the next poll tries again; until then the gamepad is listed without a
                    // handle.
                    f.pad = sdl3::OpenGamepad(ids[i]);
                    if (f.pad) {
                        f.id = info.instance_id;
                        s = &f;
                        const char* nm = sdl3::GetGamepadName(f.pad);
                        char mapping[512];
                        sdl3::GetGamepadMapping(f.pad, mapping, sizeof mapping);
                        std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                                     f.id, nm && *nm ? nm : "Gamepad", info.guid[0] ? info.guid : "unknown", mapping);
                        if (gyro && sdl3::GamepadHasGyro(f.pad)) f.gyro_on = sdl3::SetGamepadGyroEnabled(f.pad, true);
                    }
                    break;
                }
        }
        // An unopened or nameless gamepad is called "Gamepad", a name the source list treats as
        // generic.
        const char* name = s ? sdl3::GetGamepadName(s->pad) : nullptr;
        std::snprintf(info.name, sizeof info.name, "%s", name && *name ? name : "Gamepad");
        if (!s) continue;
        if (gyro) {
            // Covers gamepads opened while gyro was 0, and retries where switching on failed
            // before.
            if (!s->gyro_on && sdl3::GamepadHasGyro(s->pad)) s->gyro_on = sdl3::SetGamepadGyroEnabled(s->pad, true);
            float g[3];
            if (s->gyro_on && sdl3::GetGamepadGyro(s->pad, g)) {
                info.gyro_valid = 1;
                info.gyro = g[2];
            }
        } else if (s->gyro_on) {
            sdl3::SetGamepadGyroEnabled(s->pad, false);
            s->gyro_on = false;
        }
    }
    // Unplugged gamepads release their slots.
    for (PadSlot& s : s_pads) {
        // Listed means filled in by this call. With max 1 and two gamepads connected, the one left
        // out of the records is closed as well.
        if (!s.pad) continue;
        bool listed = false;
        for (int i = 0; i < filled; ++i) listed |= infos[i].instance_id == s.id;
        if (!listed) close_slot(&s);
    }
    return filled;
}

// Buttons 0 and 3 held give 1 + 8 = 9. The shift needs the button count to stay within the mask's
// 32 bits.
uint32_t launcher_input_gamepad_button_mask(uint32_t id) {
    PadSlot* s = slot_for(id);
    if (!s) return 0;
    uint32_t mask = 0;
    for (int b = 0; b < sdl3::kGamepadButtonCount; ++b)
        if (sdl3::GetGamepadButton(s->pad, b)) mask |= 1u << b;
    return mask;
}

// An unknown id counts as at rest, so waiting for release cannot hang on a gamepad that was
// unplugged. SDL's six axes include both triggers.
bool launcher_input_gamepad_at_rest(uint32_t id) {
    PadSlot* s = slot_for(id);
    if (!s) return true;
    if (launcher_input_gamepad_button_mask(id)) return false;
    for (int a = 0; a < 6; ++a) {
        const int v = sdl3::GetGamepadAxis(s->pad, a);
        if (v < -7999 || v > 7999) return false;
    }
    return true;
}

// Call it while SDL is still running, since the handles belong to SDL.
void launcher_input_shutdown() {
    for (PadSlot& s : s_pads)
        if (s.pad) close_slot(&s);
}
