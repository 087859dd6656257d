// The replacement BIOS's kernel as guest programs see it: the kernel test
// program run after the BIOS boot, with the kernel calls answered by the
// guest kernel and, with BIOS HLE on, the event calls by the host.
#include <gtest/gtest.h>

#include <string>

#include "tests/guest_run.h"
#include "tools/testdisc.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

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
    EXPECT_NE(r.output.find("tty: PUTS <NULL>|    T\n"), std::string::npos) << r.output;
    // An absent function reports once however often it is called.
    EXPECT_EQ(count(r.output, "tty: bios: B(5Ah) not provided\n"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "tty: bios: B(80h) not provided\n"), 1u) << r.output;
  }
}

// The A0 library's answers (number parsing, compares, memory functions,
// characters, rand) as a program gets them through the A table.
TEST(BiosKernel, LibraryFunctionsAnswerAsTheConsolesKernel) {
  std::string exe = kestrova_testdata("guest/bios_lib.exe");
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
  PlatProcessResult r = kestrova_run_guest(KESTROVA_PROGRAM, exe, {}, {});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("tty: DONE pass="), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("tty: FAIL"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("not provided"), std::string::npos) << r.output;
}

// Interrupts through the kernel's default handling change no register of
// the program they interrupt, whatever ra holds, on both interpreter paths.
TEST(BiosKernel, InterruptsLeaveEveryRegisterAsItWas) {
  std::string exe = kestrova_testdata("guest/bios_irq_regs.exe");
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
  for (const char* fast : {"PSX_INTERP_FAST=1", "PSX_INTERP_FAST=0"}) {
    PlatProcessResult r = kestrova_run_guest(KESTROVA_PROGRAM, exe, {}, {fast});
    EXPECT_EQ(r.exit_code, 0) << fast << "\n" << r.output;
    EXPECT_NE(r.output.find("tty: DONE pass="), std::string::npos) << fast << "\n" << r.output;
    EXPECT_EQ(r.output.find("tty: FAIL"), std::string::npos) << fast << "\n" << r.output;
  }
}

