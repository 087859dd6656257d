// The Mods screens drawn in process on a headless ImGui context over the
// scripted mod provider: the features page (order, search, empty texts,
// hidden features, "Disable all", the selection), the packages page
// (versions, removal, switches, author links, search), the option editors,
// the files a feature needs with their buttons and links, and Quick Mods.
// Clicks move the mouse onto an item the widget kit recorded in the last
// frame and press and release it over two more frames.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_imgui.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/launcher_theme.h"
#include "runtime/platform/sdl3_layer.h"
#include "tests/launcher/dialog_standins.h"
#include "tests/launcher/scripted_mod_provider.h"

namespace {

using Copy = ScriptedModProvider;

// One test's whole setup: a context, a theme, a provider and a model. A test fills mods, calls
// init(), draws with features(), packages() or draw(), and then looks up or clicks recorded
// labels. gi and g_th point at members of this object, so it must not be copied or moved while in
// use.
struct ModsFrames {
    ImGuiContext* ctx;
    LauncherTheme theme{};
    ScriptedModProvider mods;
    std::unique_ptr<LauncherModel> m{new LauncherModel};
    VelmorLauncherCGameInfo gi{};
    ModsFrames() {
        ctx = ImGui::CreateContext();
        // Keeps ImGui from loading or writing a layout file, so one run cannot influence the next
        // through saved window positions. It has to be set before the first frame, when ImGui
        // would load that file.
        ImGui::GetIO().IniFilename = nullptr;
        launcher_theme_by_name(&theme, "psx");
        g_th = &theme;
        // No renderer backend exists here to prepare the font atlas, and a frame cannot be laid
        // out without one.
        ImGui::GetIO().Fonts->Build();
        // Turns on the item recording that find(), click() and row_order() read.
        launcher_ui_test_set(true);
        gi.title = "Mods";
        gi.platform_name = "PLAYSTATION";
        gi.platform_tag = "psx";
        gi.max_players = 2;
        // The model works on the provider's table itself. Tests may change a flag or null a slot
        // after init(), and the next frame follows.
        gi.mods = &mods.table;
        g_mod_status[0] = '\0';
    }
    ~ModsFrames() {
        launcher_ui_test_set(false);
        // Removes a handler that a link test may have installed, so that later tests do not write
        // into its log. For the other tests this does nothing.
        sdl3::SetOpenURLHandlerForTest(nullptr);
        g_th = nullptr;
        g_mod_status[0] = '\0';
        ImGui::DestroyContext(ctx);
    }
    // The model over the provider, with an accepted disc so the Mods view may open.
    void init() {
        launcher_model_init(m.get(), nullptr, &gi, nullptr);
        // gi names no disc, so the state that a chosen and accepted one would leave is written in
        // after initialisation. Without it the Mods view may not open and changes to features are
        // refused.
        m->rom_set = true;
        std::snprintf(m->rom_path, sizeof m->rom_path, "%s", "/games/demo.cue");
        m->disc_status = 1;
    }
    // Draws n complete frames, calling body once in each, so a body must bear repetition. Two is
    // the default because ImGui settles sizes and reacts to changed state a frame late.
    void draw(const std::function<void()>& body, int n = 2) {
        for (int i = 0; i < n; ++i) {
            launcher_ui_test_frame_begin();
            ImGuiIO& io = ImGui::GetIO();
            // Normally a platform backend supplies the display size and the frame time. Without a
            // window they must be given here before NewFrame(), which requires a frame time above
            // zero.
            io.DisplaySize = ImVec2(1240, 900);
            io.DeltaTime = 1.0f / 60;
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1240, 900));
            ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
            body();
            ImGui::End();
            ImGui::Render();
        }
        // Called once more after the last frame so that its items count as the finished frame. The
        // lookups after draw() read that frame, not a half-recorded one.
        launcher_ui_test_frame_begin();
    }
    void features() {
        draw([&] { draw_mod_features(m.get(), &theme); });
    }
    void packages() {
        draw([&] { draw_mod_packages(m.get(), &theme); });
    }
    const LauncherUiItem* find(const std::string& label) const { return launcher_ui_test_find(label.c_str()); }
    bool shown(const std::string& label) const { return find(label) != nullptr; }
    // Presses and releases the item at its centre (after a move onto it).
    void click(const std::string& label, const std::function<void()>& body) {
        const LauncherUiItem* it = find(label);
        // This ASSERT only leaves click(), not the calling test. A missing label marks the test as
        // failed, and its remaining checks still run without the click having happened.
        ASSERT_NE(it, nullptr) << label;
        // The centre is worked out before any new frame is drawn, because press_at() records the
        // items anew and the pointer should not be used after that.
        const ImVec2 at((it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2);
        press_at(at, body);
    }
    void press_at(ImVec2 at, const std::function<void()>& body) {
        ImGuiIO& io = ImGui::GetIO();
        // Phase 0 moves the mouse, phase 1 holds the button down and phase 2 releases it. Each
        // needs its own frame: ImGui has to see the item hovered before the press, and a button
        // acts on release. Afterwards the recorded items are those of the release frame.
        for (int phase = 0; phase < 3; ++phase) {
            io.MousePos = at;
            io.MouseDown[0] = phase == 1;
            draw(body, 1);
        }
    }
    void type(const char* text, const std::function<void()>& body) {
        for (const char* c = text; *c; ++c) {
            // Sends one character per frame to whichever field has the focus, so a click on the
            // field must come first. The cast suits ASCII text; bytes of a UTF-8 sequence would
            // arrive as separate characters.
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
            draw(body, 1);
        }
    }
    std::vector<std::string> row_order() const {
        std::vector<std::string> out;
        // Items are recorded as they are drawn, so this gives the rows from top to bottom.
        // "row:p1/a" becomes "p1/a", and headings and buttons are passed over.
        for (const LauncherUiItem& it : launcher_ui_test_items())
            if (it.label.rfind("row:", 0) == 0) out.push_back(it.label.substr(4));
        return out;
    }
};

