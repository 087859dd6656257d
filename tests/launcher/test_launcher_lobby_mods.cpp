// "Lobby Mods" drawn in process on a headless ImGui context (panel_frames.h)
// over the scripted mod provider and the recording netplay table: the host's
// feature list (a toggle goes to the provider, then the plan is republished;
// a refusal lands in the status line), the guest's view of the host's plan
// (marks, statuses, the summary and warnings, the download buttons and their
// answers, the arrow of one row and the question before an installed mod is
// fetched again), and the close box and "Close".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_lobby.h"
#include "launcher/launcher_mod_commit.h"
#include "runtime/ui/imgui_compat.h"
#include "tests/launcher/panel_frames.h"
#include "tests/launcher/recording_netplay.h"
#include "tests/launcher/scripted_mod_provider.h"

namespace {

using Copy = ScriptedModProvider;

// The per-row download progress, by plan index (the recording table answers
// one value for every index).
std::vector<int> s_row_progress;
// An index past the end answers -1, the value of a row with no download, so a cleared
// s_row_progress means that nothing is being fetched. The sign is tested before the cast because a
// negative int turned into size_t would become a huge number.
int row_progress(void*, int index) {
    return index >= 0 && size_t(index) < s_row_progress.size() ? s_row_progress[size_t(index)] : -1;
}

// How many features the provider had switched when the plan was republished.
ScriptedModProvider* s_provider = nullptr;
// One entry per republish, holding the length of the provider's log at that moment. A single
// toggle in the right order leaves {1}; publishing before the provider had switched would leave
// {0}. That is how the tests see the order of two calls made to two separate fakes.
std::vector<size_t> s_push_after;
// Reads through s_provider, which points at a provider only while a LobbyModsFrames exists, so
// install this callback on that fixture's own table.
void push_caps(void*) { s_push_after.push_back(s_provider->enable_log.size()); }

// Holds the panel frames, the scripted provider, the recording table and the room snapshot for one
// test. The modal is handed pointers to these members on each frame, so a test changes a value in
// place and draws again to see the effect. The file-level statics are shared, so two of these must
// not be alive at the same time.
struct LobbyModsFrames {
    PanelFrames f;
    ScriptedModProvider mods;
    RecordingNetplay net;
    // Keeps the recording callback before the constructor body sets the slot to null. It must stay
    // declared after net, since members are initialised in declaration order and this one reads
    // net.table.
    decltype(net.table.lobby_mod_fetch) fetch_slot = net.table.lobby_mod_fetch;
    LobbyRoomSnapshot snap{};
    // The default room has no per-mod fetch and no progress callback; a test that needs either one
    // puts it back after construction. The status buffer and the vectors are cleared here because
    // they outlive a single test and would otherwise carry results over.
    explicit LobbyModsFrames(bool host) {
        // With no ini file, ImGui neither loads nor saves window positions, so one run cannot
        // change the layout of the next. This has to be set before the first frame is drawn.
        ImGui::GetIO().IniFilename = nullptr;
        f.gi.mods = &mods.table;
        f.init();
        f.m->lobby_mods_open = true;
        snap.local_is_host = host;
        g_mod_status[0] = '\0';
        s_row_progress.clear();
        s_push_after.clear();
        s_provider = &mods;
        net.table.lobby_mod_fetch = nullptr;  // this build has no per-mod fetch
        net.table.lobby_mod_progress = nullptr;
    }
    ~LobbyModsFrames() {
        g_mod_status[0] = '\0';
        s_provider = nullptr;
    }
    void body() { draw_lobby_mods_modal(f.m.get(), &f.theme, &net.table, &snap); }
    // More than one frame by default, because an ImGui window sizes itself from the content of the
    // frame before, and a popup opened in one frame may not be laid out until a later one.
    void draw(int n = 3) {
        f.draw([this] { body(); }, n);
    }
    void with_fetch_slot() { net.table.lobby_mod_fetch = fetch_slot; }
    bool shown(const std::string& label) const { return f.shown(label.c_str()); }
    // A fatal assertion leaves just this helper, not the test that called it. After a missed click
    // the test carries on, so its later failures may be mere consequences of the first one.
    void click(const std::string& label) {
        ASSERT_TRUE(f.click(label, [this] { body(); })) << label;
    }
    // Rests the mouse on the item for two frames (its tooltip is then drawn).
    void hover(const std::string& label) {
        // Looks up the rectangle recorded by an earlier draw, so the item must have been drawn
        // before it is hovered. The rectangle is read in full before draw() runs new frames.
        const LauncherUiItem* it = launcher_ui_test_find(label.c_str());
        ASSERT_NE(it, nullptr) << label;
        ImGui::GetIO().MousePos = ImVec2((it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2);
        draw(2);
    }
    // Adds the row and raises the count together so that the two agree. The order of calls gives
    // the plan index: the second mod planned is index 1, both for row_progress and in a recorded
    // "lobby_mod_fetch(1)".
    void plan(const VelmorLauncherCNetplayLobbyMod& mod) {
        net.add_row("lobby_mods_get", mod);
        ++net.ints["lobby_mods_count"];
    }
};

// The status argument goes into installed_version, the field the guest's row takes its reason text
// from, and host_runs goes into features, where a newline separates the lines.
VelmorLauncherCNetplayLobbyMod lobby_mod(const char* id, const char* version, const char* name, int installed,
                                         const char* status = "", int builtin = 0, const char* host_runs = "") {
    VelmorLauncherCNetplayLobbyMod m{};
    Copy::copy_text(m.id, id);
    Copy::copy_text(m.version, version);
    Copy::copy_text(m.name, name);
    m.installed = installed;
    Copy::copy_text(m.installed_version, status);
    m.builtin = builtin;
    Copy::copy_text(m.features, host_runs);
    return m;
}

// ---- Host ------------------------------------------------------------------------------------

TEST(LauncherLobbyMods, HostTogglesAFeatureThenRepublishesThePlan) {
    LobbyModsFrames u(true);
    u.mods.add_package("fx", "1.2", "Effects");
    u.mods.add_package("bare", "0.1");
    // Each reference from add_feature is used up before the next add_feature call. Keep that
    // order: adding to a growing container may move its elements and leave an older reference
    // dangling.
    ScriptedModProvider::Feature& bloom = u.mods.add_feature("fx", "bloom");
    Copy::copy_text(bloom.record.name, "Bloom");
    Copy::copy_text(bloom.record.package_name, "Effects");
    Copy::copy_text(bloom.record.package_version, "1.2");
    bloom.record.has_note = 1;
    Copy::copy_text(bloom.record.note, "Conflicts with CRT glow");
    // This feature starts enabled, which matters twice: its option row is listed, and the click
    // near the end of the test is an attempt to switch it off.
    ScriptedModProvider::Feature& crt = u.mods.add_feature("bare", "crt", 0, 1);
    Copy::copy_text(crt.record.package_version, "0.1");
    crt.record.option_count = 1;
    ScriptedModProvider::Option glow;
    Copy::copy_text(glow.record.id, "glow");
    Copy::copy_text(glow.record.label, "Glow");
    Copy::copy_text(glow.record.value, "false");
    crt.options.push_back(glow);
    u.mods.add_feature("fx", "debug_hud", 1);  // concealed while the provider enforces it
    u.mods.table.hide_hidden_features = 1;
    u.net.table.push_match_caps_cb = push_caps;

    u.draw();
    EXPECT_TRUE(u.shown("Everyone in this lobby runs the mods you pick here."));
    EXPECT_TRUE(u.shown("en:fx/bloom"));
    EXPECT_TRUE(u.shown("en:bare/crt"));
    EXPECT_FALSE(u.shown("en:fx/debug_hud"));
    EXPECT_TRUE(u.shown("!"));
    EXPECT_TRUE(u.shown("(Effects 1.2)"));
    EXPECT_TRUE(u.shown("(bare 0.1)"));  // no package name: its id
    EXPECT_TRUE(u.shown("Glow"));        // the options of an enabled feature
    u.hover("!");
    EXPECT_TRUE(u.shown("Conflicts with CRT glow"));

    // On: the provider first, then the plan, then the files it needs.
    const int asked = u.mods.calls["feature_resource_count"];
    u.click("en:fx/bloom");
    EXPECT_EQ(u.mods.enable_log, std::vector<std::string>({"fx/bloom=1"}));
    EXPECT_EQ(s_push_after, std::vector<size_t>({1}));
    // Compares against a count taken just before the click, since drawing may ask for resources
    // too. The exact number is left open; what matters is that enabling asks for more.
    EXPECT_GT(u.mods.calls["feature_resource_count"], asked);
    // Off: republished, no files asked for.
    const int asked_on = u.mods.calls["feature_resource_count"];
    u.click("en:fx/bloom");
    EXPECT_EQ(u.mods.enable_log.back(), "fx/bloom=0");
    // The second entry is 2 because both toggles, on and then off, were in the provider's log when
    // the plan went out again.
    EXPECT_EQ(s_push_after, std::vector<size_t>({1, 2}));
    EXPECT_EQ(u.mods.calls["feature_resource_count"], asked_on);
    EXPECT_STREQ(g_mod_status, "");

    // A refusal: the provider's reason in the status line, nothing published.
    u.mods.fail_next("feature_enable", "Locked while the room plays");
    u.click("en:bare/crt");
    EXPECT_STREQ(g_mod_status, "Locked while the room plays");
    // Still the two earlier publishes, so the refused toggle added none.
    EXPECT_EQ(s_push_after.size(), 2u);
    u.draw();
    EXPECT_TRUE(u.shown("Locked while the room plays"));
    // Index 1 is bare/crt, the second feature added. It is still on, so the refusal left the
    // provider's state as it was.
    EXPECT_TRUE(u.mods.features[1].record.enabled);
}

TEST(LauncherLobbyMods, HostWithoutFeaturesAndTheCloseControls) {
    LobbyModsFrames u(true);
    u.draw();
    EXPECT_TRUE(u.shown("No mod features installed."));
    u.click("Close");
    EXPECT_FALSE(u.f.m->lobby_mods_open);
    u.draw();
    EXPECT_FALSE(u.shown("Close"));  // closed stays closed

    // The close box clears the flag as well.
    u.f.m->lobby_mods_open = true;
    // Brings the window back before it is measured, so that Pos and Size belong to the reopened
    // modal.
    u.draw();
    ASSERT_TRUE(u.shown("Close"));
    ImGuiWindow* w = ImGui::FindWindowByName("Lobby Mods");
    ASSERT_NE(w, nullptr);
    const float pad = ImGui::GetStyle().FramePadding.y;
    const float size = ImGui::GetFontSize();
    // ImGui puts the close box at the right end of the title bar.
    const ImVec2 at(w->Pos.x + w->Size.x - ImGui::GetStyle().FramePadding.x - size * 0.5f,
                    w->Pos.y + pad + size * 0.5f);
    ImGuiIO& io = ImGui::GetIO();
    // Phase 0 rests the mouse on the box, phase 1 presses and phase 2 releases. An ImGui button
    // needs to be hovered before the press and fires on the release, so each step gets a frame of
    // its own.
    for (int phase = 0; phase < 3; ++phase) {
        io.MousePos = at;
        io.MouseDown[0] = phase == 1;
        u.draw(1);
    }
    EXPECT_FALSE(u.f.m->lobby_mods_open);
}

// ---- Guest -----------------------------------------------------------------------------------

TEST(LauncherLobbyMods, GuestPlanRowsShowTheirMarkAndStatus) {
    LobbyModsFrames u(false);
    // The sole feature of this package is concealed, so the plan row with the same id must be left
    // out of the guest's list even though the host sent it.
    u.mods.add_package("hidden_pkg", "1.0");
    u.mods.add_feature("hidden_pkg", "only", 1);
    u.mods.table.hide_hidden_features = 1;
    struct Row {
        VelmorLauncherCNetplayLobbyMod mod;
        int progress;
        const char* mark;    // null: the row is not listed
        const char* detail;  // the dim text after the name
    } rows[] = {
        {lobby_mod("hud", "1.0", "HUD", 1), -1, "OK", "1.0"},
        {lobby_mod("maps", "2.0", "Maps", 0), -1, "--", "2.0  \xE2\x80\x94 not installed"},
        {lobby_mod("tex", "3.0", "Textures", 0, "version mismatch"), -1, "--", "3.0  \xE2\x80\x94 version mismatch"},
        {lobby_mod("snd", "4.0", "Sound", 0, "version mismatch"), -2, "--", "4.0  \xE2\x80\x94 download failed"},
        {lobby_mod("core", "5.0", "Core", 1, "", 1), -1, "OK", "5.0  [built-in]"},
        {lobby_mod("dump", "6.0", "", 0, "does not match your game image"), -1, "--",
         "6.0  \xE2\x80\x94 does not match your game image"},
        {lobby_mod("hidden_pkg", "1.0", "Hidden", 1), -1, nullptr, nullptr},
    };
    // The progress is pushed in step with the plan row, so both share an index. For "snd", at
    // index 3, the -2 turns the detail into "download failed" in place of the status text the row
    // carries.
    for (const Row& r : rows) {
        u.plan(r.mod);
        s_row_progress.push_back(r.progress);
    }
    u.net.table.lobby_mod_progress = row_progress;
    // Matches the four rows with installed 0: maps, tex, snd and dump. The number is set by hand
    // and must be changed along with the rows.
    u.net.ints["lobby_mods_missing"] = 4;
    u.draw();
    EXPECT_TRUE(u.shown("The host picks this lobby's mods. You will run this set when the match starts."));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mod.id);
        // Both marks are checked for each row. An installed row must show OK and not --, and a row
        // with a null mark must show neither.
        EXPECT_EQ(u.shown(std::string("mark:") + r.mod.id + "=OK"), r.mark && !std::strcmp(r.mark, "OK"));
        EXPECT_EQ(u.shown(std::string("mark:") + r.mod.id + "=--"), r.mark && !std::strcmp(r.mark, "--"));
        if (r.detail) {
            EXPECT_TRUE(u.shown(r.detail));
        }
    }
    EXPECT_TRUE(u.shown("dump"));  // a mod without a name goes by its id
    EXPECT_FALSE(u.shown("Hidden"));
    EXPECT_TRUE(u.shown("4 mod(s) unavailable. The match cannot start until they are."));
    // Brought on by the "dump" row, the one whose status speaks of the game image; a plain version
    // mismatch gets no such warning text.
    EXPECT_TRUE(u.shown("One or more mods target a different dump of this game than yours. Downloading will not help "
                        "\xE2\x80\x94 the host and you need the same disc image."));
    EXPECT_FALSE(u.shown("You have every mod this lobby needs."));
}

