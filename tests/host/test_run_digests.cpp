// Whole-run equality: every program of run_digests.h runs headless for its
// fixed number of frames and must leave the recorded picture, audio, RAM and
// cycle count behind. The programs run side by side; each difference is named
// with the value it had and the value recorded.
//
// With KESTROVA_RECORD_RUN_DIGESTS naming the table file, the runs are
// recorded instead: the file is rewritten with the values found (see
// tests/host/record_run_digests.sh).
#include "tests/host/run_digests.h"

#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_process.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Outcome of one headless run. `found` turns true only once both summary lines have been parsed
// and the frame count matches; until then `got` holds just the table's own values. `output` keeps
// the program's text so that a failed assertion can show it.
struct RunResult {
    bool found = false;
    std::string output;
    RunDigest got{};
};

// Without KESTROVA_TEST_DATA the path is relative, so it depends on the directory the test is
// started from.
std::string testdata_path(const std::string& rel) {
    const char* d = std::getenv("KESTROVA_TEST_DATA");
    return std::string(d ? d : "testdata") + "/" + rel;
}

// Each early return leaves `found` false, and the caller must test it before it uses `got`.
RunResult run_one(const RunDigest& c, const fs::path& cards, const std::vector<std::string>& extra_env = {}) {
    RunResult r;
    // Starting from the table row carries name, image, pads and frames over, which `table_row`
    // needs to write a complete row; the measured fields are overwritten below.
    r.got = c;
    std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--memcard-dir", cards.string(),
                                  testdata_path(c.image)};
    std::vector<std::string> env{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                 "PSX_TEST_MAX_FRAMES=" + std::to_string(c.frames)};
    if (c.pads[0]) env.push_back(std::string("PSX_HOLD_PADS=") + c.pads);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    PlatProcessResult p;
    // When this fails, `output` is still empty, because it is copied only afterwards.
    if (!plat_process_run(argv, env, 300000, &p)) return r;
    r.output = p.output;
    size_t at = p.output.find("tolvane: ran ");
    size_t st = p.output.find("tolvane: guest state at exit: ");
    if (at == std::string::npos || st == std::string::npos) return r;
    unsigned long long frames = 0, audio = 0, audible = 0, hash = 0, cycles = 0;
    unsigned ram = 0;
    double secs, fps, speed, hz;
    int w = 0, h = 0;
    // The four timing values depend on the speed of the host. They are read only to get past them
    // to the audio and display fields and are never compared.
    int n = std::sscanf(p.output.c_str() + at,
                        "tolvane: ran %llu frames in %lf s: %lf fps, speed %lfx of %lf Hz; audio %llu frames (%llu "
                        "audible); display %dx%d hash %llx",
                        &frames, &secs, &fps, &speed, &hz, &audio, &audible, &w, &h, &hash);
    n += std::sscanf(p.output.c_str() + st, "tolvane: guest state at exit: ram crc32 %x; cycles %llu", &ram, &cycles);
    // Ten conversions from the first line and two from the second make 12. `sscanf` stops at the
    // first mismatch, so a change in the wording of either line lowers the sum and the run counts
    // as not found. So does a run that reports 599 frames when 600 were asked for.
    if (n != 12 || frames != c.frames) return r;
    r.found = true;
    r.got.width = w;
    r.got.height = h;
    r.got.display_hash = hash;
    r.got.audio_frames = audio;
    r.got.audible_frames = audible;
    r.got.ram_crc32 = ram;
    r.got.cycles = cycles;
    return r;
}

// The values must stay in the order of the table's columns, as the row is pasted back as an
// initializer. Hashes are padded to full width: a display hash of 0x2a becomes
// 0x000000000000002aull.
std::string table_row(const RunDigest& d) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "    {\"%s\", \"%s\", \"%s\", %u, %d, %d, 0x%016" PRIx64 "ull, %" PRIu64 ", %" PRIu64
                  ", 0x%08" PRIx32 "u, %" PRIu64 "},\n",
                  d.name, d.image, d.pads, d.frames, d.width, d.height, d.display_hash, d.audio_frames,
                  d.audible_frames, d.ram_crc32, d.cycles);
    return buf;
}

// Rewrites the rows between the table's opening line and its closing brace,
// keeping everything else of the file as it is.
bool rewrite_table(const std::string& path, const std::vector<RunResult>& results, std::string* why) {
    std::ifstream in(path);
    if (!in) {
        *why = "cannot read " + path;
        return false;
    }
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    const std::string open_marker = "// name, image, pads, frames,";
    size_t head = text.find(open_marker);
    // A failed search passes npos on to the next one, so the single test of `close` covers a
    // missing header, line end or brace. Rows end in "},", which the search for "};" does not
    // match.
    size_t rows = head == std::string::npos ? head : text.find('\n', head);
    size_t close = rows == std::string::npos ? rows : text.find("};", rows);
    if (close == std::string::npos) {
        *why = path + " does not hold the table's header line and closing brace";
        return false;
    }
    std::string body;
    for (const RunResult& r : results) body += table_row(r.got);
    // `rows` is the offset of the header's line feed, so `rows + 1` keeps that line feed; the tail
    // starts at "};" itself.
    text = text.substr(0, rows + 1) + body + text.substr(close);
    if (!plat_file_replace_text(path, text, why)) return false;
    return true;
}

}  // namespace

