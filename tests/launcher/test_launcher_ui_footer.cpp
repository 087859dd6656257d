// The footer in process: the disabled Play button's reasons in their order;
// Play with a BIOS that cannot run yet (the prompt and its OpenBIOS answer);
// Play's mod commit with the scripted provider (a failed synchronous commit,
// the asynchronous ready, queued and refused paths); the skip-launcher and
// BIOS switch boxes; the netplay footer folding into "Actions" on a narrow
// window; and the two BIOS boxes' docs pictures, with the host's own BIOS
// check on an image forged to a known CRC-32.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_readiness.h"
#include "launcher/launcher_script.h"
#include "runtime/host/host_bios_prepare.h"
#include "runtime/host/host_bios_verify.h"
#include "tests/launcher/picture_compare.h"
#include "tests/launcher/recording_netplay.h"
#include "tests/launcher/scripted_mod_provider.h"
#include "tests/launcher/ui_test_kit.h"
#include "tests/overlay/bios/forge_crc.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// A BIOS check that wants every chosen file prepared first.
constexpr const char* kPrepareText =
    "SCPH-1001 (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch.";
// Acts on the path alone and does not open the file. A non-empty path sets needs_prepare and
// leaves usable as it came in; a null or empty path sets usable. Clearing the chosen path is
// therefore enough to make the model runnable again.
int prepare_every_bios(const char* path, VelmorLauncherCBiosVerify* out) {
    if (path && path[0]) {
        out->needs_prepare = 1;
        std::strcpy(out->status_text, kPrepareText);
    } else {
        out->usable = 1;
        std::strcpy(out->status_text, "Using bundled OpenBIOS.");
    }
    return 1;
}

// A disc image file and a BIOS file under the test's scratch folder.
struct Files {
    fs::path dir, disc, bios;
    explicit Files(const char* name) {
        // The folder has to exist before the two streams open, since an ofstream creates a file
        // but not its parent directory. One byte is enough for the BIOS because prepare_every_bios
        // looks at the path and not at the contents.
        dir = test_scratch_dir(name);
        fs::create_directories(dir);
        disc = dir / "Kestrova.cue";
        bios = dir / "scph1001.bin";
        std::ofstream(disc) << "x";
        std::ofstream(bios) << "x";
    }
};

// The driver with an accepted disc chosen.
void with_disc(UiDriver& d, const Files& f) {
    // Callers set their own d.info and d.settings fields before calling this, because open() is
    // what builds the model from them. The disc is chosen after open(), when there is a model to
    // hold it. The function returns void because the ASSERT macros need that.
    d.info.media_noun = "Disc";
    d.info.disc_verify = accept_disc;
    d.info.skip_sidecar_files = 1;
    ASSERT_TRUE(d.open());
    launcher_model_set_rom(d.model.get(), f.disc.c_str());
    ASSERT_EQ(d.model->disc_status, 1);
}

