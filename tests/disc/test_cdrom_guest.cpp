// A bare-metal guest program drives the CD-ROM drive on the whole machine
// (memory map, DMA controller, interrupt controller, interpreter), booted
// headless from a disc built by the repo's disc writer: GetStat, Setmode,
// Init, GetID, GetTN/GetTD, Setloc, SeekL, ReadN with the sectors moved by
// DMA channel 3, and Pause, with the bytes checked by the guest against the
// disc's content.
#include "tests/guest_run.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(CdromGuest, BareMetalProgramReadsItsDiscThroughTheDrive) {
  std::string disc = kestrova_testdata("cdrom_disc/cdrom_disc.cue");
  if (!std::filesystem::exists(disc)) GTEST_SKIP() << "guest toolchain not installed";
  PlatProcessResult r = kestrova_run_guest(KESTROVA_PROGRAM, disc, {}, {});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("tty: DONE pass=26 fail=0"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("tty: FAIL"), std::string::npos) << r.output;
}
