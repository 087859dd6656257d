// Input injection and run-time control through the program's debug server:
// the program runs a guest that polls pad 1 through the serial port once per
// VBlank and keeps every word it read in a ring, so the tests see exactly
// which frames an override or a route reached.
#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Where the guest keeps its last word, its poll count and the ring of words.
constexpr uint32_t kEchoWord = 0x80180000u, kEchoCount = 0x80180004u, kEchoRing = 0x80180100u;

class DebugInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string exe = kestrova_testdata("guest/pad_echo.exe");
        if (!fs::exists(exe)) return;
        port_ = debug_free_port();
        run_ = new std::future<PlatProcessResult>(std::async(std::launch::async, [exe] {
            PlatProcessResult r;
            std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--debug-port", std::to_string(port_), exe};
            if (!plat_process_run(argv, {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_VIDEODRIVER=dummy",
                                         "SDL_AUDIODRIVER=dummy"},
                                  300000, &r))
                r.exit_code = -2;
            return r;
        }));
        // Running once the guest has polled a few times (a loaded machine
        // starts it slowly; the bound is for a hang).
        test_wait::until([] {
            return word(kEchoCount) >= 3 || run_->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }, std::chrono::milliseconds(20));
    }
    static void TearDownTestSuite() {
        if (!run_) return;
        ask("{\"cmd\":\"quit\",\"id\":99}");
        PlatProcessResult r = run_->get();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        delete run_;
        run_ = nullptr;
    }
    void SetUp() override {
        if (!run_) GTEST_SKIP() << "guest toolchain not installed";
        ASSERT_GE(word(kEchoCount), 3u) << "the guest never polled the pad";
    }

    static json ask(const std::string& request) { return debug_ask(port_, request); }
    static uint32_t word(uint32_t addr) {
        json j = ask("{\"cmd\":\"read_ram\",\"addr\":\"" + hex(addr) + "\",\"len\":4}");
        if (j.is_discarded() || !j.value("ok", false)) return 0;
        return uint32_t(std::stoul(swap_hex(j["hex"].get<std::string>()), nullptr, 16));
    }
    static std::string hex(uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08X", v);
        return b;
    }
    // Little-endian byte text to a big-endian number text.
    static std::string swap_hex(const std::string& h) {
        std::string out;
        for (size_t i = h.size(); i >= 2; i -= 2) out += h.substr(i - 2, 2);
        return out;
    }
    static uint64_t frame() {
        json f = ask("{\"cmd\":\"frame\"}");
        return f.value("frame", uint64_t(0));
    }
    static void wait_frames(uint64_t n) { debug_wait_frame(port_, frame() + n); }
    // The words the guest read from poll `from` up to its latest poll.
    static std::vector<uint16_t> words_since(uint32_t from) {
        const uint32_t to = word(kEchoCount);
        std::vector<uint16_t> out;
        for (uint32_t n = from; n < to && n - from < 250; ++n) out.push_back(uint16_t(word(kEchoRing + (n & 255) * 4)));
        return out;
    }
    static size_t count_of(const std::vector<uint16_t>& w, uint16_t v) {
        size_t n = 0;
        for (uint16_t x : w) n += x == v;
        return n;
    }

    static int port_;
    static std::future<PlatProcessResult>* run_;
};
int DebugInput::port_ = 0;
std::future<PlatProcessResult>* DebugInput::run_ = nullptr;

TEST_F(DebugInput, PressReachesTheGuestForItsFramesOnly) {
    const uint32_t from = word(kEchoCount);
    EXPECT_EQ(ask("{\"cmd\":\"press\",\"id\":5,\"buttons\":65471,\"frames\":10}"), json::parse("{\"id\":5,\"ok\":true}"));
    wait_frames(25);
    const std::vector<uint16_t> seen = words_since(from);
    // Ten polls in a row saw the cross; before and after them nothing.
    EXPECT_EQ(count_of(seen, 0xFFBF), 10u);
    EXPECT_EQ(count_of(seen, 0xFFBF) + count_of(seen, 0xFFFF), seen.size());
    size_t first = 0;
    while (first < seen.size() && seen[first] != 0xFFBF) ++first;
    for (size_t i = first; i < first + 10 && i < seen.size(); ++i) EXPECT_EQ(seen[i], 0xFFBF) << i;
    EXPECT_EQ(word(kEchoWord), 0xFFFFu);
}

