// The setup screens: their rules as tables (platform kind, the progress
// modal's fitted status line, the BIOS request's filters, the track-image
// check, the releases link's name, the SDL layer's URL opener), the system
// panel, the first-run wizard and its progress modal drawn in frames of an
// ImGui context of the test's own (no window: the widget kit records each
// item's label and rectangle, a tooltip as "tip:" and its text), and the
// wizard and progress modal through the real frame loop on the test's Xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/launcher_imgui.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_setup_jobs.h"
#include "launcher/launcher_setup_screens.h"
#include "launcher/launcher_widgets.h"
#include "runtime/platform/sdl3_layer.h"
#include "launcher/launcher_script.h"
#include "tests/launcher/picture_compare.h"
#include "tests/launcher/ui_test_kit.h"

namespace {

// ---- Rules ----------------------------------------------------------------------------------------

TEST(SetupRules, PlatformKind) {
    // Matching ignores case and finds the name inside a longer one, as "Sony PSX" shows. An
    // unknown platform, an empty string and null give kind 0.
    struct Case {
        const char* platform;
        int kind;
    } cases[] = {{"PlayStation", 1}, {"playstation", 1}, {"Sony PSX", 1}, {"ps1", 1},
                 {"Game Boy Advance", 2}, {"gba", 2}, {"snes", 3}, {"Super Nintendo", 3},
                 {"Genesis", 0}, {"", 0}, {nullptr, 0}};
    for (const Case& c : cases) EXPECT_EQ(setup_platform_kind(c.platform), c.kind) << (c.platform ? c.platform : "null");
    // An empty platform name contains nothing, while the mixed-case "PsX" is found in the middle
    // of "xPsX".
    EXPECT_FALSE(setup_plat_contains_ci("", "psx"));
    EXPECT_TRUE(setup_plat_contains_ci("xPsX", "psx"));
}

// Ten code points a line of 10 pixels.
float ten_per_line(const char* text, void*) {
    // Stands in for the real text measurer: counts UTF-8 code points by skipping continuation
    // bytes, whose top bits are 10, so "é" counts once although it takes two bytes.
    size_t points = 0;
    for (const char* c = text; *c; ++c)
        if ((static_cast<unsigned char>(*c) & 0xC0) != 0x80) ++points;
    // Rounds up to whole lines: 20 points give (20 + 9) / 10 = 2 lines and 20 pixels, 21 points
    // give 3 lines and 30 pixels. Empty text measures 0.
    return float((points + 9) / 10) * 10.0f;
}

TEST(SetupRules, TheStatusLineIsKeptToTwoLinesAtACharacterBoundary) {
    // Two lines are 20 pixels; the extra pixel is slack for the comparison and still far below the
    // 30 of a third line.
    const float two_lines = 2 * 10.0f + 1;
    // Exactly 20 letters measure 20 pixels and fit, so the text comes back without an ellipsis.
    EXPECT_EQ(setup_status_fit("abcdefghijklmnopqrst", two_lines, ten_per_line, nullptr), "abcdefghijklmnopqrst");
    // 30 letters measure 30 pixels and must be cut. The ellipsis is one code point and counts
    // towards the limit, so 19 letters and "…" make up the 20 that fit.
    const std::string three = setup_status_fit("abcdefghijklmnopqrstuvwxyz0123", two_lines, ten_per_line, nullptr);
    EXPECT_EQ(three, "abcdefghijklmnopqrs…");
    // Multi-byte letters are never split.
    const std::string wide = setup_status_fit("ééééééééééééééééééééé", two_lines, ten_per_line, nullptr);
    // The limit is met in code points, not bytes; a cut in the middle of an "é" would leave
    // invalid UTF-8 before the ellipsis.
    EXPECT_EQ(wide, "ééééééééééééééééééé…");
    // A null status is treated as empty text and never reaches the measurer, which would
    // dereference it.
    EXPECT_EQ(setup_status_fit(nullptr, two_lines, ten_per_line, nullptr), "");
}

TEST(SetupRules, BiosFilters) {
    std::vector<std::string> patterns;
    std::string label;
    // Without a model the picker falls back to its own patterns, and the label names them.
    bios_picker_filters(nullptr, &patterns, &label);
    EXPECT_EQ(patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
    EXPECT_EQ(label, "BIOS image (.bin .rom)");
    std::unique_ptr<LauncherModel> m(new LauncherModel);
    // All zero is the blank state these tests start from: null pointers, empty strings, cleared
    // flags and counts.
    std::memset(m.get(), 0, sizeof *m);
    // Covers three rules at once: the null entry is skipped, "*.BIN" is kept beside "*.bin" rather
    // than dropped as a duplicate, and "*.rom" at index 3 lies past the count of 3 and must not be
    // read.
    const char* const list[] = {"*.bin", nullptr, "*.BIN", "*.rom"};
    m->bios_pick_list = list;
    m->bios_pick_count = 3;
    bios_picker_filters(m.get(), &patterns, &label);
    EXPECT_EQ(patterns, (std::vector<std::string>{"*.bin", "*.BIN"}));
    // With a list from the model the label no longer spells out extensions, since the default ones
    // may not apply.
    EXPECT_EQ(label, "BIOS image");
}

TEST(SetupRules, TrackImagesAndTheReleasesName) {
    // Extensions are compared without regard to case, and both .bin and .img count as tracks. A
    // cue sheet does not.
    EXPECT_TRUE(setup_is_track_image("/discs/GAME.BIN"));
    EXPECT_TRUE(setup_is_track_image("game (Track 1).img"));
    EXPECT_FALSE(setup_is_track_image("/discs/game.cue"));
    // Only the extension of the file name counts; the ".bin" here belongs to a directory.
    EXPECT_FALSE(setup_is_track_image("/discs.bin/game"));
    // For a releases link the name is the owner and the repository, without the host and the
    // trailing "releases".
    EXPECT_EQ(setup_toolchain_repo_name("https://github.com/selkhar/selkhar-toolchains/releases"),
              "selkhar/selkhar-toolchains");
    // For this other address the name is the last path part, with the trailing slash ignored. An
    // empty link gives an empty name.
    EXPECT_EQ(setup_toolchain_repo_name("https://example.org/packs/"), "packs");
    EXPECT_EQ(setup_toolchain_repo_name(""), "");
}

// Addresses that reached the handler. The handler is a plain function without a context argument,
// so its record has to be a global.
std::vector<std::string> g_opened;
bool record_url(const char* url) {
    // Reports success, so that a false from OpenURL in the test below comes from its own check and
    // not from the handler.
    g_opened.push_back(url);
    return true;
}

TEST(SetupRules, TheUrlOpenerTakesWebAddressesOnly) {
    sdl3::SetOpenURLHandlerForTest(record_url);
    struct Case {
        const char* url;
        bool opened;
    } cases[] = {{"https://example.org/redumper", true}, {"HTTP://example.org", true}, {"file:///etc/passwd", false},
                 {"javascript:alert(1)", false},       {"/usr/bin/xterm", false},    {"https://", false},
                 {"", false},                          {nullptr, false}};
    for (const Case& c : cases) {
        // Emptied for each case, so the size checked below is 1 or 0 for this address alone.
        g_opened.clear();
        // Both the result and the record are checked: a refused address must return false and must
        // also never be handed to the handler.
        EXPECT_EQ(sdl3::OpenURL(c.url), c.opened) << (c.url ? c.url : "null");
        EXPECT_EQ(g_opened.size(), c.opened ? 1u : 0u);
    }
    // The handler is shared by the whole process and would stay set for tests that run later.
    sdl3::SetOpenURLHandlerForTest(nullptr);
}

// ---- Frames of a context of the test's own ----------------------------------------------------------

class Frames {
public:
    Frames() {
        // Remembered so that the destructor can put it back, null included.
        previous_ = ImGui::GetCurrentContext();
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // No backend feeds this context, so the display size and the frame time that NewFrame
        // needs are set by hand.
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60;
        // Keeps ImGui from loading or saving window settings in an ini file, which would carry
        // state from one run to the next.
        io.IniFilename = nullptr;
        unsigned char* px;
        int w, h;
        // Asking for the pixels builds the font atlas, which otherwise a renderer backend would
        // see to before the first frame. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        launcher_theme_by_name(&theme, "psx");
        launcher_ui_test_set(true);
    }
    // Recording stops first, then the context goes, and only then is the previous one made current
    // again.
    ~Frames() {
        launcher_ui_test_set(false);
        ImGui::DestroyContext(ctx_);
        ImGui::SetCurrentContext(previous_);
    }
    // One frame drawing body inside a window over the display; its items
    // become the kit's last frame.
    void frame(const std::function<void()>& body) {
        launcher_ui_test_frame_begin();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 720));
        ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::Render();
        // Lookups read the last finished frame, so a second call closes the one just drawn.
        // Without it they would still see the frame before.
        launcher_ui_test_frame_begin();
    }
    // Most tests draw two or three frames before looking, because ImGui sizes windows and popups
    // from what it measured in earlier frames.
    void frames(int n, const std::function<void()>& body) {
        for (int i = 0; i < n; ++i) frame(body);
    }
    // Hovers the item (its centre) and draws until its tooltip shows.
    void hover(const char* label, const std::function<void()>& body) {
        // The item's place comes from the last finished frame, so the item must have been drawn
        // before. A missing one ends this helper only; the calling test goes on with the failure
        // recorded.
        const LauncherUiItem* it = launcher_ui_test_find(label);
        ASSERT_NE(it, nullptr) << label;
        // The mouse stays here after the call. Tests rely on that to press the hovered button or
        // to read its tooltip again after changing the model.
        ImGui::GetIO().MousePos = ImVec2((it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2);
        frames(3, body);
    }
    // The label must match in full, including any "##" suffix.
    bool has(const std::string& label) const { return launcher_ui_test_find(label.c_str()) != nullptr; }
    LauncherTheme theme{};

private:
    ImGuiContext* previous_ = nullptr;
    ImGuiContext* ctx_ = nullptr;
};

std::unique_ptr<LauncherModel> blank_model(const char* profile_id) {
    std::unique_ptr<LauncherModel> m(new LauncherModel);
    std::memset(m.get(), 0, sizeof *m);
    // A null or other id leaves the profile null, which is the "no profile" case of the panel
    // tests.
    if (profile_id && !std::strcmp(profile_id, "psx")) m->profile = &kSystemProfilePsx;
    if (profile_id && !std::strcmp(profile_id, "gba")) m->profile = &kSystemProfileGba;
    m->uses_bios = true;
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "--");
    return m;
}

