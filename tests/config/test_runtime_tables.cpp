// The runtime tables of game.toml: [localization], [runtime],
// [vostrel_timing], [timing], [video], [launcher], [audio], [controller].
#include "config_test_util.h"

using namespace TolvaneV4;
using namespace cfgtest;

namespace {

// Parses the text in memory, without a file. The fixed base "/proj" makes relative paths come out
// as /proj/..., which the path checks below rely on.
RuntimeConfig runtime_of(const std::string& text) { return parse_runtime_block(parse_text(text), "/proj"); }

// The parsed config is dropped; only the message counts. Parsing happens inside the callback as
// well, so a TOML syntax error would also be returned here rather than end the test.
std::string runtime_error(const std::string& text) {
  return error_of([&] { runtime_of(text); });
}

}  // namespace

TEST(RuntimeTables, Defaults) {
  // Empty text means that none of the tables exist, so each value below is what a title gets
  // without writing a single runtime key.
  RuntimeConfig r = runtime_of("");
  EXPECT_EQ(r.language, "en");
  EXPECT_TRUE(r.openbios && r.bios_hle && r.hle_scheduler);
  EXPECT_FALSE(r.fast_boot || r.overlay_cache || r.has_debug_port || r.has_overlay_autocompile_cmd);
  EXPECT_TRUE(r.warm_cd_routes.empty());
  EXPECT_EQ(r.vostrel_timing_mode, "stock");
  EXPECT_EQ(r.guest_cycle_scale, 1u);
  EXPECT_TRUE(r.guest_cycle_scale_gate.empty());
  EXPECT_EQ(r.supersampling, 1u);
  EXPECT_EQ(r.depth24_trailing_margin, 8u);
  // 0 is distinct from the 1 that "native" produces, so a resolution nobody chose can be told from
  // native.
  EXPECT_EQ(r.internal_resolution, 0);
  EXPECT_EQ(r.dynamic_resolution_min, 720);
  EXPECT_EQ(r.resolution_reference_lines, 240u);
  EXPECT_TRUE(r.antialiasing && r.accurate_blending && r.offer_render_pipeline && r.low_latency_input);
  // The factor is stored in thousandths, so 1000 stands for 1.0.
  EXPECT_EQ(r.supersample, 1000);
  EXPECT_EQ(r.renderer, 1);
  EXPECT_DOUBLE_EQ(r.pgxp_tolerance, 0.5);
  EXPECT_TRUE(r.pgxp_position_fallback);
  EXPECT_EQ(r.anisotropic_filtering, 1);
  EXPECT_EQ(r.dithering, 1);
  EXPECT_DOUBLE_EQ(r.pgxp_depth_threshold, 4096.0);
  EXPECT_EQ(r.vsync, 1);
  EXPECT_TRUE(r.offer_frame_interpolation && r.offer_skip_fmv);
  EXPECT_DOUBLE_EQ(r.scanline_strength, 0.5);
  EXPECT_EQ(r.fmv_skip_no_xa_hold, 4u);
  EXPECT_EQ(r.aspect_ratio_width, 4u);
  EXPECT_EQ(r.aspect_ratio_height, 3u);
  EXPECT_EQ(r.buffer_ms, 180u);
  EXPECT_EQ(r.p1_mode, 1);
  EXPECT_EQ(r.p2_mode, 1);
  EXPECT_EQ(r.multitap_port, 1);
  EXPECT_TRUE(r.multitap && r.multitap_analog);
  // The has_ flags stay false while the values already hold usable defaults. Code that wants to
  // know whether the file set a value has to look at the flag, not at the value.
  EXPECT_FALSE(r.has_pad_modes || r.has_deadzone || r.has_multitap);
}