TEST_F(DebugInput, SetInputHoldsUntilClearedAndPadStatusShowsIt) {
    EXPECT_EQ(ask("{\"cmd\":\"set_input\",\"buttons\":\"FFEF\",\"lx\":300}")["ok"], true);
    wait_frames(40);
    EXPECT_EQ(word(kEchoWord), 0xFFEFu);
    json st = ask("{\"cmd\":\"pad_status\"}");
    EXPECT_EQ(st["override"], 0xFFEF);
    EXPECT_EQ(st["override_frames"], 0);
    EXPECT_EQ(st["override_axes"], json::parse("[255,128,128,128]"));
    EXPECT_EQ(st["override_axes_valid"], true);
    EXPECT_EQ(st["slot0"]["buttons"], "0xFFEF");
    EXPECT_EQ(st["slot0"]["connected"], true);
    EXPECT_EQ(st["slot1"]["buttons"], "0xFFFF");
    EXPECT_EQ(st["host_layer"], false);
    EXPECT_EQ(ask("{\"cmd\":\"set_input\",\"layer\":\"host\",\"buttons\":\"0x7FFF\",\"rt\":9}")["ok"], true);
    st = ask("{\"cmd\":\"pad_status\"}");
    EXPECT_EQ(st["host_layer"], true);
    EXPECT_EQ(st["host_buttons"], "0x7FFF");
    EXPECT_EQ(st["host_rt"], 9);

    EXPECT_EQ(ask("{\"cmd\":\"clear_input\"}")["ok"], true);
    wait_frames(3);
    EXPECT_EQ(word(kEchoWord), 0xFFFFu);
    st = ask("{\"cmd\":\"pad_status\"}");
    EXPECT_EQ(st["override"], -1);
    EXPECT_EQ(st["override_axes_valid"], false);
    EXPECT_EQ(st["host_layer"], false);

    // Each port clears on its own.
    EXPECT_EQ(ask("{\"cmd\":\"set_input\",\"port\":2,\"buttons\":\"FFFE\"}")["ok"], true);
    EXPECT_EQ(ask("{\"cmd\":\"set_input\",\"buttons\":\"FFFD\"}")["ok"], true);
    EXPECT_EQ(ask("{\"cmd\":\"clear_input\",\"port\":1}")["ok"], true);
    st = ask("{\"cmd\":\"pad_status\"}");
    EXPECT_EQ(st["override"], -1);
    EXPECT_EQ(st["override_p2"], 0xFFFE);
    EXPECT_EQ(st["override_p2_frames"], 0);
    EXPECT_EQ(ask("{\"cmd\":\"clear_input\",\"port\":2}")["ok"], true);
    EXPECT_EQ(ask("{\"cmd\":\"pad_status\"}")["override_p2"], -1);
}

