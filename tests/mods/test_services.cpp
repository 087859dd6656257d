// The mod services the rest of the system calls, in process: guest-function
// plugins dispatched by physical address inside their plugin's context, mod
// commands, snapshot records (capture, cookie, and the refusal of blobs
// from a state file that do not fit the active providers), appended disc
// extents and replacement CD-DA tracks, resident reads and their record,
// and the SPU services.
#include "runtime/core/core_hooks.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/disc/cdrom.h"
#include "runtime/disc/iso_disc.h"
#include "runtime/mods/mod_disc.h"
#include "runtime/mods/mod_memory.h"
#include "runtime/mods/mod_plugins.h"
#include "runtime/mods/mod_plugins_runtime.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/mods/mod_services.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/spu/spu.h"
#include "tests/mods/mods_fixture.h"
#include "tools/testdisc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace mods_test;

namespace {

constexpr uint32_t kReplaced = 0x80010100u, kDeclined = 0x80010200u;
uint32_t g_record = 0;
int g_ready = 1;
std::string g_seen_context;

std::string context_name() {
  std::string package, feature;
  return mod_plugins_calling_feature(&package, &feature) ? package + "/" + feature : std::string("-");
}

int replace_fn(CPUState* ctx, uint32_t) {
  g_seen_context = context_name();
  ctx->r[2] = 0x1234;
  ctx->pc = ctx->r[31];
  return 1;
}
int decline_fn(CPUState*, uint32_t) { return 0; }

int echo_cmd(const char* args, char* reply, size_t size) {
  std::snprintf(reply, size, "%s", args);
  return int(std::strlen(args));
}
int record_cmd(const char* args, char* reply, size_t size) {
  if (!*args) {
    std::snprintf(reply, size, "%u", g_record);
    return 0;
  }
  g_record = uint32_t(std::strtoul(args, nullptr, 10));
  std::snprintf(reply, size, "ok");
  return 1;
}
void capture(uint8_t* out) { std::memcpy(out, &g_record, 4); }
void restore(const uint8_t* in) { std::memcpy(&g_record, in, 4); }
int ready() { return g_ready; }

// A host-output plugin's command: the gate setter's answer, a write, and
// reads of the word it tried to write, a half of it and a device register.
int host_output_cmd(const char*, char* reply, size_t size) {
  const int gate = psx_mod_set_guest_cycle_scale_gate(1);
  psx_mod_write_word(0x80001000u, 0xDEADBEEFu);
  psx_mod_write_half(0x80001004u, 0xBEEF);
  std::snprintf(reply, size, "%d %08X %04X %02X %08X", gate, psx_mod_read_word(0x80001000u),
                psx_mod_read_half(0x80001002u), psx_mod_read_byte(0x80001001u), psx_mod_read_word(0x1F801814u));
  return 0;
}

// The services plugin chooses the second value of immediate group 0.
void services_activate(int on) {
  if (on) psx_mod_immediate_choose(0, 1);
}

int disc_request(int* armed) {
  *armed = 1;
  return context_name() == "svc/services" ? 2 : 0;
}

const bool kRegistered = [] {
  psx_mod_register_disc_request_plugin("test.services", disc_request);
  psx_mod_register_activation_plugin("test.services", services_activate);
  psx_mod_register_command_plugin("test.host-output", "hostout.poke", host_output_cmd);
  psx_mod_register_guest_function_plugin("test.services", kReplaced, replace_fn);
  psx_mod_register_guest_function_plugin("test.services", kDeclined, decline_fn);
  psx_mod_register_command_plugin("test.services", "fixture.echo", echo_cmd);
  psx_mod_register_command_plugin("test.services", "fixture.record", record_cmd);
  psx_mod_register_snapshot_plugin("test.services", 4, capture, restore, ready);
  return true;
}();

constexpr char kPackage[] =
    "format_version = 11\nid = \"svc\"\nversion = \"1.0.0\"\nname = \"svc\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"services\"\nname = \"Services\"\n"
    "[[plugin]]\nfeature = \"services\"\nid = \"test.services\"\n"
    "[[plugin]]\nfeature = \"services\"\nid = \"test.host-output\"\nnetplay = \"host_output\"\n";
constexpr char kOn[] =
    "format_version = 2\n[[package]]\nid = \"svc\"\n[[feature]]\npackage_id = \"svc\"\nid = \"services\"\n"
    "enabled = true\n";

// Commits the plan of a mods folder holding the package, its feature on,
// and starts the session's plugins.
void start_session() { start_plugin_session("svc", kPackage, kOn, 2); }

}  // namespace