// Adds a feature with a name and group and returns the provider's own record, so the caller can
// set further fields in place. The tests use the reference at once, before adding another feature.
VelmorLauncherCModFeature& feature(ScriptedModProvider& s, const char* package, const char* id, const char* name,
                                   const char* group = "") {
    VelmorLauncherCModFeature& f = s.add_feature(package, id).record;
    Copy::copy_text(f.name, name);
    Copy::copy_text(f.group, group);
    return f;
}

// The identifier doubles as the label, so tests click an option by its id. Range, step and the
// disabled flag stay zero until a test sets them. The tests use kind 0 for a switch and 2 for a
// whole number.
VelmorLauncherCModOption option(const char* id, int kind, const char* value) {
    VelmorLauncherCModOption o{};
    Copy::copy_text(o.id, id);
    Copy::copy_text(o.label, id);
    Copy::copy_text(o.value, value);
    o.kind = kind;
    return o;
}

// ---- Features page -----------------------------------------------------------------

TEST(ModFeaturesPage, OrderByGroupNamePackageAndIdWithTheGeneralGroupFirst) {
    ModsFrames f;
    // Added in an order unlike the expected one. The feature without a group comes first, under
    // "General", then Audio before Camera. The three called "Same" are told apart by package, p1
    // before p2, and then by id, a before c.
    feature(f.mods, "p1", "z", "Zoom", "Camera");
    feature(f.mods, "p2", "b", "Same", "Audio");
    feature(f.mods, "p1", "c", "Same", "Audio");
    feature(f.mods, "p1", "a", "Same", "Audio");
    feature(f.mods, "p3", "g", "Plain");
    f.init();
    f.features();
    EXPECT_EQ(f.row_order(), (std::vector<std::string>{"p3/g", "p1/a", "p1/c", "p2/b", "p1/z"}));
    ASSERT_TRUE(f.shown("General"));
    ASSERT_TRUE(f.shown("Audio"));
    // row_order() holds no headings, so their order is checked by their height on the page.
    EXPECT_LT(f.find("General")->y0, f.find("Audio")->y0);
    EXPECT_LT(f.find("Audio")->y0, f.find("Camera")->y0);
}

TEST(ModFeaturesPage, SearchHaystackCoversEveryFieldAndTheStabilityWord) {
    VelmorLauncherCModFeature x{};
    Copy::copy_text(x.name, "Fast Loading");
    Copy::copy_text(x.id, "fast-load");
    Copy::copy_text(x.group, "Speed");
    Copy::copy_text(x.author, "Jo Doe");
    Copy::copy_text(x.description, "Shorter waits");
    Copy::copy_text(x.package_name, "Loader Pack");
    Copy::copy_text(x.package_id, "psx.loader");
    Copy::copy_text(x.note, "Clashes with Disc Speed");
    x.state = 1;
    // A search is one phrase compared without letter case, not a set of words. "loading speed"
    // fails although both words occur, since they do not stand together. State 1 adds
    // "experimental" to the searched text, which is why "developer" fails until the state changes.
    struct Case {
        const char* search;
        bool match;
    } cases[] = {{"", true},          {"fast loading", true}, {"FAST-LOAD", true}, {"speed", true},
                 {"jo doe", true},    {"waits", true},        {"loader pack", true}, {"psx.loader", true},
                 {"clashes", true},   {"experimental", true}, {"developer", false}, {"loading speed", false},
                 {"zzz", false}};
    for (const Case& c : cases) EXPECT_EQ(mod_feature_matches(c.search, &x), c.match) << c.search;
    // The stability word follows the state, so the old word must stop matching. "develop" shows
    // that part of the word is enough.
    x.state = 2;
    EXPECT_TRUE(mod_feature_matches("develop", &x));
    EXPECT_FALSE(mod_feature_matches("experimental", &x));
}

