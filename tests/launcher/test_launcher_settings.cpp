// The settings accessors the screens call: value sets, cycle orders, clamps,
// gates and label words, the renderer restore, the mod that forces vsync off
// and the label walk over a cycling setting.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_settings.h"
#include "tests/launcher/scripted_mod_provider.h"

namespace {

// The empty middle label is deliberate: the renderer test expects the identifier "opengl" to be
// shown in its place.
const char* const kRendererLabels[] = {"Software", "", "Vulkan"};
// Runs parallel to the labels: the same index means the same renderer, so both lists must keep the
// same length and order.
const char* const kRendererIds[] = {"software", "opengl", "vulkan"};

// A model with nothing offered: each case turns on what it needs.
std::unique_ptr<LauncherModel> bare_model() {
    // make_unique value-initialises the model, and the rows below rely on settings they do not
    // name reading as 0.
    auto m = std::make_unique<LauncherModel>();
    // A default profile; rows that test another system's names or offers replace it in their
    // setup.
    m->profile = &kSystemProfilePsx;
    return m;
}

// Sets the offer, both lists and the count together, since the count of 3 applies to both arrays.
// The model keeps pointers, which is fine here as the arrays live for the whole program.
void with_renderers(LauncherModel& m) {
    m.renderer_offered = true;
    m.renderer_labels = kRendererLabels;
    m.renderer_ids = kRendererIds;
    m.renderer_count = 3;
}

// The labels a walk emits, in order (the cycle may answer its value or not).
template <class Cycle>
std::vector<std::string> walk(const LauncherModel& m, Cycle cycle, LauncherLabelFn label) {
    // Collects copies of the labels. A label function may reuse one buffer for its text, as
    // volume_label below does, so keeping the pointers would not do.
    std::vector<std::string> out;
    // Cycle is a template parameter because some cycle functions return their new value and others
    // return nothing. The callback captures nothing and gets the vector through the user pointer.
    const int n = launcher_model_each_cycle_label(&m, cycle, label,
                                                  [](const char* l, void* u) {
                                                      static_cast<std::vector<std::string>*>(u)->push_back(l);
                                                  },
                                                  &out);
    // The returned count has to agree with the callbacks made, so each test that walks checks this
    // as well.
    EXPECT_EQ(size_t(n), out.size());
    return out;
}

// One accessor case: the model as set up, one operation, then the label it
// shows and the stored value.
TEST(LauncherSettings, CyclesClampsAndLabels) {
    using Fn = std::function<void(LauncherModel&)>;
    using Read = std::function<int(const LauncherModel&)>;
    // Widths show with the height that the aspect gives: 700 at 21:9 is 700 * 9 / 21 = 300, 960 at
    // 16:9 is 540 and 960 at 4:3 is 720. Aspect flag 2 admits 16:9 and flag 4 admits 21:9, with
    // 4:3 beside them; with no flags the aspect does not move.
    struct Case {
        // Names the row in a failure message, through SCOPED_TRACE.
        const char* what;
        // setup brings the model into its state, act is the operation under test, empty where a
        // row checks a label alone. Values outside a cycle follow each setting's own rule: depth
        // 75 goes to 100, interval 2 to 15, interpolation 100 to 90 and antialiasing 3 to 0. Do
        // not expect one common rule such as the nearest value.
        Fn setup, act;
        // Null where a row checks the stored value alone.
        LauncherLabelFn label;
        // The bytes C3 97 in the size labels are the multiplication sign in UTF-8. The literals
        // are split before the digits, or the hexadecimal escape could run on into following
        // characters.
        const char* shown;
        // A function rather than a field, so that a row can combine values: scanlines * 1000 +
        // strength gives 1050 when switching on also fills in 50 percent. Some dead zone rows set
        // player 0 and read player 1, which shows that one cycle writes both.
        Read read;
        // May differ from the value shown: a stored interval of 30 shows 15, and supersampling 9
        // shows 4x, while both stay stored as they are. Asking for a label does not repair a
        // setting.
        int stored;
    } cases[] = {
        {"width 700 at 21:9", [](auto& m) { m.settings.window_width = 700; m.settings.display_aspect = 2; }, [](auto&) {},
         launcher_model_window_size_label, "700 \xC3\x97 300", [](auto& m) { return m.settings.window_width; }, 700},
        {"width 0 labels as 960", [](auto&) {}, [](auto&) {}, launcher_model_window_size_label, "960 \xC3\x97 720",
         [](auto& m) { return m.settings.window_width; }, 0},
        {"width 1920 at 16:9 wraps", [](auto& m) { m.settings.window_width = 1920; m.settings.display_aspect = 1; },
         [](auto& m) { launcher_model_cycle_window_size(&m); }, launcher_model_window_size_label, "960 \xC3\x97 540",
         [](auto& m) { return m.settings.window_width; }, 960},
        {"unknown width cycles to 1280", [](auto& m) { m.settings.window_width = 1000; },
         [](auto& m) { launcher_model_cycle_window_size(&m); }, nullptr, nullptr, [](auto& m) { return m.settings.window_width; }, 1280},
        {"interpolation 100 cycles to 90", [](auto& m) { m.settings.interp_fps = 100; },
         [](auto& m) { launcher_model_cycle_interp_fps(&m); }, launcher_model_interp_fps_label, "90 fps",
         [](auto& m) { return m.settings.interp_fps; }, 90},
        {"interpolation 240 wraps", [](auto& m) { m.settings.interp_fps = 240; },
         [](auto& m) { launcher_model_cycle_interp_fps(&m); }, launcher_model_interp_fps_label, "Display refresh",
         [](auto& m) { return m.settings.interp_fps; }, 0},
        {"rewind depth 75 labels 50", [](auto& m) { m.rewind_offered = true; m.settings.rewind_depth = 75; }, [](auto&) {},
         launcher_model_rewind_depth_label, "50", [](auto& m) { return m.settings.rewind_depth; }, 75},
        {"rewind depth 75 cycles to 100", [](auto& m) { m.rewind_offered = true; m.settings.rewind_depth = 75; },
         [](auto& m) { launcher_model_cycle_rewind_depth(&m); }, launcher_model_rewind_depth_label, "100",
         [](auto& m) { return m.settings.rewind_depth; }, 100},
        {"rewind interval 2 cycles to 15", [](auto& m) { m.rewind_offered = true; m.settings.rewind_interval = 2; },
         [](auto& m) { launcher_model_cycle_rewind_interval(&m); }, launcher_model_rewind_interval_label, "15",
         [](auto& m) { return m.settings.rewind_interval; }, 15},
        {"rewind interval 15 wraps to 1", [](auto& m) { m.rewind_offered = true; m.settings.rewind_interval = 15; },
         [](auto& m) { launcher_model_cycle_rewind_interval(&m); }, launcher_model_rewind_interval_label, "1",
         [](auto& m) { return m.settings.rewind_interval; }, 1},
        {"a stored interval 30 shows the 15 that applies", [](auto& m) { m.settings.rewind_interval = 30; }, [](auto&) {},
         launcher_model_rewind_interval_label, "15", [](auto& m) { return m.settings.rewind_interval; }, 30},
        {"rewind not offered", [](auto& m) { m.settings.rewind_depth = 50; },
         [](auto& m) { launcher_model_cycle_rewind_depth(&m); launcher_model_toggle_rewind_enabled(&m); },
         launcher_model_rewind_depth_label, "50", [](auto& m) { return m.settings.rewind_depth + m.settings.rewind_enabled; }, 50},
        {"supersampling 0 cycles to 2", [](auto&) {}, [](auto& m) { launcher_model_cycle_supersampling(&m); },
         launcher_model_supersampling_label, "2x", [](auto& m) { return m.settings.supersampling; }, 2},
        {"supersampling 4 labels 4x", [](auto& m) { m.settings.supersampling = 4; }, [](auto&) {},
         launcher_model_supersampling_label, "4x", [](auto& m) { return m.settings.supersampling; }, 4},
        {"supersampling 9 labels 4x", [](auto& m) { m.settings.supersampling = 9; }, [](auto&) {},
         launcher_model_supersampling_label, "4x", [](auto& m) { return m.settings.supersampling; }, 9},
        {"supersampling 9 cycles to 1", [](auto& m) { m.settings.supersampling = 9; },
         [](auto& m) { launcher_model_cycle_supersampling(&m); }, launcher_model_supersampling_label, "1x",
         [](auto& m) { return m.settings.supersampling; }, 1},
        {"AA 3 labels On", [](auto& m) { m.settings.antialiasing = 3; }, [](auto&) {}, launcher_model_aa_label, "On",
         [](auto& m) { return m.settings.antialiasing; }, 3},
        {"AA 3 cycles to 0", [](auto& m) { m.settings.antialiasing = 3; }, [](auto& m) { launcher_model_cycle_aa(&m); },
         launcher_model_aa_label, "Off", [](auto& m) { return m.settings.antialiasing; }, 0},
        {"AA 4 cycles to 8", [](auto& m) { m.settings.antialiasing = 4; }, [](auto& m) { launcher_model_cycle_aa(&m); },
         launcher_model_aa_label, "8x", [](auto& m) { return m.settings.antialiasing; }, 8},
        {"texture filter 3 without a list", [](auto& m) { m.settings.texture_filter = 3; },
         [](auto& m) { launcher_model_toggle_texture_filter(&m); }, launcher_model_texture_filter_label, "Nearest",
         [](auto& m) { return m.settings.texture_filter; }, 0},
        {"texture filter 0 without a list", [](auto&) {}, [](auto& m) { launcher_model_toggle_texture_filter(&m); },
         launcher_model_texture_filter_label, "Bilinear", [](auto& m) { return m.settings.texture_filter; }, 1},
        {"aspect flags 4 skip 16:9", [](auto& m) { m.aspect_flags = 4; }, [](auto& m) { launcher_model_cycle_aspect(&m); },
         launcher_model_aspect_label, "21:9 (Ultrawide)", [](auto& m) { return m.settings.display_aspect; }, 2},
        {"aspect flags 4 back to 4:3", [](auto& m) { m.aspect_flags = 4; m.settings.display_aspect = 2; },
         [](auto& m) { launcher_model_cycle_aspect(&m); }, launcher_model_aspect_label, "4:3 (Native)",
         [](auto& m) { return m.settings.display_aspect; }, 0},
        {"no aspect offered stays", [](auto& m) { m.settings.display_aspect = 1; }, [](auto& m) { launcher_model_cycle_aspect(&m); },
         launcher_model_aspect_label, "16:9 (Widescreen)", [](auto& m) { return m.settings.display_aspect; }, 1},
        {"adaptive fullscreen holds the aspect",
         [](auto& m) { m.aspect_flags = 6; m.adaptive_view_offered = true; m.settings.adaptive_view = 1; m.settings.fullscreen = 1; },
         [](auto& m) { launcher_model_cycle_aspect(&m); }, nullptr, nullptr, [](auto& m) { return m.settings.display_aspect; }, 0},
        {"dead zone 48 cycles to 50", [](auto& m) { m.settings.player_deadzone[0] = 48; },
         [](auto& m) { launcher_model_cycle_deadzone_pct(&m); }, launcher_model_deadzone_pct_label, "50%",
         [](auto& m) { return m.settings.player_deadzone[1]; }, 50},
        {"dead zone 50 cycles to 0", [](auto& m) { m.settings.player_deadzone[0] = 50; },
         [](auto& m) { launcher_model_cycle_deadzone_pct(&m); }, launcher_model_deadzone_pct_label, "0%",
         [](auto& m) { return m.settings.player_deadzone[0]; }, 0},
        {"dead zone -3 cycles to 5", [](auto& m) { m.settings.player_deadzone[0] = -3; },
         [](auto& m) { launcher_model_cycle_deadzone_pct(&m); }, launcher_model_deadzone_pct_label, "5%",
         [](auto& m) { return m.settings.player_deadzone[1]; }, 5},
        {"FMV filter 0 cycles to 1", [](auto& m) { m.fmv_filter_offered = true; },
         [](auto& m) { launcher_model_cycle_fmv_filter(&m); }, launcher_model_fmv_filter_label, "Nearest",
         [](auto& m) { return m.settings.fmv_filter; }, 1},
        {"vsync 5 toggles to off", [](auto& m) { m.vsync_offered = true; m.settings.vsync = 5; },
         [](auto& m) { launcher_model_toggle_vsync(&m); }, launcher_model_vsync_label, "Off", [](auto& m) { return m.settings.vsync; }, 2},
        {"vsync takes only 1..3", [](auto& m) { m.vsync_offered = true; m.settings.vsync = 3; },
         [](auto& m) { launcher_model_set_vsync(&m, 4); launcher_model_set_vsync(&m, 0); }, launcher_model_vsync_label, "Adaptive",
         [](auto& m) { return m.settings.vsync; }, 3},
        {"scanlines on with no strength", [](auto& m) { m.scanlines_offered = true; },
         [](auto& m) { launcher_model_toggle_scanlines(&m); }, nullptr, nullptr,
         [](auto& m) { return m.settings.scanlines * 1000 + m.settings.scanline_strength_pct; }, 1050},
        {"scaling filter Linear to Sharp", [](auto& m) { m.scaling_filter_offered = true; m.settings.linear_filtering = 1; },
         [](auto& m) { launcher_model_cycle_scaling_filter(&m); }, launcher_model_scaling_filter_label, "Sharp fractional",
         [](auto& m) { return m.settings.linear_filtering; }, 0},
        {"linear turned on clears sharp", [](auto& m) { m.scaling_filter_offered = true; m.settings.sharp_fractional = 1; },
         [](auto& m) { launcher_model_toggle_filter(&m); }, launcher_model_scaling_filter_label, "Linear",
         [](auto& m) { return m.settings.sharp_fractional; }, 0},
        {"window scale 6 wraps", [](auto& m) { m.settings.window_scale = 6; }, [](auto& m) { launcher_model_cycle_scale(&m); },
         nullptr, nullptr, [](auto& m) { return m.settings.window_scale; }, 1},
        {"window scale 0 set to 1", [](auto&) {}, [](auto& m) { launcher_model_set_scale(&m, 0); }, nullptr, nullptr,
         [](auto& m) { return m.settings.window_scale; }, 1},
        {"fullscreen 7 cycles to off", [](auto& m) { m.settings.fullscreen = 7; },
         [](auto& m) { launcher_model_cycle_fullscreen(&m); }, launcher_model_fullscreen_label, "Off",
         [](auto& m) { return m.settings.fullscreen; }, 0},
        {"audio rate 32040 wraps", [](auto& m) { m.settings.audio_freq = 32040; }, [](auto& m) { launcher_model_cycle_freq(&m); },
         nullptr, nullptr, [](auto& m) { return m.settings.audio_freq; }, 32000},
        {"volume held to 100", [](auto& m) { m.settings.volume = 95; }, [](auto& m) { launcher_model_volume_delta(&m, 10); },
         nullptr, nullptr, [](auto& m) { return m.settings.volume; }, 100},
        {"run-ahead 9 held to 4", [](auto& m) { m.run_ahead_offered = true; }, [](auto& m) { launcher_model_set_run_ahead(&m, 9); },
         nullptr, nullptr, [](auto& m) { return m.settings.run_ahead; }, 4},
        {"screen kind 3 wraps", [](auto& m) { m.settings.screen_kind = 3; }, [](auto& m) { launcher_model_cycle_screen_kind(&m); },
         launcher_model_screen_kind_label, "Raw", [](auto& m) { return m.settings.screen_kind; }, 0},
        {"a profile's seven screen kinds", [](auto& m) { m.profile = &kSystemProfileGb; m.settings.screen_kind = 4; },
         [](auto& m) { launcher_model_cycle_screen_kind(&m); }, launcher_model_screen_kind_label, "Backlit",
         [](auto& m) { return launcher_model_screen_kind_count(&m); }, 7},
        {"widescreen cells need the profile's offer", [](auto& m) { m.settings.ws_cells = 0; },
         [](auto& m) { launcher_model_ws_cells_delta(&m, 3); }, launcher_model_ws_cells_label, "8 cells",
         [](auto& m) { return m.settings.ws_cells; }, 0},
        {"widescreen cells 0 count as 8", [](auto& m) { m.profile = &kSystemProfileSnes; },
         [](auto& m) { launcher_model_ws_cells_delta(&m, 10); }, launcher_model_ws_cells_label, "16 cells",
         [](auto& m) { return m.settings.ws_cells; }, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model for each row, so no offer or setting leaks from one case into the next.
        auto m = bare_model();
        c.setup(*m);
        c.act(*m);
        // The label is read after act, so it describes the value that the operation left.
        if (c.label) {
            EXPECT_STREQ(c.label(m.get()), c.shown);
        }
        EXPECT_EQ(c.read(*m), c.stored);
    }
}

TEST(LauncherSettings, HostListsDecideChoicesAndLabels) {
    // The model keeps pointers to these arrays. They are declared before it and so outlive it.
    const char* const layouts[] = {"Stacked", "Side by side"};
    const char* const filters[] = {"Nearest", "xBR", "Bilinear"};
    // The values differ from their positions, so code that stores the index in place of the value
    // fails: position 1 stores 7, position 2 stores 1.
    const int32_t filter_values[] = {0, 7, 1};
    // The null label is on purpose: a listed value may have no text, and the label must then be
    // empty and not null.
    const char* const resolutions[] = {"1x", "2x", nullptr};
    const int32_t resolution_values[] = {240, 480, 720};
    const char* const aspects[] = {"Auto", "4:3", "16:10"};
    const char* const languages[] = {"English", "Deutsch"};
    auto m = bare_model();
    // Without a host list the layout still has a name to show.
    EXPECT_STREQ(launcher_model_display_layout_label(m.get()), "Default");
    m->display_layout_labels = layouts;
    m->display_layout_count = 2;
    // A negative index counts as 0, so the next step lands on 1 and shows the second label; the
    // step after that wraps to 0.
    m->settings.display_layout = -4;
    launcher_model_cycle_display_layout(m.get());
    EXPECT_STREQ(launcher_model_display_layout_label(m.get()), "Side by side");
    launcher_model_cycle_display_layout(m.get());
    EXPECT_EQ(m->settings.display_layout, 0);

    m->texture_filter_labels = filters;
    m->texture_filter_values = filter_values;
    m->texture_filter_count = 3;
    m->settings.texture_filter = 5;  // not listed: shows and moves to the first
    EXPECT_STREQ(launcher_model_texture_filter_label(m.get()), "Nearest");
    // From the unlisted 5 the toggle goes to the first value, 0, and does not also advance. The
    // following ones go 0 to 7, 7 to 1 and 1 back to 0.
    EXPECT_EQ(launcher_model_toggle_texture_filter(m.get()), 0);
    EXPECT_EQ(launcher_model_toggle_texture_filter(m.get()), 7);
    EXPECT_STREQ(launcher_model_texture_filter_label(m.get()), "xBR");
    launcher_model_toggle_texture_filter(m.get());
    EXPECT_EQ(launcher_model_toggle_texture_filter(m.get()), 0);  // wraps
    EXPECT_EQ(launcher_model_normalize_texture_filter(m.get(), 1), 1);
    // With a list, an unlisted 3 becomes the first value. Without a model there is no list, and
    // the same 3 counts as 1, which is Bilinear.
    EXPECT_EQ(launcher_model_normalize_texture_filter(m.get(), 3), 0);
    EXPECT_EQ(launcher_model_normalize_texture_filter(nullptr, 3), 1);

    // Checked before the flag and the lists are set, to show that the row is hidden by default.
    EXPECT_FALSE(launcher_model_internal_resolution_offered(m.get()));
    m->internal_resolution_offered = true;
    m->internal_resolution_labels = resolutions;
    m->internal_resolution_values = resolution_values;
    m->internal_resolution_count = 3;
    m->internal_resolution_note = "Renders at this height.";
    // 500 lies between listed heights and is not rounded to one: the index is -1 and the label
    // empty until the settings are applied.
    m->settings.internal_resolution = 500;
    EXPECT_EQ(launcher_model_internal_resolution_index(m.get()), -1);
    EXPECT_STREQ(launcher_model_internal_resolution_label(m.get()), "");
    // Applying replaces the unlisted value by the first listed one, 240. The label and index calls
    // above leave it alone.
    launcher_model_apply_internal_resolution_settings(m.get());
    EXPECT_EQ(m->settings.internal_resolution, 240);
    // The setter takes a position and stores the value found there: 2 stores 720.
    launcher_model_set_internal_resolution(m.get(), 2);
    EXPECT_EQ(launcher_model_internal_resolution_index(m.get()), 2);
    EXPECT_STREQ(launcher_model_internal_resolution_label(m.get()), "");  // a null label
    // Position 3 is past the end of the three entries, and the setting still holds 720 afterwards.
    launcher_model_set_internal_resolution(m.get(), 3);
    EXPECT_EQ(m->settings.internal_resolution, 720);
    EXPECT_STREQ(launcher_model_internal_resolution_label_at(m.get(), 1), "2x");
    EXPECT_STREQ(launcher_model_internal_resolution_note(m.get()), "Renders at this height.");
    // Labels without values are of no use for storing a choice, so the count drops to 0 and the
    // note disappears, although the offer flag and the count of 3 are still set.
    m->internal_resolution_values = nullptr;
    EXPECT_EQ(launcher_model_internal_resolution_count(m.get()), 0);
    EXPECT_EQ(launcher_model_internal_resolution_note(m.get()), nullptr);

    // A host list takes over from the aspect flags: none are set here and the cycle still moves.
    // display_aspect is then a position in this list, and 2 wraps to 0.
    m->aspect_labels = aspects;
    m->aspect_count = 3;
    m->settings.display_aspect = 2;
    launcher_model_cycle_aspect(m.get());
    EXPECT_STREQ(launcher_model_aspect_label(m.get()), "Auto");
    // An aspect past the end shows the last entry, unlike the texture filter above, where an
    // unlisted value shows the first.
    m->settings.display_aspect = 9;
    EXPECT_STREQ(launcher_model_aspect_label(m.get()), "16:10");

    EXPECT_STREQ(launcher_model_language_label(m.get()), "");
    // With no languages the cycle must cope with a count of zero and leave the index at 0.
    launcher_model_cycle_language(m.get());
    EXPECT_EQ(m->settings.language_index, 0);
    m->language_labels = languages;
    m->language_count = 2;
    // Two languages: the first step goes to 1, the next one wraps to 0.
    launcher_model_cycle_language(m.get());
    EXPECT_STREQ(launcher_model_language_label(m.get()), "Deutsch");
    launcher_model_cycle_language(m.get());
    EXPECT_STREQ(launcher_model_language_label(m.get()), "English");
}

TEST(LauncherSettings, RendererChoiceByIndexAndIdentifier) {
    auto m = bare_model();
    // Without host lists: two renderers, Software and OpenGL.
    EXPECT_EQ(launcher_model_renderer_count(m.get()), 2);
    EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 0), "Software");
    // Without host lists a position past the end names the second renderer. With host lists,
    // further down, it gives an empty text.
    EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 5), "OpenGL");
    m->profile = &kSystemProfileN64;  // a profile with its own two names
    EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 1), "Hardware");
    // The names can be read while the choice is closed, but the setter is gated by
    // renderer_offered.
    launcher_model_set_renderer(m.get(), 1);
    EXPECT_EQ(m->settings.renderer_index, 0);  // not offered
    m->renderer_offered = true;
    // Held to the last of the two renderers; the toggle then wraps from 1 to 0.
    launcher_model_set_renderer(m.get(), 5);
    EXPECT_EQ(m->settings.renderer_index, 1);
    launcher_model_toggle_renderer(m.get());
    EXPECT_EQ(m->settings.renderer_index, 0);

    // From here the host's three renderers apply, and the profile's two names no longer do.
    with_renderers(*m);
    EXPECT_TRUE(launcher_model_renderer_offered(m.get()));
    EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 1), "opengl");  // an empty label shows the identifier
    EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 3), "");
    // Position 9 is held to 2, the last listed renderer.
    launcher_model_set_renderer(m.get(), 9);
    EXPECT_EQ(m->settings.renderer_index, 2);
    EXPECT_STREQ(launcher_model_renderer_id(m.get()), "vulkan");
    EXPECT_STREQ(launcher_model_renderer_label(m.get()), "Vulkan");
    // Wraps from 2 to 0 and writes the identifier too. Index and identifier have to move together,
    // because the restore below trusts the identifier.
    launcher_model_toggle_renderer(m.get());
    EXPECT_STREQ(m->settings.renderer, "software");
    launcher_model_set_renderer_id(m.get(), "metal");  // unknown: nothing changes
    EXPECT_EQ(m->settings.renderer_index, 0);
    launcher_model_set_renderer_id(m.get(), "opengl");
    EXPECT_EQ(m->settings.renderer_index, 1);

    // The restore at init goes by identifier; an identifier the host no
    // longer lists gives its first renderer.
    struct Case {
        // The index disagrees with the identifier in these rows on purpose. With identifiers
        // listed it has no say: index 2 would be valid beside "glide", yet the first renderer is
        // chosen, and an empty identifier is treated the same way.
        int index;
        const char* stored;
        int restored;
        const char* id;
    } cases[] = {{0, "vulkan", 2, "vulkan"}, {2, "glide", 0, "software"}, {1, "", 0, "software"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        m->settings.renderer_index = c.index;
        std::strcpy(m->settings.renderer, c.stored);
        // Brings both fields back into step: afterwards the index and the identifier name the same
        // renderer, whatever was stored.
        launcher_model_apply_renderer_settings(m.get());
        EXPECT_EQ(m->settings.renderer_index, c.restored);
        EXPECT_STREQ(m->settings.renderer, c.id);
    }
    // Labels only: a listed index is kept, another finds the OpenGL entry.
    const char* const labels[] = {"Software", "OpenGL (Recommended)"};
    // Without identifiers the restore has to go by index and label instead.
    m->renderer_ids = nullptr;
    m->renderer_labels = labels;
    m->renderer_count = 2;
    // Outside the two labels, so the search for OpenGL is used. It finds "OpenGL (Recommended)",
    // so the match does not need the whole label.
    m->settings.renderer_index = 7;
    launcher_model_apply_renderer_settings(m.get());
    EXPECT_EQ(m->settings.renderer_index, 1);
    EXPECT_STREQ(launcher_model_renderer_label(m.get()), "OpenGL (Recommended)");

    // A shader runs on OpenGL, the second renderer, whatever was chosen;
    // clearing it leaves the renderer alone.
    with_renderers(*m);
    // The shader calls are gated by this flag; the end of this part turns it off again to show
    // that.
    m->shader_offered = true;
    // Chooses the third renderer first, so the move to the second by the shader can be seen.
    launcher_model_set_renderer(m.get(), 2);
    launcher_model_set_shader_path(m.get(), "shaders/crt.slangp");
    // Setting a path changes four fields in one call: the output method, the renderer's index, its
    // identifier and the path itself.
    EXPECT_EQ(m->settings.output_method, 2);
    EXPECT_EQ(m->settings.renderer_index, 1);
    EXPECT_STREQ(m->settings.renderer, "opengl");
    EXPECT_STREQ(m->settings.shader, "shaders/crt.slangp");
    launcher_model_clear_shader_path(m.get());
    EXPECT_STREQ(m->settings.shader, "");
    EXPECT_EQ(m->settings.renderer_index, 1);
    const std::string long_path(700, 'p');
    launcher_model_set_shader_path(m.get(), long_path.c_str());
    // A path of 700 characters is cut to 511 and stays terminated.
    EXPECT_EQ(std::strlen(m->settings.shader), 511u);
    m->shader_offered = false;
    // With the offer withdrawn, clearing does nothing either: the cut path of 511 characters is
    // still there.
    launcher_model_clear_shader_path(m.get());
    EXPECT_EQ(std::strlen(m->settings.shader), 511u);

    // The render pipeline belongs to the second renderer.
    m->render_pipeline_offered = true;
    // Holds because the shader left the second renderer chosen. The offer depends on the flag and
    // on the current renderer.
    EXPECT_TRUE(launcher_model_render_pipeline_offered(m.get()));
    // The dependent options need the render thread as well as the pipeline's own offer.
    EXPECT_FALSE(launcher_model_render_pipeline_children_enabled(m.get()));
    m->settings.render_thread = 1;
    EXPECT_TRUE(launcher_model_render_pipeline_children_enabled(m.get()));
    // The offer flag is still set, but with the first renderer the pipeline is no longer offered.
    launcher_model_set_renderer(m.get(), 0);
    EXPECT_FALSE(launcher_model_render_pipeline_offered(m.get()));
}