TEST(ModServices, RegistrationRefusesBadIdsAndSecondCallbacks) {
  ASSERT_TRUE(kRegistered);
  EXPECT_EQ(psx_mod_register_guest_function_plugin("Bad Id", kReplaced, replace_fn), 0);
  EXPECT_EQ(psx_mod_register_guest_function_plugin("test.services", kReplaced | 0xA0000000u, decline_fn), 0);
  EXPECT_EQ(psx_mod_register_guest_function_plugin("test.services", kReplaced, replace_fn), 1);  // the same again
  EXPECT_EQ(psx_mod_register_command_plugin("test.services", "", echo_cmd), 0);
  EXPECT_EQ(psx_mod_register_command_plugin("test.services", "fixture.echo", record_cmd), 0);
  EXPECT_EQ(psx_mod_register_snapshot_plugin("test.services", 8, capture, restore, ready), 0);
  EXPECT_EQ(psx_mod_register_snapshot_plugin("test.other", 0, capture, restore, ready), 0);
}

TEST(ModServices, GuestFunctionsOnlyWhileTheFeatureIsActive) {
  ASSERT_TRUE(kRegistered);
  mod_runtime_deactivate_plugins();
  CPUState cpu{};
  EXPECT_EQ(g_psx_mod_guest_functions, 0);
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, kReplaced), 0);
  start_session();
  EXPECT_EQ(g_psx_mod_guest_functions, 1);
  cpu.r[31] = 0x80020000u;
  g_seen_context.clear();
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, kReplaced | 0xA0000000u), 1);  // any segment
  EXPECT_EQ(cpu.r[2], 0x1234u);
  EXPECT_EQ(cpu.pc, 0x80020000u);
  EXPECT_EQ(g_seen_context, "svc/services");
  EXPECT_EQ(context_name(), "-");
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, kDeclined), 0);  // the guest's own code runs
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, kReplaced + 4), 0);
  mod_runtime_deactivate_plugins();
  EXPECT_EQ(g_psx_mod_guest_functions, 0);
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, kReplaced), 0);
}

TEST(ModServices, CommandsOfActivePlugins) {
  ASSERT_TRUE(kRegistered);
  char reply[64];
  mod_runtime_deactivate_plugins();
  EXPECT_EQ(psx_mod_run_command("fixture.echo", "hello", reply, sizeof reply), -1);
  EXPECT_STREQ(reply, "unknown mod command");
  start_session();
  EXPECT_EQ(psx_mod_run_command("fixture.echo", "hello", reply, sizeof reply), 5);
  EXPECT_STREQ(reply, "hello");
  char tiny[4];
  EXPECT_EQ(psx_mod_run_command("fixture.echo", "longer text", tiny, sizeof tiny), 11);
  EXPECT_STREQ(tiny, "lon");
  EXPECT_EQ(psx_mod_run_command("fixture.nope", "", reply, sizeof reply), -1);
  EXPECT_STREQ(reply, "unknown mod command");
  EXPECT_EQ(psx_mod_run_command(nullptr, "", reply, sizeof reply), -1);
  mod_runtime_deactivate_plugins();
}