TEST(ModFeaturesPage, EmptyTextsAndTheDetailOfTheSelectionWhileNothingMatches) {
    ModsFrames f;
    f.init();
    f.features();
    EXPECT_TRUE(f.shown("No mod features installed."));
    EXPECT_TRUE(f.shown("Install or select a feature to configure it."));

    ModsFrames g;
    feature(g.mods, "p1", "a", "Alpha");
    feature(g.mods, "p1", "b", "Beta");
    g.init();
    // The index refers to the provider's list, where "Beta" is second. The filter hides rows but
    // must not move the selection, otherwise clearing the search would leave the user on another
    // feature.
    g.m->selected_feature = 1;
    std::snprintf(g.m->mod_search, sizeof g.m->mod_search, "%s", "nothing like it");
    g.features();
    EXPECT_TRUE(g.shown("No matching features."));
    EXPECT_FALSE(g.shown("No mod features installed."));
    EXPECT_EQ(g.m->selected_feature, 1);
    EXPECT_TRUE(g.shown("Beta"));  // the detail pane's heading
    EXPECT_TRUE(g.row_order().empty());
}

TEST(ModFeaturesPage, HiddenEnabledFeatureStaysListedUnlessHiddenOnesAreHidden) {
    ModsFrames f;
    f.mods.add_feature("p1", "shown");
    // The last two arguments are the hidden and enabled flags. A hidden feature that is on stays
    // in the list, so it can still be turned off, while one that is hidden and off is left out.
    f.mods.add_feature("p1", "hidden-on", 1, 1);
    f.mods.add_feature("p1", "hidden-off", 1, 0);
    f.init();
    f.features();
    EXPECT_EQ(f.row_order(), (std::vector<std::string>{"p1/hidden-on", "p1/shown"}));
    f.mods.table.hide_hidden_features = 1;
    f.features();
    EXPECT_EQ(f.row_order(), (std::vector<std::string>{"p1/shown"}));
}

TEST(ModFeaturesPage, DisableAllSkipsConcealedFeaturesAndRollsBackOnAFailure) {
    ModsFrames f;
    f.mods.add_feature("p1", "a", 0, 1);
    f.mods.add_feature("p1", "secret", 1, 1);
    f.mods.add_feature("p1", "b", 0, 1);
    f.mods.add_feature("p1", "off", 0, 0);
    f.mods.table.hide_hidden_features = 1;
    f.init();
    f.features();
    // Pressed through the page, so the button and the rule behind it are both covered. "off" is
    // missing from the log because only listed features that are on are asked to change.
    f.click("Disable all", [&] { draw_mod_features(f.m.get(), &f.theme); });
    EXPECT_EQ(f.mods.enable_log, (std::vector<std::string>{"p1/a=0", "p1/b=0"}));
    EXPECT_EQ(f.mods.features[1].record.enabled, 1);  // concealed: untouched
    EXPECT_STREQ(g_mod_status, "All mod features disabled. Changes apply on PLAY.");

    // Five on; the third refuses: the first two are turned on again, the
    // last two never asked, the provider's reason shown.
    ModsFrames g;
    for (const char* id : {"f1", "f2", "f3", "f4", "f5"}) g.mods.add_feature("p1", id, 0, 1);
    g.init();
    // Two calls pass and the third is refused. The refused call is logged as well, and the calls
    // that undo the first two go through, latest first: f2 and then f1.
    g.mods.fail_after("feature_enable", 2, "f3 is held by another mod");
    mod_disable_all(g.m.get());
    EXPECT_EQ(g.mods.enable_log, (std::vector<std::string>{"p1/f1=0", "p1/f2=0", "p1/f3=0", "p1/f2=1", "p1/f1=1"}));
    for (const auto& x : g.mods.features) EXPECT_EQ(x.record.enabled, 1) << x.record.id;
    EXPECT_STREQ(g_mod_status, "f3 is held by another mod");

    // A feature that cannot be read changes nothing.
    g.mods.enable_log.clear();
    // Even the features that could be read are left alone, so the records are all fetched before
    // the first switch is attempted.
    g.mods.fail_read("feature_get", 3);
    g.mods.error_text = "read failed";
    mod_disable_all(g.m.get());
    EXPECT_TRUE(g.mods.enable_log.empty());
    EXPECT_STREQ(g_mod_status, "read failed");
}