TEST(LauncherSettings, TheFirstEnabledModThatForcesVsyncOffIsNamed) {
    auto m = bare_model();
    // No mod provider at all must read the same as no mod that forces anything.
    EXPECT_EQ(launcher_model_vsync_forced_off_by(m.get()), nullptr);
    ScriptedModProvider p;
    m->mod_provider = &p.table;
    EXPECT_EQ(launcher_model_vsync_forced_off_by(m.get()), nullptr);  // no features
    // Left disabled, so its wish does not count although it comes first. The mods after it pass a
    // final 1, which enables them.
    p.add_feature("pack", "off_but_forcing").record.forces_vsync = 1;
    p.add_feature("pack", "on_not_forcing", 0, 1);
    // Position 2, enabled and forcing: it would be the answer if the read failure set below did
    // not skip it.
    p.add_feature("pack", "unreadable", 0, 1).record.forces_vsync = 1;
    p.add_feature("pack", "smooth", 0, 1).record.forces_vsync = 1;
    // back() is the feature added last, so this names "smooth" and has to stay directly after it.
    ScriptedModProvider::copy_text(p.features.back().record.name, "Smooth Scroll");
    // Also enabled and forcing. It shows that the search stops at the first match and does not go
    // on to the last.
    p.add_feature("pack", "later", 0, 1).record.forces_vsync = 1;
    // Makes the read of position 2 fail. The search has to go on to the next feature instead of
    // giving up.
    p.fail_read("feature_get", 2);
    EXPECT_STREQ(launcher_model_vsync_forced_off_by(m.get()), "Smooth Scroll");
    // Position 3 is "smooth". Writing the terminator first makes its display name empty.
    p.features[3].record.name[0] = '\0';  // no display name: its identifier
    EXPECT_STREQ(launcher_model_vsync_forced_off_by(m.get()), "smooth");
    // A provider may leave out this function. The features are still there, but without a way to
    // read them the answer is null.
    p.table.feature_get = nullptr;
    EXPECT_EQ(launcher_model_vsync_forced_off_by(m.get()), nullptr);
}

