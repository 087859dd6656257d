// The launcher's game media: the digests, choosing and identifying the game
// file (disc media through the host's check, cartridge media hashed against
// the build's checks and known dumps), the sidecar caches, disc sets with
// autofill, the IPS/IPS32/BPS appliers on buffers built here and the
// patched-ROM cache. Every case runs in a scratch working folder with the
// program folder moved into it, so no cache file lands beside the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_checksums.h"
#include "launcher/launcher_discs.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_rom_patch.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A fresh working folder per case, with the program folder inside it.
struct MediaTest : ::testing::Test {
    // Paths built from dir are used after SetUp has moved the process into it, so dir must be
    // absolute; a relative one would be looked up inside itself. old_cwd is what TearDown goes
    // back to.
    fs::path dir, exe_dir, old_cwd;
    // The folder is named after the running case and emptied first, so files left by an earlier
    // run cannot satisfy or break an expectation. Creating exe also creates its parent, which has
    // to exist before the working folder can move there.
    void SetUp() override {
        old_cwd = fs::current_path();
        dir = test_scratch_dir("launcher_media") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        exe_dir = dir / "exe";
        fs::create_directories(exe_dir);
        fs::current_path(dir);
        lm_set_program_folder(exe_dir.c_str());
    }
    // The working folder and the program folder belong to the whole process, so both are put back
    // here; otherwise the next case would save this case's folder as its own old_cwd.
    void TearDown() override {
        lm_set_program_folder(nullptr);
        fs::current_path(old_cwd);
    }
    // Takes a name relative to dir, which may include subfolders such as "set/Game (Disc 1).cue";
    // they are created as needed. Binary mode keeps the bytes exact for hashing. The stream is a
    // temporary that closes at the end of its statement, so the file is complete on disk before
    // the path is returned. An existing file is replaced.
    std::string write(const std::string& name, const Bytes& data) {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return p.string();
    }
    // Stores the characters without a terminating zero, so "x" makes a file of one byte.
    std::string write(const std::string& name, const std::string& text) { return write(name, Bytes(text.begin(), text.end())); }
};

// Reads in binary so a written "\n" compares exactly. A file that does not open gives an empty
// string, which fails a comparison with the expected text instead of raising an error.
std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// g is taken by value, so its address is good only during the init call, while the rosters,
// digests and strings it points at still belong to the calling case and must be kept alive there.
// A case that changes its own g or roster builds a new model to test the change. A null path
// starts without a chosen file.
std::unique_ptr<LauncherModel> model_for(VelmorLauncherCGameInfo g, const char* path = nullptr) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, path);
    return m;
}

// The smallest disc game: no host check and no disc set, so a case adds just what it tests. The
// noun "Disc" shows up in headlines such as "No Disc loaded". Sidecars are skipped so that
// building a model leaves no cfg files in the scratch folder.
VelmorLauncherCGameInfo psx_info() {
    VelmorLauncherCGameInfo g{};
    g.title = "Kestrova";
    g.platform_name = "PLAYSTATION";
    g.media_noun = "Disc";
    g.skip_sidecar_files = 1;
    return g;
}

// Sets no noun, no checks and no table of known dumps. Headlines then speak of a "ROM", and a
// readable file stays unchecked until a case supplies something to compare it with.
VelmorLauncherCGameInfo cart_info() {
    VelmorLauncherCGameInfo g{};
    g.title = "Cart Quest";
    g.platform_name = "SUPER NINTENDO";
    g.skip_sidecar_files = 1;
    return g;
}

std::string headline(const LauncherModel* m) {
    char h[64];
    launcher_model_rom_headline(m, h, sizeof h);
    return h;
}

// Twenty digest bytes become 40 hex digits, and the 41st character holds the terminator.
std::string sha1_hex(const Bytes& d) {
    uint8_t digest[20];
    char hex[41];
    velmorui_sha1_compute(d.data(), d.size(), digest);
    velmorui_sha1_hex(digest, hex);
    return hex;
}

