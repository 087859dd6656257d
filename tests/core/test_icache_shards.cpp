// Instruction-cache timing and data shards.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "runtime/core/data_shards.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_runtime.h"
#include "tests/core/core_fixture.h"

namespace fs = std::filesystem;

namespace {

// Starts each test with a booted core, empty tags and no shards. The variable is cleared before
// the reload, so a setting left by an earlier test or the shell cannot change the timings.
struct Core : ::testing::Test {
    CPUState c{};
    void SetUp() override {
        boot_core(&c);
        unsetenv("PSX_ICACHE");
        psx_icache_reload_env();
        psx_icache_reset();
        ds_reset();
    }
    // Returns the cycles one fetch costs. The first flush keeps cycles batched earlier out of the
    // difference; the second brings the fetch's own cycles into the counter.
    uint64_t fetch_cost(uint32_t addr) {
        psx_cyc_batch_flush();
        uint64_t before = psx_cycle_count;
        psx_icache_fetch(&c, addr);
        psx_cyc_batch_flush();
        return psx_cycle_count - before;
    }
};

}  // namespace

TEST_F(Core, IcacheMissRefillsFromTheWordToTheLineEnd) {
    // A miss costs 3 cycles plus one for each word filled. Offset 8 fills words 2 and 3, so 5;
    // offset 0 fills four words, so 7; offset 4 fills three, so 6.
    EXPECT_EQ(fetch_cost(0x80010008), 5u);
    // There is one tag per word, in 1024 slots picked by address bits 2 to 11. A valid tag equals
    // the fetch address, and bit 1 marks it invalid.
    EXPECT_EQ(g_psx_icache_tv[(0x80010008 >> 2) & 0x3FF], 0x80010008u);
    EXPECT_EQ(g_psx_icache_tv[(0x80010000 >> 2) & 0x3FF], 0x80010000u | 2u) << "words before the fetch stay invalid";
    EXPECT_EQ(fetch_cost(0x80010000), 7u);
    EXPECT_EQ(fetch_cost(0x8001000C), 0u);
    EXPECT_EQ(fetch_cost(0x00010004), 6u) << "another segment, same line: a different tag misses";
    EXPECT_EQ(fetch_cost(0xBFC00000), 4u);
    EXPECT_EQ(fetch_cost(0xBFC00000), 4u) << "uncached fetches pay every time";
}

TEST_F(Core, IcacheIsolatedStoresSetAndInvalidateTagsAndEnvSwitchesOff) {
    psx_icache_isc_store(0x804, 0x100, 0xF);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(g_psx_icache_tv[0x10 * 4 + i], 0x100u + 4 * i);
    EXPECT_EQ(fetch_cost(0x100), 0u);
    psx_icache_isc_store(0x802, 0x100, 0xF);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(g_psx_icache_tv[0x10 * 4 + i], (0x100u + 4 * i) | 2u);
    psx_icache_isc_store(0x004, 0x200, 0xF);  // code cache not enabled: no effect
    // 1 is what a slot holds after a reset. It is odd, so it cannot equal a word-aligned fetch
    // address.
    EXPECT_EQ(g_psx_icache_tv[0x20 * 4], 1u);

    // The variable takes effect only at the reload; after it, neither a miss nor an uncached fetch
    // costs anything.
    setenv("PSX_ICACHE", "0", 1);
    psx_icache_reload_env();
    psx_icache_reset();
    EXPECT_EQ(fetch_cost(0x80010008), 0u);
    EXPECT_EQ(fetch_cost(0xBFC00000), 0u);
    unsetenv("PSX_ICACHE");
}

TEST_F(Core, IcacheShadowCopiesRestoreLiveTags) {
    fetch_cost(0x80020000);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    // A second begin is refused while the first recording is open, so the saved tags are not
    // overwritten.
    EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
    fetch_cost(0x80030100);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    // This line was fetched after the recording began, so the replay must not see it; ending the
    // replay brings the live tag back.
    EXPECT_EQ(g_psx_icache_tv[(0x80030100 >> 2) & 0x3FF], 1u) << "replay starts from the recorded tags";
    psx_icache_shadow_replay_end();
    EXPECT_EQ(g_psx_icache_tv[(0x80030100 >> 2) & 0x3FF], 0x80030100u);
}

