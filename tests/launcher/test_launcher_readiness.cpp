// Launch readiness and the BIOS verdict the buttons read: the answers that
// enable Play, the Mods view, netplay and the wizard's finish.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_readiness.h"
#include "launcher/velmor_launcher_c.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

int g_usable = 1, g_needs_prepare = 0, g_answer = 1;
const char* g_text = "";

int fake_bios(const char*, VelmorLauncherCBiosVerify* out) {
    std::memset(out, 0, sizeof *out);
    out->usable = g_usable;
    out->needs_prepare = g_needs_prepare;
    std::snprintf(out->status_text, sizeof out->status_text, "%s", g_text);
    return g_answer;
}

// A PlayStation model with an accepted disc, a usable BIOS and no job.
std::unique_ptr<LauncherModel> ready_model(VelmorLauncherCGameInfo* g = nullptr) {
    VelmorLauncherCGameInfo info{};
    info.title = "Kestrova";
    info.platform_name = "PLAYSTATION";
    info.media_noun = "Disc";
    info.skip_sidecar_files = 1;
    info.uses_bios = 1;
    info.bios_verify = fake_bios;
    if (g) info = *g;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    m->rom_set = true;
    std::snprintf(m->rom_path, sizeof m->rom_path, "/games/k.cue");
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "700 MB");
    m->disc_status = 1;
    m->bios_usable = true;
    m->job_running = false;
    return m;
}

TEST(LauncherReadiness, TruthTable) {
    struct Case {
        const char* what;
        void (*change)(LauncherModel*);
        bool play, mods, finish;
    } cases[] = {
        {"accepted disc", [](LauncherModel*) {}, true, true, true},
        {"accepted with a note", [](LauncherModel* m) { m->disc_status = 2; }, true, false, true},
        {"refused disc", [](LauncherModel* m) { m->disc_status = 3; }, false, false, false},
        {"no disc", [](LauncherModel* m) { m->disc_status = 0; }, false, false, false},
        {"a job runs", [](LauncherModel* m) { m->job_running = true; }, false, false, false},
        {"BIOS not usable", [](LauncherModel* m) { m->bios_usable = false; }, false, true, false},
        {"file gone", [](LauncherModel* m) { std::snprintf(m->rom_size_text, 48, "--"); }, false, true, true},
        {"regional hand-off", [](LauncherModel* m) { m->regional_handoff = true; }, true, false, true},
        {"sources missing", [](LauncherModel* m) { m->setup_required = true; }, true, true, false},
        {"sources generated", [](LauncherModel* m) { m->setup_required = m->sources_generated = true; }, true, true, true},
    };
    for (const Case& c : cases) {
        auto m = ready_model();
        c.change(m.get());
        EXPECT_EQ(launcher_model_can_launch(m.get()), c.play) << c.what;
        EXPECT_EQ(launcher_model_can_open_mods(m.get()), c.mods) << c.what;
        EXPECT_EQ(launcher_model_can_finish_setup(m.get()), c.finish) << c.what;
    }
    EXPECT_FALSE(launcher_model_can_launch(nullptr));
    EXPECT_FALSE(launcher_model_can_finish_setup(nullptr));
}

TEST(LauncherReadiness, NetplayNeedsAnAcceptedFingerprintedDiscAndIgnoresJobs) {
    auto m = ready_model();
    m->netplay_offered = true;
    EXPECT_FALSE(launcher_model_netplay_disc_ok(m.get()));
    m->disc_netplay_ok = 1;
    std::snprintf(m->disc_fingerprint, sizeof m->disc_fingerprint, "ab12");
    EXPECT_TRUE(launcher_model_netplay_disc_ok(m.get()));
    m->job_running = true;
    EXPECT_TRUE(launcher_model_netplay_disc_ok(m.get()));
    m->disc_status = 2;
    EXPECT_FALSE(launcher_model_netplay_disc_ok(m.get()));
    m->netplay_offered = false;
    m->disc_status = 1;
    EXPECT_FALSE(launcher_model_netplay_disc_ok(m.get()));
}

TEST(LauncherReadiness, TwoDiscSetWithOneMissingCannotFinish) {
    const fs::path dir = test_scratch_dir("launcher_readiness") / "two_discs";
    fs::create_directories(dir);
    const std::string one = (dir / "d1.cue").string();
    std::fclose(std::fopen(one.c_str(), "wb"));
    auto m = ready_model();
    m->disc_count = 2;
    std::snprintf(m->disc_paths[0], 512, "%s", one.c_str());
    std::snprintf(m->disc_paths[1], 512, "%s", (dir / "missing.cue").string().c_str());
    EXPECT_TRUE(launcher_model_can_launch(m.get()));
    EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));
}

TEST(LauncherReadiness, FinishWithAnUnusableBiosWritesNothing) {
    const fs::path dir = test_scratch_dir("launcher_readiness") / "finish";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    VelmorLauncherCGameInfo g{};
    g.title = "Kestrova";
    g.platform_name = "PLAYSTATION";
    g.uses_bios = 1;
    g.bios_verify = fake_bios;
    auto m = ready_model(&g);
    m->setup_wizard_open = true;
    m->bios_usable = false;
    launcher_model_finish_setup(m.get());
    EXPECT_TRUE(m->setup_wizard_open);
    EXPECT_TRUE(fs::is_empty(dir));
    m->bios_usable = true;
    std::snprintf(m->job_status, sizeof m->job_status, "done");
    launcher_model_finish_setup(m.get());
    EXPECT_FALSE(m->setup_wizard_open);
    EXPECT_STREQ(m->job_status, "");
    fs::current_path(old);
}

TEST(LauncherBiosStatus, HostVerdictAndPlayPrompt) {
    auto m = ready_model();
    g_usable = 1, g_needs_prepare = 0, g_answer = 1, g_text = "";
    launcher_model_refresh_bios_status(m.get());
    EXPECT_TRUE(m->bios_usable);
    EXPECT_STREQ(m->bios_status_text, "Using OpenBIOS.") << "no path and no text: the replacement BIOS";
    EXPECT_FALSE(launcher_model_bios_blocks_play(m.get())) << "no BIOS path never blocks";

    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/scph.bin");
    g_usable = 0, g_needs_prepare = 1, g_text = "SCPH (CRC OK). Prepare it once";
    launcher_model_refresh_bios_status(m.get());
    EXPECT_FALSE(m->bios_usable);
    EXPECT_TRUE(m->bios_needs_prepare);
    EXPECT_STREQ(m->bios_status_text, "SCPH (CRC OK). Prepare it once");
    EXPECT_FALSE(launcher_model_can_launch(m.get()));
    EXPECT_TRUE(launcher_model_bios_blocks_play(m.get())) << "Play stays enabled to open the prompt";
    launcher_model_bios_play_prompt(m.get());
    EXPECT_TRUE(m->bios_play_prompt_open);

    g_answer = 0;
    launcher_model_refresh_bios_status(m.get());
    EXPECT_FALSE(m->bios_usable);
    EXPECT_STREQ(m->bios_status_text, "BIOS verification failed.");
    EXPECT_TRUE(launcher_model_bios_blocks_play(m.get()));
    m->disc_status = 3;
    EXPECT_FALSE(launcher_model_bios_blocks_play(m.get())) << "a disc problem is reported instead";
    g_answer = 1, g_usable = 1, g_needs_prepare = 0, g_text = "";
}

}  // namespace