// Each snprintf writes two digits and a terminator that the next pass overwrites; the last
// terminator lands at hex[64], which is why the buffer holds 65 characters.
std::string sha256_hex(const Bytes& d) {
    uint8_t digest[32];
    velmorui_sha256_compute(d.data(), d.size(), digest);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// ---- Digests ------------------------------------------------------------------------------

TEST(LauncherDigests, PublishedVectorsAndPaddingBoundaries) {
    // SHA-1 and SHA-256 pad a message with one marker byte and an 8-byte length to fill 64-byte
    // blocks. 55 bytes is the longest message that fits in one block (55 + 1 + 8 = 64), 56 spills
    // the padding into a second, and 63, 64 and 65 sit around the block edge itself.
    struct Case {
        int n;  // 3 is "abc", others that many 'a'
        uint32_t crc;
        const char* sha1;
        const char* sha256;
    } cases[] = {
        {0, 0x00000000, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {3, 0x352441C2, "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {55, 0xAADFE34E, "c1c8bbdc22796e28c0e15163d20899b65621d65a",
         "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {56, 0x79790D37, "c2db330f6083854c99d4b5bfb6e8f29f201be699",
         "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {63, 0x6824C5DE, "03f09f5b158a7a8cdad920bddc29b81c18a551f5",
         "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {64, 0x89B46555, "0098ba824b5c16427bd7a1122a5a442a25ec644d",
         "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {65, 0xF33FAF5D, "11655326c708d70319be2610e8a57d9a5b959d3b",
         "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    };
    for (const Case& c : cases) {
        const Bytes d = c.n == 3 ? Bytes{'a', 'b', 'c'} : Bytes(size_t(c.n), 'a');
        EXPECT_EQ(velmorui_crc32_compute(d.data(), d.size()), c.crc) << c.n;
        EXPECT_EQ(sha1_hex(d), c.sha1) << c.n;
        EXPECT_EQ(sha256_hex(d), c.sha256) << c.n;
    }
    // An empty vector may or may not give a null data(), so the null pointer with length zero is
    // tested outright.
    EXPECT_EQ(velmorui_crc32_compute(nullptr, 0), 0u);
}

// ---- The choice -----------------------------------------------------------------------------

TEST_F(MediaTest, EmptyPathClearsTheChoice) {
    const std::string disc = write("game.cue", "x");
    auto m = model_for(psx_info(), disc.c_str());
    ASSERT_TRUE(m->rom_set);
    for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
        // The disc is chosen again in each round; otherwise the second round would clear a choice
        // that the first had already cleared and prove nothing.
        launcher_model_set_rom(m.get(), disc.c_str());
        launcher_model_set_rom(m.get(), empty);
        EXPECT_FALSE(m->rom_set);
        EXPECT_STREQ(m->rom_display_name, "(none)");
        EXPECT_STREQ(m->rom_size_text, "--");
        EXPECT_EQ(m->rom_verdict, 0);
        EXPECT_EQ(headline(m.get()), "No Disc loaded");
        EXPECT_EQ(m->disc_status, 0);  // without a choice the identity stays cleared
    }
}

// The host's disc check: its answer is the identity; an answer of 0 (it
// could not run) leaves the identity cleared, never accepted; a host
// without a check gets the placeholder.
int g_verify_calls = 0;
// The check is a plain function pointer with nowhere to carry state, so these globals steer it.
// They outlive a case, so a case that uses the check sets the result and the hand-off before it
// builds a model.
int g_verify_result = 1;
int g_verify_handoff = 0;
// The call is counted before the early return, so a check that could not run still counts, and in
// that case out is left untouched. Status 3 goes to a path with "bad" anywhere in it, folders
// included, so folder and case names must not contain that word by accident.
int fake_verify(const char* path, VelmorLauncherCDiscVerify* out) {
    ++g_verify_calls;
    if (!g_verify_result) return 0;
    std::snprintf(out->serial, sizeof out->serial, "SLUS-00001");
    std::snprintf(out->region, sizeof out->region, "NTSC-U");
    out->identified = 1;
    out->status = std::strstr(path, "bad") ? 3 : 1;
    out->netplay_ok = 1;
    std::snprintf(out->message, sizeof out->message, "checked %s", path);
    out->regional_handoff = g_verify_handoff;
    return 1;
}

TEST_F(MediaTest, DiscIdentityFromTheHostCheck) {
    const std::string good = write("good.cue", "x"), bad = write("bad.cue", "x");
    VelmorLauncherCGameInfo g = psx_info();
    g.disc_verify = fake_verify;
    g_verify_result = 1;
    g_verify_handoff = 0;
    auto m = model_for(g, good.c_str());
    EXPECT_EQ(m->disc_status, 1);
    EXPECT_STREQ(m->disc_serial, "SLUS-00001");
    EXPECT_EQ(m->rom_verdict, 0);  // discs are not hashed
    // The headline does not follow the host's answer: it still reads "not recognized" while
    // disc_status is 1, because the hash verdict stays 0 for a disc.
    EXPECT_EQ(headline(m.get()), "Disc not recognized");
    launcher_model_set_rom(m.get(), bad.c_str());
    EXPECT_EQ(m->disc_status, 3);
    // The model holds status 3 from bad.cue and a serial at this point. The next choice must wipe
    // both before asking the host, or the old identity would be shown for a disc that was not
    // checked.
    g_verify_result = 0;
    launcher_model_set_rom(m.get(), good.c_str());
    EXPECT_EQ(m->disc_status, 0) << "a check that could not run must not accept the disc";
    EXPECT_FALSE(m->disc_identified);
    EXPECT_STREQ(m->disc_serial, "");

    g.disc_verify = nullptr;
    // The placeholder takes its region from the game's region_name, which is set here so that
    // "PAL" cannot be mistaken for the check's "NTSC-U".
    g.region_name = "PAL";
    auto p = model_for(g, good.c_str());
    EXPECT_EQ(p->disc_status, 1);
    EXPECT_STREQ(p->disc_serial, "GAME-00003");
    EXPECT_STREQ(p->disc_region, "PAL");
}

TEST_F(MediaTest, LockedChoiceIgnoresAnotherFileAndRechecksItsOwn) {
    const std::string mine = write("mine.cue", "x"), other = write("other.cue", "y");
    VelmorLauncherCGameInfo g = psx_info();
    g.disc_verify = fake_verify;
    g.disc_selection_locked = 1;
    g_verify_result = 1;
    g_verify_handoff = 0;
    auto m = model_for(g, mine.c_str());
    ASSERT_TRUE(m->disc_selection_locked);
    // The whole model is copied and later compared byte by byte, so a refused choice may not alter
    // a single field, not even a status text. This relies on the model being plain data that
    // memcmp can compare.
    const LauncherModel before = *m;
    // Building the model already ran the check on the first path, so the count starts again here
    // and covers just the calls below.
    g_verify_calls = 0;
    launcher_model_set_rom(m.get(), other.c_str());
    launcher_model_set_rom(m.get(), nullptr);
    EXPECT_EQ(g_verify_calls, 0);
    EXPECT_EQ(std::memcmp(&before, m.get(), sizeof before), 0);
    // The argument is the model's own rom_path buffer, so the call has to cope with a source that
    // overlaps the field it writes; the last expectation shows the path comes through intact.
    launcher_model_set_rom(m.get(), m->rom_path);  // the same path passes and is checked again
    EXPECT_EQ(g_verify_calls, 1);
    EXPECT_STREQ(m->rom_path, mine.c_str());
}

TEST_F(MediaTest, RegionalHandOffClosesTheLauncher) {
    const std::string disc = write("other_region.cue", "x");
    VelmorLauncherCGameInfo g = psx_info();
    g.disc_verify = fake_verify;
    g_verify_result = 1;
    // The hand-off is raised just while the model is built, since the check runs during init, and
    // lowered straight after so that later cases do not inherit it.
    g_verify_handoff = 1;
    auto m = model_for(g, disc.c_str());
    g_verify_handoff = 0;
    EXPECT_TRUE(m->regional_handoff);
    EXPECT_EQ(m->exit_action, kLauncherExitQuit);
    EXPECT_EQ(m->disc_status, 1);  // accepted, and still handed off
}

TEST_F(MediaTest, SparseImageOverTwoGiBMeasuresRight) {
    const fs::path p = dir / "big.bin";
    std::ofstream(p).close();
    // The size needs more than 32 bits: cut to 32 bits it would read as 1 GiB + 1.5 MiB, or
    // 1025.50 MB. The right sum is 5 * 1024 + 1.5 = 5121.5 MB, and times 8 that is 40972 Mbit. A
    // disc game is used because discs are not hashed, so the 5 GiB are not read.
    fs::resize_file(p, (uint64_t(5) << 30) + (uint64_t(3) << 19));  // 5 GiB + 1.5 MiB, no blocks written
    auto m = model_for(psx_info(), p.c_str());
    EXPECT_STREQ(m->rom_size_text, "5121.50 MB (40972 Mbit)");
}

TEST_F(MediaTest, SkippedSidecarsWriteAndDeleteNothing) {
    const std::string disc = write("game.cue", "x");
    // An old bios.cfg is placed in both the working folder and the program folder, because the
    // sidecar code keeps a copy in each and a deletion in either place must be noticed.
    for (const fs::path& f : {dir / "bios.cfg", exe_dir / "bios.cfg"}) std::ofstream(f) << "old\n";
    auto m = model_for(psx_info(), disc.c_str());
    lm_persist_setup_sidecars(m.get());  // no BIOS chosen: bios.cfg would be deleted
    EXPECT_FALSE(fs::exists(dir / "rom.cfg"));
    EXPECT_FALSE(fs::exists(exe_dir / "disc.cfg"));
    EXPECT_EQ(read_text(dir / "bios.cfg"), "old\n");
    EXPECT_EQ(read_text(exe_dir / "bios.cfg"), "old\n");

    // The same model with the flag lowered shows that the flag alone held the writes back: now
    // both folders get rom.cfg and disc.cfg, each one line with the chosen path, and the stale
    // bios.cfg goes.
    m->skip_sidecar_files = false;
    lm_persist_setup_sidecars(m.get());
    for (const fs::path& d : {dir, exe_dir}) {
        EXPECT_EQ(read_text(d / "rom.cfg"), disc + "\n");
        EXPECT_EQ(read_text(d / "disc.cfg"), disc + "\n");
        EXPECT_FALSE(fs::exists(d / "bios.cfg"));
    }
    // Reading the cache back must drop the newline that was written after the path, or the result
    // would not name an existing file.
    char cached[1024];
    ASSERT_TRUE(lm_try_cached_rom_name("rom.cfg", cached, sizeof cached));
    EXPECT_EQ(std::string(cached), disc);
}

// ---- Cartridge identification ---------------------------------------------------------------

// A cartridge game whose build checks the CRC-32 of the hashed data.
TEST_F(MediaTest, HeaderSkipsHashTheGameData) {
    Bytes body(1024, 0x5A);
    // Varied bytes make the position matter: with one repeated value, a hash of the right length
    // taken from the wrong offset would still match.
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 7);
    Bytes copier(512 + body.size(), 0xEE);  // 1536 bytes: size % 1024 == 512
    std::copy(body.begin(), body.end(), copier.begin() + 512);
    // The first four bytes are the iNES signature and the header is 16 bytes long. The file is
    // sized so that the 512-byte copier rule would fit as well, so the signature has to win: 16
    // bytes are skipped, not 512.
    Bytes ines{'N', 'E', 'S', 0x1A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bytes ines_body(496 + 1024, 0x33);  // 16 + 1520 = 1536 bytes, also size % 1024 == 512
    Bytes ines_file = ines;
    ines_file.insert(ines_file.end(), ines_body.begin(), ines_body.end());
    struct Case {
        const char* name;
        Bytes file, hashed;
    } cases[] = {{"copier.sfc", copier, body}, {"ines.nes", ines_file, ines_body}, {"plain.sfc", body, body}};
    // The expected CRC-32 is taken from the data without its header, so hashing the file from its
    // first byte would fail for the first two entries. The plain file, 1024 bytes with no
    // remainder, must lose nothing.
    for (const Case& c : cases) {
        VelmorLauncherCGameInfo g = cart_info();
        g.rom_crc32 = velmorui_crc32_compute(c.hashed.data(), c.hashed.size());
        g.rom_crc32_set = 1;
        // The string returned by write lives until the end of this statement, so its c_str() is
        // good for the whole of model_for.
        auto m = model_for(g, write(c.name, c.file).c_str());
        EXPECT_EQ(m->rom_verdict, kRomVerdictVerified) << c.name;
        EXPECT_TRUE(m->rom_crc_match) << c.name;
        EXPECT_EQ(std::string(m->rom_sha1_text), sha1_hex(c.hashed)) << c.name;
        EXPECT_EQ(std::string(m->rom_sha256_text), sha256_hex(c.hashed)) << c.name;
        EXPECT_EQ(headline(m.get()), "ROM verified") << c.name;
    }
}

TEST_F(MediaTest, ZipArchiveNamesItsKindAndTheNounTwice) {
    VelmorLauncherCGameInfo g = cart_info();
    // A check the file cannot meet is given on purpose: the archive verdict must come before the
    // mismatch, so the player is told to extract the file rather than that the dump is wrong.
    g.rom_crc32 = 0x12345678;
    g.rom_crc32_set = 1;
    g.media_noun = "Cartridge";
    Bytes zip{'P', 'K', 3, 4, 20, 0, 0, 0};
    // Only the four signature bytes at the front mark the file as a ZIP; the rest is filler that
    // no unpacker could open, so the verdict has to come from the signature.
    zip.resize(300, 0);
    auto m = model_for(g, write("game.zip", zip).c_str());
    EXPECT_EQ(m->rom_verdict, kRomVerdictArchive);
    EXPECT_STREQ(m->rom_verdict_detail,
                 "This is a ZIP archive, not a Cartridge. Extract it first, then select the Cartridge file that was inside.");
    EXPECT_EQ(headline(m.get()), "Archive, not a Cartridge");
}

TEST_F(MediaTest, KnownDumpsAndTheRequirement) {
    const Bytes rom(2048, 0x42);
    const std::string path = write("game.sfc", rom);
    // Lower-case hex padded to eight digits is the form in which the table of known dumps is given
    // its CRC-32 below.
    const std::string crc = [&] {
        char t[9];
        std::snprintf(t, sizeof t, "%08x", velmorui_crc32_compute(rom.data(), rom.size()));
        return std::string(t);
    }();
    // An unsupported known dump with a check given: verdict 3 with its texts.
    VelmorLauncherCRomFingerprint wrong[] = {
        {"Cart Quest (Beta)", nullptr, nullptr, nullptr, 0, "Betas crash in world 2."},
        {"Cart Quest (USA)", "aa11", nullptr, nullptr, 1, nullptr},
    };
    // The table stores a pointer, so the digest needs a named string that lives as long as the
    // models built from it.
    const std::string rom_sha1 = sha1_hex(rom);
    wrong[0].sha1 = rom_sha1.c_str();
    VelmorLauncherCGameInfo g = cart_info();
    // The dump does not have this CRC-32, so the check fails and the table's first entry, matched
    // by SHA-1, only explains which wrong file it is.
    g.rom_crc32 = 0x1;
    g.rom_crc32_set = 1;
    g.rom_fingerprints = wrong;
    g.rom_fingerprint_count = 2;
    g.rom_verdict_note = "See the manual.";
    auto m = model_for(g, path.c_str());
    EXPECT_EQ(m->rom_verdict, kRomVerdictWrong);
    EXPECT_STREQ(m->rom_identified_as, "Cart Quest (Beta)");
    // The text is put together in a fixed order: what the file is, what the game needs (taken from
    // the supported entry), the note of the matched dump, then the game's own note.
    EXPECT_STREQ(m->rom_verdict_detail,
                 "This is Cart Quest (Beta). Cart Quest needs Cart Quest (USA) (SHA-256 aa11). Betas crash in world 2. "
                 "See the manual.");
    EXPECT_EQ(headline(m.get()), "Wrong ROM");
    char report[2048];
    launcher_model_rom_report(m.get(), report, sizeof report);
    EXPECT_NE(std::string(report).find("Identified as: Cart Quest (Beta)\nRequired: Cart Quest (USA) (SHA-256 aa11)\n"),
              std::string::npos)
        << report;

    // Two matching dumps: the first wins unless only the later is supported.
    VelmorLauncherCRomFingerprint two[] = {{"First", nullptr, nullptr, crc.c_str(), 0, nullptr},
                                           {"Second", nullptr, nullptr, crc.c_str(), 1, nullptr}};
    // No check is given here, so the verdict rests on the table alone: a match with a supported
    // entry is enough for verified.
    g = cart_info();
    g.rom_fingerprints = two;
    g.rom_fingerprint_count = 2;
    m = model_for(g, path.c_str());
    EXPECT_STREQ(m->rom_identified_as, "Second");
    EXPECT_EQ(m->rom_verdict, kRomVerdictVerified);
    // g still points at this array, so changing the entry in place is enough for the next model to
    // see it.
    two[1].supported = 0;
    m = model_for(g, path.c_str());
    EXPECT_STREQ(m->rom_identified_as, "First");
    EXPECT_EQ(m->rom_verdict, kRomVerdictUnchecked);  // no checks, no supported entry

    // No checks and no table: verdict 2 for any readable file.
    m = model_for(cart_info(), path.c_str());
    EXPECT_EQ(m->rom_verdict, kRomVerdictUnchecked);
    EXPECT_EQ(headline(m.get()), "ROM not verified");

    // Two accepted SHA-256 digests and no supported dump: the requirement
    // names the first digest only.
    uint8_t accepted[2][32];
    std::memset(accepted[0], 0xAB, 32);
    std::memset(accepted[1], 0xCD, 32);
    g = cart_info();
    g.rom_sha256 = accepted;
    g.rom_sha256_count = 2;
    m = model_for(g, path.c_str());
    // With digests given and none matching, and no known dump to name the file, the verdict is
    // unknown rather than wrong, which is kept for a file that was identified.
    EXPECT_EQ(m->rom_verdict, kRomVerdictUnknown);
    char req[640];
    lm_rom_requirement(m.get(), req);
    // The byte 0xAB repeated 32 times prints as 64 digits, "ab" 32 times over; a "cd" in the text
    // would mean the second digest had leaked in.
    std::string first;
    for (int i = 0; i < 32; ++i) first += "ab";
    EXPECT_EQ(std::string(req), "the ROM it was built from (SHA-256 " + first + ")");
}

TEST_F(MediaTest, UnreadableAndEmptyFilesGiveVerdictSix) {
    auto m = model_for(cart_info(), (dir / "missing.sfc").c_str());
    EXPECT_EQ(m->rom_verdict, kRomVerdictUnreadable);
    EXPECT_STREQ(m->rom_verdict_detail, "This file could not be opened. It may have been moved or deleted.");
    m = model_for(cart_info(), (dir / "exe").c_str());  // a folder is no game file
    EXPECT_STREQ(m->rom_verdict_detail, "This file could not be opened. It may have been moved or deleted.");
    // An empty file opens, so it needs its own text: it shares the unreadable verdict with a
    // missing file but must not claim that the file was moved or deleted.
    m = model_for(cart_info(), write("empty.sfc", Bytes{}).c_str());
    EXPECT_STREQ(m->rom_verdict_detail, "This file is empty.");
    EXPECT_STREQ(m->rom_size_text, "--");
    EXPECT_EQ(headline(m.get()), "ROM unreadable");
}

// ---- Disc sets ---------------------------------------------------------------------------------

TEST_F(MediaTest, DiscSetRosterAndSelection) {
    // The gap sits in the middle on purpose. The third entry has a name, so a count of all named
    // entries would give 2, while stopping at the first unnamed one gives 1.
    VelmorLauncherCDisc roster[3] = {{1, nullptr, "Game (Disc 1).cue"}, {2, nullptr, ""}, {3, nullptr, "c.cue"}};
    VelmorLauncherCGameInfo g = psx_info();
    g.discs = roster;
    g.disc_count = 3;
    auto m = model_for(g);
    EXPECT_EQ(launcher_model_disc_count(m.get()), 1);  // the set ends at the entry without a name

    roster[1].file_name = "Game (Disc 2).cue";
    m = model_for(g);
    EXPECT_EQ(launcher_model_disc_count(m.get()), 3);
    // Index 3 is one past the end of a set of three, the first index that must be refused.
    EXPECT_EQ(launcher_model_disc_number(m.get(), 3), 0);  // bad index: neutral answers
    EXPECT_STREQ(launcher_model_disc_label(m.get(), -1), "");
    EXPECT_EQ(launcher_model_disc_selected(nullptr), -1);
}

TEST_F(MediaTest, AutofillFindsSiblingsByTheirNumber) {
    struct Case {
        // picked is set as disc 1, and the sibling must be found as disc 2 in the same folder. The
        // first three rows cover a number in brackets, one joined to the word without a space, and
        // "CD" in place of "Disc". In the last row, blindly turning "Disc 1" into "Disc 2" would
        // make "Game Disc 20.cue", a file that does exist, so the number has to be read whole.
        const char* picked;
        const char* sibling;  // created on disk; "" when the expectation is that nothing fills
        const char* expect;
    } cases[] = {
        {"Game (Disc 1).cue", "Game (Disc 2).cue", "Game (Disc 2).cue"},
        {"game_DISC1.bin", "game_DISC2.bin", "game_DISC2.bin"},
        {"Saga CD 1.cue", "Saga CD 2.cue", "Saga CD 2.cue"},
        {"Game Disc 10.cue", "Game Disc 20.cue", ""},  // "Disc 10" is not disc 1
    };
    int index = 0;
    for (const Case& c : cases) {
        // One folder a case, whose name holds no disc number of its own
        // (every occurrence in the path is replaced).
        const std::string folder = "case" + std::string(1, char('a' + index++)) + "/";
        const std::string picked = write(folder + c.picked, "x");
        const std::string sib = write(folder + c.sibling, "y");
        VelmorLauncherCDisc roster[2] = {{1, "First", "expected1.cue"}, {2, nullptr, "expected2.cue"}};
        VelmorLauncherCGameInfo g = psx_info();
        g.discs = roster;
        g.disc_count = 2;
        auto m = model_for(g);
        launcher_model_set_disc_path(m.get(), 0, picked.c_str());
        const int filled = launcher_model_autofill_sibling_discs(m.get());
        if (c.expect[0]) {
            EXPECT_EQ(filled, 1) << c.picked;
            EXPECT_EQ(std::string(launcher_model_disc_path(m.get(), 1)), sib) << c.picked;
        } else {
            // A disc that was not filled keeps the file name from its roster entry as its path.
            EXPECT_EQ(filled, 0) << c.picked;
            EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), "expected2.cue") << c.picked;
        }
    }
    // Equal disc numbers are left alone.
    const std::string a = write("same/x disc 1.cue", "x");
    // The file for disc 2 is on disk, yet no entry in the roster asks for number 2. Swapping 1 for
    // 1 would lead back to the picked file and give the same image to both entries.
    write("same/x disc 2.cue", "x");
    VelmorLauncherCDisc same[2] = {{1, nullptr, "a.cue"}, {1, nullptr, "b.cue"}};
    VelmorLauncherCGameInfo g = psx_info();
    g.discs = same;
    g.disc_count = 2;
    auto m = model_for(g);
    launcher_model_set_disc_path(m.get(), 0, a.c_str());
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);
}