TEST(SystemPanel, LayoutBForEachSystem) {
    Frames f;
    {
        SCOPED_TRACE("no profile, no required BIOS");
        auto m = blank_model(nullptr);
        f.frames(2, [&] { draw_system_controls(m.get(), &f.theme); });
        EXPECT_TRUE(f.has("OpenBIOS"));
        EXPECT_TRUE(f.has("Browse"));
        EXPECT_FALSE(f.has("Use OpenBIOS"));
        EXPECT_FALSE(f.has("Clear"));
    }
    {
        SCOPED_TRACE("GBA without a file");
        auto m = blank_model("gba");
        f.frames(2, [&] { draw_system_controls(m.get(), &f.theme); });
        EXPECT_TRUE(f.has("Retail GBA BIOS required"));
        EXPECT_FALSE(f.has("Clear"));
        // Filling the setting is enough for "Clear" to appear; the path need not name an existing
        // file.
        std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/gba_bios.bin");
        f.frames(2, [&] { draw_system_controls(m.get(), &f.theme); });
        EXPECT_TRUE(f.has("Clear"));
        f.hover("Clear", [&] { draw_system_controls(m.get(), &f.theme); });
        EXPECT_TRUE(f.has("tip:Remove this selection. A retail GBA BIOS is required before the game can launch."));
    }
    {
        SCOPED_TRACE("PlayStation without a file, FMV optimise offered, disc not verified");
        auto m = blank_model("psx");
        // Offers the FMV button. The callback does no work, as the test hovers the button but
        // never presses it.
        m->pgo_optimize = [](const char*, char*, size_t, char*, size_t, VelmorLauncherCProgressFn, void*) { return 0; };
        // A disc is chosen but not marked as verified, and the tooltip still asks for one: a path
        // alone does not enable the button.
        m->rom_set = true;
        std::snprintf(m->rom_path, sizeof m->rom_path, "/discs/game.cue");
        auto draw = [&] { draw_system_controls(m.get(), &f.theme); };
        f.frames(2, draw);
        EXPECT_TRUE(f.has("OpenBIOS"));
        f.hover("Use OpenBIOS", draw);
        EXPECT_TRUE(f.has("tip:OpenBIOS is already selected."));
        f.hover("Optimize FMV Playback", draw);
        EXPECT_TRUE(f.has("tip:Select a disc image first."));
        // The mouse is still over the FMV button, so drawing again is enough. The running job
        // takes precedence over the disc, which is still unverified.
        m->job_running = true;
        f.frames(3, draw);
        EXPECT_TRUE(f.has("tip:A build job is already running."));
    }
}

