// BIOS, kernel and profiling commands over a loopback socket, with this
// test's main thread as the emulation thread. The rings a bare-metal program
// cannot fill (HLE calls, BIOS table calls, thread switches) are fed here
// directly; the cycle profile is fed through the scheduler and directly.
#include "runtime/core/bios_hle.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_fiber.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/debug/guest_cycle_profile.h"
#include "runtime/gpu/gpu.h"
#include "runtime/host/host_diag.h"
#include "tests/core/core_fixture.h"
#include "tests/debug/debug_test_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

CPUState g_ctx;

class DebugBios : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    boot_core(&g_ctx);
    gpu_init();
    out_dir_ = debug_test_server_open("dbgbios", 17, &port_);
    unsetenv("PSX_GCP_PERIOD");
    debug_server_set_cpu(&g_ctx);
  }
  static void TearDownTestSuite() {
    debug_test_server_close(out_dir_);
    psx_cycle_sample_hook = nullptr;
    psx_cycle_sample_period = 0;
  }
  static json ask(const std::string& request) { return debug_test_ask(port_, request); }
  static inline fs::path out_dir_;
  static inline int port_ = 0;
};

TEST_F(DebugBios, HleDumpListsTailsFiltersAndFoldsRepeats) {
  // Fill past the ring so "since" can be older than what it holds.
  for (uint32_t i = 0; i < 16384 + 10; i++) {
    g_ctx.r[9] = (i % 3) ? 0x3F : 0x40;
    g_ctx.r[4] = i;
    bios_hle_dispatch(&g_ctx, 0xA0);
  }
  uint64_t total = psx_hle_ring_seq();
  json head = ask("{\"cmd\":\"hle_dump\",\"id\":1}");
  EXPECT_EQ(head["total"], total);
  EXPECT_TRUE(head.contains("backend") && head.contains("boot_skip") && !head.contains("entries")) << head.dump();

  struct Case {
    std::string extra;
    uint64_t start;
    size_t entries;
  };
  // Records total-5 .. total-1: i = 16389..16393; fn 0x3F where i % 3 != 0 (16389 and 16392 are 0x40).
  const Case cases[] = {
      {"\"tail\":5", total - 5, 5},
      {"\"tail\":5,\"fn\":63", total - 5, 3},
      {"\"tail\":5,\"since\":0", total - 16384, 16384},
      {"\"tail\":1,\"since\":" + std::to_string(total - 2), total - 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    json r = ask("{\"cmd\":\"hle_dump\",\"id\":2," + c.extra + "}");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["start"], c.start);
    EXPECT_EQ(r["entries"].size(), c.entries);
    EXPECT_EQ(r["truncated"], 0);
    for (auto& e : r["entries"])
      if (c.extra.find("fn") != std::string::npos) EXPECT_EQ(e["fn"], "0x3F");
  }
  // A call equal to a recent one folds into its record.
  g_ctx.r[9] = 0x3F;
  g_ctx.r[4] = 0x1234;
  bios_hle_dispatch(&g_ctx, 0xC0);
  bios_hle_dispatch(&g_ctx, 0xC0);
  bios_hle_dispatch(&g_ctx, 0xC0);
  json r = ask("{\"cmd\":\"hle_dump\",\"id\":3,\"tail\":1}");
  ASSERT_EQ(r["entries"].size(), 1u);
  EXPECT_EQ(r["entries"][0]["repeat"], 3);
  EXPECT_EQ(r["entries"][0]["vec"], "0xC0");
  EXPECT_EQ(r["entries"][0]["a0"], "0x00001234");
}

TEST_F(DebugBios, BiosTableCallsAreCountedPerTableAndIndex) {
  ASSERT_NE(g_psx_bios_vector_hook, nullptr);
  json before = ask("{\"cmd\":\"bioscall_dump\",\"id\":1}");
  uint64_t t0 = before["total"];
  g_ctx.r[4] = 0x11;
  g_ctx.r[31] = 0x80012340u;
  g_psx_bios_vector_hook(&g_ctx, 0xA0, 0x3F, 0x00000580u);
  g_psx_bios_vector_hook(&g_ctx, 0xA0, 0x3F, 0x00000580u);
  g_psx_bios_vector_hook(&g_ctx, 0xB0, 0x3F, 0x00000600u);
  json counts = ask("{\"cmd\":\"bioscall_dump\",\"id\":2,\"table\":\"0xA0\",\"index\":63}");
  EXPECT_EQ(counts["total"], t0 + 3);
  ASSERT_EQ(counts["counts"].size(), 1u) << counts.dump();
  EXPECT_EQ(counts["counts"][0]["count"], 2);
  json tail = ask("{\"cmd\":\"bioscall_dump\",\"id\":3,\"tail\":2}");
  ASSERT_EQ(tail["entries"].size(), 2u);
  EXPECT_EQ(tail["entries"][1]["table"], "0xB0");
  EXPECT_EQ(tail["entries"][1]["func"], "0x00000600");
  EXPECT_EQ(tail["entries"][1]["a0"], "0x00000011");
  EXPECT_EQ(tail["entries"][1]["ra"], "0x80012340");
}