namespace {

// A function that reads 8 bytes at 0x80040000 and writes 4 at 0x80050000.
void run_recorded_function(CPUState* c, uint32_t key, uint32_t result) {
    // 0 means that no shard matched: the caller has to run the function itself while its accesses
    // are captured until psx_datashard_ret.
    ASSERT_EQ(psx_datashard_enter(c, key), 0);
    ASSERT_EQ(g_ds_recording, 1);
    ds_note_read(0x80040000, 4);
    ds_note_read(0x80040004, 4);
    psx_write_word(0x80050000, result);
    ds_note_write(0x80050000, 4);
    c->r[2] = result;
    psx_cyc_batch_flush();
    psx_advance_cycles(500);
    psx_datashard_ret(c);
}

fs::path shard_dir() {
    // The process id keeps test runs going on at the same time out of each other's folder.
    fs::path d = fs::temp_directory_path() / ("kestrova_ds_" + std::to_string(::getpid()));
    fs::remove_all(d);
    return d;
}

}  // namespace

TEST_F(Core, ShardRecordsReplaysAndRefusesChangedInput) {
    fs::path d = shard_dir();
    ds_init(d.string().c_str(), "GAME");
    ds_set_enabled(1);
    psx_write_word(0x80040000, 0x11111111);
    psx_write_word(0x80040004, 0x22222222);
    c.r[4] = 7;
    c.r[29] = 0x801FFF00;
    c.r[31] = 0x80012340;
    run_recorded_function(&c, 0x80030000, 0xCAFE);
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_EQ(ds_shard_count(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(d / "GAME" / "datashards"), fs::directory_iterator{}), 1);

    // Clears both results, so that only a replay can bring them back.
    psx_write_word(0x80050000, 0);
    c.r[2] = 0;
    psx_cyc_batch_flush();
    uint64_t before = psx_cycle_count;
    ASSERT_EQ(psx_datashard_enter(&c, 0x80030000), 1);
    psx_cyc_batch_flush();
    EXPECT_EQ(psx_read_word(0x80050000), 0xCAFEu);
    EXPECT_EQ(c.r[2], 0xCAFEu);
    // A replay also returns for the function: pc takes the value of r31.
    EXPECT_EQ(c.pc, 0x80012340u);
    EXPECT_GE(psx_cycle_count - before, 500u);

    // Other arguments or other input bytes run the function again.
    c.r[4] = 8;
    EXPECT_EQ(psx_datashard_enter(&c, 0x80030000), 0);
    psx_datashard_ret(&c);
    c.r[4] = 7;
    psx_write_word(0x80040004, 0x33333333);
    EXPECT_EQ(psx_datashard_enter(&c, 0x80030000), 0);
    char json[1024];
    ds_stats_json(json, sizeof json);
    // There were two misses but one verify_fail, so a miss does not always count as a failed
    // check.
    EXPECT_NE(std::string(json).find("\"verify_fail\":1"), std::string::npos) << json;

    // From the folder: the saved file replays; the same file cut short is
    // refused whole, with its reason, and nothing is replayed.
    psx_write_word(0x80040004, 0x22222222);
    // Drops the shards in memory but keeps the folder given to ds_init, so the next enter has to
    // load the file. Recording and replay must be enabled again after each reset.
    ds_reset();
    ds_set_enabled(1);
    ASSERT_EQ(psx_datashard_enter(&c, 0x80030000), 1);
    // Without this second reset the shard just loaded could replay from memory, and the shortened
    // file would never be read.
    ds_reset();
    ds_set_enabled(1);
    for (const auto& e : fs::directory_iterator(d / "GAME" / "datashards"))
        fs::resize_file(e.path(), fs::file_size(e.path()) - 1);
    psx_write_word(0x80050000, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_datashard_enter(&c, 0x80030000), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("refused: truncated"), std::string::npos) << log;
    EXPECT_EQ(psx_read_word(0x80050000), 0u);
    ds_reset();
    fs::remove_all(d);
}