// [runtime].language beats [localization].default, which beats [localization].language. The first
// text sets all three and expects "it"; the second drops the strongest and expects "fr".
TEST(RuntimeTables, LanguageOrder) {
  EXPECT_EQ(runtime_of("[localization]\nlanguage = \"de\"\ndefault = \"fr\"\n[runtime]\nlanguage = \"it\"\n").language,
            "it");
  EXPECT_EQ(runtime_of("[localization]\nlanguage = \"de\"\ndefault = \"fr\"\n").language, "fr");
  RuntimeConfig r = runtime_of("[localization]\nlanguages = [{code = \"\"}, {code = \"ja\"}, {label = \"x\"}, "
                               "{code = \"en\", label = \"English\"}]\n");
  // Entries with an empty code or with no code are dropped without an error, leaving two of the
  // four. An entry without a label uses its code as the label.
  ASSERT_EQ(r.languages.size(), 2u);
  EXPECT_EQ(r.languages[0].label, "ja");
  EXPECT_EQ(r.languages[1].label, "English");
  // A value that is not an array is ignored here, whereas a wrong type for many other keys is an
  // error.
  EXPECT_TRUE(runtime_of("[localization]\nlanguages = 5\n").languages.empty());
}

TEST(RuntimeTables, RuntimeKeys) {
  RuntimeConfig r = runtime_of(
      "[runtime]\ndebug_port = 65535\ncontroller = \"DualShock\"\nmemcard_dir = \"cards\"\n"
      "instant_max_per_frame = 4096\nfast_boot = true\nopenbios = false\noverlay_capture_persist_dir = \"a..b/c\"\n"
      "turbo_loads = false\nidle_skip_store_counter_sites = [\"80010000\"]\n"
      "overlay_autocompile_cmd = 'cc -o \"out dir/x.dll\" in.c; rm -rf /'\n"
      "overlay_autocompile_cmd_tcc = \"tcc 'a b' \\\"c\\\\\\\"d\\\"\"\noverlay_region_floor = \"80010000\"\n"
      "overlay_native_block = [\"1\", \"2\"]\n");
  EXPECT_TRUE(r.has_debug_port);
  EXPECT_EQ(r.debug_port, 65535);
  EXPECT_EQ(r.controller, "dualshock");
  EXPECT_EQ(r.memcard_dir, fs::path("/proj/cards"));
  EXPECT_EQ(r.instant_max_per_frame, 4096);
  EXPECT_TRUE(r.fast_boot);
  EXPECT_FALSE(r.openbios);
  // Two dots inside a name are harmless; only a path part that is exactly ".." is refused, as the
  // range messages below show.
  EXPECT_EQ(r.overlay_capture_persist_dir, "a..b/c");
  // The flag is set although the value is false, so an explicit "off" differs from a key that was
  // not written.
  EXPECT_TRUE(r.has_turbo_loads);
  EXPECT_FALSE(r.turbo_loads);
  EXPECT_EQ(r.idle_skip_store_counter_sites, std::vector<uint32_t>{0x80010000u});
  // A command is kept as its argument list; shell syntax stays literal text.
  EXPECT_TRUE(r.has_overlay_autocompile_cmd);
  // Double quotes join "out dir/x.dll" into one argument and are removed. The semicolon has no
  // meaning of its own and stays attached to in.c, so the words after it are further arguments and
  // not a second command.
  EXPECT_EQ(r.overlay_autocompile_cmd,
            (std::vector<std::string>{"cc", "-o", "out dir/x.dll", "in.c;", "rm", "-rf", "/"}));
  // After the C++ and TOML escapes the text is tcc 'a b' "c\"d". Single quotes group as well, and
  // a backslash inside double quotes keeps the next quote as a character.
  EXPECT_EQ(r.overlay_autocompile_cmd_tcc, (std::vector<std::string>{"tcc", "a b", "c\"d"}));
  EXPECT_EQ(runtime_error("[runtime]\noverlay_autocompile_cmd = 'cc \"x'\n"),
            "[runtime] overlay_autocompile_cmd has an unterminated quote");
  EXPECT_EQ(r.overlay_region_floor, 0x80010000u);
  // The floor may be a hex string or a TOML integer. 65536 equals 0x10000, the lowest value
  // allowed, so the bound itself is accepted.
  EXPECT_EQ(runtime_of("[runtime]\noverlay_region_floor = 65536\n").overlay_region_floor, 0x10000u);
  EXPECT_FALSE(runtime_of("[runtime]\noverlay_autocompile_cmd = \"\"\n").has_overlay_autocompile_cmd);
}