TEST(SystemPanel, LayoutAWithARequiredBios) {
    Frames f;
    auto m = blank_model("psx");
    // Naming a required BIOS is what switches the panel to the other layout.
    m->bios_name = "SCPH1001.BIN";
    auto draw = [&] { draw_system_controls(m.get(), &f.theme); };
    f.frames(2, draw);
    EXPECT_TRUE(f.has("Not selected"));
    EXPECT_TRUE(f.has("Select BIOS..."));
    EXPECT_TRUE(f.has("SCPH1001.BIN required"));
    EXPECT_FALSE(f.has("Clear"));
    // Usable with no path in the settings means the file was found automatically; once a path is
    // set below, the panel shows that path and the status text instead.
    m->bios_usable = true;
    f.frames(2, draw);
    EXPECT_TRUE(f.has("Found automatically"));
    EXPECT_TRUE(f.has("SCPH1001.BIN OK"));
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/SCPH1001.BIN");
    std::snprintf(m->bios_status_text, sizeof m->bios_status_text, "SCPH-1001 (CRC OK).");
    f.frames(2, draw);
    EXPECT_TRUE(f.has("/bios/SCPH1001.BIN"));
    EXPECT_TRUE(f.has("SCPH-1001 (CRC OK)."));
    f.hover("Clear", draw);
    EXPECT_TRUE(f.has("tip:Forget this file and look for SCPH1001.BIN automatically (beside the game, then in bios/)."));
}