TEST(ModFeaturesPage, SelectionNoLongerListedMovesToTheFirstRow) {
    ModsFrames f;
    feature(f.mods, "p1", "z", "Zed");
    feature(f.mods, "p1", "a", "Alpha");
    f.mods.add_feature("p1", "gone", 1, 0);  // hidden and off: not listed
    f.init();
    // Selection is kept as an index into the provider's list, not as a row number. Index 2 is not
    // listed, so the first row takes over; that row is "Alpha", whose index is 1, not 0.
    f.m->selected_feature = 2;
    f.features();
    EXPECT_EQ(f.m->selected_feature, 1);  // "Alpha", the first row, is index 1
    f.m->selected_feature = 7;            // past the end: clamped, then not listed either
    f.features();
    EXPECT_EQ(f.m->selected_feature, 1);
}

TEST(ModFeaturesPage, RowSwitchTurnsTheFeatureOnAndAsksForItsMissingFiles) {
    ModsFrames f;
    f.mods.add_feature("p1", "pack");
    // Adds a file entry without a path to the feature. Only "folder" and "image" are required, so
    // "extra" between them must not lead to a request.
    const auto resource = [&](const char* id, const char* kind, int required) {
        VelmorLauncherCModResource r{};
        Copy::copy_text(r.id, id);
        Copy::copy_text(r.label, id);
        Copy::copy_text(r.kind, kind);
        r.required = required;
        f.mods.features[0].resources.push_back(r);
    };
    resource("folder", "directory", 1);
    resource("extra", "file", 0);
    resource("image", "iso", 1);
    f.init();
    f.features();
    {
        // One request per missing required file, one after the other,
        // through a stand-in desktop dialog that answers at once.
        DialogStandins dialogs;
        // One answer serves every request made while this object lives. Both required files
        // therefore get the same path, and the log tells them apart by id.
        dialogs.answer("/tmp/chosen");
        f.click("enabled:p1/pack", [&] { draw_mod_features(f.m.get(), &f.theme); });
    }
    EXPECT_EQ(f.mods.enable_log, (std::vector<std::string>{"p1/pack=1"}));
    EXPECT_EQ(f.mods.resource_log,
              (std::vector<std::string>{"p1/pack/folder=/tmp/chosen", "p1/pack/image=/tmp/chosen"}));
    // Each step writes the status line, so what remains is the message of the last file and not
    // the one about turning the feature on.
    EXPECT_STREQ(g_mod_status, "image selected. Changes apply on PLAY.");

    // While the Mods view may not open, nothing changes.
    f.m->job_running = true;
    f.mods.enable_log.clear();
    f.mods.error_text = "busy";
    change_mod_feature(f.m.get(), &f.mods.features[0].record, false);
    EXPECT_TRUE(f.mods.enable_log.empty());
    EXPECT_STREQ(g_mod_status, "busy");
}

// ---- Packages page ---------------------------------------------------------------------

TEST(ModPackagesPage, VersionComboOnlyWithMoreThanOneVersion) {
    ModsFrames f;
    f.mods.add_package("p1", "1.0.0", "One");
    f.init();
    f.packages();
    EXPECT_TRUE(f.shown("package:p1"));
    EXPECT_FALSE(f.shown("##mod_version"));
    VelmorLauncherCModVersion v{};
    Copy::copy_text(v.version, "0.9.0");
    // The package now has two versions to choose from, which is what brings up the combo on the
    // next draw.
    f.mods.packages[0].versions.push_back(v);
    f.packages();
    EXPECT_TRUE(f.shown("##mod_version"));
    f.mods.table.select = nullptr;  // a missing slot hides its control
    f.packages();
    EXPECT_FALSE(f.shown("##mod_version"));
}

TEST(ModPackagesPage, RemovalMovesTheSelectionDownOneAboveIndexZero) {
    ModsFrames f;
    for (const char* id : {"a", "b", "c", "d", "e"}) f.mods.add_package(id, "1.0.0", id);
    f.init();
    // At index 0 there is nothing above to move to, so the selection stays and falls on "b", which
    // has taken the place of "a".
    f.m->selected_package = 0;
    mod_remove_package(f.m.get(), "a", "1.0.0");
    EXPECT_EQ(f.m->selected_package, 0);
    EXPECT_EQ(f.mods.packages.size(), 4u);
    // Four packages are left and index 3 is "e", the last. Once it is removed index 3 would be
    // past the end, and the selection goes to 2, which is "d".
    f.m->selected_package = 3;
    mod_remove_package(f.m.get(), "e", "1.0.0");
    EXPECT_EQ(f.m->selected_package, 2);
    // A refused removal keeps the selection and shows the reason.
    f.mods.fail_next("remove", "in use");
    mod_remove_package(f.m.get(), "b", "1.0.0");
    EXPECT_EQ(f.m->selected_package, 2);
    EXPECT_STREQ(g_mod_status, "in use");
}

