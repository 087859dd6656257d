// The program itself with its debug server: runs the demo disc headless,
// waits for frames through the server, takes a screenshot (checked for the
// scene and the demo's MDEC still) and quits.
#include "runtime/platform/platform_process.h"
#include "runtime/platform/platform_socket.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"
#include "tools/mdecenc.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

int free_port() { return debug_free_port(); }

json ask(int port, const std::string& request) { return debug_ask(port, request); }

// Asks the server for its frame number until it reaches `target` (30 s at most).
uint64_t wait_for_frame(int port, uint64_t target) {
    uint64_t frame = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (frame < target && std::chrono::steady_clock::now() < until) {
        json f = ask(port, "{\"cmd\":\"frame\",\"id\":1}");
        if (!f.is_discarded() && f.value("ok", false)) frame = f["frame"].get<uint64_t>();
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return frame;
}

// Runs the demo headless with its debug server on the port.
std::future<PlatProcessResult> run_demo(int port, const std::string& cue) {
    return std::async(std::launch::async, [port, cue] {
        PlatProcessResult r;
        std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--debug-port", std::to_string(port), cue};
        if (!plat_process_run(argv, {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_VIDEODRIVER=dummy",
                                     "SDL_AUDIODRIVER=dummy"},
                              60000, &r))
            r.exit_code = -2;
        return r;
    });
}

TEST(DebugProgram, RunsTheDemoForFramesTakesItsPictureAndQuits) {
    std::string cue = kestrova_testdata("demo/demo.cue");
    if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
    int port = free_port();
    ASSERT_NE(port, 0);
    std::string shot = "demo_shot_" + std::to_string(::getpid()) + ".png";
    fs::remove(shot);
    auto run = run_demo(port, cue);
    // Run until frame 120 (the demo has drawn its scene by then).
    ASSERT_GE(wait_for_frame(port, 120), 120u);
    json s = ask(port, "{\"cmd\":\"screenshot\",\"id\":2,\"path\":\"" + shot + "\"}");
    EXPECT_EQ(s["ok"], true) << s.dump();
    json regs = ask(port, "{\"cmd\":\"get_registers\",\"id\":3}");
    EXPECT_EQ(regs["gpr"].size(), 32u);
    EXPECT_EQ(ask(port, "{\"cmd\":\"quit\",\"id\":4}"), json::parse("{\"id\":4,\"ok\":true}"));
    PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("debug server LISTENING on 127.0.0.1:" + std::to_string(port)), std::string::npos);

    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // Dark blue background in a corner, a bright box in the row of boxes.
    const unsigned char* corner = px;
    EXPECT_LT(int(corner[0]) + corner[1], int(corner[2]) + 1) << int(corner[0]) << "," << int(corner[1]) << ","
                                                             << int(corner[2]);
    const unsigned char* box = px + (211 * w + 40) * 3;
    EXPECT_GT(std::max({box[0], box[1], box[2]}), 200) << int(box[0]) << "," << int(box[1]) << "," << int(box[2]);
    // The MDEC still at (8, 8) in the screenshot, within the decoder's error
    // and the 15-bit output's lost bits.
    const int spots[][2] = {{0, 0}, {24, 16}, {47, 31}};
    for (const auto& s : spots) {
        MdecencRgb want = mdecenc_demo_still_pixel(s[0], s[1]);
        const unsigned char* got = px + ((8 + s[1]) * w + 8 + s[0]) * 3;
        EXPECT_NEAR(got[0], want.r, 24) << s[0] << "," << s[1];
        EXPECT_NEAR(got[1], want.g, 24) << s[0] << "," << s[1];
        EXPECT_NEAR(got[2], want.b, 24) << s[0] << "," << s[1];
    }
    stbi_image_free(px);
    fs::remove(shot);
}