// Needs no window: it writes the model's fields directly and asks footer_play_tooltip for the
// text. The wanted order is BIOS, missing disc, unverified disc, running job.
TEST(LauncherFooter, PlayTooltipsComeInTheirOrder) {
    VelmorLauncherCGameInfo g{};
    g.title = "T";
    g.platform_name = "PLAYSTATION";
    g.platform_tag = "psx";
    g.media_noun = "Disc";
    g.skip_sidecar_files = 1;
    g.uses_bios = 1;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Each case also holds every later reason, so the first one must win.
    struct Case {
        // A null name expects the general BIOS wording; a set name is expected inside the message.
        const char* bios_name;
        bool bios_usable, rom_set, disc_bad, job;
        const char* want;
    } cases[] = {
        {"SCPH-1001 BIOS", false, false, true, true, "Select the SCPH-1001 BIOS first"},
        {nullptr, false, false, true, true, "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
        {nullptr, true, false, true, true, "Select a valid Disc first"},
        {nullptr, true, true, true, true, "Select a verified Disc first"},
        {nullptr, true, true, false, true, "Wait for the current setup job to finish"},
    };
    char text[512];
    // One model serves all the cases, so each pass writes every field the table varies and nothing
    // carries over from the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        m->bios_name = c.bios_name;
        m->bios_usable = c.bios_usable;
        m->rom_set = c.rom_set;
        // The path and the size text follow rom_set together. An unset disc has an empty path and
        // "--" as its size, so the three fields agree until the last check below sets them apart
        // on purpose.
        std::snprintf(m->rom_path, sizeof m->rom_path, "%s", c.rom_set ? "/games/Kestrova.cue" : "");
        std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%s", c.rom_set ? "1 MB" : "--");
        // Status 1 is what an accepted disc gets in with_disc; 3 is the state for which the
        // "verified Disc" reason is expected.
        m->disc_status = c.disc_bad ? 3 : 1;
        m->job_running = c.job;
        // The result is 0 in all five cases, the last included, where a running job is the one
        // thing in the way.
        EXPECT_EQ(footer_play_tooltip(m.get(), text, sizeof text), 0);
        EXPECT_STREQ(text, c.want);
    }
    // A file that is there but missing on disk reads as no file.
    m->bios_usable = true;
    // The last case left disc_status at 1 and job_running true. With a set path and rom_set true,
    // the "--" size alone has to bring back the missing-disc reason, and it has to win over the
    // running job.
    std::snprintf(m->rom_path, sizeof m->rom_path, "/games/Kestrova.cue");
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "--");
    m->rom_set = true;
    footer_play_tooltip(m.get(), text, sizeof text);
    EXPECT_STREQ(text, "Select a valid Disc first");
}

TEST(LauncherFooter, ABiosThatCannotRunLeavesPlayEnabledAndItsPromptPlaysOnOpenBios) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    Files f("launcher_footer_bios");
    UiDriver d;
    d.info.uses_bios = 1;
    d.info.bios_verify = prepare_every_bios;
    // The path is in the settings before with_disc opens the driver, so the model already holds a
    // BIOS that needs preparing when the loop starts. The two asserts below check that starting
    // point: the model cannot launch, yet the Play click must still open the prompt.
    std::snprintf(d.settings.bios_path, sizeof d.settings.bios_path, "%s", f.bios.c_str());
    with_disc(d, f);
    ASSERT_TRUE(d.model->bios_needs_prepare);
    ASSERT_FALSE(launcher_model_can_launch(d.model.get()));
    // The wait, click and then calls queue steps, and d.run() plays them in order. Checks on the
    // running model belong inside a step; a check written between these calls would run before the
    // first frame.
    d.wait_item("##play");
    d.click("##play");
    d.wait_item("Use OpenBIOS");
    d.then([](UiDriver& u) {
        EXPECT_TRUE(u.model->bios_play_prompt_open);
        // Still 0 here: the click on Play opened the prompt and did not end the launcher.
        EXPECT_EQ(u.model->exit_action, 0);
        EXPECT_NE(launcher_ui_test_find("Cancel"), nullptr);
        // No preparation or rebuild is offered without the setup host.
        EXPECT_EQ(launcher_ui_test_find("Prepare BIOS"), nullptr);
    });
    d.click("Use OpenBIOS");
    // Waits for the box to close and for the path to be emptied. With no path, prepare_every_bios
    // takes its OpenBIOS branch, which is what the next step reads back from the model.
    d.wait_until([](UiDriver& u) { return !u.model->bios_play_prompt_open && !u.model->settings.bios_path[0]; });
    d.then([](UiDriver& u) {
        EXPECT_TRUE(u.model->bios_usable);
        EXPECT_STREQ(u.model->bios_status_text, "Using bundled OpenBIOS.");
    });
    d.wait_frames(3);
    d.click("##play");
    d.wait_frames(100000);  // Play ends the loop
    EXPECT_EQ(d.run(), kLauncherExitPlay) << d.failure;
}

