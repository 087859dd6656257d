// The trace commands with this test as the emulation thread: the unknown-
// dispatch summary fed directly, and the settings of the watches, the gate
// and the freeze that the commands store.
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gpu.h"
#include "tests/debug/debug_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>

using nlohmann::json;

namespace {

// The server is handed this object's address, so it has static storage and outlives every test of
// the suite.
CPUState s_trace_ctx;

class TraceServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        memory_init(nullptr);
        gpu_init();
        std::memset(&s_trace_ctx, 0, sizeof s_trace_ctx);
        debug_server_set_cpu(&s_trace_ctx);
        port_ = debug_test_server_start(11);
    }
    static void TearDownTestSuite() { debug_server_shutdown(); }
    // There is no emulation loop beside this test, so requests go through debug_ask_polled and not
    // the plain debug_ask.
    static json ask(const std::string& request) {
        return debug_ask_polled(port_, request);
    }
    static inline int port_ = 0;
};

TEST_F(TraceServer, UnknownDispatchSummaryRecountsFromTheRing) {
    int listening = 0;
    debug_server_get_status(&listening, nullptr, nullptr);
    ASSERT_TRUE(listening);
    // The tail is cut to what the ring holds, here nothing. This must run before the dispatches
    // below are recorded.
    json empty = ask("{\"id\":1,\"cmd\":\"unknown_dispatch_log\",\"tail\":5}");
    EXPECT_EQ(empty["tail"], 0);
    EXPECT_EQ(empty["entries"], json::array());
    // 70000 dispatches: 65536 stay in the ring. 0x1000 is dispatched at
    // first only, 0x2000 every time after, through two mirrors.
    for (uint32_t i = 0; i < 70000; ++i) {
        uint32_t phys = i < 10000 ? 0x1000u : 0x2000u;
        // Even i uses the 0xA0000000 mirror and odd i the 0x80000000 one. The summary groups by
        // physical address, so both mirrors count as one entry.
        psx_unknown_dispatch_record((i & 1 ? 0x80000000u : 0xA0000000u) | phys, phys, 0x80010008u, i, 0);
    }
    json s1 = ask("{\"id\":2,\"cmd\":\"unknown_dispatch_log\"}");
    EXPECT_EQ(s1["total"], 70000);
    EXPECT_EQ(s1["unique"], 2);
    ASSERT_EQ(s1["summary"].size(), 2u);
    // The larger count comes first, not the address seen first. These counts cover all 70000
    // dispatches, including those the ring has already dropped.
    EXPECT_EQ(s1["summary"][0], json::parse("{\"phys\":\"0x00002000\",\"count\":60000}"));
    EXPECT_EQ(s1["summary"][1], json::parse("{\"phys\":\"0x00001000\",\"count\":10000}"));
    // The second summary counts the ring's 65536: 5536 of the first address are left.
    json s2 = ask("{\"id\":3,\"cmd\":\"unknown_dispatch_log\",\"tail\":0}");
    // The ring lost the oldest 70000 - 65536 = 4464 dispatches, all to 0x1000, which leaves 10000
    // - 4464 = 5536. The two summary requests differ in result and can't be swapped.
    EXPECT_EQ(s2["summary"][0], json::parse("{\"phys\":\"0x00002000\",\"count\":60000}"));
    EXPECT_EQ(s2["summary"][1], json::parse("{\"phys\":\"0x00001000\",\"count\":5536}"));
    json t = ask("{\"id\":4,\"cmd\":\"unknown_dispatch_log\",\"tail\":100000}");
    EXPECT_EQ(t["tail"], 65536);
    EXPECT_EQ(t["entries"][0]["seq"], 70000 - 65536);
    // Sequence 4464 is even and below 10000, hence the 0xA0000000 mirror of 0x1000.
    EXPECT_EQ(t["entries"][0]["addr"], "0xA0001000");
    EXPECT_EQ(ask("{\"id\":5,\"cmd\":\"dispatch_stats\"}")["miss_total"], 70000);

    // The block record's freeze dump: "[]" before any block ran.
    char buf[64] = {};
    FILE* f = fmemopen(buf, sizeof buf, "w");
    debug_server_freeze_dump_dirty_block_json(f, 8);
    // The stream is buffered, so the text is certain to be in buf only after fclose. The zeroed
    // buffer is larger than the text, which keeps it terminated.
    std::fclose(f);
    EXPECT_STREQ(buf, "[]");
}

TEST_F(TraceServer, WatchesWithoutAReaderStoreAndEchoTheirSettings) {
    struct Case {
        const char* request;
        const char* key;
        json want;
    };
    // The order of the rows matters, since the server keeps settings between requests. A row
    // without arguments reads back what an earlier row stored, and a gate request with only hi
    // keeps the lo set before it. The nth of 0 is stored as 1, which the next row reads.
    const Case cases[] = {
        {"{\"id\":1,\"cmd\":\"s3_smear_watch\",\"lo\":\"80010000\"}", "armed", false},
        {"{\"id\":1,\"cmd\":\"s3_smear_watch\",\"lo\":\"80010000\",\"hi\":\"80020000\"}", "armed", true},
        {"{\"id\":1,\"cmd\":\"s3_smear_watch\"}", "hi", "0x80020000"},
        {"{\"id\":1,\"cmd\":\"ra_load_watch\",\"value\":\"8001ABCD\"}", "watch", "0x8001ABCD"},
        {"{\"id\":1,\"cmd\":\"ra_load_watch\"}", "valid", false},
        {"{\"id\":1,\"cmd\":\"insn_freeze_target\",\"target\":\"80012340\"}", "freeze_on_target", "0x80012340"},
        {"{\"id\":1,\"cmd\":\"insn_freeze_snapshot\"}", "valid", false},
        {"{\"id\":1,\"cmd\":\"dirty_insn_gate\",\"lo\":\"80010000\"}", "gate_hi", "0x00000000"},
        {"{\"id\":1,\"cmd\":\"dirty_insn_gate\",\"hi\":\"80010100\"}", "gate_lo", "0x80010000"},
        {"{\"id\":1,\"cmd\":\"dirty_insn_gate\",\"lo\":\"0\",\"hi\":\"0\"}", "gate_hi", "0x00000000"},
        {"{\"id\":1,\"cmd\":\"insn_freeze\",\"addr\":\"A0001000\",\"nth\":0}", "freeze_addr", "0x00001000"},
        {"{\"id\":1,\"cmd\":\"insn_freeze\"}", "nth", 1},
        {"{\"id\":1,\"cmd\":\"insn_freeze\",\"addr\":\"0\"}", "freeze_addr", "0x00000000"},
        {"{\"id\":1,\"cmd\":\"dispatch_check\",\"addr\":\"0x80010000\"}", "found", false},
        {"{\"id\":1,\"cmd\":\"dispatch_tail\",\"count\":\"9\"}", "addrs", json::array()},
    };
    for (const Case& c : cases) {
        json j = ask(c.request);
        // A key missing from the reply yields null, which equals none of the wanted values, so it
        // fails too.
        EXPECT_EQ(j[c.key], c.want) << c.request << " -> " << j.dump();
    }
    // Even a snapshot marked as not valid lists all 32 general registers.
    EXPECT_EQ(ask("{\"id\":1,\"cmd\":\"insn_freeze_snapshot\"}")["regs"].size(), 32u);
}

}  // namespace