TEST(LauncherLobbyMods, GuestRowsShowHostRunsLinesProgressAndTheArrowTooltips) {
    LobbyModsFrames u(false);
    // Two features separated by a newline, which must come out as two "host runs:" lines.
    u.plan(lobby_mod("hud", "1.0", "HUD", 1, "", 0, "minimap\nclock"));
    u.plan(lobby_mod("maps", "2.0", "Maps", 0));
    u.plan(lobby_mod("tex", "3.0", "Textures", 0));
    // Index 2 is "tex" at 40 percent. The -1 entries leave the other two rows with their arrows.
    s_row_progress = {-1, -1, 40};
    u.net.table.lobby_mod_progress = row_progress;
    u.net.ints["lobby_mods_missing"] = 2;
    u.net.ints["lobby_mods_can_download"] = 1;
    u.draw();
    EXPECT_TRUE(u.shown("host runs: minimap"));
    EXPECT_TRUE(u.shown("host runs: clock"));
    EXPECT_TRUE(u.shown("get:hud"));
    EXPECT_TRUE(u.shown("get:maps"));
    EXPECT_FALSE(u.shown("get:tex"));  // downloading: the progress box instead
    u.hover("progress:tex");
    EXPECT_TRUE(u.shown("Downloading\xE2\x80\xA6 40%"));
    u.hover("get:hud");
    EXPECT_TRUE(u.shown("Get HUD 1.0 from the host again (replaces your copy \xE2\x80\x94 use this if the mod is not "
                        "working)"));
    u.hover("get:maps");
    EXPECT_TRUE(u.shown("Download Maps 2.0 from the host"));
    // The arrow stays in the row when downloads are off; it is the tooltip that changes to say so.
    u.net.ints["lobby_mods_can_download"] = 0;
    u.draw();
    u.hover("get:maps");
    EXPECT_TRUE(u.shown("Maps 2.0 cannot be downloaded from the host in this build"));
}