// A thread context save and restore through the core: the context ring, the
// callee-saved register trace and, with the switch event, the thread trace.
TEST_F(DebugBios, ThreadSwitchShowsInTheContextRingAndTheTraces) {
  constexpr uint32_t kTcbA = 0x80010000u, kTcbB = 0x800100C0u;
  for (int i = 0; i < 300; i++) psx_save_context_to_tcb(&g_ctx, kTcbA, 0x80030000u);
  g_ctx.r[16] = 0;
  g_ctx.r[17] = 0;
  g_ctx.r[18] = 0x55;
  g_debug_current_func_addr = 0x800171D4u;  // a yield routine of the title
  s_frame_count = 77;
  psx_save_context_to_tcb(&g_ctx, kTcbB, 0x80031000u);
  g_debug_current_func_addr = 0;
  debug_server_log_thread_event(20, &g_ctx, kTcbA, kTcbB, 0x80031000u);
  s_frame_count = 0;

  json ring = ask("{\"cmd\":\"thread_ctx_ring\",\"id\":1,\"count\":1000}");
  EXPECT_EQ(ring["available"], 256);
  ASSERT_EQ(ring["entries"].size(), 256u);
  EXPECT_EQ(ring["entries"][255]["tcb"], "0x800100C0");
  EXPECT_EQ(ring["entries"][255]["op"], "save");
  EXPECT_EQ(ring["entries"][255]["resume_pc"], "0x80031000");

  json tt = ask("{\"cmd\":\"thread_trace\",\"id\":2,\"kind\":\"20\",\"target_tcb\":\"0x800100C0\"}");
  ASSERT_EQ(tt["entries"].size(), 1u) << tt.dump();
  EXPECT_EQ(tt["entries"][0]["name"], "change_thread");
  EXPECT_EQ(tt["entries"][0]["current_tcb"], "0x80010000");
  EXPECT_EQ(tt["entries"][0]["saved_pc"], "0x80031000");
  EXPECT_EQ(tt["entries"][0]["frame"], 77);

  json find = ask("{\"cmd\":\"sreg_trace_find\",\"id\":3,\"tcb\":\"0x800100C0\",\"window\":2}");
  ASSERT_EQ(find["found"], true) << find.dump();
  EXPECT_EQ(find["match_frame"], 77);
  EXPECT_EQ(find["entries"].size(), 3u);  // two before, the match, nothing after
  EXPECT_EQ(find["entries"][2]["s2"], "0x00000055");
  json none = ask("{\"cmd\":\"sreg_trace_find\",\"id\":4,\"tcb\":\"0x80010000\"}");
  EXPECT_EQ(none["found"], false);  // thread A never ran in a yield routine

  EXPECT_EQ(ask("{\"cmd\":\"sreg_trace_clear\",\"id\":5}")["ok"], true);
  json empty = ask("{\"cmd\":\"sreg_trace_find\",\"id\":6,\"yield_only\":0,\"zero\":0}");
  EXPECT_EQ(empty["found"], false);
  EXPECT_EQ(empty["total"], 0);
  EXPECT_EQ(empty["entries"], json::array());
  EXPECT_EQ(ask("{\"cmd\":\"sreg_trace_stats\",\"id\":7}")["capacity"], 262144);
}

// The scheduler's sample hook: a step three periods past the sample time
// gives one sample of weight 3.
TEST_F(DebugBios, CycleProfileSamplesTheSchedulerWithWeights) {
  EXPECT_EQ(guest_cycle_profile_period(), 4096u);
  EXPECT_EQ(psx_cycle_sample_period, 4096u);
  guest_cycle_profile_reset();
  psx_devices_mmio_sync();
  psx_cycles_charge_raw(1);
  psx_devices_mmio_sync();  // arms the sample time
  uint64_t t0 = guest_cycle_profile_total();
  psx_in_device_service = 1;
  psx_cycles_charge_raw(3 * 4096 + 100);
  psx_in_device_service = 0;
  psx_devices_mmio_sync();
  ASSERT_EQ(guest_cycle_profile_total(), t0 + 1);
  GcpSample s;
  ASSERT_TRUE(guest_cycle_profile_get(t0, &s));
  EXPECT_EQ(s.weight, 3u);
  EXPECT_EQ(s.cycle, psx_get_cycle_count());
}