TEST_F(MediaTest, DiscSetSelectionAndIdentity) {
    const std::string d1 = write("set/Game (Disc 1).cue", "x"), d2 = write("set/Game (Disc 2).cue", "x");
    VelmorLauncherCDisc roster[2] = {{1, "Disc One", "Game (Disc 1).cue"}, {2, nullptr, "Game (Disc 2).bin"}};
    VelmorLauncherCGameInfo g = psx_info();
    g.discs = roster;
    g.disc_count = 2;
    g.disc_verify = fake_verify;
    g_verify_result = 1;
    g_verify_handoff = 0;
    auto m = model_for(g);
    // Setting the image of the selected disc also makes it the launcher's chosen file, as the next
    // line shows; further down, the same call for the disc that is not selected leaves rom_path
    // alone.
    launcher_model_set_disc_path(m.get(), 0, d1.c_str());  // the disc picker's way in
    EXPECT_STREQ(m->rom_path, d1.c_str());
    EXPECT_EQ(launcher_model_disc_selected(m.get()), 0);
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 0), "Disc One");
    // An entry without a label gets one made from its disc number, not from its index.
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 1), "Disc 2");
    EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 1), "Game (Disc 2).bin");
    // A stored selection beyond the set is pulled back to the last disc when it is read: 5 becomes
    // 1 in a set of two. The value is then restored for the steps below.
    m->disc_selected = 5;
    EXPECT_EQ(launcher_model_disc_selected(m.get()), 1);
    m->disc_selected = 0;

    // Setting another disc's image leaves the verdicts and identity alone.
    launcher_model_set_rom(m.get(), d1.c_str());
    // The text is copied out because comparing the field with itself after the call would prove
    // nothing. The check writes the path into its message, so a new check on elsewhere.cue would
    // show.
    const std::string message = m->disc_message;
    launcher_model_set_disc_path(m.get(), 1, (dir / "elsewhere.cue").c_str());
    EXPECT_EQ(std::string(m->disc_message), message);
    EXPECT_STREQ(m->rom_path, d1.c_str());

    // A chosen file whose stem matches a roster entry (other folder and
    // extension) is that disc, and becomes the disc to boot.
    launcher_model_set_disc_path(m.get(), 1, "");
    launcher_model_set_rom(m.get(), (dir / "other/game (disc 2).chd").c_str());
    EXPECT_EQ(m->disc_selected, 1);
    // The settings hold the disc's number, while disc_selected holds its index: index 1 is disc 2.
    // Selecting index 0 below stores 1 and brings back the path that was set for that disc.
    EXPECT_EQ(m->settings.boot_disc_number, 2);
    launcher_model_select_disc(m.get(), 0);
    EXPECT_STREQ(m->rom_path, d1.c_str());
    EXPECT_EQ(m->settings.boot_disc_number, 1);
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 1);  // disc 2's roster name does not open here
    (void)d2;
}

