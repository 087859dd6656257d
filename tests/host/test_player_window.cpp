// The program as a player meets it: in a window on an Xvfb the test starts,
// driven by key presses through xdotool and read back from the X screen.
// With each renderer: F6 darkens the picture's rows on OpenGL and says that
// it needs OpenGL elsewhere; F shows the frame-rate readout and F hides it;
// a save to the menu's first slot says "Slot 1 saved"; loading an empty slot
// says so over the menu. Alt+Return fills the screen at 4:3 with no window
// manager and with one (openbox, started by the test), and returns to the
// window. A close request from the window manager ends the run as a signal
// does: the summary is printed and the cards are written. The expected
// messages are drawn by the OSD in this process, so a match is pixel for
// pixel. Without a display these tests fail.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/host/host_osd.h"
#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"
#include "tests/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1200;  // the Xvfb screen (tests/xvfb_display.h)
constexpr int kWindowW = 640, kWindowH = 480;

struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;  // 0xRRGGBB
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// The pixels of a window (the root window for 0) as the server shows them.
Picture grab(Display* d, Window w) {
    Picture p;
    if (!w) w = DefaultRootWindow(d);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return p;
    XImage* im = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!im) return p;
    p.w = a.width;
    p.h = a.height;
    p.px.resize(size_t(p.w) * size_t(p.h));
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) p.px[size_t(y) * size_t(p.w) + size_t(x)] = uint32_t(XGetPixel(im, x, y)) & 0xFFFFFFu;
    XDestroyImage(im);
    return p;
}

// The OSD's text image for a message on a 640 x 480 window (0xRRGGBB).
Picture osd_text(const char* text) {
    host_osd_reset();
    host_osd_fit_target(kWindowW, kWindowH);
    host_osd_push(text, 60000);
    const uint32_t* px = nullptr;
    Picture p;
    if (host_osd_image(&px, &p.w, &p.h) && px)
        for (int i = 0; i < p.w * p.h; ++i) p.px.push_back(px[i] & 0xFFFFFFu);
    host_osd_reset();
    return p;
}

bool near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

// Whether the window shows the text image at the OSD's place (8, 8), over
// its first `columns` pixel columns (all when 0).
bool shows(const Picture& window, const Picture& text, int columns = 0) {
    if (text.w <= 0 || window.w < 8 + text.w || window.h < 8 + text.h) return false;
    const int w = columns > 0 && columns < text.w ? columns : text.w;
    int bad = 0;
    for (int y = 0; y < text.h; ++y)
        for (int x = 0; x < w; ++x) bad += !near(window.at(8 + x, 8 + y), text.at(x, y), 24);
    return bad * 100 <= w * text.h;  // a filtered edge pixel here and there
}

// Of the vertically neighbouring pixels, the share (percent) that differ:
// a few at the picture's edges, most of them with scanlines.
int row_contrast(const Picture& p) {
    if (p.h < 2) return 0;
    int64_t differ = 0;
    for (int y = 0; y + 1 < p.h; ++y)
        for (int x = 0; x < p.w; ++x) differ += !near(p.at(x, y), p.at(x, y + 1), 3);
    return int(differ * 100 / (int64_t(p.w) * (p.h - 1)));
}

// The commonest colour of the window's picture: the demo's background.
uint32_t background(const Picture& p) {
    std::map<uint32_t, int> count;
    for (uint32_t c : p.px) ++count[c];
    uint32_t best = 0;
    int most = 0;
    for (const auto& [c, n] : count)
        if (n > most) best = c, most = n;
    return best;
}

struct Box {
    int x0, y0, x1, y1;  // inclusive; x1 < x0 when empty
};
// Where the screen is not black.
Box lit_box(const Picture& p) {
    Box b{p.w, p.h, -1, -1};
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const uint32_t c = p.at(x, y);
            if (((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) <= 30) continue;
            b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
        }
    return b;
}

// Polls until the condition holds, for at most ms.
bool within(int ms, const std::function<bool()>& ok) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    } while (std::chrono::steady_clock::now() < until);
    return ok();
}

// The X server, an optional window manager and the program in a window on
// it, with the debug server for its frame count and its end.
class PlayerWindow : public ::testing::Test {
protected:
    Xvfb xvfb;
    Display* dpy = nullptr;
    PlatChild* wm = nullptr;
    std::future<PlatProcessResult> run;
    bool running = false;
    int port = 0;
    Window win = 0;
    fs::path dir;

