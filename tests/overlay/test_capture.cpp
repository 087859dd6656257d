// Overlay capture over the machine core with the empty image: the snapshot
// JSON of synthetic execution records, the capture file, its history folder
// and addendum, the DMA hooks and the autocapture tick's gates. Capture
// lives for the process, so each case is its own test (CTest runs each in a
// process of its own).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/checksum/crc32.h"
#include "runtime/checksum/fnv1a.h"
#include "runtime/core/core_hooks.h"
#include "runtime/core/dma.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/overlay/autocompile.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/overlay_capture.h"
#include "tests/core/core_fixture.h"
#include "tests/debug/debug_client.h"
#include "tests/wait_until.h"

namespace fs = std::filesystem;

namespace {

void set_bit(uint32_t* b, uint32_t word) { b[word >> 5] |= 1u << (word & 31); }

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

uint64_t g_now = 100000;
uint64_t fake_now() { return g_now; }

struct Capture : ::testing::Test {
  CPUState c{};
  fs::path dir;
  void SetUp() override {
    boot_core(&c);
    dir = fs::temp_directory_path() / ("kestrova_capture_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(overlay_capture_set_path((dir / "overlay_captures.json").c_str()), 1);
    overlay_capture_set_enabled(1);
    overlay_capture_test_set_clock(fake_now);
  }
  void TearDown() override {
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static std::string json(uint32_t start, uint32_t end, int extend) {
    char* out = nullptr;
    const size_t n = overlay_capture_snapshot_json(start, end, extend, &out);
    std::string s(out, n);
    free(out);
    return s;
  }
  // A CD-ROM DMA after the title proper started: capture becomes active.
  static void activate() {
    g_fntrace_game_started = 1;
    const uint8_t b[4] = {1, 2, 3, 4};
    overlay_capture_on_dma(0x80180000u, 4, b);
  }
};

TEST_F(Capture, TheSnapshotJsonOfSyntheticRecordsAndOfNone) {
  EXPECT_EQ(json(0, g_psx_ram_size, 0), "[\n\n]\n");
  uint8_t* ram = memory_get_ram_ptr();
  memcpy(ram + 0x100000, "Man", 3);
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x100000 / 4);
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x100010 / 4);
  set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x100000 / 4);
  set_bit(g_dirty_ram_dispatch_seg_bitmap[1], 0x100000 / 4);
  set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x100010 / 4);
  set_bit(g_dirty_ram_dispatch_seg_bitmap[0], 0x100010 / 4);
  std::string b64 = "TWFu";
  for (int i = 0; i < 1365; i++) b64 += "AAAA";
  b64 += "AAA=";  // 4100 bytes: the page and the guard word
  const std::string want =
      "[\n  {\n    \"schema\": \"tolvane overlay capture v3\",\n    \"load_addr\": \"0x80100000\",\n"
      "    \"size\": 4100,\n    \"guard_bytes\": 4,\n    \"bytes_b64\": \"" +
      b64 +
      "\",\n    \"executed_pcs\": [\"0x80100000\", \"0x80100010\"],\n"
      "    \"dispatch_entry_pcs\": [\"0x80100000\", \"0x80100010\"],\n"
      "    \"dispatch_entry_segments\": {\"kuseg\": [\"0x00100010\"], \"kseg0\": [\"0x80100000\"], \"kseg1\": []},\n"
      "    \"function_entry_pcs\": [],\n    \"seeds\": [\"0x80100000\", \"0x80100010\"]\n  }\n]\n";
  EXPECT_EQ(json(0, g_psx_ram_size, 0), want);
  // Extended by a page each side, the same window; a range elsewhere has none.
  EXPECT_EQ(json(0x101000, 0x102000, 1), want);
  EXPECT_EQ(json(0x102000, 0x103000, 1), "[\n\n]\n");
  // A window at the end of RAM has no guard word; two runs are two windows.
  set_bit(g_dirty_ram_exec_pc_bitmap, (g_psx_ram_size - 4) / 4);
  const nlohmann::json j = nlohmann::json::parse(json(0, g_psx_ram_size, 0));
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[1]["load_addr"], "0x801FF000");
  EXPECT_EQ(j[1]["size"], 4096);
  EXPECT_EQ(j[1]["guard_bytes"], 0);
  EXPECT_EQ(j[1]["executed_pcs"], nlohmann::json::parse("[\"0x801FFFFC\"]"));
}