// ---- ROM patches -----------------------------------------------------------------------------------

struct Applied {
    // A refused patch leaves ok at 0 and out empty.
    int ok = 0;
    Bytes out;
};

// The output buffer is allocated by the applier and belongs to the caller, who releases it with
// free. It starts as null so that the free is harmless after a refusal, and the bytes are copied
// before it is released.
Applied run_patch(const Bytes& src, const Bytes& patch) {
    Applied a;
    uint8_t* out = nullptr;
    size_t n = 0;
    a.ok = rom_patch_apply(src.data(), src.size(), patch.data(), patch.size(), &out, &n);
    if (a.ok) a.out.assign(out, out + n);
    std::free(out);
    return a;
}

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
void put(Bytes* b, std::initializer_list<uint8_t> v) { b->insert(b->end(), v); }

TEST(LauncherRomPatch, IpsRecordsRunsAndIps32) {
    const Bytes src{1, 2, 3, 4};
    Bytes patch = bytes("PATCH");
    // One record: a 3-byte offset of 0x10, a 2-byte size of 2, then the data, high bytes first. It
    // writes at 16 and 17, past the end of the 4-byte source, so the output grows to 18 bytes.
    put(&patch, {0x00, 0x00, 0x10, 0x00, 0x02, 0xAA, 0xBB});
    Bytes with_eof = patch;
    put(&with_eof, {'E', 'O', 'F'});
    for (const Bytes& p : {with_eof, patch}) {  // the terminator may be missing after a whole record
        const Applied a = run_patch(src, p);
        ASSERT_TRUE(a.ok);
        ASSERT_EQ(a.out.size(), 18u);
        EXPECT_EQ(a.out[0], 1);
        // The gap between the old end and the record must be zeros; bytes left over in the
        // enlarged buffer would show here.
        for (int i = 4; i < 16; ++i) EXPECT_EQ(a.out[size_t(i)], 0) << i;
        EXPECT_EQ(a.out[16], 0xAA);
        EXPECT_EQ(a.out[17], 0xBB);
    }
    // A run record changes bytes 2..4 only and keeps the length.
    Bytes run = bytes("PATCH");
    // A size of zero marks a run: offset 2, size 0, a 2-byte count of 3, then the single value
    // 0xAA to repeat.
    put(&run, {0, 0, 2, 0, 0, 0, 3, 0xAA, 'E', 'O', 'F'});
    const Applied r = run_patch(Bytes(8, 0x11), run);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, (Bytes{0x11, 0x11, 0xAA, 0xAA, 0xAA, 0x11, 0x11, 0x11}));
    // IPS32 reaches above 16 MiB.
    Bytes p32 = bytes("IPS32");
    // Offsets take four bytes here and the terminator is "EEOF". The offset 0x01000005 does not
    // fit in three bytes, and one byte written there makes the output 0x1000006 bytes long.
    put(&p32, {0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x77, 'E', 'E', 'O', 'F'});
    const Applied big = run_patch(Bytes(4, 0), p32);
    ASSERT_TRUE(big.ok);
    ASSERT_EQ(big.out.size(), 0x1000006u);
    EXPECT_EQ(big.out[0x1000005], 0x77);
    EXPECT_EQ(ips_detect_format(p32.data(), p32.size()), 2);
    EXPECT_EQ(ips_detect_format(with_eof.data(), with_eof.size()), 1);
    // The four signature bytes alone settle the format, without a look at the rest of the patch.
    // Three bytes, as on the next line, are too short for any of the signatures and give 0.
    EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>("BPS1"), 4), 3);
    EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>("PAT"), 3), 0);
    EXPECT_FALSE(run_patch(src, bytes("JUNK!!!!")).ok);
}

