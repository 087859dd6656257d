// The launcher screens in process: the frame loop with the mod commit job
// (scripted provider), pad images, asset paths and the flag-sheet warning on
// a hidden window of the test's own Xvfb; the widget kit's rules and the
// panel registry as tables; navigation through pushed SDL events at the
// items' rectangles.
#include <gtest/gtest.h>

#include <GL/glcorearb.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_dashboard.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_pick.h"
#include "tests/launcher/dialog_standins.h"
#include "tests/launcher/picture_compare.h"
#include "launcher/launcher_script.h"
#include "tests/launcher/recording_netplay.h"
#include "tests/launcher/scripted_mod_provider.h"
#include "tests/launcher/ui_test_kit.h"

namespace fs = std::filesystem;

namespace {

// ---- The commit job's worker, scripted ----------------------------------------------------------

std::atomic<int> g_release{0};  // 1 succeed, 2 fail
// The job's worker thread writes these and the frame loop's steps and the test body poll them, so
// they are atomic. They last for the whole process, so each use must start from a reset.
std::atomic<bool> g_worker_in{false}, g_worker_done{false};

// Stands in for the provider's commit and runs on the job's thread. It records the path, reports
// one step, then holds the job open until a test sets g_release. Release 1 returns 1, release 2
// returns 0 with an error text, and a release that does not come within 20 seconds returns 0 too,
// so a broken test fails instead of hanging.
int blocking_commit(void* user, const char* path) {
    auto& p = *static_cast<ScriptedModProvider*>(user);
    p.commits.push_back(path ? path : "");
    // Set before the progress report, so a step that waits for g_worker_in knows that the commit
    // was entered, not that 0.25 and the step text can be read yet.
    g_worker_in = true;
    mod_commit_progress(0.25f, "Resolving the plan");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!g_release && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Means the wait is over, not that the loop has collected the result: the error text and the
    // return value still follow.
    g_worker_done = true;
    if (g_release == 2) p.error_text = "The overlay cache is full.";
    return g_release == 1 ? 1 : 0;
}

// A cancellable work: it reads cancellation through its progress reports.
int cancellable_work(void*, const char*) {
    // Unlike blocking_commit this ignores g_release and ends early by cancellation alone.
    g_worker_in = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        // A nonzero answer from the progress report is the request to cancel. The work then
        // returns 0, and the loop polls about every 5 ms, so a cancel is noticed quickly.
        if (mod_commit_progress(0.5f, "Copying files")) {
            g_worker_done = true;
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reached when no cancel came in 20 seconds. Returning 1 here makes an ignored cancel end as a
    // success, which the test can tell from a cancelled job.
    g_worker_done = true;
    return 1;
}

// Gives every screen test a scripted mod provider and a driver. Tests queue steps on the driver
// with then, wait and click, and run() plays them in order inside the real frame loop, so the
// lambdas run long after the lines that queue them.
class LauncherUi : public ::testing::Test {
protected:
    ScriptedModProvider provider;
    UiDriver d;
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a machine without the test
        // display reports the reason once instead of failing at every step.
        ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
        // The flags survive from the test before in the same process. A leftover release of 1
        // would let the next commit finish before its window could be looked at.
        g_release = 0;
        g_worker_in = g_worker_done = false;
        provider.table.commit = blocking_commit;
        provider.table.prepares_content = 1;
        d.info.mods = &provider.table;
    }
    // Kept out of SetUp because some tests must first change d.info or the environment, as the
    // lobby and pad capture tests do.
    void open() { ASSERT_TRUE(d.open()); }
};

TEST_F(LauncherUi, PlayQueuesTheCommitJobWhoseWindowShowsProgressAndStepAndPlaysOnSuccess) {
    open();
    // Setting the flag is what a press of Play amounts to. The loop picks it up and queues the
    // commit, which then blocks in blocking_commit while the next steps look at the window.
    d.then([](UiDriver& u) { u.model->launch_requested = true; });
    d.wait_item("##launch_step");
    d.then([](UiDriver&) {
        // Starts outside the range of a real progress value, so 0.25 can only come from the
        // snapshot.
        float progress = -1;
        char step[256];
        mod_commit_snapshot(s_launch_commit, &progress, step, sizeof step);
        EXPECT_FLOAT_EQ(progress, 0.25f);
        EXPECT_STREQ(step, "Resolving the plan");
        EXPECT_NE(launcher_ui_test_find("##launch_progress"), nullptr);
        EXPECT_NE(launcher_ui_test_find("Checking and preparing your selected content. Please wait."), nullptr);
        EXPECT_EQ(launcher_ui_test_find("Cancel"), nullptr);  // the provider's commit reads no cancel
        g_release = 1;
    });
    d.wait_frames(100000);  // the loop ends with the job
    // No quit step was queued, so the loop must end by itself once the commit returns 1, and with
    // the play result rather than quit.
    EXPECT_EQ(d.run(), kLauncherExitPlay) << d.failure;
    EXPECT_TRUE(g_worker_done);
    // The window was drawn over several frames, yet one request must commit once.
    EXPECT_EQ(provider.commits.size(), 1u);
    EXPECT_STREQ(d.model->status_text, "");
}

TEST_F(LauncherUi, ClosingDuringTheJobSaysSoAndReturnsOnlyAfterIt) {
    open();
    d.then([](UiDriver& u) { u.model->launch_requested = true; });
    // The quit must arrive while the commit is running. Pushed earlier, it could close the
    // launcher before there is a job to wait for.
    d.wait_until([](UiDriver&) { return g_worker_in.load(); });
    d.then([](UiDriver& u) { u.push_quit(); });
    d.wait_item("Closing when preparation finishes.");
    d.then([](UiDriver&) {
        // The closing text is on screen while the worker is still held, which shows that the loop
        // keeps drawing and does not block on the job.
        EXPECT_FALSE(g_worker_done);
        g_release = 1;
    });
    d.wait_frames(100000);
    // The commit succeeds here, but the request to close wins: the result is quit, not play.
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
    EXPECT_TRUE(g_worker_done);
    // The job must be gone when run() returns, or its thread could outlive the window and the
    // provider.
    EXPECT_FALSE(s_launch_commit);
}

TEST_F(LauncherUi, ACancellableJobIsCancelledByItsButtonAndOnClose) {
    // Pass 0 presses the Cancel button, pass 1 closes the window. Each needs a driver of its own
    // because run() plays one session to its end.
    for (int close : {0, 1}) {
        SCOPED_TRACE(close);
        UiDriver u;
        u.info.mods = &provider.table;
        ASSERT_TRUE(u.open());
        // SetUp runs once for the test, not once per pass, so the second pass would otherwise see
        // g_worker_done still true and go on before its job was cancelled.
        g_worker_in = g_worker_done = false;
        u.then([](UiDriver&) {
            // Queued directly instead of through launch_requested, since the provider's own commit
            // in this fixture is blocking_commit, which reads no cancel.
            ASSERT_TRUE(mod_commit_queue(s_launch_commit, cancellable_work, nullptr, nullptr, "game.cue", true, true));
        });
        u.wait_item("Cancel");
        if (close) u.then([](UiDriver& v) { v.push_quit(); });
        else u.click("Cancel");
        u.wait_until([](UiDriver&) { return g_worker_done.load(); });
        u.wait_frames(5);
        // After the button the launcher stays open on the mods view, so this pass checks the
        // status text and then has to quit by itself. In the closing pass the loop ends once the
        // cancelled job is done, and a further quit is not needed.
        if (!close) {
            u.wait_until([](UiDriver& v) { return v.model->view == kLauncherViewMods; });
            u.then([](UiDriver& v) {
                EXPECT_STREQ(v.model->status_text, "Preparation canceled.");
                EXPECT_EQ(v.model->exit_action, 0);
            });
            u.quit();
        }
        EXPECT_EQ(u.run(), kLauncherExitQuit) << u.failure;
        EXPECT_TRUE(g_worker_done);
    }
}

TEST_F(LauncherUi, AFailedJobPutsItsTextInTheStatusLineAndOpensTheModsView) {
    open();
    d.then([](UiDriver& u) { u.model->launch_requested = true; });
    d.wait_until([](UiDriver&) { return g_worker_in.load(); });
    // Release 2 makes the worker store its error text and return 0. The next step waits for the
    // view to change, since the worker needs a moment to wake and the loop to collect the result.
    d.then([](UiDriver&) { g_release = 2; });
    d.wait_until([](UiDriver& u) { return u.model->view == kLauncherViewMods; });
    d.then([](UiDriver& u) {
        EXPECT_STREQ(u.model->status_text, "The overlay cache is full.");
        // Zero means that no exit was chosen: a failed commit must leave the launcher running, so
        // the test quits by hand.
        EXPECT_EQ(u.model->exit_action, 0);
    });
    d.quit();
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
}

// Replaces the function that starts the job's thread and throws instead. The exception's text is
// empty on purpose, so there is nothing to show but the launcher's general message.
std::thread refusing_starter(void (*)(LauncherModCommitJob*), LauncherModCommitJob*) {
    struct Silent : std::exception {
        const char* what() const noexcept override { return ""; }
    };
    throw Silent();
}

TEST_F(LauncherUi, AJobThreadThatCannotStartFailsWithTheModOperationText) {
    open();
    mod_commit_set_thread_starter(refusing_starter);
    d.then([](UiDriver& u) { u.model->launch_requested = true; });
    d.wait_until([](UiDriver& u) { return u.model->view == kLauncherViewMods; });
    d.then([](UiDriver& u) { EXPECT_STREQ(u.model->status_text, "The mod operation failed."); });
    d.quit();
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
    // The starter is set for the whole process. Left in place, it would make every later test's
    // job fail to start.
    mod_commit_set_thread_starter(nullptr);
    // The commit itself was not entered, so the failure came from starting the thread.
    EXPECT_FALSE(g_worker_in);
}

// "< Back" goes to the netplay mode page from views 3 and 9, else to the
// dashboard; the script's click of the docs pictures lies in its rectangle.
TEST_F(LauncherUi, BackTargetsAndTheScriptsClickPoint) {
    open();
    struct Case {
        int from, to;
    } cases[] = {{kLauncherViewCredits, 0}, {kLauncherViewSettings, 0}, {kLauncherViewNetplay, 8},
                 {kLauncherViewNetplayPage, 8}, {kLauncherViewMods, 0}};
    // All five cases are queued first and played in one run. The case is captured by value because
    // the steps run after this loop variable is gone.
    for (const Case& c : cases) {
        d.then([c](UiDriver& u) { launcher_model_set_view(u.model.get(), c.from); });
        // The new view must have been drawn before its items have rectangles to look up or click.
        d.wait_frames(2);
        if (c.from == kLauncherViewCredits)
            d.then([](UiDriver&) {
                // Checked on the credits page alone: the point (1209, 39) must lie inside the
                // button, edges included. A layout change that moves the button away from it fails
                // here and prints the rectangle.
                const LauncherUiItem* back = launcher_ui_test_find("< Back");
                ASSERT_NE(back, nullptr);
                EXPECT_TRUE(back->x0 <= 1209 && 1209 <= back->x1 && back->y0 <= 39 && 39 <= back->y1)
                    << back->x0 << "," << back->y0 << " " << back->x1 << "," << back->y1;
            });
        d.click("< Back");
        d.wait_until([c](UiDriver& u) { return u.model->view == c.to; });
    }
    d.quit();
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
}

TEST_F(LauncherUi, TheLobbyHandOffFollowsTheSession) {
    RecordingNetplay net;
    d.info.netplay_available = 1;
    d.info.netplay = &net.table;
    open();
    // The table takes a plain function pointer, so the lambda cannot capture. A static local can
    // be used without a capture.
    static bool s_in_lobby;
    // Assigned apart from the declaration, so that a repeated run of the test in one process
    // starts in the lobby again.
    s_in_lobby = true;
    net.table.in_lobby = [](void*) { return s_in_lobby ? 1 : 0; };
    // The launcher follows the session with no click: in_lobby answering 1 brings up the lobby
    // view, and answering 0 afterwards leads back to the netplay view.
    d.wait_until([](UiDriver& u) { return u.model->view == kLauncherViewLobby; });
    d.then([](UiDriver&) { s_in_lobby = false; });
    d.wait_until([](UiDriver& u) { return u.model->view == kLauncherViewNetplay; });
    d.quit();
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
}

// ---- Images, assets and the flag sheet ----------------------------------------------------------------

void write_tga(const fs::path& path, int bits) {
    const int w = 4, h = 2, bpp = bits / 8;
    // An uncompressed true-colour TGA: an 18-byte header, then the pixels as blue, green, red and,
    // at 32 bits, alpha. The 4 x 2 image takes 18 + 8 x 3 = 42 bytes at 24 bits and 18 + 8 x 4 =
    // 50 at 32.
    std::vector<unsigned char> f(18 + w * h * bpp, 0);
    f[2] = 2;
    // Only the low byte of each 16-bit size is written, which is enough for sizes under 256.
    f[12] = w;
    f[14] = h;
    f[16] = static_cast<unsigned char>(bits);
    f[17] = bits == 32 ? 8 : 0;
    for (int i = 0; i < w * h; ++i) {
        unsigned char* p = &f[18 + i * bpp];
        // The width is even, so both rows carry the same pattern of columns 0 and 2 in the field
        // colour. The test therefore gives the same answer whether the loader keeps or flips the
        // row order.
        const bool field = i % 2 == 0;  // the first pixel and every other one: the field colour
        p[0] = field ? 255 : 10;        // B
        p[1] = field ? 0 : 200;         // G
        p[2] = field ? 255 : 30;        // R
        if (bpp == 4) p[3] = 255;
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
}

std::vector<unsigned char> texture_pixels(const LauncherTexture& t) {
    // Needs the GL context that open() made current. The entry points are fetched by name at run
    // time, and the texture stays bound afterwards.
    auto bind = reinterpret_cast<PFNGLBINDTEXTUREPROC>(sdl3::GL_GetProcAddress("glBindTexture"));
    auto get = reinterpret_cast<PFNGLGETTEXIMAGEPROC>(sdl3::GL_GetProcAddress("glGetTexImage"));
    // Four bytes per pixel whatever the file's depth, as the read asks for RGBA. For the 4 x 2
    // image that is 32 bytes.
    std::vector<unsigned char> px(size_t(t.width) * t.height * 4);
    bind(GL_TEXTURE_2D, t.id);
    get(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

TEST_F(LauncherUi, PadImagesOf24BitsAreColourKeyedAnd32BitsLoadAsTheyAre) {
    // Opened for its GL context alone; the frame loop is not run in this test.
    open();
    // The process id in the name keeps two copies of the suite from writing into the same folder.
    const fs::path dir = fs::temp_directory_path() / ("kestrova_ui_pads_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    write_tga(dir / "p24.tga", 24);
    write_tga(dir / "p32.tga", 32);
    for (int bits : {24, 32}) {
        LauncherTexture t{};
        load_pad_texture(&t, (dir / ("p" + std::to_string(bits) + ".tga")).string());
        ASSERT_NE(t.id, 0u) << bits;
        ASSERT_EQ(t.width, 4);
        const std::vector<unsigned char> px = texture_pixels(t);
        // At 24 bits the even pixels hold the field colour and must come out with alpha 0, the odd
        // ones with 255. At 32 bits the same colour keeps the alpha of 255 from the file.
        const int field_alpha = bits == 24 ? 0 : 255;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(px[size_t(i) * 4 + 3], i % 2 == 0 ? field_alpha : 255) << bits << " " << i;
        launcher_texture_free(&t);
    }
    // A missing file or a short header loads with the colour key too: nothing to show.
    std::ofstream(dir / "short.tga") << "TGA";
    // The file holds three bytes, far less than a TGA header, and must leave the texture without a
    // width.
    LauncherTexture t{};
    load_pad_texture(&t, (dir / "short.tga").string());
    EXPECT_EQ(t.width, 0);
    fs::remove_all(dir);
}

TEST_F(LauncherUi, AMissingFlagSheetIsWarnedOnceARun) {
    open();
    d.wait_frames(3);
    d.quit();
    // Capturing starts right before run(), so the warning is expected from the frame loop, not
    // from open().
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "[rui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n";
    const size_t first = err.find(line);
    ASSERT_NE(first, std::string::npos) << err;
    // Searching on from just past the first match finds a second copy if there is one. The three
    // frames give a warning repeated per frame the chance to show up.
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
}

// A pad capture completed through the frame loop with an SDL virtual
// gamepad: the loop's per-frame sync gives player 1 that pad, and the press
// lands in that GUID's profile in input.ini.
TEST_F(LauncherUi, APadCaptureWithAVirtualGamepadWritesItsProfile) {
    // The window is hidden, so never focused: pad events must count anyway.
    setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
    open();
    const fs::path dir = fs::temp_directory_path() / ("kestrova_ui_capture_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string config = (dir / "config.ini").string(), kb = (dir / "keybinds.ini").string();
    // The bindings are loaded from paths in the test's own folder, where input.ini is later looked
    // for, so the user's settings are not touched.
    launcher_binds_load(d.model.get(), config.c_str(), kb.c_str());
    d.model->settings.player_source[0] = 2;
    const sdl3::JoystickID pad = sdl3::AttachVirtualGamepad("Virtual Pad");
    ASSERT_NE(pad, 0);
    // The id stays empty until a frame's sync has given the pad to player 1, who has index 0. A
    // capture begun earlier would have no GUID to store its result under.
    d.wait_until([](UiDriver& u) { return u.model->settings.gamepad_id[0][0] != '\0'; });
    d.then([](UiDriver& u) {
        u.model->current_player = 0;
        launcher_model_begin_pad_capture(u.model.get(), 6);  // Cross
        });
    d.then([pad](UiDriver&) { sdl3::SetJoystickVirtualButton(pad, 3, true); });  // north
    // The button is held until the capture reports itself finished, then released. Releasing it in
    // the same step could hide the press from a loop that looks at the pad once a frame.
    d.wait_until([](UiDriver& u) { return !u.model->capture_active; });
    d.then([pad](UiDriver&) { sdl3::SetJoystickVirtualButton(pad, 3, false); });
    d.quit();
    EXPECT_EQ(d.run(), kLauncherExitQuit);
    ASSERT_EQ(d.failure, "");
    // Read after run(), when the model holds the GUID the loop filled in; the section name in the
    // file is built from it.
    const std::string guid = d.model->settings.gamepad_id[0];
    std::ifstream f(dir / "input.ini");
    const std::string ini((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t block = ini.find("[mapping." + guid + "]");
    ASSERT_NE(block, std::string::npos) << ini;
    // The leading newline ties the match to the start of a line, and starting at block skips
    // sections before this pad's.
    const size_t cross = ini.find("\ncross", block);
    ASSERT_NE(cross, std::string::npos) << ini;
    // Cuts out the one line for cross. The search for its end starts at cross + 1 because the
    // match itself begins with a newline. Button 3 is the north one, stored as y.
    EXPECT_NE(ini.substr(cross, ini.find('\n', cross + 1) - cross).find("= y"), std::string::npos) << ini;
    EXPECT_STREQ(d.model->pad_label[0][6], "y");
    sdl3::DetachVirtualJoystick(pad);
    // Cleared while config and kb still exist, so that no later test works with paths into the
    // folder removed next.
    g_launcher_config_path = g_launcher_keybinds_path = nullptr;
    fs::remove_all(dir);
}

// The table fixes four rules: one slash joins base and name whether or not the base ends in one,
// backslashes become slashes, a name starting with a slash, a backslash or a drive letter ignores
// the base, and an empty or null base leaves the name alone.
TEST(LauncherAssets, AssetPathsTable) {
    struct Case {
        const char* base;
        const char* rel;
        const char* want;
    } cases[] = {
        {"/opt/game/", "assets/img/pad.tga", "/opt/game/assets/img/pad.tga"},
        {"/opt/game", "assets\\img\\pad.tga", "/opt/game/assets/img/pad.tga"},
        {"C:\\Games\\K\\", "assets/x.tga", "C:/Games/K/assets/x.tga"},
        {"/opt/game/", "/abs/pad.tga", "/abs/pad.tga"},
        {"/opt/game/", "\\abs\\pad.tga", "/abs/pad.tga"},
        {"/opt/game/", "D:\\pads\\p.tga", "D:/pads/p.tga"},
        {"/opt/game/", "d:/pads/p.tga", "d:/pads/p.tga"},
        {"/opt/game", "", "/opt/game"},
        {"", "assets/x.tga", "assets/x.tga"},
        {nullptr, "assets/x.tga", "assets/x.tga"},
    };
    for (const Case& c : cases) EXPECT_EQ(asset_from(c.base, c.rel), c.want) << (c.base ? c.base : "null") << " " << c.rel;
    // Without a base: the executable's folder.
    EXPECT_EQ(asset(""), asset_from(sdl3::GetBasePath(), ""));
}

// ---- Widget rules ------------------------------------------------------------------------------------

float ten_per_byte(const char* t, void*) { return 10.0f * static_cast<float>(std::strlen(t)); }

// At 10 units a byte the ellipsis takes 30. A width of 150 leaves 120, so the last 12 bytes stay;
// 45 leaves 15, so one byte stays; 35 leaves 5, so none does. The ellipsis remains even at width
// 5, where it does not fit. Text exactly as wide as the room, 50 in 50, is left whole.
TEST(LauncherWidgets, ElideLeftKeepsTheTailDownToTheEllipsisAlone) {
    struct Case {
        const char* text;
        float width;
        const char* want;
    } cases[] = {
        {"short", 50, "short"},
        {"/home/player/games/disc.cue", 150, "\xE2\x80\xA6" "mes/disc.cue"},  // "…" counts 3 bytes
        {"abcdef", 45, "\xE2\x80\xA6" "f"},
        {"abcdef", 35, "\xE2\x80\xA6"},
        {"abcdef", 5, "\xE2\x80\xA6"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        elide_left_with(c.text, c.width, out, sizeof out, ten_per_byte, nullptr);
        EXPECT_STREQ(out, c.want) << c.text << " " << c.width;
    }
}

// The need is the content plus twice the padding of 8, plus 30 for an arrow, and at least 150. It
// is used if it fits into the room, which is the available width less the label and a gap of 8.
// Otherwise the room is used, but not below 150: content 400 in 400 gives 292.
TEST(LauncherWidgets, SettingsWidthsNeverDropUnder150) {
    struct Case {
        float content, avail, label;
        bool arrow;
        float want;
    } cases[] = {
        {40, 800, 100, false, 150},      // need raised to 150, fits
        {200, 800, 100, false, 216},     // 200 + 2 x 8
        {200, 800, 100, true, 246},      // + the frame height 30
        {400, 400, 100, false, 292},     // room 400 - 100 - 8
        {400, 200, 100, false, 150},     // room 92: 150 all the same
        {400, 258, 100, false, 150},     // room exactly 150 is not above it
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(settings_fit_width_rule(c.content, 8, 30, c.arrow, c.avail, c.label, 8), c.want)
            << c.content << " " << c.avail;
}

// The ImGui parts of the kit on a context without a GL back end.
struct HeadlessImGui {
    ImGuiContext* ctx;
    LauncherTheme theme{};
    HeadlessImGui() {
        ctx = ImGui::CreateContext();
        launcher_theme_by_name(&theme, "psx");
        // The kit reads its theme through this global pointer, here into the object itself. The
        // destructor clears it before the theme goes, and two of these objects must not live at
        // once.
        g_th = &theme;
    }
    ~HeadlessImGui() {
        g_th = nullptr;
        ImGui::DestroyContext(ctx);
    }
    // Without a platform back end nobody else sets the display size and time step that NewFrame
    // needs. The fonts must be built as well, so apply_scale comes before the first frame.
    void frame_begin() {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::Begin("w");
    }
    void frame_end() {
        ImGui::End();
        // Closes the frame and builds the draw lists; nothing reaches a screen.
        ImGui::Render();
    }
};

TEST(LauncherWidgets, AScaleOfZeroBuildsTheFontsAtOne) {
    HeadlessImGui g;
    // Zero and a negative scale must behave like 1. The atlas is rebuilt in the same context each
    // time, with an oversampling of 4 at scale 2 and of 2 otherwise.
    for (float scale : {0.0f, -2.0f, 1.0f, 2.0f}) {
        apply_scale(&g.theme, scale, "", "", "", "");
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        ASSERT_TRUE(atlas->IsBuilt()) << scale;
        ASSERT_FALSE(atlas->ConfigData.empty());
        EXPECT_EQ(atlas->ConfigData[0].OversampleH, scale == 2.0f ? 4 : 2) << scale;
        EXPECT_FLOAT_EQ(atlas->ConfigData[0].SizePixels, g.theme.font_size) << scale;
    }
    // The style replaces the current one whole: the theme's metrics.
    EXPECT_FLOAT_EQ(ImGui::GetStyle().FrameRounding, th_frame_rounding(g.theme));
    EXPECT_FLOAT_EQ(ImGui::GetStyle().ChildBorderSize, 1.0f);
}

TEST(LauncherWidgets, ImageFitOfAnEmptyTextureReservesItsBox) {
    HeadlessImGui g;
    apply_scale(&g.theme, 1, "", "", "", "");
    g.frame_begin();
    const int vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    LauncherTexture empty{};
    image_fit(&empty, 50, 40);
    // Refers to the last item submitted, so it has to be read before the second image_fit.
    const ImVec2 size = ImGui::GetItemRectSize();
    LauncherTexture named{7, 0, 0};  // a GL name but no size: the same
    image_fit(&named, 30, 20);
    const ImVec2 size2 = ImGui::GetItemRectSize();
    // Taken before frame_end, so the difference covers the two image calls alone. Zero shows that
    // the boxes took up layout space without any picture being drawn.
    const int drawn = ImGui::GetWindowDrawList()->VtxBuffer.Size - vertices;
    g.frame_end();
    EXPECT_FLOAT_EQ(size.x, 50);
    EXPECT_FLOAT_EQ(size.y, 40);
    EXPECT_FLOAT_EQ(size2.x, 30);
    EXPECT_FLOAT_EQ(size2.y, 20);
    EXPECT_EQ(drawn, 0);
}

// ---- Panel registry ----------------------------------------------------------------------------------

TEST(LauncherPanels, RegistryFindAvailabilityAndComposedLookup) {
    std::unique_ptr<LauncherModel> m(new LauncherModel);
    VelmorLauncherCGameInfo gi{};
    gi.platform_name = "PLAYSTATION";
    gi.platform_tag = "psx";
    gi.max_players = 2;
    gi.uses_bios = 1;
    launcher_model_init(m.get(), nullptr, &gi, nullptr);

    EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
    int rows = 0;
    // The table ends with a row whose id is null.
    for (const LauncherPanel* p = launcher_panels_all(); p->id; ++p) ++rows;
    EXPECT_EQ(rows, 12);
    ASSERT_NE(launcher_panel_find("hotkeys"), nullptr);
    EXPECT_EQ(launcher_panel_find("hotkeys")->page, 1);
    EXPECT_EQ(launcher_panel_find("hotkeys")->column, 2);
    EXPECT_EQ(launcher_panel_find("nope"), nullptr);
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);

    struct Case {
        const char* id;
        int want;
    } cases[] = {{"game", 1},  {"controller", 1}, {"identity", 0}, {"save", 1},  {"tpak", 0}, {"video", 1},
                 {"input", 0}, {"system", 1},     {"solar", 0},    {"hotkeys", 1}};
    // The answers belong to this model: a game for two players that uses a BIOS, with no identity
    // on offer. The next checks change one model flag at a time and look at the panel that depends
    // on it.
    for (const Case& c : cases) EXPECT_EQ(launcher_panel_available(launcher_panel_find(c.id), m.get()), c.want) << c.id;
    EXPECT_EQ(launcher_panel_available(nullptr, m.get()), 0);
    m->bios_bypassed = true;
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("system"), m.get()), 0);
    m->identity_offered = true;
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("identity"), m.get()), 1);
    // Put back because the composed lookup below needs a panel that is listed but not available.
    m->identity_offered = false;

    const char* const composed[] = {"controller_config", "identity", nullptr};
    // Compares pointers: the lookup returns the registry's own row, not a copy.
    EXPECT_EQ(find_composed(composed, "controller_config", m.get()), launcher_panel_find("controller_config"));
    EXPECT_EQ(find_composed(composed, "identity", m.get()), nullptr);  // listed, but its test fails
    EXPECT_EQ(find_composed(composed, "game", m.get()), nullptr);      // not listed
    EXPECT_EQ(find_composed(nullptr, "game", m.get()), nullptr);
    const char* const unknown[] = {"ghost", nullptr};
    EXPECT_EQ(find_composed(unknown, "ghost", m.get()), nullptr);
}

// ---- Picking front end ----------------------------------------------------------------------------------

struct Calls {
    // Records what a pick's callback received. The null flag is separate because a cancelled pick
    // and an empty path would both leave path empty.
    int count = 0;
    bool null = false;
    std::string path;
    LauncherPickDone fn() {
        // Captures this, so the Calls object must stay alive and in place until the pick has been
        // answered or reset.
        return [this](const char* p) {
            ++count;
            null = p == nullptr;
            path = p ? p : "";
        };
    }
};

TEST(LauncherPick, NativeAnswersCallBackOnceAndOnlyTheFolderDialogGetsItsStart) {
    builtin_picker_reset();
    DialogStandins d;
    // The kinds are 0 for opening a file, 1 for saving and 2 for choosing a folder.
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        d.answer("/srv/games/GAME.CUE");
        Calls c;
        PickRequest r;
        r.kind = kind;
        r.start_folder = "/srv/start";
        r.on_done = c.fn();
        ui_pick(nullptr, std::move(r));
        // Checked right after ui_pick, so the native dialog's answer has to arrive before the call
        // returns.
        EXPECT_EQ(c.count, 1);
        EXPECT_EQ(c.path, "/srv/games/GAME.CUE");
        bool start_seen = false;
        for (const std::string& a : d.args()) start_seen |= a.find("/srv/start") != std::string::npos;
        EXPECT_EQ(start_seen, kind == 2);
        EXPECT_FALSE(g_picker.open);
    }
    // No title and no patterns: the open dialog's default title, no filter.
    d.answer("/x");
    Calls c;
    ui_pick_file(nullptr, nullptr, {}, nullptr, c.fn());
    bool filter = false, title = false;
    for (const std::string& a : d.args()) {
        // Finding the text at position 0 makes this a test for a prefix, whatever pattern follows
        // the option.
        filter |= a.rfind("--file-filter", 0) == 0;
        title |= a == "--title=Select file";
    }
    EXPECT_FALSE(filter);
    EXPECT_TRUE(title);
    d.mode("cancel");
    Calls cancel;
    ui_pick_folder(nullptr, "Pick", cancel.fn());
    EXPECT_EQ(cancel.count, 1);
    EXPECT_TRUE(cancel.null);
    EXPECT_FALSE(g_picker.open);
    // An empty callback is served all the same.
    d.answer("/x");
    ui_pick_file(nullptr, "t", {}, nullptr, nullptr);
    // With no callback to count, the recorded arguments are the proof that the dialog was started.
    EXPECT_FALSE(d.args().empty());
}

TEST(LauncherPick, NoDialogProgramOrACrashReachesTheBuiltInBrowser) {
    builtin_picker_reset();
    // The flag outlasts a single pick, so it is cleared to tell a missing dialog program from one
    // that failed.
    g_native_picker_failed = false;
    {
        DialogStandins none(std::vector<std::string>{});
        Calls c;
        ui_pick_file(nullptr, "Select disc", {"*.cue"}, "Discs", c.fn());
        EXPECT_TRUE(g_picker.open);
        // The pick is still waiting for the user here; the callback runs when the built-in browser
        // is finished below.
        EXPECT_EQ(c.count, 0);
        EXPECT_FALSE(g_native_picker_failed);  // nothing failed: there was no dialog to try
        EXPECT_STREQ(g_picker.title, "Select disc");
        builtin_picker_finish(nullptr);
        EXPECT_EQ(c.count, 1);
        EXPECT_TRUE(c.null);
    }
    DialogStandins d;
    d.mode("crash");
    Calls c;
    ui_pick_file(nullptr, nullptr, {}, nullptr, c.fn());
    EXPECT_TRUE(g_picker.open);
    // A crash counts as a failure of the native dialog, not as a cancel: the flag is set and the
    // same request moves on to the built-in browser.
    EXPECT_TRUE(g_native_picker_failed);
    d.answer("/x");
    PickRequest odd;
    odd.kind = 7;  // no native dialog serves it
    ui_pick(nullptr, std::move(odd));
    EXPECT_TRUE(g_native_picker_failed);
    EXPECT_TRUE(g_picker.open);
    builtin_picker_reset();
}

// ---- Built-in browser -----------------------------------------------------------------------------------

struct TempTree {
    fs::path root;
    TempTree() {
        // With the process id the counter gives each tree its own folder, even when one test makes
        // several.
        static int n = 0;
        root = fs::temp_directory_path() / ("kestrova_browser_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~TempTree() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void file(const std::string& name) { std::ofstream(root / name) << "x"; }
};

std::vector<std::string> listed() {
    std::vector<std::string> out;
    // Keeps the browser's own order, so the comparisons check sorting as well as filtering.
    // Folders are marked to tell them from files of the same name.
    for (const PickerEntry& e : builtin_picker_list())
        out.push_back((e.is_dir ? "[Folder] " : "") + e.path.filename().string());
    return out;
}

// Goes straight to the built-in browser without trying a native dialog. The start may be a folder
// or a file.
void open_at(int kind, const fs::path& start, std::vector<std::string> patterns, LauncherPickDone done = nullptr) {
    PickRequest r;
    r.kind = kind;
    r.start_folder = start.string();
    r.patterns = std::move(patterns);
    r.on_done = std::move(done);
    open_builtin_picker(nullptr, std::move(r));
}

TEST(LauncherBrowser, ListingFilterSortAndFolderMode) {
    TempTree t;
    fs::create_directories(t.root / "Z");
    for (const char* f : {"A.cue", "b.CUE", "a.bin", "README"}) t.file(f);
    open_at(0, t.root, {"*.cue"});
    // The pattern matches without regard to case, so b.CUE stays, and folders are listed first
    // whatever the filter.
    EXPECT_EQ(listed(), (std::vector<std::string>{"[Folder] Z", "A.cue", "b.CUE"}));
    for (std::vector<std::string> every : {std::vector<std::string>{"*.*"}, std::vector<std::string>{""},
                                           std::vector<std::string>{}}) {
        open_at(0, t.root, every);
        // Sorting ignores case as well: a.bin comes before A.cue because b precedes c, where plain
        // byte order would put the capitals first.
        EXPECT_EQ(listed(), (std::vector<std::string>{"[Folder] Z", "a.bin", "A.cue", "b.CUE", "README"}));
    }
    open_at(2, t.root, {"*.cue"});
    EXPECT_EQ(listed(), (std::vector<std::string>{"[Folder] Z"}));
    // "game*" is no wildcard past the first place.
    t.file("game1");
    t.file("game*");
    open_at(0, t.root, {"game*"});
    EXPECT_EQ(listed(), (std::vector<std::string>{"[Folder] Z", "game*"}));
    // A folder that cannot be read: an empty list and its line.
    std::snprintf(g_picker.folder, sizeof g_picker.folder, "%s", (t.root / "missing").c_str());
    // Listing is what sets the status line, so this call has to come before the check of the text.
    EXPECT_TRUE(listed().empty());
    EXPECT_STREQ(g_picker.status, "Unable to open this folder.");
    builtin_picker_reset();
}

TEST(LauncherBrowser, SaveOverwriteTypedNamesStartFileHomeAndCancel) {
    TempTree t;
    t.file("exists.mcd");
    fs::create_directories(t.root / "sub");
    t.file("sub/disc.cue");
    Calls c;
    // Saving over an existing name asks once.
    open_at(1, t.root, {}, c.fn());
    std::snprintf(g_picker.name, sizeof g_picker.name, "exists.mcd");
    builtin_picker_confirm();
    // The first confirm only arms the overwrite and keeps the browser open; the second one saves.
    // The callback count of 0 and then 1 follows these two steps.
    EXPECT_TRUE(g_picker.overwrite_armed);
    EXPECT_STREQ(g_picker.status, "That file already exists. Press Overwrite to replace it.");
    EXPECT_EQ(c.count, 0);
    builtin_picker_confirm();
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.path, (t.root / "exists.mcd").string());  // typed relative: in the folder shown
    EXPECT_FALSE(g_picker.open);
    // A new name saves at once; an absolute one is used unchanged.
    open_at(1, t.root, {}, c.fn());
    std::snprintf(g_picker.name, sizeof g_picker.name, "%s", (t.root / "sub" / "new.mcd").c_str());
    builtin_picker_confirm();
    EXPECT_EQ(c.path, (t.root / "sub" / "new.mcd").string());
    open_at(1, t.root, {}, c.fn());
    builtin_picker_confirm();
    EXPECT_STREQ(g_picker.status, "Type a file name to save as.");
    std::snprintf(g_picker.name, sizeof g_picker.name, "nowhere/x.mcd");
    builtin_picker_confirm();
    EXPECT_STREQ(g_picker.status, "That folder does not exist.");
    // The open kind takes a typed relative name against the folder shown too.
    open_at(0, t.root, {"*.cue"}, c.fn());
    std::snprintf(g_picker.name, sizeof g_picker.name, "sub/disc.cue");
    builtin_picker_confirm();
    EXPECT_EQ(c.path, (t.root / "sub" / "disc.cue").string());
    open_at(0, t.root, {"*.cue"}, c.fn());
    g_picker.filter_description = "PlayStation discs";
    std::snprintf(g_picker.name, sizeof g_picker.name, "exists.mcd");
    // The file exists but does not match *.cue, so existing alone is not enough. The message names
    // the filter by its description.
    builtin_picker_confirm();
    EXPECT_STREQ(g_picker.status, "Select an existing file matching: PlayStation discs");
    // A start path naming a file preselects it and lists its folder.
    open_at(0, t.root / "sub" / "disc.cue", {"*.cue"});
    EXPECT_EQ(std::string(g_picker.folder), (t.root / "sub").string());
    // The preselected name is the full path, not just the file's name. Going up a folder clears
    // it, so that it cannot point at a file outside the list.
    EXPECT_EQ(std::string(g_picker.name), (t.root / "sub" / "disc.cue").string());
    // Up, and Home with and without HOME.
    builtin_picker_up();
    EXPECT_EQ(std::string(g_picker.folder), t.root.string());
    EXPECT_STREQ(g_picker.name, "");
    const char* home = std::getenv("HOME");
    // Copied because the pointer from getenv may become invalid once the variable is changed.
    const std::string saved = home ? home : "";
    unsetenv("HOME");
    builtin_picker_home();
    // Without HOME the button leaves the folder as it was.
    EXPECT_EQ(std::string(g_picker.folder), t.root.string());
    setenv("HOME", (t.root / "sub").c_str(), 1);
    builtin_picker_home();
    EXPECT_EQ(std::string(g_picker.folder), (t.root / "sub").string());
    if (home) setenv("HOME", saved.c_str(), 1);
    else unsetenv("HOME");
    // Folder mode needs an existing folder.
    open_at(2, t.root, {}, c.fn());
    std::snprintf(g_picker.folder, sizeof g_picker.folder, "%s", (t.root / "gone").c_str());
    builtin_picker_confirm();
    EXPECT_STREQ(g_picker.status, "Open an existing folder first.");
    // The callback may start another pick: the browser is reset before it runs.
    open_at(2, t.root, {}, [&](const char* p) {
        ++c.count;
        EXPECT_FALSE(g_picker.open);
        if (p) open_at(0, t.root, {});
    });
    builtin_picker_confirm();
    // If the browser were reset after the callback, the pick opened inside it would be lost. Kind
    // 0 shows that the new one is in place, not the folder pick just confirmed.
    EXPECT_TRUE(g_picker.open);
    EXPECT_EQ(g_picker.kind, 0);
    builtin_picker_reset();
}

// Through the frame loop: the modal's buttons at their rectangles; an edit
// of the name asks for the overwrite again; Cancel calls back once with null.
TEST_F(LauncherUi, TheBrowserModalSavesWithOverwriteAndCancels) {
    TempTree t;
    t.file("card.mcd");
    open();
    // No dialog program is offered, which sends ui_pick to the built-in browser.
    DialogStandins none(std::vector<std::string>{});
    static Calls s_calls;
    s_calls = Calls();
    const fs::path root = t.root;
    d.then([root](UiDriver& u) {
        PickRequest r;
        r.kind = 1;
        // The start path names an existing file, so the name is already filled in and saving leads
        // to the overwrite question.
        r.start_folder = (root / "card.mcd").string();
        r.on_done = s_calls.fn();
        ui_pick(u.model.get(), std::move(r));
    });
    // The name field holds the keyboard when the browser opens; ImGui 1.86
    // spends the first click elsewhere on leaving it.
    d.click("Save here");
    d.wait_frames(2);
    d.click("Save here");
    d.wait_item("Overwrite");
    // Gives the name field the keyboard again, so that the text event pushed next edits the name.
    // The edit must turn the button back into Save here.
    d.click("##builtin_picker_selected");
    d.then([](UiDriver& u) {
        sdl3::Event e;
        e.type = sdl3::kEventTextInput;
        e.window_id = sdl3::GetWindowID(u.platform.window);
        std::snprintf(e.text, sizeof e.text, "x");
        sdl3::PushEvent(e);
    });
    d.wait_item("Save here");
    d.then([](UiDriver&) { EXPECT_FALSE(g_picker.overwrite_armed); });
    d.click("Cancel");
    d.wait_until([](UiDriver&) { return s_calls.count > 0; });
    // More frames after the first call would reveal a callback that runs again.
    d.wait_frames(3);
    d.then([](UiDriver&) {
        EXPECT_EQ(s_calls.count, 1);
        EXPECT_TRUE(s_calls.null);
        EXPECT_FALSE(g_picker.open);
    });
    d.quit();
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
}

// The built-in browser's picture in docs/launcher/: the frame loop at
// 1280 x 720 with the browser open on a fixed folder, shot into the build
// folder and compared as the scripted pictures are (KESTROVA_UPDATE_DOCS=1
// writes the docs picture instead).
TEST_F(LauncherUi, TheBuiltInBrowsersPictureMatchesItsDocsPicture) {
    // The folder's name is in the picture, so it cannot be one of this
    // process's own: a second copy of the suite on the machine waits here
    // until the first has drawn and removed it (the lock goes with its
    // holder, even one that died).
    const int lock = ::open("/tmp/kestrova_browser_docs.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock, 0);
    while (::flock(lock, LOCK_EX) != 0) ASSERT_EQ(errno, EINTR);
    // Closing the descriptor drops the lock, also when an assertion leaves the test early.
    // Declared before the folder is made, it is destroyed after the folder's removal at the end.
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};
    const fs::path folder = "/tmp/kestrova_browser_docs";
    fs::remove_all(folder);
    fs::create_directories(folder / "saves");
    for (const char* f : {"Disc 1.cue", "Disc 1.bin", "Disc 2.cue", "readme.txt"}) std::ofstream(folder / f) << "x";
    open();
    DialogStandins none(std::vector<std::string>{});
    const fs::path out = fs::path(KESTROVA_BINARY_DIR) / "launcher_shots";
    fs::create_directories(out);
    const bool update = std::getenv("KESTROVA_UPDATE_DOCS") && std::string(std::getenv("KESTROVA_UPDATE_DOCS")) == "1";
    const fs::path shot = update ? fs::path(KESTROVA_SOURCE_DIR) / "docs/launcher/builtin_browser.png"
                                 : out / "builtin_browser.png";
    // An old picture would otherwise be compared in place of a new one when the capture fails.
    fs::remove(shot);
    d.then([folder](UiDriver& u) {
        PickRequest r;
        r.kind = 0;
        r.title = "Select game disc";
        r.patterns = {"*.cue"};
        r.filter_description = "PlayStation disc sheets (*.cue)";
        r.start_folder = (folder / "Disc 1.cue").string();
        ui_pick(u.model.get(), std::move(r));
    });
    d.wait_item("Use selected file");
    // Gives the newly opened window a few frames to settle before it is shot.
    d.wait_frames(3);
    d.then([shot](UiDriver& u) {
        // The frame just drawn is still in the back buffer before the next one.
        EXPECT_EQ(launcher_capture_png(shot.string().c_str(), u.platform.pixel_width, u.platform.pixel_height), 1);
    });
    // The browser's state is global, so it is closed here for the tests that follow.
    d.then([](UiDriver&) { builtin_picker_reset(); });
    d.quit();
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
    // An empty result means that the pictures match. When updating, the shot is the docs picture
    // itself, so there is nothing to compare.
    if (!update) EXPECT_EQ(launcher_picture_compare(shot, fs::path(KESTROVA_SOURCE_DIR) / "docs/launcher/builtin_browser.png"), "");
    fs::remove_all(folder);
}

}  // namespace
