// The other consoles' peripherals and extras in temporary folders, with a
// game information that offers each group: solar texts and ranges, game
// passwords in their sidecar record or text file, transfer paks with the
// host's inspection, battery-save import and clear; and that nothing changes
// when the groups are not offered (the PlayStation host's case).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/launcher_extras.h"
#include "launcher/launcher_model.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here; the tests that need to know the difference ask fs::exists.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The folder name joins the process id and the running test's name, so tests in parallel processes
// do not share one. It has to be created inside a running test, because current_test_info() is
// null outside one.
struct ExtrasDir {
    fs::path dir;
    ExtrasDir() {
        dir = fs::temp_directory_path() / ("kestrova_extras_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~ExtrasDir() { fs::remove_all(dir); }
    std::string at(const char* name) const { return (dir / name).string(); }
};

// The inspection callback gets no user pointer, so its call count and last save path are kept in
// globals that outlive a test; a test resets the counter before it counts.
int g_inspect_calls = 0;
std::string g_inspect_save;
// Returns 0 before touching info when the ROM path contains "bad", otherwise writes a text of at
// most 63 characters: "/roms/pokemon.gb" gives "CART pokemon.gb". A null save is recorded as
// "(null)" to keep it apart from an empty path.
int fake_inspect(const char* rom, const char* save, void* info) {
    ++g_inspect_calls;
    g_inspect_save = save ? save : "(null)";
    if (std::strstr(rom, "bad")) return 0;
    std::snprintf(static_cast<char*>(info), 64, "CART %s", fs::path(rom).filename().c_str());
    return 1;
}

// A game that offers every group (an N64-like profile with paks).
std::unique_ptr<LauncherModel> offering(VelmorLauncherCGameInfo& gi) {
    // The offers are added to whatever the test already put in gi, and the init comes last. Paths
    // such as password_path must therefore be set before this call, since the model already holds
    // the password text when it returns.
    gi.title = "Extras";
    gi.platform_tag = "n64";
    gi.max_players = 4;
    gi.has_msu1 = gi.has_integer_scale = gi.has_hdpack = gi.has_zapper = gi.has_solar_sensor = 1;
    gi.has_virtual_stylus = 1;
    gi.host_binds = 1;
    gi.tpak_ports = 4;
    // The callback travels as a void pointer, so the compiler cannot check its signature;
    // fake_inspect's parameters have to be kept in step by hand.
    gi.tpak_inspect = reinterpret_cast<void*>(&fake_inspect);
    std::unique_ptr<LauncherModel> m(new LauncherModel);
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    return m;
}

TEST(Extras, SolarTextsAndRanges) {
    VelmorLauncherCGameInfo gi{};
    auto m = offering(gi);
    launcher_model_set_solar_zip(m.get(), "  90210 \t");
    EXPECT_STREQ(m->settings.solar_zip, "90210");
    launcher_model_set_solar_zip(m.get(), "12345678901234567890");
    EXPECT_STREQ(m->settings.solar_zip, "123456789012345");
    launcher_model_set_solar_zip(m.get(), nullptr);
    EXPECT_STREQ(m->settings.solar_zip, "");
    // The blanks go first and the cut to seven characters comes after: cutting "\tdeutschland "
    // first would leave "deutsc" instead of "deutsch".
    launcher_model_set_solar_country(m.get(), "\tdeutschland ");
    EXPECT_STREQ(m->settings.solar_country, "deutsch");
    struct Case {
        int in, want;
    } sun[] = {{50, 300}, {5000, 1200}, {900, 900}};
    // The full-sun value is held to 300..1200, so 50 rises to 300, 5000 drops to 1200 and 900
    // passes unchanged.
    for (const Case& c : sun) {
        launcher_model_set_solar_full_sun(m.get(), c.in);
        EXPECT_EQ(m->settings.solar_full_sun, c.want) << c.in;
    }
    launcher_model_set_solar_manual_step(m.get(), 12);
    EXPECT_EQ(m->settings.solar_manual_step, 8);
    launcher_model_set_solar_manual_step(m.get(), -3);
    EXPECT_EQ(m->settings.solar_manual_step, 0);
    launcher_model_set_solar_source(m.get(), 7);
    EXPECT_EQ(m->settings.solar_source, 1);
}

TEST(Extras, PasswordSidecarCommitsTwelveDigitsAndRejectsTheRest) {
    ExtrasDir d;
    const std::string side = d.at("game.sav");
    VelmorLauncherCGameInfo gi{};
    // The record takes a bare pointer into side's buffer, so side must outlive gi and stay
    // unmodified.
    gi.password_sidecar_path = side.c_str();
    gi.password_offset = 100;
    auto m = offering(gi);
    EXPECT_STREQ(m->password_text, "");  // no file yet

    launcher_model_password_commit(m.get(), "1234-5678-8765");
    EXPECT_STREQ(m->password_text, "1234-5678-8765");
    const std::string bytes = slurp(side);
    ASSERT_EQ(bytes.size(), 2048u);  // padded to the default minimum
    // With the record at offset 100, the signature fills bytes 100 to 107 and the check byte sits
    // at 121, which makes the record 22 bytes long.
    EXPECT_EQ(std::memcmp(bytes.data() + 100, "QZVPASS\0", 8), 0);
    EXPECT_EQ(bytes[108], 1);
    uint8_t digits[12];
    ASSERT_TRUE(lm_qzv_pass_decode(reinterpret_cast<const uint8_t*>(bytes.data() + 100), digits));
    EXPECT_EQ(digits[0], 1);
    EXPECT_EQ(digits[11], 5);
    // The check byte: first digit XOR 0x9A, then x33 XOR each further digit.
    unsigned c = 1 ^ 0x9Au;
    const uint8_t want[12] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5};
    // Worked for the first two digits: 1 XOR 0x9A is 0x9B, times 33 is 0x13FB, XOR 2 is 0x13F9,
    // and the mask leaves 0xF9 for the next round.
    for (int i = 1; i < 12; ++i) c = ((c * 33u) ^ want[i]) & 0xFFu;
    EXPECT_EQ(uint8_t(bytes[121]), uint8_t(c));

    // A 9, 11 digits, 13 digits or another character leave the file as it is.
    for (const char* bad : {"1234-5678-8769", "1234-5678-876", "1234-5678-87654", "1234-5678-876x5"}) {
        // The last of these holds twelve valid digits, so the letter alone is what refuses it. A
        // refusal leaves the shown text as well as the file at the last good password.
        launcher_model_password_commit(m.get(), bad);
        EXPECT_EQ(slurp(side), bytes) << bad;
        EXPECT_STREQ(m->password_text, "1234-5678-8765") << bad;
    }
    // Blanks, tabs and line breaks between digits are allowed.
    launcher_model_password_commit(m.get(), " 1111\t2222\r\n3333 ");
    EXPECT_STREQ(m->password_text, "1111-2222-3333");

    // A wrong check byte reads as no password.
    std::string broken = slurp(side);
    // One flipped bit in the check byte leaves the digits themselves intact, so the empty text
    // after the reload can come from the check alone.
    broken[121] = char(broken[121] ^ 1);
    std::ofstream(side, std::ios::binary | std::ios::trunc) << broken;
    launcher_model_password_reload(m.get());
    EXPECT_STREQ(m->password_text, "");
}

TEST(Extras, PasswordSidecarKeepsTheFilesOtherBytesAndGrowsOnly) {
    ExtrasDir d;
    const std::string side = d.at("big.sav");
    std::string original(4096, '\x55');
    std::ofstream(side, std::ios::binary) << original;
    VelmorLauncherCGameInfo gi{};
    gi.password_sidecar_path = side.c_str();
    gi.password_offset = -5;  // counts as 0
    auto m = offering(gi);
    launcher_model_password_commit(m.get(), "888888888888");
    const std::string now = slurp(side);
    ASSERT_EQ(now.size(), 4096u);
    // The negative offset puts the record at byte 0, where it covers bytes 0 to 21; from byte 22
    // on the old content must be unchanged. The file is already above the 2048-byte minimum, so
    // its size stays 4096.
    EXPECT_EQ(now.compare(22, std::string::npos, original, 22, std::string::npos), 0);
    EXPECT_STREQ(m->password_text, "8888-8888-8888");
}

TEST(Extras, PasswordTextFileLine) {
    ExtrasDir d;
    const std::string text = d.at("password.txt");
    std::ofstream(text) << "ABCD-EFGH\r\nsecond\n";
    VelmorLauncherCGameInfo gi{};
    gi.password_path = text.c_str();
    auto m = offering(gi);
    EXPECT_STREQ(m->password_text, "ABCD-EFGH");
    // A commit replaces the whole text file, so the old second line is gone too. The twelve-digit
    // rule of the sidecar record does not apply to this form.
    launcher_model_password_commit(m.get(), "NEW WORD");
    EXPECT_EQ(slurp(text), "NEW WORD\n");
    EXPECT_STREQ(m->password_text, "NEW WORD");
}

TEST(Extras, TransferPaksToggleInspectAndKeepTheRecordPerPort) {
    VelmorLauncherCGameInfo gi{};
    auto m = offering(gi);
    // The count is asked of the model and not taken from the offer of 4, because it is also used
    // below as the first port number that must be refused.
    const int ports = launcher_model_pak_ports(m.get());
    ASSERT_GE(ports, 2);
    g_inspect_calls = 0;
    launcher_model_set_tpak_rom(m.get(), 1, "/roms/pokemon.gb");
    EXPECT_EQ(g_inspect_calls, 1);
    EXPECT_EQ(g_inspect_save, "(null)");
    EXPECT_TRUE(m->tpak_info_valid[1]);
    EXPECT_STREQ(reinterpret_cast<const char*>(m->tpak_info[1]), "CART pokemon.gb");
    EXPECT_FALSE(m->tpak_info_valid[0]);

    // A ROM with state 0 counts as on; toggling stores -1, then 1.
    m->settings.tpak_enabled = 0;
    // The stored state is one value shared by the ports. At 0 the answer depends on whether the
    // port has a ROM: port 1 has one and is on, port 0 has none and is off.
    EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 1), 1);
    EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 0);
    launcher_model_toggle_tpak(m.get(), 1);
    EXPECT_EQ(m->settings.tpak_enabled, -1);
    launcher_model_toggle_tpak(m.get(), 1);
    EXPECT_EQ(m->settings.tpak_enabled, 1);

    // A save inspects again with the ROM; a failed inspection clears the port.
    launcher_model_set_tpak_save(m.get(), 1, "/saves/pokemon.sav");
    EXPECT_EQ(g_inspect_save, "/saves/pokemon.sav");
    // The path contains "bad", so the inspector fails for port 0, while port 1 keeps the record it
    // got earlier.
    launcher_model_set_tpak_rom(m.get(), 0, "/roms/bad.gb");
    EXPECT_FALSE(m->tpak_info_valid[0]);
    EXPECT_TRUE(m->tpak_info_valid[1]);
    launcher_model_clear_tpak(m.get(), 1);
    EXPECT_FALSE(m->tpak_info_valid[1]);
    EXPECT_STREQ(m->settings.tpak_rom[1], "");
    EXPECT_EQ(m->settings.tpak_enabled, 0);
    // Ports beyond the offer are ignored.
    const int calls = g_inspect_calls;
    launcher_model_set_tpak_rom(m.get(), ports, "/roms/x.gb");
    launcher_model_set_tpak_rom(m.get(), -1, "/roms/x.gb");
    EXPECT_EQ(g_inspect_calls, calls);
}