// A BPS patch built here: numbers in the format's encoding, the footer's
// three CRC-32s.
struct Bps {
    Bytes b = bytes("BPS1");
    // Writes seven bits a byte, lowest first, with the high bit set on the last byte. 127 becomes
    // FF, and 128 becomes 00 80.
    void num(uint64_t v) {
        for (;;) {
            const uint8_t x = v & 0x7F;
            v >>= 7;
            if (v == 0) {
                b.push_back(0x80 | x);
                return;
            }
            b.push_back(x);
            // Taking one off after each continued byte gives a number a single spelling: without
            // it 128 would be written 00 81, and 00 80 would be a second way to write 0.
            --v;
        }
    }
    // The low two bits hold the command and the rest the length less one, so action(1, 2) gives 5,
    // stored as 0x85. A length of 0 would wrap around and must not be passed.
    void action(int cmd, uint64_t len) { num((len - 1) << 2 | uint64_t(cmd)); }
    // The size of the move is shifted up by one and the low bit is its sign: 5 becomes 10, -3
    // becomes 7.
    void offset(int64_t d) { num(uint64_t(d < 0 ? -d : d) << 1 | (d < 0 ? 1 : 0)); }
    // Builds the patch on a copy, so the body stays unchanged. The zero bytes of extra go before
    // the footer and are covered by the patch CRC-32, so that checksum still holds and the refusal
    // must come from reading the actions. A nonzero xor value spoils just the one stored CRC-32 it
    // belongs to.
    Bytes finish(const Bytes& src, const Bytes& target, int64_t extra = 0, uint32_t src_crc_xor = 0, uint32_t patch_crc_xor = 0) {
        Bytes out = b;
        for (int64_t i = 0; i < extra; ++i) out.push_back(0);
        auto le = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i))); };
        le(velmorui_crc32_compute(src.data(), src.size()) ^ src_crc_xor);
        le(velmorui_crc32_compute(target.data(), target.size()));
        // This must come last, because it covers everything before it, the other two CRC-32s
        // included. A spoiled source CRC-32 therefore still has a correct patch CRC-32 over it.
        le(velmorui_crc32_compute(out.data(), out.size()) ^ patch_crc_xor);
        return out;
    }
};