TEST(ModServices, SnapshotRecordsRoundTripAndRefuseBlobsThatDoNotFit) {
  ASSERT_TRUE(kRegistered);
  mod_runtime_deactivate_plugins();
  EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u);
  EXPECT_TRUE(psx_mod_snapshot_layout_cookie_matches(0));
  uint8_t* blob = nullptr;
  size_t length = 99;
  ASSERT_EQ(psx_mod_snapshot_capture(&blob, &length), 1);
  EXPECT_EQ(blob, nullptr);
  EXPECT_EQ(length, 0u);

  start_session();
  const uint32_t cookie = psx_mod_snapshot_layout_cookie();
  EXPECT_NE(cookie, 0u);
  EXPECT_TRUE(psx_mod_snapshot_layout_cookie_matches(cookie));
  EXPECT_FALSE(psx_mod_snapshot_layout_cookie_matches(0));
  EXPECT_FALSE(psx_mod_snapshot_layout_cookie_matches(cookie ^ 1));
  g_ready = 0;
  EXPECT_EQ(psx_mod_snapshot_ready(), 0);
  g_ready = 1;
  EXPECT_EQ(psx_mod_snapshot_ready(), 1);

  char reply[32];
  psx_mod_run_command("fixture.record", "7", reply, sizeof reply);
  ASSERT_EQ(psx_mod_snapshot_capture(&blob, &length), 1);
  const std::vector<uint8_t> good(blob, blob + length);
  std::free(blob);
  ASSERT_EQ(good.size(), 1 + std::strlen("test.services") + 4 + 4);
  psx_mod_run_command("fixture.record", "9", reply, sizeof reply);
  ASSERT_EQ(psx_mod_snapshot_validate(good.data(), good.size()), 1);
  ASSERT_EQ(psx_mod_snapshot_read(good.data(), good.size()), 1);
  psx_mod_run_command("fixture.record", "", reply, sizeof reply);
  EXPECT_STREQ(reply, "7");

  // Blobs a state file could hold that do not fit: none reaches the plugin.
  std::vector<uint8_t> unknown = good;
  unknown[1] = 'x';  // another id
  std::vector<uint8_t> wrong_length = good;
  wrong_length[1 + 13] = 8;  // a record of 8 bytes
  std::vector<uint8_t> long_id = good;
  long_id[0] = 200;
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  const struct {
    const char* name;
    std::vector<uint8_t> blob;
  } refused[] = {
      {"empty", {}},
      {"short record", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 5)},
      {"unknown id", unknown},
      {"wrong length", wrong_length},
      {"id past the end", long_id},
      {"bytes after the records", trailing},
  };
  psx_mod_run_command("fixture.record", "9", reply, sizeof reply);
  for (const auto& c : refused) {
    EXPECT_EQ(psx_mod_snapshot_validate(c.blob.data(), c.blob.size()), 0) << c.name;
    EXPECT_EQ(psx_mod_snapshot_read(c.blob.data(), c.blob.size()), 0) << c.name;
  }
  psx_mod_run_command("fixture.record", "", reply, sizeof reply);
  EXPECT_STREQ(reply, "9");

  // Without the provider active, its records are refused.
  mod_runtime_deactivate_plugins();
  EXPECT_EQ(psx_mod_snapshot_validate(good.data(), good.size()), 0);
  EXPECT_EQ(psx_mod_snapshot_validate(nullptr, 0), 1);
}

// A host-output plugin cannot change the machine: the gate setter answers
// the scope's code, writes do nothing, and reads peek (RAM as stored, a
// device register 0). Outside its callbacks nothing is restricted.
TEST(ModServices, HostOutputPluginsAreRestricted) {
  ASSERT_TRUE(kRegistered);
  memory_init(nullptr);
  uint8_t* ram = memory_get_ram_ptr();
  std::memcpy(ram + 0x1000, "\x78\x56\x34\x12\x00\x00\x00\x00", 8);
  start_session();
  EXPECT_EQ(psx_mod_host_output_scope(), 0);
  char reply[64];
  psx_mod_run_command("hostout.poke", "", reply, sizeof reply);
  EXPECT_EQ(std::string(reply), std::to_string(kPsxModHostOutputScope) + " 12345678 1234 56 00000000");
  EXPECT_EQ(std::memcmp(ram + 0x1000, "\x78\x56\x34\x12\x00\x00\x00\x00", 8), 0);
  // The services plugin is not host_output: its writes land.
  EXPECT_EQ(psx_mod_host_output_scope(), 0);
  psx_mod_write_word(0x80001000u, 0xCAFEF00Du);
  EXPECT_EQ(psx_mod_read_word(0x80001000u), 0xCAFEF00Du);
  mod_runtime_deactivate_plugins();
}