TEST(LauncherSettings, ANullModelAnswersDefaultsAndGatedSettersDoNothing) {
    // Labels answer a null model with a usable text, so a screen can draw them without a check. It
    // is the default's name, for example "On" for vsync and "15" for the rewind interval.
    EXPECT_STREQ(launcher_model_scaling_filter_label(nullptr), "Nearest");
    EXPECT_STREQ(launcher_model_display_layout_label(nullptr), "Default");
    EXPECT_STREQ(launcher_model_fmv_filter_label(nullptr), "Bicubic");
    EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");
    EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
    // Matches the 50 percent that switching scanlines on fills in when no strength is stored.
    EXPECT_EQ(launcher_model_scanline_strength_pct(nullptr), 50);
    EXPECT_STREQ(launcher_model_rewind_depth_label(nullptr), "50");
    EXPECT_STREQ(launcher_model_rewind_interval_label(nullptr), "15");
    EXPECT_STREQ(launcher_model_renderer_id(nullptr), "");
    EXPECT_EQ(launcher_model_vsync_forced_off_by(nullptr), nullptr);
    EXPECT_FALSE(launcher_model_renderer_offered(nullptr));
    // The usual "not listed" answer, so a caller can treat a missing model like an unknown value.
    EXPECT_EQ(launcher_model_internal_resolution_index(nullptr), -1);
    EXPECT_EQ(launcher_model_cycle_window_size(nullptr), 0);
    EXPECT_EQ(launcher_model_ws_cells_delta(nullptr, 1), 0);
    // These calls have nothing to return; the check is that they come back without touching the
    // null model.
    launcher_model_set_shader_path(nullptr, "x");
    launcher_model_set_renderer(nullptr, 1);
    launcher_model_set_vsync(nullptr, 2);
    launcher_model_cycle_view_mode(nullptr);

    // A model that offers nothing: every gated operation leaves the settings.
    auto m = bare_model();
    // A copy from before the calls, against which the whole settings block is compared at the end.
    const VelmorLauncherCSettings before = m->settings;
    // Each operation from here on belongs to something bare_model does not offer, through a flag
    // or through a list. None may write, even if a screen calls it by mistake.
    launcher_model_toggle_affine_filter(m.get());
    launcher_model_toggle_frame_blend(m.get());
    launcher_model_set_run_ahead(m.get(), 3);
    launcher_model_cycle_scaling_filter(m.get());
    launcher_model_set_screen_kind(m.get(), 2);
    launcher_model_toggle_scanlines(m.get());
    // The setters are given values such as 70, 3 and 2 that differ from the stored 0, so a missing
    // gate would leave a trace.
    launcher_model_set_scanline_strength_pct(m.get(), 70);
    launcher_model_cycle_fmv_filter(m.get());
    launcher_model_set_shader_path(m.get(), "crt.slangp");
    launcher_model_set_renderer(m.get(), 1);
    launcher_model_set_renderer_id(m.get(), "opengl");
    // Nothing is listed and index 0 is valid by default, so the restore has nothing to correct and
    // must not fill in an identifier.
    launcher_model_apply_renderer_settings(m.get());
    launcher_model_set_vsync(m.get(), 2);
    launcher_model_cycle_vsync(m.get());
    launcher_model_toggle_vsync(m.get());
    launcher_model_set_internal_resolution(m.get(), 0);
    launcher_model_toggle_widescreen(m.get());
    launcher_model_toggle_adaptive_view(m.get());
    launcher_model_cycle_display_layout(m.get());
    launcher_model_cycle_language(m.get());
    launcher_model_cycle_rewind_depth(m.get());
    launcher_model_cycle_rewind_interval(m.get());
    launcher_model_toggle_rewind_enabled(m.get());
    launcher_model_cycle_aspect(m.get());
    // Compares the block as bytes, so a write to a field this test does not name is noticed too. A
    // new gated setter can be added above without another check here.
    EXPECT_EQ(std::memcmp(&before, &m->settings, sizeof before), 0);
}

