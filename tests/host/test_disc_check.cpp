// The host's disc check on the demo disc: any bootable disc passes while the
// title names no identity; the title's expected serial, image CRC and TOC
// fingerprints each refuse a disc that does not have them, with one reason;
// the netplay judgement follows the title's rules only while netplay is
// offered; a missing, damaged or gameless file is refused with one
// sentence in a player's words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "runtime/config/config_loader.h"
#include "runtime/host/host_disc_check.h"

namespace {

std::string demo_disc() {
    const char* d = std::getenv("KESTROVA_TEST_DATA");
    return std::string(d ? d : "testdata") + "/demo/demo.cue";
}

VelmorLauncherCDiscVerify check(const std::string& path) {
    VelmorLauncherCDiscVerify r;
    EXPECT_EQ(ae_disc_verify(path.c_str(), &r), 1);
    return r;
}

TEST(HostDiscCheck, TitleIdentityDecides) {
    host_disc_check_set_game(nullptr, false);
    VelmorLauncherCDiscVerify r = check(demo_disc());
    EXPECT_EQ(r.status, 1) << r.message;
    EXPECT_EQ(r.identified, 1);
    EXPECT_EQ(r.netplay_ok, 1);
    EXPECT_EQ(std::string(r.fingerprint).size(), 64u);
    EXPECT_EQ(host_disc_check_last_fingerprint(), r.fingerprint);
    const std::string fingerprint = r.fingerprint;

    struct Case {
        const char* what;
        void (*set)(TolvaneV4::GameConfig*, const std::string& fp);
        int status;
        const char* reason;  // start of the message
    } cases[] = {
        {"matching fingerprint", [](TolvaneV4::GameConfig* g, const std::string& fp) { g->required_disc_fps = {fp}; }, 1, ""},
        {"other fingerprint",
         [](TolvaneV4::GameConfig* g, const std::string&) { g->required_disc_fps = {std::string(64, '0')}; }, 3,
         "Disc TOC fingerprint does not match"},
        {"other serial", [](TolvaneV4::GameConfig* g, const std::string&) { g->id = "SLUS-99999"; }, 3,
         "This is not the disc Demo needs: its serial SLUS-99999"},
        {"other CRC",
         [](TolvaneV4::GameConfig* g, const std::string&) {
             g->has_disc_crc = true;
             g->disc_crc = 0x1234;
         },
         3, "Disc image CRC32 "},
    };
    for (const Case& c : cases) {
        TolvaneV4::GameConfig g;
        g.name = "Demo";
        c.set(&g, fingerprint);
        host_disc_check_set_game(&g, false);
        r = check(demo_disc());
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.message;
        EXPECT_EQ(std::string(r.message).rfind(c.reason, 0), 0u) << c.what << ": " << r.message;
        if (!std::string(c.what).compare("other serial")) EXPECT_STREQ(r.serial, "SLUS-99999");  // the expected one
    }

    // Netplay rules apply only while netplay is offered.
    TolvaneV4::GameConfig g;
    g.required_tracks = 5;
    host_disc_check_set_game(&g, false);
    EXPECT_EQ(check(demo_disc()).netplay_ok, 1);
    host_disc_check_set_game(&g, true);
    r = check(demo_disc());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.netplay_ok, 0);
    EXPECT_EQ(std::string(r.message).rfind("Disc has 1 track(s); netplay requires 5", 0), 0u) << r.message;

    host_disc_check_set_game(nullptr, false);
    r = check("/nonexistent/folder/missing.cue");
    EXPECT_EQ(r.status, 3);
    EXPECT_STREQ(r.message, "This disc image was not found: missing.cue. It may have been moved or deleted.");
    VelmorLauncherCDiscVerify untouched;
    EXPECT_EQ(ae_disc_verify("", &untouched), 0);
    EXPECT_EQ(ae_disc_verify(demo_disc().c_str(), nullptr), 0);
}

// Files that are no playable disc: one sentence each, naming the file and
// not the reader's layers (a damaged CHD's reader says "CHD" twice).
TEST(HostDiscCheck, AnUnreadableDiscIsRefusedInOneSentence) {
    const std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("kestrova_disc_check_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    std::ofstream(d / "bad.chd", std::ios::binary) << std::string(5000, 'x');
    std::ofstream(d / "blank.iso", std::ios::binary) << std::string(2048 * 40, '\0');
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"bad.chd", "bad.chd cannot be read as a disc image: the file is damaged, incomplete or of another kind."},
        {"blank.iso", "blank.iso is not a PlayStation game disc that can start: no game was found on it."},
    };
    host_disc_check_set_game(nullptr, true);
    for (const Case& c : cases) {
        const VelmorLauncherCDiscVerify r = check((d / c.file).string());
        EXPECT_EQ(r.status, 3) << c.file;
        EXPECT_STREQ(r.message, c.message) << c.file;
    }
    std::filesystem::remove_all(d);
}

}  // namespace
