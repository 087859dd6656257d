// The mod services the rest of the system calls, in process: guest-function
// plugins dispatched by physical address inside their plugin's context, mod
// commands, and snapshot records (capture, cookie, and the refusal of blobs
// from a state file that do not fit the active providers).
#include "runtime/core/core_hooks.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/mods/mod_memory.h"
#include "runtime/mods/mod_plugins.h"
#include "runtime/mods/mod_plugins_runtime.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "tests/mods/mods_fixture.h"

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
void start_session() {
  const fs::path dir = case_dir();
  write_text(dir / "mods" / "installed" / "svc" / "1.0.0" / "manifest.toml", kPackage);
  write_text(dir / "mods" / "state.toml", kOn);
  ASSERT_EQ(mod_runtime_init(dir.string().c_str()), 1);
  mod_runtime_set_title("GAME_000.01", nullptr);
  ::testing::internal::CaptureStderr();
  const int r = mod_runtime_commit_plan("", std::vector<uint8_t>(2048, 0x22));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(r, 1) << err;
  mod_runtime_activate_plugins();
  ASSERT_EQ(mod_plugins_active_count(), 2);
}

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