// A still of black and white under each screen kind: the display read maps
// 15-bit pixels through the chosen television's colour table.
TEST(DebugProgram, ScreenshotsShowTheChosenScreenKind) {
    std::string exe = kestrova_testdata("guest/screen_bw.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    struct Case {
        const char* screen;  // null: PSX_SCREEN unset
        int black, white;
    };
    const Case cases[] = {{"crt", 13, 246}, {"composite", 29, 244}, {nullptr, 0, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen ? c.screen : "unset");
        int port = free_port();
        ASSERT_NE(port, 0);
        std::string shot = "screen_shot_" + std::to_string(::getpid()) + ".png";
        fs::remove(shot);
        std::vector<std::string> env{"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_VIDEODRIVER=dummy",
                                     "SDL_AUDIODRIVER=dummy"};
        if (c.screen) env.push_back(std::string("PSX_SCREEN=") + c.screen);
        auto run = std::async(std::launch::async, [&] {
            PlatProcessResult r;
            std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--debug-port", std::to_string(port), exe};
            if (!plat_process_run(argv, env, 60000, &r)) r.exit_code = -2;
            return r;
        });
        EXPECT_GE(wait_for_frame(port, 10), 10u);
        json s = ask(port, "{\"cmd\":\"screenshot\",\"id\":2,\"path\":\"" + shot + "\"}");
        EXPECT_EQ(s["ok"], true) << s.dump();
        ask(port, "{\"cmd\":\"quit\",\"id\":3}");
        PlatProcessResult r = run.get();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << stbi_failure_reason();
        ASSERT_EQ(w, 320);
        const unsigned char* dark = px + (120 * w + 80) * 3;
        const unsigned char* light = px + (120 * w + 240) * 3;
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(dark[k], c.black);
            EXPECT_EQ(light[k], c.white);
        }
        stbi_image_free(px);
        fs::remove(shot);
    }
}

