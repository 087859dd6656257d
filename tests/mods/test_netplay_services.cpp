// The mod runtime's services for a netplay match: the committed plan's
// fingerprint that becomes the session value, the settings plan the match
// capabilities carry, and the title profile committed for a match and
// released after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "net/lobby/lobby_caps.h"
#include "runtime/mods/mod_netplay_profile.h"
#include "runtime/mods/mod_runtime.h"
#include "tests/mods/mods_fixture.h"

// Folding here means lower-casing the hexadecimal letters: the value noted mixes both cases and
// comes back in lower case alone. The first check expects an empty result, so no earlier code in
// the same process may have left a plan committed.
TEST(NetplayModServices, CommittedPlanIsTheSessionPlanFolded) {
  EXPECT_EQ(mod_runtime_session_plan_fingerprint(), "");  // nothing committed yet
  const std::string fp = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789ABCDEF";
  mod_runtime_note_committed_plan(fp);
  EXPECT_EQ(mod_runtime_session_plan_fingerprint(), "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  // One digit short (63), one too long (65), and 64 characters ending in a letter that is not
  // hexadecimal. A refused value does not leave the earlier plan in force: the fingerprint reads
  // empty afterwards.
  for (const std::string& bad : {fp.substr(1), fp + "0", std::string(63, '0') + "g"}) {
    mod_runtime_note_committed_plan(bad);
    EXPECT_EQ(mod_runtime_session_plan_fingerprint(), "") << bad;
  }
}

TEST(NetplayModServices, SettingsPlanNeedsOneInstalledPackage) {
  const mods_test::fs::path dir = mods_test::case_dir();
  // The package lies at installed/id/version and is written before the runtime starts on this
  // folder. Its one feature, "rules", is the name the capabilities' feature list uses further
  // down.
  mods_test::write_text(dir / "mods" / "installed" / "kestrova.settings" / "1.0.0" / "manifest.toml",
                        mods_test::manifest_for("kestrova.settings", "1.0.0", "[[feature]]\nid = \"rules\"\nname = \"R\"\n"));
  ASSERT_EQ(mod_runtime_init(dir.string().c_str()), 1);
  PsxLobbyMatchCaps caps = psx_lobby_match_caps();
  // Starts non-empty so that the first refused call proves the output is cleared, not merely left
  // alone.
  std::string fp = "stale", error;
  struct Case {
    const char* what;
    int valid, count;
    const char* id;
    const char* ver;
    const char* error;
  };
  // Each row spoils one thing. With an empty version the message names the id alone; with "2.0.0"
  // it names id and version, although 1.0.0 of the same package is installed.
  const Case cases[] = {
      {"caps not valid", 0, 1, "kestrova.settings", "", "the match capabilities carry no single settings package"},
      {"two packages", 1, 2, "kestrova.settings", "", "the match capabilities carry no single settings package"},
      {"no id", 1, 1, "", "", "the match capabilities carry no single settings package"},
      {"not installed", 1, 1, "kestrova.other", "", "mod package kestrova.other is not installed"},
      {"another version", 1, 1, "kestrova.settings", "2.0.0", "mod package kestrova.settings 2.0.0 is not installed"},
  };
  for (const Case& k : cases) {
    caps.valid = k.valid;
    caps.mod_count = k.count;
    std::snprintf(caps.mods[0].id, sizeof caps.mods[0].id, "%s", k.id);
    std::snprintf(caps.mods[0].ver, sizeof caps.mods[0].ver, "%s", k.ver);
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(&caps, &fp, &error)) << k.what;
    EXPECT_EQ(fp, "") << k.what;
    EXPECT_EQ(error, k.error) << k.what;
  }
  // Null capabilities are refused too, and with both output pointers null the refusal has to come
  // back through the return value alone.
  EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(nullptr, nullptr, nullptr));

  // Installed: the fingerprint of that one package's plan, with exactly the
  // features the caps list switched on.
  mod_runtime_set_title("GAME_000.01", {});
  caps.valid = 1;
  caps.mod_count = 1;
  std::snprintf(caps.mods[0].id, sizeof caps.mods[0].id, "kestrova.settings");
  std::snprintf(caps.mods[0].ver, sizeof caps.mods[0].ver, "1.0.0");
  std::snprintf(caps.mods[0].feats, sizeof caps.mods[0].feats, "rules");
  std::string with_rules, without;
  ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(&caps, &with_rules, &error)) << error;
  // The same 64-digit length that a committed plan's fingerprint must have.
  EXPECT_EQ(with_rules.size(), 64u);
  // An empty list leaves the package selected but switches its feature off. Both calls succeed and
  // the results differ, so the feature choice is part of the fingerprint.
  caps.mods[0].feats[0] = '\0';
  ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(&caps, &without, &error)) << error;
  EXPECT_NE(with_rules, without);
  // A settings package for another title is the plan's error.
  mod_runtime_set_title("OTHER_01", {});
  // Puts back the list that succeeded above, so the title is the only difference from that call.
  std::snprintf(caps.mods[0].feats, sizeof caps.mods[0].feats, "rules");
  EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(&caps, &fp, &error));
  EXPECT_EQ(error, "package does not target this game/image: kestrova.settings");
  // The title is runtime state that outlasts this test body, so it is emptied again for whatever
  // runs next.
  mod_runtime_set_title("", {});
}

TEST(NetplayModServices, TitleProfileIsActiveForAMatchOnly) {
  mod_runtime_netplay_commit_profile();
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);  // nothing registered
  // Static, so the pointer given to registration stays valid after the test body returns.
  static PSXModNetplayProfile profile{};
  profile.id = "kestrova.test";
  profile.version = "1";
  profile.content_key = "k";
  profile.content_value = "v";
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  EXPECT_EQ(mod_runtime_netplay_commit_profile(), 1);
  EXPECT_EQ(psx_mod_netplay_is_active(), 1);
  ASSERT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 1);
  // Room for 64 hexadecimal digits and the terminating zero.
  char with_options[65], cleared[65];
  ASSERT_EQ(psx_mod_netplay_content_identity("", with_options), 1);
  mod_runtime_netplay_release_profile();
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  ASSERT_EQ(psx_mod_netplay_content_identity("", cleared), 1);
  // Both identities were asked for with the same empty argument, so the difference can only come
  // from state dropped at release.
  EXPECT_STRNE(with_options, cleared);  // the options identity went with the match
  psx_mod_netplay_clear_for_test();
}