TEST_F(Capture, HistoryKeepsOneFilePerContentAndOlderSnapshotsNeverReplaceTheCaptureFile) {
  overlay_capture_configure_history(1, nullptr, "GAME 1.0");
  const fs::path hist = dir / "overlay_captures.json.d", add = dir / "overlay_captures.addendum.jsonl";
  const std::string a = "[\n\n]\n", b = "[\n  {}\n]\n";
  const uint64_t sa = fnv1a64(0x14650FB0739D0383ull, a.data(), a.size());
  char name[64];
  snprintf(name, sizeof name, "%016llX.json", (unsigned long long)sa);
  EXPECT_EQ(overlay_capture_test_commit(a.c_str(), 10, "autocap"), sa);
  EXPECT_EQ(overlay_capture_test_commit(a.c_str(), 11, "autocap"), sa);
  EXPECT_EQ(read(hist / name), a);
  EXPECT_EQ(std::distance(fs::directory_iterator(hist), fs::directory_iterator{}), 1);
  std::string lines = read(add);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  const nlohmann::json l = nlohmann::json::parse(lines);
  EXPECT_EQ(l["schema"], "tolvane overlay capture addendum v1");
  EXPECT_EQ(l["game"], "GAME_1_0");
  EXPECT_EQ(l["sequence"], 1);
  EXPECT_EQ(l["reason"], "autocap");
  EXPECT_EQ(l["captures"], nlohmann::json::array());
  EXPECT_EQ(lines.find("\"captures\":[]}"), lines.size() - 15) << "whitespace outside strings dropped";
  // An older snapshot goes to the history but leaves the capture file.
  EXPECT_NE(overlay_capture_test_commit(b.c_str(), 9, "preserve-outgoing"), 0u);
  EXPECT_EQ(read(dir / "overlay_captures.json"), a);
  EXPECT_EQ(std::distance(fs::directory_iterator(hist), fs::directory_iterator{}), 2);
  // Another file under a signature's name: the content goes to "-1".
  const std::string c = "[\n  {\"x\": 1}\n]\n";
  const uint64_t sc = fnv1a64(0x14650FB0739D0383ull, c.data(), c.size());
  snprintf(name, sizeof name, "%016llX", (unsigned long long)sc);
  std::ofstream(hist / (std::string(name) + ".json")) << "something else";
  EXPECT_EQ(overlay_capture_test_commit(c.c_str(), 12, "shutdown-or-manual"), sc);
  EXPECT_EQ(read(hist / (std::string(name) + "-1.json")), c);
  EXPECT_EQ(read(dir / "overlay_captures.json"), c);
  lines = read(add);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
  // With a persist folder: an immutable copy and a version 2 line.
  fs::create_directories(dir / "keep");
  overlay_capture_configure_history(1, (dir / "keep").c_str(), "");
  EXPECT_EQ(overlay_capture_test_commit(a.c_str(), 13, "autocap"), sa);
  lines = read(add);
  const nlohmann::json v2 = nlohmann::json::parse(lines.substr(lines.rfind('{', lines.size() - 3)));
  EXPECT_EQ(v2["schema"], "tolvane overlay capture addendum v2");
  EXPECT_EQ(v2["game"], "UNKNOWN");
  const std::string snap = v2["snapshot"];
  EXPECT_EQ(read(snap), a);
  EXPECT_EQ(fs::path(snap).parent_path(), dir / "keep");
}

