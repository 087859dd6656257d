// settings.toml: per-key acceptance, presence flags, the fixed written form,
// the round trip and the fallback on a broken file.
#include "config_test_util.h"
#include "runtime/config/user_settings.h"

using namespace TolvaneV4;
using namespace cfgtest;

namespace {

// Writes the text as settings.toml in the scratch folder and loads it back from there, so these
// tests read a real file. The name is fixed, so a later call on the same ScratchDir replaces the
// earlier text.
UserSettings settings_of(const ScratchDir& d, const std::string& text) {
  return load_user_settings(d.write("settings.toml", text));
}

// The exact text a save puts before the first key. It ends with the [video] heading because that
// heading is written even when no video key is set, while the other sections appear just when one
// of their keys is present.
const char* kHeader =
    "# tolvane user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n\n[video]\n";

}  // namespace

TEST(UserSettings, MissingEmptyAndBrokenFiles) {
  ScratchDir d;
  // A missing file is not a parse failure: the result simply holds the defaults.
  UserSettings none = load_user_settings(d.dir / "absent.toml");
  EXPECT_FALSE(none.parse_failed);
  EXPECT_EQ(none.window_width, 1280);
  EXPECT_EQ(none.pad_device[0], "keyboard");
  EXPECT_EQ(none.pad_device[4], "none");
  EXPECT_EQ(none.rewind_pad, 1272);
  // An empty path is treated like a missing file.
  EXPECT_FALSE(load_user_settings("").parse_failed);

  UserSettings empty = settings_of(d, "");
  // The has_ flags tell a key found in the file from a default value, so an empty file must leave
  // them false.
  EXPECT_FALSE(empty.parse_failed || empty.has_renderer || empty.has_deadzone || empty.has_pad_mode[0]);
  ASSERT_TRUE(save_user_settings(d.dir / "out.toml", empty));
  // With no flag set the save writes the header alone and none of the default values.
  EXPECT_EQ(d.read("out.toml"), kHeader);

  // A syntax error anywhere applies no key of the file at all.
  UserSettings broken = settings_of(d, "[video]\nwindow_width = 1920\n[disc\n");
  EXPECT_TRUE(broken.parse_failed);
  EXPECT_FALSE(broken.has_window_width);
  EXPECT_EQ(broken.window_width, 1280);
  // The bytes C0 AF are not valid UTF-8, and that counts as a syntax error for the whole file too.
  EXPECT_TRUE(settings_of(d, "[video]\nwindow_width = 1920\n'\xc0\xaf' = 1\n").parse_failed);
  // Too deep or too large to parse safely: refused like a syntax error.
  EXPECT_TRUE(settings_of(d, "a = " + std::string(20000, '[') + "\n").parse_failed);
  // 2u << 20 is 2,097,152 characters. They sit in a comment after a valid key, so size alone is
  // the reason for the refusal.
  EXPECT_TRUE(settings_of(d, "[video]\nwindow_width = 1920\n#" + std::string(2u << 20, 'x') + "\n").parse_failed);
}

// A broken file says where the fault is: the line and column of the text,
// as an editor counts them, and the fault in one line.
TEST(UserSettings, SyntaxErrorsCarryTheirLineAndColumn) {
  ScratchDir d;
  // Lines and columns count from one. In the row without a value, "window_width = " takes 15
  // characters, so the fault is at column 16, just past them. A repeated key is reported at its
  // second value, an unclosed heading at its opening bracket. The nesting row expects column 0:
  // the line is known there but no column is given.
  struct Case {
    std::string text;
    int line, column;
    const char* brief;  // a part of it
  } cases[] = {
      {"[video]\nvsync = 1 2\n", 2, 11, "invalid line format"},
      {"[video]\nvsync = 1\nwindow_width = \n", 3, 16, "missing value"},
      {"[memcard\ncard1 = \"x.mcd\"\n", 1, 1, "invalid key"},
      {"[video]\nvsync = 1\nvsync = 0\n", 3, 9, "already exists"},
      {"a = 1\nb = '\xc0\xaf'\n", 2, 6, "UTF-8"},
      {"a = 1\nb = " + std::string(100, '[') + "\n", 2, 0, "nested too deep"},
  };
  for (const Case& c : cases) {
    UserSettings u = settings_of(d, c.text);
    EXPECT_TRUE(u.parse_failed) << c.text;
    EXPECT_EQ(u.parse_error_line, c.line) << c.text;
    EXPECT_EQ(u.parse_error_column, c.column) << c.text;
    // Looks for a part of the message, so the wording around it is free to differ; a failure
    // prints the full text.
    EXPECT_NE(u.parse_error.find(c.brief), std::string::npos) << c.text << " -> " << u.parse_error;
    EXPECT_EQ(u.parse_error.find('\n'), std::string::npos) << u.parse_error;
  }
}