// Runs both boxes in one session, starting with no BIOS path. The skip box is accepted and the
// BIOS switch box is cancelled, so one change has to stick and the other has to be undone.
TEST(LauncherFooter, TheSkipAndBiosSwitchBoxesCallTheirAnswers) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    Files f("launcher_footer_boxes");
    UiDriver d;
    d.info.uses_bios = 1;
    d.info.bios_verify = prepare_every_bios;
    with_disc(d, f);
    d.wait_item("Skip launcher on boot");
    d.click("Skip launcher on boot");
    d.wait_item("Skip launcher");
    // Clicking the footer's item opens the box and must not change the setting yet; the box's own
    // "Skip launcher" button does that.
    d.then([](UiDriver& u) { EXPECT_EQ(u.model->settings.skip_launcher, 0); });
    d.click("Skip launcher");
    d.wait_until([](UiDriver& u) { return u.model->settings.skip_launcher == 1 && !u.model->skip_confirm_open; });
    // While the box is open the status text describes the requested file, although that file has
    // not been accepted. Cancel therefore has to restore the text as well as keep the path empty.
    d.then([&f](UiDriver& u) {
        launcher_model_request_bios_path(u.model.get(), f.bios.c_str());
        EXPECT_TRUE(u.model->bios_confirm_open);
        EXPECT_STREQ(u.model->bios_status_text, kPrepareText);
    });
    d.wait_item("Switch");
    d.click("Cancel");
    d.wait_until([](UiDriver& u) { return !u.model->bios_confirm_open; });
    // launcher_ui_test_find looks at recorded items, so a few frames are drawn without the box
    // before its "Switch" button is expected to be gone.
    d.wait_frames(3);
    d.then([](UiDriver& u) {
        EXPECT_STREQ(u.model->settings.bios_path, "");
        EXPECT_STREQ(u.model->bios_status_text, "Using bundled OpenBIOS.");
        EXPECT_EQ(launcher_ui_test_find("Switch"), nullptr);
    });
    d.quit();
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
}

TEST(LauncherFooter, AFailedSynchronousCommitShowsTheProvidersErrorAndOpensMods) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    Files f("launcher_footer_commit");
    // The first error has to appear word for word. The empty one has to fall back to the general
    // message, so the user is not sent to the mods page without a reason.
    for (const char* error : {"The overlay cache is full.", ""}) {
        SCOPED_TRACE(error);
        // Declared before the driver so that it is destroyed after it: d.info.mods points into the
        // provider's table.
        ScriptedModProvider provider;
        provider.fail_next("commit", error);
        UiDriver d;
        d.info.mods = &provider.table;
        with_disc(d, f);
        d.wait_item("##play");
        d.click("##play");
        d.wait_until([](UiDriver& u) { return u.model->view == kLauncherViewMods; });
        d.then([error](UiDriver& u) {
            EXPECT_STREQ(u.model->status_text, error[0] ? error : "The mod operation failed.");
            EXPECT_EQ(u.model->exit_action, 0);
        });
        d.quit();
        EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
        // Exactly one call: the failed commit is not tried again while the mods page is shown.
        EXPECT_EQ(provider.calls["commit"], 1);
    }
}

// A game offering ROM patches whose patch step fails: Play keeps the
// launcher open, commits nothing and leaves the reason in the patch status.
TEST(LauncherFooter, AFailedPatchStepKeepsTheLauncherOpenWithItsStatus) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    Files f("launcher_footer_patch");
    // An IPS file that holds its header and nothing after it.
    std::ofstream(f.dir / "fix.ips") << "PATCH";
    ScriptedModProvider provider;
    UiDriver d;
    d.info.mods = &provider.table;
    d.info.has_rom_patch = 1;
    d.settings.rom_patch_enabled = 1;
    std::snprintf(d.settings.rom_patch_path, sizeof d.settings.rom_patch_path, "%s", (f.dir / "fix.ips").c_str());
    with_disc(d, f);
    // The model must count as launchable here, otherwise the click would test a disabled button
    // and not the patch step.
    ASSERT_TRUE(launcher_model_can_launch(d.model.get()));
    d.wait_item("##play");
    d.click("##play");
    // The status text shows that the patch step has run. The five frames after it leave room for a
    // wrong exit or page change to show before the check.
    d.wait_until([](UiDriver& u) { return u.model->rom_patch_status[0] != 0; });
    d.wait_frames(5);
    d.then([](UiDriver& u) {
        EXPECT_EQ(u.model->exit_action, 0);
        // A patch failure stays on the dashboard, unlike a failed commit, which opens the mods
        // page.
        EXPECT_EQ(u.model->view, kLauncherViewDashboard);
    });
    d.quit();
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
    EXPECT_EQ(provider.calls["commit"], 0);
}