// ---- The wizard in frames ------------------------------------------------------------------------

std::unique_ptr<LauncherModel> wizard_model() {
    auto m = blank_model("psx");
    m->title = "Kestrova";
    m->platform_name = "PLAYSTATION";
    m->media_noun = "Disc";
    m->setup_wizard_enabled = true;
    m->setup_wizard_open = true;
    // Step 1 is the media page; step 0 is the toolchain page, used only when there is a project.
    m->setup_wizard_step = 1;
    return m;
}

TEST(SetupWizard, MediaPageForAPlayerWithoutAProject) {
    Frames f;
    auto m = wizard_model();
    auto draw = [&] { draw_setup_wizard_modal(m.get(), &f.theme); };
    f.frames(3, draw);
    EXPECT_TRUE(f.has("Setup required"));
    EXPECT_TRUE(f.has("Kestrova needs a Disc to launch. You must legally own the dumps."));
    EXPECT_TRUE(f.has("1. PlayStation BIOS (optional)"));
    EXPECT_TRUE(f.has("2. Disc image"));
    EXPECT_TRUE(f.has("Browse BIOS##setup"));
    EXPECT_TRUE(f.has("Browse Disc##setup"));
    EXPECT_TRUE(f.has("Continue to launcher"));
    EXPECT_TRUE(f.has("Quit"));
    // No project: no toolchain page, no preparation step, no Back.
    EXPECT_FALSE(f.has("Back"));
    EXPECT_FALSE(f.has("3. Generate from disc"));
    // No deployment link: the link is not drawn.
    EXPECT_FALSE(f.has("Open redumper"));
    // The button is drawn even when it cannot be used yet, and its tooltip gives the reason.
    f.hover("Continue to launcher", draw);
    EXPECT_TRUE(f.has("tip:Select a Disc first"));
    // A track image picked.
    m->rom_set = true;
    std::snprintf(m->rom_path, sizeof m->rom_path, "/discs/GAME.BIN");
    f.frames(2, draw);
    EXPECT_TRUE(f.has("You picked a track image (GAME.BIN). Prefer the matching .cue in the same folder so multitrack "
                      "discs are handled correctly."));
    // Quit asks the frame loop to end.
    f.hover("Quit", draw);
    // A click takes two frames: ImGui buttons fire on release, so the press and the release must
    // each be seen by a frame while the mouse is still over "Quit".
    ImGui::GetIO().MouseDown[0] = true;
    f.frame(draw);
    ImGui::GetIO().MouseDown[0] = false;
    f.frame(draw);
    EXPECT_EQ(m->exit_action, kLauncherExitQuit);
}