// When a port has both p2_analog and p2_mode, p2_mode wins: false alone gives mode 2, but together
// with "analog" the mode is 1. An unknown mode name also gives 1 and still sets the flag. A video
// entry that is not a table is ignored without failing the parse.
TEST(UserSettings, EachKeyIsJudgedAlone) {
  ScratchDir d;
  // The ends of a range are accepted: 640 and 7680 pass, 639 and 7681 do not. Bad values are not
  // all treated alike. fullscreen = 3 keeps its flag but is stored as 0, and selected = -4 becomes
  // 1, while volume = 101 leaves its flag false. The speed 2.26 is rounded to 2.3, yet 5.01 is
  // refused although it would round to 5.0, so the range is judged before the rounding.
  struct Case {
    std::string text;
    // The result that check must give. It is not always the bare flag, since rows for accepted
    // keys usually compare the stored value as well.
    bool has;
    std::function<bool(const UserSettings&)> check;
  } cases[] = {
      {"[video]\nwindow_width = 639", false, [](auto& s) { return s.has_window_width; }},
      {"[video]\nwindow_width = 7681", false, [](auto& s) { return s.has_window_width; }},
      {"[video]\nwindow_width = 640", true, [](auto& s) { return s.has_window_width && s.window_width == 640; }},
      {"[video]\nwindow_width = 7680", true, [](auto& s) { return s.has_window_width && s.window_width == 7680; }},
      {"[video]\nfullscreen = true", true, [](auto& s) { return s.has_fullscreen && s.fullscreen == 1; }},
      {"[video]\nfullscreen = 3", true, [](auto& s) { return s.has_fullscreen && s.fullscreen == 0; }},
      {"[video]\nfullscreen = -1", true, [](auto& s) { return s.has_fullscreen && s.fullscreen == 0; }},
      {"[video]\nfullscreen = \"1\"", false, [](auto& s) { return s.has_fullscreen; }},
      {"[video]\nframe_interpolation_fps = 60", false, [](auto& s) { return s.has_frame_interpolation_fps; }},
      {"[video]\nframe_interpolation_fps = 120", true,
       [](auto& s) { return s.has_frame_interpolation_fps && s.frame_interpolation_fps == 120; }},
      {"[video]\nframe_interpolation_fps = 0", true, [](auto& s) { return s.has_frame_interpolation_fps; }},
      {"[video]\nvsync = \"On\"", false, [](auto& s) { return s.has_vsync; }},
      {"[video]\nrenderer = \"Vulkan\"", false, [](auto& s) { return s.has_renderer; }},
      {"[video]\naspect_ratio = \"16:9 \"", false, [](auto& s) { return s.has_aspect_ratio; }},
      {"[hotkeys]\nfast_forward_speed = 2.26", true,
       [](auto& s) { return s.has_fast_forward_speed && s.fast_forward_speed == 2.3; }},
      {"[hotkeys]\nfast_forward_speed = 5.01", false, [](auto& s) { return s.has_fast_forward_speed; }},
      {"[hotkeys]\nfast_forward_speed = 0.5", false, [](auto& s) { return s.has_fast_forward_speed; }},
      {"[hotkeys]\nrewind_pad = 2098152", false, [](auto& s) { return s.has_rewind_pad; }},
      {"[vostrel_timing]\nmode = \"Medium\"", true,
       [](auto& s) { return s.has_timing_mode && s.timing_mode == "medium"; }},
      {"[vostrel_timing]\nmode = \"hard\"", false, [](auto& s) { return s.has_timing_mode; }},
      {"[disc]\nselected = 0", true, [](auto& s) { return s.has_disc_selected && s.disc_selected == 1; }},
      {"[disc]\nselected = -4", true, [](auto& s) { return s.has_disc_selected && s.disc_selected == 1; }},
      {"[netplay]\nplayer_name = \"\"", false, [](auto& s) { return s.has_player_name; }},
      {"[controller]\np2_analog = false", true, [](auto& s) { return s.has_pad_mode[1] && s.pad_mode[1] == 2; }},
      {"[controller]\np2_analog = false\np2_mode = \"analog\"", true,
       [](auto& s) { return s.has_pad_mode[1] && s.pad_mode[1] == 1; }},
      {"[controller]\np2_mode = \"weird\"", true, [](auto& s) { return s.has_pad_mode[1] && s.pad_mode[1] == 1; }},
      {"[controller]\np1_mode = \"hybrid\"", true, [](auto& s) { return s.pad_mode[0] == 1; }},
      {"video = 3", false, [](auto& s) { return s.has_renderer || s.parse_failed; }},
      {"[audio]\nvolume = 0", true, [](auto& s) { return s.has_volume && s.volume == 0; }},
      {"[audio]\nvolume = 101", false, [](auto& s) { return s.has_volume; }},
      {"[audio]\nvolume = 50.5", false, [](auto& s) { return s.has_volume; }},
      {"[audio]\nsample_rate = 7999", false, [](auto& s) { return s.has_sample_rate; }},
      {"[audio]\nsample_rate = 96000", true, [](auto& s) { return s.has_sample_rate && s.sample_rate == 96000; }},
      {"[audio]\nsample_rate = \"48000\"", false, [](auto& s) { return s.has_sample_rate; }},
  };
  // The rows leave out the final newline, so it is added here.
  for (const Case& c : cases) EXPECT_EQ(c.check(settings_of(d, c.text + "\n")), c.has) << c.text;
}

