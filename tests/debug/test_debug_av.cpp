// MDEC and GTE inspection commands over a loopback socket, with this test's
// main thread as the emulation thread; the decoder and the coprocessor are
// driven directly.
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/mdec.h"
#include "runtime/gte/gte.h"
#include "tests/core/core_fixture.h"
#include "tests/debug/debug_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

CPUState g_ctx;

class DebugAv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    boot_core(&g_ctx);
    gpu_init();
    mdec_init();
    out_dir_ = fs::temp_directory_path() / ("kestrova_dbgav_" + std::to_string(::getpid()));
    fs::create_directories(out_dir_);
    debug_server_set_output_dir(out_dir_.string().c_str());
    for (int i = 0; i < 200; ++i) {
      int port = 20000 + int((::getpid() * 19 + i * 157) % 30000);
      debug_server_init(port);
      int listening = 0;
      debug_server_get_status(&listening, &port_, nullptr);
      if (listening) break;
    }
    debug_server_set_cpu(&g_ctx);
  }
  static void TearDownTestSuite() {
    debug_server_shutdown();
    std::error_code ec;
    fs::remove_all(out_dir_, ec);
  }
  static json ask(const std::string& request) {
    auto f = std::async(std::launch::async, [&] { return debug_exchange(port_, request + "\n"); });
    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) debug_server_poll();
    std::string r = f.get();
    json j = json::parse(r.substr(0, r.find('\n')), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << request << " -> " << r;
    return j;
  }
  static inline fs::path out_dir_;
  static inline int port_ = 0;
};

constexpr uint32_t kMdecData = 0x1F801820;

// One 24-bit macroblock of six blocks holding a DC term only.
void decode_flat_macroblock() {
  mdec_write(kMdecData, 0x30000006u);
  for (int b = 0; b < 6; ++b) mdec_write(kMdecData, (1u << 10 | 0x20) | 0xFE00u << 16);
}

TEST_F(DebugAv, MdecStateAndTraceShowADecode) {
  mdec_debug_clear();
  ASSERT_TRUE(ask(R"({"id":1,"cmd":"mdec_trace_clear"})")["ok"].get<bool>());
  json empty = ask(R"({"id":2,"cmd":"mdec_trace"})");
  EXPECT_EQ(empty["total"], 0);
  EXPECT_EQ(empty["emitted"], 0);

  decode_flat_macroblock();
  json st = ask(R"({"id":3,"cmd":"mdec_state"})");
  ASSERT_TRUE(st["ok"].get<bool>()) << st;
  EXPECT_EQ(st["command"], "0x30000006");
  EXPECT_EQ(st["expected_halfwords"], 12);
  EXPECT_EQ(st["input_count"], 12);
  EXPECT_EQ(st["decode_macroblocks"], 1);
  EXPECT_EQ(st["decode_stop_reason"], 3);
  EXPECT_EQ(st["trace_total"], 2);

  json tr = ask(R"({"id":4,"cmd":"mdec_trace"})");
  ASSERT_EQ(tr["entries"].size(), 2u) << tr;
  EXPECT_EQ(tr["total"], 2);
  EXPECT_EQ(tr["oldest"], 0);
  EXPECT_EQ(tr["entries"][0]["kind"], "cmd_begin");
  EXPECT_EQ(tr["entries"][0]["value"], "0x30000006");
  EXPECT_EQ(tr["entries"][1]["kind"], "decode_done");
  EXPECT_EQ(tr["entries"][1]["macroblocks"], 1);
  // The sequence window (text or number) and the count select entries.
  json one = ask(R"({"id":5,"cmd":"mdec_trace","seq_lo":"0x1"})");
  ASSERT_EQ(one["entries"].size(), 1u) << one;
  EXPECT_EQ(one["seq_lo"], 1);
  EXPECT_EQ(one["entries"][0]["kind"], "decode_done");
  EXPECT_EQ(ask(R"({"id":6,"cmd":"mdec_trace","count":1})")["emitted"], 1);
  EXPECT_EQ(ask(R"({"id":7,"cmd":"mdec_trace","seq_hi":0})")["emitted"], 1);

  ask(R"({"id":8,"cmd":"mdec_trace_clear"})");
  EXPECT_EQ(ask(R"({"id":9,"cmd":"mdec_trace"})")["total"], 0);
}