// The disc-request provider answers only once the game started (and in its
// plugin's context); without an active provider there is no request.
TEST(ModServices, DiscRequestOnceTheGameStarted) {
  ASSERT_TRUE(kRegistered);
  int armed = 7;
  mod_runtime_deactivate_plugins();
  g_fntrace_game_started = 1;
  EXPECT_EQ(mod_runtime_disc_request(&armed), 0);
  EXPECT_EQ(armed, 0);
  start_session();
  g_fntrace_game_started = 0;
  EXPECT_EQ(mod_runtime_disc_request(&armed), 0);
  EXPECT_EQ(armed, 0);
  g_fntrace_game_started = 1;
  EXPECT_EQ(mod_runtime_disc_request(&armed), 2);
  EXPECT_EQ(armed, 1);
  g_fntrace_game_started = 0;
  mod_runtime_deactivate_plugins();
}

// game.toml's immediate sites: kept within the limits with the message,
// physical and sorted; the active plugin's choice patches a site's word
// only while its expected word is there.
TEST(ModServices, ImmediateSitesTakeThePluginsChoice) {
  ASSERT_TRUE(kRegistered);
  mod_runtime_deactivate_plugins();
  constexpr uint32_t kWord = 0x24020005u;  // addiu v0, zero, 5
  std::vector<TolvaneV4::ModImmediateSite> sites(4097);
  for (size_t i = 0; i < sites.size(); i++) sites[i] = {0x80030000u + 4 * uint32_t(4096 - i), kWord, 1, {7}};
  sites[0] = {0xA0020000u, kWord, 0, {11, 22}};
  sites[1] = {0x80020004u, kWord, 64, {1}};      // group above 63
  sites[2] = {0x80020008u, kWord, 0, {}};        // no value
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_immediate_set_sites(sites.data(), int(sites.size())), 4094);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tolvane: [[mod_immediate.sites]] lists 4097 sites; keeping the first 4096\n");
  EXPECT_EQ(g_psx_mod_immediate_live, 0);
  EXPECT_EQ(psx_mod_immediate_patch(0x80020000u, kWord), kWord);

  start_session();
  EXPECT_EQ(g_psx_mod_immediate_live, 1);
  EXPECT_TRUE(psx_mod_pc_may_be_site(0x80020000u));
  EXPECT_FALSE(psx_mod_pc_may_be_site(0x80030004u));  // group 1 has no choice
  EXPECT_EQ(psx_mod_immediate_patch(0x80020000u, kWord), 0x24020016u);
  EXPECT_EQ(psx_mod_immediate_select(0x00020000u, kWord), 22);
  EXPECT_EQ(psx_mod_immediate_patch(0x80020000u, kWord + 1), kWord + 1);  // another word there
  EXPECT_EQ(psx_mod_immediate_patch(0x80030004u, kWord), kWord);
  EXPECT_EQ(psx_mod_immediate_choose(0, 0), 0);  // outside a plugin callback
  mod_runtime_deactivate_plugins();
  EXPECT_EQ(g_psx_mod_immediate_live, 0);
  EXPECT_FALSE(psx_mod_pc_may_be_site(0x80020000u));
  EXPECT_EQ(psx_mod_immediate_patch(0x80020000u, kWord), kWord);
  psx_mod_immediate_set_sites(nullptr, 0);
}

// ---- disc media, resident reads and the SPU services ------------------------------------

