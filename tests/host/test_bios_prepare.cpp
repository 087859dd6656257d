// The launcher's BIOS preparation on this host: a 512 KB image forged to a
// known CRC-32, an executable folder without and then with the stand-in
// overlay toolchain (the system shell as its interpreter, the stand-in build
// script and module of tests/overlay/bios), and the texts and progress the
// launcher's job receives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/host/host_bios_prepare.h"
#include "runtime/overlay/psx_bios_module.h"
#include "tests/overlay/bios/forge_crc.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::pair<float, std::string>> g_steps;
void record(void* user, float f, const char* text) {
    EXPECT_EQ(user, &g_steps);
    g_steps.emplace_back(f, text ? text : "");
}

// Registered BIOS backends stay for the process: one test walks the cases in order.
TEST(BiosPrepare, RefusesWithoutToolchainThenBuildsTheModuleOnceAndReportsReady) {
    const fs::path dir = fs::temp_directory_path() / ("kestrova_bios_prepare_" + std::to_string(getpid()));
    fs::remove_all(dir);
    const fs::path exe = dir / "exe";
    fs::create_directories(exe);
    chmod(dir.c_str(), 0700);
    std::vector<uint8_t> image(524288);
    for (size_t i = 0; i < image.size(); i++) image[i] = uint8_t(i * 7);
    forge_crc32(&image, 0x37157331u);
    std::ofstream(exe / "scph1001.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

    VelmorLauncherCGameInfo info{};
    ae_fill_bios_prepare_group(&info, exe.c_str());
    ASSERT_EQ(info.bios_prepare, &ae_bios_prepare);
    EXPECT_STREQ(info.bios_prepare_button, "Prepare BIOS");
    EXPECT_STREQ(info.bios_prepare_done, "BIOS ready — continue to the launcher.");

    char msg[256];
    EXPECT_EQ(ae_bios_prepare(&g_steps, "", record, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "No BIOS selected.");
    // A relative path is taken beside the executable; no toolchain is there.
    EXPECT_EQ(ae_bios_prepare(&g_steps, "scph1001.bin", record, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "no overlay toolchain beside the executable (or no compiler)");

    const fs::path t = exe / "overlay_toolchain";
    fs::create_directories(t / "python");
    fs::create_directories(t / "tcc");
    fs::create_symlink("/bin/sh", t / "python" / "python");
    fs::copy_file(std::string(KESTROVA_SOURCE_DIR) + "/tests/overlay/bios/standin_bios_build.sh",
                  t / "bios_module_build.py");
    std::ofstream(t / "tolvane-bios") << "";
    std::ofstream(t / "tcc" / "tcc") << "";
    setenv("STANDIN_BIOS_MODULE", (std::string(KESTROVA_STANDIN_DIR) + "/standin_bios_module.so").c_str(), 1);

    g_steps.clear();
    testing::internal::CaptureStdout();
    const int ok = ae_bios_prepare(&g_steps, "scph1001.bin", record, msg, sizeof msg);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, 1) << msg;
    EXPECT_STREQ(msg, "");
    ASSERT_FALSE(g_steps.empty());
    EXPECT_GT(g_steps.size(), 1u) << "the build's own progress reaches the launcher";
    EXPECT_FLOAT_EQ(g_steps.back().first, 1.0f);
    EXPECT_EQ(g_steps.back().second, "BIOS ready.");
    EXPECT_EQ(psx_bios_module_is_cached((exe / "scph1001.bin").c_str(), exe.c_str()), 1);
    // Null callbacks are fine.
    EXPECT_EQ(ae_bios_prepare(nullptr, (exe / "scph1001.bin").c_str(), nullptr, msg, sizeof msg), 1);
    ae_bios_prepare_progress(nullptr, 0.5f, "nobody");
    unsetenv("STANDIN_BIOS_MODULE");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