// Carries the current case's answer into the prepare_request callback below, whose lambda captures
// nothing and so cannot see the loop variable.
int g_request_answer = 0;

// Answer 1 means ready and Play exits with no commit. Answer 2 means queued and Play exits after
// one commit. Answer 3 means refused: the mods page opens with the provider's error text, and the
// script has to quit by itself.
TEST(LauncherFooter, AsynchronousPreparationReadyQueuedAndRefused) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    Files f("launcher_footer_async");
    const struct {
        int answer;
        int exit_action;
        size_t commits;  // the commit job ran the provider's commit
    } cases[] = {{1, kLauncherExitPlay, 0}, {2, kLauncherExitPlay, 1}, {3, kLauncherExitQuit, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ScriptedModProvider provider;
        provider.error_text = "The host refused the plan.";
        // Selects the asynchronous path; the synchronous commit test leaves this field alone.
        provider.table.prepares_content = 1;
        provider.table.prepare_revision = [](void*, const char*, uint64_t* revision) {
            *revision = 7;
            return 1;
        };
        provider.table.prepare_request = [](void*, const char*) { return g_request_answer; };
        // Has to be set before d.run(), since the callback reads it when Play is clicked.
        g_request_answer = c.answer;
        UiDriver d;
        d.info.mods = &provider.table;
        with_disc(d, f);
        d.wait_item("##play");
        d.click("##play");
        if (c.answer == 3) {
            d.wait_until([](UiDriver& u) { return u.model->view == kLauncherViewMods; });
            d.then([](UiDriver& u) { EXPECT_STREQ(u.model->status_text, "The host refused the plan."); });
            d.quit();
        } else {
            // There is no quit step for the ready and queued answers: the loop has to end through
            // Play, and the exit code below checks that it did.
            d.wait_frames(100000);
        }
        EXPECT_EQ(d.run(), c.exit_action) << d.failure;
        EXPECT_EQ(provider.commits.size(), c.commits);
    }
}

TEST(LauncherFooter, NetplayButtonsFoldIntoActionsUnder708Pixels) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    // The widths lie on either side of the 708 pixel limit: 1280 shows the buttons themselves, 700
    // folds them. Each width gets its own recorder and driver, so the recorded calls belong to one
    // layout.
    for (int width : {1280, 700}) {
        SCOPED_TRACE(width);
        RecordingNetplay net;
        net.ints["automatch_available"] = 1;
        net.ints["automatch_state"] = 1;  // queued
        net.ints["automatch_pool"] = 3;
        net.ints["automatch_queued_secs"] = 75;
        UiDriver d;
        d.info.netplay_available = 1;
        d.info.netplay = &net.table;
        ASSERT_TRUE(d.open(width, 720));
        d.then([](UiDriver& u) {
            launcher_model_set_view(u.model.get(), kLauncherViewNetplay);
            u.model->netplay_mode = 2;
            u.model->player_prompt_seeded = true;  // no name prompt over the footer
        });
        if (width >= 708) {
            d.wait_item("##np_host");
            d.then([](UiDriver&) {
                EXPECT_NE(launcher_ui_test_find("Network Settings"), nullptr);
                EXPECT_NE(launcher_ui_test_find("Refresh"), nullptr);
                EXPECT_EQ(launcher_ui_test_find("Actions##np_footer"), nullptr);
                EXPECT_EQ(launcher_ui_test_find("##play"), nullptr);
            });
            // Queued: a click leaves the queue.
            d.click("##np_automatch");
            // The recorder keeps each call as text, so the wait looks for the exact string and
            // asks for a single cancel.
            d.wait_until([&net](UiDriver&) {
                return std::count(net.calls.begin(), net.calls.end(), "automatch_cancel()") == 1;
            });
        } else {
            d.wait_item("Actions##np_footer");
            d.then([](UiDriver&) { EXPECT_EQ(launcher_ui_test_find("##np_host"), nullptr); });
            // "Refresh" becomes an item once the folded menu is open, so the menu is clicked first
            // and the entry is then waited for.
            d.click("Actions##np_footer");
            d.wait_item("Refresh");
            d.click("Refresh");
            d.wait_until([&net](UiDriver&) {
                return std::find(net.calls.begin(), net.calls.end(), "request_list()") != net.calls.end();
            });
            // After a refresh the list counts as requested and no room is selected; -1 stands for
            // no selection.
            d.then([](UiDriver& u) {
                EXPECT_TRUE(u.model->lobby_listed);
                EXPECT_EQ(u.model->netplay_selected_room, -1);
            });
        }
        d.quit();
        EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
    }
}