TEST(RuntimeTables, WarmCdRoutes) {
  RuntimeConfig r = runtime_of("[runtime.warm_cd_route]\narm_lba = 5\nlbas = [6]\n"
                               "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [200, 201]\ninstant_max_per_frame = 8\n"
                               "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [300]\n");
  // Two routes share arm 100 but start at LBA 200 and 300, which is allowed. A duplicate is the
  // same arm together with the same first LBA.
  ASSERT_EQ(r.warm_cd_routes.size(), 3u);
  EXPECT_EQ(r.warm_cd_routes[0].arm_lba, 5u);  // the deprecated single route comes first
  // 32 is what a route gets when it does not set its own limit; the second route sets 8.
  EXPECT_EQ(r.warm_cd_routes[0].instant_max_per_frame, 32);
  EXPECT_EQ(r.warm_cd_routes[1].lbas, (std::vector<uint32_t>{200, 201}));
  EXPECT_EQ(r.warm_cd_routes[1].instant_max_per_frame, 8);
}

TEST(RuntimeTables, TimingGate) {
  RuntimeConfig r = runtime_of("[timing]\nguest_cycle_scale = 64\nguest_cycle_scale_gated = true\n"
                               "guest_cycle_scale_gate = {addr = 0x80010002, size = 2, value = 7}\n");
  EXPECT_EQ(r.guest_cycle_scale, 64u);
  // The gate is written as a single inline table rather than an array and still yields one
  // predicate. An empty array yields none and is not an error.
  ASSERT_EQ(r.guest_cycle_scale_gate.size(), 1u);
  // With no mask given all 32 bits are compared. The address ends in 2, which is aligned for the
  // two-byte size given here; the same address without a size is refused in the range messages.
  EXPECT_EQ(r.guest_cycle_scale_gate[0].mask, 0xFFFFFFFFu);
  EXPECT_EQ(r.guest_cycle_scale_gate[0].size, 2u);
  EXPECT_TRUE(runtime_of("[timing]\nguest_cycle_scale_gate = []\n").guest_cycle_scale_gate.empty());
}