namespace {

constexpr uint32_t kRaw = 2352, kUser = 2048, kStored = 2336;

// Two appended sectors, a track held in memory (3 sectors) and one taken
// from the base image (2 sectors from LBA 16), each with bytes of its own.
std::vector<uint8_t> stored_sectors() {
  std::vector<uint8_t> s(2 * kStored);
  for (size_t i = 0; i < s.size(); i++) s[i] = uint8_t(i * 3 + 1);
  return s;
}
std::vector<uint8_t> track_pcm() {
  std::vector<uint8_t> s(3 * kRaw);
  for (size_t i = 0; i < s.size(); i++) s[i] = uint8_t(i * 5 + 2);
  return s;
}

const bool kMediaRegistered = [] {
  const std::vector<uint8_t> extent = stored_sectors(), pcm = track_pcm();
  return psx_mod_register_disc_extent_plugin("test.media", extent.data(), 2) &&
         psx_mod_register_cdda_track_plugin("test.media", pcm.data(), 3) &&
         psx_mod_register_cdda_image_track_plugin("test.media", 16, 2);
}();

// A resident read of 2 sectors from LBA 24 and the callback's mark in RAM.
std::vector<uint8_t> g_expected_last;
int resident_cb(void* user) {
  psx_mod_write_word(0x80002000u, 0x5E51DE47u);
  return *static_cast<int*>(user);
}
int resident_cmd(const char* args, char* reply, size_t size) {
  int accept = 1;
  const int r = std::strcmp(args, "sector") == 0
                    ? psx_mod_resident_cd_sector(24, g_expected_last.data())
                    : psx_mod_resident_cd_read(24, 2, g_expected_last.data(), resident_cb, &accept);
  std::snprintf(reply, size, "%d", r);
  return r;
}
const bool kResidentRegistered = psx_mod_register_command_plugin("test.media", "media.resident", resident_cmd);

constexpr char kMediaPackage[] =
    "format_version = 11\nid = \"media\"\nversion = \"1.0.0\"\nname = \"media\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"disc\"\nname = \"Disc\"\n[[plugin]]\nfeature = \"disc\"\nid = \"test.media\"\n";
constexpr char kMediaOn[] =
    "format_version = 2\n[[package]]\nid = \"media\"\n[[feature]]\npackage_id = \"media\"\nid = \"disc\"\n"
    "enabled = true\n";

// A raw image of a small data track (DATA.BIN of counting bytes), the
// media package's feature on, the plan committed for the image and the
// plugins activated; the image's sector count.
struct MediaSession {
  fs::path disc;
  std::vector<uint8_t> raw;
  uint32_t sectors = 0;
  MediaSession() {
    const fs::path dir = case_dir();
    TestdiscLayout layout;
    std::vector<uint8_t> data(4 * kUser);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7);
    layout.files.push_back({"DATA.BIN", data});
    std::string err;
    EXPECT_TRUE(testdisc_build_data_track(layout, &raw, &err)) << err;
    sectors = uint32_t(raw.size() / kRaw);
    disc = dir / "disc.bin";
    write_text(disc, std::string(raw.begin(), raw.end()));
    write_text(dir / "mods" / "installed" / "media" / "1.0.0" / "manifest.toml", kMediaPackage);
    write_text(dir / "mods" / "state.toml", kMediaOn);
    EXPECT_EQ(mod_runtime_init(dir.string().c_str()), 1);
    mod_runtime_set_title("GAME_000.01", nullptr);
    ::testing::internal::CaptureStderr();
    const int r = mod_runtime_commit_plan(disc.string(), std::vector<uint8_t>(2048, 0x22));
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, 1) << out;
    mod_runtime_activate_plugins();
  }
  ~MediaSession() { mod_runtime_deactivate_plugins(); }
};

}  // namespace

