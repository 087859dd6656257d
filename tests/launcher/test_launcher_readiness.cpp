// Launch readiness and the BIOS verdict the buttons read: the answers that
// enable Play, the Mods view, netplay and the wizard's finish.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_readiness.h"
#include "launcher/velmor_launcher_c.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// These tests script the host's BIOS verdict through file-level variables, put a launcher model
// into a known state, and check which actions it then allows. The variables reach the model
// through fake_bios, the verify callback in each game info built here. They are shared by the
// whole process, so a test that changes them puts back the defaults of usable, no preparation,
// answered and no text.
int g_usable = 1, g_needs_prepare = 0, g_answer = 1;
const char* g_text = "";

// Ignores the path, so a test can pick a file that does not exist and still get any verdict. The
// return value is separate from the verdict: g_answer 0 means the check itself failed, whatever
// the struct holds.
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
    // A caller's info replaces the defaults whole and is not merged with them, so it has to bring
    // its own title, platform and bios_verify.
    if (g) info = *g;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    // Set after init so that these values stand, whatever init worked out. Tests then spoil one
    // field at a time.
    m->rom_set = true;
    std::snprintf(m->rom_path, sizeof m->rom_path, "/games/k.cue");
    // The size text also tells whether the image is there: "--" stands for a missing file and
    // stops a launch, so a ready model needs something else here.
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "700 MB");
    m->disc_status = 1;
    m->bios_usable = true;
    m->job_running = false;
    return m;
}

// Each row makes one change to a ready model and gives the expected answers for Play, Mods and
// finish. The three differ on purpose: status 2 closes only the Mods view, a vanished file stops
// only Play, and missing sources hold back only the finish.
TEST(LauncherReadiness, TruthTable) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; a row that
        // captured a variable would not convert.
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
        // A fresh model for each row keeps one row's change from leaking into the next.
        auto m = ready_model();
        c.change(m.get());
        EXPECT_EQ(launcher_model_can_launch(m.get()), c.play) << c.what;
        EXPECT_EQ(launcher_model_can_open_mods(m.get()), c.mods) << c.what;
        EXPECT_EQ(launcher_model_can_finish_setup(m.get()), c.finish) << c.what;
    }
    // A null model is answered with false, so these two can be asked before a model exists.
    EXPECT_FALSE(launcher_model_can_launch(nullptr));
    EXPECT_FALSE(launcher_model_can_finish_setup(nullptr));
}

TEST(LauncherReadiness, NetplayNeedsAnAcceptedFingerprintedDiscAndIgnoresJobs) {
    auto m = ready_model();
    m->netplay_offered = true;
    // The offer alone is not enough: the disc still lacks its netplay approval and fingerprint.
    EXPECT_FALSE(launcher_model_netplay_disc_ok(m.get()));
    m->disc_netplay_ok = 1;
    std::snprintf(m->disc_fingerprint, sizeof m->disc_fingerprint, "ab12");
    EXPECT_TRUE(launcher_model_netplay_disc_ok(m.get()));
    m->job_running = true;
    EXPECT_TRUE(launcher_model_netplay_disc_ok(m.get()));
    // Netplay is stricter than Play here: status 2 may launch, as the truth table shows, but may
    // not join.
    m->disc_status = 2;
    EXPECT_FALSE(launcher_model_netplay_disc_ok(m.get()));
    m->netplay_offered = false;
    // Back to an accepted disc, so the withdrawn offer is the only thing left to cause the
    // refusal.
    m->disc_status = 1;
    EXPECT_FALSE(launcher_model_netplay_disc_ok(m.get()));
}

TEST(LauncherReadiness, TwoDiscSetWithOneMissingCannotFinish) {
    const fs::path dir = test_scratch_dir("launcher_readiness") / "two_discs";
    fs::create_directories(dir);
    const std::string one = (dir / "d1.cue").string();
    // An empty file is enough for disc one. Disc two's path is filled in below, but its file is
    // never created.
    std::fclose(std::fopen(one.c_str(), "wb"));
    auto m = ready_model();
    m->disc_count = 2;
    std::snprintf(m->disc_paths[0], 512, "%s", one.c_str());
    std::snprintf(m->disc_paths[1], 512, "%s", (dir / "missing.cue").string().c_str());
    // Play does not wait for the full set; only finishing the setup does.
    EXPECT_TRUE(launcher_model_can_launch(m.get()));
    EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));
}

