// A committed plan made real: disc writes and overlays on every sector the
// drive reads (both layouts, Mode 1 and Mode 2 sectors, stock again after
// uninstall), the checks at installation, executable writes over main RAM
// at entry and after a load, and derived discs from the external decoder.
#include "runtime/core/memory.h"
#include "runtime/disc/iso_disc.h"
#include "runtime/checksum/sha256.h"
#include "runtime/mods/mod_disc.h"
#include "runtime/mods/mod_packages_internal.h"
#include "runtime/mods/mod_plan.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/platform/platform_process.h"
#include "tests/mods/mods_fixture.h"
#include "tools/testdisc.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace TolvaneV4;
using namespace mods_test;

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

// Bytes per sector in the two layouts. User data starts at raw byte 24 in the Mode 2 sectors used
// here and at raw byte 16 in a Mode 1 sector, which is why raw and user addresses of one byte
// differ by more than the sector size.
constexpr uint32_t kRaw = 2352, kUser = 2048;

// Builds a write that replaces its whole range; a sparse one is made from it by filling fields
// afterwards. Expected is the guard: the bytes that must be there before data goes in. The fixed
// package and feature names are what gives the "p/f" prefix in the error texts below.
Write disc_write(ModPatchTarget t, uint64_t address, std::vector<uint8_t> expected, std::vector<uint8_t> data) {
  Write w;
  w.target = t;
  w.address = address;
  w.expected = std::move(expected);
  w.data = std::move(data);
  w.package = "p";
  w.feature = "f";
  return w;
}

Overlay overlay(ModPatchTarget t, uint64_t offset, std::vector<uint8_t> payload, std::string expected_sha256 = "") {
  Overlay o;
  o.target = t;
  o.offset = offset;
  o.payload = std::move(payload);
  o.expected_sha256 = std::move(expected_sha256);
  o.package = "p";
  o.feature = "f";
  return o;
}

// The hash as hexadecimal text, the form in which a plan carries its checksums.
std::string sha(const std::vector<uint8_t>& b) {
  uint8_t d[32];
  psx_sha256_compute(b.data(), b.size(), d);
  return psx_sha256_hex(d);
}

// A raw single-file image of the test disc's data track: a file DATA.BIN of
// counting bytes, its sector 24 rewritten as a Mode 1 sector.
struct Disc {
  fs::path path;
  // The same bytes as the file at path. Tests take their guards and expected sectors from here, so
  // it must stay the stock image.
  std::vector<uint8_t> raw;
  static constexpr uint32_t kMode1Lba = 24;
  // Builds the track, then turns sector 24 into Mode 1 before the file is written. The checks here
  // are EXPECT because the ASSERT macros return from the function, which a constructor does not
  // allow.
  Disc() {
    TestdiscLayout layout;
    std::vector<uint8_t> data(3 * kUser);
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so
    // neighbouring bytes differ and a patch that lands one byte off shows up.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7);
    layout.files.push_back({"DATA.BIN", data});
    std::string err;
    EXPECT_TRUE(testdisc_build_data_track(layout, &raw, &err)) << err;
    uint8_t* s = raw.data() + size_t(kMode1Lba) * kRaw;
    // User data moves from offset 24 to 16. Source and destination overlap by all but 8 bytes,
    // hence memmove; byte 15 of the header is the mode.
    std::memmove(s + 16, s + 24, kUser);
    s[15] = 1;
    path = case_dir() / "disc.bin";
    std::string bytes(raw.begin(), raw.end());
    write_text(path, bytes);
  }
  // The stock user data of one sector, found by the mode byte as a drive would: offset 16 for Mode
  // 1, 24 otherwise.
  std::vector<uint8_t> user(uint32_t lba) const {
    const uint8_t* s = raw.data() + size_t(lba) * kRaw;
    const size_t at = s[15] == 1 ? 16 : 24;
    return std::vector<uint8_t>(s + at, s + at + kUser);
  }
  std::vector<uint8_t> raw_sector(uint32_t lba) const {
    return std::vector<uint8_t>(raw.begin() + std::ptrdiff_t(lba) * kRaw, raw.begin() + std::ptrdiff_t(lba + 1) * kRaw);
  }
};

struct Reads {
  std::vector<uint8_t> user, raw;
};
// Reads one sector through both calls, so a change addressed in one layout can be checked in the
// other.
Reads read_both(IsoDisc* d, uint32_t lba) {
  Reads r{std::vector<uint8_t>(kUser), std::vector<uint8_t>(kRaw)};
  EXPECT_EQ(iso_read_sector(d, lba, r.user.data(), r.user.size()), 1);
  EXPECT_EQ(iso_read_raw_sector(d, lba, r.raw.data(), r.raw.size()), 1);
  return r;
}