TEST(ModServices, DiscMediaRegistrationRefusesWhatItCannotServe) {
  ASSERT_TRUE(kMediaRegistered);
  const std::vector<uint8_t> extent = stored_sectors();
  EXPECT_EQ(psx_mod_register_disc_extent_plugin("Bad Id", extent.data(), 2), 0);
  EXPECT_EQ(psx_mod_register_disc_extent_plugin("test.media", nullptr, 2), 0);
  EXPECT_EQ(psx_mod_register_disc_extent_plugin("test.media", extent.data(), 0), 0);
  EXPECT_EQ(psx_mod_register_cdda_image_track_plugin("test.media", 0x7FFFFF00u, 2), 0);
  // The same media again is kept once.
  EXPECT_EQ(psx_mod_register_disc_extent_plugin("test.media", extent.data(), 2), 1);
  EXPECT_EQ(mod_plugin_find("test.media")->disc_extents.size(), 1u);
}

// The extents follow the image; the drive sees track 1 and the replacement
// tracks, the memory track's sectors copied and the image track's read
// from its source range. Nothing is served once the session ends.
TEST(ModServices, AppendedExtentsAndReplacementTracks) {
  ASSERT_TRUE(kMediaRegistered);
  uint8_t buf[kRaw];
  uint32_t src = 0;
  {
    MediaSession s;
    const uint32_t n = s.sectors;
    ASSERT_GT(n, 20u);
    EXPECT_EQ(mod_runtime_disc_extent_start(), n);
    EXPECT_EQ(mod_runtime_disc_sector_count(n), n + 2);
    EXPECT_EQ(mod_runtime_disc_sector_count(n + 10), n + 10);
    const std::vector<uint8_t> stored = stored_sectors();
    ASSERT_EQ(mod_runtime_read_disc_extent(n + 1, 0, buf, kUser), 1);
    EXPECT_EQ(std::memcmp(buf, stored.data() + kStored + 8, kUser), 0);
    ASSERT_EQ(mod_runtime_read_disc_extent(n + 1, 1, buf, kRaw), 1);
    const uint8_t head[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 2};
    EXPECT_EQ(std::memcmp(buf, head, 12), 0);
    const uint32_t a = n + 1 + 150;
    EXPECT_EQ(buf[12], ((a / 4500) / 10) << 4 | (a / 4500) % 10);
    EXPECT_EQ(buf[13], ((a / 75 % 60) / 10) << 4 | (a / 75 % 60) % 10);
    EXPECT_EQ(buf[14], ((a % 75) / 10) << 4 | (a % 75) % 10);
    EXPECT_EQ(buf[15], 2);
    EXPECT_EQ(std::memcmp(buf + 16, stored.data() + kStored, kStored), 0);
    EXPECT_EQ(mod_runtime_read_disc_extent(n + 2, 0, buf, kUser), 0);
    EXPECT_EQ(mod_runtime_read_disc_extent(n - 1, 0, buf, kUser), 0);
    EXPECT_EQ(mod_runtime_read_disc_extent(n, 1, buf, kUser), 0);  // too small for a raw sector
    EXPECT_EQ(mod_runtime_read_disc_extent(n, 0, nullptr, kUser), 0);

    EXPECT_EQ(mod_runtime_cdda_track_count(), 3u);
    EXPECT_EQ(mod_runtime_cdda_track_start(1), 0u);
    EXPECT_EQ(mod_runtime_cdda_track_start(2), n + 2);
    EXPECT_EQ(mod_runtime_cdda_track_start(3), n + 5);
    EXPECT_EQ(mod_runtime_cdda_track_start(4), 0u);
    EXPECT_EQ(mod_runtime_cdda_track_start(0), n + 7);  // the lead-out
    const std::vector<uint8_t> pcm = track_pcm();
    EXPECT_EQ(mod_runtime_read_cdda_sector(n + 3, buf, kRaw, &src), 1);
    EXPECT_EQ(std::memcmp(buf, pcm.data() + kRaw, kRaw), 0);
    EXPECT_EQ(mod_runtime_read_cdda_sector(n + 6, buf, kRaw, &src), 2);
    EXPECT_EQ(src, 17u);
    EXPECT_EQ(mod_runtime_read_cdda_sector(n + 7, buf, kRaw, &src), 0);
    EXPECT_EQ(mod_runtime_read_cdda_sector(n + 1, buf, kRaw, &src), 0);
    EXPECT_EQ(mod_runtime_read_cdda_sector(n + 3, buf, kRaw - 1, &src), 0);
    EXPECT_EQ(mod_runtime_read_cdda_sector(n + 3, buf, kRaw, nullptr), 0);

    // Through the disc interface the drive reads.
    IsoDisc* d = iso_open(s.disc.string().c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(iso_sector_count(d), n + 2);
    ASSERT_EQ(iso_read_sector(d, n, buf, kUser), 1);
    EXPECT_EQ(std::memcmp(buf, stored.data() + 8, kUser), 0);
    EXPECT_EQ(iso_cdda_track_count(d), 3);
    EXPECT_EQ(iso_cdda_track_is_audio(d, 3), 1);
    ASSERT_EQ(iso_read_cdda_sector(d, n + 5, buf, kRaw), 1);
    EXPECT_EQ(std::memcmp(buf, s.raw.data() + 16 * kRaw, kRaw), 0);
    ASSERT_EQ(iso_read_cdda_sector(d, n + 2, buf, kRaw), 1);
    EXPECT_EQ(std::memcmp(buf, pcm.data(), kRaw), 0);
    iso_close(d);
  }
  EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);
  EXPECT_EQ(mod_runtime_disc_sector_count(40), 40u);
  EXPECT_EQ(mod_runtime_cdda_track_count(), 0u);
  EXPECT_EQ(mod_runtime_cdda_track_start(0), 0u);
  EXPECT_EQ(mod_runtime_read_cdda_sector(100, buf, kRaw, &src), 0);
}

