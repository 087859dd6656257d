// Device inspection commands over the server of a headless run: a guest
// program clears an ordering table, sends DMA to the GPU, runs root counter
// 1 to its interrupt and writes I_MASK; the replies show what it did.
#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
// Replies keep their key order, which the tests check.
using json = nlohmann::ordered_json;

namespace {

uint32_t hex(const json& v) { return uint32_t(std::stoul(v.get<std::string>(), nullptr, 16)); }

std::vector<std::string> keys(const json& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
}
using Keys = std::vector<std::string>;

class DevicesRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string exe = kestrova_testdata("guest/dev_probe.exe");
        if (!fs::exists(exe)) return;
        port_ = debug_free_port();
        run_ = new std::future<PlatProcessResult>(std::async(std::launch::async, [exe] {
            PlatProcessResult r;
            std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--debug-port", std::to_string(port_), exe};
            if (!plat_process_run(argv,
                                  {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_VIDEODRIVER=dummy",
                                   "SDL_AUDIODRIVER=dummy"},
                                  60000, &r))
                r.exit_code = -2;
            return r;
        }));
        uint64_t frame = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (frame < 30 && std::chrono::steady_clock::now() < until) {
            nlohmann::json f = debug_ask(port_, "{\"cmd\":\"frame\",\"id\":1}");
            if (!f.is_discarded() && f.value("ok", false)) frame = f["frame"].get<uint64_t>();
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    static void TearDownTestSuite() {
        if (!run_) return;
        debug_ask(port_, "{\"cmd\":\"quit\",\"id\":99}");
        PlatProcessResult r = run_->get();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("dev_probe ready"), std::string::npos) << r.output;
        delete run_;
        run_ = nullptr;
    }
    void SetUp() override {
        if (!run_) GTEST_SKIP() << "guest toolchain not installed";
    }
    static json ask(const std::string& req) {
        std::string r = debug_exchange(port_, req + "\n");
        return json::parse(r.substr(0, r.find('\n')), nullptr, false);
    }
    static int port_;
    static std::future<PlatProcessResult>* run_;
};
int DevicesRun::port_ = 0;
std::future<PlatProcessResult>* DevicesRun::run_ = nullptr;

TEST_F(DevicesRun, DmaStateShowsTheOrderingTableClearAndTheGpuWalk) {
    json s = ask("{\"cmd\":\"dma_state\",\"id\":2}");
    ASSERT_EQ(s["ok"], true) << s.dump();
    EXPECT_EQ(keys(s), (Keys{"id", "ok", "dpcr", "dicr", "channels", "gpu_ot", "gpu_ot_chcr", "gpu_ot_cancels"}));
    ASSERT_EQ(s["channels"].size(), 7u);
    const json& c6 = s["channels"][6];
    EXPECT_EQ(keys(c6), (Keys{"ch", "madr", "bcr", "chcr", "active", "remaining_words", "cycles_accum"}));
    EXPECT_EQ(c6["ch"], 6);
    EXPECT_EQ(hex(c6["madr"]) & 0xFFFFFFu, 0x10003Cu) << c6.dump();
    EXPECT_EQ(hex(c6["bcr"]), 16u) << c6.dump();
    EXPECT_EQ(hex(c6["chcr"]) & 0x11000000u, 0u) << c6.dump();
    EXPECT_EQ(hex(c6["chcr"]) & 2u, 2u) << c6.dump();
    EXPECT_GE(s["gpu_ot"]["starts"].get<uint64_t>(), 1u) << s.dump();
    EXPECT_GE(s["gpu_ot"]["completes"].get<uint64_t>(), 1u) << s.dump();
    EXPECT_EQ(s["gpu_ot"]["nodes_last"], 16) << s.dump();
    EXPECT_EQ(s["gpu_ot_cancels"].size(), s["gpu_ot_chcr"]["cancel_ring_count"].get<size_t>());
}

