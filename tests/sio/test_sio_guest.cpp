// The serial port driven by a guest program through the interpreter: pad
// polls with ACK interrupts, analog to digital switching, card sectors.
#include "tests/guest_run.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(SioGuest, PadPollsAndCardSectorsThroughTheRegisters) {
    std::string exe = kestrova_testdata("guest/sio.exe");
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    auto dir = std::filesystem::temp_directory_path() / ("kestrova_sio_guest_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    PlatProcessResult r =
        kestrova_run_guest(KESTROVA_PROGRAM, exe, {"--memcard-dir", dir.string()}, {"PSX_HOLD_PADS=BFFF"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("DONE pass="), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("tty: FAIL"), std::string::npos) << r.output;
    std::filesystem::remove_all(dir);
}