// Source "ABCDEFGH"; target "ABCDxyyyyFGH" from a source read, a target
// read, a target copy one byte behind (repeating) and a source copy.
Bps bps_body(uint64_t declared_source = 8) {
    Bps p;
    // The header gives the source size, the target size of 12 and a metadata length of 0. The four
    // actions add up to the target: 4 + 2 + 3 + 3 = 12.
    p.num(declared_source);
    p.num(12);
    p.num(0);
    p.action(0, 4);   // ABCD
    p.action(1, 2);   // xy
    p.b.push_back('x');
    p.b.push_back('y');
    // Six bytes are out at this point and the copy cursor moves from 0 to 5. Each byte read is the
    // one just written, so the copy has to go one byte at a time; moving the block in one go would
    // read bytes that do not exist yet.
    p.action(3, 3);   // target copy from 5 (one behind): yyy
    p.offset(5);
    // The source copy has a cursor of its own, still at 0, so 5 means position 5 in the source,
    // whatever the target copy did.
    p.action(2, 3);   // source copy from 5: FGH
    p.offset(5);
    return p;
}

TEST(LauncherRomPatch, BpsChecksAndCopies) {
    const Bytes src = bytes("ABCDEFGH"), target = bytes("ABCDxyyyyFGH");
    const Bytes good = bps_body().finish(src, target);
    Applied a = run_patch(src, good);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.out, target);
    EXPECT_FALSE(run_patch(src, bps_body().finish(src, target, 0, 1)).ok) << "wrong source CRC-32";
    EXPECT_FALSE(run_patch(src, bps_body().finish(src, target, 0, 0, 1)).ok) << "wrong patch CRC-32";
    EXPECT_FALSE(run_patch(src, bps_body(9).finish(src, target)).ok) << "declared source size";
    EXPECT_FALSE(run_patch(src, bps_body().finish(src, target, 1)).ok) << "a trailing byte";
    // The patch itself is intact here; only the source's last byte differs, so the size check
    // passes and the source CRC-32 has to catch it.
    EXPECT_FALSE(run_patch(bytes("ABCDEFGX"), good).ok) << "another source";

    // A target copy whose cursor is the output position itself fails.
    Bps at;
    at.num(8);
    at.num(6);
    at.num(0);
    at.action(0, 4);
    // Four bytes are out and the cursor moves from 0 to 4, so the copy would begin at a byte that
    // has not been written. One step lower, at 3, it would be a valid repeating copy.
    at.action(3, 2);
    at.offset(4);
    EXPECT_FALSE(run_patch(src, at.finish(src, bytes("ABCDEF"))).ok);
}

