// The session's native plugins, in process: a committed plan's plugins
// activated in plan order inside their package's and feature's context,
// the context kept across a nested call, options from the plan and set
// live, instruction sites, the PCM overlay, deactivation, the VSync note
// and the named counters.
#include "runtime/core/core_hooks.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/mods/mod_interface.h"
#include "runtime/mods/mod_plugins.h"
#include "runtime/mods/mod_plugins_runtime.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/platform/platform_process.h"
#include "runtime/spu/spu.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"
#include "tests/mods/mods_fixture.h"
#include "tests/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace mods_test;

namespace {

// Plugins registered by static initialisers write what they see into g_log, and the in-process
// tests compare that log with the expected order and context. Such a test writes a package and a
// state file, commits the plan, activates the plugins and drives them through VBlank, instruction
// sites, live options or SPU mixing. Plan, active plugins and counters belong to the whole
// process, so a test sets up its own before it relies on them. The later tests run a copy of the
// program and read its output and debug-server replies.
constexpr uint32_t kOuterSite = 0x80012000u, kInnerSite = 0x80012100u;
// The instruction word expected at each site. The two differ, so one site's word can serve as the
// wrong word for the other.
constexpr uint32_t kOuterWord = 0x24080001u, kInnerWord = 0x24090002u;

// Callbacks append in the order they run, so comparing the vector checks their order as well as
// their text.
std::vector<std::string> g_log;

std::string option(const char* name) {
  char buf[16];
  return psx_mod_current_option_value(name, buf, sizeof buf) ? std::string(buf) : std::string("<none>");
}

// Gives package/feature while a callback runs for a feature, and "-" when there is no such
// context.
std::string context_name() {
  std::string package, feature;
  return mod_plugins_calling_feature(&package, &feature) ? package + "/" + feature : std::string("-");
}

// Runs with 1 on activation and 0 on deactivation. It logs the context from inside the call,
// because that is gone once the callback returns.
void outer_activate(int on) {
  g_log.push_back("outer:" + std::to_string(on) + " " + context_name() + " on=" + option("on") +
                  " active=" + std::to_string(psx_mod_function_entry_active()));
}
void inner_activate(int on) {
  g_log.push_back("inner:" + std::to_string(on) + " " + context_name() + " level=" + option("level") +
                  " on=" + option("on"));
}
void outer_reset() { g_log.push_back("outer:reset"); }
// Reads the option back during the callback, so the log shows whether the new value was stored
// before the plugin was told of it.
int outer_option(const char* name, const char* value) {
  g_log.push_back(std::string("outer:option ") + name + "=" + value + " sees " + option(name));
  return 1;
}
void inner_site(CPUState*, uint32_t pc) { g_log.push_back("inner:site " + context_name() + " " + std::to_string(pc)); }
// Writes a guest register instead of the log, so a test can see that the callback changed the CPU
// state it was handed.
void outer_site(CPUState* ctx, uint32_t) { ctx->r[8] = 77; }

// A VBlank callback that starts a nested call: the core saves the context
// before it and restores it when the call is left by a long jump (which
// first resets it to an empty one); a plugin callback runs inside.
void outer_vblank() {
  ModFunctionEntryContext saved;
  // Taken while the context is still plug/a; this copy is what brings it back at the end.
  mod_runtime_function_entry_context_save(&saved);
  CPUState cpu{};
  // Reaches test.inner's site from within test.outer's callback, so inner_site has to run as
  // plug/b although plug/a is the caller.
  psx_mod_instruction(&cpu, kInnerSite, kInnerWord);
  const ModFunctionEntryContext empty{};
  // Restoring an empty context does by hand what the long jump does. The line logged next must
  // show "-".
  mod_runtime_function_entry_context_restore(&empty);
  g_log.push_back("outer:vblank escaped " + context_name());
  mod_runtime_function_entry_context_restore(&saved);
  g_log.push_back("outer:vblank after " + context_name() + " on=" + option("on"));
}

// A frame is a pair of samples, so count frames are 2 * count values. Adding a constant turns
// silence into exactly 1000, which the mixing test can recognise.
void outer_pcm(int16_t* frames, int count) {
  for (int i = 0; i < 2 * count; i++) frames[i] = int16_t(frames[i] + 1000);
}

// The ids must be registered before a plan that names them is committed, because the commit
// refuses an unknown id. test.outer fills several callback kinds under one id; test.inner has only
// activation and a site.
const bool kRegistered = [] {
  psx_mod_register_activation_plugin("test.outer", outer_activate);
  psx_mod_register_session_reset_plugin("test.outer", outer_reset);
  psx_mod_register_option_changed_plugin("test.outer", outer_option);
  psx_mod_register_vblank_plugin("test.outer", outer_vblank);
  psx_mod_register_pcm_plugin("test.outer", outer_pcm);
  psx_mod_register_instruction_plugin("test.outer", kOuterSite, kOuterWord, outer_site);
  psx_mod_register_activation_plugin("test.inner", inner_activate);
  psx_mod_register_instruction_plugin("test.inner", kInnerSite, kInnerWord, inner_site);
  return true;
}();

// Feature a and its plugin test.outer are listed before feature b and test.inner, the order the
// activation log is expected to have. The text ends in a complete table, so a test can append
// another one.
constexpr char kPackage[] =
    "format_version = 11\nid = \"plug\"\nversion = \"1.0.0\"\nname = \"plug\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"a\"\nname = \"A\"\n[[feature]]\nid = \"b\"\nname = \"B\"\n"
    "[[option]]\nfeature = \"a\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\ndefault = \"true\"\n"
    "[[option]]\nfeature = \"b\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
    "default = 3\n"
    "[[plugin]]\nfeature = \"a\"\nid = \"test.outer\"\n[[plugin]]\nfeature = \"b\"\nid = \"test.inner\"\n";
// The player's choice, kept apart from the package: it switches both features on and sets no
// option values, so the defaults on = true and level = 3 apply.
constexpr char kBothOn[] =
    "format_version = 2\n[[package]]\nid = \"plug\"\n[[feature]]\npackage_id = \"plug\"\nid = \"a\"\nenabled = true\n"
    "[[feature]]\npackage_id = \"plug\"\nid = \"b\"\nenabled = true\n";

// Commits the plan of the mods folder in dir; 1 on success.
int commit(const fs::path& dir) {
  // The runtime is initialised from the folder first, then told the title, and only then is the
  // plan committed for it.
  EXPECT_EQ(mod_runtime_init(dir.string().c_str()), 1);
  const std::vector<uint8_t> exe(2048, 0x22);
  mod_runtime_set_title("GAME_000.01", nullptr);
  ::testing::internal::CaptureStderr();
  const int r = mod_runtime_commit_plan("", exe);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // On failure the captured error text goes into g_log, where a caller can print it or compare it.
  // On success it is dropped and the log stays as it was.
  if (!r) g_log.push_back("commit: " + err);
  return r;
}

// Mixes n samples and returns the output the SPU produced.
std::vector<int16_t> mix(uint64_t n) {
  // The SPU produces samples for the emulated cycles that have passed. Moving the counter on by n
  // samples' worth and catching up makes it mix without running a guest.
  psx_cycle_count += n * kSpuCyclesPerSample;
  spu_catch_up();
  // Sized by what is available, in frames of two samples, rather than by n.
  std::vector<int16_t> out(size_t(spu_output_available()) * 2);
  spu_output_pop(out.data(), spu_output_available());
  return out;
}

}  // namespace