TEST(Extras, SramImportKeepsABackupOnlyOfAnExistingSave) {
    ExtrasDir d;
    const std::string save = d.at("game.srm"), src = d.at("other.srm");
    std::ofstream(src, std::ios::binary) << "NEWSAVE";
    VelmorLauncherCGameInfo gi{};
    gi.sram_path = save.c_str();
    auto m = offering(gi);
    launcher_model_import_sram(m.get(), src.c_str());
    EXPECT_EQ(slurp(save), "NEWSAVE");
    EXPECT_FALSE(fs::exists(save + ".bak"));
    std::ofstream(src, std::ios::binary | std::ios::trunc) << "THIRD";
    // Now a save exists, so it is copied to the .bak file before the new content replaces it;
    // after the first import there was nothing to keep.
    launcher_model_import_sram(m.get(), src.c_str());
    EXPECT_EQ(slurp(save), "THIRD");
    EXPECT_EQ(slurp(save + ".bak"), "NEWSAVE");
    // A missing source changes nothing.
    launcher_model_import_sram(m.get(), d.at("missing.srm").c_str());
    EXPECT_EQ(slurp(save), "THIRD");
    // Clearing also goes through the backup, and there is one generation of it: "THIRD" takes the
    // place of the "NEWSAVE" kept before.
    launcher_model_clear_sram(m.get());
    EXPECT_FALSE(fs::exists(save));
    EXPECT_EQ(slurp(save + ".bak"), "THIRD");
}