TEST(SetupWizard, TheDeploymentsLinksAreDrawnWhenSet) {
    Frames f;
    auto m = wizard_model();
    // Set before drawing, because the wizard looks it up while it draws. It can be removed before
    // the check, which reads recorded labels only, and so does not leak into later tests.
    setenv("VELMOR_DISC_DUMP_TOOL_URL", "https://example.org/redumper", 1);
    f.frames(3, [&] { draw_setup_wizard_modal(m.get(), &f.theme); });
    unsetenv("VELMOR_DISC_DUMP_TOOL_URL");
    EXPECT_TRUE(f.has("Open redumper"));
}

TEST(SetupWizard, ToolchainPageModes) {
    Frames f;
    auto m = wizard_model();
    // A resolved build directory is what makes this a player with a project, which brings in the
    // toolchain page.
    m->build_dir_resolved = true;
    m->setup_wizard_step = 0;
    m->toolchain_ok = true;
    m->toolchain_has_update = true;
    std::snprintf(m->toolchain_local_version, sizeof m->toolchain_local_version, "v1.0.14");
    std::snprintf(m->toolchain_remote_version, sizeof m->toolchain_remote_version, "v1.0.15");
    auto draw = [&] { draw_setup_wizard_modal(m.get(), &f.theme); };
    f.frames(3, draw);
    EXPECT_TRUE(f.has("Toolchain update"));
    EXPECT_TRUE(f.has("Installed: v1.0.14   Latest: v1.0.15"));
    EXPECT_TRUE(f.has("Skip for now##tc_skip"));
    EXPECT_TRUE(f.has("Update##tc_next"));
    // Neither download nor zip: the update cannot be pressed.
    f.hover("Update##tc_next", draw);
    EXPECT_TRUE(f.has("tip:Enable automatic download or select a toolchain zip"));
    EXPECT_TRUE(f.has("(none selected)"));
    // A skipped update: "Build tools" and no Skip.
    m->toolchain_update_skipped = true;
    // The update flag is still set; the skip alone turns the page back to its plain form, where
    // "Next" replaces "Update".
    f.frames(2, draw);
    EXPECT_TRUE(f.has("Build tools"));
    EXPECT_FALSE(f.has("Skip for now##tc_skip"));
    EXPECT_TRUE(f.has("Next##tc_next"));
    // Pressing Next with the installed toolchain moves to the media page.
    f.hover("Next##tc_next", draw);
    ImGui::GetIO().MouseDown[0] = true;
    f.frame(draw);
    ImGui::GetIO().MouseDown[0] = false;
    f.frames(3, draw);
    EXPECT_EQ(m->setup_wizard_step, 1);
    EXPECT_TRUE(f.has("Setup required"));
    EXPECT_TRUE(f.has("Back"));
}