TEST(ModPluginSession, PluginsRunInTheirFeaturesContext) {
  ASSERT_TRUE(kRegistered);
  const fs::path dir = case_dir();
  write_text(dir / "mods" / "installed" / "plug" / "1.0.0" / "manifest.toml", kPackage);
  write_text(dir / "mods" / "state.toml", kBothOn);
  // Cleared before the commit, because a failed commit leaves its message here for the assertion
  // below to print.
  g_log.clear();
  ASSERT_EQ(commit(dir), 1) << (g_log.empty() ? "" : g_log.back());
  EXPECT_EQ(mod_plugins_active_count(), 0);  // held until the session starts
  mod_runtime_activate_plugins();
  ASSERT_EQ(mod_plugins_active_count(), 2);
  // Plan order, with each plugin in its own feature: outer sees on = true, and inner sees level =
  // 3 but not the other feature's "on".
  EXPECT_EQ(g_log, (std::vector<std::string>{"outer:1 plug/a on=true active=1", "inner:1 plug/b level=3 on=<none>"}));
  EXPECT_FALSE(psx_mod_function_entry_active());
  EXPECT_EQ(context_name(), "-");
  EXPECT_EQ(option("on"), "<none>");  // outside any callback

  // A nested call inside a callback: the inner site runs as plug/b, and
  // the outer callback is plug/a again after it.
  g_log.clear();
  mod_runtime_on_vblank();
  // The inner line comes first, because the nested call runs before outer_vblank logs anything
  // itself.
  EXPECT_EQ(g_log, (std::vector<std::string>{"inner:site plug/b " + std::to_string(kInnerSite),
                                             "outer:vblank escaped -", "outer:vblank after plug/a on=true"}));

  // Instruction sites: a callback runs only on its expected word.
  EXPECT_EQ(g_psx_mod_instruction_hooks, 1);
  EXPECT_TRUE(psx_mod_pc_may_be_site(kOuterSite));
  EXPECT_FALSE(psx_mod_pc_may_be_site(kOuterSite + 4));
  CPUState cpu{};
  // Right address, wrong word: the callback must not run, so r[8] keeps its zero.
  psx_mod_instruction(&cpu, kOuterSite, kOuterWord + 1);
  EXPECT_EQ(cpu.r[8], 0u);
  // 0x80012000 | 0xA0000000 is 0xA0012000, the same memory through the uncached segment, so the
  // lookup must disregard the segment bits.
  psx_mod_instruction(&cpu, kOuterSite | 0xA0000000u, kOuterWord);  // any segment of the address
  EXPECT_EQ(cpu.r[8], 77u);
  g_log.clear();
  // This word is valid at the outer site only. The comparison is made for each site and not
  // against all registered words.
  psx_mod_instruction(&cpu, kInnerSite, kOuterWord);
  EXPECT_TRUE(g_log.empty());
}

