// Mod hooks at guest function entries and memory accesses, in process, on a
// freshly booted machine core whose guest code runs in the interpreter:
// function-entry hooks, replacements and plugin overrides change what a
// guest program stores, memory remappings move its accesses, the
// draw-distance clamp acts at its sites inside the translated text, the
// shard callback table hands the same entry points on, and inside a local
// view only the hooks of local-view plugins run.
#include "runtime/core/core_hooks.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/mods/mod_plugins.h"
#include "runtime/mods/mod_plugins_runtime.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/func_override.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_shard_abi.h"
#include "runtime/platform/platform_dl.h"
#include "tests/core/core_fixture.h"
#include "tests/mods/mods_fixture.h"
#include "tests/overlay/guest_asm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mods_test;
using namespace guest_asm;

namespace {

constexpr uint32_t kCode = 0x80010000u;
constexpr uint32_t kEnd = 0x80011000u;   // the run stops here
constexpr uint32_t kFnEntry = 0x80012000u;    // an entry hook takes it
constexpr uint32_t kFnReplaced = 0x80012100u;  // a replacement runs in its place
constexpr uint32_t kFnOverride = 0x80012200u;  // a plugin override
constexpr uint32_t kFnDeclined = 0x80012300u;  // an entry hook that lets it run
constexpr uint32_t kData = 0x80020000u;
constexpr uint32_t kRemapFrom = 0x80040000u, kRemapTo = 0x80050000u;

std::string context_name() {
  std::string package, feature;
  return mod_plugins_calling_feature(&package, &feature) ? package + "/" + feature : std::string("-");
}

std::string g_entry_context;
int g_declined_calls, g_local_entry_calls;
ModFunctionEntryContext g_in_replacement;

int entry_hook(CPUState* ctx, uint32_t) {
  g_entry_context = context_name();
  ctx->r[2] = 0xA1;  // v0; a plain return
  return 1;
}
int declining_hook(CPUState*, uint32_t) {
  g_declined_calls++;
  return 0;
}
int replacement(CPUState* ctx, uint32_t) {
  mod_runtime_function_entry_context_save(&g_in_replacement);
  ctx->r[2] = 0xB2;
  return 1;
}
int override_fn(CPUState* ctx) {
  ctx->r[2] = context_name() == "hooks/hooks" ? 0x1234 : 0xBAD;
  return 1;
}
// Loads and stores in [kRemapFrom, +0x100) land 0x10000 higher.
uint32_t remap(CPUState*, uint32_t, uint32_t, uint32_t address) {
  return address - kRemapFrom < 0x100u ? address + (kRemapTo - kRemapFrom) : address;
}
void hooks_activate(int on) {
  if (!on) return;
  psx_mod_draw_distance_clamp_enable(1);
  psx_mod_immediate_choose(0, 1);
}
int local_entry_hook(CPUState*, uint32_t) {
  g_local_entry_calls++;
  return 0;
}
int g_local_remaps, g_other_instructions;
uint32_t local_remap(CPUState*, uint32_t, uint32_t, uint32_t address) {
  g_local_remaps++;
  return address;
}
void other_instruction(CPUState*, uint32_t) { g_other_instructions++; }
int g_other_guest_fns;
int other_guest_fn(CPUState*, uint32_t) {
  g_other_guest_fns++;
  return 0;
}

const bool kRegistered = [] {
  psx_mod_register_activation_plugin("test.hooks", hooks_activate);
  psx_mod_register_function_entry_plugin("test.hooks", kFnEntry, entry_hook);
  psx_mod_register_function_entry_plugin("test.hooks", kFnDeclined, declining_hook);
  psx_mod_register_function_replacement_plugin("test.hooks", kFnReplaced, replacement);
  psx_mod_register_override_plugin("test.hooks", "hooks.override", kFnOverride, override_fn, nullptr, 0, -1);
  psx_mod_register_memory_address_plugin("test.hooks", remap);
  psx_mod_register_instruction_plugin("test.hooks", kCode, ADDIU(2, 0, 7), other_instruction);
  psx_mod_register_guest_function_plugin("test.hooks", kFnDeclined, other_guest_fn);
  psx_mod_register_function_entry_plugin("test.hooks-local", kFnEntry, local_entry_hook);
  psx_mod_register_memory_address_plugin("test.hooks-local", local_remap);
  return true;
}();

constexpr char kPackage[] =
    "format_version = 11\nid = \"hooks\"\nversion = \"1.0.0\"\nname = \"hooks\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"hooks\"\nname = \"Hooks\"\n"
    "[[plugin]]\nfeature = \"hooks\"\nid = \"test.hooks\"\n"
    "[[plugin]]\nfeature = \"hooks\"\nid = \"test.hooks-local\"\nnetplay = \"local_view\"\n";
constexpr char kOn[] =
    "format_version = 2\n[[package]]\nid = \"hooks\"\n[[feature]]\npackage_id = \"hooks\"\nid = \"hooks\"\n"
    "enabled = true\n";

void start_session() { start_plugin_session("hooks", kPackage, kOn, 2); }

uint32_t rd32(uint32_t a) { return psx_read_word(a); }

// A function returning n in v0.
void put_fn(uint32_t at, uint32_t n) { put(at, {ADDIU(2, 0, n), R(0x08, 0, ra, 0), NOP}); }

// The guest program: calls each function and stores what it returned.
void put_program() {
  put_fn(kFnEntry, 1);
  put_fn(kFnReplaced, 2);
  put_fn(kFnOverride, 3);
  put_fn(kFnDeclined, 4);
  put(kCode, {LUI(t0, kData), Jt(0x03, kFnEntry), NOP, SW(2, t0, 0), Jt(0x03, kFnReplaced), NOP, SW(2, t0, 4),
              Jt(0x03, kFnOverride), NOP, SW(2, t0, 8), Jt(0x03, kFnDeclined), NOP, SW(2, t0, 12)});
}

struct Stored {
  uint32_t entry, replaced, override_, declined;
};
Stored run_program(CPUState* c) {
  for (uint32_t i = 0; i < 4; i++) wr32(kData + 4 * i, 0);
  c->r[sp] = 0x801FF000u;
  EXPECT_EQ(dirty_ram_dispatch(c, kCode, kEnd), kDirtyRamHandled);
  EXPECT_EQ(c->pc, kEnd);
  return {rd32(kData), rd32(kData + 4), rd32(kData + 8), rd32(kData + 12)};
}

}  // namespace