// The presentation diagnostics of a windowed run (SDL's dummy video driver):
// the latency ring, the present-image ring, the GPU timeline, the capture
// mark and the frame trace.
TEST(DebugProgram, PresentationDiagnosticsOfAWindowedRun) {
    std::string exe = kestrova_testdata("guest/screen_bw.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    int port = free_port();
    ASSERT_NE(port, 0);
    std::string thumb = "present_thumb_" + std::to_string(::getpid()) + ".png";
    fs::remove(thumb);
    auto run = std::async(std::launch::async, [&] {
        PlatProcessResult r;
        std::vector<std::string> argv{KESTROVA_PROGRAM, "--hidden-window", "--debug-port", std::to_string(port), exe};
        if (!plat_process_run(argv,
                              {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_VIDEODRIVER=dummy",
                               "SDL_AUDIODRIVER=dummy", "PSX_FRAME_TRACE=1"},
                              60000, &r))
            r.exit_code = -2;
        return r;
    });
    EXPECT_GE(wait_for_frame(port, 30), 30u);

    json lat = ask(port, "{\"cmd\":\"latency\",\"id\":1}")["summary"];
    EXPECT_EQ(lat["backend"], "software") << lat.dump();
    EXPECT_GT(lat["frames"].get<int>(), 10);
    EXPECT_GT(lat["frame_period"]["n"].get<int>(), 0);
    EXPECT_GT(lat["swap_block"]["n"].get<int>(), 0);

    json stats = ask(port, "{\"cmd\":\"present_image_ring_stats\",\"id\":2}");
    EXPECT_GT(stats["count"].get<int>(), 10) << stats.dump();
    json got = ask(port, "{\"cmd\":\"present_image_ring_get\",\"id\":3,\"frame\":" +
                             std::to_string(stats["newest"].get<uint32_t>()) + ",\"path\":\"" + thumb + "\"}");
    EXPECT_EQ(got["ok"], true) << got.dump();
    EXPECT_EQ(got["height"], 120);

    json tl = ask(port, "{\"cmd\":\"gpu_timeline\",\"id\":4}");
    bool vblank = false, present = false;
    for (const json& e : tl["events"]) {
        vblank |= e[3] == "vblank";
        present |= e[3] == "present";
    }
    EXPECT_TRUE(vblank && present) << tl.dump().substr(0, 400);
    EXPECT_EQ(tl["frames"][1], tl["events"].back()[2]);

    EXPECT_EQ(ask(port, "{\"cmd\":\"capture_mark\",\"id\":5,\"op\":\"mark\"}")["count"], 1);
    json second = ask(port, "{\"cmd\":\"capture_mark\",\"id\":6,\"op\":\"mark\"}");
    EXPECT_EQ(second["count"], 1);
    EXPECT_EQ(second["frozen"], 1);
    EXPECT_EQ(ask(port, "{\"cmd\":\"capture_mark\",\"id\":7,\"op\":\"release\"}")["frozen"], 0);
    EXPECT_EQ(ask(port, "{\"cmd\":\"capture_mark\",\"id\":8,\"op\":\"freeze\"}")["error"],
              "op must be status|mark|release");
    EXPECT_EQ(ask(port, "{\"cmd\":\"frame_trace\",\"id\":9}")["enabled"], 1);

    ask(port, "{\"cmd\":\"quit\",\"id\":10}");
    PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(thumb.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(h, 120);
    EXPECT_EQ(w, 160);
    const unsigned char* dark = px + (60 * w + 40) * 3;
    const unsigned char* light = px + (60 * w + 120) * 3;
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(dark[k], 0) << k;
        EXPECT_GE(light[k], 0xF8) << k;
    }
    stbi_image_free(px);
    fs::remove(thumb);
}

// The fast paths over the server: the locked fast forward, load turbo, the
// sound sink and the movie-skip state.
TEST(DebugProgram, TurboCommandsSwitchTheFastPaths) {
    std::string cue = kestrova_testdata("demo/demo.cue");
    if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
    int port = free_port();
    ASSERT_NE(port, 0);
    auto run = run_demo(port, cue);
    ASSERT_GE(wait_for_frame(port, 100), 100u);
    EXPECT_EQ(ask(port, "{\"cmd\":\"turbo_state\",\"id\":1}"), json::parse("{\"id\":1,\"ok\":true,\"enabled\":0}"));
    EXPECT_EQ(ask(port, "{\"cmd\":\"turbo\",\"id\":2,\"on\":5}"), json::parse("{\"id\":2,\"ok\":true,\"enabled\":1}"));
    EXPECT_EQ(ask(port, "{\"cmd\":\"turbo_state\",\"id\":3}")["enabled"], 1);
    EXPECT_EQ(ask(port, "{\"cmd\":\"turbo\",\"id\":4,\"enabled\":0}")["enabled"], 0);
    EXPECT_EQ(ask(port, "{\"cmd\":\"turbo_state\",\"id\":5}")["enabled"], 0);
    json missing = ask(port, "{\"cmd\":\"turbo\",\"id\":6}");
    EXPECT_EQ(missing["ok"], false);
    EXPECT_EQ(missing["error"], "missing enabled");
    json loads = ask(port, "{\"cmd\":\"turbo_loads\",\"id\":7,\"n\":1}");
    EXPECT_EQ(loads["enabled"], 1) << loads.dump();
    EXPECT_EQ(loads["game_started"], 1) << loads.dump();
    EXPECT_TRUE(loads.contains("load_active") && loads.contains("turbo_frames")) << loads.dump();
    json sink = ask(port, "{\"cmd\":\"turbo_audio_sink\",\"id\":8,\"n\":1}");
    EXPECT_EQ(sink["enabled"], 1) << sink.dump();
    EXPECT_TRUE(sink.contains("active") && sink.contains("discarded_spu_frames")) << sink.dump();
    json fmv = ask(port, "{\"cmd\":\"fmv_state\",\"id\":9}");
    EXPECT_EQ(fmv["config_path"], "(null)") << fmv.dump();
    EXPECT_EQ(fmv["pad1"].get<std::string>().size(), 6u) << fmv.dump();
    EXPECT_GT(fmv["cd_dataready_fires"].get<uint64_t>(), 0u) << fmv.dump();
    EXPECT_TRUE(fmv.contains("cd_irq_delivered") && fmv.contains("mdec_decode_count")) << fmv.dump();
    EXPECT_EQ(ask(port, "{\"cmd\":\"quit\",\"id\":10}")["ok"], true);
    PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
