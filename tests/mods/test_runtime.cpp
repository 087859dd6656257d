// The session's mod manager: built at start-up on the mods folder beside
// the program, changed by the in-game menu's calls through one copy, save
// and swap; and the start-up's lines through the program on the demo disc.
#include "runtime/mods/mod_packages.h"
#include "runtime/mods/mod_runtime.h"
#include "tests/demo_program_suite.h"
#include "tests/mods/mods_fixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace TolvaneV4;
using namespace mods_test;

namespace {

// A package "fx" with the feature bloom (choice strength: low or high) and
// the feature glow, which requires bloom.
const std::string kFx = manifest_for("fx", "1.0.0",
                                     "[[feature]]\nid = \"bloom\"\nname = \"Bloom\"\n"
                                     "[[feature]]\nid = \"glow\"\nname = \"Glow\"\n"
                                     "[[option]]\nfeature = \"bloom\"\nid = \"strength\"\nlabel = \"S\"\n"
                                     "type = \"choice\"\ndefault = \"low\"\n"
                                     "[[option.choice]]\nvalue = \"low\"\nlabel = \"Low\"\n"
                                     "[[option.choice]]\nvalue = \"high\"\nlabel = \"High\"\n"
                                     "[[constraint]]\nfeature = \"glow\"\nkind = \"requires_feature\"\n"
                                     "requires_feature = \"bloom\"\n");

}  // namespace

TEST(ModRuntime, MenuChangesGoThroughOneCopySaveAndSwap) {
  const fs::path dir = case_dir();
  const fs::path state = dir / "mods" / "state.toml";
  write_text(dir / "mods" / "installed" / "fx" / "1.0.0" / "manifest.toml", kFx);
  ASSERT_EQ(mod_runtime_init(dir.string().c_str()), 1);
  EXPECT_FALSE(fs::exists(state));

  EXPECT_EQ(psx_mod_feature_enable("fx", "glow", 1), 1);  // bloom comes with it
  EXPECT_EQ(psx_mod_feature_set_option("fx", "bloom", "strength", "high"), 1);
  const std::string saved = read_text(state);
  EXPECT_NE(saved.find("package_id = \"fx\"\nid = \"bloom\"\nenabled = true\n[feature.values]\nstrength = \"high\"\n"),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find("id = \"glow\"\nenabled = true\n"), std::string::npos) << saved;

  // Null arguments, refusals and a failing save change nothing.
  const struct {
    const char* what;
    int result;
  } refused[] = {
      {"null package", psx_mod_feature_enable(nullptr, "glow", 0)},
      {"null feature", psx_mod_feature_enable("fx", nullptr, 0)},
      {"null option", psx_mod_feature_set_option("fx", "bloom", nullptr, "low")},
      {"null value", psx_mod_feature_set_option("fx", "bloom", "strength", nullptr)},
      {"invalid value", psx_mod_feature_set_option("fx", "bloom", "strength", "max")},
      {"unknown feature", psx_mod_feature_enable("fx", "nope", 1)},
  };
  for (const auto& r : refused) EXPECT_EQ(r.result, 0) << r.what;
  EXPECT_EQ(read_text(state), saved);

  fs::remove(state);
  fs::create_directories(state / "blocked");  // the rename cannot replace a folder
  EXPECT_EQ(psx_mod_feature_enable("fx", "bloom", 0), 0);
  fs::remove_all(state);
  // The refused change never reached the manager: saving now writes the
  // selection as it was.
  EXPECT_EQ(psx_mod_save_selection(), 1);
  EXPECT_EQ(read_text(state), saved);

  // Start-up reads the file back.
  ASSERT_EQ(mod_runtime_init(dir.string().c_str()), 1);
  EXPECT_EQ(psx_mod_save_selection(), 1);
  EXPECT_EQ(read_text(state), saved);
}

TEST(ModRuntime, AFailedStartUpTakesNoChange) {
  const fs::path dir = case_dir();
  const fs::path state = dir / "mods" / "state.toml";
  write_text(dir / "mods" / "installed" / "fx" / "1.0.0" / "manifest.toml", kFx);
  const std::string unreadable = "format_version = 3\n[[package]]\nid = \"fx\"\n";
  write_text(state, unreadable);
  ::testing::internal::CaptureStderr();
  const int ok = mod_runtime_init(dir.string().c_str());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(err, "tolvane: mods: " + state.string() + ": unsupported state format_version\n");
  EXPECT_EQ(psx_mod_feature_enable("fx", "bloom", 1), 0);
  EXPECT_EQ(psx_mod_save_selection(), 0);
  EXPECT_EQ(read_text(state), unreadable);
}