TEST(ModPackagesPage, RemoveAsksFirstAndRemovesOnConfirm) {
    ModsFrames f;
    // Without this flag the package may not be removed, and the "Remove" click below needs the
    // button.
    f.mods.add_package("a", "1.0.0", "Alpha").record.removable = 1;
    f.init();
    const auto body = [&] { draw_mod_packages(f.m.get(), &f.theme); };
    f.packages();
    f.click("Remove", body);
    // The first click only opens the question. These extra frames let the dialog appear and be
    // recorded, so its own button can be found.
    f.draw(body);
    EXPECT_TRUE(f.shown("Remove Alpha 1.0.0 from this installation?"));
    // ImGui does not display what follows "##" but uses it in the identifier, which keeps this
    // button apart from the "Remove" on the page.
    f.click("Remove##confirm", body);
    EXPECT_TRUE(f.mods.packages.empty());
}

TEST(ModPackagesPage, SwitchIsOnOnlyForExactlyTrue) {
    for (const char* v : {"True", "true ", "TRUE", "1", ""}) EXPECT_FALSE(mod_switch_on(v)) << v;
    EXPECT_TRUE(mod_switch_on("true"));
    // A package switch option written back as "true" or "false".
    ModsFrames f;
    ScriptedModProvider::Package& p = f.mods.add_package("p1", "1.0.0", "One");
    // The count in the record and the options list are separate, so both must be filled for the
    // page to see the option.
    p.record.option_count = 1;
    p.options.push_back({option("turbo", 0, "True"), {}});
    f.mods.table.feature_count = nullptr;  // not in feature mode: package options show
    f.init();
    const auto body = [&] { draw_mod_packages(f.m.get(), &f.theme); };
    f.packages();
    // The stored "True" counts as off, so the click turns the switch on and writes "true". Had it
    // counted as on, the result would have been "false".
    f.click("turbo", body);
    EXPECT_STREQ(f.mods.packages[0].options[0].record.value, "true");  // it showed unchecked
}

TEST(ModPackagesPage, AuthorsLinkedInReverseOrderAreBothLinks) {
    // The links are listed as Bea, Al while the text names Al first. Pieces must follow the text,
    // and the words between them form a piece with an empty url, so that joining the pieces gives
    // the author text back.
    VelmorLauncherCModAuthorLink links[2]{};
    Copy::copy_text(links[0].label, "Bea");
    Copy::copy_text(links[0].url, "https://bea.example");
    Copy::copy_text(links[1].label, "Al");
    Copy::copy_text(links[1].url, "https://al.example");
    const std::vector<ModAuthorPiece> pieces = mod_author_pieces("Al, with help from Bea", links, 2);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].text, "Al");
    EXPECT_EQ(pieces[0].url, "https://al.example");
    EXPECT_EQ(pieces[1].text, ", with help from ");
    EXPECT_EQ(pieces[1].url, "");
    EXPECT_EQ(pieces[2].text, "Bea");
    EXPECT_EQ(pieces[2].url, "https://bea.example");
    // No links: one plain piece; a link without a url never matches.
    EXPECT_EQ(mod_author_pieces("Al", links, 0).size(), 1u);
    // "Al" can no longer become a link, so it joins the plain text before the next match and two
    // pieces remain instead of three.
    links[1].url[0] = '\0';
    const std::vector<ModAuthorPiece> one = mod_author_pieces("Al and Bea", links, 2);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[0].text, "Al and ");
    EXPECT_EQ(one[1].url, "https://bea.example");
}

TEST(ModPackagesPage, SearchHidingEveryPackageKeepsTheDetailPane) {
    ModsFrames f;
    f.mods.add_package("p1", "1.0.0", "Alpha");
    f.mods.add_package("p2", "1.0.0", "Beta");
    f.init();
    // The second package stays selected although the search matches neither. "Beta" can then only
    // come from the detail pane, since the list shows no packages.
    f.m->selected_package = 1;
    std::snprintf(f.m->mod_search, sizeof f.m->mod_search, "%s", "gamma");
    f.packages();
    EXPECT_TRUE(f.shown("No matching packages."));
    EXPECT_FALSE(f.shown("package:p1"));
    EXPECT_TRUE(f.shown("Beta"));
    EXPECT_EQ(f.m->selected_package, 1);
    // The package rule's haystack: name, id, authors, description.
    VelmorLauncherCModPackage pkg{};
    Copy::copy_text(pkg.name, "Alpha");
    Copy::copy_text(pkg.id, "psx.alpha");
    Copy::copy_text(pkg.author, "Kim");
    Copy::copy_text(pkg.description, "Brighter colours");
    // The fields are joined with spaces in a fixed order, and the search is one phrase in that
    // text. "alpha psx" matches across the end of the name and the start of the id, while "kim
    // alpha" fails because the author comes after the name.
    for (const char* s : {"ALPHA", "psx.al", "kim", "colours", "alpha psx"}) EXPECT_TRUE(mod_text_matches(s, &pkg)) << s;
    EXPECT_FALSE(mod_text_matches("kim alpha", &pkg));
}