// Every truncation of a valid patch is refused or ends at a whole record,
// and none reads past what it is given (the copy is exactly that long, so
// a sanitizer or the allocator's guard would see an overrun).
TEST(LauncherRomPatch, EveryTruncationIsRefusedOrEndsAtAWholeRecord) {
    const Bytes src = bytes("ABCDEFGH");
    Bytes ips = bytes("PATCH");
    // Record 1 writes "xy" at offset 1 and ends at byte 5 + 7 = 12 of the patch. Record 2 is a run
    // of four 'z' at offset 6 and ends at 12 + 8 = 20. The terminator brings the patch to 23
    // bytes.
    put(&ips, {0, 0, 1, 0, 2, 'x', 'y', 0, 0, 6, 0, 0, 0, 4, 'z', 'E', 'O', 'F'});
    // The first 12 bytes hold the signature and record 1, so this is "AxyDEFGH", what a patch cut
    // after that record must give.
    const Bytes whole_first = run_patch(src, Bytes(ips.begin(), ips.begin() + 12)).out;
    for (size_t n = 0; n < ips.size(); ++n) {
        const Bytes cut(ips.begin(), ips.begin() + long(n));
        const Applied a = run_patch(src, cut);
        if (!a.ok) continue;
        // At 13 and 14 one or two bytes follow record 1, too few for a 3-byte offset, and they may
        // pass as a cut terminator. From 15 a whole offset is there without the rest of its
        // record, so the patch must be refused until record 2 is complete at 20.
        EXPECT_TRUE((n >= 12 && n <= 14) || n >= 20) << n;  // after record 1 or 2, the terminator cut
        if (n >= 12 && n <= 14) {
            EXPECT_EQ(a.out, whole_first) << n;
        }
    }
    const Bytes bps = bps_body().finish(src, bytes("ABCDxyyyyFGH"));
    for (size_t n = 0; n < bps.size(); ++n) {
        // malloc(0) may return null, so one byte is asked for when the cut is empty; the length
        // passed on is still 0. BPS ends in checksums, so unlike IPS no cut of it may be accepted.
        uint8_t* exact = static_cast<uint8_t*>(std::malloc(n ? n : 1));
        std::memcpy(exact, bps.data(), n);
        uint8_t* out = nullptr;
        size_t out_n = 0;
        EXPECT_EQ(rom_patch_apply(src.data(), src.size(), exact, n, &out, &out_n), 0) << n;
        std::free(exact);
    }
}

TEST_F(MediaTest, PrepareWritesTheCacheNamedByBothDigests) {
    const Bytes rom(1024, 0x21);
    Bytes patch = bytes("PATCH");
    // One record puts 0x99 at offset 0, so just the first byte of the ROM changes.
    put(&patch, {0, 0, 0, 0, 1, 0x99, 'E', 'O', 'F'});
    const std::string patch_path = write("fix.ips", patch);
    const std::string cache = (dir / "cache").string();
    fs::create_directories(cache);
    // The cached file keeps the ROM's extension up to 12 characters with the dot: ".abcdefghijk"
    // fits, while ".abcdefghijkl" has 13 and falls back to ".rom", as does a name without an
    // extension.
    struct Case {
        const char* rom_name;
        std::string cache_dir;
        const char* ext;
    } cases[] = {{"game.sfc", cache, ".sfc"}, {"noext", cache, ".rom"}, {"game.abcdefghijkl", cache, ".rom"},
                 {"game.abcdefghijk", cache + "\\", ".abcdefghijk"}};
    const std::string rom_sha1 = sha1_hex(rom), patch_sha1 = sha1_hex(patch);
    for (const Case& c : cases) {
        VelmorLauncherCGameInfo g = cart_info();
        g.rom_crc32 = velmorui_crc32_compute(rom.data(), rom.size());
        g.rom_crc32_set = 1;
        g.has_rom_patch = 1;
        g.rom_patch_cache_dir = c.cache_dir.c_str();
        auto m = model_for(g, write(c.rom_name, rom).c_str());
        ASSERT_EQ(m->rom_verdict, 1) << c.rom_name;
        launcher_model_set_rom_patch(m.get(), patch_path.c_str());
        // Choosing a patch file also turns patching on, so no separate toggle is needed before
        // preparing.
        EXPECT_EQ(m->settings.rom_patch_enabled, 1);
        ASSERT_EQ(launcher_model_prepare_rom_patch(m.get()), 1) << m->rom_patch_status;
        // A cache folder that already ends in a backslash gets no further separator. Where a
        // backslash is an ordinary character in names, the file then lands beside the cache folder
        // under a name that begins with "cache\".
        const std::string want = c.cache_dir + (c.cache_dir.back() == '\\' ? "" : "/") + rom_sha1 + "-" + patch_sha1 + c.ext;
        EXPECT_EQ(std::string(m->rom_patch_prepared_path), want) << c.rom_name;
        EXPECT_STREQ(m->rom_patch_status, "Patch prepared and checksum-verified.");
        EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), m->rom_patch_prepared_path);
        Bytes patched = rom;
        patched[0] = 0x99;
        // The digest kept in the settings is that of the patched result, whereas the file name
        // carries the digests of the untouched ROM and of the patch.
        EXPECT_EQ(std::string(m->settings.rom_patch_sha1), sha1_hex(patched));
        EXPECT_EQ(read_text(want), std::string(patched.begin(), patched.end()));
    }
}