// An empty resolution marked as resolved. Each test adds just the kind of change it is about, so a
// refusal can be traced to that.
ModResolution ok_plan() {
  ModResolution plan;
  plan.ok = true;
  return plan;
}

}  // namespace

// Patches two neighbouring sectors of different modes, with addresses given in both layouts, and
// compares whole sectors so that a stray byte anywhere fails the test.
TEST(PlanDisc, WritesAndOverlaysShowInBothReadLayouts) {
  const Disc disc;
  const uint32_t lba = 23;  // Mode 2
  const uint32_t m1 = Disc::kMode1Lba;
  const std::vector<uint8_t> u23 = disc.user(lba), u24 = disc.user(m1);
  ModResolution plan = ok_plan();
  // An address is the sector number times that layout's sector size plus the byte. User byte 10 of
  // LBA 23 is raw byte 34 of the sector, so its raw address is 23 * 2352 + 34 = 54130, while user
  // byte 100 is at 23 * 2048 + 100 = 47204.
  plan.writes = {
      // user bytes 100-101 of LBA 23
      disc_write(ModPatchTarget::disc_user, uint64_t(lba) * kUser + 100, {u23[100], u23[101]}, {0xAA, 0xBB}),
      // raw bytes inside the user data of LBA 23 (user byte 10) and in its header
      disc_write(ModPatchTarget::disc_raw, uint64_t(lba) * kRaw + 24 + 10, {u23[10]}, {0xCC}),
      disc_write(ModPatchTarget::disc_raw, uint64_t(lba) * kRaw + 18, {disc.raw[size_t(lba) * kRaw + 18]}, {0x5E}),
      // raw byte 16 of the Mode 1 sector is its user byte 0
      disc_write(ModPatchTarget::disc_raw, uint64_t(m1) * kRaw + 16, {u24[0]}, {0xDD}),
  };
  // An overlay across the end of LBA 23 into the Mode 1 sector.
  std::vector<uint8_t> stock(u23.end() - 4, u23.end());
  // In user addresses these 8 bytes are contiguous, though the raw image has sector framing
  // between them. The checksum covers the stock bytes, and the plan also writes 0xDD over the
  // first byte of LBA 24; installation still succeeds, so the range is judged as the disc holds it
  // and not as the plan's own writes leave it.
  stock.insert(stock.end(), u24.begin(), u24.begin() + 4);
  plan.overlays = {
      overlay(ModPatchTarget::disc_user, uint64_t(lba) * kUser + kUser - 4, {1, 2, 3, 4, 5, 6, 7, 8}, sha(stock))};

  IsoDisc* d = iso_open(disc.path.string().c_str());
  ASSERT_NE(d, nullptr);
  // Taken before installation and through the handle that stays open, so the later reads also show
  // that a plan reaches a disc that was already open.
  const Reads before22 = read_both(d, 22), before23 = read_both(d, lba), before24 = read_both(d, m1);

  std::string error;
  PreparedPlanInputs inputs;
  inputs.disc_path = disc.path;
  ASSERT_TRUE(install_plan(plan, inputs, &error)) << error;
  // Sectors are counted, not changes: four writes and one overlay touch only LBA 23 and 24.
  EXPECT_EQ(mod_disc_patched_sector_count(), 2u);

  Reads r = read_both(d, lba);
  // Every change to LBA 23 inside its user data, whichever layout it was addressed in. The overlay
  // gives its first four bytes to this sector and the other four to the next.
  std::vector<uint8_t> want_user = before23.user;
  want_user[100] = 0xAA;
  want_user[101] = 0xBB;
  want_user[10] = 0xCC;
  std::copy_n(std::vector<uint8_t>{1, 2, 3, 4}.begin(), 4, want_user.end() - 4);
  EXPECT_EQ(r.user, want_user);
  // The stock raw sector with the new user data placed at 24. Everything behind the user data is
  // expected to stay as on the stock disc, so those bytes are not recomputed for a patched sector.
  std::vector<uint8_t> want_raw = before23.raw;
  std::copy(want_user.begin(), want_user.end(), want_raw.begin() + 24);
  // Lies ahead of the user data in a Mode 2 sector, so it shows in the raw read only.
  want_raw[18] = 0x5E;
  EXPECT_EQ(r.raw, want_raw);

  r = read_both(d, m1);
  want_user = before24.user;
  // Overwritten by the overlay's 5 in the next step; kept to spell out the order in which the
  // changes apply.
  want_user[0] = 0xDD;
  std::copy_n(std::vector<uint8_t>{5, 6, 7, 8}.begin(), 4, want_user.begin());
  // The overlay's bytes start at user byte 0 of LBA 24: it follows the
  // write there (plan order: writes, then overlays).
  EXPECT_EQ(r.user, want_user);
  want_raw = before24.raw;
  std::copy(want_user.begin(), want_user.end(), want_raw.begin() + 16);
  EXPECT_EQ(r.raw, want_raw);

  EXPECT_EQ(read_both(d, 22).user, before22.user);  // untouched
  EXPECT_EQ(read_both(d, 22).raw, before22.raw);

  // The handle is still open: removing the plan must bring the stock bytes back without reopening
  // the disc.
  uninstall_plan();
  EXPECT_EQ(read_both(d, lba).user, before23.user);
  EXPECT_EQ(read_both(d, lba).raw, before23.raw);
  EXPECT_EQ(read_both(d, m1).user, before24.user);
  iso_close(d);
}