// ---- Option editors --------------------------------------------------------------------

TEST(ModOptionEditors, NumbersClampAndSnapToTheStepGrid) {
    VelmorLauncherCModOption o = option("level", 2, "abc");
    o.min = 0;
    o.max = 100;
    o.step = 10;
    EXPECT_EQ(mod_integer_start(&o), 0);  // "abc" starts at min
    // The value is first held to the range and then taken down to the grid, which starts at min:
    // 57 becomes 50 and not the nearer 60, and 250 becomes 100.
    EXPECT_EQ(mod_integer_commit(&o, 57), 50);
    EXPECT_EQ(mod_integer_commit(&o, 250), 100);
    EXPECT_EQ(mod_integer_commit(&o, -5), 0);
    Copy::copy_text(o.value, "70");
    EXPECT_EQ(mod_integer_start(&o), 70);
    // The whole text has to be a number that fits. A trailing letter, an empty text, a leading
    // space and an overflow all start the editor at min, not at a partly read value such as 7.
    for (const char* bad : {"7x", "", " 5", "99999999999999999999"}) {
        Copy::copy_text(o.value, bad);
        EXPECT_EQ(mod_integer_start(&o), 0) << bad;
    }
    o.min = 3;
    o.step = 0;  // no step: every whole number
    EXPECT_EQ(mod_integer_commit(&o, 57), 57);
    // The grid counts from min and not from zero: from -7 in steps of 5 the values are -7, -2, 3,
    // so 0 goes down to -2.
    o.min = -7;
    o.step = 5;
    EXPECT_EQ(mod_integer_commit(&o, 0), -2);

    // Typed into the editor: 57 is stored as "50".
    ModsFrames f;
    f.mods.add_feature("p1", "f1").record.option_count = 1;
    VelmorLauncherCModOption typed = option("level", 2, "20");
    typed.max = 100;
    typed.step = 10;
    f.mods.features[0].options.push_back({typed, {}});
    f.init();
    const auto body = [&] {
        // Fetches the option again in each frame, so the editor is fed what the provider holds and
        // a stored value appears in the next frame.
        VelmorLauncherCModOption now{};
        f.mods.table.feature_option_get(f.mods.table.user, "p1", "f1", 0, &now);
        draw_mod_feature_option(f.m.get(), &f.mods.features[0].record, &now);
        // Gives the test something else to click, since the number is stored when its field loses
        // the focus.
        ImGui::Button("elsewhere");
        // A plain ImGui button is not recorded by itself; this registers it under a label that
        // click() can find.
        kit_record_last("elsewhere");
    };
    f.draw(body);
    f.click("##integer", body);  // a click selects the whole number
    // The selected "20" is replaced, so the field holds 57. The value is stored on the click
    // elsewhere, where the grid turns it into 50.
    f.type("57", body);
    EXPECT_STREQ(f.mods.features[0].options[0].record.value, "20");  // nothing stored while typing
    f.click("elsewhere", body);
    EXPECT_STREQ(f.mods.features[0].options[0].record.value, "50");
    // A +/- click commits at once, on the grid and within the range.
    f.click("##integer+", body);
    EXPECT_STREQ(f.mods.features[0].options[0].record.value, "60");
    // The next step would be 70. It is held to 65 and then taken down to the grid, which gives 60
    // again, so the button changes nothing at the top of the range.
    f.mods.features[0].options[0].record.max = 65;
    f.click("##integer+", body);
    EXPECT_STREQ(f.mods.features[0].options[0].record.value, "60");
}

TEST(ModOptionEditors, DisabledOptionNeverWritesAndChoicePreviewFallsBackToTheValue) {
    ModsFrames f;
    f.mods.add_feature("p1", "f1").record.option_count = 1;
    VelmorLauncherCModOption o = option("turbo", 0, "false");
    o.disabled = 1;
    Copy::copy_text(o.description, "Needs the fast loader");
    f.mods.features[0].options.push_back({o, {}});
    f.init();
    const auto body = [&] { draw_mod_feature_option(f.m.get(), &f.mods.features[0].record, &f.mods.features[0].options[0].record); };
    f.draw(body);
    f.click("turbo", body);
    // Counts the calls instead of only comparing the value, because writing "false" again would
    // leave the value unchanged and go unnoticed.
    EXPECT_EQ(f.mods.calls["feature_set_option"], 0);
    EXPECT_STREQ(f.mods.features[0].options[0].record.value, "false");
    // The same row enabled writes "true".
    f.mods.features[0].options[0].record.disabled = 0;
    f.click("turbo", body);
    EXPECT_STREQ(f.mods.features[0].options[0].record.value, "true");

    // The new records are zeroed, so the second choice has an empty label until one is copied in,
    // and the preview then shows its value. A value not in the list is shown as it is.
    std::vector<VelmorLauncherCModChoice> choices(2);
    Copy::copy_text(choices[0].value, "fast");
    Copy::copy_text(choices[0].label, "Fast");
    Copy::copy_text(choices[1].value, "slow");
    EXPECT_EQ(mod_choice_preview("fast", choices), "Fast");
    EXPECT_EQ(mod_choice_preview("slow", choices), "slow");  // no label: its value
    EXPECT_EQ(mod_choice_preview("other", choices), "other");
}

