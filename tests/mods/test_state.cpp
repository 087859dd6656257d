// The selection file state.toml: the text written for a manager, reading
// it back (formats 1 and 2, entries skipped or created), every message of
// the reader, values that need escapes, a failed publish, and the copy of
// an unreadable file kept by the save after a failed read.
#include "runtime/mods/mod_packages.h"
#include "tests/mods/mods_fixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace TolvaneV4;
using namespace mods_test;

namespace {

// "whole" has no features; "feat" has f (on by default) and g.
ModPackageManager manager(const fs::path& root) {
  ModPackageManager m(root);
  ModPackage whole;
  whole.id = "whole";
  whole.version = "1.0.0";
  ModFeature legacy;
  legacy.id = "legacy";
  legacy.legacy = true;
  whole.features = {legacy};
  m.packages["whole"]["1.0.0"] = whole;
  ModPackage feat;
  feat.id = "feat";
  feat.version = "2.0.0";
  ModFeature f, g;
  f.id = "f";
  f.default_enabled = true;
  g.id = "g";
  feat.features = {f, g};
  m.packages["feat"]["2.0.0"] = feat;
  return m;
}

// Loads text as root/state.toml into a fresh manager.
bool load(const fs::path& root, const std::string& text, ModPackageManager& m, std::string* error) {
  write_text(root / "state.toml", text);
  m = manager(root);
  return m.load_state(error);
}

}  // namespace

TEST(ModStateFile, WrittenLayout) {
  const fs::path root = case_dir() / "mods";  // made by the save
  ModPackageManager m = manager(root);
  m.quick_mods["feat/f"] = false;
  m.shared_source_paths["bios"] = "/games/bios.bin";
  m.selections["whole"].enabled = true;
  m.selections["whole"].values = {{"speed", "3"}, {"mode.x", "a"}};
  ModSelection& feat = m.selections["feat"];
  feat.version = "2.0.0";
  feat.features["f"].values["hq"] = "true";  // no choice made: the manifest's default is written
  feat.features["g"].enabled = true;
  feat.features["g"].explicit_choice = true;
  feat.features["g"].resources["disc"] = "/games/disc.cue";
  m.selections["gone"].features["x"].enabled = true;  // not installed: the stored flag
  std::string error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  EXPECT_EQ(read_text(root / "state.toml"),
            "format_version = 2\n"
            "\n[quick_mods]\n\"feat/f\" = false\n"
            "\n[sources]\n\"bios\" = \"/games/bios.bin\"\n"
            "\n[[package]]\nid = \"feat\"\nversion = \"2.0.0\"\n"
            "\n[[package]]\nid = \"gone\"\n"
            "\n[[package]]\nid = \"whole\"\nenabled = true\n[package.values]\n\"mode.x\" = \"a\"\nspeed = \"3\"\n"
            "\n[[feature]]\npackage_id = \"feat\"\nid = \"f\"\nenabled = true\n[feature.values]\nhq = \"true\"\n"
            "\n[[feature]]\npackage_id = \"feat\"\nid = \"g\"\nenabled = true\n[feature.resources]\ndisc = "
            "\"/games/disc.cue\"\n"
            "\n[[feature]]\npackage_id = \"gone\"\nid = \"x\"\nenabled = true\n");

  ModPackageManager back = manager(root);
  ASSERT_TRUE(back.load_state(&error)) << error;
  EXPECT_EQ(back.quick_mods, m.quick_mods);
  EXPECT_EQ(back.shared_source_paths, m.shared_source_paths);
  EXPECT_EQ(back.selections["whole"].values, m.selections["whole"].values);  // a dotted id stays one key
  EXPECT_TRUE(back.selections["whole"].enabled);
  EXPECT_EQ(back.selections["feat"].version, "2.0.0");
  EXPECT_TRUE(back.selections["feat"].features["f"].explicit_choice);  // every read entry is a choice
  EXPECT_TRUE(back.feature_enabled("feat", "f"));
  EXPECT_EQ(back.selections["feat"].features["g"].resources, m.selections["feat"].features["g"].resources);
  EXPECT_EQ(back.dormant_selections(), (std::vector<std::string>{"gone"}));
}