TEST(Extras, OfferedTogglesAndDevice) {
    VelmorLauncherCGameInfo gi{};
    auto m = offering(gi);
    EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
    launcher_model_set_audio_device(m.get(), std::string(200, 'd').c_str());
    EXPECT_EQ(std::strlen(m->settings.audio_device), 127u);
    launcher_model_toggle_msu1(m.get());
    launcher_model_toggle_integer_scale(m.get());
    launcher_model_toggle_hdpack(m.get());
    EXPECT_EQ(m->settings.msu1_enabled + m->settings.integer_scale + m->settings.hdpack_enabled, 3);
    // The light gun with host bindings: the settings record keeps 1 / -1.
    const bool mouse = m->zapper_mouse;
    launcher_model_toggle_zapper_mouse(m.get());
    EXPECT_EQ(m->settings.zapper_mouse, mouse ? -1 : 1);
    launcher_model_toggle_zapper_crosshair(m.get());
    EXPECT_EQ(m->settings.zapper_crosshair, m->zapper_crosshair ? 1 : -1);
    // A stored 0 counts as on when the stylus is offered, so the first toggle stores -1 and not 1.
    m->settings.virtual_stylus = 0;
    EXPECT_TRUE(launcher_model_virtual_stylus_enabled(m.get()));
    launcher_model_toggle_virtual_stylus(m.get());
    EXPECT_EQ(m->settings.virtual_stylus, -1);
    launcher_model_toggle_virtual_stylus(m.get());
    EXPECT_EQ(m->settings.virtual_stylus, 1);
}