namespace {

void cd_reg_w(int port, int bank, uint8_t v) {
  cdrom_write(0x1F801800, uint32_t(bank));
  cdrom_write(0x1F801800 + uint32_t(port), v);
}
uint8_t cd_reg_r(int port, int bank) {
  cdrom_write(0x1F801800, uint32_t(bank));
  return uint8_t(cdrom_read(0x1F801800 + uint32_t(port)));
}
// Sends a command and takes its first response: the flag's interrupt
// acknowledged and the response FIFO read out.
void cd_call(uint8_t c, std::initializer_list<uint8_t> params = {}) {
  for (uint8_t p : params) cd_reg_w(2, 0, p);
  cd_reg_w(1, 0, c);
  for (uint64_t spent = 0; (cd_reg_r(3, 1) & 7) == 0 && spent < 80000000; spent += 100) {
    psx_cycle_count += 100;
    cdrom_advance(100);
  }
  while (cd_reg_r(0, 0) & 0x20) cd_reg_r(1, 0);
  cd_reg_w(3, 1, 0x1F);
}
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

}  // namespace

// A plugin's resident read is refused with no stream and completes a ReadN
// that has read nothing yet, its callback placing the data; both calls are
// recorded for the feature. A call outside a plugin is refused unrecorded.
TEST(ModServices, ResidentReadsForwardToTheDriveAndAreRecorded) {
  ASSERT_TRUE(kMediaRegistered && kResidentRegistered);
  memory_init(nullptr);
  MediaSession s;
  g_expected_last.assign(s.raw.begin() + 25 * kRaw + 24, s.raw.begin() + 25 * kRaw + 24 + kUser);
  psx_cycle_count = 1000;
  cdrom_init(s.disc.string().c_str());
  char reply[32];
  EXPECT_EQ(psx_mod_resident_cd_read(24, 2, g_expected_last.data(), resident_cb, nullptr), 0);
  EXPECT_EQ(psx_mod_run_command("media.resident", "", reply, sizeof reply), 0);  // no stream
  cd_call(0x0E, {0x80});
  const uint32_t a = 24 + 150;
  cd_call(0x02, {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)});
  cd_call(0x06);
  EXPECT_EQ(psx_mod_run_command("media.resident", "", reply, sizeof reply), 1);
  EXPECT_EQ(psx_mod_read_word(0x80002000u), 0x5E51DE47u);
  EXPECT_EQ(cdrom_get_delivered_lba(), 25);
  EXPECT_EQ(psx_mod_run_command("media.resident", "sector", reply, sizeof reply), 0);  // the stream stopped

  char buf[1024];
  ASSERT_GT(psx_resident_status_json(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "\"packs\":[{\"package\":\"media\",\"feature\":\"disc\",\"calls\":3,\"sectors\":5,\"taken\":1}]");
  ASSERT_GT(psx_resident_events_json(buf, sizeof buf, 0, -1, 2), 0u);
  const std::string events(buf);
  EXPECT_NE(events.find("\"kind\":\"read\",\"lba\":24,\"count\":2,\"result\":1"), std::string::npos) << events;
  EXPECT_NE(events.find("\"kind\":\"sector\",\"lba\":24,\"count\":1,\"result\":0"), std::string::npos) << events;
  // The newest two, oldest first: the refused read before the stream is not among them.
  size_t entries = 0;
  for (size_t at = events.find("{\"frame\""); at != std::string::npos; at = events.find("{\"frame\"", at + 1)) entries++;
  EXPECT_EQ(entries, 2u) << events;
  EXPECT_LT(events.find("\"result\":1"), events.find("\"kind\":\"sector\"")) << events;
  EXPECT_NE(events.find("\"total\":3"), std::string::npos) << events;
  EXPECT_EQ(psx_resident_events_json(buf, 40, 0, -1, 2), 0u);  // does not fit
  ASSERT_GT(psx_resident_events_json(buf, sizeof buf, 1u << 30, -1, 5), 0u);
  EXPECT_STREQ(buf, "\"events\":[],\"total\":3");
  cdrom_init(nullptr);
}