TEST_F(Capture, DmaHooksPreserveExecutedCodeOnlyAfterTheTitleStarted) {
  const uint8_t bytes[8] = {9, 9, 9, 9, 8, 8, 8, 8};
  g_fntrace_game_started = 0;
  overlay_capture_on_dma(0x80100000u, 8, bytes);
  EXPECT_EQ(overlay_capture_count(), 0) << "before the title started";
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x100000 / 4);
  overlay_capture_before_dma(0x80100000u, 8);
  EXPECT_TRUE(g_dirty_ram_exec_pc_bitmap[0x100000 / 128]) << "not active: nothing cleared";
  EXPECT_EQ(overlay_capture_write_json(), 0u) << "not active: nothing written";
  activate();
  EXPECT_EQ(overlay_capture_count(), 1);
  overlay_capture_on_dma(0x80180000u, 4, (const uint8_t[]){1, 2, 3, 4});
  EXPECT_EQ(overlay_capture_count(), 1) << "identical bytes again";
  // A DMA into pages where nothing ran changes nothing.
  overlay_capture_before_dma(0x80140000u, 2048);
  EXPECT_TRUE(g_dirty_ram_exec_pc_bitmap[0x100000 / 128]);
  EXPECT_FALSE(fs::exists(dir / "overlay_captures.json.d"));
  // Over executed code: preserved (by the writer thread), then the records cleared.
  overlay_capture_before_dma(0x80100000u, 8);
  EXPECT_FALSE(g_dirty_ram_exec_pc_bitmap[0x100000 / 128]);
  overlay_capture_wait_pending();  // the writer drains its queue
  const nlohmann::json j = nlohmann::json::parse(read(dir / "overlay_captures.json"));
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["executed_pcs"][0], "0x80100000");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "overlay_captures.json.d"), fs::directory_iterator{}), 1);
  // The window table keeps what each DMA delivered.
  overlay_capture_on_dma(0x80100000u, 8, bytes);
  EXPECT_EQ(overlay_capture_count(), 2);
  std::vector<uint8_t> region(16, 0);
  memcpy(region.data(), bytes, 8);
  EXPECT_EQ(overlay_capture_get_region_crc(0x80100000u, 16), crc32_compute(region.data(), region.size()));
}

// A CD-ROM DMA into RAM records in the window table the bytes it delivered,
// not whatever the first bytes of RAM hold.
TEST_F(Capture, ACdromDmaRecordsTheBytesItDelivered) {
  activate();
  psx_write_word(0x80000000u, 0xDEADBEEFu);
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(dma_host_cdrom_write(0x80100000u, data, sizeof data, -1), 1);
  EXPECT_EQ(overlay_capture_count(), 2);
  std::vector<uint8_t> region(16, 0);
  memcpy(region.data(), data, sizeof data);
  EXPECT_EQ(overlay_capture_get_region_crc(0x100000u, 16), crc32_compute(region.data(), region.size()));
}

TEST_F(Capture, TheAutocaptureTickSamplesOnlyWhenEnabledAndBusyAndRetriesTheProvider) {
  overlay_autocapture_tick();
  EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
  overlay_autocapture_set_enabled(1);
  overlay_autocapture_tick();
  EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled") << "capture not active yet";
  activate();
  s_frame_count = 1000;
  overlay_autocapture_tick();
  EXPECT_STREQ(overlay_autocapture_gate_name(), "none") << "sampled";
  s_frame_count += 10;
  g_now += 100;
  overlay_autocapture_tick();
  EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
  // Busy interpreter: a snapshot is written and handed to the provider,
  // which is not configured, so the request is retried after 6, 12, ... frames.
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x100000 / 4);
  g_dirty_ram_insns_run += 200000;
  s_frame_count += 120;
  overlay_autocapture_tick();
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x100000 / 128], 0u) << "the live records start over";
  EXPECT_EQ(overlay_autocapture_last_insns_delta(), 200000u);
  int state = -1;
  test_wait::until([&] {
    overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
    return state == 2;
  }, std::chrono::milliseconds(2));
  ASSERT_EQ(state, 2);
  overlay_autocapture_tick();
  EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
  int pending = 0;
  uint32_t attempts = 0;
  overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &pending, &attempts);
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(attempts, 1u);
  EXPECT_TRUE(fs::exists(dir / "overlay_captures.json"));
  for (uint32_t k = 1; k <= 12; k++) {
    const uint64_t delay = k * 6 < 60 ? k * 6 : 60;
    s_frame_count += delay - 1;
    overlay_autocapture_tick();
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, nullptr, &attempts);
    EXPECT_EQ(attempts, k) << "not yet";
    s_frame_count += 1;
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, nullptr, &attempts);
    EXPECT_EQ(attempts, k + 1);
  }
  uint32_t triggers = 1;
  overlay_autocapture_get_status(nullptr, &triggers, nullptr);
  EXPECT_EQ(triggers, 0u);
}