TEST_F(DebugAv, GteStateShowsRegistersAfterCommands) {
  gte_write_ctrl(&g_ctx, 26, 0x00000123);  // H
  gte_write_data(&g_ctx, 12, 0x00000000);  // SXY0
  gte_write_data(&g_ctx, 13, 0x00000010);  // SXY1 (16, 0)
  gte_write_data(&g_ctx, 14, 0x00100000);  // SXY2 (0, 16)
  gte_execute(&g_ctx, 0x01400006);         // NCLIP: 16 * 16
  json st = ask(R"({"id":1,"cmd":"gte_state"})");
  ASSERT_TRUE(st["ok"].get<bool>()) << st;
  ASSERT_EQ(st["gte_ctrl"].size(), 32u);
  ASSERT_EQ(st["gte_data"].size(), 32u);
  EXPECT_EQ(st["gte_ctrl"][26], "0x00000123");
  EXPECT_EQ(st["gte_data"][13], "0x00000010");
  EXPECT_EQ(st["gte_data"][24], "0x00000100");  // MAC0
  EXPECT_TRUE(st.contains("gte_exec"));
}

TEST_F(DebugAv, GteRingDumpsAnswerTheirShape) {
  json latch = ask(R"({"id":1,"cmd":"gte_latch_dump","count":8})");
  EXPECT_TRUE(latch["entries"].is_array()) << latch;
  EXPECT_TRUE(latch.contains("latch_total") && latch.contains("emitted"));
  json fs = ask(R"({"id":2,"cmd":"gte_frame_stats"})");
  EXPECT_TRUE(fs["frames"].is_array()) << fs;
  json in = ask(R"({"id":3,"cmd":"gte_intpl_dump","offset":-5})");
  EXPECT_EQ(in["offset"], 0) << in;
  EXPECT_TRUE(in["entries"].is_array() && in.contains("total"));
  json rtp = ask(R"({"id":4,"cmd":"gte_ring_dump"})");
  EXPECT_TRUE(rtp["entries"].is_array() && rtp.contains("total")) << rtp;
}

TEST_F(DebugAv, NclipStatsResetAnswersTheCountsFromBefore) {
  gte_nclip_stats_reset();
  gte_nclip_zero_positive(0, 0x80012340);
  gte_nclip_zero_positive(0, 0x80012340);
  json a = ask(R"({"id":1,"cmd":"nclip_stats","reset":1,"exact":0})");
  ASSERT_EQ(a["sites"].size(), 1u) << a;
  EXPECT_EQ(a["sites"][0][0], "0x80012340");
  EXPECT_EQ(a["sites"][0][1], 2);
  EXPECT_EQ(a["exact"], 1);  // the mode from before the change
  json b = ask(R"({"id":2,"cmd":"nclip_stats","exact":1})");
  EXPECT_TRUE(b["sites"].empty()) << b;
  EXPECT_TRUE(b["funcs"].empty());
  EXPECT_EQ(b["hits"], 0);
  EXPECT_EQ(b["exact"], 0);
  EXPECT_EQ(gte_nclip_exact_enabled(), 1);
}

TEST_F(DebugAv, WaitingNamesAreNotAvailable) {
  for (const char* name : {"fmv_hd", "fmv_chroma", "pgxp", "geom_correction", "pgxp_shadow"}) {
    json r = ask(std::string(R"({"id":1,"cmd":")") + name + "\"}");
    EXPECT_EQ(r["error"], std::string(name) + " is not available in this build") << r;
  }
}

}  // namespace