TEST(Extras, WithNothingOfferedTheGatedOperationsChangeNothing) {
    ExtrasDir d;
    VelmorLauncherCGameInfo gi{};
    gi.title = "PSX";
    gi.platform_tag = "psx";
    gi.max_players = 2;
    std::unique_ptr<LauncherModel> m(new LauncherModel);
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    // The whole record is compared byte by byte, so a write to an unrelated setting shows up too.
    // Each toggle below runs once, because a second call could undo the first and hide it.
    const VelmorLauncherCSettings before = m->settings;
    launcher_model_set_solar_zip(m.get(), "12345");
    launcher_model_set_solar_country(m.get(), "us");
    launcher_model_set_solar_source(m.get(), 1);
    launcher_model_set_solar_manual_step(m.get(), 3);
    launcher_model_set_solar_full_sun(m.get(), 500);
    launcher_model_toggle_msu1(m.get());
    launcher_model_toggle_integer_scale(m.get());
    launcher_model_toggle_hdpack(m.get());
    launcher_model_toggle_zapper_mouse(m.get());
    launcher_model_toggle_zapper_crosshair(m.get());
    launcher_model_toggle_virtual_stylus(m.get());
    launcher_model_toggle_tpak(m.get(), 0);
    launcher_model_set_tpak_rom(m.get(), 0, "/roms/a.gb");
    launcher_model_password_commit(m.get(), "111122223333");
    launcher_model_import_sram(m.get(), "/etc/hostname");
    launcher_model_clear_sram(m.get());
    EXPECT_EQ(std::memcmp(&before, &m->settings, sizeof before), 0);
    EXPECT_EQ(launcher_model_pak_ports(m.get()), 0);
    EXPECT_FALSE(launcher_model_virtual_stylus_available(m.get()));
    EXPECT_FALSE(launcher_model_virtual_stylus_enabled(m.get()));
    EXPECT_TRUE(fs::is_empty(d.dir));
}

}  // namespace