TEST(LauncherFooter, HostLobbyChecksTheDiscAndTheNameThenOpensTheHostModal) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    Files f("launcher_footer_host");
    RecordingNetplay net;
    net.ints["connected"] = 1;
    UiDriver d;
    d.info.netplay_available = 1;
    d.info.netplay = &net.table;
    // Sets the disc fields by hand and does not use with_disc, because the first click on Host has
    // to find no disc chosen.
    d.info.media_noun = "Disc";
    d.info.disc_verify = accept_disc;
    d.info.skip_sidecar_files = 1;
    ASSERT_TRUE(d.open());
    d.then([](UiDriver& u) {
        launcher_model_set_view(u.model.get(), kLauncherViewNetplay);
        u.model->netplay_mode = 2;
        u.model->player_prompt_seeded = true;  // no name prompt over the footer
    });
    d.click("##np_host");
    // The first click must be turned down with a status text and leave the host box closed.
    d.wait_until([](UiDriver& u) { return u.model->lobby_status_text[0] != 0; });
    d.then([&f](UiDriver& u) {
        EXPECT_STREQ(u.model->lobby_status_text, "Mount the supported .cue dump before hosting.");
        EXPECT_FALSE(u.model->host_modal_open);
        // Supplies the disc and the player name that hosting needs, and also plants an empty room
        // name and an old password. The second click must turn them into "Ada's Lobby" and an
        // empty password, so nothing from an earlier lobby is carried over.
        launcher_model_set_rom(u.model.get(), f.disc.c_str());
        std::snprintf(u.model->settings.player_name, sizeof u.model->settings.player_name, "Ada");
        u.model->room_name[0] = '\0';
        std::strcpy(u.model->host_password, "old");
    });
    d.click("##np_host");
    d.wait_until([](UiDriver& u) { return u.model->host_modal_open; });
    d.then([&net](UiDriver& u) {
        EXPECT_STREQ(u.model->room_name, "Ada's Lobby");
        EXPECT_STREQ(u.model->host_password, "");
        EXPECT_FALSE(u.model->host_lan_room);
        EXPECT_NE(std::find(net.calls.begin(), net.calls.end(), "request_list()"), net.calls.end());
    });
    d.quit();
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
}

