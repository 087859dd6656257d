// The mod services through the program: a copy of it with the fixture
// plugin preloaded (mod_fixture_plugin.so) and a mods folder holding the
// fixture package, on the mod services guest's disc; and the bundled host
// mods on the same disc.
#include "runtime/checksum/crc32.h"
#include "runtime/config/config_loader.h"
#include "runtime/overlay/overlay_shard_abi.h"
#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"
#include "tests/mods/mods_fixture.h"
#include "tests/overlay/shards/shard_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <set>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace mods_test;
using nlohmann::json;

namespace {

constexpr char kFixturePackage[] =
    "format_version = 11\nid = \"fixture\"\nversion = \"1.0.0\"\nname = \"Fixture\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"services\"\nname = \"Services\"\n[[plugin]]\nfeature = \"services\"\nid = \"fixture.services\"\n"
    "[[feature]]\nid = \"hostout\"\nname = \"Host output\"\n[[plugin]]\nfeature = \"hostout\"\nid = \"fixture.hostout\"\n"
    "netplay = \"host_output\"\n";

std::string feature_state(const std::string& package, const std::string& feature, bool on,
                          const std::string& values = "") {
  return "format_version = 2\n[[package]]\nid = \"" + package + "\"\n[[feature]]\npackage_id = \"" + package +
         "\"\nid = \"" + feature + "\"\nenabled = " + (on ? "true" : "false") + "\n" + values;
}

// The guest's title: game.toml names the immediate site at 0x80010110
// (addiu v0, zero, 5) with the values 11 and 22 in group 0, and a
// draw-distance clamp of v0 to 0x100 at 0x80010184 ("addu v0, v0, zero").
// The overlay cache is on, for the stand-in shard of the guest's function
// at 0x800A0000.
constexpr char kGame[] =
    "[game]\nname = \"Services\"\nid = \"SVC_TEST\"\nexe = \"GAME_000.01\"\nload_address = \"80010000\"\n"
    "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFF00\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
    "[runtime]\noverlay_cache = true\n"
    "[[mod_immediate.sites]]\naddress = \"80010110\"\nexpected = \"24020005\"\ngroup = 0\nvalues = [11, 22]\n"
    "[[draw_distance.clamp]]\naddress = \"80010184\"\nexpected = \"00401021\"\nreg = 2\nmax = 256\n";

std::string disc() { return kestrova_testdata("mod_services_disc/mod_services_disc.cue"); }

// A copy of the program in dir with the fixture package (and the bundled
// packages) in its mods folder, and game.toml.
fs::path place(const fs::path& dir) {
  const fs::path program = dir / "kestrova";
  kestrova_place_program(KESTROVA_PROGRAM, program);
  write_text(dir / "mods" / "installed" / "fixture" / "1.0.0" / "manifest.toml", kFixturePackage);
  if (!fs::exists(dir / "mods" / "bundled"))
    fs::copy(fs::path(KESTROVA_PROGRAM).parent_path() / "mods" / "bundled", dir / "mods" / "bundled",
             fs::copy_options::recursive);
  write_text(dir / "game.toml", kGame);
  return program;
}

// A stand-in shard (the shard tests' fixture; so, one of tests/overlay's
// builds, or "" when it was not built) in the overlay cache beside the
// program, for the guest function at 0x800A0000.
bool place_shard(const fs::path& dir, const std::string& standin) {
  if (standin.empty()) return false;
  const auto game = TolvaneV4::load_game_config(dir / "game.toml");
  char tag[64];
  std::snprintf(tag, sizeof tag, "cg%u_%08x_gc%08x_f0", kOverlayCodegenVersion, kOverlayCodegenHash,
                TolvaneV4::overlay_codegen_config_hash(game));
  const fs::path shards = dir / "cache" / "SVC_TEST" / "gcc" / kOverlayArchTag / tag;
  fs::create_directories(shards);
  // The loader refuses a shard that another user may write.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path so = shards / "000A0000_00000000.so";
  fs::copy_file(standin, so, fs::copy_options::overwrite_existing);
  fs::permissions(so, fs::perms::owner_all, fs::perm_options::replace);
  char ranges[160];
  std::snprintf(ranges, sizeof ranges, "P %016llX\nF %08X %08X\nR %08X 10\n", (unsigned long long)kFixturePairId,
                kFixtureFn, crc32_compute(kFixtureFnWords, sizeof kFixtureFnWords), kFixtureFn);
  write_text(shards / "000A0000_00000000.ranges", ranges);
  return true;
}

#ifdef KESTROVA_STANDIN_MODS
const char kStandinMods[] = KESTROVA_STANDIN_MODS;
#else
const char kStandinMods[] = "";
#endif
#ifdef KESTROVA_STANDIN_CALLOUT
const char kStandinCallout[] = KESTROVA_STANDIN_CALLOUT;
#else
const char kStandinCallout[] = "";
#endif

struct ProgramRun {
  PlatProcessResult result;
  bool up = false;
};

// Runs the program on the guest's disc with the debug server and, once the
// server answers, hands its port to talk; then quits.
ProgramRun run(const fs::path& program, const fs::path& dir, bool preload, const std::function<void(int port)>& talk,
        std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
  ProgramRun r;
  const int port = debug_free_port();
  EXPECT_NE(port, 0);
  env.insert(env.end(), {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_AUDIODRIVER=dummy"});
  if (preload) env.push_back(std::string("LD_PRELOAD=") + KESTROVA_MOD_FIXTURE);
  if (std::find(args.begin(), args.end(), "--renderer") == args.end()) env.push_back("SDL_VIDEODRIVER=dummy");
  std::vector<std::string> argv{program.string(), "--no-launcher"};
  if (std::find(args.begin(), args.end(), "--renderer") == args.end()) argv.push_back("--headless");
  argv.insert(argv.end(), args.begin(), args.end());
  // Memory cards and save states go to the case's folder.
  argv.insert(argv.end(), {"--memcard-dir", dir.string(), "--debug-port", std::to_string(port), "--game",
                           (dir / "game.toml").string(), disc()});
  auto running = std::async(std::launch::async, [&] {
    PlatProcessResult p;
    if (!plat_process_run(argv, env, 300000, &p)) p.exit_code = -2;
    return p;
  });
  for (auto until = std::chrono::steady_clock::now() + test_wait::kHang;
       !r.up && running.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
       std::chrono::steady_clock::now() < until;) {
    const json f = debug_ask(port, "{\"cmd\":\"frame\",\"id\":1}");
    r.up = !f.is_discarded() && f.value("ok", false);
    if (!r.up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (r.up) {
    talk(port);
    debug_ask(port, "{\"cmd\":\"quit\",\"id\":2}");
  }
  r.result = running.get();
  return r;
}

uint32_t le32(const std::string& hex, size_t word) {
  uint32_t v = 0;
  for (int b = 3; b >= 0; b--) v = v << 8 | uint32_t(std::stoul(hex.substr(word * 8 + size_t(b) * 2, 2), nullptr, 16));
  return v;
}

// The guest's result words (guest/tests/mod_services.c) once it stored its
// done mark (empty when it did not within the bound).
constexpr size_t kResultWords = 28;
std::vector<uint32_t> guest_results(int port) {
  for (auto until = std::chrono::steady_clock::now() + test_wait::kHang;
       std::chrono::steady_clock::now() < until;) {
    const json r = debug_ask(port, "{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"0x801F0000\",\"len\":" +
                                       std::to_string(kResultWords * 4) + "}");
    if (!r.is_discarded() && r.contains("hex")) {
      const std::string hex = r["hex"];
      if (le32(hex, 8) == 0xD0E) {
        std::vector<uint32_t> words;
        for (size_t i = 0; i < kResultWords; i++) words.push_back(le32(hex, i));
        return words;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// Waits (bounded) until the guest word at addr holds want.
bool wait_word(int port, uint32_t addr, uint32_t want) {
  char req[128];
  std::snprintf(req, sizeof req, "{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"0x%08X\",\"len\":4}", addr);
  for (auto until = std::chrono::steady_clock::now() + test_wait::kHang;
       std::chrono::steady_clock::now() < until;) {
    const json r = debug_ask(port, req);
    if (!r.is_discarded() && r.contains("hex") && le32(r["hex"], 0) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits (bounded) until n more frames ran.
void wait_frames(int port, uint64_t n) {
  uint64_t first = 0, now = 0;
  for (auto until = std::chrono::steady_clock::now() + test_wait::kHang;
       std::chrono::steady_clock::now() < until;) {
    const json f = debug_ask(port, "{\"cmd\":\"frame\",\"id\":1}");
    if (!f.is_discarded() && f.value("ok", false)) {
      now = f["frame"].get<uint64_t>();
      if (!first) first = now;
      if (now >= first + n) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

json mod_cmd(int port, const std::string& name, const std::string& args) {
  return debug_ask(port, "{\"cmd\":\"mod_cmd\",\"id\":4,\"name\":\"" + name + "\",\"args\":\"" + args + "\"}");
}

// Waits (bounded) for the save-state request of op to finish; its last_ok.
int savestate(int port, const std::string& op, int slot) {
  const json before = debug_ask(port, "{\"cmd\":\"savestate_status\",\"id\":5}");
  const json asked = debug_ask(port, "{\"cmd\":\"savestate\",\"id\":6,\"slot\":" + std::to_string(slot) +
                                         ",\"op\":\"" + op + "\"}");
  if (!asked.value("ok", false)) return -1;
  for (auto until = std::chrono::steady_clock::now() + test_wait::kHang;
       std::chrono::steady_clock::now() < until;) {
    const json s = debug_ask(port, "{\"cmd\":\"savestate_status\",\"id\":7}");
    if (!s.is_discarded() && s.value("generation", 0) != before.value("generation", 0) && s.value("pending", 1) == 0)
      return s.value("last_ok", -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -2;
}

bool have_disc() { return fs::exists(disc()); }

}  // namespace

// With the fixture's feature on the site runs with the chosen value, the
// plugin override (listed by func_override), the entry hook and the
// replacement change what the guest stores, its remapping moves a guest
// store and load, the stand-in shard reaches its hooks through the mod
// slots (its store remapped), the clamps are on with game.toml's site but
// leave code outside translated text alone, the appended sector and the
// replacement tracks are on the disc, and the resident reads are refused
// and then complete a ReadN, both in the record; the commands answer (a
// host-output plugin's restricted), a private voice plays and the upload is
// in sound RAM. With the feature off the guest sees the stock machine.
TEST(ModServicesProgram, TheFixturesServicesReachTheGuest) {
  if (!have_disc()) GTEST_SKIP() << "guest toolchain not installed";
  const fs::path dir = case_dir();
  const fs::path program = place(dir);
  const bool shard = place_shard(dir, kStandinMods);
  write_text(dir / "mods" / "state.toml",
             feature_state("fixture", "services", true) +
                 "[[feature]]\npackage_id = \"fixture\"\nid = \"hostout\"\nenabled = true\n");
  std::vector<uint32_t> on;
  json echo, no_name, no_args, spu, sound, events, status, zero, captures, overrides, hostout, untouched, native_on,
      native_off, clamp;
  ProgramRun r = run(program, dir, true, [&](int port) {
    on = guest_results(port);
    native_on = debug_ask(port, "{\"cmd\":\"overlay_loader_status\",\"id\":16}");
    clamp = mod_cmd(port, "fixture.clamp", "");
    overrides = debug_ask(port, "{\"cmd\":\"func_override\",\"id\":14}");
    hostout = mod_cmd(port, "fixture.hostout", "");
    untouched = debug_ask(port, "{\"cmd\":\"read_ram\",\"id\":15,\"addr\":\"0x801F0080\",\"len\":4}");
    echo = mod_cmd(port, "fixture.echo", "hello");
    no_name = debug_ask(port, "{\"cmd\":\"mod_cmd\",\"id\":8}");
    no_args = debug_ask(port, "{\"cmd\":\"mod_cmd\",\"id\":8,\"name\":\"fixture.echo\"}");
    spu = mod_cmd(port, "fixture.spu", "");
    sound = debug_ask(port, "{\"cmd\":\"spu_ram\",\"id\":9,\"addr\":12288,\"len\":8}");
    events = debug_ask(port, "{\"cmd\":\"resident_events\",\"id\":10}");
    status = debug_ask(port, "{\"cmd\":\"resident_status\",\"id\":11}");
    zero = debug_ask(port, "{\"cmd\":\"resident_events\",\"id\":12,\"count\":0}");
    // Track 2 plays from memory; then the guest is told to play track 3.
    if (wait_word(port, 0x801F0024u, 2)) {
      wait_frames(port, 20);
      debug_ask(port, "{\"cmd\":\"write_ram\",\"id\":13,\"addr\":\"0x801F0028\",\"val\":\"1\"}");
      if (wait_word(port, 0x801F0024u, 3)) wait_frames(port, 40);
    }
    captures = mod_cmd(port, "fixture.capture", "");
    debug_ask(port, "{\"cmd\":\"write_ram\",\"id\":13,\"addr\":\"0x801F0028\",\"val\":\"2\"}");
  });
  ASSERT_TRUE(r.up) << r.result.output;
  EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
  ASSERT_EQ(on.size(), kResultWords) << r.result.output;
  EXPECT_EQ(on[0], 22u);       // the second value of group 0
  EXPECT_EQ(on[1], 0x1234u);   // the plugin override
  EXPECT_EQ(on[11], 0x4040u);  // the entry hook
  EXPECT_EQ(on[12], 0x5050u);  // the replacement
  // The remapping sends svc_mem_fn's store and load to the next word.
  EXPECT_EQ(on[14], 0x3C3Cu);
  EXPECT_EQ(on[24], 0u);
  EXPECT_EQ(on[25], 0x3C3Cu);
  // The clamps are on and game.toml's site is installed, but this build
  // has no translated text to clamp in: the guest's code runs as it is.
  EXPECT_EQ(clamp["reply"], "1 2 256") << clamp;
  EXPECT_EQ(on[15], 0x300u);
  // The stand-in shard reaches the fixture through slots 45 (entry hook),
  // 53 (the chosen immediate), 54 (replacement), 51 (instruction hook) and
  // 52 (its store remapped).
  if (shard) {
    EXPECT_EQ(on[16], 0x4040u) << std::hex << on[16];
    EXPECT_EQ(on[17], 1u);
    EXPECT_EQ(on[18], 22u);
    EXPECT_EQ(on[19], 0x5050u) << std::hex << on[19];
    EXPECT_EQ(on[20], 2u);
    EXPECT_EQ(on[21], 0x5151u);
    EXPECT_EQ(on[26], 0u);
    EXPECT_EQ(on[27], 0x5A5A0001u) << std::hex << on[27];
    EXPECT_EQ(native_on["dispatch_native"], 2) << native_on;
  }
  EXPECT_EQ(on[2], 0x03u);     // track 1 and the two replacement tracks
  EXPECT_NE(on[3], 0u);        // the first appended LBA
  EXPECT_EQ(on[4], 0x54584946u) << std::hex << on[4];  // "FIXT"
  EXPECT_EQ(on[5], 0u);        // no stream
  EXPECT_EQ(on[6], 1u);        // completed the ReadN
  EXPECT_EQ(on[7], 0xC0FFEE01u);
  EXPECT_EQ(echo["result"], 5) << echo;
  EXPECT_EQ(echo["reply"], "hello") << echo;
  EXPECT_EQ(no_name["error"], "name required") << no_name;
  EXPECT_EQ(no_args["error"], "unknown mod command") << no_args;
  EXPECT_EQ(spu["result"], 1) << spu;
  EXPECT_EQ(spu["reply"], "4") << spu;  // private voice 2
  EXPECT_EQ(sound["hex"], "4D4F44534F554E44") << sound;  // "MODSOUND"
  ASSERT_EQ(events["events"].size(), 2u) << events;
  EXPECT_EQ(events["events"][0]["result"], 0) << events;
  EXPECT_EQ(events["events"][1]["result"], 1) << events;
  for (const json& e : events["events"]) {
    EXPECT_EQ(e["package"], "fixture") << e;
    EXPECT_EQ(e["feature"], "services") << e;
    EXPECT_EQ(e["kind"], "read") << e;
    EXPECT_EQ(e["lba"], 16) << e;
    EXPECT_EQ(e["count"], 1) << e;
  }
  ASSERT_EQ(status["packs"].size(), 1u) << status;
  EXPECT_EQ(status["packs"][0]["calls"], 2) << status;
  EXPECT_EQ(status["packs"][0]["sectors"], 2) << status;
  EXPECT_EQ(status["packs"][0]["taken"], 1) << status;
  EXPECT_EQ(zero["error"], "count must be positive") << zero;
  ASSERT_EQ(overrides["count"], 1) << overrides;
  EXPECT_EQ(overrides["overrides"][0]["id"], "fixture.fixed") << overrides;
  EXPECT_EQ(overrides["overrides"][0]["addr"], "0x00010100") << overrides;  // physical
  EXPECT_EQ(overrides["overrides"][0]["calls"], 1) << overrides;
  // The host-output plugin: the scope's code, its write dropped, its reads
  // peeks (the guest's word as stored, the device register 0).
  EXPECT_EQ(hostout["reply"], "18511 00000016 00000000 00000000") << hostout;
  EXPECT_EQ(untouched["hex"], "00000000") << untouched;
  // The CD input the sound unit captured: the memory track's samples, and
  // a run of samples of the base image's sectors 23 to 25 (the left ones).
  std::vector<std::string> seen;
  for (std::string rest = captures.value("reply", ""); !rest.empty();) {
    const size_t sp = rest.find(' ');
    seen.push_back(rest.substr(0, sp));
    rest = sp == std::string::npos ? "" : rest.substr(sp + 1);
  }
  EXPECT_TRUE(std::find(seen.begin(), seen.end(), std::string(128, '1')) != seen.end()) << captures;
  const std::string raw = read_text(fs::path(disc()).replace_extension(".bin"));
  ASSERT_GE(raw.size(), 26u * 2352);
  std::string left;
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 23 * 2352; i + 4 <= 26 * 2352; i += 4)
    for (size_t b = 0; b < 2; b++) {
      left += kHex[uint8_t(raw[i + b]) >> 4];
      left += kHex[uint8_t(raw[i + b]) & 15];
    }
  bool from_image = false;
  for (const std::string& c : seen)
    for (size_t k = 0; k + 32 <= c.size() && !from_image; k += 4) {
      const std::string w = c.substr(k, 32);  // eight samples
      if (std::set<char>(w.begin(), w.end()).size() < 4) continue;  // too plain to tell apart
      for (size_t at = left.find(w); at != std::string::npos && !from_image; at = left.find(w, at + 1))
        from_image = at % 4 == 0;
    }
  EXPECT_TRUE(from_image) << captures;

  write_text(dir / "mods" / "state.toml", feature_state("fixture", "services", false));
  std::vector<uint32_t> off;
  r = run(program, dir, true, [&](int port) {
    off = guest_results(port);
    native_off = debug_ask(port, "{\"cmd\":\"overlay_loader_status\",\"id\":16}");
  });
  ASSERT_EQ(off.size(), kResultWords) << r.result.output;
  EXPECT_EQ(off[0], 5u);
  EXPECT_EQ(off[1], 0x77u);
  EXPECT_EQ(off[11], 0x40u);
  EXPECT_EQ(off[12], 0x50u);
  EXPECT_EQ(off[14], 0x3C3Cu);
  EXPECT_EQ(off[24], 0x3C3Cu);
  EXPECT_EQ(off[25], 0u);
  EXPECT_EQ(off[15], 0x300u);
  if (shard) {  // the shard runs, and its slots find nothing active
    EXPECT_EQ(native_off["dispatch_native"], 2) << native_off;
    EXPECT_EQ(off[17], 0u);
    EXPECT_EQ(off[18], 0xFFFFFFFFu);  // -1: no value chosen
    EXPECT_EQ(off[20], 0u);
    EXPECT_EQ(off[21], 0u);
    EXPECT_EQ(off[26], 0x5A5A0001u) << std::hex << off[26];
    EXPECT_EQ(off[27], 0u);
  }
  EXPECT_EQ(off[2], 0x01u);
  EXPECT_EQ(off[3], 0u);
  EXPECT_EQ(off[5], 0x99u);
  EXPECT_EQ(off[6], 0x99u);
}

// A native shard's call out goes through the core dispatcher, where the
// fixture's guest-function plugin answers for the leaf at 0x800B0000 while
// its feature is active: the stand-in that calls the leaf out (through
// slot 0) for the guest's function returns (leaf + a0 + 3) * 2.
TEST(ModServicesProgram, AGuestFunctionPluginAnswersAShardsCallOut) {
  if (!have_disc()) GTEST_SKIP() << "guest toolchain not installed";
  if (!*kStandinCallout) GTEST_SKIP() << "the shard tests' stand-ins are not built";
  const fs::path dir = case_dir();
  const fs::path program = place(dir);
  ASSERT_TRUE(place_shard(dir, kStandinCallout));
  for (const bool on : {true, false}) {
    write_text(dir / "mods" / "state.toml", feature_state("fixture", "services", on));
    std::vector<uint32_t> words;
    json status;
    ProgramRun r = run(program, dir, true, [&](int port) {
      words = guest_results(port);
      status = debug_ask(port, "{\"cmd\":\"overlay_loader_status\",\"id\":16}");
    });
    ASSERT_TRUE(r.up) << r.result.output;
    EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
    ASSERT_EQ(words.size(), kResultWords) << r.result.output;
    EXPECT_EQ(status["dispatch_native"], 2) << status;
    const uint32_t leaf = on ? 0x6060u : 7u;
    EXPECT_EQ(words[16], (leaf + 0x80010140u + 3) * 2) << on << std::hex << " " << words[16];
    EXPECT_EQ(words[19], (leaf + 0x80010150u + 3) * 2) << on << std::hex << " " << words[19];
  }
}

// The slot file of slot (0-based) below dir, or "".
fs::path slot_file(const fs::path& dir, int slot) {
  char tail[16];
  std::snprintf(tail, sizeof tail, "_slot%02d.pst", slot);
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.size() > std::strlen(tail) && n.compare(n.size() - std::strlen(tail), std::string::npos, tail) == 0)
      return e.path();
  }
  return {};
}

// The fixture's record goes into a state and comes back with it; a run
// without the feature refuses that state (its layout cookie), and so does
// one given a copy whose record was cut short, with the game running on.
TEST(ModServicesProgram, SnapshotRecordGoesWithTheState) {
  if (!have_disc()) GTEST_SKIP() << "guest toolchain not installed";
  const fs::path dir = case_dir();
  const fs::path program = place(dir);
  write_text(dir / "mods" / "state.toml", feature_state("fixture", "services", true));
  int saved = -9, loaded = -9;
  json after;
  ProgramRun r = run(program, dir, true, [&](int port) {
    guest_results(port);
    mod_cmd(port, "fixture.record", "7");
    saved = savestate(port, "save", 3);
    mod_cmd(port, "fixture.record", "9");
    loaded = savestate(port, "load", 3);
    after = mod_cmd(port, "fixture.record", "");
  });
  ASSERT_TRUE(r.up) << r.result.output;
  EXPECT_EQ(saved, 1) << r.result.output;
  EXPECT_EQ(loaded, 1) << r.result.output;
  EXPECT_EQ(after["reply"], "7") << after;

  write_text(dir / "mods" / "state.toml", feature_state("fixture", "services", false));
  int refused = -9;
  r = run(program, dir, true, [&](int port) {
    guest_results(port);
    refused = savestate(port, "load", 3);
  });
  EXPECT_EQ(refused, 0) << r.result.output;

  // The record's section (id 22, stored), one byte shorter.
  const fs::path state = slot_file(dir, 3);
  ASSERT_FALSE(state.empty());
  std::string bytes = read_text(state);
  const size_t blob = 1 + std::strlen("fixture.services") + 4 + 4;
  const size_t id_at = bytes.find("fixture.services");
  ASSERT_NE(id_at, std::string::npos);
  ASSERT_GE(id_at, 17u);
  const size_t head = id_at - 1 - 16;
  ASSERT_EQ(uint8_t(bytes[head]), 22u);
  ASSERT_EQ(uint8_t(bytes[head + 8]), blob);
  bytes[head + 8] = char(blob - 1);
  bytes.erase(head + 16 + blob - 1, 1);
  write_text(state, bytes);
  write_text(dir / "mods" / "state.toml", feature_state("fixture", "services", true));
  std::vector<uint32_t> results;
  json kept;
  r = run(program, dir, true, [&](int port) {
    guest_results(port);
    mod_cmd(port, "fixture.record", "5");
    refused = savestate(port, "load", 3);
    kept = mod_cmd(port, "fixture.record", "");
    results = guest_results(port);
  });
  EXPECT_EQ(refused, 0) << r.result.output;
  EXPECT_EQ(kept["reply"], "5") << kept;
  EXPECT_NE(r.result.output.find("(id 22): refused by the mod runtime"), std::string::npos) << r.result.output;
  EXPECT_EQ(results.size(), kResultWords) << r.result.output;
  EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
}

// The provider, armed from the start, asks for disc 2: the drive has no
// such disc, so the OSD says so once the game runs, and not before.
TEST(ModServicesProgram, DiscRequestShowsOnceTheGameStarted) {
  if (!have_disc()) GTEST_SKIP() << "guest toolchain not installed";
  const fs::path dir = case_dir();
  const fs::path program = place(dir);
  write_text(dir / "mods" / "state.toml", feature_state("fixture", "services", true));
  json osd;
  ProgramRun r = run(
      program, dir, true,
      [&](int port) {
        for (auto until = std::chrono::steady_clock::now() + test_wait::kHang;
             std::chrono::steady_clock::now() < until;) {
          osd = mod_cmd(port, "fixture.osd", "");
          if (osd.value("reply", "").find("Disc unavailable") != std::string::npos) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      },
      {}, {"MOD_FIXTURE_DISC=1"});
  ASSERT_TRUE(r.up) << r.result.output;
  EXPECT_EQ(osd["reply"], "late Disc unavailable. Open game menu to choose another.") << osd;
}

// The bundled host mods on the guest's disc: Internal Resolution "720p" in
// the start's line, CRT Filter and Rewind named in the host-enhancement
// line and rewind on; without them neither line.
TEST(ModServicesProgram, BundledHostEnhancements) {
  if (!have_disc()) GTEST_SKIP() << "guest toolchain not installed";
  const fs::path dir = case_dir();
  const fs::path program = place(dir);
  write_text(dir / "mods" / "state.toml", "format_version = 2\n");
  json rewind;
  ProgramRun r = run(program, dir, false, [&](int port) { rewind = debug_ask(port, "{\"cmd\":\"rewind_status\",\"id\":3}"); });
  EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
  EXPECT_EQ(r.result.output.find("tolvane: host enhancements:"), std::string::npos) << r.result.output;
  EXPECT_EQ(r.result.output.find("tolvane: internal resolution"), std::string::npos) << r.result.output;
  EXPECT_EQ(rewind["enabled"], false) << rewind;

  const auto on = [](const std::string& id, const std::string& values = "") {
    return "[[package]]\nid = \"psx.enhancement." + id + "\"\n[[feature]]\npackage_id = \"psx.enhancement." + id +
           "\"\nid = \"" + id + "\"\nenabled = true\n" + values;
  };
  write_text(dir / "mods" / "state.toml",
             "format_version = 2\n" + on("internal-resolution", "[feature.values]\nresolution = \"720p\"\n") +
                 on("crt-filter") + on("rewind"));
  r = run(program, dir, false, [&](int port) { rewind = debug_ask(port, "{\"cmd\":\"rewind_status\",\"id\":3}"); });
  EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
  EXPECT_NE(r.result.output.find("tolvane: host enhancements: CRT Filter Rewind\n"), std::string::npos)
      << r.result.output;
  EXPECT_NE(r.result.output.find("tolvane: internal resolution 720p: "), std::string::npos) << r.result.output;
  EXPECT_EQ(rewind["enabled"], true) << rewind;
}