TEST_F(DebugInput, RoutePlaysItsStepsFromTheStartFrame) {
    ASSERT_EQ(ask("{\"cmd\":\"input_route_clear\"}")["ok"], true);
    EXPECT_EQ(ask("{\"cmd\":\"input_route_append\",\"id\":2,\"frames\":20,\"buttons\":65534}"),
              json::parse("{\"id\":2,\"ok\":true,\"steps\":1}"));
    EXPECT_EQ(ask("{\"cmd\":\"input_route_append\",\"frames\":20,\"buttons\":65533}")["steps"], 2);
    const uint32_t from = word(kEchoCount);
    const uint64_t at = frame() + 15;
    json start = ask("{\"cmd\":\"input_route_start\",\"at_frame\":" + std::to_string(at) + "}");
    EXPECT_EQ(start["ok"], true) << start.dump();
    EXPECT_EQ(start["waiting_for_load"], false);
    EXPECT_EQ(start["start_frame"], at);
    EXPECT_EQ(start["port"], 1);
    json s = ask("{\"cmd\":\"input_route_status\"}");
    EXPECT_EQ(s["active"], true);
    EXPECT_EQ(s["index"], 0);
    EXPECT_EQ(s["remaining"], 20);  // not started yet
    // The status follows the steps until the route ends.
    bool saw_second = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        s = ask("{\"cmd\":\"input_route_status\"}");
        if (s["active"] == true && s["index"] == 1) saw_second = true;
        if (s["active"] == false) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(saw_second);
    EXPECT_EQ(s["active"], false);
    EXPECT_EQ(s["steps"], 2);
    wait_frames(3);
    const std::vector<uint16_t> seen = words_since(from);
    EXPECT_EQ(count_of(seen, 0xFFFE), 20u);
    EXPECT_EQ(count_of(seen, 0xFFFD), 20u);
    // Idle first (the start frame lies ahead), then the steps in order.
    ASSERT_GE(seen.size(), 45u);
    EXPECT_EQ(seen[0], 0xFFFF);
    size_t first = 0;
    while (first < seen.size() && seen[first] != 0xFFFE) ++first;
    EXPECT_GE(first, 5u);
    ASSERT_LE(first + 40, seen.size());
    EXPECT_EQ(seen[first + 19], 0xFFFE);
    EXPECT_EQ(seen[first + 20], 0xFFFD);
    EXPECT_EQ(seen[first + 39], 0xFFFD);
    EXPECT_EQ(ask("{\"cmd\":\"input_route_clear\"}")["ok"], true);
}