TEST_F(MediaTest, PrepareFailuresEachSayOneThing) {
    const Bytes rom(1024, 0x21);
    const std::string rom_path = write("game.sfc", rom);
    Bytes patch = bytes("PATCH");
    put(&patch, {0, 0, 0, 0, 1, 0x99, 'E', 'O', 'F'});
    // The bad patch has the right signature but just two bytes after it, so it is recognized as
    // IPS and then refused for want of a whole record.
    const std::string good_patch = write("fix.ips", patch), bad_patch = write("bad.ips", "PATCHxx");
    const std::string cache = (dir / "cache").string();
    fs::create_directories(cache);
    VelmorLauncherCGameInfo g = cart_info();
    g.rom_crc32 = velmorui_crc32_compute(rom.data(), rom.size());
    g.rom_crc32_set = 1;
    g.has_rom_patch = 1;
    g.rom_patch_cache_dir = cache.c_str();

    auto m = model_for(g, rom_path.c_str());
    // Without a patch file the toggle must leave patching off and say why.
    launcher_model_toggle_rom_patch(m.get());
    EXPECT_STREQ(m->rom_patch_status, "Select a patch file first.");
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 1);  // off: play on with the ROM itself
    EXPECT_STREQ(m->settings.rom_patch_source, rom_path.c_str());

    struct Case {
        const char* patch;
        const char* cache_dir;
        const char* expected_sha1;
        bool unverified;
        const char* message;
    } cases[] = {
        {good_patch.c_str(), cache.c_str(), nullptr, true, "The source ROM must verify before applying a patch."},
        {good_patch.c_str(), "", nullptr, false, "Patch file or cache directory is unavailable."},
        {(dir / "none.ips").c_str(), cache.c_str(), nullptr, false, "Could not read the source ROM or patch file."},
        {bad_patch.c_str(), cache.c_str(), nullptr, false, "Patch rejected: wrong source, invalid data, or checksum failure."},
        {good_patch.c_str(), cache.c_str(), "0000", false, "This executable was built for a different patch release."},
        {good_patch.c_str(), (dir / "no/such/folder").c_str(), nullptr, false, "Could not write the patched-ROM cache."},
        {good_patch.c_str(), (std::string(600, 'd')).c_str(), nullptr, false, "The patched-ROM cache path is too long."},
    };
    const std::string none_patch = (dir / "none.ips").string(), nowhere = (dir / "no/such/folder").string(),
                      long_dir(600, 'd');
    // The three strings named above last until the end of the case. These entries must point at
    // them before the loop reads the table, because the strings used in the table's own
    // initializer end with that statement.
    cases[2].patch = none_patch.c_str();
    cases[5].cache_dir = nowhere.c_str();
    cases[6].cache_dir = long_dir.c_str();
    for (const Case& c : cases) {
        g.rom_patch_cache_dir = c.cache_dir;
        g.rom_patch_expected_sha1 = c.expected_sha1;
        m = model_for(g, rom_path.c_str());
        // The ROM on disk does verify, so the failed verdict is forced on the finished model; it
        // has to be done before the patch is prepared.
        if (c.unverified) m->rom_verdict = 4;
        launcher_model_set_rom_patch(m.get(), c.patch);
        EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 0) << c.message;
        EXPECT_STREQ(m->rom_patch_status, c.message);
        // A failure must leave no prepared path behind, or the launcher could start a file that
        // was not made.
        EXPECT_STREQ(m->rom_patch_prepared_path, "");
    }
    EXPECT_TRUE(fs::is_empty(cache)) << "no temporary file is left behind";
}

TEST_F(MediaTest, Msu1PatchWritesBesideTheRomAndSelectsIt) {
    const Bytes rom(1024, 0x21);
    Bytes patch = bytes("PATCH");
    // One record puts 0x55 at offset 3. The value is below 0x80, so it compares equal to the char
    // that read_text returns even where char is signed.
    put(&patch, {0, 0, 3, 0, 1, 0x55, 'E', 'O', 'F'});
    const std::string patch_path = write("msu/audio.ips", patch);
    VelmorLauncherCGameInfo g = cart_info();
    g.rom_crc32 = velmorui_crc32_compute(rom.data(), rom.size());
    g.rom_crc32_set = 1;
    g.has_msu1 = 1;
    g.msu1_patch_path = patch_path.c_str();
    auto m = model_for(g, write("roms/Cart Quest.sfc", rom).c_str());
    ASSERT_TRUE(m->msu1_patch_offer);
    launcher_model_apply_msu1_patch(m.get());
    // The new name puts ".msu1" before the extension, so the original ROM is kept; the second half
    // of this case opens it again.
    const fs::path out = dir / "roms/Cart Quest.msu1.sfc";
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(read_text(out)[3], 0x55);
    EXPECT_STREQ(m->rom_path, out.c_str());
    EXPECT_TRUE(m->msu1_patch_done);
    EXPECT_FALSE(m->msu1_patch_offer);  // not offered again for the patched file

    m = model_for(g, (dir / "roms/Cart Quest.sfc").c_str());
    // Skipping also counts as done, though nothing was patched, so the offer is settled either
    // way.
    launcher_model_skip_msu1_patch(m.get());
    EXPECT_FALSE(m->msu1_patch_offer);
    EXPECT_TRUE(m->msu1_patch_done);
}

}  // namespace