TEST(ModStateFile, ReadingWhatIsThereAndWhatIsNot) {
  const fs::path root = case_dir();
  std::string error;
  ModPackageManager m = manager(root);
  m.selections["old"].enabled = true;
  m.quick_mods["a/b"] = true;
  ASSERT_TRUE(m.load_state(&error));  // no file: nothing selected
  EXPECT_TRUE(m.selections.empty());
  EXPECT_TRUE(m.quick_mods.empty());
  EXPECT_FALSE(m.packages.empty());  // the catalogue stays

  // A feature without a package entry creates one, off and without a
  // version; a quick entry that is not a boolean is skipped; values of any
  // scalar type become text.
  ASSERT_TRUE(load(root,
                   "format_version = 2\n[quick_mods]\n\"feat/f\" = \"yes\"\n\"feat/g\" = true\n"
                   "[[package]]\nid = \"whole\"\n[package.values]\nn = 7\nb = false\ns = \"x\"\n"
                   "[[feature]]\npackage_id = \"feat\"\nid = \"g\"\nenabled = false\n",
                   m, &error))
      << error;
  EXPECT_EQ(m.quick_mods, (std::map<std::string, bool>{{"feat/g", true}}));
  EXPECT_EQ(m.selections["whole"].values, (std::map<std::string, std::string>{{"b", "false"}, {"n", "7"}, {"s", "x"}}));
  EXPECT_FALSE(m.selections["whole"].enabled);
  const ModSelection& feat = m.selections["feat"];
  EXPECT_FALSE(feat.enabled);
  EXPECT_TRUE(feat.version.empty());
  EXPECT_TRUE(feat.features.at("g").explicit_choice);

  // A later [[package]] of the same id replaces the earlier one whole.
  ASSERT_TRUE(load(root,
                   "format_version = 2\n[[package]]\nid = \"whole\"\nversion = \"1.0.0\"\nenabled = true\n"
                   "[[package]]\nid = \"whole\"\n",
                   m, &error))
      << error;
  EXPECT_FALSE(m.selections["whole"].enabled);
  EXPECT_TRUE(m.selections["whole"].version.empty());

  // Format 1 has no [[feature]] tables: they are not read, and the next
  // save writes format 2.
  ASSERT_TRUE(load(root,
                   "format_version = 1\n[[package]]\nid = \"whole\"\nenabled = true\n"
                   "[[feature]]\npackage_id = \"feat\"\nid = \"g\"\nenabled = true\n",
                   m, &error))
      << error;
  EXPECT_TRUE(m.selections["whole"].enabled);
  EXPECT_FALSE(m.selections.count("feat"));
  ASSERT_TRUE(m.save_state(&error)) << error;
  EXPECT_EQ(read_text(root / "state.toml"), "format_version = 2\n\n[[package]]\nid = \"whole\"\nenabled = true\n");
}

TEST(ModStateFile, EveryReaderMessage) {
  const fs::path root = case_dir();
  const std::string path = (root / "state.toml").string();
  const std::string v2 = "format_version = 2\n";
  struct Case {
    std::string text;
    const char* message;  // after "<path>: "; null: a TOML library error
  };
  const Case cases[] = {
      {"format_version = 3\n", "unsupported state format_version"},
      {"format_version = 0\n", "unsupported state format_version"},
      {"[[package]]\nid = \"a\"\n", nullptr},  // no format_version
      {"format_version = \"2\"\n", nullptr},   // of the wrong type
      {v2 + "[sources]\n\"Bad\" = \"/x\"\n", "invalid shared source binding"},
      {v2 + "[sources]\nbios = 1\n", "invalid shared source binding"},
      {v2 + "[[package]]\nid = \"Bad\"\n", "invalid state package id"},
      {v2 + "[[package]]\nversion = \"1\"\n", nullptr},  // no id
      {v2 + "[[package]]\nid = \"a\"\nenabled = \"yes\"\n", nullptr},
      {v2 + "[[package]]\nid = \"a\"\n[package.values]\nx = [1]\n", "state option values must be scalar"},
      {v2 + "[[package]]\nid = \"a\"\n[package.values]\nx = 1.5\n", "state option values must be scalar"},
      {v2 + "[[feature]]\npackage_id = \"a\"\nid = \"B\"\nenabled = true\n", "invalid state feature identity"},
      {v2 + "[[feature]]\npackage_id = \"\"\nid = \"b\"\nenabled = true\n", "invalid state feature identity"},
      {v2 + "[[feature]]\npackage_id = \"a\"\nid = \"b\"\n", nullptr},  // enabled is required
      {v2 + "[[feature]]\npackage_id = \"a\"\nid = \"b\"\nenabled = true\n[feature.values]\nx = { y = 1 }\n",
       "state feature option values must be scalar"},
      {v2 + "[[feature]]\npackage_id = \"a\"\nid = \"b\"\nenabled = true\n[feature.resources]\n\"X\" = \"/p\"\n",
       "invalid state feature resource id"},
      {v2 + "[[feature]]\npackage_id = \"a\"\nid = \"b\"\nenabled = true\n[feature.resources]\nx = 1\n",
       "state feature resource paths must be strings"},
      {v2 + "[[package]]\nid = \"a\"\nid = \"b\"\n", nullptr},  // not TOML
  };
  for (const Case& c : cases) {
    ModPackageManager m;
    std::string error;
    EXPECT_FALSE(load(root, c.text, m, &error)) << c.text;
    ASSERT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    if (c.message) {
      EXPECT_EQ(error.substr(path.size() + 2), c.message) << c.text;
    }
  }

  // What was read before the failure stays.
  ModPackageManager m;
  std::string error;
  EXPECT_FALSE(load(root, v2 + "[[package]]\nid = \"a\"\nenabled = true\n[[package]]\nid = \"B\"\n", m, &error));
  EXPECT_TRUE(m.selections["a"].enabled);
}