TEST_F(Core, DeviceAccessPoisonsTheCapture) {
    ds_set_enabled(1);
    c.r[29] = 0x801FFF00;
    c.r[31] = 0x80012340;
    ASSERT_EQ(psx_datashard_enter(&c, 0x80030000), 0);
    // An I/O register can read differently each time with the same memory and arguments, so a
    // capture that touches one is not kept as a shard.
    ds_note_read(0x1F801070, 4);
    psx_datashard_ret(&c);
    EXPECT_EQ(ds_shard_count(), 0u);
    char json[1024];
    ds_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"poison_mmio\":1"), std::string::npos) << json;
}

TEST(DataShardFile, DamagedFilesAreRefusedWhole) {
    DataShard s{};
    s.key = 0x80030000;
    // Ranges are pairs of flat memory offset and length, without the 0x80000000 segment; the byte
    // vectors hold as many bytes as the lengths add up to.
    s.reads = {{0x40000, 8}};
    s.read_bytes.assign(8, 0x11);
    s.writes = {{0x50000, 4}};
    s.write_bytes.assign(4, 0x22);
    s.cycles = 500;
    std::vector<uint8_t> good = ds_serialize(s);
    DataShard out{};
    std::string why;
    ASSERT_TRUE(ds_parse_file(good.data(), good.size(), &out, &why)) << why;
    EXPECT_EQ(out.reads.size(), 1u);
    EXPECT_EQ(out.write_bytes, s.write_bytes);

    // Damages a fresh copy of the good file and returns the parser's reason. "accepted" contains
    // none of the wanted texts, so a damaged file that parses fails its case.
    auto mutate = [&](auto fn) {
        std::vector<uint8_t> b = good;
        fn(b);
        DataShard o{};
        std::string w;
        bool ok = ds_parse_file(b.data(), b.size(), &o, &w);
        return ok ? std::string("accepted") : w;
    };
    auto put = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    // After the header come the read range (8 bytes), its 8 data bytes and then the write range,
    // hence the offset of 16.
    const size_t kRead0 = kDsHeaderBytes, kWrite0 = kDsHeaderBytes + 8 + 8;
    struct Case {
        const char* name;
        std::string got;
        const char* want;
    };
    // At eight bytes a range, a count of 0x40000000 would wrap to 0 in 32-bit arithmetic. The
    // write range moved to kDsFlatBytes - 2 is 4 bytes long and so ends 2 bytes past memory.
    const Case cases[] = {
        {"truncated", mutate([](auto& b) { b.pop_back(); }), "truncated"},
        {"oversized", mutate([](auto& b) { b.push_back(0); }), "oversized"},
        {"magic", mutate([](auto& b) { b[0] = 'X'; }), "magic"},
        {"huge count", mutate([&](auto& b) { put(b, 16, 0x40000000); }), "out of bounds"},
        {"outside memory", mutate([&](auto& b) { put(b, kWrite0, kDsFlatBytes - 2); }), "outside guest memory"},
        {"length mismatch", mutate([&](auto& b) { put(b, kRead0 + 4, 7); }), "add up"},
        {"header only", mutate([](auto& b) { b.resize(20); }), "shorter"},
    };
    for (const Case& c : cases) EXPECT_NE(c.got.find(c.want), std::string::npos) << c.name << ": " << c.got;

    // Overlapping ranges.
    DataShard o2 = s;
    // The ranges share 0x50002 and 0x50003. Eight data bytes match the lengths 4 + 4, so the
    // length check passes and the overlap alone is at fault.
    o2.writes = {{0x50000, 4}, {0x50002, 4}};
    o2.write_bytes.assign(8, 0x22);
    std::vector<uint8_t> ov = ds_serialize(o2);
    EXPECT_FALSE(ds_parse_file(ov.data(), ov.size(), &out, &why));
    EXPECT_NE(why.find("overlap"), std::string::npos) << why;
}