    void SetUp() override {
        ASSERT_FALSE(xvfb.display.empty()) << xvfb.why;
        dpy = XOpenDisplay(xvfb.display.c_str());
        ASSERT_NE(dpy, nullptr) << xvfb.display;
        dir = fs::temp_directory_path() /
              ("kestrova_player_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        if (running) finish();
        if (wm) plat_child_free(wm);  // ends it
        if (dpy) XCloseDisplay(dpy);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::vector<std::string> xenv() const { return {"DISPLAY=" + xvfb.display}; }

    bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        PlatProcessResult r;
        return plat_process_run(args, xenv(), 10000, &r) && r.exit_code == 0;
    }

    void start_window_manager() {
        PlatChildSpec spec;
        spec.argv = {"openbox"};
        const std::vector<std::string> env = {"DISPLAY=" + xvfb.display, "PATH=/usr/bin:/bin",
                                              "HOME=" + dir.string()};
        spec.env = &env;
        std::string err;
        wm = plat_child_start(spec, &err);
        ASSERT_NE(wm, nullptr) << "openbox: " << err << " (tools/setup.sh installs it)";
        // The manager is up once it owns the screen's selection.
        const Atom owned = XInternAtom(dpy, "WM_S0", False);
        ASSERT_TRUE(within(10000, [&] { return XGetSelectionOwner(dpy, owned) != None; }));
    }

    // Starts the program on `disc` in a window titled after the test; true
    // once it has run `frames` frames and its window was found and focused.
    void start(const std::string& renderer, const std::string& disc, uint64_t frames = 60) {
        port = debug_free_port();
        ASSERT_NE(port, 0);
        const std::string title = "kestrova-player-" + std::to_string(::getpid()) + "-" + renderer;
        std::vector<std::string> argv{KESTROVA_PROGRAM, "--renderer", renderer, "--window-title", title,
                                      "--memcard-dir", dir.string(), "--debug-port", std::to_string(port), disc};
        std::vector<std::string> env = xenv();
        for (const char* e : {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "PSX_DEBUG_SERVER=1",
                              "PSX_GL_VRAM_BUDGET_MB=256"})
            env.push_back(e);
        run = std::async(std::launch::async, [argv, env] {
            PlatProcessResult r;
            if (!plat_process_run(argv, env, 120000, &r)) r.exit_code = -2;
            return r;
        });
        running = true;
        ASSERT_TRUE(within(60000, [&] {
            nlohmann::json f = debug_ask(port, "{\"cmd\":\"frame\",\"id\":1}");
            return !f.is_discarded() && f.value("ok", false) && f["frame"].get<uint64_t>() >= frames;
        })) << "the program did not reach frame " << frames;
        PlatProcessResult found;
        ASSERT_TRUE(plat_process_run({"xdotool", "search", "--sync", "--name", title}, xenv(), 20000, &found));
        win = Window(std::strtoul(found.output.c_str(), nullptr, 10));
        ASSERT_NE(win, 0u) << found.output;
        focus();
    }

    // Keyboard focus to the program's window (the manager's way when one
    // runs, the server's otherwise).
    void focus() {
        if (wm) xdotool({"windowactivate", "--sync", std::to_string(win)});
        xdotool({"windowfocus", "--sync", std::to_string(win)});
    }

    void key(const std::string& keys) { ASSERT_TRUE(xdotool({"key", "--delay", "60", keys})) << keys; }

    Picture window_picture() { return grab(dpy, win); }

    // Ends the program through its debug server's quit.
    PlatProcessResult finish() {
        running = false;
        debug_ask(port, "{\"cmd\":\"quit\",\"id\":9}");
        return run.get();
    }
};

struct RendererCase {
    const char* renderer;
    bool scanlines;  // the renderer draws them
};

// F6, F, the save-state menu's save and an empty slot's load, on each
// renderer; the debug server's quit then prints the run's summary.
TEST_F(PlayerWindow, HotkeysShowWhatTheyDo) {
    const std::string cue = kestrova_testdata("demo/demo.cue");
    if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
    const Picture needs_gl = osd_text("Scanlines need the OpenGL renderer");
    const Picture readout = osd_text("Game 60 FPS  1.00x");
    const int readout_prefix = 4 + 5 * 16;  // "Game ": the figures vary
    const Picture saved = osd_text("Slot 1 saved");
    const Picture empty = osd_text("Slot 5 is empty");
    ASSERT_GT(needs_gl.w, 0);
    for (const RendererCase c : {RendererCase{"software", false}, RendererCase{"opengl", true},
                                 RendererCase{"vulkan", false}}) {
        SCOPED_TRACE(c.renderer);
        fs::remove_all(dir / "savestates");
        start(c.renderer, cue);
        if (HasFatalFailure()) return;

        // Scanlines: on OpenGL every other window row of a picture line darkens
        // (at 2x each line is two rows) and comes back with F6 again.
        uint32_t bg = 0;
        ASSERT_TRUE(within(20000, [&] { return (bg = background(window_picture())) != 0; })) << "no scene";
        const int plain = row_contrast(window_picture());
        EXPECT_LT(plain, 15);
        key("F6");
        if (c.scanlines) {
            int lined = plain;
            EXPECT_TRUE(within(3000, [&] { return (lined = row_contrast(window_picture())) > 50; }))
                << plain << "% of the rows' pixels differ, and " << lined << "% after F6";
            key("F6");
            EXPECT_TRUE(within(3000, [&] { return row_contrast(window_picture()) < 15; }));
        } else {
            EXPECT_TRUE(within(3000, [&] { return shows(window_picture(), needs_gl); }));
            EXPECT_LT(row_contrast(window_picture()), 15);
        }

        // The readout shows once the key's own message is gone, and F hides it.
        key("f");
        EXPECT_TRUE(within(5000, [&] { return shows(window_picture(), readout, readout_prefix); }));
        key("f");
        EXPECT_TRUE(within(5000, [&] { return !shows(window_picture(), readout, readout_prefix); }));

        // The menu's SLOT 01 saves as slot 1.
        key("F7");
        key("1");
        key("s");
        EXPECT_TRUE(within(5000, [&] { return shows(window_picture(), saved); }));
        EXPECT_TRUE(fs::exists(dir / "savestates"));
        // An empty slot says so over the open menu, which stays open.
        key("F7");
        key("5");
        key("l");
        EXPECT_TRUE(within(1100, [&] { return shows(window_picture(), empty); }));
        key("Escape");

        PlatProcessResult r = finish();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("savestate: SAVED slot 0"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("tolvane: ran "), std::string::npos) << r.output;
    }
}

// Alt+Return: the picture fills the screen at 4:3 (1600 x 1200 in the
// middle of 1920 x 1200), with no window manager and with one, on each
// renderer; again and the window is back at its size.
TEST_F(PlayerWindow, FullscreenFillsTheScreenAtTheDisplayAspect) {
    const std::string cue = kestrova_testdata("demo/demo.cue");
    if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
    const Box full{(kScreenW - kScreenH * 4 / 3) / 2, 0, (kScreenW + kScreenH * 4 / 3) / 2 - 1, kScreenH - 1};
    for (bool manager : {false, true}) {
        if (manager) start_window_manager();
        if (HasFatalFailure()) return;
        for (const char* renderer : {"software", "opengl", "vulkan"}) {
            SCOPED_TRACE(std::string(renderer) + (manager ? " with openbox" : " without a window manager"));
            start(renderer, cue, 30);
            if (HasFatalFailure()) return;
            key("alt+Return");
            Box lit{};
            EXPECT_TRUE(within(5000, [&] {
                lit = lit_box(grab(dpy, 0));
                return std::abs(lit.x0 - full.x0) <= 2 && std::abs(lit.x1 - full.x1) <= 2 && lit.y0 == 0 &&
                       lit.y1 == full.y1;
            })) << "lit " << lit.x0 << "," << lit.y0 << " .. " << lit.x1 << "," << lit.y1;
            focus();
            key("alt+Return");
            EXPECT_TRUE(within(5000, [&] {
                const Picture p = window_picture();
                return p.w == kWindowW && p.h == kWindowH;
            }));
            PlatProcessResult r = finish();
            EXPECT_EQ(r.exit_code, 0) << r.output;
        }
    }
}

// The window manager's close request (WM_DELETE_WINDOW) ends the run with
// status 0, the summary and the card the guest wrote on disk.
TEST_F(PlayerWindow, CloseRequestEndsTheRunInOrder) {
    const std::string sio = kestrova_testdata("guest/sio.exe");
    if (!fs::exists(sio)) GTEST_SKIP() << "guest toolchain not installed";
    start("software", sio, 120);
    if (HasFatalFailure()) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    ASSERT_NE(XSendEvent(dpy, win, False, NoEventMask, &e), 0);
    XFlush(dpy);
    running = false;
    ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("tolvane: ran "), std::string::npos) << r.output;
    std::ifstream card(dir / "card1.mcd", std::ios::binary);
    std::vector<char> sector(128);
    card.seekg(0x3F * 128);
    card.read(sector.data(), 128);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(uint8_t(sector[size_t(i)]), uint8_t(i * 3 + 1)) << i;
}

}  // namespace