// The mark is read from the version the session's manager selects: the
// highest installed one, or the one the player pinned.
TEST(ModRuntime, HostOnlyFeaturesOfTheSelectedVersion) {
  const fs::path dir = case_dir();
  const std::string features = "[[feature]]\nid = \"lobby\"\nname = \"Lobby\"\n[[feature]]\nid = \"view\"\nname = \"View\"\n";
  const auto plugin = [](const std::string& feature, const std::string& id, const std::string& netplay) {
    return "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nnetplay = \"" + netplay + "\"\n";
  };
  write_text(dir / "mods" / "installed" / "chat" / "1.0.0" / "manifest.toml",
             manifest_for("chat", "1.0.0",
                          features + plugin("lobby", "test.chat", "host_only") + plugin("lobby", "test.board", "host_only") +
                              plugin("view", "test.view", "local_view")));
  write_text(dir / "mods" / "installed" / "chat" / "2.0.0" / "manifest.toml",
             manifest_for("chat", "2.0.0", features + plugin("lobby", "test.chat", "host_output")));
  ASSERT_EQ(mod_runtime_init(dir.string().c_str()), 1);
  EXPECT_FALSE(mod_runtime_feature_host_only("chat", "lobby"));  // 2.0.0, the highest

  std::string error;
  ASSERT_TRUE(mod_runtime_change_selection(
      [](ModPackageManager& m, std::string* e) { return m.select_version("chat", "1.0.0", e); }, &error))
      << error;
  EXPECT_TRUE(mod_runtime_feature_host_only("chat", "lobby"));
  EXPECT_FALSE(mod_runtime_feature_host_only("chat", "view"));
  EXPECT_FALSE(mod_runtime_feature_host_only("chat", "nope"));
  EXPECT_FALSE(mod_runtime_feature_host_only("other", "lobby"));
  EXPECT_FALSE(mod_runtime_feature_host_only(nullptr, "lobby"));
  EXPECT_FALSE(mod_runtime_feature_host_only("chat", nullptr));

  // Without a manager (a start-up that failed) nothing is host-only.
  write_text(dir / "mods" / "state.toml", "format_version = 3\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(mod_runtime_init(dir.string().c_str()), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(mod_runtime_feature_host_only("chat", "lobby"));
}

namespace {
constexpr char kTag[] = "mods_program";
using ModProgram = DemoProgramSuite<kTag>;

// The demo never reports DONE: it runs until the frame limit ends it.
PlatProcessResult run_demo(const fs::path& program) {
  PlatProcessResult r;
  EXPECT_TRUE(plat_process_run({program.string(), "--headless", kestrova_testdata("demo/demo.cue")},
                               {"PSX_TEST_MAX_FRAMES=5", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 120000,
                               &r));
  return r;
}
}  // namespace

// A copy of the program with a mods folder beside it.
TEST_F(ModProgram, StartUpReportsWhatItIgnoredAndRunsOn) {
  const fs::path program = dir_ / "kestrova";
  kestrova_place_program(KESTROVA_PROGRAM, program);
  const fs::path mods = dir_ / "mods";
  const fs::path broken = mods / "installed" / "fx" / "1.0" / "manifest.toml";
  write_text(broken, manifest_for("fx", "1.0.0"));
  write_text(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"gone\"\nenabled = true\n");
  PlatProcessResult r = run_demo(program);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("tolvane: mod manifest ignored: " + broken.string() +
                          ": package path does not match manifest id/version\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("tolvane: mod selection gone is kept but dormant: the package is not installed\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("tolvane: ran 5 frames"), std::string::npos) << r.output;

  const std::string unreadable = "format_version = 3\n[[package]]\nid = \"gone\"\n";
  write_text(mods / "state.toml", unreadable);
  r = run_demo(program);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("tolvane: mods: " + (mods / "state.toml").string() + ": unsupported state format_version\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("mod manifest ignored"), std::string::npos) << r.output;  // only after a good start
  EXPECT_NE(r.output.find("tolvane: ran 5 frames"), std::string::npos) << r.output;
  EXPECT_EQ(read_text(mods / "state.toml"), unreadable);
}