// Each plan breaks one rule. Besides the message, a refusal must leave neither an installed plan
// nor a single patched sector behind.
TEST(PlanDisc, InstallationChecksTheStockDisc) {
  const Disc disc;
  const std::vector<uint8_t> u23 = disc.user(23);
  PreparedPlanInputs inputs;
  inputs.disc_path = disc.path;
  struct Case {
    const char* what;
    ModResolution plan;
    const char* error;
  };
  std::vector<Case> cases;
  ModResolution changed = ok_plan();
  // Sixty-four zeros are well formed as a checksum but are not that of this range.
  changed.overlays = {overlay(ModPatchTarget::disc_user, 23 * kUser, {9, 9}, std::string(64, '0'))};
  cases.push_back({"a changed stock range", changed, "p/f: stock overlay range checksum failed"});
  ModResolution guard = ok_plan();
  // One more than the stock byte, wrapped to 8 bits, so it differs from it whatever the disc
  // holds. The address in the message is 23 * 2048 + 5 = 47109, or 0xb805.
  guard.writes = {disc_write(ModPatchTarget::disc_user, 23 * kUser + 5, {uint8_t(u23[5] + 1)}, {0})};
  cases.push_back({"a disc guard that is not the stock byte", guard, "p/f: disc guard mismatch at disc_user:0xb805"});
  ModResolution outside = ok_plan();
  // Sector 100000 lies far behind the end of this small image: 100000 * 2352 = 235200000, the
  // 0xe04de00 of the message.
  outside.writes = {disc_write(ModPatchTarget::disc_raw, 100000 * uint64_t(kRaw), {0}, {1})};
  cases.push_back({"past the disc", outside, "p/f: disc write outside the disc at disc_raw:0xe04de00"});
  ModResolution plugin = ok_plan();
  plugin.plugins = {{"x.y", "p", "f"}};
  cases.push_back({"a plugin not built into the program", plugin, "mod plugin x.y of p/f is not built into this program"});
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(install_plan(c.plan, inputs, &error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_FALSE(mod_plan_installed()) << c.what;
    EXPECT_EQ(mod_disc_patched_sector_count(), 0u) << c.what;
  }
  // Without a disc, disc contents are refused.
  PreparedPlanInputs no_disc;
  std::string error;
  // This plan's guard is wrong as well, yet the message is about the missing disc: that check
  // comes before any comparison of bytes.
  EXPECT_FALSE(install_plan(guard, no_disc, &error));
  EXPECT_EQ(error, "p/f: disc write without a disc at disc_user:0xb805");
}

// Follows one plan through entry and loads. The flag of mod_plan_apply_executable_writes chooses
// the rule for a mismatch: false, at entry, refuses the pass; true, after a load, skips that write
// and goes on.
TEST(PlanExecutable, WritesAtEntryAndAfterALoad) {
  memory_init(nullptr);
  uint8_t* ram = memory_get_ram_ptr();
  // Main RAM begins at 0x80000000, so address 0x80012340 is offset 0x12340 of the RAM pointer.
  const uint32_t a = 0x80012340, b = 0x80012350;
  std::memcpy(ram + 0x12340, "\x00\x01\x02\x03", 4);
  std::memcpy(ram + 0x12350, "\x10\x11\x12\x13", 4);
  ModResolution plan = ok_plan();
  Write dense = disc_write(ModPatchTarget::main_exe, a, {0, 1, 2, 3}, {0xF0, 0xF1, 0xF2, 0xF3});
  // A sparse write: data stays empty and each field gives an offset and its new bytes. Only bytes
  // 1 and 3 change, so 10 11 12 13 becomes 10 E1 12 E3.
  Write sparse = disc_write(ModPatchTarget::main_exe, b, {0x10, 0x11, 0x12, 0x13}, {});
  sparse.fields = {{1, {0xE1}}, {3, {0xE3}}};
  plan.writes = {dense, sparse};
  std::string error;
  ASSERT_TRUE(install_plan(plan, {}, &error)) << error;
  // Installing a plan does not need the executable in memory; this separate step is what puts the
  // bytes into RAM.
  ASSERT_TRUE(mod_plan_apply_executable_writes(false, &error)) << error;
  EXPECT_EQ(std::memcmp(ram + 0x12340, "\xF0\xF1\xF2\xF3", 4), 0);
  EXPECT_EQ(std::memcmp(ram + 0x12350, "\x10\xE1\x12\xE3", 4), 0);
  // Applied already: a second pass changes nothing and succeeds.
  ASSERT_TRUE(mod_plan_apply_executable_writes(false, &error)) << error;

  // A state holding the stock code gets the writes again; one holding other
  // code keeps it, and the rest is applied.
  std::memcpy(ram + 0x12340, "\x00\x01\x02\x03", 4);
  std::memcpy(ram + 0x12350, "\x99\x11\x12\x13", 4);  // byte 0 is no field's: only the fields are judged
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(mod_plan_apply_executable_writes(true, &error));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(std::memcmp(ram + 0x12340, "\xF0\xF1\xF2\xF3", 4), 0);
  // The foreign byte 0 survives, since a sparse write stores its fields and not the whole expected
  // range.
  EXPECT_EQ(std::memcmp(ram + 0x12350, "\x99\xE1\x12\xE3", 4), 0);
  // Byte 2 is now neither the stock 02 nor the patched F2, so the write counts as facing other
  // code.
  std::memcpy(ram + 0x12340, "\x00\x01\x77\x03", 4);
  // Both passes succeed, but only the first one reports the skipped write; repeated loads do not
  // repeat the message.
  for (int pass = 0; pass < 2; pass++) {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(mod_plan_apply_executable_writes(true, &error));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, pass ? ""
                         : "tolvane: mod plan: p/f: executable guard mismatch at main_exe:0x80012340 (skipped after "
                           "the state load)\n");
  }
  EXPECT_EQ(std::memcmp(ram + 0x12340, "\x00\x01\x77\x03", 4), 0);

  // At entry a mismatch refuses the whole pass: nothing is written.
  std::memcpy(ram + 0x12350, "\x10\x11\x12\x13", 4);
  // The second range was put back to stock just above, so a pass that wrote part of the plan
  // before refusing would show there.
  EXPECT_FALSE(mod_plan_apply_executable_writes(false, &error));
  EXPECT_EQ(error, "p/f: executable guard mismatch at main_exe:0x80012340");
  EXPECT_EQ(std::memcmp(ram + 0x12350, "\x10\x11\x12\x13", 4), 0);

  // The first address is not in main RAM at all. The second starts inside, but its 4 bytes run
  // from 0x801FFFFE past the end of the 2 MB at 0x80200000, so the check has to cover the length
  // and not just the start.
  ModResolution far = ok_plan();
  far.writes = {disc_write(ModPatchTarget::main_exe, 0x1F800000, {0}, {1}),
                disc_write(ModPatchTarget::main_exe, 0x801FFFFE, {0, 0, 0, 0}, {1, 1, 1, 1})};
  for (const Write& w : far.writes) {
    // One write per plan, so each address is the one that causes the refusal. Installation accepts
    // them; the range is checked when the writes are applied.
    ModResolution one = ok_plan();
    one.writes = {w};
    ASSERT_TRUE(install_plan(one, {}, &error));
    EXPECT_FALSE(mod_plan_apply_executable_writes(false, &error));
    char want[128];
    std::snprintf(want, sizeof want, "p/f: executable write outside main RAM at main_exe:0x%llx",
                  (unsigned long long)w.address);
    EXPECT_EQ(error, want);
  }
  uninstall_plan();
  EXPECT_TRUE(mod_plan_apply_executable_writes(false, &error));  // nothing installed
}

