// Programs booted through the built-in BIOS from repo-written discs call
// its device functions the way SDK libraries do: files through "cdrom:"
// and LoadExec, pads and GPU services, memory card files through "bu00:"
// checked again here in the card file, and a card with a looping chain.
#include "tests/guest_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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

// A formatted card whose one file, "LOOP", has a chain that returns to its
// first block.
std::vector<uint8_t> looping_card() {
  std::vector<uint8_t> img(131072, 0);
  auto fr = [&](int n) { return img.data() + n * 128; };
  fr(0)[0] = 'M';
  fr(0)[1] = 'C';
  for (int n = 1; n <= 15; n++) {
    fr(n)[0] = 0xA0;
    fr(n)[8] = fr(n)[9] = 0xFF;
  }
  for (int n = 16; n <= 35; n++) {
    std::fill(fr(n), fr(n) + 4, 0xFF);
    fr(n)[8] = fr(n)[9] = 0xFF;
  }
  fr(1)[0] = 0x51;
  fr(1)[5] = 0x40;  // 16 KB
  fr(1)[8] = 1;
  fr(1)[9] = 0;
  std::memcpy(fr(1) + 10, "LOOP", 4);
  fr(2)[0] = 0x52;
  fr(2)[8] = 0;
  fr(2)[9] = 0;
  for (int n = 0; n <= 35; n++) fr(n)[127] = frame_xor(fr(n));
  std::memcpy(fr(63), fr(0), 128);
  return img;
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

TEST(BiosDevGuest, CardFilesLandInTheStandardLayoutAndReadBackInASecondRun) {
  std::string disc = kestrova_testdata("bios_card_disc/bios_card_disc.cue");
  if (!std::filesystem::exists(disc)) GTEST_SKIP() << "guest toolchain not installed";
  auto dir = std::filesystem::temp_directory_path() / ("kestrova_bios_card_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<uint8_t> loop = looping_card();
  std::ofstream(dir / "card2.mcd", std::ios::binary).write((const char*)loop.data(), (std::streamsize)loop.size());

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

  std::ofstream(dir / "card2.mcd", std::ios::binary).write((const char*)loop.data(), (std::streamsize)loop.size());
  r = kestrova_run_guest(KESTROVA_PROGRAM, disc, {"--memcard-dir", dir.string()}, {});
  EXPECT_EQ(fail_lines(r.output), "") << r.output;
  EXPECT_NE(r.output.find("tty: PASS second_run"), std::string::npos) << r.output;
  EXPECT_EQ(r.exit_code, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