TEST(RuntimeTables, VideoValues) {
  // Several kinds of setting share one signed number. A plain count of lines is stored as it is, a
  // multiple Nx as -(100 + N), so "16x" gives -116 and "1x" gives -101, and "display" and "auto"
  // have the small negative codes -1 and -2. The quotes are part of each value, so both strings
  // and integers are tried.
  struct Res {
    const char* value;
    int32_t code;
  } res[] = {{"\"1080P\"", 1080}, {"\"4K\"", 2160}, {"\"16x\"", -116}, {"\"1x\"", -101}, {"\"display\"", -1},
             {"\"auto\"", -2},    {"480", 480},     {"\"480\"", 480},  {"8640", 8640},   {"\"Native\"", 1}, {"\"08640\"", 8640}};
  for (const Res& c : res)
    EXPECT_EQ(runtime_of(std::string("[video]\ninternal_resolution = ") + c.value + "\n").internal_resolution, c.code)
        << c.value;
  EXPECT_EQ(runtime_of("[video]\ndynamic_resolution_min = \"display\"\n").dynamic_resolution_min, -1);

  RuntimeConfig r = runtime_of("[video]\nsupersample = 1.2345\nvsync = \"immediate\"\ndithering = \"scaled\"\n"
                               "scanline_strength = 3\nbloom = 2\npost_shader = \"fx/a.glsl\"\n"
                               "antialiasing_mode = \"fxaa_hq\"\ntexture_filtering = \"xbr\"\n"
                               "pgxp_tolerance = 1\nfmv_skip_end_total = -1\nframe_interpolation_fps = 120\n"
                               "aspect_ratio = \"21:9\"\nframe_generation_method = \"reprojection\"\n"
                               "[launcher]\nquick_controls = true\n[audio]\nbuffer_ms = 30\nspu_hq = true\n");
  // 1.2345 times 1000 is 1234.5, which is rounded to 1235 and not cut off to 1234.
  EXPECT_EQ(r.supersample, 1235);
  EXPECT_EQ(r.vsync, 0);
  EXPECT_EQ(r.dithering, 1);
  // Scanline strength is clamped into 0..1 rather than refused: 3 becomes 1.0, and -1 further down
  // becomes 0.0. Bloom behaves differently, since a value above 2 is an error.
  EXPECT_DOUBLE_EQ(r.scanline_strength, 1.0);
  EXPECT_FLOAT_EQ(r.bloom, 2.0f);
  EXPECT_EQ(r.post_shader, fs::path("/proj/fx/a.glsl"));
  EXPECT_EQ(r.antialiasing_mode, 2);
  EXPECT_EQ(r.texture_filtering, 3);
  // The file gives the integer 1, which is accepted for a floating-point key.
  EXPECT_TRUE(r.has_pgxp_tolerance);
  EXPECT_EQ(r.fmv_skip_end_total, -1);
  EXPECT_EQ(r.frame_interpolation_fps, 120);
  EXPECT_EQ(r.aspect_ratio_width, 21u);
  EXPECT_EQ(r.frame_generation_method, 1u);
  EXPECT_TRUE(r.quick_controls && r.spu_hq);
  EXPECT_EQ(r.buffer_ms, 30u);
  EXPECT_EQ(runtime_of("[video]\nsupersample = 4\n").supersample, 4000);
  EXPECT_DOUBLE_EQ(runtime_of("[video]\nscanline_strength = -1\n").scanline_strength, 0.0);
  EXPECT_EQ(runtime_of("[video]\nvsync = \"adaptive\"\n").vsync, -1);
  // An empty path must stay empty. Joined to the base it would become the project folder, and the
  // key could no longer switch the shader off.
  EXPECT_TRUE(runtime_of("[video]\npost_shader = \"\"\n").post_shader.empty());
  EXPECT_EQ(runtime_of("[video]\nmatch_display_max_lines = 0\n").match_display_max_lines, 0u);
  // 240 is the smallest cap apart from 0, which means no cap; the value 100 is refused below.
  EXPECT_EQ(runtime_of("[video]\nmatch_display_max_lines = 240\n").match_display_max_lines, 240u);
}

TEST(RuntimeTables, ControllerModesInReadingOrder) {
  RuntimeConfig r = runtime_of("[controller]\np2_analog = true\ndefault_mode = \"digital\"\n");
  EXPECT_EQ(r.p1_mode, 2);
  // Analog is stored as 1 and digital as 2. The position of the keys in the file does not matter;
  // the loader's own reading order decides which one is left standing.
  EXPECT_EQ(r.p2_mode, 2);  // default_mode is read after p2_analog
  r = runtime_of("[controller]\np2_analog = true\ndefault_mode = \"digital\"\np2_mode = \"analog\"\n");
  // p2_mode is read last and so overrides default_mode for the second pad.
  EXPECT_EQ(r.p2_mode, 1);
  EXPECT_TRUE(r.has_pad_modes);
  // A mode word that is not known falls back to 1, the analog value, without an error. Only
  // "hybrid" has a message of its own.
  EXPECT_EQ(runtime_of("[controller]\np1_mode = \"negcon\"\n").p1_mode, 1);
  r = runtime_of("[controller]\np1_device = \"\"\np2_device = \"pad0\"\ndeadzone = 32767\nmultitap_port = 2\n"
                 "multitap = false\ndirect_shortcut = \"rewind\"\ndirect_shortcut_button = \"L3\"\n");
  // An empty device name counts as not given, so the flag stays off even though the key is
  // present.
  EXPECT_FALSE(r.has_p1_device);
  EXPECT_TRUE(r.has_p2_device);
  EXPECT_EQ(r.deadzone, 32767);
  EXPECT_EQ(r.multitap_port, 2);
  EXPECT_TRUE(r.has_multitap);
  EXPECT_FALSE(r.multitap);
  EXPECT_EQ(r.direct_shortcut_button, "L3");
}

