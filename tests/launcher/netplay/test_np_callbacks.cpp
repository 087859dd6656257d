// The launcher's netplay callback table, called through its slots: routing
// by the LAN mode flags, the settings with their ranges, chat cleaning and
// the LAN chat ring, list scope over the LAN state room, match caps from
// the settings under a title profile, and the BIOS offer and files.
#include "lan_fixture.h"

#include "launcher/netplay/ae_np_callbacks.h"
#include "net/lobby/lobby_automatch.h"
#include "runtime/mods/mod_netplay_profile.h"
#include "runtime/checksum/crc32.h"
#include "runtime/overlay/psx_bios_files.h"
#include "launcher/netplay/ae_np_mod_lookup.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "tests/launcher/scripted_mod_provider.h"

#include <fstream>

namespace {

using lan_test::LanTest;

const VelmorLauncherCNetplayCallbacks& table() {
  static bool filled = false;
  if (!filled) ae_np_fill_runtime_slots(&g_lnch_netplay_callbacks), filled = true;
  return g_lnch_netplay_callbacks;
}

AeLanLobbyState hosted_room() {
  AeLanLobbyState r;
  r.room_name = "Room";
  r.host_endpoint = "10.0.0.1:7777";
  r.seats = 2;
  r.seat_names[0] = "Host";
  r.seat_ids[0] = ae_np_lan_local_player_id();
  return r;
}

TEST_F(LanTest, SettingsSlotsKeepTheirRangesAndRollbackFollowsTheProfile) {
  const auto& t = table();
  struct Case {
    void (*set)(void*, int);
    int (*get)(void*);
    int value, stored;
  } cases[] = {
      {t.input_delay_set, t.input_delay_get, 25, 20},     {t.input_delay_set, t.input_delay_get, 0, 2},
      {t.input_delay_set, t.input_delay_get, 9, 9},       {t.input_prediction_set, t.input_prediction_get, 1, 2},
      {t.input_prediction_set, t.input_prediction_get, 40, 16},
  };
  for (const Case& c : cases) {
    c.set(t.user, c.value);
    EXPECT_EQ(c.get(t.user), c.stored) << c.value;
  }
  EXPECT_EQ(g_lnch_lobby_input_delay, 9);
  EXPECT_EQ(g_lnch_lobby_input_prediction, 16);

  // Without a title profile rollback is supported.
  t.rollback_set(t.user, 1);
  EXPECT_EQ(t.rollback_get(t.user), 1);
  static const PSXModNetplayProfile no_rollback = {"title", "1.0", 0, 1, 0, 1};
  ASSERT_EQ(psx_mod_register_netplay_profile(&no_rollback), 1);
  t.rollback_set(t.user, 1);
  EXPECT_EQ(g_lnch_rollback, 0);
  EXPECT_EQ(t.rollback_get(t.user), 0);
  psx_mod_netplay_clear_for_test();
  g_lnch_rollback = 1;

  // Pads locked to digital: multitap analog reads and stores 0.
  g_force_digital_pads = 1;
  t.multitap_analog_set(t.user, 1);
  EXPECT_EQ(g_lnch_multitap_analog, 0);
  EXPECT_EQ(t.multitap_analog_get(t.user), 0);
  g_force_digital_pads = 0;
  g_lnch_multitap_analog = 1;
}

TEST_F(LanTest, ModeFlagsRouteEachCall) {
  const auto& t = table();
  // Online, not connected and in no room.
  EXPECT_EQ(t.is_host(t.user), 0);
  EXPECT_EQ(t.allow_spectators_set(t.user, 1), 0);
  EXPECT_EQ(t.server_chat_send(t.user, "hi"), -1);  // not connected
  EXPECT_EQ(t.online_count(t.user), 0);
  t.force_turn_set(t.user, 1);
  EXPECT_EQ(g_lnch_force_turn, 1);
  g_lnch_force_turn = 0;

  g_lnch_hosting_lan = true;
  EXPECT_EQ(t.is_host(t.user), 1);
  EXPECT_EQ(t.allow_spectators_set(t.user, 1), -1);
  EXPECT_EQ(t.chat_report(t.user, nullptr, 0, "", ""), -1);
  EXPECT_EQ(t.set_blocks(t.user, ""), -1);
  EXPECT_EQ(t.host_can_spectate(t.user), 0);
  EXPECT_EQ(t.relay_host_get(t.user), 0);
  EXPECT_EQ(t.relay_via_ice_get(t.user), 0);
  EXPECT_EQ(t.server_chat_count(t.user), 0);
  t.force_turn_set(t.user, 1);  // LAN: ignored
  EXPECT_EQ(g_lnch_force_turn, 0);
  // The host of a LAN room sets the guest card.
  EXPECT_EQ(t.guest_memcard_set(t.user, 0), 0);
  EXPECT_EQ(t.guest_memcard_get(t.user), 0);

  g_lnch_hosting_lan = false;
  g_lnch_joined_lan = true;
  g_lnch_lan_guest_memcard_allow = 1;
  EXPECT_EQ(t.is_host(t.user), 0);
  // A joined guest reads the host's setting and cannot change it.
  EXPECT_EQ(t.guest_memcard_set(t.user, 1), -1);
  EXPECT_EQ(g_lnch_guest_memcard, 0);
  EXPECT_EQ(t.guest_memcard_get(t.user), 1);
  g_lnch_guest_memcard = 1;
}

TEST_F(LanTest, ChatIsCleanedAndTheHostsLineEntersTheRing) {
  const auto& t = table();
  char out[256];
  EXPECT_EQ(ae_np_clean_chat_text("a\nb\x01" "c\rd\xc3\xa9", out), 8);
  EXPECT_STREQ(out, "a bc d\xc3\xa9");
  const std::string long_text(300, 'x');
  EXPECT_EQ(ae_np_clean_chat_text(long_text.c_str(), out), 255);

  // A joined guest of a room in the shared file has no host to send to.
  g_lnch_joined_lan = true;
  EXPECT_EQ(t.chat_send(t.user, "hello"), -1);
  g_lnch_joined_lan = false;

  // Hosting without a readable room refuses; with one, the line is the
  // host seat's and is the local player's.
  g_lnch_hosting_lan = true;
  EXPECT_EQ(t.chat_send(t.user, "x"), -1);
  ASSERT_TRUE(ae_np_write_lan_state(hosted_room()));
  EXPECT_EQ(t.chat_send(t.user, "\x01\x02\n"), 0) << "a line feed alone becomes a space";
  EXPECT_EQ(t.chat_send(t.user, "\x01\x02\x03"), -1);
  EXPECT_EQ(t.chat_send(t.user, "a\nb\x01" "c"), 0);
  ASSERT_EQ(t.chat_count(t.user), 2);
  VelmorLauncherCNetplayChatMessage m;
  ASSERT_EQ(t.chat_get(t.user, 1, &m), 1);
  EXPECT_STREQ(m.text, "a bc");
  EXPECT_STREQ(m.name, "Host");
  EXPECT_EQ(m.is_local, 1);
  EXPECT_EQ(t.chat_get(t.user, 2, &m), 0);
  EXPECT_EQ(t.chat_get(t.user, 0, nullptr), 0);
  const int seq = m.seq;

  // Leaving the room empties the ring; numbers go on.
  g_lnch_hosting_lan = false;
  EXPECT_EQ(t.chat_count(t.user), 0);
  g_lnch_hosting_lan = true;
  ASSERT_EQ(t.chat_send(t.user, "again"), 0);
  ASSERT_EQ(t.chat_get(t.user, 0, &m), 1);
  EXPECT_GT(m.seq, seq);
}

TEST_F(LanTest, ListScopeCountsTheLanRoomOnlyWhereItBelongs) {
  const auto& t = table();
  ASSERT_TRUE(ae_np_write_lan_state(hosted_room()));
  VelmorLauncherCNetplayLobby row;
  for (int scope : {0, 1}) {
    t.list_scope_set(t.user, scope);
    ASSERT_EQ(t.list_count(t.user), 1) << scope;
    std::memset(&row, 0, sizeof row);
    ASSERT_EQ(t.list_get(t.user, 0, &row), 1);
    EXPECT_NE(std::string(row.name).find("Room"), std::string::npos);
    EXPECT_EQ(t.list_get(t.user, 1, &row), 0);
    EXPECT_EQ(t.list_get(t.user, 0, nullptr), 0);
  }
  t.list_scope_set(t.user, 2);
  EXPECT_EQ(t.list_count(t.user), 0);
  EXPECT_EQ(t.list_get(t.user, 0, &row), 0);
  t.list_scope_set(t.user, 0);
}

TEST_F(LanTest, CapsFromTheSettingsUnderATitleProfile) {
  VelmorLauncherCSettings s{};
  PsxLobbyMatchCaps caps;
  s.display_aspect = 2;
  s.turbo_loads = 1;
  g_lnch_lobby_input_delay = 30;
  ae_netplay_caps_from_settings(&caps, &s);
  EXPECT_EQ(caps.valid, 1);
  EXPECT_EQ(caps.aspect_num, 21);
  EXPECT_EQ(caps.aspect_den, 9);
  EXPECT_EQ(caps.turbo_loads, 1);
  EXPECT_EQ(caps.input_delay, 20);
  EXPECT_EQ(caps.guest_memcard_active, 0);
  ae_netplay_caps_from_settings(&caps, nullptr);
  EXPECT_EQ(caps.aspect_num, 4);
  EXPECT_EQ(caps.multitap_analog, g_lnch_multitap_analog);

  // A profile running native and the first wide view refuses 21:9.
  static const PSXModNetplayProfile wide = {"title", "1.0", 1, 1, 0, 0x3, "wide"};
  ASSERT_EQ(psx_mod_register_netplay_profile(&wide), 1);
  ae_netplay_caps_from_settings(&caps, &s);
  EXPECT_EQ(caps.aspect_num, 4);
  EXPECT_EQ(caps.aspect_den, 3);
  s.display_aspect = 1;
  ae_netplay_caps_from_settings(&caps, &s);
  EXPECT_EQ(caps.aspect_num, 16);
  EXPECT_EQ(caps.aspect_den, 9);
  psx_mod_netplay_clear_for_test();
}

// Two images the test registers as backends: one retail, one the built-in.
struct FakeBios {
  std::vector<uint8_t> bytes;
  BiosImageDesc image{};
  BiosBackendDesc backend{};
  FakeBios(size_t size, uint8_t fill, uint32_t bundled) : bytes(size, fill) {
    bytes[0] = 0x42;
    image.size = uint32_t(size);
    image.crc32 = crc32_compute(bytes.data(), bytes.size());
    image.image_id = bundled ? "OPENBIOS" : "RETAIL";
    image.bundled = bundled;
    backend.image = &image;
  }
  void write(const std::filesystem::path& p) const {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

FakeBios& retail() {
  static FakeBios b(4096, 0x11, 0);
  static bool reg = psx_bios_register(&b.backend);
  (void)reg;
  return b;
}

TEST_F(LanTest, BiosFilesAreKnownBySizeAndCrcAndFoundByPathCacheAndFolder) {
  FakeBios& r = retail();
  const FakeBios other(4096, 0x22, 0);  // not registered
  r.write(dir_ / "bios" / "retail.bin");
  other.write(dir_ / "other.bin");
  uint32_t crc = 0, size = 0;
  EXPECT_EQ(bios_backend_for_file(dir_ / "bios" / "retail.bin", &crc, &size), &r.backend);
  EXPECT_EQ(crc, r.image.crc32);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(bios_backend_for_file(dir_ / "other.bin", nullptr, nullptr), nullptr);
  EXPECT_EQ(bios_backend_for_file(dir_ / "missing.bin", nullptr, nullptr), nullptr);

  // By path: existing, a bare name in the "bios" subfolder, relative upward.
  const std::string d = dir_.string();
  EXPECT_EQ(resolve_bios_path((dir_ / "other.bin").string(), d), dir_ / "other.bin");
  EXPECT_EQ(resolve_bios_path("retail.bin", d), dir_ / "bios" / "retail.bin");
  std::filesystem::create_directories(dir_ / "a" / "b");
  EXPECT_EQ(resolve_bios_path("bios/retail.bin", (dir_ / "a" / "b").string()), dir_ / "bios" / "retail.bin");
  EXPECT_TRUE(resolve_bios_path("nothing.bin", d).empty());
  EXPECT_TRUE(resolve_bios_path("", d).empty());

  // The sidecar's one line, and a retail image near the folder.
  std::ofstream(dir_ / "bios.cfg") << (dir_ / "bios" / "retail.bin").string() << "  \r\n";
  EXPECT_EQ(read_cached_path(d, "bios.cfg"), dir_ / "bios" / "retail.bin");
  EXPECT_TRUE(read_cached_path(d, "none.cfg").empty());
  EXPECT_EQ(discover_retail_bios_near(d), dir_ / "bios" / "retail.bin");
  EXPECT_TRUE(discover_retail_bios_near((dir_ / "a").string()).empty());
}

TEST_F(LanTest, BiosOfferPrefersARetailImageOnlyWhenChosen) {
  FakeBios& r = retail();
  r.write(dir_ / "retail.bin");
  // Chosen by path: offered and preferred.
  ae_np_refresh_bios_offer((dir_ / "retail.bin").string().c_str());
  EXPECT_EQ(g_lnch_bios_offer.present, 1);
  EXPECT_EQ(g_lnch_bios_offer.can_scph1001, 1);
  EXPECT_EQ(g_lnch_bios_offer.retail_crc, r.image.crc32);
  EXPECT_EQ(g_lnch_bios_offer.prefer_openbios, 0);
  // The built-in BIOS is not compiled into the test: no OpenBIOS.
  EXPECT_EQ(g_lnch_bios_offer.can_openbios, psx_bios_bundled() ? 1 : 0);

  // A path that is no retail image: the replacement BIOS is preferred
  // when it exists.
  ae_np_refresh_bios_offer((dir_ / "missing.bin").string().c_str());
  EXPECT_EQ(g_lnch_bios_offer.prefer_openbios, g_lnch_bios_offer.can_openbios || !g_lnch_bios_offer.can_scph1001);

  // The hosting LAN seat's BIOS record follows the offer.
  g_lnch_hosting_lan = true;
  ASSERT_TRUE(ae_np_write_lan_state(hosted_room()));
  ae_np_refresh_bios_offer((dir_ / "retail.bin").string().c_str());
  EXPECT_EQ(g_lnch_lan_slot_bios[0].can_scph1001, 1);
  EXPECT_EQ(g_lnch_lan_slot_bios[0].retail_crc, r.image.crc32);
  g_lnch_bios_offer = {};
}

TEST_F(LanTest, TheSameCardOfferTwiceChangesNothing) {
  const auto& t = table();
  g_lnch_hosting_lan = true;
  ASSERT_TRUE(ae_np_write_lan_state(hosted_room()));
  t.memcard_offer_set(t.user, 1, 1);
  EXPECT_EQ(g_lnch_memcard_offer.valid, 1);
  EXPECT_EQ(g_lnch_lan_slot_memcard[0].has_card, 1);
  g_lnch_lan_slot_memcard[0] = {};
  t.memcard_offer_set(t.user, 1, 1);  // same: the seat record is not redone
  EXPECT_EQ(g_lnch_lan_slot_memcard[0].has_card, 0);
  t.memcard_offer_set(t.user, 0, -1);  // a negative share keeps the share
  EXPECT_EQ(g_lnch_memcard_offer.share, 1);
  EXPECT_EQ(g_lnch_lan_slot_memcard[0].known, 1);
}

// A provider of one package "pack" at version 1.0 (also listing 0.9), and
// "bad", which does not match the game image.
int fake_count(void*) { return 2; }
int fake_get(void*, int i, VelmorLauncherCModPackage* out) {
  std::snprintf(out->id, sizeof out->id, "%s", i == 0 ? "pack" : "bad");
  std::snprintf(out->version, sizeof out->version, "1.0");
  out->has_load_problem = i == 1;
  return 1;
}
int fake_versions(void*, const char* id) { return std::strcmp(id, "pack") == 0 ? 2 : 0; }
int fake_version_get(void*, const char*, int i, VelmorLauncherCModVersion* out) {
  std::snprintf(out->version, sizeof out->version, "%s", i == 0 ? "1.0" : "0.9");
  return 1;
}

TEST_F(LanTest, PlanPackagesAreCheckedAgainstTheInstalledVersions) {
  VelmorLauncherCModProvider p{};
  p.package_count = fake_count;
  p.package_get = fake_get;
  p.version_count = fake_versions;
  p.version_get = fake_version_get;
  const VelmorLauncherCModProvider* saved = g_lnch_mod_provider;
  g_lnch_mod_provider = &p;
  struct Case {
    const char* id;
    const char* ver;
    int installed;
    const char* reason;
  } cases[] = {
      {"pack", "", 1, ""},          {"pack", "1.0", 1, ""},
      {"pack", "0.9", 1, ""},       {"pack", "2.0", 0, "version mismatch"},
      {"none", "1.0", 0, "not installed"}, {"bad", "1.0", 0, "does not match your game image"},
      {"", "1.0", 0, ""},
  };
  for (const Case& c : cases) {
    PsxLobbyModPkg m{};
    std::snprintf(m.id, sizeof m.id, "%s", c.id);
    std::snprintf(m.ver, sizeof m.ver, "%s", c.ver);
    char reason[96] = "x";
    EXPECT_EQ(ae_mod_pkg_installed(&m, reason, sizeof reason), c.installed) << c.id << " " << c.ver;
    EXPECT_STREQ(reason, c.reason) << c.id << " " << c.ver;
  }
  // The reason never goes beyond the given size.
  PsxLobbyModPkg m{};
  std::snprintf(m.id, sizeof m.id, "none");
  char small[5];
  ae_mod_pkg_installed(&m, small, sizeof small);
  EXPECT_STREQ(small, "not ");
  g_lnch_mod_provider = saved;
  // Outside a room the plan is empty.
  EXPECT_EQ(table().lobby_mods_count(nullptr), 0);
  VelmorLauncherCNetplayLobbyMod mod;
  EXPECT_EQ(table().lobby_mods_get(nullptr, 0, &mod), 0);
}

// The test's provider stands in for the mod runtime's while it lives.
struct ProviderScope {
  ScriptedModProvider p;
  const VelmorLauncherCModProvider* saved = g_lnch_mod_provider;
  ProviderScope() { g_lnch_mod_provider = &p.table; }
  ~ProviderScope() { g_lnch_mod_provider = saved; }
};

TEST_F(LanTest, ModPlanTakesEnabledFeaturesAndRefusesAThirteenthPackage) {
  g_netplay_content_negotiation = 1;
  ProviderScope scope;
  ScriptedModProvider& p = scope.p;
  for (int i = 0; i < 13; ++i) {
    const std::string id = "pkg" + std::to_string(i);
    p.add_package(id.c_str(), "1.0", "Package");
    p.add_feature(id.c_str(), "main", 0, 1);
  }
  PsxLobbyMatchCaps caps;
  ae_netplay_caps_from_settings(&caps, nullptr);
  EXPECT_EQ(g_lnch_mod_plan_error, "too many enabled mods for lobby caps");
  EXPECT_EQ(caps.valid, 1);
  EXPECT_EQ(caps.mod_count, 0);
  EXPECT_STREQ(caps.mod_plan_fp, "");

  // Twelve are a plan; without the mod catalogue it has no portable
  // fingerprint, which fails it too.
  p.features.back().record.enabled = 0;
  EXPECT_EQ(ae_np_fill_caps_mod_plan(&caps), 0);
  EXPECT_EQ(g_lnch_mod_plan_error, "enabled mods did not produce a portable netplay fingerprint");
  EXPECT_EQ(caps.mod_count, 0);

  // Nothing enabled: an empty plan is a plan.
  for (auto& f : p.features) f.record.enabled = 0;
  EXPECT_EQ(ae_np_fill_caps_mod_plan(&caps), 1);
  EXPECT_EQ(g_lnch_mod_plan_error, "");
  // A provider without packages offers no plan and no mod offer.
  p.table.package_count = nullptr;
  EXPECT_EQ(ae_np_fill_caps_mod_plan(&caps), 1);
  psx_lobby_set_mod_offer(nullptr);
  ae_np_refresh_mod_offer();
  EXPECT_EQ(psx_lobby_mod_offer()->present, 0);
}

TEST_F(LanTest, AFailedPlanKeepsTheLanRoomsCapsUnwritten) {
  g_netplay_content_negotiation = 1;
  ProviderScope scope;
  for (int i = 0; i < 13; ++i) {
    const std::string id = "pkg" + std::to_string(i);
    scope.p.add_package(id.c_str(), "1.0");
    scope.p.add_feature(id.c_str(), "main", 0, 1);
  }
  g_lnch_hosting_lan = true;
  ASSERT_TRUE(ae_np_write_lan_state(hosted_room()));
  table().input_delay_set(nullptr, 9);  // a setter publishes
  EXPECT_EQ(g_lnch_mod_plan_error, "too many enabled mods for lobby caps");
  AeLanLobbyState room;
  ASSERT_TRUE(ae_np_read_lan_state(&room));
  EXPECT_EQ(room.match_caps_text, "");
  // Fixed: the caps text travels.
  for (auto& f : scope.p.features) f.record.enabled = 0;
  table().input_delay_set(nullptr, 9);
  EXPECT_EQ(g_lnch_mod_plan_error, "");
  ASSERT_TRUE(ae_np_read_lan_state(&room));
  EXPECT_NE(room.match_caps_text.find("\"input_delay\":9"), std::string::npos) << room.match_caps_text;
}

TEST_F(LanTest, TitleSettingsPackageMustBeThereWithItsFeature) {
  g_netplay_content_negotiation = 1;
  ProviderScope scope;
  ScriptedModProvider& p = scope.p;
  static const PSXModNetplayProfile settings_profile = {
      "title", "1.0", 1, 1, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "rules", "speed", "k"};
  ASSERT_EQ(psx_mod_register_netplay_profile(&settings_profile), 1);
  PsxLobbyMatchCaps caps;
  EXPECT_EQ(ae_np_fill_caps_mod_plan(&caps), 0);
  EXPECT_EQ(g_lnch_mod_plan_error, "Title netplay settings package is unavailable");
  p.add_package("rules", "2.0");
  p.add_feature("rules", "other", 0, 1);
  EXPECT_EQ(ae_np_fill_caps_mod_plan(&caps), 0);
  EXPECT_EQ(g_lnch_mod_plan_error, "Title netplay settings feature is unavailable");
  // Found: the plan's fingerprint is the mod runtime's, whose own reason
  // stands when it cannot give one (no catalogue here).
  p.add_feature("rules", "speed", 0, 0);
  EXPECT_EQ(ae_np_fill_caps_mod_plan(&caps), 0);
  EXPECT_NE(g_lnch_mod_plan_error.find("rules"), std::string::npos) << g_lnch_mod_plan_error;
  EXPECT_EQ(caps.mod_count, 0);
  psx_mod_netplay_clear_for_test();
}

TEST_F(LanTest, FeatureOptionsAndTheModOfferFollowTheProvider) {
  ProviderScope scope;
  ScriptedModProvider& p = scope.p;
  ScriptedModProvider::Package& pkg = p.add_package("pack", "1.0", "Pack");
  VelmorLauncherCModVersion old_version{};
  std::snprintf(old_version.version, sizeof old_version.version, "0.9");
  pkg.versions.push_back(old_version);
  p.add_package("solo", "3.1", "Solo").versions.clear();
  ScriptedModProvider::Feature& f = p.add_feature("pack", "turbo", 0, 1);
  ScriptedModProvider::Option o;
  ScriptedModProvider::copy_text(o.record.id, "speed");
  ScriptedModProvider::copy_text(o.record.value, "2 x+1,=");
  f.options.push_back(o);
  ScriptedModProvider::copy_text(o.record.id, "mode");
  ScriptedModProvider::copy_text(o.record.value, "fast");
  f.options.push_back(o);

  char text[kAeFeatureTextBytes] = "turbo";
  ae_append_feature_options(text, &p.table, &f.record);
  EXPECT_STREQ(text, "turbo+speed=2~20x~2B1~2C~3D+mode=fast");
  // An option that does not fit whole is left out.
  std::string longer(370, 'a');
  std::snprintf(text, sizeof text, "%s", longer.c_str());
  ae_append_feature_options(text, &p.table, &f.record);
  EXPECT_EQ(std::string(text), longer);

  // The offer: every installed version of a package, or its one version.
  psx_lobby_set_mod_offer(nullptr);
  ae_np_refresh_mod_offer();
  EXPECT_EQ(psx_lobby_mod_offer()->present, 0) << "only with content negotiation";
  g_netplay_content_negotiation = 1;
  ae_np_refresh_mod_offer();
  const PsxLobbyModOffer* offer = psx_lobby_mod_offer();
  ASSERT_EQ(offer->present, 1);
  ASSERT_EQ(offer->count, 3);
  EXPECT_STREQ(offer->pkgs[0].ver, "1.0");
  EXPECT_STREQ(offer->pkgs[1].ver, "0.9");
  EXPECT_STREQ(offer->pkgs[1].name, "Pack");
  EXPECT_STREQ(offer->pkgs[2].id, "solo");
  EXPECT_STREQ(offer->pkgs[2].ver, "3.1");
  EXPECT_EQ(offer->pkgs[2].builtin, 1);
  EXPECT_EQ(offer->pkgs[2].size, 0u);
  psx_lobby_set_mod_offer(nullptr);
}

TEST_F(LanTest, ModTransferSlotsOnlyWithContentNegotiation) {
  VelmorLauncherCNetplayCallbacks t = g_lnch_netplay_callbacks;
  ae_np_fill_runtime_slots(&t);
  EXPECT_EQ(t.need_mods_count, nullptr);
  EXPECT_EQ(t.mod_xfer_failed, nullptr);
  EXPECT_NE(t.lobby_mods_download, nullptr);
  EXPECT_NE(t.automatch_error, nullptr);
  EXPECT_EQ(t.link_available, nullptr);
  EXPECT_EQ(t.launch_ready_set, nullptr);
  g_netplay_content_negotiation = 1;
  ae_np_fill_runtime_slots(&t);
  ASSERT_NE(t.need_mods_count, nullptr);
  EXPECT_EQ(t.need_mods_count(t.user), 0);
  VelmorLauncherCNetplayNeedMod need;
  EXPECT_EQ(t.need_mods_get(t.user, 0, &need), 0);
  EXPECT_EQ(t.need_mods_can_transfer(t.user), 0);
  char why[64] = "";
  t.mod_xfer_failed(t.user, why, sizeof why);
}

TEST_F(LanTest, AutomatchSlotsAreOnlineOnly) {
  const auto& t = table();
  const PsxLobbyAutomatch saved = g_am;
  EXPECT_EQ(t.automatch_available(t.user), 0);  // not connected
  EXPECT_EQ(t.automatch_queue(t.user, "duel"), -1);
  g_am.ruleset_count = 1;
  std::snprintf(g_am.rulesets[0].id, sizeof g_am.rulesets[0].id, "duel");
  std::snprintf(g_am.rulesets[0].label, sizeof g_am.rulesets[0].label, "Duel");
  g_am.rulesets[0].max_slots = 0;
  VelmorLauncherCNetplayRuleset rs{};
  ASSERT_EQ(t.automatch_ruleset_get(t.user, 0, &rs), 1);
  EXPECT_STREQ(rs.id, "duel");
  EXPECT_STREQ(rs.name, "Duel");
  EXPECT_EQ(rs.players, 2);
  EXPECT_EQ(t.automatch_ruleset_get(t.user, 0, nullptr), 0);
  VelmorLauncherCNetplayFound found;
  EXPECT_EQ(t.automatch_found_get(t.user, &found), 0);  // no proposal
  g_am = saved;
}

}  // namespace