TEST(LauncherLobbyMods, GuestSummaryFollowsTheCountsAndTheTransfer) {
    // In transfer, -1 means none, 50 is one under way and 100 is a finished one, which brings
    // "Download All" back. The lists also rely on whole-label matching: "Download" must be hidden
    // while "Download All" is shown.
    struct Case {
        const char* name;
        int count, missing, can_download, transfer;
        const char* failed;  // the transfer's failure text, null: none
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {"no plan", 0, 0, 1, -1, nullptr, {"The host has not enabled any mods \xE2\x80\x94 vanilla match."},
         {"You have every mod this lobby needs.", "Download", "Download All"}},
        {"all installed", 1, 0, 1, -1, nullptr, {"You have every mod this lobby needs."},
         {"Download", "Download All", "The host has not enabled any mods \xE2\x80\x94 vanilla match."}},
        {"one missing", 2, 1, 1, -1, nullptr,
         {"Download", "1 mod(s) unavailable. The match cannot start until they are.",
          "Download All fetches the 1 missing mod(s) one after another; the arrow beside a row fetches just that "
          "one. Downloading runs the host's code on your machine \xE2\x80\x94 only accept mods from a host you "
          "trust."},
         {"Download All", "Cancel"}},
        {"two missing", 2, 2, 1, -1, nullptr, {"Download All"}, {"Download", "Cancel"}},
        {"transfer running", 2, 2, 1, 50, nullptr, {"Cancel", "##lobby_mods_transfer"}, {"Download All"}},
        {"transfer done", 2, 2, 1, 100, nullptr, {"Download All"}, {"Cancel"}},
        {"no downloads", 2, 2, 0, -1, nullptr,
         {"This build cannot download mods from the host yet. Install them yourself to play. You can stay in the "
          "lobby \xE2\x80\x94 the match simply will not start until every player has them."},
         {"Download All", "Cancel"}},
        {"failed transfer", 2, 2, 1, -1, "the host closed the transfer",
         {"Transfer failed: the host closed the transfer"}, {}},
        {"failure without a text", 2, 2, 1, -1, "", {}, {"Transfer failed: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LobbyModsFrames u(false);
        // The first c.missing rows are not installed and the rest are. With count 2 and missing 1,
        // "a" gets 0 and "b" gets 1.
        for (int i = 0; i < c.count; ++i) u.plan(lobby_mod(i ? "b" : "a", "1.0", i ? "B" : "A", i >= c.missing));
        u.net.ints["lobby_mods_missing"] = c.missing;
        u.net.ints["lobby_mods_can_download"] = c.can_download;
        u.net.ints["mod_xfer_progress"] = c.transfer;
        // A null leaves the table's failure answer untouched, while an empty text still reports a
        // failure. The last case needs that difference: a failure with no reason must not draw a
        // bare "Transfer failed: " line.
        if (c.failed) {
            u.net.texts["mod_xfer_failed"] = c.failed;
            u.net.ints["mod_xfer_failed"] = 1;
        }
        u.draw();
        for (const std::string& s : c.shown) EXPECT_TRUE(u.shown(s)) << s;
        for (const std::string& s : c.hidden) EXPECT_FALSE(u.shown(s)) << s;
    }
}

TEST(LauncherLobbyMods, GuestDownloadAllAndCancelReportTheServicesAnswer) {
    const char* refused =
        "The download did not start. Leave and re-join to be offered these mods, or install them yourself.";
    struct Case {
        const char* name;
        bool slot;
        int answer;
        const char* status;
    } cases[] = {
        {"started", true, 0, ""},
        {"refused", true, -1, refused},
        {"no slot", false, 0, refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LobbyModsFrames u(false);
        u.plan(lobby_mod("a", "1.0", "A", 0));
        u.plan(lobby_mod("b", "1.0", "B", 0));
        u.net.ints["lobby_mods_missing"] = 2;
        u.net.ints["lobby_mods_can_download"] = 1;
        u.net.ints["mod_xfer_progress"] = -1;
        u.net.ints["lobby_mods_download"] = c.answer;
        if (!c.slot) u.net.table.lobby_mods_download = nullptr;
        // Seeded so that the empty status expected of a started download proves the old line was
        // cleared, not merely that nothing was written.
        std::strcpy(g_mod_status, "an older line");
        u.draw();
        u.click("Download All");
        EXPECT_STREQ(g_mod_status, c.status);
        // A refusal also counts one call, so the click does not try again by itself. Without the
        // slot there is nothing to call, yet the player reads the same refusal text.
        EXPECT_EQ(count_calls(u.net, "lobby_mods_download()"), c.slot ? 1 : 0);
    }
    LobbyModsFrames u(false);
    u.plan(lobby_mod("a", "1.0", "A", 0));
    u.net.ints["lobby_mods_missing"] = 1;
    u.net.ints["lobby_mods_can_download"] = 1;
    // Zero is already a running transfer, so "Cancel" must be there from the first moment and not
    // just once some progress has been made.
    u.net.ints["mod_xfer_progress"] = 0;
    u.draw();
    u.click("Cancel");
    EXPECT_EQ(count_calls(u.net, "mod_xfer_cancel()"), 1);
}

// Zero means started and -2 means another download is running. The 3 stands for any other answer,
// which must read like a failed start, as a missing slot does.
TEST(LauncherLobbyMods, TheArrowFetchesOneModAndAsksBeforeReplacingAnInstalledOne) {
    const std::string already = "Already downloading \xE2\x80\x94 let it finish, then get Maps.";
    const std::string no_start = "Could not start the download for Maps.";
    struct Case {
        const char* name;
        bool slot;
        int answer;
        std::string status;
    } cases[] = {
        {"this build", false, 0, no_start},
        {"started", true, 0, ""},
        {"already running", true, -2, already},
        {"refused", true, 3, no_start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LobbyModsFrames u(false);
        u.plan(lobby_mod("hud", "1.0", "HUD", 1));
        u.plan(lobby_mod("maps", "2.0", "Maps", 0));
        u.net.ints["lobby_mods_missing"] = 1;
        u.net.ints["lobby_mods_can_download"] = 1;
        if (c.slot) {
            u.with_fetch_slot();
            u.net.ints["lobby_mod_fetch"] = c.answer;
        }
        std::strcpy(g_mod_status, "an older line");
        u.draw();
        u.click("get:maps");  // not installed: no question
        EXPECT_FALSE(u.shown("Get again"));
        EXPECT_EQ(std::string(g_mod_status), c.status);
        // "maps" was planned second, so its arrow must pass index 1.
        EXPECT_EQ(count_calls(u.net, "lobby_mod_fetch(1)"), c.slot ? 1 : 0);
    }

    // An installed mod: the question comes first, with or without the slot.
    for (bool slot : {false, true}) {
        SCOPED_TRACE(slot ? "with the per-mod slot" : "without it");
        LobbyModsFrames u(false);
        u.plan(lobby_mod("hud", "1.0", "HUD", 1));
        u.net.ints["lobby_mods_can_download"] = 1;
        if (slot) u.with_fetch_slot();
        u.draw();
        u.click("get:hud");
        // The click opens the question; these further frames let it be drawn before its text is
        // looked for.
        u.draw();
        EXPECT_TRUE(u.shown("HUD 1.0 is already installed. Getting it again replaces your copy with the host's."));
        EXPECT_FALSE(called(u.net, "lobby_mod_fetch("));
        EXPECT_STREQ(g_mod_status, "");
        // ImGui hides what follows "##" but keeps it in the item's id, which sets this button
        // apart from the "Cancel" of a running transfer.
        u.click("Cancel##refetch");
        u.draw();
        EXPECT_FALSE(u.shown("Get again"));
        EXPECT_FALSE(called(u.net, "lobby_mod_fetch("));
        EXPECT_STREQ(g_mod_status, "");
        // Asks a second time to show that cancelling left nothing behind: the question opens again
        // and can now be accepted.
        u.click("get:hud");
        u.draw();
        u.click("Get again");
        EXPECT_EQ(count_calls(u.net, "lobby_mod_fetch(0)"), slot ? 1 : 0);
        EXPECT_STREQ(g_mod_status, slot ? "" : "Could not start the download for HUD.");
    }
}

// The answer fetches the mod the question named, wherever the plan now has
// it, and nothing when the host dropped it meanwhile.
TEST(LauncherLobbyMods, TheAnswerToTheQuestionFollowsThePlan) {
    // Here "hud" is index 0 when the question opens. The plan then changes underneath it, so an
    // index remembered from the click would name the wrong mod.
    LobbyModsFrames u(false);
    u.plan(lobby_mod("hud", "1.0", "HUD", 1));
    u.net.ints["lobby_mods_can_download"] = 1;
    u.with_fetch_slot();
    u.draw();
    u.click("get:hud");
    u.draw();
    ASSERT_TRUE(u.shown("Get again"));
    // The host puts another mod first while the question is open: a second
    // recording table answers for the changed room.
    RecordingNetplay moved;
    moved.add_row("lobby_mods_get", lobby_mod("maps", "2.0", "Maps", 1));
    moved.add_row("lobby_mods_get", lobby_mod("hud", "1.0", "HUD", 1));
    moved.ints["lobby_mods_count"] = 2;
    moved.ints["lobby_mods_can_download"] = 1;
    // The callbacks stay the same and just the object they work on is swapped, so the next frame
    // reads the new plan and later calls are logged in moved.
    u.net.table.user = &moved;
    u.click("Get again");
    // "hud" now sits at index 1. A fetch of index 0 would have brought "maps" instead, a mod the
    // player was never asked about.
    EXPECT_EQ(count_calls(moved, "lobby_mod_fetch(1)"), 1);
    EXPECT_FALSE(called(moved, "lobby_mod_fetch(0)"));

    // Dropped from the plan: nothing is fetched.
    moved.calls.clear();
    u.click("get:hud");
    u.draw();
    ASSERT_TRUE(u.shown("Get again"));
    RecordingNetplay dropped;
    dropped.add_row("lobby_mods_get", lobby_mod("maps", "2.0", "Maps", 1));
    dropped.ints["lobby_mods_count"] = 1;
    // Swapped while the question is still open, so the answer finds no "hud" in the plan. It ends
    // in the status line used for a download that cannot start.
    u.net.table.user = &dropped;
    u.click("Get again");
    EXPECT_FALSE(called(dropped, "lobby_mod_fetch("));
    EXPECT_STREQ(g_mod_status, "Could not start the download for HUD.");
    // moved and dropped are destroyed before u, so the table is pointed back at u's own member and
    // does not keep the address of a dead object.
    u.net.table.user = &u.net;
}

}  // namespace