TEST_F(DevicesRun, DmaTraceDumpClampsItsCountAndClears) {
    json all = ask("{\"cmd\":\"dma_trace_dump\",\"id\":3,\"count\":20000}");
    ASSERT_EQ(all["ok"], true) << all.dump();
    EXPECT_EQ(keys(all), (Keys{"id", "ok", "total", "oldest", "entries", "emitted"}));
    EXPECT_LE(all["emitted"].get<int>(), 16384);
    EXPECT_EQ(all["emitted"].get<size_t>(), all["entries"].size());
    // Three transfers, each traced at its start and completion, in sequence.
    bool otc_start = false, ll_start = false, block_start = false;
    uint64_t prev = 0;
    for (size_t i = 0; i < all["entries"].size(); ++i) {
        const json& e = all["entries"][i];
        if (i == 0)
            EXPECT_EQ(keys(e), (Keys{"seq", "frame", "kind", "ch", "words", "madr", "bcr", "chcr", "dpcr",
                                     "dicr_before", "dicr_after", "i_stat_before", "i_stat_after", "func", "pc"}));
        else
            EXPECT_EQ(e["seq"].get<uint64_t>(), prev + 1);
        prev = e["seq"].get<uint64_t>();
        if (e["kind"] != "start") continue;
        if (e["ch"] == 6 && e["words"] == 16) otc_start = true;
        if (e["ch"] == 2 && hex(e["chcr"]) == 0x01000401u) ll_start = true;
        if (e["ch"] == 2 && hex(e["chcr"]) == 0x01000201u && e["words"] == 3) block_start = true;
    }
    EXPECT_TRUE(otc_start && ll_start && block_start) << all.dump();
    json one = ask("{\"cmd\":\"dma_trace_dump\",\"id\":4,\"count\":0}");
    EXPECT_LE(one["entries"].size(), 1u);
    EXPECT_EQ(one["entries"].back(), all["entries"].back());

    EXPECT_EQ(ask("{\"cmd\":\"dma_trace_clear\",\"id\":5}"), json::parse("{\"id\":5,\"ok\":true}"));
    json empty = ask("{\"cmd\":\"dma_trace_dump\",\"id\":6}");
    EXPECT_EQ(empty["total"], 0);
    EXPECT_EQ(empty["emitted"], 0);
}

TEST_F(DevicesRun, TimerOneHoldsItsTargetAndMode) {
    json t = ask("{\"cmd\":\"timers_state\",\"id\":7}");
    ASSERT_EQ(t["timers"].size(), 3u) << t.dump();
    const json& t1 = t["timers"][1];
    EXPECT_EQ(keys(t1), (Keys{"ch", "counter", "mode", "target", "irq_line", "frac"}));
    EXPECT_EQ(t1["target"], 0x1234);
    EXPECT_EQ(hex(t1["mode"]) & 0x3FFu, 0x58u) << t1.dump();
    EXPECT_EQ(t1["mode"].get<std::string>().size(), 6u);
    EXPECT_LE(t1["counter"].get<int>(), 0x1234);

    json c = ask("{\"cmd\":\"cycles_to_next_event\",\"id\":8}");
    EXPECT_EQ(keys(c), (Keys{"id", "ok", "i_stat", "i_mask", "cycles_to_next_event", "timers", "cdrom", "dma", "sio"}));
    EXPECT_EQ(hex(c["i_mask"]), 0x20u) << c.dump();
    // Only the timers' line is unmasked: the rest have nothing to raise.
    EXPECT_LT(c["timers"].get<uint32_t>(), 0xFFFFFFFFu) << c.dump();
    EXPECT_EQ(c["dma"].get<uint32_t>(), 0xFFFFFFFFu) << c.dump();
    EXPECT_EQ(c["cycles_to_next_event"], c["timers"]) << c.dump();
}