TEST(ModPluginSession, OptionsComeFromThePlanAndChangeLive) {
  const fs::path dir = case_dir();
  write_text(dir / "mods" / "installed" / "plug" / "1.0.0" / "manifest.toml", kPackage);
  write_text(dir / "mods" / "state.toml", kBothOn);
  ASSERT_EQ(commit(dir), 1);
  mod_runtime_activate_plugins();
  // Starts with other content, so the checks show that the call wrote to the buffer.
  char buf[16] = "x";
  EXPECT_EQ(psx_mod_option_value("plug", "a", "on", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "true");
  EXPECT_EQ(psx_mod_option_value("plug", "a", "nope", buf, sizeof buf), 0);
  // A failed lookup also empties the buffer, so a caller that ignores the return value does not
  // read the previous option's text.
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(psx_mod_option_live_capable("plug", "a"), 1);  // test.outer takes option changes
  // test.inner has no option callback, so nothing in feature b can react to a change while
  // running. An unknown feature gives 0 too.
  EXPECT_EQ(psx_mod_option_live_capable("plug", "b"), 0);
  EXPECT_EQ(psx_mod_option_live_capable("plug", "zz"), 0);
  EXPECT_EQ(psx_mod_option_live_host_only("plug", "a"), 0);

  g_log.clear();
  // Each refusal has its own cause: a value of the wrong type, an unknown option, 12 outside 0 to
  // 9, a null package. None may reach the plugin's callback, which the empty log confirms.
  EXPECT_EQ(psx_mod_set_option_live("plug", "a", "on", "maybe"), 0);  // not a boolean value
  EXPECT_EQ(psx_mod_set_option_live("plug", "a", "nope", "true"), 0);
  EXPECT_EQ(psx_mod_set_option_live("plug", "b", "level", "12"), 0);  // out of range
  EXPECT_EQ(psx_mod_set_option_live(nullptr, "a", "on", "true"), 0);
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(psx_mod_set_option_live("plug", "a", "on", "false"), 1);
  // "sees false" means that the new value was already in place when the callback asked for it.
  EXPECT_EQ(g_log, (std::vector<std::string>{"outer:option on=false sees false"}));
  EXPECT_EQ(psx_mod_option_value("plug", "a", "on", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "false");
  // Accepted although feature b is not live capable: the value is stored and there is simply no
  // callback to tell.
  EXPECT_EQ(psx_mod_set_option_live("plug", "b", "level", "7"), 1);
  EXPECT_EQ(psx_mod_option_value("plug", "b", "level", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "7");

  // Without a plan nothing is found.
  write_text(dir / "mods" / "state.toml", "format_version = 99\n");
  ::testing::internal::CaptureStderr();
  // The unknown state format makes init return 0, yet the commit that follows still succeeds. It
  // replaces the earlier plan with one that has no plugins.
  EXPECT_EQ(mod_runtime_init(dir.string().c_str()), 0);
  EXPECT_EQ(mod_runtime_commit_plan("", std::vector<uint8_t>(2048, 0x22)), 1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(mod_plugins_active_count(), 0);
  EXPECT_EQ(psx_mod_option_value("plug", "a", "on", buf, sizeof buf), 0);
  // The buffer held "7" from the lookup before, so the empty string shows that it is cleared when
  // there is no plan as well.
  EXPECT_STREQ(buf, "");
}

TEST(ModPluginSession, PcmOverlayOnlyWhilePluginsAreActive) {
  const fs::path dir = case_dir();
  write_text(dir / "mods" / "installed" / "plug" / "1.0.0" / "manifest.toml", kPackage);
  write_text(dir / "mods" / "state.toml", kBothOn);
  // Sets a known clock and removes any gate or overlay left by other tests. The catch-up after
  // spu_init brings the SPU to the present cycle, so that mix(64) adds just its own samples.
  psx_cycle_count = 1000;
  spu_set_output_gate(nullptr);
  spu_set_pcm_overlay(nullptr);
  spu_init();
  spu_catch_up();
  ASSERT_EQ(commit(dir), 1);
  for (int16_t s : mix(64)) ASSERT_EQ(s, 0);  // held plugins do not mix yet
  mod_runtime_activate_plugins();
  std::vector<int16_t> out = mix(64);
  // The loop below would pass without checking anything if the output were empty.
  ASSERT_FALSE(out.empty());
  for (int16_t s : out) ASSERT_EQ(s, 1000);  // silence with the plugin's chunk edit
  g_log.clear();
  mod_runtime_deactivate_plugins();
  // Deactivation goes in plan order too, not in reverse, and the callbacks still have their
  // context and options. The session reset comes after both of them.
  EXPECT_EQ(g_log, (std::vector<std::string>{"outer:0 plug/a on=true active=1", "inner:0 plug/b level=3 on=<none>",
                                             "outer:reset"}));
  // Once no site is active the hook flag drops and the address lookup stops matching.
  EXPECT_EQ(g_psx_mod_instruction_hooks, 0);
  EXPECT_FALSE(psx_mod_pc_may_be_site(kOuterSite));
  for (int16_t s : mix(64)) ASSERT_EQ(s, 0);
}

TEST(ModPluginSession, APlanNamingAnUnknownPluginStopsTheStart) {
  const fs::path dir = case_dir();
  std::string text = kPackage;
  // Appended to a package that is otherwise usable, so a single unregistered id has to be enough
  // to refuse the whole plan.
  text += "[[plugin]]\nfeature = \"b\"\nid = \"test.not-built\"\n";
  write_text(dir / "mods" / "installed" / "plug" / "1.0.0" / "manifest.toml", text);
  write_text(dir / "mods" / "state.toml", kBothOn);
  g_log.clear();
  EXPECT_EQ(commit(dir), 0);
  ASSERT_EQ(g_log.size(), 1u);
  // The text is compared in full, so this is all the commit writes. It names the package and
  // feature as well as the missing plugin.
  EXPECT_EQ(g_log[0], "commit: tolvane: mod plan: plug/b: trusted plugin is unavailable: test.not-built\n");
  // After a refused commit there is nothing to activate; the call must not start the two plugins
  // that are known.
  mod_runtime_activate_plugins();
  EXPECT_EQ(mod_plugins_active_count(), 0);
}

namespace {
// Notes it twice in one activation, so a warning for each call would be seen as a duplicate line.
void vsync_activate(int on) {
  if (on) {
    mod_runtime_note_vsync_forced_off();
    mod_runtime_note_vsync_forced_off();
  }
}
const bool kVsyncRegistered = psx_mod_register_activation_plugin("test.vsync-quiet", vsync_activate) &&
                               psx_mod_register_activation_plugin("test.vsync-loud", vsync_activate);
}  // namespace

TEST(ModPluginSession, VsyncForcedOffWarnsOnceUnlessDeclared) {
  ASSERT_TRUE(kVsyncRegistered);
  const fs::path dir = case_dir();
  // Ends inside the [[target]] table, so the packages' id and name have to be written before it to
  // remain top-level keys.
  const std::string head = "format_version = 11\nversion = \"1.0.0\"\n[[target]]\ngame_id = \"*\"\n";
  write_text(dir / "mods" / "installed" / "quiet" / "1.0.0" / "manifest.toml",
             "id = \"quiet\"\nname = \"q\"\n" + head + "[[feature]]\nid = \"f\"\nname = \"F\"\nvsync = \"off\"\n" +
                 "[[plugin]]\nfeature = \"f\"\nid = \"test.vsync-quiet\"\n");
  write_text(dir / "mods" / "installed" / "loud" / "1.0.0" / "manifest.toml",
             "id = \"loud\"\nname = \"l\"\n" + head + "[[feature]]\nid = \"g\"\nname = \"G\"\n" +
                 "[[plugin]]\nfeature = \"g\"\nid = \"test.vsync-loud\"\n");
  write_text(dir / "mods" / "state.toml",
             "format_version = 2\n[[package]]\nid = \"quiet\"\n[[feature]]\npackage_id = \"quiet\"\nid = \"f\"\n"
             "enabled = true\n[[package]]\nid = \"loud\"\n[[feature]]\npackage_id = \"loud\"\nid = \"g\"\n"
             "enabled = true\n");
  g_log.clear();
  ASSERT_EQ(commit(dir), 1) << (g_log.empty() ? "" : g_log.back());
  ::testing::internal::CaptureStderr();
  mod_runtime_activate_plugins();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The state is set whether or not the feature declared it; the declaration only affects the
  // warning.
  EXPECT_TRUE(mod_runtime_vsync_forced_off());
  // Exactly one line for four notes: loud/g is named once, and quiet/f not at all because its
  // feature has vsync = "off".
  EXPECT_EQ(err, "tolvane: mod loud/g forced VSync off without declaring vsync = \"off\" for the feature\n");
  // Ends the activation, so these plugins do not stay active into later tests.
  mod_runtime_deactivate_plugins();
}

TEST(ModCounters, NamesCountsFramesAndOverflow) {
  psx_mod_counters_reset();
  s_frame_count = 40;
  // Added at frame 40 and again at 41: the slot keeps the sum 2 + 3 = 5 and the frame of the
  // latest addition, 41.
  psx_mod_counter_add("x.a", 2);
  s_frame_count = 41;
  psx_mod_counter_add("x.a", 3);
  // A null or empty name is ignored and does not count as overflow; the total of 2 below comes
  // from two other calls.
  psx_mod_counter_add(nullptr, 1);
  psx_mod_counter_add("", 1);
  // Starts at 1 because "x.a" already has a slot, so the table ends exactly full. The last name,
  // x.n127, shows a capacity of 128.
  for (int i = 1; i < kPsxModCounterCap; i++) psx_mod_counter_add(("x.n" + std::to_string(i)).c_str(), 1);
  // No slot is left for a new name, so this adds 1 to the overflow count. The name of 80
  // characters on the next line adds the other.
  psx_mod_counter_add("x.one-too-many", 1);
  psx_mod_counter_add(std::string(80, 'l').c_str(), 1);  // a name no slot can hold
  static PsxModCounter out[kPsxModCounterCap];
  uint64_t frame = 0, overflow = 0;
  EXPECT_EQ(psx_mod_counters_snapshot(out, kPsxModCounterCap, &frame, &overflow), kPsxModCounterCap);
  EXPECT_EQ(frame, 41u);
  EXPECT_EQ(overflow, 2u);
  EXPECT_STREQ(out[0].name, "x.a");
  EXPECT_EQ(out[0].count, 5u);
  EXPECT_EQ(out[0].last_frame, 41u);
  EXPECT_STREQ(out[kPsxModCounterCap - 1].name, "x.n127");
  // The capacity passed in limits how many entries are returned, and both output pointers may be
  // null.
  EXPECT_EQ(psx_mod_counters_snapshot(out, 1, nullptr, nullptr), 1);
  psx_mod_counters_reset();
  EXPECT_EQ(psx_mod_counters_snapshot(out, kPsxModCounterCap, &frame, &overflow), 0);
  // The reset clears the overflow count together with the slots.
  EXPECT_EQ(overflow, 0u);
}

// ---- Through the program, with the bundled packages beside it ---------------------------

namespace {

// The build's bundled packages beside a copy of the program in dir, and
// the player's state.toml (empty: nothing switched on).
fs::path program_with_bundled(const fs::path& dir, const std::string& state) {
  // The program looks for its mods folder beside itself, so a copy in the test's folder reads this
  // test's state.toml and not one in the build folder.
  const fs::path program = dir / "kestrova";
  kestrova_place_program(KESTROVA_PROGRAM, program);
  // Must exist before the copy, since fs::copy does not create missing parent folders.
  fs::create_directories(dir / "mods");
  fs::copy(fs::path(KESTROVA_PROGRAM).parent_path() / "mods" / "bundled", dir / "mods" / "bundled",
           fs::copy_options::recursive);
  if (!state.empty()) write_text(dir / "mods" / "state.toml", state);
  return program;
}

// The text ends inside the [[feature]] table. A caller can therefore append [feature.values] for
// this feature, or start another [[package]].
std::string feature_on(const std::string& package, const std::string& feature) {
  return "format_version = 2\n[[package]]\nid = \"" + package + "\"\n[[feature]]\npackage_id = \"" + package +
         "\"\nid = \"" + feature + "\"\nenabled = true\n";
}

// Both widescreen runs use this same file, so the change from 4:3 to 16:9 can come only from the
// mod feature.
constexpr char kWideGame[] =
    "[game]\nname = \"T\"\nexe = \"TITLE.EXE\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\n"
    "text_size = \"1000\"\nstack_base = \"801FFF00\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
    "[widescreen]\nnative_wide = false\ngte_game_mode = true\n";

struct WideRun {
  PlatProcessResult result;
  nlohmann::json aspect, counters;
};

// Runs the track-cull guest with the debug server on; once 500 frames have
// run (the guest is done with the branch by then), asks for the display aspect and the mod counters, then quits.
WideRun run_track_cull(const fs::path& program, const fs::path& game) {
  WideRun w;
  // Picked before the launch, because both the program's command line and the requests below need
  // the number.
  const int port = debug_free_port();
  EXPECT_NE(port, 0);
  // plat_process_run blocks until the program ends, so it runs on another thread while this one
  // talks to the debug server. The lambda uses locals by reference; run.get() below waits for it
  // before they go out of scope.
  auto run = std::async(std::launch::async, [&] {
    PlatProcessResult r;
    if (!plat_process_run({program.string(), "--headless", "--debug-port", std::to_string(port), "--game",
                           game.string(), kestrova_testdata("guest/mod_track_cull.exe")},
                          {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=100000", "SDL_VIDEODRIVER=dummy",
                           "SDL_AUDIODRIVER=dummy"},
                          300000, &r))
      r.exit_code = -2;
    return r;
  });
  // While the program runs: a loaded machine runs it slowly; the bound is
  // for a hang.
  uint64_t frame = 0;
  // Stops at 500 frames, or as soon as the program has ended, so a program that fails early does
  // not keep the test waiting.
  test_wait::until([&] {
    const nlohmann::json f = debug_ask(port, "{\"cmd\":\"frame\",\"id\":1}");
    // Until the server is up the reply is discarded or not ok; the frame number then stays as it
    // was and the question is asked again.
    if (!f.is_discarded() && f.value("ok", false)) frame = f["frame"].get<uint64_t>();
    return frame >= 500 || run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }, std::chrono::milliseconds(20));
  EXPECT_GE(frame, 500u);
  w.aspect = debug_ask(port, "{\"cmd\":\"display_aspect\",\"id\":2}");
  w.counters = debug_ask(port, "{\"cmd\":\"mod_counters\",\"id\":3}");
  // Without this, get() would wait until the program reached its own frame limit.
  debug_ask(port, "{\"cmd\":\"quit\",\"id\":4}");
  w.result = run.get();
  return w;
}

// Gives 0 both for a counter that was not created and for a reply without a counter list, so
// "nothing kept" holds when the plugin did not run at all.
uint64_t counted(const nlohmann::json& reply, const std::string& name) {
  if (!reply.contains("counters")) return 0;
  for (const nlohmann::json& c : reply["counters"])
    if (c["name"] == name) return c["count"].get<uint64_t>();
  return 0;
}

}  // namespace

// The bundled widescreen feature: the display goes 16:9 and, at the
// title's cull branch with M = 53, the triangle within the widened screen
// is kept and the one beyond it culled; without the feature both are
// culled at 4:3.
TEST(ModPluginProgram, BundledWidescreenKeepsWhatTheWideScreenShows) {
  if (!fs::exists(kestrova_testdata("guest/mod_track_cull.exe"))) GTEST_SKIP() << "guest toolchain not installed";
  const fs::path dir = case_dir();
  write_text(dir / "game.toml", kWideGame);
  // The empty state means no state.toml: the packages are present but none is switched on.
  const fs::path program = program_with_bundled(dir, "");
  WideRun off = run_track_cull(program, dir / "game.toml");
  EXPECT_EQ(off.result.exit_code, 0) << off.result.output;
  // In the guest's output 2 stands for culled and 1 for kept; a is the triangle within the widened
  // screen and b the one beyond it.
  EXPECT_NE(off.result.output.find("mod_track_cull a=2 b=2"), std::string::npos) << off.result.output;
  EXPECT_EQ(off.aspect["num"], 4) << off.aspect.dump();
  EXPECT_EQ(off.aspect["den"], 3) << off.aspect.dump();
  EXPECT_EQ(counted(off.counters, "kestrova.widescreen.cull.kept"), 0u) << off.counters.dump();

  // Only the state file changes between the two runs; the program copy and the game file are the
  // same.
  write_text(dir / "mods" / "state.toml", feature_on("kestrova.widescreen", "widescreen"));
  WideRun on = run_track_cull(program, dir / "game.toml");
  EXPECT_EQ(on.result.exit_code, 0) << on.result.output;
  EXPECT_NE(on.result.output.find("mod_track_cull a=1 b=2"), std::string::npos) << on.result.output;
  EXPECT_NE(on.result.output.find("(1 package(s))"), std::string::npos) << on.result.output;
  EXPECT_EQ(on.aspect["num"], 16) << on.aspect.dump();
  EXPECT_EQ(on.aspect["den"], 9) << on.aspect.dump();
  // One kept and one rejected match a=1 b=2: each triangle was decided once by the plugin.
  EXPECT_EQ(counted(on.counters, "kestrova.widescreen.cull.kept"), 1u) << on.counters.dump();
  EXPECT_EQ(counted(on.counters, "kestrova.widescreen.cull.rejected"), 1u) << on.counters.dump();
}

// The bundled PGXP feature asks for precision geometry when it is
// activated, and the session's arm takes the request.
TEST(ModPluginProgram, BundledPgxpIsArmedForTheSession) {
  if (!fs::exists(kestrova_testdata("guest/mod_track_cull.exe"))) GTEST_SKIP() << "guest toolchain not installed";
  const fs::path dir = case_dir();
  const fs::path program = program_with_bundled(dir, "");
  // No debug server is needed here, because the PGXP line is in the program's output; five frames
  // are enough to see it.
  const auto run = [&] {
    PlatProcessResult r;
    EXPECT_TRUE(plat_process_run({program.string(), "--headless", kestrova_testdata("guest/mod_track_cull.exe")},
                                 {"PSX_TEST_MAX_FRAMES=5", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 120000,
                                 &r));
    return r;
  };
  const std::string armed = "tolvane: PGXP geometry correction 1, texture correction 1, CPU mode 0, culling 1\n";
  PlatProcessResult r = run();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // Only the start of the line is searched for, so the message would be noticed with other
  // settings too.
  EXPECT_EQ(r.output.find("tolvane: PGXP geometry correction"), std::string::npos) << r.output;
  write_text(dir / "mods" / "state.toml", feature_on("psx.enhancement.pgxp", "pgxp"));
  r = run();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find(armed), std::string::npos) << r.output;
}

// Runs the track-cull guest with the debug server on port (the
// environment asks for it only when env_server is set) and sends each
// request once the server answers; the replies, then the run.
struct DebugRun {
  PlatProcessResult result;
  std::vector<nlohmann::json> replies;
};
DebugRun run_with_requests(const fs::path& program, bool env_server, const std::vector<std::string>& requests,
                           int max_frames = 100000) {
  DebugRun d;
  const int port = debug_free_port();
  EXPECT_NE(port, 0);
  std::vector<std::string> env{"PSX_TEST_MAX_FRAMES=" + std::to_string(max_frames), "SDL_VIDEODRIVER=dummy",
                               "SDL_AUDIODRIVER=dummy"};
  // Left out when a test has to show that a mod, and not the environment, starts the server.
  if (env_server) env.push_back("PSX_DEBUG_SERVER=1");
  auto running = std::async(std::launch::async, [&] {
    PlatProcessResult r;
    if (!plat_process_run({program.string(), "--headless", "--debug-port", std::to_string(port),
                           kestrova_testdata("guest/mod_track_cull.exe")},
                          env, 60000, &r))
      r.exit_code = -2;
    return r;
  });
  bool up = false;
  // Waits for the first good answer, but gives up when the program has ended or after 30 seconds.
  // A run without a server is a valid outcome, so this is not a failure here.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !up && running.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
       std::chrono::steady_clock::now() < until;) {
    const nlohmann::json f = debug_ask(port, "{\"cmd\":\"frame\",\"id\":1}");
    up = !f.is_discarded() && f.value("ok", false);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (up)
    for (const std::string& request : requests) d.replies.push_back(debug_ask(port, request));
  // If the server did not answer, the list is filled with null values. Callers can then index a
  // reply without a size check and recognise the case with is_null().
  d.replies.resize(requests.size());
  // With no server there is nobody to ask, and the run then ends by its frame limit alone.
  if (up) debug_ask(port, "{\"cmd\":\"quit\",\"id\":2}");
  d.result = running.get();
  return d;
}

// The bundled Fast Loading feature asks for load acceleration with its
// options when activated; the host switches load turbo on with them.
TEST(ModPluginProgram, BundledFastLoadingSwitchesLoadTurboOn) {
  if (!fs::exists(kestrova_testdata("guest/mod_track_cull.exe"))) GTEST_SKIP() << "guest toolchain not installed";
  const fs::path dir = case_dir();
  const fs::path program = program_with_bundled(dir, "");
  const std::string turbo = "{\"cmd\":\"turbo_loads\",\"id\":3}";
  DebugRun r = run_with_requests(program, true, {turbo});
  EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
  EXPECT_EQ(r.result.output.find("load acceleration"), std::string::npos) << r.result.output;
  // Queried in both runs, so the 1 further down is known to be the feature's doing and not the
  // default.
  EXPECT_EQ(r.replies[0]["enabled"], 0) << r.replies[0].dump();

  // [feature.values] attaches to the [[feature]] that feature_on wrote last. The two values must
  // come back in the program's message as 4x and 6 release frames.
  write_text(dir / "mods" / "state.toml",
             feature_on("psx.enhancement.fast-loading", "fast-loading") +
                 "[feature.values]\nmultiplier = \"4\"\nrelease_frames = \"6\"\n");
  r = run_with_requests(program, true, {turbo});
  EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
  EXPECT_NE(r.result.output.find("tolvane: mod selected 4x load acceleration (6 release frames)\n"),
            std::string::npos)
      << r.result.output;
  EXPECT_EQ(r.replies[0]["enabled"], 1) << r.replies[0].dump();
}

// The bundled 8 MB feature gives the session 8 MB of main RAM, and the
// debug-server feature starts the server on --debug-port without the
// environment asking for it; without them, 2 MB and no server.
TEST(ModPluginProgram, BundledRamAndDebugServerMods) {
  if (!fs::exists(kestrova_testdata("guest/mod_track_cull.exe"))) GTEST_SKIP() << "guest toolchain not installed";
  const fs::path dir = case_dir();
  const fs::path program = program_with_bundled(dir, "");
  // 2097153 is 2 MB plus one byte. With 2 MB of RAM the reply is cut to 2097152; with 8 MB the
  // full length comes back, so the extra byte tells the two sizes apart.
  const std::string read = "{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"0x80000000\",\"len\":2097153}";
  DebugRun r = run_with_requests(program, true, {read});
  EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
  EXPECT_EQ(r.replies[0]["len"], 2097152) << r.result.output;

  const std::string on = feature_on("psx.enhancement.ram-8mb", "ram-8mb");
  // Appends only a package and its feature, because the format_version line in the first part
  // applies to the whole file.
  write_text(dir / "mods" / "state.toml",
             on + "[[package]]\nid = \"psx.enhancement.debug-server\"\n[[feature]]\n"
                  "package_id = \"psx.enhancement.debug-server\"\nid = \"debug-server\"\nenabled = true\n");
  // The environment does not ask for a server, so getting a reply at all shows that the mod
  // started it, and its length shows the larger RAM.
  r = run_with_requests(program, false, {read});
  EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
  EXPECT_EQ(r.replies[0]["len"], 2097153) << r.result.output;

  // The 8 MB feature alone: no server unless the environment asks.
  write_text(dir / "mods" / "state.toml", on);
  // No quit request can reach this run, so the limit of 200 frames is what ends it.
  r = run_with_requests(program, false, {read}, 200);
  EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
  EXPECT_TRUE(r.replies[0].is_null()) << r.replies[0].dump();
  EXPECT_NE(r.result.output.find("tolvane: the debug server is off"), std::string::npos) << r.result.output;
}