// Texts with quotes, line ends, control characters and UTF-8 in every place
// a text is written read back equal.
TEST(ModStateFile, EscapedTextsReadBackEqual) {
  const fs::path root = case_dir();
  const std::string texts[] = {"say \"hi\"\nnext line", "back\\slash\r\n", std::string("nul\x01") + "\x1f\x7f end",
                               "tab\tand \xc3\xa9t\xc3\xa9"};
  ModPackageManager m = manager(root);
  int n = 0;
  for (const std::string& t : texts) {
    const std::string key = "k" + std::to_string(n++);
    m.selections["whole"].values[key] = t;
    m.selections["feat"].features["g"].values[key] = t;
    m.selections["feat"].features["g"].resources[key] = t;
    m.shared_source_paths[key] = t;
    m.quick_mods[t] = true;
  }
  std::string error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  const std::string text = read_text(root / "state.toml");
  EXPECT_NE(text.find("\"say \\\"hi\\\"\\nnext line\""), std::string::npos) << text;
  for (const char raw : {'\x01', '\x1f', '\x7f', '\r'}) EXPECT_EQ(text.find(raw), std::string::npos) << int(raw);
  ModPackageManager back = manager(root);
  ASSERT_TRUE(back.load_state(&error)) << error;
  EXPECT_EQ(back.selections["whole"].values, m.selections["whole"].values);
  EXPECT_EQ(back.selections["feat"].features["g"].values, m.selections["feat"].features["g"].values);
  EXPECT_EQ(back.selections["feat"].features["g"].resources, m.selections["feat"].features["g"].resources);
  EXPECT_EQ(back.shared_source_paths, m.shared_source_paths);
  EXPECT_EQ(back.quick_mods, m.quick_mods);
  EXPECT_EQ(quote_toml("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\"");
}

TEST(ModStateFile, FailedPublishLeavesTheFileAsItWas) {
  const fs::path root = case_dir();
  // A folder where state.toml belongs cannot be replaced by the rename.
  write_text(root / "state.toml" / "keep", "the player's");
  ModPackageManager m = manager(root);
  m.selections["whole"].enabled = true;
  std::string error;
  EXPECT_FALSE(m.save_state(&error));
  EXPECT_EQ(error.rfind("cannot publish state: ", 0), 0u) << error;
  EXPECT_EQ(read_text(root / "state.toml" / "keep"), "the player's");
  for (const auto& e : fs::directory_iterator(root))  // no temporary is left behind
    EXPECT_EQ(e.path().filename(), "state.toml") << e.path();
}

// After a failed read the first save keeps the file it could not read.
TEST(ModStateFile, SaveAfterAFailedReadKeepsTheUnreadableFile) {
  const fs::path root = case_dir();
  const std::string unreadable =
      "format_version = 2\n[[package]]\nid = \"whole\"\nenabled = true\n"
      "[[package]]\nid = \"Bad\"\n[[package]]\nid = \"feat\"\nversion = \"2.0.0\"\n";
  ModPackageManager m;
  std::string error;
  ASSERT_FALSE(load(root, unreadable, m, &error));
  ASSERT_TRUE(m.save_state(&error)) << error;
  EXPECT_EQ(read_text(root / "state.toml.bak"), unreadable);
  EXPECT_EQ(read_text(root / "state.toml"), "format_version = 2\n\n[[package]]\nid = \"whole\"\nenabled = true\n");
  // Only the first save: the next one leaves the copy alone.
  write_text(root / "state.toml.bak", "older");
  ASSERT_TRUE(m.save_state(&error)) << error;
  EXPECT_EQ(read_text(root / "state.toml.bak"), "older");

  // A copy of the manager made after the failed read keeps the duty.
  ASSERT_FALSE(load(root, unreadable, m, &error));
  ModPackageManager copy = m;
  ASSERT_TRUE(copy.save_state(&error)) << error;
  EXPECT_EQ(read_text(root / "state.toml.bak"), unreadable);
  // A good read clears it.
  ASSERT_TRUE(m.load_state(&error)) << error;
  write_text(root / "state.toml.bak", "older");
  ASSERT_TRUE(m.save_state(&error)) << error;
  EXPECT_EQ(read_text(root / "state.toml.bak"), "older");
}