TEST(PlanDerivedDisc, TheDecoderBuildsTheImageOnce) {
  if (plat_path_search("xdelta3", std::getenv("PATH")).empty())
    GTEST_FAIL() << "xdelta3 is not installed (tools/setup.sh)";
  const Disc disc;
  std::vector<uint8_t> out = disc.raw;
  // Replaces the first 8 user bytes of LBA 23. The size stays that of the stock image, and the
  // result is compared byte for byte, so no other part of the sector needs to follow.
  std::memcpy(out.data() + 23 * kRaw + 24, "DERIVED!", 8);
  const fs::path dir = case_dir();
  write_text(dir / "out.bin", std::string(out.begin(), out.end()));
  PlatProcessResult r;
  // Makes the delta with the stock image as source and the changed image as target; installing the
  // plan has to run it the other way.
  ASSERT_TRUE(plat_process_run(
      {"xdelta3", "-e", "-s", disc.path.string(), (dir / "out.bin").string(), (dir / "delta.vcdiff").string()}, {},
      60000, &r));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string delta;
  ASSERT_TRUE(read_file(dir / "delta.vcdiff", delta, nullptr));
  // Derived images are kept in a .derived folder under this one.
  mod_plan_set_cache_folder(dir / "mods");
  ModResolution plan = ok_plan();
  // In order: the delta's format, path and SHA-256, the size and SHA-256 of the image it must
  // produce, and the package. The messages for a derived disc start with that package alone,
  // without a feature.
  plan.derived_discs = {{"vcdiff", dir / "delta.vcdiff", fingerprint_text(delta), out.size(), sha(out), "conv"}};
  PreparedPlanInputs inputs;
  inputs.disc_path = disc.path;
  std::string error;
  ASSERT_TRUE(install_plan(plan, inputs, &error)) << error;
  // The file is named after the hash of its content, so a plan with another output looks for
  // another file and cannot pick up this one.
  const fs::path image = dir / "mods" / ".derived" / (sha(out) + ".bin");
  EXPECT_EQ(mod_plan_mounted_disc(), image);
  std::string built;
  ASSERT_TRUE(read_file(image, built, nullptr));
  EXPECT_EQ(built, std::string(out.begin(), out.end()));
  // Reused from the cache while it still matches: a decoder that cannot
  // run is never asked.
  setenv("TOLVANE_VCDIFF_DECODER", (dir / "no-such-decoder").string().c_str(), 1);
  EXPECT_TRUE(install_plan(plan, inputs, &error)) << error;
  // A damaged cache entry is rebuilt, and so needs the decoder.
  write_text(image, "broken");
  // The file still has the right name but not the right content, so the content is checked before
  // reuse. The message about the decoder shows that a rebuild was tried.
  EXPECT_FALSE(install_plan(plan, inputs, &error));
  EXPECT_EQ(error, "conv: the VCDIFF decoder " + (dir / "no-such-decoder").string() + " cannot be started");
  // The cases below need the real decoder again, above all the one whose output is decoded and
  // then refused.
  unsetenv("TOLVANE_VCDIFF_DECODER");

  struct Case {
    const char* what;
    // Gets copies of the plan's derived disc and of the inputs, so a change made for one case does
    // not reach the next.
    std::function<void(ModResolution::DerivedDisc&, PreparedPlanInputs&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a delta with another hash",
       [](ModResolution::DerivedDisc& d, PreparedPlanInputs&) { d.patch_sha256 = std::string(64, 'a'); },
       "conv: derived disc delta checksum failed"},
      {"an output of another hash",
       [](ModResolution::DerivedDisc& d, PreparedPlanInputs&) { d.output_sha256 = std::string(64, 'b'); },
       "conv: derived disc does not match its size and SHA-256"},
      {"a cue sheet as the stock disc",
       [&](ModResolution::DerivedDisc&, PreparedPlanInputs& i) { i.disc_path = dir / "x.cue"; },
       "conv: derived discs need a single raw disc image"},
      {"no disc", [](ModResolution::DerivedDisc&, PreparedPlanInputs& i) { i.disc_path.clear(); },
       "conv: derived discs need a single raw disc image"},
  };
  for (const Case& c : cases) {
    // Without a cached image no case can be answered from the cache. Removing a file that is not
    // there is no error, so the order of the cases does not matter.
    fs::remove(image);
    ModResolution p = plan;
    PreparedPlanInputs i = inputs;
    c.change(p.derived_discs[0], i);
    EXPECT_FALSE(install_plan(p, i, &error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    // A plan was installed successfully earlier in this test; after a failed installation it is
    // gone too, not kept as a fallback.
    EXPECT_FALSE(mod_plan_installed()) << c.what;
  }
  // With an error code a missing folder gives an empty loop instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir / "mods" / ".derived", ec))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "a temporary file was left";
}

// ---- Through the program, a copy with a mods folder beside it ---------------------

#include "tests/debug/debug_client.h"
#include "tests/demo_program_suite.h"

#include <future>
#include <thread>

namespace {
// A named array because a string literal cannot be a template argument.
constexpr char kTag[] = "mods_apply_program";
using ApplyProgram = DemoProgramSuite<kTag>;

// One run of the program copy in dir on the image, with its debug server on
// port; stopped by "quit" or its frame limit.
std::future<PlatProcessResult> start(const fs::path& program, const std::string& image, int port) {
  // The memory cards go into a folder beside the program copy, so a run leaves its files in the
  // test's own folder.
  std::vector<std::string> argv{
      program.string(),     "--headless", "--memcard-dir", (program.parent_path() / "cards").string(), "--debug-port",
      std::to_string(port), image};
  // SDL's dummy drivers need no display or sound device. The frame limit ends a run whose "quit"
  // is never sent, for instance when an ASSERT leaves the test early.
  std::vector<std::string> env{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "PSX_DEBUG_SERVER=1",
                               "PSX_TEST_MAX_FRAMES=20000"};
  // Runs on its own thread so the test can talk to the debug server meanwhile. The vectors are
  // captured by value because start returns before the process ends. The future's destructor waits
  // for the run, so a test that leaves early still does not abandon the process.
  return std::async(std::launch::async, [argv, env] {
    PlatProcessResult r;
    // Turns a run that could not be carried out into an exit code that the callers' comparison
    // with 0 rejects.
    if (!plat_process_run(argv, env, 90000, &r)) r.exit_code = -2;
    return r;
  });
}

// Also serves as the wait for the server to come up: an unusable answer just means another try
// after 20 ms. Gives false after 40 s without reaching the frame.
bool wait_frame(int port, uint64_t frame) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (std::chrono::steady_clock::now() < until) {
    const nlohmann::json f = debug_ask(port, "{\"cmd\":\"frame\",\"id\":1}");
    if (!f.is_discarded() && f.value("ok", false) && f["frame"].get<uint64_t>() >= frame) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Two hexadecimal digits per byte. A missing or unusable answer gives an empty string, so a
// comparison with real bytes fails instead of throwing.
std::string ram_hex(int port, uint32_t addr, int len) {
  char req[128];
  std::snprintf(req, sizeof req, "{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"0x%08X\",\"len\":%d}", addr, len);
  const nlohmann::json j = debug_ask(port, req);
  return j.is_discarded() ? "" : j.value("hex", "");
}

// Polls until the answer to request satisfies done (10 s at most).
template <typename Done>
bool poll(int port, const std::string& request, Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    const nlohmann::json j = debug_ask(port, request);
    // The predicate sees parsed answers only, and may keep something from the one it accepts.
    if (!j.is_discarded() && done(j)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The order matters in TOML: the target text still belongs to the [[target]] table opened before
// it, while tables must open its own. The manifest declares no feature, and messages about its
// patches name the feature "legacy".
std::string legacy_package(const std::string& id, const std::string& target, const std::string& tables) {
  return "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
         "\"\n[[target]]\ngame_id = \"*\"\n" + target + tables;
}

// Replaces the whole selection, so a package enabled by an earlier step does not stay enabled.
void select_only(const fs::path& mods, const std::string& id) {
  write_text(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"" + id + "\"\nenabled = true\n");
}

// Padding after the demo's digits table: unused bytes of its read-only data.
constexpr uint32_t kDemoPad = 0x80011EC8;
}  // namespace

TEST_F(ApplyProgram, ExecutableWritesAtEntryAndAfterALoad) {
  const fs::path program = dir_ / "kestrova";
  // The tests of this suite share the folder, so the program is copied only if no earlier test has
  // done it.
  if (!fs::exists(program)) kestrova_place_program(KESTROVA_PROGRAM, program);
  const fs::path mods = dir_ / "mods";
  // The shared folder may still hold another test's packages; this test needs to be alone with its
  // own.
  fs::remove_all(mods);
  char address[16];
  // The manifest gets the address as a decimal number: 0x80011EC8 is 2147557064, ten digits.
  std::snprintf(address, sizeof address, "%u", kDemoPad);
  write_text(mods / "installed" / "kmod" / "1.0.0" / "manifest.toml",
             legacy_package("kmod", "",
                            std::string("[[patch]]\ntarget = \"main_exe\"\naddress = ") + address +
                                "\nexpected = \"00000000\"\nreplace = \"4b4d4f44\"\n"));
  select_only(mods, "kmod");
  const int port = debug_free_port();
  auto run = start(program, kestrova_testdata("guest/demo.exe"), port);
  // By frame 10 the program has passed its entry, where the write is due, and the server is
  // answering.
  ASSERT_TRUE(wait_frame(port, 10));
  EXPECT_EQ(ram_hex(port, kDemoPad, 4), "4b4d4f44");
  // A state holding the stock bytes: loading it brings the write back.
  EXPECT_EQ(debug_ask(port, "{\"cmd\":\"write_bulk\",\"id\":3,\"addr\":\"80011EC8\",\"hex\":\"00000000\"}")["ok"],
            true);
  // "ok" only acknowledges the request. The save is finished once the status shows nothing
  // pending.
  EXPECT_EQ(debug_ask(port, "{\"cmd\":\"savestate\",\"id\":4,\"op\":\"save\",\"slot\":0}")["ok"], true);
  EXPECT_TRUE(poll(port, "{\"cmd\":\"savestate_status\",\"id\":5}", [](const nlohmann::json& j) {
    // The defaults count a missing field as not finished, so an incomplete answer leads to another
    // poll.
    return j.value("pending", 1) == 0 && j.value("last_op", "") == "save" && j.value("last_ok", 0) == 1;
  }));
  // Still the stock bytes after the save, so the state holds them too, and their replacement seen
  // next must come from the load.
  EXPECT_EQ(ram_hex(port, kDemoPad, 4), "00000000");
  EXPECT_EQ(debug_ask(port, "{\"cmd\":\"savestate\",\"id\":6,\"op\":\"load\",\"slot\":0}")["ok"], true);
  // Loading is also carried out later than its answer, so the bytes are polled, not read once.
  EXPECT_TRUE(poll(port, "{\"cmd\":\"read_ram\",\"id\":7,\"addr\":\"80011EC8\",\"len\":4}",
                   [](const nlohmann::json& j) { return j.value("hex", "") == "4b4d4f44"; }));
  debug_ask(port, "{\"cmd\":\"quit\",\"id\":8}");
  // Waits for the process to end; the output is complete and the folder free to change only after
  // that.
  PlatProcessResult r = run.get();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("tolvane: mod plan "), std::string::npos) << r.output;

  // A wrong guard stops the start with its message.
  write_text(mods / "installed" / "kmod" / "1.0.0" / "manifest.toml",
             legacy_package("kmod", "",
                            std::string("[[patch]]\ntarget = \"main_exe\"\naddress = ") + address +
                                "\nexpected = \"11111111\"\nreplace = \"4b4d4f44\"\n"));
  PlatProcessResult bad;
  // Runs without a debug server and waits directly, since the program should stop by itself. The
  // limit of 30 frames bounds the run if it starts after all.
  ASSERT_TRUE(plat_process_run({program.string(), "--headless", kestrova_testdata("guest/demo.exe")},
                               {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "PSX_TEST_MAX_FRAMES=30"}, 60000,
                               &bad));
  // The exit code for a plan that is refused at start; a derived disc that fails its check ends
  // the same way below.
  EXPECT_EQ(bad.exit_code, 6) << bad.output;
  EXPECT_NE(bad.output.find("tolvane: mod plan: kmod/legacy: executable guard mismatch at main_exe:0x80011ec8\n"),
            std::string::npos)
      << bad.output;
  EXPECT_NE(bad.output.find("tolvane: ran 0 frames"), std::string::npos)
      << bad.output;  // stopped before its first frame
}

// Checks what the guest's own disc reads return, taken from the drive's sector history, first with
// a write and an overlay and then with a derived disc.
TEST_F(ApplyProgram, ReadNSeesDiscWritesOverlaysAndDerivedDiscs) {
  const std::string cue = kestrova_testdata("cd_probe_disc/cd_probe_disc.cue");
  const std::string bin = kestrova_testdata("cd_probe_disc/cd_probe_disc.bin");
  if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
  const fs::path program = dir_ / "kestrova";
  if (!fs::exists(program)) kestrova_place_program(KESTROVA_PROGRAM, program);
  const fs::path mods = dir_ / "mods";
  fs::remove_all(mods);
  std::string disc_sha, error;
  // The manifest names the disc by this hash, so the package is bound to this very image.
  ASSERT_TRUE(mod_runtime_disc_sha256(cue, &disc_sha, &error)) << error;
  // Sector 1234 holds the padding file's "PADDING." text: a write over its
  // first 4 bytes, an overlay over the next 8.
  const std::string payload = "OVERLAY!";
  // The text repeats every 8 bytes. The write turns the first "PADD" into "KMOD" and leaves
  // "ING."; the overlay starts at user address 1234 * 2048 + 8 = 2527240 and replaces the second
  // "PADDING.".
  write_text(mods / "installed" / "cdmod" / "1.0.0" / "overlay.bin", payload);
  write_text(mods / "installed" / "cdmod" / "1.0.0" / "manifest.toml",
             "format_version = 11\nid = \"cdmod\"\nversion = \"1.0.0\"\nname = \"cdmod\"\n[[target]]\ngame_id = \"*\"\n"
             "disc_sha256 = \"" +
                 disc_sha +
                 "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                 "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " +
                 std::to_string(1234 * 2048) +
                 "\nexpected = \"50414444\"\nreplace = \"4b4d4f44\"\n"
                 "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " +
                 std::to_string(1234 * 2048 + 8) + "\nfile = \"overlay.bin\"\nsha256 = \"" + fingerprint_text(payload) +
                 "\"\n"
                 "expected_sha256 = \"" +
                 fingerprint_text("PADDING.") + "\"\n");
  // Written by hand because this package has a declared feature, which needs its own entry to be
  // switched on; select_only writes a package entry alone.
  write_text(mods / "state.toml",
             "format_version = 2\n[[package]]\nid = \"cdmod\"\n[[feature]]\npackage_id = \"cdmod\"\nid = \"f\"\n"
             "enabled = true\n");
  // Waits until the guest has read the sector, then returns its first 16 bytes as 32 digits. If
  // the sector is not read in time the result is empty and the caller's comparison fails.
  const auto sector_text = [](int port) {
    std::string hex;
    poll(port, "{\"cmd\":\"cdrom_sector_history\",\"id\":1,\"lba\":1234}", [&](const nlohmann::json& j) {
      if (j.value("emitted", 0) < 1) return false;
      hex = j["entries"][0].value("hex", "").substr(0, 32);
      return true;
    });
    return hex;
  };
  {
    const int port = debug_free_port();
    auto run = start(program, cue, port);
    // "KMOD" "ING." "OVERLAY!"
    EXPECT_EQ(sector_text(port), "4b4d4f44494e472e4f5645524c415921");
    debug_ask(port, "{\"cmd\":\"quit\",\"id\":9}");
    // Ends this run before the mods folder is removed for the next part.
    const PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;
  }

  // A derived disc: the same image with the sector's text replaced, as a
  // delta made by xdelta3 -e, booted from the stock raw image.
  fs::remove_all(mods);
  std::string image;
  ASSERT_TRUE(read_file(bin, image, nullptr));
  const size_t at = image.find("PADDING.PADDING.", size_t(1234) * 2352);
  // Confirms that the text begins at user byte 0 of a raw Mode 2 sector, 1234 * 2352 + 24 =
  // 2902392, and that the search did not stop at a later copy.
  ASSERT_EQ(at, size_t(1234) * 2352 + 24);
  std::string derived = image;
  std::memcpy(derived.data() + at, "DERIVED!", 8);
  const fs::path version = mods / "installed" / "conv" / "1.0.0";
  write_text(dir_ / "derived.bin", derived);
  // xdelta3 writes its delta straight into this folder, so the folder has to exist first.
  fs::create_directories(version);
  PlatProcessResult x;
  ASSERT_TRUE(plat_process_run(
      {"xdelta3", "-e", "-s", bin, (dir_ / "derived.bin").string(), (version / "d.vcdiff").string()}, {}, 60000, &x));
  ASSERT_EQ(x.exit_code, 0) << x.output;
  std::string delta;
  ASSERT_TRUE(read_file(version / "d.vcdiff", delta, nullptr));
  // Takes the delta's hash as a parameter so that the same manifest can be written once with the
  // right hash and once with a wrong one.
  const auto conv = [&](const std::string& delta_sha) {
    return legacy_package("conv", "",
                          "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + delta_sha +
                              "\"\noutput_size = " + std::to_string(derived.size()) + "\noutput_sha256 = \"" +
                              fingerprint_text(derived) + "\"\n");
  };
  write_text(version / "manifest.toml", conv(fingerprint_text(delta)));
  select_only(mods, "conv");
  {
    const int port = debug_free_port();
    // Started from the .bin and not the cue sheet, because a derived disc needs a single raw image
    // as its source.
    auto run = start(program, bin, port);
    EXPECT_EQ(sector_text(port).substr(0, 16),
              "444552495645442"
              "1");
    debug_ask(port, "{\"cmd\":\"quit\",\"id\":9}");
    const PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The program keeps the image under its own mods folder, named by the output hash.
    EXPECT_NE(r.output.find("tolvane: mod plan mounts the derived disc " +
                            (mods / ".derived" / (fingerprint_text(derived) + ".bin")).string()),
              std::string::npos)
        << r.output;
  }
  // The output hash in the manifest does not change, so an image left here would still match it;
  // without one the delta has to be read and its wrong hash noticed.
  fs::remove_all(mods / ".derived");
  write_text(version / "manifest.toml", conv(std::string(64, 'a')));
  PlatProcessResult bad;
  ASSERT_TRUE(plat_process_run({program.string(), "--headless", bin},
                               {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "PSX_TEST_MAX_FRAMES=30"}, 60000,
                               &bad));
  EXPECT_EQ(bad.exit_code, 6) << bad.output;
  EXPECT_NE(bad.output.find("tolvane: mod plan: conv: derived disc delta checksum failed\n"), std::string::npos)
      << bad.output;
}
