// The replacement BIOS's kernel as guest programs see it: the kernel test
// program run after the BIOS boot, with the kernel calls answered by the
// guest kernel and, with BIOS HLE on, the event calls by the host.
#include <gtest/gtest.h>

#include <string>

#include "tests/guest_run.h"

namespace {

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

TEST(BiosKernel, GuestProgramCallsTheKernelAsSdkLibrariesDo) {
  std::string exe = kestrova_testdata("guest/bios_kernel.exe");
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
  for (const char* hle : {"PSX_BIOS_HLE=0", "PSX_BIOS_HLE=1"}) {
    PlatProcessResult r = kestrova_run_guest(KESTROVA_PROGRAM, exe, {}, {hle});
    EXPECT_EQ(r.exit_code, 0) << hle << "\n" << r.output;
    EXPECT_NE(r.output.find("tty: DONE pass="), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("tty: FAIL"), std::string::npos) << r.output;
    // printf through A(3Fh), line feeds expanded to CR LF (the console drops
    // the CR).
    EXPECT_NE(r.output.find("tty: FMT [-42|7|3000000000|   42|42   |-0042|+5| 5]\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("tty: FMT [beef|BEEF|0xff|00001234|10|010|abc]\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("tty: FMT [abc|   ab|ab   |xy|Q|%|-1|   9|<NULL>]\n"), std::string::npos) << r.output;
    // An absent function reports once however often it is called.
    EXPECT_EQ(count(r.output, "tty: bios: B(5Ah) not provided\n"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "tty: bios: B(80h) not provided\n"), 1u) << r.output;
  }
}

}  // namespace