TEST(UserSettings, DeadzoneFillsPortsWithoutTheirOwn) {
  ScratchDir d;
  UserSettings s = settings_of(d, "[controller]\ndeadzone = 5000\np3_deadzone = 100\n");
  for (int i = 0; i < 5; i++) {
    // The shared dead zone sets the flag of the ports it fills, which is why the save below writes
    // five separate port keys.
    EXPECT_TRUE(s.has_pad_deadzone[i]);
    // Index 2 is port 3, whose own 100 wins over the shared 5000.
    EXPECT_EQ(s.pad_deadzone[i], i == 2 ? 100 : 5000);
  }
  ASSERT_TRUE(save_user_settings(d.dir / "out.toml", s));
  std::string text = d.read("out.toml");
  for (int i = 1; i <= 5; i++) EXPECT_NE(text.find(fmt::format("p{}_deadzone = ", i)), std::string::npos);
  // The two blanks before the equals sign belong to the written form of the shared key. The port
  // keys have one blank, so this search cannot match inside "p1_deadzone = ".
  EXPECT_NE(text.find("deadzone  = 5000\n"), std::string::npos);
  // Port 1's own dead zone alone is not saved as the shared one: the other
  // ports read back without a dead zone of their own, as before the save.
  UserSettings p1 = settings_of(d, "[controller]\np1_deadzone = 9\n");
  ASSERT_TRUE(save_user_settings(d.dir / "p1.toml", p1));
  EXPECT_EQ(d.read("p1.toml").find("deadzone  ="), std::string::npos) << d.read("p1.toml");
  UserSettings back = load_user_settings(d.dir / "p1.toml");
  EXPECT_TRUE(back.has_pad_deadzone[0] && back.pad_deadzone[0] == 9);
  EXPECT_FALSE(back.has_deadzone || back.has_pad_deadzone[1]);
  // 3277 is the default a port keeps when neither its own key nor the shared one is given.
  EXPECT_EQ(back.pad_deadzone[1], 3277);
}