// Compile requests for the same snapshot while no new shard arrived are
// futile: each doubles the cool-down, up to 64 times (19200 frames or 320 s).
TEST_F(Capture, FutileCompileRequestsBackOffUpTo64) {
  autocompile_test_set_clock(fake_now);
  autocompile_configure({"/bin/true"}, nullptr);
  overlay_autocapture_set_enabled(1);
  activate();
  s_frame_count = 1000;
  uint32_t backoff = 0, futile = 0, triggers = 0;
  uint64_t cooldown_frames = 0;
  for (int round = 0; round < 9; round++) {
    // The same records each time, so every snapshot has the same signature.
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x100000 / 4);
    int state = 0;
    if (round > 0) {
      // One frame short of the cool-down (the clock past the sample interval): nothing.
      s_frame_count += cooldown_frames - 1;
      g_now += 2000;
      g_dirty_ram_insns_run += 200000;
      overlay_autocapture_tick();
      overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(state, 0) << "still cooling down in round " << round;
      s_frame_count += 1;
    }
    g_now += 2000;
    g_dirty_ram_insns_run += 200000;
    overlay_autocapture_tick();
    test_wait::until([&] {
      overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
      return state == 2;
    }, std::chrono::milliseconds(2));
    ASSERT_EQ(state, 2) << round;
    overlay_autocapture_tick();  // joined; the provider is asked
    overlay_autocapture_get_futility(&backoff, &futile);
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    EXPECT_EQ(triggers, 1u) << round;
    EXPECT_EQ(futile, uint32_t(round)) << round;
    EXPECT_EQ(backoff, round == 0 ? 1u : std::min(1u << round, 64u)) << round;
    cooldown_frames = round == 0 ? 300 : 300ull * backoff;
    // The compile child is taken in (it fails: no result line).
    test_wait::until([] {
      autocompile_poll_main();
      return !autocompile_busy();
    });
    ASSERT_FALSE(autocompile_busy());
  }
  EXPECT_EQ(backoff, 64u);
  EXPECT_EQ(cooldown_frames, 19200u);
}

TEST_F(Capture, TheCaptureDumpCommandWritesTheFileOnlyWhileCaptureIsActive) {
  const int port = debug_test_server_start(37);
  EXPECT_EQ(debug_ask_polled(port, "{\"cmd\":\"overlay_capture_dump\",\"id\":3}"),
            nlohmann::json::parse("{\"id\":3,\"ok\":true,\"capture_entries\":0}"));
  EXPECT_FALSE(fs::exists(dir / "overlay_captures.json"));
  activate();
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x100000 / 4);
  EXPECT_EQ(debug_ask_polled(port, "{\"cmd\":\"overlay_capture_dump\"}")["capture_entries"], 1);
  const nlohmann::json j = nlohmann::json::parse(read(dir / "overlay_captures.json"));
  ASSERT_EQ(j.size(), 1u);
  const nlohmann::json st = debug_ask_polled(port, "{\"cmd\":\"autocompile_status\"}");
  EXPECT_EQ(st["autocapture"]["capture_active"], 1) << st.dump();
  EXPECT_EQ(st["compile"]["state"], "idle");
}

}  // namespace