TEST(LauncherReadiness, FinishWithAnUnusableBiosWritesNothing) {
    const fs::path dir = test_scratch_dir("launcher_readiness") / "finish";
    // Leftovers from an earlier run would spoil the emptiness check below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path old = fs::current_path();
    // Working folder and program folder both point at the scratch folder, so a file written
    // relative to either one shows up in the check.
    fs::current_path(dir);
    lm_set_program_folder(dir.c_str());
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
    // Seeded so that the clearing of the old job text on a successful finish can be seen.
    std::snprintf(m->job_status, sizeof m->job_status, "done");
    launcher_model_finish_setup(m.get());
    EXPECT_FALSE(m->setup_wizard_open);
    EXPECT_STREQ(m->job_status, "");
    // Both settings outlast the test, so they are undone before the next one runs.
    lm_set_program_folder(nullptr);
    fs::current_path(old);
}

// Picks by the host's answer, in a scratch folder that is both the working
// and the program folder (bios.cfg lands there).
struct BiosPick : ::testing::Test {
    fs::path dir, old;
    std::unique_ptr<LauncherModel> m;
    void SetUp() override {
        // Named after the running test, so each test gets a folder of its own.
        dir = test_scratch_dir("launcher_readiness") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        old = fs::current_path();
        fs::current_path(dir);
        lm_set_program_folder(dir.c_str());
        VelmorLauncherCGameInfo g{};
        g.title = "Kestrova";
        g.platform_name = "PLAYSTATION";
        g.uses_bios = 1;
        g.bios_verify = fake_bios;
        // Reset before the model is built, so that any check made during init sees the default
        // verdict. g_text holds only a pointer, so give it string literals.
        g_usable = 1, g_needs_prepare = 0, g_answer = 1, g_text = "";
        m = ready_model(&g);
    }
    void TearDown() override {
        g_usable = 1, g_needs_prepare = 0, g_answer = 1, g_text = "";
        lm_set_program_folder(nullptr);
        fs::current_path(old);
    }
    // Returns the first line without its line ending. A missing file gives "(none)" and an empty
    // one gives "", so the two can be told apart.
    std::string bios_cfg() {
        std::FILE* f = std::fopen((dir / "bios.cfg").c_str(), "rb");
        if (!f) return "(none)";
        char line[600] = {};
        std::fgets(line, sizeof line, f);
        std::fclose(f);
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
};

TEST_F(BiosPick, UsableRefusedAndPromptAnswers) {
    g_text = "SCPH-1001 (CRC OK).";
    // A bare name is resolved against the working folder, which SetUp made the scratch folder.
    launcher_model_request_bios_path(m.get(), "good.bin");
    const std::string good = (dir / "good.bin").string();
    EXPECT_STREQ(m->settings.bios_path, good.c_str()) << "taken, made absolute";
    EXPECT_EQ(bios_cfg(), good);
    EXPECT_TRUE(m->bios_usable);

    // Neither usable nor in need of preparation is a plain refusal. With no host text, the
    // launcher supplies its own message.
    g_usable = 0, g_text = "";
    launcher_model_request_bios_path(m.get(), "junk.bin");
    EXPECT_STREQ(m->settings.bios_path, good.c_str()) << "a refused file keeps the old choice";
    EXPECT_STREQ(m->bios_status_text, "That file is not a usable BIOS.");
    EXPECT_TRUE(m->bios_rejected);
    EXPECT_FALSE(m->bios_confirm_open);

    launcher_model_request_bios_path(m.get(), "GOOD.bin");
    EXPECT_TRUE(m->bios_rejected) << "names differing in case are two files";

    g_usable = 1;  // the host's answer for no path: the replacement BIOS
    m->bios_play_prompt_open = true;
    launcher_model_bios_play_use_openbios(m.get());
    EXPECT_FALSE(m->bios_play_prompt_open);
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_TRUE(m->bios_usable);
    EXPECT_STREQ(m->bios_status_text, "Using OpenBIOS.");
}

TEST_F(BiosPick, NeedingPreparationAsksOutsideTheWizardAndTriesInsideIt) {
    g_text = "SCPH-1001 (CRC OK, ready).";
    launcher_model_request_bios_path(m.get(), "old.bin");
    // Copied into strings because the picks below overwrite the model's buffers.
    const std::string old_path = m->settings.bios_path;
    const std::string old_status = m->bios_status_text;
    g_usable = 0, g_needs_prepare = 1, g_text = "";
    launcher_model_request_bios_path(m.get(), "new.bin");
    EXPECT_TRUE(m->bios_confirm_open);
    EXPECT_EQ(m->bios_confirm_path, (dir / "new.bin").string());
    EXPECT_EQ(m->settings.bios_path, old_path) << "unchanged until accepted";
    EXPECT_NE(std::string(m->bios_status_text).find("not compiled into the current build"), std::string::npos);
    // The fake cannot tell the old file from the new one, so the verdict is switched back by hand
    // before the cancel returns to the old choice.
    g_usable = 1, g_needs_prepare = 0, g_text = "SCPH-1001 (CRC OK, ready).";
    launcher_model_bios_confirm_cancel(m.get());
    EXPECT_FALSE(m->bios_confirm_open);
    EXPECT_STREQ(m->bios_confirm_path, "");
    EXPECT_EQ(m->bios_status_text, old_status) << "cancel restores the status";

    // Inside the wizard there is no question: the new path is taken at once, the old one is kept
    // in previous_bios_path, and the switch is marked pending.
    m->setup_wizard_open = true;
    g_usable = 0, g_needs_prepare = 1, g_text = "Prepare it once.";
    launcher_model_request_bios_path(m.get(), "new.bin");
    EXPECT_FALSE(m->bios_confirm_open);
    EXPECT_TRUE(m->bios_switch_pending);
    EXPECT_EQ(m->settings.bios_path, (dir / "new.bin").string());
    EXPECT_EQ(m->previous_bios_path, old_path);
    EXPECT_STREQ(m->bios_status_text, "Prepare it once.");
}

// Null means nothing blocks, otherwise the text is the reason. The faults pile up without being
// undone, which pins their order: a running job is reported before a missing image, and a missing
// image before a refused disc.
TEST_F(BiosPick, RegenBlockers) {
    auto bios_host_prepare = [](void*, const char*, VelmorLauncherCProgressFn, char*, size_t) { return 1; };
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/x.bin");
    m->bios_needs_prepare = true;
    EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.get()), nullptr) << "wizard off: nothing to say";
    m->setup_wizard_enabled = true;
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Generate is unavailable (project/SDK not found)");
    m->prepare_disc = [](const char*, char*, size_t, char*, size_t) { return 1; };
    EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.get()), nullptr);
    m->disc_status = 3;
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Disc image not accepted");
    std::snprintf(m->rom_size_text, 48, "--");
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Select a disc image first");
    m->job_running = true;
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Wait for the current job to finish");
    m->job_running = false;
    // The refused disc and the "--" size are still in place, yet the blocker goes away: a host
    // that prepares the BIOS itself does not need the disc.
    m->bios_prepare = bios_host_prepare;
    EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.get()), nullptr) << "prepared instead of regenerated";
    EXPECT_TRUE(launcher_model_bios_prepare_available(m.get()));
    EXPECT_STREQ(launcher_model_bios_prepare_title(nullptr), "Prepare this BIOS");
    EXPECT_STREQ(launcher_model_bios_prepare_button(m.get()), "Prepare BIOS");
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
    // Launching is refused while bios_blocks_play is true; the second answer is what tells a BIOS
    // problem from other reasons.
    EXPECT_FALSE(launcher_model_can_launch(m.get()));
    EXPECT_TRUE(launcher_model_bios_blocks_play(m.get())) << "Play stays enabled to open the prompt";
    launcher_model_bios_play_prompt(m.get());
    EXPECT_TRUE(m->bios_play_prompt_open);

    // The struct still carries the preparation flag and text from above, but a failed check
    // overrides them with its own message.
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