TEST(UserSettings, WrittenFormAndRoundTrip) {
  ScratchDir d;
  // Each value is set together with its flag, because the flag decides whether the save writes the
  // key. Numbers with a name are written as that name: renderer 2 becomes "vulkan", vsync -1
  // "adaptive" and pad mode 2 "digital".
  UserSettings s;
  s.has_renderer = true, s.renderer = 2;
  s.has_fov_scale = true, s.fov_scale = 1.25;
  s.has_vsync = true, s.vsync = -1;
  s.has_fast_forward_speed = true, s.fast_forward_speed = 3.0;
  s.has_fast_forward_toggle = true, s.fast_forward_toggle = true;
  // The quotes, the backslash and the tab must be escaped in the file and come back unchanged on
  // loading.
  s.has_player_name = true, s.player_name = "Ana \"the\" \\ best\t";
  // This path lies inside the folder of the settings file, so it is written relative to it; the
  // disc path below lies outside and stays absolute.
  s.has_bios_path = true, s.bios_path = d.dir / "bios" / "scph.bin";
  s.has_disc_path = true, s.disc_path = "/elsewhere/disc.cue";
  s.has_disc_selected = true, s.disc_selected = 2;
  // A false value with its flag set is still written, unlike a key whose flag is false.
  s.has_enable2 = true, s.enable2 = false;
  s.has_pad_mode[1] = true, s.pad_mode[1] = 2;
  s.has_pad_device[0] = true, s.pad_device[0] = "gamepad:0";
  s.has_language = true, s.language = "ja";
  s.has_extra_late = true, s.extra_late = 7;
  s.has_turbo_loads = true, s.turbo_loads = true;  // read, never written
  s.has_volume = true, s.volume = 35;
  s.has_sample_rate = true, s.sample_rate = 48000;
  ASSERT_TRUE(save_user_settings(d.dir / "settings.toml", s));
  const std::string want = std::string(kHeader) +
                           "renderer          = \"vulkan\"\n"
                           "fov_scale         = 1.25\n"
                           "vsync             = \"adaptive\"\n"
                           "\n[hotkeys]\n"
                           "fast_forward_speed = 3\n"
                           "fast_forward_mode = \"toggle\"\n"
                           "\n[netplay]\n"
                           "player_name = \"Ana \\\"the\\\" \\\\ best\\t\"\n"
                           "\n[bios]\npath = \"bios/scph.bin\"\n"
                           "\n[disc]\npath = \"/elsewhere/disc.cue\"\nselected = 2\n"
                           "\n[memcard]\nenable2 = false\n"
                           "\n[controller]\np1_device = \"gamepad:0\"\np2_mode   = \"digital\"\n"
                           "\n[localization]\nlanguage = \"ja\"\n"
                           "\n[vostrel_timing]\nextra_late = 7\n"
                           "\n[audio]\nvolume = 35\nsample_rate = 48000\n";
  // Compares the whole file, so key order, section order, padding and blank lines are all part of
  // the check.
  EXPECT_EQ(d.read("settings.toml"), want);

  UserSettings back = load_user_settings(d.dir / "settings.toml");
  EXPECT_FALSE(back.parse_failed);
  EXPECT_EQ(back.renderer, 2);
  EXPECT_DOUBLE_EQ(back.fov_scale, 1.25);
  EXPECT_EQ(back.vsync, -1);
  EXPECT_EQ(back.player_name, s.player_name);
  EXPECT_EQ(back.bios_path, fs::path("bios/scph.bin"));  // kept relative as written
  EXPECT_EQ(back.disc_selected, 2);
  EXPECT_TRUE(back.has_enable2);
  EXPECT_FALSE(back.enable2);
  EXPECT_EQ(back.pad_mode[1], 2);
  EXPECT_EQ(back.pad_device[0], "gamepad:0");
  // The key was never written, so the reloaded settings have no trace of it.
  EXPECT_FALSE(back.has_turbo_loads);
  EXPECT_TRUE(back.has_volume && back.volume == 35);
  EXPECT_TRUE(back.has_sample_rate && back.sample_rate == 48000);
  // Saving what was loaded gives the same bytes.
  std::string first = d.read("settings.toml");
  // Puts back the absolute path that s had, so the second save has to shorten it to
  // "bios/scph.bin" again.
  back.bios_path = d.dir / back.bios_path;
  ASSERT_TRUE(save_user_settings(d.dir / "settings.toml", back));
  EXPECT_EQ(d.read("settings.toml"), first);
}

