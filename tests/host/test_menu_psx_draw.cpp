// The PlayStation menu drawn for real: the test starts its own Xvfb, opens
// a hidden SDL window with an OpenGL 3.3 core context from Mesa's software
// driver, fills the frame with a game colour, attaches the provider to a
// fake two-disc host, opens the menu, draws one frame and reads the pixels
// back: the game is dimmed outside the menu window, the PlayStation theme's
// window colour fills it. Without a display or a context the test fails.
#include "runtime/host/host_menu_psx.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/debug/debug_png.h"
#include "runtime/host/host_menu.h"
#include "runtime/ui/launcher_theme.h"
#include "tests/xvfb_sdl.h"

namespace {

int h_set_paused(int) { return 1; }
int h_netplay() { return 0; }
void h_video_get(PsxHostVideoSettings* v) { *v = PsxHostVideoSettings{}; }
int h_video_apply(const PsxHostVideoSettings*) { return 0; }
int h_disc_count() { return 2; }
int h_disc_mounted() { return 1; }

typedef void (*GlClearColor)(float, float, float, float);
typedef void (*GlClear)(unsigned);
typedef void (*GlViewport)(int, int, int, int);
typedef void (*GlReadPixels)(int, int, int, int, unsigned, unsigned, void*);
typedef void (*GlFinish)();
constexpr unsigned kGlColorBufferBit = 0x4000, kGlRgba = 0x1908, kGlUnsignedByte = 0x1401;

TEST(MenuPsxDraw, MenuWindowOverTheDimmedGame) {
    Xvfb x;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    std::string why;
    ASSERT_TRUE(xvfb_sdl_video_init(x, &why)) << why;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    const int W = 640, H = 480;
    SDL_Window* win = SDL_CreateWindow("menu", 0, 0, W, H, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(win, nullptr) << SDL_GetError();
    SDL_GLContext gl = SDL_GL_CreateContext(win);
    ASSERT_NE(gl, nullptr) << SDL_GetError();
    ASSERT_EQ(SDL_GL_MakeCurrent(win, gl), 0) << SDL_GetError();
    auto clear_color = reinterpret_cast<GlClearColor>(SDL_GL_GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<GlClear>(SDL_GL_GetProcAddress("glClear"));
    auto viewport = reinterpret_cast<GlViewport>(SDL_GL_GetProcAddress("glViewport"));
    auto read_pixels = reinterpret_cast<GlReadPixels>(SDL_GL_GetProcAddress("glReadPixels"));
    auto finish = reinterpret_cast<GlFinish>(SDL_GL_GetProcAddress("glFinish"));
    ASSERT_TRUE(clear_color && clear && viewport && read_pixels && finish);

    PsxMenuHost host{};
    host.version = 1;
    host.set_paused = h_set_paused;
    host.netplay_active = h_netplay;
    host.video_get = h_video_get;
    host.video_apply = h_video_apply;
    host.disc_count = h_disc_count;
    host.disc_mounted = h_disc_mounted;
    host.builtin = 1;
    const PsxMenuProvider* p = velmor_ui_psx_menu_provider();
    ASSERT_EQ(p->attach(p->user, win, gl, &host), 1);
    p->set_open(p->user, 1);

    // The game's frame: a plain green.
    viewport(0, 0, W, H);
    clear_color(0.0f, 200.0f / 255.0f, 0.0f, 1.0f);
    clear(kGlColorBufferBit);
    p->draw(p->user, W, H);
    finish();
    std::vector<uint8_t> px(size_t(W) * H * 4);
    read_pixels(0, 0, W, H, kGlRgba, kGlUnsignedByte, px.data());
    auto at = [&](int xx, int yy) {  // top-left origin
        const uint8_t* q = &px[(size_t(H - 1 - yy) * W + xx) * 4];
        return std::vector<int>{q[0], q[1], q[2]};
    };
    // The frame is kept for a person to look at.
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    for (int yy = 0; yy < H; ++yy)
        for (int xx = 0; xx < W; ++xx)
            for (int k = 0; k < 3; ++k) rgb[(size_t(yy) * W + xx) * 3 + k] = at(xx, yy)[k];
    FILE* png = std::fopen(KESTROVA_MENU_DRAW_PNG, "wb");
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png_write_channels(png, rgb.data(), uint32_t(W), uint32_t(H), 3), 1);
    std::fclose(png);
    // Outside the window (592 x 432 at (24, 24)): green under black at alpha 150.
    const int dimmed = int(200 * (255 - 150) / 255.0 + 0.5);
    for (auto pt : {std::pair<int, int>{5, 5}, {635, 475}, {10, 240}}) {
        const std::vector<int> c = at(pt.first, pt.second);
        EXPECT_NEAR(c[0], 0, 2) << pt.first << "," << pt.second;
        EXPECT_NEAR(c[1], dimmed, 2) << pt.first << "," << pt.second;
        EXPECT_NEAR(c[2], 0, 2) << pt.first << "," << pt.second;
    }
    // Inside, in the window's left padding: the theme's window colour at
    // alpha 0.98 over the dimmed game.
    LauncherTheme t;
    launcher_theme_by_name(&t, "psx");
    const std::vector<int> in = at(30, 240);
    EXPECT_NEAR(in[0], 0.98 * t.window_bg.r * 255, 2);
    EXPECT_NEAR(in[1], 0.98 * t.window_bg.g * 255 + 0.02 * dimmed, 2);
    EXPECT_NEAR(in[2], 0.98 * t.window_bg.b * 255, 2);

    p->detach(p->user);
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(win);
    SDL_Quit();
}

}  // namespace