TEST_F(DebugInput, RequestErrorsComeInTheirOrder) {
    ASSERT_EQ(ask("{\"cmd\":\"input_route_clear\"}")["ok"], true);
    const std::string kConnected = "connected must be -1 (automatic), 0, or 1";
    const std::string kPadType = "pad_type must be -1 (automatic), 0, 1, or 2";
    const std::string kAfterLoad = "after_load must be 0 or 1 and cannot combine with at_frame";
    struct Case {
        std::string request, error;  // empty error: accepted
    };
    const Case cases[] = {
        {"{\"cmd\":\"press\",\"connected\":2}", kConnected},
        {"{\"cmd\":\"press\",\"connected\":2,\"pad_type\":7}", kConnected},
        {"{\"cmd\":\"press\"}", "missing buttons"},
        {"{\"cmd\":\"press\",\"pad_type\":3}", "missing buttons"},
        {"{\"cmd\":\"press\",\"buttons\":65535,\"pad_type\":3}", kPadType},
        {"{\"cmd\":\"press\",\"buttons\":0,\"frames\":1}", ""},
        {"{\"cmd\":\"set_input\",\"layer\":\"host\",\"connected\":5}", kConnected},
        {"{\"cmd\":\"set_input\",\"connected\":-2,\"buttons\":\"FFFF\"}", kConnected},
        {"{\"cmd\":\"set_input\"}", "missing buttons"},
        {"{\"cmd\":\"set_input\",\"buttons\":\"FFFF\",\"pad_type\":-3}", kPadType},
        {"{\"cmd\":\"clear_input\"}", ""},
        {"{\"cmd\":\"input_route_start\"}", "input route is empty"},
        {"{\"cmd\":\"input_route_append\",\"frames\":0,\"buttons\":1}", "frames must be positive"},
        {"{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":65536}", "buttons must be a 16-bit pad word"},
        {"{\"cmd\":\"input_route_append\",\"frames\":1}", "buttons must be a 16-bit pad word"},
        {"{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":65535}", ""},
        {"{\"cmd\":\"input_route_start\",\"port\":3}", "port must be 1 or 2"},
        {"{\"cmd\":\"input_route_start\",\"after_load\":1,\"at_frame\":5}", kAfterLoad},
        {"{\"cmd\":\"input_route_start\",\"after_load\":2}", kAfterLoad},
    };
    for (const Case& c : cases) {
        json j = ask(c.request);
        if (c.error.empty()) {
            EXPECT_EQ(j["ok"], true) << c.request << " -> " << j.dump();
        } else {
            EXPECT_EQ(j["ok"], false) << c.request;
            EXPECT_EQ(j["error"], c.error) << c.request;
        }
    }
    // Waiting for a state load; appending to an active route is refused.
    json w = ask("{\"cmd\":\"input_route_start\",\"after_load\":1,\"port\":2}");
    EXPECT_EQ(w["waiting_for_load"], true);
    EXPECT_EQ(w["start_frame"], 0);
    EXPECT_EQ(w["port"], 2);
    EXPECT_EQ(ask("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":1}")["error"], "input route is active");
    EXPECT_EQ(ask("{\"cmd\":\"input_route_stop\"}")["ok"], true);
    json s = ask("{\"cmd\":\"input_route_status\"}");
    EXPECT_EQ(s["active"], false);
    EXPECT_EQ(s["waiting_for_load"], false);
    EXPECT_EQ(s["steps"], 1);
    EXPECT_EQ(ask("{\"cmd\":\"input_route_clear\"}")["ok"], true);
    EXPECT_EQ(ask("{\"cmd\":\"input_route_status\"}")["steps"], 0);
}

TEST_F(DebugInput, HostPauseStopsTheFrameCounterUntilPopped) {
    json p = ask("{\"cmd\":\"host_pause\",\"id\":3,\"on\":1}");
    EXPECT_EQ(p, json::parse("{\"id\":3,\"ok\":true,\"depth\":1}"));
    // The frame under way when the pause came in may still finish, which a
    // loaded machine may take longer than a tenth of a second to do: the
    // count is read once it stood still for that long (20 s at most).
    uint64_t f0 = frame();
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uint64_t f = frame();
        if (f == f0) break;
        f0 = f;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(frame(), f0);
    EXPECT_EQ(ask("{\"cmd\":\"host_pause\",\"on\":2}")["depth"], 1);
    EXPECT_EQ(frame(), f0);
    EXPECT_EQ(ask("{\"cmd\":\"host_pause\",\"on\":0}")["depth"], 0);
    wait_frames(5);
    EXPECT_GE(frame(), f0 + 5);
}

// The guest's kernel area is dirty once it ran: each run of dirty pages is
// written as "<CRC>.bin" holding the bytes RAM has (read while paused).
TEST_F(DebugInput, OverlayDumpWritesTheDirtyRamOfTheRunningGuest) {
    const std::string dir = "ovl_dump_" + std::to_string(::getpid());
    std::error_code ec;
    fs::remove_all(dir, ec);
    ASSERT_EQ(ask("{\"cmd\":\"host_pause\",\"on\":1}")["ok"], true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    json d = ask("{\"cmd\":\"overlay_dump\",\"lo\":\"0\",\"dir\":\"" + dir + "\"}");
    ASSERT_EQ(d["ok"], true) << d.dump();
    EXPECT_GE(d["regions"].size(), 1u);
    for (const json& r : d["regions"]) {
        const uint32_t addr = uint32_t(std::stoul(r["addr"].get<std::string>(), nullptr, 16));
        const uint32_t size = r["size"].get<uint32_t>();
        json m = ask("{\"cmd\":\"read_ram\",\"addr\":\"" + hex(0x80000000u | addr) + "\",\"len\":" +
                     std::to_string(size) + "}");
        std::ifstream f(fs::path(dir) / r["file"].get<std::string>(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), size) << r.dump();
        static const char kHex[] = "0123456789abcdef";
        std::string want;
        for (unsigned char c : bytes) want += {kHex[c >> 4], kHex[c & 15]};
        EXPECT_EQ(m["hex"], want) << r.dump();
    }
    // Nothing is dirty from 1 MiB on: the folder only.
    json e = ask("{\"cmd\":\"overlay_dump\",\"lo\":\"0x100000\",\"dir\":\"" + dir + "_none\"}");
    EXPECT_EQ(e["regions"], json::array());
    EXPECT_TRUE(fs::is_directory(dir + "_none"));
    EXPECT_EQ(ask("{\"cmd\":\"host_pause\",\"on\":0}")["depth"], 0);
    fs::remove_all(dir, ec);
    fs::remove_all(dir + "_none", ec);
}

TEST_F(DebugInput, HostEventsTogglesAndWindowControls) {
    EXPECT_EQ(ask("{\"cmd\":\"host_key\",\"name\":\"F5\"}")["ok"], true);
    EXPECT_EQ(ask("{\"cmd\":\"host_key\",\"name\":\"Return\",\"down\":1}")["ok"], true);
    EXPECT_EQ(ask("{\"cmd\":\"host_key\",\"name\":\"no such key\"}")["ok"], false);
    EXPECT_EQ(ask("{\"cmd\":\"host_button\",\"name\":\"no such button\"}")["ok"], false);
    EXPECT_EQ(ask("{\"cmd\":\"debug_key\",\"key\":3}"),
              json::parse("{\"id\":0,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}"));
    EXPECT_EQ(ask("{\"cmd\":\"debug_key\",\"key\":10}"), json::parse("{\"id\":0,\"ok\":false,\"state\":\"\"}"));

    EXPECT_EQ(ask("{\"cmd\":\"window_size\",\"w\":640,\"h\":480}")["error"], "need a window and 64<=w,h<=16384");
    const std::string kAspect = "invalid display aspect (4:3 or wider, terms 1..99)";
    EXPECT_EQ(ask("{\"cmd\":\"display_aspect\",\"num\":3,\"den\":4}")["error"], kAspect);
    EXPECT_EQ(ask("{\"cmd\":\"display_aspect\",\"num\":160,\"den\":90}")["error"], kAspect);
    EXPECT_EQ(ask("{\"cmd\":\"display_aspect\",\"id\":7,\"num\":16,\"den\":9}"),
              json::parse("{\"id\":7,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":0}"));
    EXPECT_EQ(ask("{\"cmd\":\"display_aspect\",\"id\":8}"),
              json::parse("{\"id\":8,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":0}"));  // only read
    EXPECT_EQ(ask("{\"cmd\":\"display_aspect\",\"num\":16}")["error"], kAspect);
    EXPECT_EQ(ask("{\"cmd\":\"display_aspect\",\"num\":4,\"den\":3}")["ok"], true);

    json idle = ask("{\"cmd\":\"idle_skip\",\"enable\":2}");
    EXPECT_EQ(idle["ok"], true);
    EXPECT_EQ(idle["enabled"], 0);
    EXPECT_TRUE(idle.contains("last_quantum"));
    EXPECT_EQ(ask("{\"cmd\":\"perf\",\"window_ms\":1000}")["measurement"], "host_api_completion");
    EXPECT_TRUE(ask("{\"cmd\":\"game_options\"}")["go"].is_object());
    // Every frame of the guest stores to RAM and polls the serial port.
    json fp = ask("{\"cmd\":\"frame_fingerprint\",\"count\":3}");
    ASSERT_EQ(fp["entries"].size(), 3u) << fp.dump();
    for (const json& e : fp["entries"]) {
        EXPECT_GT(e["wc"].get<int>(), 0);
        EXPECT_GT(e["mc"].get<int>(), 0);
        EXPECT_GT(e["cyc"].get<uint64_t>(), 0u);
    }
    EXPECT_EQ(fp["entries"][2]["frame"].get<uint64_t>(), fp["entries"][0]["frame"].get<uint64_t>() + 2);
}

}  // namespace