TEST(RunDigests, ProgramsLeaveTheRecordedPictureSoundRamAndCycles) {
    // One missing image skips the whole test before anything runs, so a recording never starts
    // with an incomplete set.
    for (const RunDigest& c : kRunDigests)
        if (!fs::exists(testdata_path(c.image))) GTEST_SKIP() << "guest toolchain not installed: no " << c.image;
    fs::path cards = fs::temp_directory_path() / ("kestrova_digests_" + std::to_string(::getpid()));
    constexpr size_t kCount = sizeof kRunDigests / sizeof kRunDigests[0];
    // Sized before the threads start: each thread writes only its own elements and the vector
    // never reallocates, so no lock is needed.
    std::vector<RunResult> results(kCount);
    {
        // Four at a time: the demo runs dominate, the rest are short.
        std::vector<std::thread> pool;
        for (size_t lane = 0; lane < 4; ++lane)
            pool.emplace_back([&, lane] {
                // Index i belongs to lane i % 4, so lane 1 takes 1, 5, 9 and so on, and no program
                // runs twice.
                for (size_t i = lane; i < kCount; i += 4) {
                    fs::path dir = cards / kRunDigests[i].name;
                    // A memory card folder for each program keeps runs that overlap from sharing
                    // cards.
                    fs::create_directories(dir);
                    results[i] = run_one(kRunDigests[i], dir);
                }
            });
        // All lanes must end before the results are read and the card folders removed.
        for (std::thread& t : pool) t.join();
    }
    fs::remove_all(cards);

    // This has to come before recording: a failed run still holds the old recorded values in
    // `got`, and they would be written back as if measured.
    for (size_t i = 0; i < kCount; ++i)
        ASSERT_TRUE(results[i].found) << kRunDigests[i].name << ": no run summary for " << kRunDigests[i].frames
                                      << " frames\n"
                                      << results[i].output;

    // Recording returns before the comparison, since the `kRunDigests` compiled into this program
    // still holds the earlier values.
    if (const char* table = std::getenv("KESTROVA_RECORD_RUN_DIGESTS")) {
        std::string why;
        ASSERT_TRUE(rewrite_table(table, results, &why)) << why;
        std::printf("recorded %zu runs into %s\n", kCount, table);
        return;
    }

    // EXPECT rather than ASSERT, so one run reports every field that differs and the later
    // programs are still compared.
    for (size_t i = 0; i < kCount; ++i) {
        const RunDigest& want = kRunDigests[i];
        const RunDigest& got = results[i].got;
        SCOPED_TRACE(std::string(want.name) + " (" + want.image + ", " + std::to_string(want.frames) + " frames)");
        EXPECT_EQ(got.width, want.width) << "display width differs";
        EXPECT_EQ(got.height, want.height) << "display height differs";
        EXPECT_EQ(got.display_hash, want.display_hash) << "display hash differs";
        EXPECT_EQ(got.audio_frames, want.audio_frames) << "audio frame count differs";
        EXPECT_EQ(got.audible_frames, want.audible_frames) << "audible audio frame count differs";
        EXPECT_EQ(got.ram_crc32, want.ram_crc32) << "RAM CRC-32 differs";
        EXPECT_EQ(got.cycles, want.cycles) << "guest cycle count differs";
    }
}

// The precision shadow never changes what the guest sees: the GTE program and
// the demo leave the recorded picture, sound, RAM and cycles with geometry
// correction and CPU mode on.
TEST(PrecisionShadowRuns, GteProgramAndDemoLeaveTheRecordedResults) {
    fs::path cards = fs::temp_directory_path() / ("kestrova_pgxp_digests_" + std::to_string(::getpid()));
    const std::vector<std::string> env{"PSX_GEOMETRY_CORRECTION=1", "PSX_PGXP_CPU_MODE=1"};
    for (const RunDigest& want : kRunDigests) {
        const std::string name = want.name;
        if (name != "gte_rtpt" && name != "demo") continue;
        if (!fs::exists(testdata_path(want.image))) GTEST_SKIP() << "guest toolchain not installed: no " << want.image;
        SCOPED_TRACE(name);
        fs::path dir = cards / name;
        fs::create_directories(dir);
        RunResult r = run_one(want, dir, env);
        ASSERT_TRUE(r.found) << r.output;
        // Shows that the settings took effect; without this check the digests could match simply
        // because the shadow was off.
        EXPECT_NE(r.output.find("tolvane: PGXP geometry correction 1, texture correction 0, CPU mode 1"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.got.display_hash, want.display_hash) << "display hash differs";
        EXPECT_EQ(r.got.audio_frames, want.audio_frames);
        EXPECT_EQ(r.got.audible_frames, want.audible_frames);
        EXPECT_EQ(r.got.ram_crc32, want.ram_crc32) << "RAM CRC-32 differs";
        EXPECT_EQ(r.got.cycles, want.cycles) << "guest cycle count differs";
    }
    fs::remove_all(cards);
}
