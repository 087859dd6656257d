// Programs booted through the built-in BIOS from repo-written discs call
// its device functions the way SDK libraries do: files through "cdrom:"
// and LoadExec, pads and GPU services, memory card files through "bu00:"
// checked again here in the card file, and a card with a looping chain
// (which the disc writes itself: it runs the same with no card prepared).
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint8_t frame_xor(const uint8_t* f) {
  uint8_t x = 0;
  for (int i = 0; i < 127; i++) x ^= f[i];
  return x;
}

std::string fail_lines(const std::string& out) {
  std::string r;
  size_t p = 0;
  while ((p = out.find("tty: FAIL", p)) != std::string::npos) {
    size_t e = out.find('\n', p);
    r += out.substr(p, e - p) + "\n";
    p = e;
  }
  return r;
}

TEST(BiosDevGuest, CdromFilesReadByNameAndLoadExecRunsTheSecondProgram) {
  std::string disc = kestrova_testdata("bios_files_disc/bios_files_disc.cue");
  if (!std::filesystem::exists(disc)) GTEST_SKIP() << "guest toolchain not installed";
  PlatProcessResult r = kestrova_run_guest(KESTROVA_PROGRAM, disc, {}, {});
  EXPECT_EQ(fail_lines(r.output), "") << r.output;
  EXPECT_NE(r.output.find("tty: PASS parent_checks"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("tty: tty device line\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("tty: PASS child_ran\ntty: DONE pass=1 fail=0"), std::string::npos) << r.output;
  EXPECT_EQ(r.exit_code, 0);
}

// A boot program that returns stops the machine in SystemError B 38Ch (the
// BIOS neither boots it again nor shows its "no disc" screen); Exec entered
// it with the parameters 1 and 0.
TEST(BiosDevGuest, BootProgramThatReturnsEndsInSystemError) {
  std::string disc = kestrova_testdata("bios_boot_return_disc/bios_boot_return_disc.cue");
  if (!std::filesystem::exists(disc)) GTEST_SKIP() << "guest toolchain not installed";
  PlatProcessResult r = kestrova_run_guest(KESTROVA_PROGRAM, disc, {}, {"PSX_TEST_MAX_FRAMES=240"});
  EXPECT_EQ(fail_lines(r.output), "") << r.output;
  EXPECT_NE(r.output.find("tty: PASS boot_exec_param1\ntty: PASS boot_exec_param2\n"), std::string::npos) << r.output;
  const std::string line = "tty: boot program returns\n";
  const size_t at = r.output.find(line);
  ASSERT_NE(at, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("tty: bios: SystemError B 38C\n", at), std::string::npos) << r.output;
}

// A program LoadExec starts that returns, after running its stack over the
// frames its parent called LoadExec from, comes back to the kernel, which
// runs the boot program again.
TEST(BiosDevGuest, ProgramStartedByLoadExecThatReturnsRunsTheBootProgramAgain) {
  std::string disc = kestrova_testdata("bios_loadexec_disc/bios_loadexec_disc.cue");
  if (!std::filesystem::exists(disc)) GTEST_SKIP() << "guest toolchain not installed";
  PlatProcessResult r = kestrova_run_guest(KESTROVA_PROGRAM, disc, {}, {"PSX_TEST_MAX_FRAMES=240"});
  EXPECT_EQ(fail_lines(r.output), "") << r.output;
  EXPECT_NE(r.output.find("tty: parent starts the child\ntty: child returns\ntty: boot program runs again\n"),
            std::string::npos)
      << r.output;
}

TEST(BiosDevGuest, PadBuffersFillAtVBlankAndGpuServicesDraw) {
  std::string disc = kestrova_testdata("bios_pad_disc/bios_pad_disc.cue");
  if (!std::filesystem::exists(disc)) GTEST_SKIP() << "guest toolchain not installed";
  PlatProcessResult r = kestrova_run_guest(KESTROVA_PROGRAM, disc, {}, {"PSX_HOLD_PADS=BFFF,7FFF"});
  EXPECT_EQ(fail_lines(r.output), "") << r.output;
  EXPECT_NE(r.output.find("tty: DONE pass="), std::string::npos) << r.output;
  EXPECT_EQ(r.exit_code, 0);
}

// A program whose one kernel call is PAD_init2 waits for its button word:
// the kernel starts it with interrupts on, booted from a disc through
// SYSTEM.CNF and given as an executable alike, so the VBlank handler writes
// the word within two frames.
TEST(BiosDevGuest, ProgramThatOnlyCallsPadInit2SeesItsWordAtVBlank) {
  for (const char* image : {"bios_pad_wait_disc/bios_pad_wait_disc.cue", "guest/bios_pad_wait.exe"}) {
    SCOPED_TRACE(image);
    std::string path = kestrova_testdata(image);
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "guest toolchain not installed";
    PlatProcessResult r = kestrova_run_guest(KESTROVA_PROGRAM, path, {}, {"PSX_TEST_MAX_FRAMES=600"});
    EXPECT_EQ(fail_lines(r.output), "") << r.output;
    EXPECT_NE(r.output.find("tty: PASS within_two_frames"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("tty: DONE pass=4 fail=0"), std::string::npos) << r.output;
    EXPECT_EQ(r.exit_code, 0);
  }
}

// The word follows the buttons the debug server's press holds: pad 1's
// halfword in the low half with its first button byte in the upper eight
// bits; FFFFh for a pad in analog mode, a pad pulled out and the empty
// second port.
TEST(BiosDevGuest, PadInit2WordShowsPressedButtonsByteSwapped) {
  std::string exe = kestrova_testdata("guest/bios_pad_wait.exe");
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
  const int port = debug_free_port();
  ASSERT_NE(port, 0);
  auto run = std::async(std::launch::async, [&] {
    PlatProcessResult r;
    std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--debug-port", std::to_string(port), exe};
    if (!plat_process_run(argv, {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_VIDEODRIVER=dummy",
                                 "SDL_AUDIODRIVER=dummy"},
                          300000, &r))
      r.exit_code = -2;
    return r;
  });
  auto word = [&] {
    nlohmann::json j = debug_ask(port, R"({"cmd":"read_ram","addr":"0x80180000","len":4})");
    if (j.is_discarded() || !j.value("ok", false)) return 0x5A5AA5A5u;
    const std::string h = j["hex"].get<std::string>();  // little-endian bytes
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint32_t(std::stoul(h.substr(size_t(i) * 2, 2), nullptr, 16));
    return v;
  };
  // Waits (bounded) until the word reads `want`; the last value read.
  auto wait_word = [&](uint32_t want) {
    uint32_t got = word();
    for (auto until = std::chrono::steady_clock::now() + test_wait::kHang;
         got != want && std::chrono::steady_clock::now() < until; got = word())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return got;
  };
  struct Case {
    const char* name;
    const char* press;  // held until the next one
    uint32_t want;
  };
  // Buttons 0xBFEF: first byte EFh (Up), second BFh (Cross); 0xFFFE: Select.
  const Case cases[] = {
      {"digital pad, Up and Cross", R"("buttons":49135,"pad_type":0)", 0xFFFFEFBFu},
      {"digital pad, Select", R"("buttons":65534,"pad_type":0)", 0xFFFFFEFFu},
      {"analog pad", R"("buttons":49135,"pad_type":1)", 0xFFFFFFFFu},
      {"digital pad again", R"("buttons":49135,"pad_type":0)", 0xFFFFEFBFu},
      {"pad pulled out", R"("buttons":49135,"pad_type":0,"connected":0)", 0xFFFFFFFFu},
  };
  // Running, and the pad in port 1 (analog at start) gives FFFFh.
  const bool started = wait_word(0xFFFFFFFFu) == 0xFFFFFFFFu;
  EXPECT_TRUE(started) << "the word never read FFFFFFFFh";
  for (const Case& c : cases) {
    if (!started) break;
    const std::string press = std::string(R"({"cmd":"press","frames":1000000,)") + c.press + "}";
    const nlohmann::json reply = debug_ask(port, press);
    EXPECT_TRUE(!reply.is_discarded() && reply.value("ok", false)) << c.name << ": " << reply;
    EXPECT_EQ(wait_word(c.want), c.want) << c.name;
  }
  debug_ask(port, R"({"cmd":"quit"})");
  PlatProcessResult r = run.get();
  EXPECT_EQ(fail_lines(r.output), "") << r.output;
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(BiosDevGuest, CardFilesLandInTheStandardLayoutAndReadBackInASecondRun) {
  std::string disc = kestrova_testdata("bios_card_disc/bios_card_disc.cue");
  if (!std::filesystem::exists(disc)) GTEST_SKIP() << "guest toolchain not installed";
  auto dir = std::filesystem::temp_directory_path() / ("kestrova_bios_card_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  PlatProcessResult r = kestrova_run_guest(KESTROVA_PROGRAM, disc, {"--memcard-dir", dir.string()}, {});
  EXPECT_EQ(fail_lines(r.output), "") << r.output;
  EXPECT_NE(r.output.find("tty: PASS first_run"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("tty: PASS looping_chain_open_fails"), std::string::npos) << r.output;
  EXPECT_EQ(r.exit_code, 0);

  // The card file as other card tools read it. Block 1 held the renamed
  // file, now erased; KEEP has blocks 2 and 3.
  std::vector<uint8_t> card = read_file(dir / "card1.mcd");
  ASSERT_EQ(card.size(), 131072u);
  const uint8_t* f = card.data();
  EXPECT_EQ(f[0], 'M');
  EXPECT_EQ(f[1], 'C');
  for (int n = 1; n <= 15; n++) EXPECT_EQ(f[n * 128 + 127], frame_xor(f + n * 128)) << "frame " << n;
  EXPECT_EQ(f[1 * 128], 0xA1);  // erased first-or-only block
  const uint8_t* k1 = f + 2 * 128;
  const uint8_t* k2 = f + 3 * 128;
  EXPECT_EQ(k1[0], 0x51);
  EXPECT_EQ(k1[4] | k1[5] << 8 | k1[6] << 16, 0x4000);
  EXPECT_EQ(k1[8] | k1[9] << 8, 2);  // next block: number 3, stored minus one
  EXPECT_EQ(std::string((const char*)k1 + 10), "KEEP");
  EXPECT_EQ(k2[0], 0x53);
  EXPECT_EQ(k2[8] | k2[9] << 8, 0xFFFF);
  EXPECT_EQ(k2[10], 0);
  for (int i = 0; i < 128; i++) {
    EXPECT_EQ(card[2 * 8192 + i], (uint8_t)(0x80 + i * 7)) << i;
    EXPECT_EQ(card[3 * 8192 + i], (uint8_t)(0x80 + (128 + i) * 7)) << i;
  }
  for (int n = 4; n <= 15; n++) EXPECT_EQ(f[n * 128], 0xA0) << "frame " << n;
  // Card 2, formatted: the standard empty block 0.
  std::vector<uint8_t> card2 = read_file(dir / "card2.mcd");
  ASSERT_EQ(card2.size(), 131072u);
  EXPECT_EQ(card2[0], 'M');
  EXPECT_EQ(card2[1], 'C');
  EXPECT_EQ(card2[127], 0x0E);
  for (int n = 1; n <= 15; n++) {
    EXPECT_EQ(card2[n * 128], 0xA0) << "frame " << n;
    EXPECT_EQ(card2[n * 128 + 8], 0xFF) << "frame " << n;
    EXPECT_EQ(card2[n * 128 + 127], frame_xor(card2.data() + n * 128)) << "frame " << n;
  }
  for (int n = 16; n <= 35; n++) EXPECT_EQ(card2[n * 128], 0xFF) << "frame " << n;
  EXPECT_TRUE(std::equal(card2.begin() + 63 * 128, card2.begin() + 64 * 128, card2.begin()));

  r = kestrova_run_guest(KESTROVA_PROGRAM, disc, {"--memcard-dir", dir.string()}, {});
  EXPECT_EQ(fail_lines(r.output), "") << r.output;
  EXPECT_NE(r.output.find("tty: PASS second_run"), std::string::npos) << r.output;
  EXPECT_EQ(r.exit_code, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
