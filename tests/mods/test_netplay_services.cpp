// The mod runtime's services for a netplay match: the committed plan's
// fingerprint that becomes the session value, the settings plan the match
// capabilities carry, and the title profile committed for a match and
// released after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "net/lobby/lobby_room.h"
#include "net/netplay/netplay_profile.h"
#include "runtime/mods/mod_runtime.h"

TEST(NetplayModServices, CommittedPlanIsTheSessionPlanFolded) {
  EXPECT_EQ(mod_runtime_session_plan_fingerprint(), "");  // nothing committed yet
  const std::string fp = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789ABCDEF";
  mod_runtime_note_committed_plan(fp);
  EXPECT_EQ(mod_runtime_session_plan_fingerprint(), "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  for (const std::string& bad : {fp.substr(1), fp + "0", std::string(63, '0') + "g"}) {
    mod_runtime_note_committed_plan(bad);
    EXPECT_EQ(mod_runtime_session_plan_fingerprint(), "") << bad;
  }
}

TEST(NetplayModServices, SettingsPlanNeedsOneInstalledPackage) {
  PsxLobbyMatchCaps caps = psx_lobby_match_caps();
  std::string fp = "stale", error;
  EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(&caps, &fp, &error));  // not valid
  EXPECT_EQ(fp, "");
  EXPECT_EQ(error, "the match capabilities carry no single settings package");
  caps.valid = 1;
  caps.mod_count = 2;
  std::snprintf(caps.mods[0].id, sizeof caps.mods[0].id, "%s", "kestrova.settings");
  EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(&caps, &fp, &error));
  EXPECT_EQ(error, "the match capabilities carry no single settings package");
  caps.mod_count = 1;
  EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(&caps, &fp, &error));
  EXPECT_EQ(error, "mod package kestrova.settings is not installed");
  EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(nullptr, nullptr, nullptr));
}

TEST(NetplayModServices, TitleProfileIsActiveForAMatchOnly) {
  mod_runtime_netplay_commit_profile();
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);  // nothing registered
  static PSXModNetplayProfile profile{};
  profile.id = "kestrova.test";
  profile.version = "1";
  profile.content_key = "k";
  profile.content_value = "v";
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  EXPECT_EQ(mod_runtime_netplay_commit_profile(), 1);
  EXPECT_EQ(psx_mod_netplay_is_active(), 1);
  ASSERT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 1);
  char with_options[65], cleared[65];
  ASSERT_EQ(psx_mod_netplay_content_identity("", with_options), 1);
  mod_runtime_netplay_release_profile();
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  ASSERT_EQ(psx_mod_netplay_content_identity("", cleared), 1);
  EXPECT_STRNE(with_options, cleared);  // the options identity went with the match
  psx_mod_netplay_clear_for_test();
}