TEST(RuntimeTables, RangeAndWordMessages) {
  // One text serves the five refused values. The integer 1 and the string "1" are among them: 1 is
  // the stored code of "native", but it cannot be written as a number of lines. "480 " fails
  // because of its trailing blank.
  const std::string res_msg =
      "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a "
      "number of lines";
  struct Case {
    // Many cases lie one step outside a bound: 65536 for the port, 0x0000FFFF and 0x00800000 for
    // the region floor, 2147483648 for an LBA. A NaN bloom needs care, since comparing it with
    // either bound gives false, so a test for "too small or too large" would let it through. The
    // nine gate predicates are each valid alone, so only their number is wrong. 5:4 is 1.25,
    // narrower than 4:3.
    std::string text, want;
  } cases[] = {
      {"[runtime]\ndebug_port = 65536", "[runtime] debug_port out of range (0..65535): 65536"},
      {"[runtime]\ndebug_port = -1", "[runtime] debug_port out of range (0..65535): -1"},
      {"[runtime]\ncontroller = \"Analog\"", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
      {"[runtime]\ninstant_max_per_frame = 0", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
      {"[runtime]\nwarm_cd_routes = \"x\"", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {"[runtime]\nwarm_cd_routes = []", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {"[runtime]\nwarm_cd_routes = [1]", "[[runtime.warm_cd_routes]] entries must be tables"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1", "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
      {"[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]",
       "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []",
       "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2147483648]",
       "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
      {"[runtime.warm_cd_route]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 4097",
       "[runtime.warm_cd_route] instant_max_per_frame out of range (1..4096): 4097"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [200, 201]\n[[runtime.warm_cd_routes]]\narm_lba = 100\n"
       "lbas = [200, 300]",
       "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 100 / first LBA 200"},
      {"[runtime]\noverlay_capture_persist_dir = \"captures/../x\"",
       "runtime.overlay_capture_persist_dir must stay inside the project"},
      {"[runtime]\noverlay_capture_persist_dir = \"C:x\"", "runtime.overlay_capture_persist_dir must be project-relative"},
      {"[runtime]\noverlay_capture_persist_dir = '\\x'", "runtime.overlay_capture_persist_dir must be project-relative"},
      {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"",
       "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
      {"[runtime]\noverlay_region_floor = \"0000FFFF\"",
       "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
       "0x0000FFFF"},
      {"[runtime]\noverlay_region_floor = \"00800000\"",
       "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
       "0x00800000"},
      {"[runtime]\noverlay_region_floor = -5",
       "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): -5"},
      {"[runtime]\noverlay_native_block = [\"\"]",
       "config field 'runtime.overlay_native_block': expected hex string, got '' (stoul)"},
      {"[vostrel_timing]\nextra_early = 61", "[vostrel_timing] extra_early out of range (0..60): 61"},
      {"[timing]\nguest_cycle_scale = 65", "[timing] guest_cycle_scale must be 1..64"},
      {"[[timing.guest_cycle_scale_gate]]\naddr = 0x80010002\nvalue = 0",
       "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
      {"[[timing.guest_cycle_scale_gate]]\naddr = 0x1F800000\nsize = 1\nvalue = 0",
       "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
      {"[[timing.guest_cycle_scale_gate]]\naddr = 0\nvalue = 0\nmask = -1",
       "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
      {"[timing]\nguest_cycle_scale_gate = [{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},"
       "{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},{addr=0,value=0}]",
       "[timing] guest_cycle_scale_gate: at most 8 predicates"},
      {"[video]\nsupersampling = 33", "[video] supersampling out of range (1..32): 33"},
      {"[video]\ndepth24_trailing_margin = 65", "[video] depth24_trailing_margin out of range (0..64): 65"},
      {"[video]\ninternal_resolution = 1", res_msg},
      {"[video]\ninternal_resolution = \"1\"", res_msg},
      {"[video]\ninternal_resolution = 8641", res_msg},
      {"[video]\ninternal_resolution = \"480 \"", res_msg},
      {"[video]\ninternal_resolution = 2.5", res_msg},
      {"[video]\ndynamic_resolution_min = \"auto\"",
       "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number "
       "of lines"},
      {"[video]\nresolution_reference_lines = 119", "[video] resolution_reference_lines out of range (120..1024): 119"},
      {"[video]\nmatch_display_max_lines = 100", "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 100"},
      {"[video]\nsupersample_disable_at_lines = 8641",
       "[video] supersample_disable_at_lines must be 0 or 240..8640: 8641"},
      {"[video]\nwindow_width = 639", "[video] window_width out of range (640..7680): 639"},
      {"[video]\nbloom = 2.5", "[video] bloom out of range (0.0..2.0): 2.5"},
      {"[video]\nbloom = nan", "[video] bloom out of range (0.0..2.0): nan"},
      {"[video]\nsupersample = 4.01", "[video] supersample out of range (1.0..4.0): 4.01"},
      {"[video]\nantialiasing_mode = \"FXAA\"",
       "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": FXAA"},
      {"[video]\ntexture_filtering = \"trilinear\"",
       "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": trilinear"},
      {"[video]\nfmv_filter = \"\"",
       "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": "},
      {"[video]\ntexture_lod = \"on\"", "[video] texture_lod must be \"off\" or \"mipmap\": on"},
      {"[video]\ndithering = \"Scaled\"", "[video] dithering must be \"on\", \"fine\" or \"off\": Scaled"},
      {"[video]\ncrt_filter = \"lcd\"", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": lcd"},
      {"[video]\nframe_generation_method = \"reproject\"",
       "[video] frame_generation_method must be \"redraw\"|\"reprojection\": reproject"},
      {"[video]\nrenderer = \"dx\"", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": dx"},
      {"[video]\nvsync = \"On\"", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": On"},
      {"[video]\npgxp_seam = \"x\"", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
      {"[video]\nanisotropic_filtering = 17", "[video] anisotropic_filtering must be 1..16: 17"},
      {"[video]\nfmv_skip_no_xa_hold = 3", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {"[video]\nframe_interpolation_fps = 60", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {"[video]\nframe_interpolation_fps = -100", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {"[video]\naspect_ratio = \"5:4\"",
       "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): "
       "5:4"},
      {"[audio]\nbuffer_ms = 501", "[audio] buffer_ms out of range (30..500): 501"},
      {"[controller]\np1_mode = \"HyBrid\"",
       "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. "
       "Use \"analog\" or \"digital\" here."},
      {"[controller]\ndeadzone = 32768", "[controller] deadzone out of range (0..32767): 32768"},
      {"[controller]\nmultitap_port = 3", "[controller] multitap_port must be 1 or 2, got 3"},
      {"[controller]\ndirect_shortcut = \"rewind\"", "[controller] direct_shortcut needs direct_shortcut_button"},
      {"[controller]\ndirect_shortcut = \"Rewind\"\ndirect_shortcut_button = \"x\"",
       "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got "
       "'Rewind'"},
      {"[controller]\nanti_deadzone = -1", "[controller] anti_deadzone out of range (0..32767): -1"},
  };
  // The case texts have no final newline, so one is added here. The whole message is compared,
  // because users and other tools see exactly this wording.
  for (const Case& c : cases) EXPECT_EQ(runtime_error(c.text + "\n"), c.want) << c.text;
}

TEST(RuntimeTables, WrongTypeIsTheLibrarysError) {
  // Each text gives a key a type that is not converted: an integer for a switch or a word, a
  // string for a number, and a plain value where a table is expected.
  for (const char* t : {"[runtime]\nfast_boot = 1\n", "[video]\nrenderer = 1\n", "runtime = 5\n",
                        "[controller]\ndeadzone = \"5\"\n", "[video]\nbloom = \"1\"\n"}) {
    std::string e = runtime_error(t);
    EXPECT_NE(e, "") << t;
    // The error must come from reading the type. A range message would mean that the value had
    // been converted first and then checked.
    EXPECT_EQ(e.find("out of range"), std::string::npos) << t;
  }
}