TEST(LauncherSettings, LabelWalkListsEachValueOnceWithoutTouchingTheModel) {
    auto m = bare_model();
    m->fmv_filter_offered = true;
    // Starts at the last filter, so the expected labels show that the walk begins with the current
    // value and then wraps: 3, 0, 1, 2.
    m->settings.fmv_filter = 3;
    // Copies the model's bytes; get() + 1 is the address just past it and serves as the end of the
    // range.
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(m.get()), reinterpret_cast<uint8_t*>(m.get() + 1));
    EXPECT_EQ(walk(*m, launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label),
              (std::vector<std::string>{"Sharp", "Bicubic", "Nearest", "Bilinear"}));
    // The walk runs the real cycle function, which writes to the model it is given. Unchanged
    // bytes here show that this was not the caller's model.
    EXPECT_EQ(std::memcmp(before.data(), m.get(), before.size()), 0);
    m->fmv_filter_offered = false;  // the cycle changes nothing: only the current label
    EXPECT_EQ(walk(*m, launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label),
              (std::vector<std::string>{"Sharp"}));

    // The walk ends at the first label it has already given. From the unknown 1000 it goes on
    // through 960 and stops when 1280 comes again, as 1000 itself does not return. Depth 75 is
    // labelled 50, so the real 50 at the end of the cycle counts as a repeat and is not listed
    // twice.
    struct Case {
        const char* what;
        // In the row without the adaptive offer, adaptive_view is stored as 1 and still the walk
        // starts at Native: a stored mode that is not offered is passed over.
        std::function<void(LauncherModel&)> setup;
        // Wraps the walk in one common type, since the cycle functions of the rows differ in what
        // they return.
        std::function<std::vector<std::string>(const LauncherModel&)> run;
        // The order counts as well as the content: the current value comes first, the others
        // follow as the cycle reaches them.
        std::vector<std::string> labels;
    } cases[] = {
        {"window sizes from 1600 at 4:3", [](auto& m) { m.settings.window_width = 1600; },
         [](auto& m) { return walk(m, launcher_model_cycle_window_size, launcher_model_window_size_label); },
         {"1600 \xC3\x97 1200", "1920 \xC3\x97 1440", "960 \xC3\x97 720", "1280 \xC3\x97 960"}},
        // The stored width is not in the cycle: the walk ends when the cycle
        // comes round, not only on the first label.
        {"window sizes from an unknown 1000", [](auto& m) { m.settings.window_width = 1000; },
         [](auto& m) { return walk(m, launcher_model_cycle_window_size, launcher_model_window_size_label); },
         {"1000 \xC3\x97 750", "1280 \xC3\x97 960", "1600 \xC3\x97 1200", "1920 \xC3\x97 1440", "960 \xC3\x97 720"}},
        {"rewind intervals stop at 15", [](auto& m) { m.rewind_offered = true; m.settings.rewind_interval = 8; },
         [](auto& m) { return walk(m, launcher_model_cycle_rewind_interval, launcher_model_rewind_interval_label); },
         {"8", "12", "15", "1", "4"}},
        // An unknown value labels as the one it cycles to: listed once.
        {"rewind depth 75", [](auto& m) { m.rewind_offered = true; m.settings.rewind_depth = 75; },
         [](auto& m) { return walk(m, launcher_model_cycle_rewind_depth, launcher_model_rewind_depth_label); },
         {"50", "100", "150", "200"}},
        {"aspects the flags allow", [](auto& m) { m.aspect_flags = 4; },
         [](auto& m) { return walk(m, launcher_model_cycle_aspect, launcher_model_aspect_label); },
         {"4:3 (Native)", "21:9 (Ultrawide)"}},
        {"view modes with neither list nor flags",
         [](auto& m) { m.widescreen_offered = true; m.adaptive_view_offered = true; },
         [](auto& m) { return walk(m, launcher_model_cycle_view_mode, launcher_model_view_mode_label); },
         {"Native", "16:9 fixed", "Adaptive"}},
        {"view modes without the adaptive offer", [](auto& m) { m.widescreen_offered = true; m.settings.adaptive_view = 1; },
         [](auto& m) { return walk(m, launcher_model_cycle_view_mode, launcher_model_view_mode_label); },
         {"Native", "16:9 fixed"}},
        {"view modes over the flags", [](auto& m) { m.aspect_flags = 2; m.adaptive_view_offered = true; },
         [](auto& m) { return walk(m, launcher_model_cycle_view_mode, launcher_model_view_mode_label); },
         {"4:3 (Native)", "16:9 (Widescreen)", "Adaptive"}},
        {"view modes over a host list", [](auto& m) {
             // Static, because the model keeps the pointer after this setup function has returned.
             static const char* const list[] = {"Auto", "Stretch"};
             // With a host list its own entries replace the built-in view modes, and Adaptive is
             // added behind them as it is offered.
             m.aspect_labels = list; m.aspect_count = 2; m.adaptive_view_offered = true; },
         [](auto& m) { return walk(m, launcher_model_cycle_view_mode, launcher_model_view_mode_label); },
         {"Auto", "Stretch", "Adaptive"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a bare model, so the offers of one row do not add entries to the
        // next.
        auto model = bare_model();
        c.setup(*model);
        EXPECT_EQ(c.run(*model), c.labels);
    }

    // A cycle that never repeats stops after 64 labels; null arguments walk nothing.
    auto count_up = [](LauncherModel* mm) { ++mm->settings.volume; };
    auto volume_label = [](const LauncherModel* mm) -> const char* {
        // One buffer for every call: the text is overwritten by the next label, so the walk has to
        // keep a copy to recognise repeats.
        static char text[16];
        std::snprintf(text, sizeof text, "%d", mm->settings.volume);
        return text;
    };
    // The plus sign turns the lambda into a plain function pointer, the form that the walk takes.
    // Volumes 0 to 63 give 64 different labels, and there the limit ends a walk that would
    // otherwise run on.
    EXPECT_EQ(walk(*m, +count_up, volume_label).size(), 64u);
    // The counting was done on the walk's own model; the caller's volume is still 0.
    EXPECT_EQ(m->settings.volume, 0);
    auto ignore = [](const char*, void*) {};
    // The four calls leave out one argument each: model, cycle, label function and callback. Each
    // must answer 0 before calling anything.
    EXPECT_EQ(launcher_model_each_cycle_label(nullptr, LauncherCycleFn(count_up), volume_label, ignore, nullptr), 0);
    // The cast gives the null pointer a definite function type, as a bare nullptr does not say
    // which kind of cycle is meant.
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), LauncherCycleFn(nullptr), volume_label, ignore, nullptr), 0);
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), LauncherCycleFn(count_up), nullptr, ignore, nullptr), 0);
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), LauncherCycleFn(count_up), volume_label, nullptr, nullptr), 0);
}

}  // namespace