// ---- Files and links --------------------------------------------------------------------------

TEST(ModResources, LabelsAndStatusColours) {
    LauncherTheme t{};
    launcher_theme_by_name(&t, "psx");
    // A validator of "HD texture pack" fixes the button text whether or not a path is set.
    // Otherwise an empty path gives "Select" and a set one "Change", and both "directory" and
    // "folder" count as folders. A satisfied file is green if required and accented if optional.
    // An unsatisfied one is a warning if required and muted if optional, except that a missing
    // path warns even when optional and the two "not installed" texts stay muted even when
    // required.
    struct Case {
        const char* kind;
        const char* validator;
        const char* path;
        const char* status;
        int required, satisfied;
        const char* button;
        ImVec4 colour;
    };
    const ImVec4 green(0.25f, 0.8f, 0.35f, 1.0f), accent = th_col(th_accent(t)), muted = th_col(th_text_dim(t)),
                 warning = th_col(th_bad(t));
    const Case cases[] = {
        {"directory", "HD texture pack", "/p", "Selected", 1, 1, "Select Texture Pack Folder", green},
        {"folder", "", "/p", "Selected", 0, 1, "Change folder", accent},
        {"directory", "", "", "Not selected", 0, 0, "Select folder", muted},
        {"file", "", "", "Not selected", 1, 0, "Select file", warning},
        {"iso", "", "/gone", "Selected path is missing", 0, 0, "Change file", warning},
        {"file", "", "", "Not installed", 1, 0, "Select file", muted},
        {"directory", "HD texture pack", "", "No texture pack installed", 1, 0, "Select Texture Pack Folder", muted},
    };
    for (const Case& c : cases) {
        VelmorLauncherCModResource r{};
        Copy::copy_text(r.kind, c.kind);
        Copy::copy_text(r.validator, c.validator);
        Copy::copy_text(r.path, c.path);
        Copy::copy_text(r.status, c.status);
        r.required = c.required;
        r.satisfied = c.satisfied;
        EXPECT_STREQ(mod_resource_button_label(&r), c.button) << c.kind << " " << c.status;
        const ImVec4 got = mod_resource_status_color(&r, &t);
        // Exact comparison is fine here, as the expected colours come from the same theme values
        // without further arithmetic.
        EXPECT_TRUE(got.x == c.colour.x && got.y == c.colour.y && got.z == c.colour.z && got.w == c.colour.w)
            << c.kind << " " << c.status;
    }
}

std::vector<std::string> g_opened;
// Takes the place of the desktop's opener, so no browser or file manager starts during a test.
// Returning true reports success, which the "Textures opened." status depends on.
bool record_open(const char* url) {
    g_opened.push_back(url);
    return true;
}