TEST(UserSettings, SaveFailureLeavesTheOldFile) {
  ScratchDir d;
  d.write("settings.toml", "[video]\nwindow_width = 800\n");
  UserSettings s;
  // The target is a folder: nothing can replace it, and the report says so.
  fs::create_directories(d.dir / "busy.toml");
  // The settings hold no keys, so only the replacing of the target can fail here.
  EXPECT_FALSE(save_user_settings(d.dir / "busy.toml", s));
  EXPECT_TRUE(fs::is_directory(d.dir / "busy.toml"));
  EXPECT_EQ(d.read("settings.toml"), "[video]\nwindow_width = 800\n");
  // No temporary file is left beside the target.
  int files = 0;
  // The iterator does not descend into busy.toml, and a folder is not a regular file, so a
  // leftover temporary file would raise the count to 3.
  for (auto& e : fs::directory_iterator(d.dir)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2);  // .gitignore and settings.toml
}

TEST(Converters, AspectRatioAndPadModes) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"16:9", true}, {"21:9", true}, {"32:9", true}, {"4:3", true},  {"5:4", false}, {"0:1", false},
               {"16:9 ", false}, {"16", false}, {"100:75", false}, {":9", false}, {"16:", false}, {" 16:+9", true}};
  for (const Case& c : cases) {
    // The -7 is a marker that no valid ratio gives, so a refused text can be seen to leave w
    // untouched. The accepted ratios are a fixed set: "100:75" equals 4:3 in value but is refused.
    // A leading blank and a plus sign pass, a trailing blank does not.
    int w = -7, h = -7;
    EXPECT_EQ(parse_aspect_ratio(c.text, w, h), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(w, -7);
    }
  }
  EXPECT_EQ(pad_mode_from_string("DIGITAL", 1), 2);
  // An unknown name returns the second argument, and letter case does not matter.
  EXPECT_EQ(pad_mode_from_string("x", 9), 9);
  // "Hybrid" is an error here, while the settings variant below turns it into 1 and ignores its
  // fallback of 2.
  EXPECT_THROW(pad_mode_from_string("Hybrid", 1), std::runtime_error);
  EXPECT_EQ(pad_mode_from_settings_string("hybrid", 2), 1);
  EXPECT_STREQ(pad_mode_to_string(2), "digital");
  EXPECT_STREQ(pad_mode_to_string(0), "analog");
}

TEST(Converters, RelativeToFolder) {
  ScratchDir d;
  EXPECT_EQ(relative_to_folder(d.dir / "bios/a.bin", d.dir), fs::path("bios/a.bin"));
  // A path outside the folder comes back unchanged instead of being written with "..".
  EXPECT_EQ(relative_to_folder(d.dir.parent_path() / "x.bin", d.dir), d.dir.parent_path() / "x.bin");
  EXPECT_EQ(relative_to_folder("rel/x.bin", d.dir), fs::path("rel/x.bin"));
}