// The docs pictures of "Switch BIOS?" and "BIOS not ready to Play": the host's
// BIOS check and preparation texts on a 512 KB image forged to SCPH-1001's
// CRC-32, an executable folder with the stand-in overlay toolchain files, the
// setup host on and its wizard closed. Compared as the scripted pictures are
// (KESTROVA_UPDATE_DOCS=1 writes the docs pictures instead).
TEST(LauncherFooter, TheBiosBoxesPicturesMatchTheirDocsPictures) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    const fs::path dir = test_scratch_dir("launcher_footer_pictures");
    // Removes what an earlier run may have left, since create_symlink throws when the link already
    // exists.
    fs::remove_all(dir);
    const fs::path exe = dir / "exe";
    const fs::path t = exe / "overlay_toolchain";
    fs::create_directories(t / "python");
    fs::create_directories(t / "tcc");
    chmod(dir.c_str(), 0700);
    // The link gives the toolchain folder a python entry that exists and can be executed; the
    // other tools are empty files.
    fs::create_symlink("/bin/sh", t / "python" / "python");
    for (const fs::path& p : {t / "bios_module_build.py", t / "tolvane-bios", t / "tcc" / "tcc"}) std::ofstream(p) << "";
    std::vector<uint8_t> image(524288);
    // A fixed pattern keeps the image the same on every run: byte 37 is 259 cut to 8 bits, which
    // is 3. forge_crc32 then adjusts the image to reach the wanted checksum, so it has to be
    // written to disk after that call.
    for (size_t i = 0; i < image.size(); i++) image[i] = uint8_t(i * 7);
    forge_crc32(&image, 0x37157331u);
    const fs::path bios = exe / "scph1001.bin";
    std::ofstream(bios, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    const fs::path disc = dir / "Kestrova.cue";
    std::ofstream(disc) << "x";
    // The host's check is told the executable folder before open(), because the driver is given
    // ae_bios_verify as its callback.
    ae_bios_verify_set_host(exe.c_str(), false);

    UiDriver d;
    d.info.uses_bios = 1;
    d.info.bios_verify = ae_bios_verify;
    d.info.setup_wizard = 1;
    // Fills in the host's preparation entries. Together with setup_wizard they let the boxes offer
    // "Prepare BIOS", which the earlier prompt test expects to be absent.
    ae_fill_bios_prepare_group(&d.info, exe.c_str());
    d.info.media_noun = "Disc";
    d.info.disc_verify = accept_disc;
    d.info.skip_sidecar_files = 1;
    ASSERT_TRUE(d.open());
    launcher_model_set_rom(d.model.get(), disc.c_str());
    // Closed before the loop starts so that the wizard does not stand in front of the boxes being
    // photographed.
    d.model->setup_wizard_open = false;
    const fs::path out = fs::path(KESTROVA_BINARY_DIR) / "launcher_shots";
    fs::create_directories(out);
    // The value has to be exactly "1"; an unset variable or other text compares pictures and
    // leaves the docs untouched.
    const bool update = std::getenv("KESTROVA_UPDATE_DOCS") && std::string(std::getenv("KESTROVA_UPDATE_DOCS")) == "1";
    auto shot_path = [&](const char* name) {
        return update ? fs::path(KESTROVA_SOURCE_DIR) / "docs/launcher" / name : out / name;
    };
    auto shoot = [&](const char* name) {
        const fs::path p = shot_path(name);
        // Deletes the old picture first, so a failed capture cannot leave an earlier one to be
        // compared as if it were new.
        fs::remove(p);
        d.wait_frames(3);
        // The path is captured by value because the step runs inside d.run(), long after shoot has
        // returned and its local p is gone.
        d.then([p](UiDriver& u) {
            EXPECT_EQ(launcher_capture_png(p.string().c_str(), u.platform.pixel_width, u.platform.pixel_height), 1);
        });
    };
    d.then([&bios](UiDriver& u) { launcher_model_request_bios_path(u.model.get(), bios.c_str()); });
    d.wait_item("Prepare BIOS");
    shoot("bios_switch.png");
    d.click("Cancel");
    d.wait_until([](UiDriver& u) { return !u.model->bios_confirm_open; });
    // Writes the path straight into the settings, going around the switch box, and then refreshes
    // the status. The model ends up with a chosen BIOS that is not ready, which is what makes Play
    // open its prompt.
    d.then([&bios](UiDriver& u) {
        std::snprintf(u.model->settings.bios_path, sizeof u.model->settings.bios_path, "%s", bios.c_str());
        launcher_model_refresh_bios_status(u.model.get());
        EXPECT_TRUE(u.model->bios_needs_prepare);
    });
    d.wait_frames(3);
    d.click("##play");
    d.wait_item("Use OpenBIOS");
    shoot("bios_play.png");
    d.click("Cancel");
    d.wait_until([](UiDriver& u) { return !u.model->bios_play_prompt_open; });
    d.quit();
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
    // Skipped when updating, since the shots have then been written over the docs pictures
    // themselves. An empty result means the two pictures match.
    if (!update) {
        for (const char* name : {"bios_switch.png", "bios_play.png"})
            EXPECT_EQ(launcher_picture_compare(out / name, fs::path(KESTROVA_SOURCE_DIR) / "docs/launcher" / name), "")
                << name;
    }
    std::error_code ec;
    // The error_code form does not throw on a filesystem error, so failing to clean up does not
    // fail the test.
    fs::remove_all(dir, ec);
}

}  // namespace