TEST_F(DebugBios, CycleProfileAggregatesWithTiesAndDrops) {
  guest_cycle_profile_reset();
  json empty = ask("{\"cmd\":\"gcp_ring\",\"id\":1}");
  EXPECT_EQ(empty["total"], 0);
  EXPECT_EQ(empty["newest_cycle"], 0);
  EXPECT_EQ(empty["capacity"], 524288);
  // 65 keys that all start at slot 0: 64 probes hold 64 of them, the 65th drops.
  for (uint32_t k = 0; k < 65; k++) {
    g_debug_current_func_addr = k << 16;
    gcp_record(1000 + k, k == 64 ? 7 : 1);
  }
  // Two keys of equal weight elsewhere: the lower slot comes first.
  g_debug_current_func_addr = 0x80001000u;
  gcp_record(5000, 50);
  g_debug_current_func_addr = 0x80000100u;
  gcp_record(5001, 50);
  g_debug_current_func_addr = 0;
  json r = ask("{\"cmd\":\"gcp_ring\",\"id\":2,\"key\":\"disp\",\"top\":3}");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["rows"], 67);
  EXPECT_EQ(r["weight"], 64 + 7 + 100);
  EXPECT_EQ(r["drops"], 7);
  ASSERT_EQ(r["top"].size(), 3u);
  auto slot = [](uint32_t v) { return ((v >> 2) * 0x9E3779B1u) % 16384u; };
  std::string first = slot(0x80001000u) < slot(0x80000100u) ? "0x80001000" : "0x80000100";
  EXPECT_EQ(r["top"][0]["addr"], first);
  EXPECT_EQ(r["top"][0]["weight"], 50);
  EXPECT_EQ(r["top"][2]["weight"], 1);
  EXPECT_NEAR(r["top"][0]["share"].get<double>(), 50.0 / 171, 1e-4);
  EXPECT_EQ(ask("{\"cmd\":\"gcp_ring\",\"id\":3,\"key\":\"fn\",\"top\":0}")["top"].size(), 1u);
  guest_cycle_profile_reset();
}

// Period from the environment: missing or empty gives 4096, base detected.
TEST_F(DebugBios, CycleProfilePeriodComesFromTheEnvironment) {
  const std::pair<const char*, uint32_t> cases[] = {{"0x1000", 4096}, {"", 4096}, {"100", 100}, {"010", 8}};
  for (auto& [v, want] : cases) {
    setenv("PSX_GCP_PERIOD", v, 1);
    EXPECT_EQ(guest_cycle_profile_install(), want) << v;
    EXPECT_EQ(psx_cycle_sample_period, want);
  }
  unsetenv("PSX_GCP_PERIOD");
  EXPECT_EQ(guest_cycle_profile_install(), 4096u);
}

// The kernel's event calls (B0h 07h-0Dh) snapshot the event block table on
// entry and again once the stack is back at the call's level.
TEST_F(DebugBios, EventCallsAreWalkedAtEntryAndExit) {
  constexpr uint32_t kTable = 0x80004000u;
  g_ctx.write32(0x80000120u, kTable);
  g_ctx.write32(0x80000124u, 2 * 28);
  g_ctx.write32(kTable + 28, 0xF2000001u);
  g_ctx.write32(kTable + 32, 0x2000u);
  json before = ask("{\"cmd\":\"evcb_walk_stats\",\"id\":1}");
  EXPECT_EQ(before["ring_cap"], 4096);
  EXPECT_EQ(before["max_entries"], 32);
  g_ctx.r[29] = 0x801FF000u;
  g_psx_bios_vector_hook(&g_ctx, 0xB0, 0x08, 0x00000700u);  // OpenEvent
  EXPECT_EQ(ask("{\"cmd\":\"evcb_walk_stats\",\"id\":2}")["pending_active"], 1);
  g_ctx.write32(kTable + 32, 0x4000u);  // the call changed the block
  g_ctx.r[2] = 0xF1000001u;
  g_psx_bios_vector_hook(&g_ctx, 0xA0, 0x2A, 0x00000800u);  // the next call after the return
  json st = ask("{\"cmd\":\"evcb_walk_stats\",\"id\":3}");
  EXPECT_EQ(st["entry_count"].get<uint64_t>(), before["entry_count"].get<uint64_t>() + 1);
  EXPECT_EQ(st["exit_count"].get<uint64_t>(), before["exit_count"].get<uint64_t>() + 1);
  EXPECT_EQ(st["pending_active"], 0);
  json d = ask("{\"cmd\":\"evcb_walk_dump\",\"id\":4,\"count\":2}");
  ASSERT_EQ(d["snapshots"].size(), 2u);
  EXPECT_EQ(d["snapshots"][0]["tag"], "entry");
  EXPECT_EQ(d["snapshots"][0]["entries"][1]["status"], "0x00002000");
  EXPECT_EQ(d["snapshots"][1]["tag"], "exit");
  EXPECT_EQ(d["snapshots"][1]["entries"][1]["status"], "0x00004000");
  EXPECT_EQ(d["snapshots"][1]["v0"], "0xF1000001");
  uint64_t calls = ask("{\"cmd\":\"bioscall_dump\",\"id\":9}")["total"];
  EXPECT_EQ(d["snapshots"][0]["fn_entry_seq"], calls - 2);  // the OpenEvent call's record
  // A table past 32 blocks is cut to 32.
  g_ctx.write32(0x80000124u, 924);
  EXPECT_EQ(ask("{\"cmd\":\"evcb_snapshot\",\"id\":5}")["snapshot"]["entry_count"], 32);
  g_ctx.write32(0x80000124u, 0);
}