// A BREAK in a program reaches the kernel's handler (the interpreter hands
// it every exception), which sends it back to the runtime's fatal trap: the
// run ends with the report of the BREAK and its code, and psx_crash.txt. So
// does a jump to a misaligned address (a stray register as return address):
// the fetch faults there instead of the machine spinning at the vector.
TEST(BiosKernel, BreakAndWildJumpEndInTheRuntimesFatalTrap) {
  struct Case {
    const char* exe;
    const char* fatal;
    const char* crash;
  };
  for (const Case& c : {Case{"guest/bios_trap.exe", "FATAL: BREAK @ PC=0x8001", ", code=0x01C00"},
                        Case{"guest/bios_jump_trap.exe", "FATAL: address error (load/fetch) @ PC=0x5A5A1F1F",
                             "0x5A5A1F1F"}}) {
    std::string exe = std::filesystem::absolute(kestrova_testdata(c.exe)).string();
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    auto dir = std::filesystem::temp_directory_path() / ("kestrova_bios_trap_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    PlatProcessResult r = kestrova_run_guest(KESTROVA_PROGRAM, exe, {}, {});
    std::filesystem::current_path(here);
    EXPECT_NE(r.exit_code, 0) << c.exe << "\n" << r.output;
    EXPECT_NE(r.output.find("tty: trap: before"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("tty: trap: after"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.fatal), std::string::npos) << r.output;
    std::ifstream crash(dir / "psx_crash.txt");
    std::stringstream text;
    text << crash.rdbuf();
    EXPECT_NE(text.str().find(c.crash), std::string::npos) << c.exe << "\n" << text.str();
    std::filesystem::remove_all(dir);
  }
}

}  // namespace

namespace {

PlatProcessResult run_demo(std::vector<std::string> args, std::vector<std::string> env) {
  std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(kestrova_testdata("demo/demo.cue"));
  env.push_back("SDL_VIDEODRIVER=dummy");
  env.push_back("SDL_AUDIODRIVER=dummy");
  PlatProcessResult r;
  if (!plat_process_run(argv, env, 120000, &r)) r.exit_code = -2;
  return r;
}

const char* const kDemoStarted = "tty: kestrova demo: scene";

// The demo disc boots through the BIOS from its SYSTEM.CNF. The title
// screen takes 30 frames: with the boot skip (BIOS HLE on, both anchors
// built in) the demo is running by frame 48 (about 35), without it not yet (about 65).
TEST(BiosBoot, DemoDiscBootsFromSystemCnfAndTheBootSkipSkipsTheTitleScreen) {
  if (!std::filesystem::exists(kestrova_testdata("demo/demo.cue"))) GTEST_SKIP() << "guest toolchain not installed";
  PlatProcessResult slow = run_demo({}, {"PSX_TEST_MAX_FRAMES=48"});
  EXPECT_EQ(slow.exit_code, 0) << slow.output;
  EXPECT_NE(slow.output.find("BIOS boot (OPENBIOS) of the disc"), std::string::npos) << slow.output;
  EXPECT_EQ(slow.output.find(kDemoStarted), std::string::npos) << slow.output;
  PlatProcessResult fast = run_demo({}, {"PSX_TEST_MAX_FRAMES=48", "PSX_BIOS_HLE=1"});
  EXPECT_EQ(fast.exit_code, 0) << fast.output;
  EXPECT_EQ(fast.output.find("unavailable on OPENBIOS"), std::string::npos) << fast.output;
  EXPECT_NE(fast.output.find(kDemoStarted), std::string::npos) << fast.output;
}

// The built-in image given as a file is recognised as the built-in backend
// (anchors and all) and boots the demo disc the same way.
TEST(BiosBoot, TheRomImageAsBiosFileBootsTheDemo) {
  if (!std::filesystem::exists(KESTROVA_BIOS_ROM)) GTEST_SKIP() << "guest toolchain not installed";
  PlatProcessResult r = run_demo({"--bios", KESTROVA_BIOS_ROM}, {"PSX_TEST_MAX_FRAMES=100", "PSX_BIOS_HLE=1"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("is the OPENBIOS image"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(kDemoStarted), std::string::npos) << r.output;
}

}  // namespace

namespace {

// A disc the BIOS cannot boot (its executable's bss address is not word
// aligned, which Load refuses) leaves the "no disc" screen up; the boot is
// tried again every two seconds and the screen comes back each time.
TEST(BiosBoot, ADiscThatDoesNotBootShowsTheNoDiscScreen) {
  std::string hello = kestrova_testdata("guest/hello.exe");
  if (!std::filesystem::exists(hello)) GTEST_SKIP() << "guest toolchain not installed";
  std::ifstream in(hello, std::ios::binary);
  std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(exe.size(), 2048u);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) exe[at + i] = uint8_t(v >> (8 * i));
  };
  put32(0x28, 0x80100001u);  // bss address
  put32(0x2C, 4);            // bss size
  auto dir = std::filesystem::temp_directory_path() / ("kestrova_bios_nodisc_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  TestdiscLayout layout;
  layout.boot_name = "PSX.EXE";
  layout.files.push_back(TestdiscFile{"PSX.EXE", exe});
  std::string err;
  ASSERT_TRUE(testdisc_write(layout, dir.string(), "nodisc", &err)) << err;
  const std::string dump = (dir / "display.bin").string();
  std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", (dir / "nodisc.cue").string()};
  std::vector<std::string> env{"PSX_TEST_MAX_FRAMES=300", "PSX_TEST_DISPLAY_DUMP=" + dump, "SDL_VIDEODRIVER=dummy",
                               "SDL_AUDIODRIVER=dummy"};
  PlatProcessResult r;
  ASSERT_TRUE(plat_process_run(argv, env, 120000, &r));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("tty: hello from the guest"), std::string::npos) << r.output;
  std::ifstream d(dump, std::ios::binary);
  uint32_t head[2] = {0, 0};
  d.read(reinterpret_cast<char*>(head), sizeof head);
  ASSERT_EQ(head[0], 320u);
  ASSERT_EQ(head[1], 240u);
  std::vector<uint32_t> px(320 * 240);
  d.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size() * 4));
  const uint32_t background = px[2 * 320 + 2];
  EXPECT_EQ(background & 0xFFFFFF, 0x080810u);  // the screen's dark blue through 15 bits
  int text = 0;
  for (int y = 80; y < 150; y++)
    for (int x = 0; x < 320; x++) text += (px[size_t(y) * 320 + x] & 0xFF) > 0xC0;
  EXPECT_GT(text, 200) << "the NO DISC lines";
  std::filesystem::remove_all(dir);
}

}  // namespace