TEST(ModEntryHooks, RegistrationRefusesBadArguments) {
  ASSERT_TRUE(kRegistered);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("Bad Id", kFnEntry, entry_hook), 0);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("test.hooks", kFnEntry, nullptr), 0);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("test.hooks", 0x80000000u, entry_hook), 0);  // physical 0
  EXPECT_EQ(psx_mod_register_function_entry_plugin("test.hooks", kFnEntry | 0xA0000000u, declining_hook), 0);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("test.hooks", kFnEntry, entry_hook), 1);  // the same again
  EXPECT_EQ(psx_mod_register_function_replacement_plugin("test.hooks", kFnReplaced & 0x1FFFFFFFu, entry_hook), 0);
  const uint32_t guards[5] = {};
  EXPECT_EQ(psx_mod_register_override_plugin("test.other", "x", kFnOverride, override_fn, guards, 5, 0), 0);
  EXPECT_EQ(psx_mod_register_override_plugin("test.other", "x", kFnOverride, override_fn, nullptr, 1, 0), 0);
  EXPECT_EQ(psx_mod_register_override_plugin("test.other", "x", kFnOverride, override_fn, nullptr, 0, -2), 0);
  EXPECT_EQ(psx_mod_register_override_plugin("test.other", std::string(64, 'n').c_str(), kFnOverride, override_fn,
                                             nullptr, 0, 0),
            0);
  EXPECT_EQ(psx_mod_register_override_plugin("test.hooks", "hooks.other", kFnOverride, override_fn, nullptr, 0, -1),
            0);
  EXPECT_EQ(psx_mod_register_memory_address_plugin("test.hooks", local_remap), 0);
  EXPECT_EQ(psx_mod_register_memory_address_plugin("test hooks", remap), 0);
  EXPECT_FALSE(mod_plugin_registered("test.other"));  // nothing it asked for was kept
}

