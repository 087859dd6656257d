// In-place update of a game.toml [controller] key.
#include "config_test_util.h"

using namespace TolvaneV4;
using namespace cfgtest;

// A live key line is replaced whole, so its indentation and trailing comment go: "
// multitap_analog=false # old" becomes "multitap_analog = true". A commented-out key does not
// count as present. A new key goes after the last non-blank line of the section, ahead of the
// blank lines before the next one. Only a plain [controller] header is recognised, CRLF endings
// come out as LF, and a missing final newline stays missing.
TEST(ControllerKeyUpdate, EditsOnlyTheKeyLine) {
  struct Case {
    std::string before, key;
    bool value;
    std::string after;
  } cases[] = {
      {"", "multitap_analog", true, "\n[controller]\nmultitap_analog = true\n"},
      {"[game]\nname = \"x\"", "multitap", false, "[game]\nname = \"x\"\n\n[controller]\nmultitap = false\n"},
      {"# top\n[controller]\n  multitap_analog=false # old\n# multitap_analog = true\n", "multitap_analog", true,
       "# top\n[controller]\nmultitap_analog = true\n# multitap_analog = true\n"},
      {"[controller]\np1_mode = \"analog\"\n\n\n[video]\nx = 1\n", "multitap", true,
       "[controller]\np1_mode = \"analog\"\nmultitap = true\n\n\n[video]\nx = 1\n"},
      {"[controller]\nmultitap_analog = true\n", "multitap", false,
       "[controller]\nmultitap_analog = true\nmultitap = false\n"},
      {"[controller]\n# multitap = true\n", "multitap", false, "[controller]\n# multitap = true\nmultitap = false\n"},
      {"[controller]\n\n\n[video]", "multitap", true, "[controller]\nmultitap = true\n\n\n[video]"},
      {"[controller]\nmultitap = true", "multitap", false, "[controller]\nmultitap = false"},
      {"[ controller ]\n[[controller]]\n", "k", true, "[ controller ]\n[[controller]]\n\n[controller]\nk = true\n"},
      {"[a]\r\n[controller]\r\nk=1\r\n", "k", false, "[a]\n[controller]\nk = false\n"},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    // An empty text means no file is written at all, so that case also checks that the update
    // creates one.
    fs::path p = c.before.empty() ? d.dir / "game.toml" : d.write("game.toml", c.before);
    ASSERT_TRUE(upsert_game_toml_controller_bool(p, c.key, c.value)) << c.before;
    EXPECT_EQ(d.read("game.toml"), c.after) << c.before;
  }
}

TEST(ControllerKeyUpdate, RefusesWithoutTouchingTheFile) {
  ScratchDir d;
  fs::path p = d.write("game.toml", "[controller]\nmultitap = true\n");
  // An empty key is refused before the file changes.
  EXPECT_FALSE(upsert_game_toml_controller_bool(p, "", true));
  EXPECT_EQ(d.read("game.toml"), "[controller]\nmultitap = true\n");
  // A path that exists but cannot be read as a file is left as it is.
  fs::create_directories(d.dir / "dir.toml");
  EXPECT_FALSE(upsert_game_toml_controller_bool(d.dir / "dir.toml", "multitap", true));
  // The refusal alone is not enough: the directory must not have been replaced by a file.
  EXPECT_TRUE(fs::is_directory(d.dir / "dir.toml"));
}