// The SPU forwarders: a registered bank plays on a private voice, and an
// upload lands in sound RAM through the transfer registers with SPUCNT put
// back.
TEST(ModServices, SpuServicesForMods) {
  spu_init();
  const uint32_t epoch = psx_mod_spu_sample_bank_epoch();
  EXPECT_NE(epoch, 0u);
  uint8_t adpcm[32] = {};
  adpcm[1] = 0x00;
  adpcm[16 + 1] = 0x03;  // loop end and repeat: the voice keeps playing
  EXPECT_EQ(psx_mod_spu_sample_bank(3, adpcm, sizeof adpcm), 1);
  EXPECT_EQ(psx_mod_spu_bind_voice_bank(2, 3), 1);
  EXPECT_EQ(psx_mod_spu_bind_voice_bank(2, 4), 0);  // not registered
  const SpuPrivateVoiceParams p{0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x0000, 0, 0};
  EXPECT_EQ(psx_mod_spu_private_voice_play(5, 3, &p, 0), 1);
  EXPECT_EQ(psx_mod_spu_private_voice_active(), 1u << 5);
  EXPECT_EQ(psx_mod_spu_private_voice_volume(5, 0x1000, 0x1000), 1);
  psx_mod_spu_private_voice_stop(1u << 5);

  const uint16_t spucnt = 0x8000 | 0x0010;  // on, manual-write transfer mode
  spu_write(0x1F801DAA, spucnt);
  uint8_t before[8];
  spu_ram_peek(0x1000, before, 8);
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(psx_mod_spu_upload(0x1000, data, sizeof data), 1);
  uint8_t now[8];
  spu_ram_peek(0x1000, now, 8);
  EXPECT_EQ(std::memcmp(now, data, 6), 0);
  EXPECT_EQ(now[6], before[6]);
  EXPECT_EQ(now[7], before[7]);
  EXPECT_EQ(spu_ctrl_read(), spucnt);
  EXPECT_EQ(psx_mod_spu_upload(0x1004, data, 4), 0);     // not a multiple of 8
  EXPECT_EQ(psx_mod_spu_upload(0x7FFF8, data, 16), 0);   // past the end
  EXPECT_EQ(psx_mod_spu_upload(0x1000, nullptr, 4), 0);
  spu_init();
}