TEST(SetupWizard, TheProgressModalShowsTheJobAndCutsALongStatus) {
    Frames f;
    auto m = wizard_model();
    m->job_running = true;  // no worker: the poll finds no record of this model
    std::snprintf(m->job_title, sizeof m->job_title, "Prepare this BIOS");
    std::snprintf(m->job_status, sizeof m->job_status, "Compiling your BIOS for this build…");
    auto draw = [&] { draw_setup_wizard_modal(m.get(), &f.theme); };
    f.frames(3, draw);
    EXPECT_TRUE(f.has("Prepare this BIOS"));
    EXPECT_TRUE(f.has("Please wait — Kestrova is working. Do not close this window."));
    EXPECT_TRUE(f.has("Compiling your BIOS for this build…"));
    EXPECT_TRUE(f.has("##setup_progress_bar"));
    EXPECT_FALSE(f.has("Quit"));  // the wizard gave way
    // Forty times five characters make 200, too many for the modal's two lines.
    std::string long_status;
    for (int i = 0; i < 40; ++i) long_status += "step ";
    std::snprintf(m->job_status, sizeof m->job_status, "%s", long_status.c_str());
    f.frames(2, draw);
    // Where the cut falls depends on the font, so only the two ends are checked: the label starts
    // with "step" and ends with the ellipsis, which is three bytes in UTF-8.
    bool cut = false;
    for (const LauncherUiItem& it : launcher_ui_test_items())
        if (it.label.size() > 3 && it.label.compare(it.label.size() - 3, 3, "…") == 0 && it.label.rfind("step", 0) == 0)
            cut = true;
    EXPECT_TRUE(cut);
    // The job ends: the wizard comes back.
    m->job_running = false;
    f.frames(3, draw);
    EXPECT_TRUE(f.has("Quit"));
}

// ---- Through the frame loop ---------------------------------------------------------------------------

std::mutex g_hold_lock;
std::condition_variable g_hold_cv;
int g_hold_answer = -1;  // -1 waiting, else the callback's result
bool g_hold_entered = false;

// Runs on the job's worker while the test drives the frames: reports one progress step, then
// blocks until answer_hold, so the progress modal stays up as long as the test needs it. The BIOS
// path is ignored.
int held_bios_prepare(void* user, const char*, VelmorLauncherCProgressFn progress, char* msg, size_t size) {
    // Reported before the lock is taken, so the progress callback never runs while the lock is
    // held.
    progress(user, 0.4f, "compile: gcc -O2");
    std::unique_lock<std::mutex> g(g_hold_lock);
    g_hold_entered = true;
    // The condition also covers an answer given before the wait begins. After 20 seconds without
    // one the answer is still -1, so the result is 0 and no message is written.
    g_hold_cv.wait_for(g, std::chrono::seconds(20), [] { return g_hold_answer >= 0; });
    if (!g_hold_answer) std::snprintf(msg, size, "no overlay toolchain beside the executable (or no compiler)");
    return g_hold_answer > 0 ? 1 : 0;
}
void answer_hold(int answer) {
    std::lock_guard<std::mutex> g(g_hold_lock);
    // Changed under the lock so that the waiting worker cannot miss it. The answer stays set until
    // SetUp resets it.
    g_hold_answer = answer;
    g_hold_cv.notify_all();
}

class SetupWizardLoop : public ::testing::Test {
protected:
    UiDriver d;
    void SetUp() override {
        // A missing display fails the test with the reason; a fatal failure here skips the test
        // body, but TearDown still runs.
        ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
        d.info.title = "Kestrova";
        d.info.media_noun = "Disc";
        d.info.uses_bios = 1;
        d.info.setup_wizard = 1;
        d.info.bios_prepare = held_bios_prepare;
        d.info.bios_prepare_done = "BIOS ready — continue to the launcher.";
        // TearDown leaves 0 behind, which would make the next preparation fail at once instead of
        // waiting.
        g_hold_answer = -1;
        g_hold_entered = false;
    }
    void TearDown() override {
        // Frees a worker still held by a test that failed midway, before the jobs are stopped; in
        // the other order stopping could meet a blocked worker.
        answer_hold(0);
        launcher_jobs_stop();
    }
};