// Stock results with the feature off; with it on the entry hook, the
// replacement and the override each change what the guest stores, in their
// plugin's context, and a hook that declines lets the function run; on both
// executor paths. Deactivation takes them all away again.
TEST(ModEntryHooks, EntryHooksReplacementsAndOverridesChangeWhatTheGuestStores) {
  ASSERT_TRUE(kRegistered);
  mod_runtime_deactivate_plugins();
  const int overrides_before = func_override_count();
  for (int fast = 0; fast < 2; fast++) {
    CPUState c{};
    boot_core(&c);
    dirty_ram_set_fast_path(fast);
    put_program();
    Stored s = run_program(&c);
    EXPECT_EQ(s.entry, 1u);
    EXPECT_EQ(s.replaced, 2u);
    EXPECT_EQ(s.override_, 3u);
    EXPECT_EQ(s.declined, 4u);

    start_session();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 1);
    ASSERT_EQ(func_override_count(), overrides_before + 1);
    char name[64];
    uint32_t addr = 0;
    ASSERT_EQ(func_override_get(overrides_before, name, sizeof name, &addr, nullptr), 1);
    EXPECT_STREQ(name, "hooks.override");
    EXPECT_EQ(addr, kFnOverride & 0x1FFFFFFFu);
    g_entry_context.clear();
    g_declined_calls = 0;
    g_in_replacement = {};
    s = run_program(&c);
    EXPECT_EQ(s.entry, 0xA1u) << "fast " << fast;
    EXPECT_EQ(s.replaced, 0xB2u);
    EXPECT_EQ(s.override_, 0x1234u);
    EXPECT_EQ(s.declined, 4u);
    EXPECT_EQ(g_declined_calls, 1);
    EXPECT_EQ(g_entry_context, "hooks/hooks");
    EXPECT_EQ(g_in_replacement.replacement_depth, 1);
    EXPECT_GT(g_in_replacement.depth, 0);
    ModFunctionEntryContext after{};
    mod_runtime_function_entry_context_save(&after);
    EXPECT_EQ(after.depth, 0);
    EXPECT_EQ(after.replacement_depth, 0);

    // A dispatch straight into the function: the hook takes the entry and
    // the dispatcher sees a plain return.
    c.pc = 0x1234;
    EXPECT_EQ(dirty_ram_dispatch(&c, kFnEntry, kEnd), kDirtyRamHandled);
    EXPECT_EQ(c.pc, 0u);
    EXPECT_EQ(c.r[2], 0xA1u);

    mod_runtime_deactivate_plugins();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
    EXPECT_EQ(func_override_count(), overrides_before);
    s = run_program(&c);
    EXPECT_EQ(s.entry, 1u);
    EXPECT_EQ(s.replaced, 2u);
    EXPECT_EQ(s.override_, 3u);
  }
  dirty_ram_set_fast_path(1);
}

// The active remapping moves a guest store and load; the address is kept
// where no remapping applies, and without an active plugin.
TEST(ModEntryHooks, MemoryRemappingMovesGuestAccesses) {
  ASSERT_TRUE(kRegistered);
  mod_runtime_deactivate_plugins();
  CPUState c{};
  boot_core(&c);
  EXPECT_EQ(psx_mod_memory_address(&c, kCode, 0, kRemapFrom + 4), kRemapFrom + 4);
  wr32(kRemapTo + 0x14, 0x5555);
  wr32(kRemapFrom + 0x14, 0x6666);
  put(kCode, {LUI(t0, kRemapFrom), ORI(t0, t0, 0x10), ADDIU(t1, 0, 0x77), SW(t1, t0, 0), LW(2, t0, 4), NOP});
  start_session();
  EXPECT_EQ(g_psx_mod_memory_hooks, 1);
  EXPECT_EQ(psx_mod_memory_address(&c, kCode, 0, kRemapFrom + 4), kRemapTo + 4);
  EXPECT_EQ(psx_mod_memory_address(&c, kCode, 0, kRemapFrom + 0x100), kRemapFrom + 0x100);
  g_local_remaps = 0;
  ASSERT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled);
  EXPECT_EQ(rd32(kRemapTo + 0x10), 0x77u);
  EXPECT_EQ(rd32(kRemapFrom + 0x10), 0u);
  EXPECT_EQ(c.r[2], 0x5555u);
  EXPECT_GE(g_local_remaps, 2);  // the local-view plugin's remapping sees each access too
  mod_runtime_deactivate_plugins();
  EXPECT_EQ(g_psx_mod_memory_hooks, 0);
  ASSERT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled);
  EXPECT_EQ(rd32(kRemapFrom + 0x10), 0x77u);
  EXPECT_EQ(c.r[2], 0x6666u);
}