TEST(ModResources, ClearSelectionAndOpenFolderWithAnEncodedAddress) {
    ModsFrames f;
    f.mods.add_feature("p1", "pack");
    VelmorLauncherCModResource r{};
    Copy::copy_text(r.id, "textures");
    Copy::copy_text(r.label, "Textures");
    Copy::copy_text(r.kind, "directory");
    // A real folder: the opener hands on only folders that are there.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kestrova_mods_" + std::to_string(::getpid())) / "My Pack #1";
    // The parent folder carries the process id, so runs side by side do not share or delete each
    // other's folders. The last component has a space and a "#", both of which need encoding in an
    // address.
    std::filesystem::create_directories(folder);
    Copy::copy_text(r.path, folder.c_str());
    Copy::copy_text(r.status, "Selected");
    r.satisfied = 1;
    f.mods.features[0].resources.push_back(r);
    f.init();
    g_opened.clear();
    sdl3::SetOpenURLHandlerForTest(record_open);
    const auto body = [&] { draw_mod_features(f.m.get(), &f.theme); };
    f.features();
    EXPECT_TRUE(f.shown("Textures (optional)"));
    EXPECT_TRUE(f.shown("My Pack #1"));  // the last path component
    f.click("Open folder", body);
    char want[1024], none[64];
    // The temporary directory differs between machines, so the full expected address comes from
    // the function itself. The next line then pins the last 17 characters by hand: the space must
    // be %20 and the "#" must be %23, or the rest would be read as a fragment.
    ASSERT_TRUE(launcher_directory_url(folder.c_str(), want, sizeof want, none, sizeof none));
    EXPECT_EQ(std::string(want).substr(std::string(want).size() - 17), "/My%20Pack%20%231");
    EXPECT_EQ(g_opened, (std::vector<std::string>{want}));
    EXPECT_STREQ(g_mod_status, "Textures opened.");
    f.features();  // the status line moved the pane down
    f.click("Clear selection", body);
    // Clearing is passed on as an empty path for the same resource. With no path left, the page
    // drops this button and offers "Select folder" again.
    EXPECT_EQ(f.mods.resource_log, (std::vector<std::string>{"p1/pack/textures="}));
    EXPECT_STREQ(g_mod_status, "Textures selection cleared. Changes apply on PLAY.");
    f.features();
    EXPECT_FALSE(f.shown("Clear selection"));
    EXPECT_TRUE(f.shown("Select folder"));
    std::filesystem::remove_all(folder.parent_path());

    char url[64], why[64];
    EXPECT_FALSE(launcher_directory_url("", url, sizeof url, why, sizeof why));
    EXPECT_STREQ(why, "No folder was chosen.");
    // The buffer holds 64 bytes but only 24 are declared. An address that does not fit must be
    // refused, not cut, because a cut one would name another folder.
    EXPECT_FALSE(launcher_directory_url("/a/very/long/folder/name/that/does/not/fit/at/all/here", url, 24, why,
                                        sizeof why));
    // The "ü" is two bytes in UTF-8, and each is encoded on its own as %C3 and %BC. Slashes,
    // letters and "~", "-", "_" and "." stay as they are.
    ASSERT_TRUE(launcher_directory_url("/x/ü~a-b_c.d", url, sizeof url, why, sizeof why));
    EXPECT_STREQ(url, "file:///x/%C3%BC~a-b_c.d");
}

TEST(ModResources, OnlyWebAddressesAreOpenedAsLinks) {
    for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "ftp://x", "http://", "", "www.example.com"})
        EXPECT_FALSE(mod_link_openable(bad)) << bad;
    for (const char* good : {"http://a", "HTTPS://example.com/x"}) EXPECT_TRUE(mod_link_openable(good)) << good;

    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "https://example.com/mod"}) {
        ModsFrames f;
        ScriptedModProvider::Package& p = f.mods.add_package("p1", "1.0.0", "One");
        Copy::copy_text(p.record.source_url, url);
        f.init();
        g_opened.clear();
        sdl3::SetOpenURLHandlerForTest(record_open);
        f.packages();
        // The button is drawn for all three addresses, since click() would fail on a missing
        // label. The refusal therefore happens on the click, and the log must stay empty for the
        // first two.
        f.click("Project page", [&] { draw_mod_packages(f.m.get(), &f.theme); });
        if (mod_link_openable(url)) EXPECT_EQ(g_opened, (std::vector<std::string>{url}));
        else EXPECT_TRUE(g_opened.empty()) << url;
    }
}

// ---- Quick Mods ------------------------------------------------------------------------

TEST(QuickMods, OnlyQuickVisibleListedFeaturesSortedAndDisabledWhileModsMayNotOpen) {
    ModsFrames f;
    feature(f.mods, "p1", "z", "Zed").quick_visible = 1;
    feature(f.mods, "p1", "a", "Alpha").quick_visible = 1;
    feature(f.mods, "p1", "n", "Not quick");
    VelmorLauncherCModFeature& hidden = feature(f.mods, "p1", "h", "Hidden");
    hidden.quick_visible = 1;
    hidden.hidden = 1;  // off and hidden: not listed
    f.init();
    // Asks the list rule directly before anything is drawn. "Not quick" lacks the flag, and the
    // rest is sorted by name, so "a" comes before "z" although it was added later.
    const std::vector<ModFeatureListItem> rows = mod_quick_rows(&f.mods.table);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_STREQ(rows[0].feature.id, "a");
    EXPECT_STREQ(rows[1].feature.id, "z");

    const auto body = [&] { draw_quick_mods(f.m.get(), &f.theme); };
    f.m->job_running = true;  // the Mods view may not open
    f.draw(body);
    ASSERT_TRUE(f.shown("quick:p1/a"));
    EXPECT_FALSE(f.shown("quick:p1/n"));
    // The box is still drawn while a job runs but does not react, so the click leaves the log
    // empty.
    f.click("quick:p1/a", body);
    EXPECT_TRUE(f.mods.enable_log.empty());
    f.m->job_running = false;
    f.click("Alpha", body);  // the name toggles as the box does
    EXPECT_EQ(f.mods.enable_log, (std::vector<std::string>{"p1/a=1"}));
    // Without a function to switch features the whole row goes, unlike during a running job, when
    // it is only disabled.
    f.mods.table.feature_enable = nullptr;
    f.draw(body);
    EXPECT_FALSE(f.shown("quick:p1/a"));
}

}  // namespace