// The steps are queued here and played in order by run() at the end, whereas the plain statements
// between them, such as the path handling, take effect before the first frame.
TEST_F(SetupWizardLoop, WithoutADiscTheWizardOpensAndABiosPreparationRunsThroughTheProgressModal) {
    ASSERT_TRUE(d.open());
    d.wait_item("Continue to launcher");
    d.then([](UiDriver& u) {
        EXPECT_TRUE(u.model->setup_wizard_open);
        EXPECT_NE(launcher_ui_test_find("Setup required"), nullptr);
        // A retail BIOS that needs preparing was picked in the wizard, whose
        // "Prepare BIOS" asks for the preparation.
        std::snprintf(u.model->settings.bios_path, sizeof u.model->settings.bios_path, "/bios/scph1001.bin");
        launcher_model_setup_start_bios_regen(u.model.get());
        EXPECT_TRUE(u.model->setup_after_bios);
        EXPECT_TRUE(u.model->job_running);
    });
    d.wait_item("##setup_progress_bar");
    // This text comes from the held callback, so seeing it proves that progress travels from the
    // worker to the modal.
    d.wait_until([](UiDriver&) { return launcher_ui_test_find("compile: gcc -O2") != nullptr; });
    // The progress modal's docs picture (KESTROVA_UPDATE_DOCS=1 rewrites it).
    const std::filesystem::path out = std::filesystem::path(KESTROVA_BINARY_DIR) / "launcher_shots";
    std::filesystem::create_directories(out);
    const char* update_env = std::getenv("KESTROVA_UPDATE_DOCS");
    const bool update = update_env && std::string(update_env) == "1";
    const std::filesystem::path docs = std::filesystem::path(KESTROVA_SOURCE_DIR) / "docs/launcher/setup_progress.png";
    // An update writes straight over the docs picture; otherwise the shot goes to the build
    // directory and is compared with it.
    const std::filesystem::path shot = update ? docs : out / "setup_progress.png";
    // Removes the picture of an earlier run, so that a failed capture cannot pass the comparison
    // with an old file.
    std::filesystem::remove(shot);
    d.wait_frames(3);
    d.then([shot](UiDriver& u) {
        // The frame just drawn is still in the back buffer before the next one.
        EXPECT_EQ(launcher_capture_png(shot.string().c_str(), u.platform.pixel_width, u.platform.pixel_height), 1);
    });
    d.then([](UiDriver& u) {
        EXPECT_NE(launcher_ui_test_find("Prepare this BIOS"), nullptr);
        EXPECT_EQ(launcher_ui_test_find("Quit"), nullptr);
        EXPECT_FLOAT_EQ(u.model->job_progress, 0.4f);
        // Releases the worker with success only after the shot and the checks above, which need
        // the job to be running.
        answer_hold(1);
    });
    d.wait_item("BIOS ready — continue to the launcher.");
    d.then([](UiDriver& u) {
        EXPECT_FALSE(u.model->job_running);
        EXPECT_TRUE(u.model->setup_wizard_open);  // the wizard comes back for the disc
        EXPECT_STREQ(u.model->settings.bios_path, "/bios/scph1001.bin");
        EXPECT_NE(launcher_ui_test_find("Quit"), nullptr);
    });
    d.click("Quit");
    // The click on "Quit" ends the loop, so this exit code also shows that the steps before it
    // were reached; the driver's failure text tells which was not.
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
    // Compared only after run(), since the shot does not exist earlier. An empty string means the
    // pictures match; in update mode both paths are the same file, so there is nothing to compare.
    if (!update) EXPECT_EQ(launcher_picture_compare(shot, docs), "");
}

}  // namespace