namespace {
uint16_t g_index[kGameIndexEntries];
uint8_t g_text_ref[0x100];
const CodeRange kText[] = {{0x80030000u, 0x100}};
}  // namespace

// game.toml's clamp sites over the limit keep the first 256 with the message;
// a plugin's switch makes them live, and the interpreter then clamps the
// site's register to its bound before the instruction, only inside the
// translated text and only while the site's word is the expected one.
TEST(ModEntryHooks, DrawDistanceClampsInsideTheTranslatedText) {
  ASSERT_TRUE(kRegistered);
  mod_runtime_deactivate_plugins();
  constexpr uint32_t kSite = 0x80030010u, kOutside = 0x80150010u;  // the text ends at 0xC3FFF
  const uint32_t word = ADDIU(2, 4, 16);  // addiu v0, a0, 16: reads a0
  std::vector<TolvaneV4::DrawDistanceClamp> sites(257);
  for (size_t i = 0; i < sites.size(); i++) sites[i] = {0x80031000u + 4 * uint32_t(300 - i), word, 4, 1};
  sites[0] = {kSite | 0xA0000000u, word, 4, 100};
  sites[1] = {kOutside, word, 4, 100};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), int(sites.size())), 256);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tolvane: [[draw_distance.clamp]] lists 257 sites; keeping the first 256\n");
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
  uint32_t reg = 0;
  int32_t max = 0;
  EXPECT_EQ(psx_draw_distance_clamp_find(kSite, word, &reg, &max), 0);

  CPUState c{};
  boot_core(&c);
  memcpy(g_text_ref, memory_get_ram_ptr() + 0x30000, sizeof g_text_ref);
  dirty_ram_register_text_image(0x30000, g_text_ref, sizeof g_text_ref);
  psx_dispatch_install_game_tables(g_index, nullptr, 0, kText, 1);
  start_session();
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
  ASSERT_EQ(psx_draw_distance_clamp_find(kSite & 0x1FFFFFFFu, word, &reg, &max), 1);  // physical, any segment
  EXPECT_EQ(reg, 4u);
  EXPECT_EQ(max, 100);
  EXPECT_EQ(psx_draw_distance_clamp_find(kSite, word + 1, &reg, &max), 0);
  struct Case {
    uint32_t pc, word, a0, v0;
  } cases[] = {
      {kSite, word, 500, 116},                     // clamped to 100, then + 16
      {kSite, word, 50, 66},                       // below the bound: as it was
      {kSite, word, uint32_t(-500), uint32_t(-484)},  // signed compare
      {kSite, ADDIU(2, 4, 17), 500, 517},          // another word at the site
      {kOutside, word, 500, 516},                  // outside the translated text
  };
  for (const Case& k : cases) {
    c.r[4] = k.a0;
    uint32_t next = 0;
    exec_one_fetched(&c, k.pc, k.word, &next);
    EXPECT_EQ(c.r[2], k.v0) << std::hex << k.pc << " " << k.word << " " << k.a0;
  }
  mod_runtime_deactivate_plugins();
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
  c.r[4] = 500;
  uint32_t next = 0;
  exec_one_fetched(&c, kSite, word, &next);
  EXPECT_EQ(c.r[2], 516u);
  psx_draw_distance_set_clamp_sites(nullptr, 0);
  psx_dispatch_install_game_tables(nullptr, nullptr, 0, nullptr, 0);
  dirty_ram_reset_for_boot();
}

