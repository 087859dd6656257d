// The launcher's BIOS check on this host: a missing file, a file of the
// wrong size, a 512 KB image forged to a known CRC-32 with and without a
// cached stand-in module (and, without one, with and without the stand-in
// overlay toolchain and a build that can generate), an image no backend
// knows, a path taken beside the executable, and no path at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/host/host_bios_verify.h"
#include "runtime/host/host_menu.h"
#include "runtime/overlay/psx_bios_module.h"
#include "tests/overlay/bios/forge_crc.h"

namespace fs = std::filesystem;

namespace {

// A pattern image; with header, the kernel date and maker a BIOS ROM keeps
// at 0x100.
void write_image(const fs::path& p, size_t size, uint32_t crc, bool header = false) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; i++) image[i] = uint8_t(i * 13 + 5);
    if (header) {
        const uint8_t date[4] = {0x22, 0x01, 0x95, 0x19};  // 1995-01-22
        std::memcpy(&image[0x100], date, 4);
        std::memcpy(&image[0x108], "Maker", 5);
    }
    if (crc) forge_crc32(&image, crc);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(size));
}

struct Verdict {
    int usable, warning, needs_prepare;
    std::string text;
};

Verdict check(const std::string& path) {
    VelmorLauncherCBiosVerify r;
    std::memset(&r, 0x5A, sizeof r);  // the check zeroes it first
    EXPECT_EQ(ae_bios_verify(path.c_str(), &r), 1);
    EXPECT_EQ(r.bypassed, 0);
    EXPECT_LT(std::strlen(r.status_text), sizeof r.status_text);
    return {r.usable, r.warning, r.needs_prepare, r.status_text};
}

TEST(BiosVerify, VerdictsAndTexts) {
    const fs::path dir = fs::temp_directory_path() / ("kestrova_bios_verify_" + std::to_string(getpid()));
    fs::remove_all(dir);
    const fs::path exe = dir / "exe";
    fs::create_directories(exe);
    chmod(dir.c_str(), 0700);
    write_image(exe / "scph1001.bin", 524288, 0x37157331u);
    write_image(exe / "scph5501.bin", 524288, 0x8D8CB7E4u);
    write_image(dir / "other.bin", 524288, 0x12345678u, true);
    write_image(dir / "noise.bin", 524288, 0x12345678u);
    write_image(dir / "small.bin", 1000, 0);
    ae_bios_verify_set_host(exe.c_str(), false);

    EXPECT_EQ(ae_bios_verify("x", nullptr), 0);
    const struct {
        std::string path;
        Verdict want;
    } cases[] = {
        {(dir / "missing.bin").string(), {0, 0, 0, "BIOS file not found."}},
        {dir.string(), {0, 0, 0, "BIOS file not found."}},  // a folder is no file
        {(dir / "small.bin").string(), {0, 0, 0, "BIOS must be exactly 524288 bytes (got 1000). Use SCPH1001.BIN."}},
        {(dir / "other.bin").string(), {1, 1, 0, "CRC32 12345678 (this build expects SCPH-1001, CRC32 37157331)."}},
        // The same size without a BIOS header is no BIOS at all.
        {(dir / "noise.bin").string(),
         {0, 0, 0,
          "Not a PlayStation BIOS image: it has no kernel date and maker name. Choose your console's BIOS dump, or "
          "use OpenBIOS."}},
        // Known images without a module, a toolchain or a way to rebuild.
        {"scph1001.bin",
         {0, 0, 0,
          "This BIOS is not compiled into this build and cannot be added to it. Use one this build accepts, or "
          "clear the field for OpenBIOS."}},
        {"", {1, 0, 0, "Using bundled OpenBIOS."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Verdict v = check(c.path);
        EXPECT_EQ(v.usable, c.want.usable);
        EXPECT_EQ(v.warning, c.want.warning);
        EXPECT_EQ(v.needs_prepare, c.want.needs_prepare);
        EXPECT_EQ(v.text, c.want.text);
    }

    // A build that can generate and rebuild asks for that instead.
    ae_bios_verify_set_host(exe.c_str(), true);
    Verdict v = check((exe / "scph5501.bin").string());
    EXPECT_EQ(v.needs_prepare, 1);
    EXPECT_EQ(v.usable, 0);
    EXPECT_EQ(v.text, "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");

    // With the overlay toolchain beside the executable it is prepared once.
    const fs::path t = exe / "overlay_toolchain";
    fs::create_directories(t / "python");
    fs::create_directories(t / "tcc");
    fs::create_symlink("/bin/sh", t / "python" / "python");
    for (const fs::path& f : {t / "bios_module_build.py", t / "tolvane-bios", t / "tcc" / "tcc"}) std::ofstream(f) << "";
    v = check("scph1001.bin");
    EXPECT_EQ(v.needs_prepare, 1);
    EXPECT_EQ(v.usable, 0);
    EXPECT_EQ(v.text,
              "SCPH-1001 (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch.");

    // A module in the cache (a stand-in file) makes it ready.
    char cached[1400];
    ASSERT_EQ(psx_bios_module_cache_path(exe.c_str(), "SCPH1001", 0x37157331u, cached, sizeof cached), 1);
    fs::create_directories(fs::path(cached).parent_path());
    std::ofstream(cached) << "stand-in";
    v = check((exe / "scph1001.bin").string());
    EXPECT_EQ(v.usable, 1);
    EXPECT_EQ(v.needs_prepare, 0);
    EXPECT_EQ(v.warning, 0);
    EXPECT_EQ(v.text, "SCPH-1001 (CRC OK, ready).");
    // Only that image's module: the other known one still needs its own.
    EXPECT_EQ(check((exe / "scph5501.bin").string()).needs_prepare, 1);

    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(BiosVerify, TheHostsGameInformationCarriesTheCheck) {
    VelmorLauncherCGameInfo info;
    ae_fill_psx_launcher_game_info(&info);
    EXPECT_EQ(info.bios_verify, &ae_bios_verify);
    EXPECT_EQ(info.uses_bios, 1);
    EXPECT_EQ(info.bios_status, nullptr);
}

}  // namespace