TEST_F(DevicesRun, InterruptStateAndItsRings) {
    json s = ask("{\"cmd\":\"irq_state\",\"id\":9}");
    EXPECT_EQ(keys(s), (Keys{"id", "ok", "i_stat", "i_mask", "pending", "cop0_sr", "IEc", "IM2", "BEV", "dpcr",
                             "dicr"}));
    EXPECT_EQ(hex(s["pending"]), hex(s["i_stat"]) & hex(s["i_mask"]));
    EXPECT_EQ(s["IEc"].get<uint32_t>(), hex(s["cop0_sr"]) & 1u);

    json all = ask("{\"cmd\":\"imask_trace\",\"id\":10,\"count\":4096}");
    EXPECT_EQ(keys(all), (Keys{"id", "ok", "bit7_sets", "bit7_clears", "total", "count", "entries"}));
    EXPECT_GE(all["bit7_sets"].get<int>(), 1);
    json b7c = ask("{\"cmd\":\"imask_trace\",\"id\":11,\"count\":4096,\"only_b7c\":1}");
    ASSERT_FALSE(b7c["entries"].empty()) << all.dump();
    for (const json& e : b7c["entries"]) EXPECT_EQ(e["b7c"], 1) << e.dump();
    const json& last = b7c["entries"].back();
    EXPECT_EQ(keys(last), (Keys{"old", "new", "func", "pc", "w", "b7s", "b7c", "exc"}));
    EXPECT_EQ(last["old"], "0x0A0");
    EXPECT_EQ(last["new"], "0x020");
    EXPECT_EQ(last["w"], 32);

    json ring = ask("{\"cmd\":\"irqctx_ring\",\"id\":12,\"count\":4096}");
    EXPECT_EQ(keys(ring), (Keys{"id", "ok", "total", "entries", "emitted"}));
    json upto = ask("{\"cmd\":\"irqctx_ring\",\"id\":13,\"count\":4096,\"frame_hi\":10}");
    for (const json& e : upto["entries"]) EXPECT_LE(e["frame"].get<int>(), 10) << e.dump();
    EXPECT_LE(upto["emitted"].get<int>(), ring["emitted"].get<int>() + 0);
    size_t early = 0;
    for (const json& e : ring["entries"]) early += e["frame"].get<int>() <= 10;
    EXPECT_LE(upto["entries"].size(), early + 4);  // the ring may have grown between the two asks

    json sp = ask("{\"cmd\":\"sp_ring\",\"id\":14,\"count\":99999}");
    EXPECT_EQ(keys(sp), (Keys{"id", "ok", "total", "entries"}));
    EXPECT_LE(sp["entries"].size(), 512u);
}

TEST_F(DevicesRun, CaptureFreezeStoresItsFrame) {
    json r = ask("{\"cmd\":\"capture_freeze\",\"id\":15}");
    EXPECT_EQ(keys(r), (Keys{"id", "ok", "freeze_frame", "cur_frame", "frozen"}));
    EXPECT_EQ(r["freeze_frame"], -1);
    EXPECT_EQ(r["frozen"], 0);
    json z = ask("{\"cmd\":\"capture_freeze\",\"id\":16,\"frame\":0}");
    EXPECT_EQ(z["freeze_frame"], 0);
    EXPECT_EQ(z["frozen"], 0);
    json f = ask("{\"cmd\":\"capture_freeze\",\"id\":17,\"frame\":5}");
    EXPECT_EQ(f["freeze_frame"], 5);
    EXPECT_EQ(f["frozen"], 1) << f.dump();
    EXPECT_EQ(ask("{\"cmd\":\"capture_freeze\",\"id\":18}")["freeze_frame"], 5);
}

TEST_F(DevicesRun, HoldRingsAnswerWithTheirKeys) {
    json h = ask("{\"cmd\":\"dma_hold_stats\",\"id\":19}");
    EXPECT_EQ(keys(h), (Keys{"id", "ok", "frame", "count", "held_cycles", "host_us", "words", "steps", "exc_count",
                             "exc_held_cycles", "exc_host_us"}));
    json r = ask("{\"cmd\":\"dma_hold_ring\",\"id\":20,\"count\":100000,\"frame_lo\":0}");
    EXPECT_EQ(keys(r), (Keys{"id", "ok", "total", "entries", "emitted"}));
    EXPECT_EQ(r["emitted"].get<size_t>(), r["entries"].size());
}

}  // namespace