// The shard callback table's mod slots are the mod runtime's entry points,
// and through them a shard reaches the active plugins' hooks.
TEST(ModEntryHooks, ShardCallbackSlotsReachThePluginsHooks) {
  ASSERT_TRUE(kRegistered);
  mod_runtime_deactivate_plugins();
  const ShardCallbacks* cb = overlay_loader_callbacks();
  EXPECT_EQ(cb->slot[45], (void*)&psx_mod_function_entry);
  EXPECT_EQ(cb->slot[51], (void*)&psx_mod_instruction);
  EXPECT_EQ(cb->slot[52], (void*)&psx_mod_memory_address);
  EXPECT_EQ(cb->slot[53], (void*)&psx_mod_immediate_select);
  EXPECT_EQ(cb->slot[54], (void*)&psx_mod_try_function_replacement);
  CPUState c{};
  start_session();
  const auto entry = reinterpret_cast<int (*)(CPUState*, uint32_t)>(cb->slot[45]);
  const auto replace = reinterpret_cast<int (*)(CPUState*, uint32_t)>(cb->slot[54]);
  const auto address = reinterpret_cast<uint32_t (*)(CPUState*, uint32_t, uint32_t, uint32_t)>(cb->slot[52]);
  const auto instruction = reinterpret_cast<void (*)(CPUState*, uint32_t, uint32_t)>(cb->slot[51]);
  EXPECT_EQ(entry(&c, kFnEntry), 1);
  EXPECT_EQ(c.r[2], 0xA1u);
  EXPECT_EQ(entry(&c, kFnReplaced), 0);
  EXPECT_EQ(replace(&c, kFnReplaced), 1);
  EXPECT_EQ(c.r[2], 0xB2u);
  EXPECT_EQ(address(&c, 0, 0, kRemapFrom), kRemapTo);
  g_other_instructions = 0;
  instruction(&c, kCode, ADDIU(2, 0, 7));
  EXPECT_EQ(g_other_instructions, 1);
  mod_runtime_deactivate_plugins();
  EXPECT_EQ(entry(&c, kFnEntry), 0);
  EXPECT_EQ(replace(&c, kFnReplaced), 0);
  EXPECT_EQ(address(&c, 0, 0, kRemapFrom), kRemapFrom);
}

// Inside a local view (the render pass's scope) the four dispatchers run
// only the hooks of the plugin whose record is local_view.
TEST(ModEntryHooks, InsideALocalViewOnlyLocalViewPluginsRun) {
  ASSERT_TRUE(kRegistered);
  mod_runtime_deactivate_plugins();
  CPUState c{};
  start_session();
  g_local_entry_calls = g_local_remaps = g_other_instructions = g_other_guest_fns = 0;
  g_psx_mod_local_view_scope = 1;
  c.r[2] = 0;
  EXPECT_EQ(psx_mod_function_entry(&c, kFnEntry), 0);  // the local plugin's hook declines; the other's is not asked
  EXPECT_EQ(c.r[2], 0u);
  EXPECT_EQ(g_local_entry_calls, 1);
  EXPECT_EQ(psx_mod_try_function_replacement(&c, kFnReplaced), 0);
  EXPECT_EQ(psx_mod_memory_address(&c, 0, 0, kRemapFrom), kRemapFrom);
  EXPECT_EQ(g_local_remaps, 1);
  psx_mod_instruction(&c, kCode, ADDIU(2, 0, 7));
  EXPECT_EQ(g_other_instructions, 0);
  EXPECT_EQ(psx_mod_dispatch_guest_function(&c, kFnDeclined), 0);
  EXPECT_EQ(g_other_guest_fns, 0);
  g_psx_mod_local_view_scope = 0;
  EXPECT_EQ(psx_mod_function_entry(&c, kFnEntry), 1);
  EXPECT_EQ(g_local_entry_calls, 1);  // the other plugin (earlier in the plan) took the entry first
  EXPECT_EQ(psx_mod_memory_address(&c, 0, 0, kRemapFrom), kRemapTo);
  psx_mod_instruction(&c, kCode, ADDIU(2, 0, 7));
  EXPECT_EQ(g_other_instructions, 1);
  EXPECT_EQ(psx_mod_dispatch_guest_function(&c, kFnDeclined), 0);
  EXPECT_EQ(g_other_guest_fns, 1);
  mod_runtime_deactivate_plugins();
}