TEST_F(DebugBios, RestoreTraceListsEscapesAndWindowsNeedAByteSeq) {
  EXPECT_EQ(ask("{\"cmd\":\"restore_trace_clear\",\"id\":1}")["ok"], true);
  for (uint32_t i = 0; i < 5; i++) debug_server_log_restore_event(2, 0x80040000u + 4 * i, 1);
  json all = ask("{\"cmd\":\"restore_trace\",\"id\":2,\"count\":3}");
  EXPECT_EQ(all["total"], 5);
  ASSERT_EQ(all["entries"].size(), 3u);
  EXPECT_EQ(all["entries"][2]["name"], "exception_return");
  EXPECT_EQ(all["entries"][2]["target"], "0x80040010");
  json w = ask("{\"cmd\":\"restore_trace_window\",\"id\":3,\"byte_seq\":2,\"before\":-4,\"after\":1}");
  EXPECT_EQ(w["emitted"], 2);  // byte_seq 2 and 3
  json missing = ask("{\"cmd\":\"restore_trace_window\",\"id\":4}");
  EXPECT_EQ(missing["error"], "missing byte_seq");
}

// Every 128th frame the host diagnostics take a stack sample of the session loop.
TEST_F(DebugBios, StackProfileSamplesEvery128thFrame) {
  for (uint64_t f = 1; f <= 300; f++) host_frame_diagnostics(f);
  json sp = ask("{\"cmd\":\"stack_profile\",\"id\":1}")["sp"];
  EXPECT_EQ(sp["stride"], 128);
  EXPECT_EQ(sp["count"], 2);  // frames 128 and 256
  ASSERT_EQ(sp["samples"].size(), 2u);
  EXPECT_EQ(sp["samples"][1]["f"], 256);
  EXPECT_EQ(sp["now"]["f"], 256);
  EXPECT_GT(sp["now"]["kb"].get<int>(), 0);
  EXPECT_GE(sp["max_kb"], sp["now"]["kb"]);
}

// Commands whose sources keep nothing here answer with their fixed shape.
TEST_F(DebugBios, EmptySourcesAnswerWithTheirShape) {
  struct Case {
    const char* request;
    const char* member;
    json want;
  };
  const Case cases[] = {
      {"{\"cmd\":\"starv_ring\",\"id\":1,\"count\":5}", "entries", json::array()},
      {"{\"cmd\":\"starv_ring\",\"id\":1}", "total", 0},
      {"{\"cmd\":\"chain_trace\",\"id\":1,\"count\":9}", "available", 0},
      {"{\"cmd\":\"ce_profile\",\"id\":1}", "ce", json::parse("{\"cur_frame\":4294967295,\"frames\":[]}")},
      {"{\"cmd\":\"kernel_bless\",\"id\":1}", "patch_skips", 0},
      {"{\"cmd\":\"bios_info\",\"id\":1}", "crc32", "00000000"},
  };
  for (const Case& c : cases) {
    json r = ask(c.request);
    EXPECT_EQ(r["ok"], true) << c.request;
    EXPECT_EQ(r[c.member], c.want) << c.request << " -> " << r.dump();
  }
}

}  // namespace