// With a translated image, changed code the interpreter follows into is
// offered at each transfer: the entry hook takes the call, and its plain
// return goes on at the caller's return address.
TEST(ModEntryHooks, InTranslatedCodeATransferIntoChangedCodeIsOffered) {
  ASSERT_TRUE(kRegistered);
  mod_runtime_deactivate_plugins();
  constexpr uint32_t kCaller = 0x80100000u;  // past the translated text
  CPUState c{};
  boot_core(&c);
  put_fn(kFnEntry, 1);
  put(kCaller, {Jt(0x03, kFnEntry), NOP, SW(2, 0, 0x100), NOP});
  memcpy(g_text_ref, memory_get_ram_ptr() + 0x30000, sizeof g_text_ref);
  dirty_ram_register_text_image(0x30000, g_text_ref, sizeof g_text_ref);
  // One translated function (never reached) makes the image non-empty.
  static const GameDispatchEntry rows[] = {{0x80030080u, 0, 0, 1, [](CPUState*) {}}};
  psx_dispatch_install_game_tables(g_index, rows, 1, kText, 1);
  dirty_ram_mark_executable_range(kCaller & 0x1FFFFFu, 16);
  dirty_ram_mark_executable_range(kFnEntry & 0x1FFFFFu, 12);
  ASSERT_EQ(dirty_ram_translation_empty(), 0);
  c.r[sp] = 0x801FF000u;
  ASSERT_EQ(dirty_ram_dispatch(&c, kCaller, kCaller + 12), kDirtyRamHandled);
  EXPECT_EQ(c.pc, kCaller + 12);
  EXPECT_EQ(c.r[2], 1u);  // stock: the function ran
  start_session();
  c.r[2] = 0;
  ASSERT_EQ(dirty_ram_dispatch(&c, kCaller, kCaller + 12), kDirtyRamHandled);
  EXPECT_EQ(c.pc, kCaller + 8) << "back at the caller, after the call's delay slot";
  EXPECT_EQ(c.r[2], 0xA1u);
  mod_runtime_deactivate_plugins();
  psx_dispatch_install_game_tables(nullptr, nullptr, 0, nullptr, 0);
  dirty_ram_reset_for_boot();
}

// A stand-in native shard calling the mod slots of the table the loader
// hands it reaches the active plugins' hooks, and its store lands where
// the remapping says.
TEST(ModEntryHooks, AStandInShardReachesTheHooksThroughItsSlots) {
  ASSERT_TRUE(kRegistered);
#ifndef KESTROVA_STANDIN_MODS
  FAIL() << "the mod slots stand-in shard (standin_mods) is not built";
#else
  mod_runtime_deactivate_plugins();
  std::string err;
  PlatLibrary* lib = plat_dl_open(KESTROVA_STANDIN_MODS, &err);
  ASSERT_NE(lib, nullptr) << err;
  const auto init = reinterpret_cast<void (*)(const ShardCallbacks*)>(plat_dl_symbol(lib, "overlay_init"));
  const auto fn = reinterpret_cast<void (*)(CPUState*)>(plat_dl_symbol(lib, "func_800A0000"));
  ASSERT_TRUE(init && fn);
  init(overlay_loader_callbacks());
  CPUState c{};
  boot_core(&c);
  const auto call = [&](uint32_t target) {
    c.r[4] = target;
    c.r[5] = kCode;
    c.r[6] = ADDIU(2, 0, 7);
    c.r[7] = kRemapFrom + 0x20;
    c.r[3] = 0x4242;
    fn(&c);
  };
  call(kFnEntry);
  EXPECT_EQ(c.r[8], 0u);  // nothing active: no hook, the guest's own code
  EXPECT_EQ(c.r[9], 0xFFFFFFFFu);
  EXPECT_EQ(rd32(kRemapFrom + 0x20), 0x4242u);
  psx_mod_immediate_set_sites(nullptr, 0);
  const TolvaneV4::ModImmediateSite site{kCode, ADDIU(2, 0, 7), 0, {11, 22}};
  psx_mod_immediate_set_sites(&site, 1);
  start_session();
  g_other_instructions = 0;
  call(kFnEntry);
  EXPECT_EQ(c.r[8], 1u);
  EXPECT_EQ(c.r[9], 22u);  // the activation chose the second value
  EXPECT_EQ(c.r[2], 0xA1u);
  EXPECT_EQ(g_other_instructions, 1);
  EXPECT_EQ(rd32(kRemapTo + 0x20), 0x4242u);
  call(kFnReplaced);
  EXPECT_EQ(c.r[8], 2u);
  EXPECT_EQ(c.r[2], 0xB2u);
  call(kFnDeclined);
  EXPECT_EQ(c.r[8], 0u);
  mod_runtime_deactivate_plugins();
  psx_mod_immediate_set_sites(nullptr, 0);
  plat_dl_close(lib);
#endif
}
