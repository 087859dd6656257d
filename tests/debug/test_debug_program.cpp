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
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <future>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The tests treat 0 as "no port found" and stop on it, because the port goes both into the child's
// command line and into each request.
int free_port() { return debug_free_port(); }

// Sends one request object as text and returns the parsed reply. Replies carry the request's id
// back, as the whole-object comparisons below show. While a program is still starting, the result
// can be a discarded json value, so a polling caller has to test for that before reading fields.
json ask(int port, const std::string& request) { return debug_ask(port, request); }

// The result is the frame number seen, which callers compare with the target: a smaller number
// means the wait failed. A target of 0 is already reached, so that call just reads the current
// frame.
uint64_t wait_for_frame(int port, uint64_t target) { return debug_wait_frame(port, target); }

// Runs the program's command line with its debug server switched on.
std::future<PlatProcessResult> run_with_server(std::vector<std::string> argv) {
    // argv is captured by copy because the thread can outlive the caller's vector. The future of
    // std::async also blocks in its destructor until the task ends, so a test that returns early
    // on an ASSERT still waits there for the child process.
    return std::async(std::launch::async, [argv] {
        PlatProcessResult r;
        // A run that could not be carried out gets exit code -2, so it fails the same check for
        // exit code 0 that each test makes on a run that did start.
        if (!plat_process_run(argv, {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_VIDEODRIVER=dummy",
                                     "SDL_AUDIODRIVER=dummy"},
                              300000, &r))
            r.exit_code = -2;
        return r;
    });
}

// The native-wide scene's game.toml (native_wide and gte_game_mode on);
// switches are appended to its [widescreen] table.
constexpr char kNwSceneGame[] =
    "[game]\nname = \"T\"\nexe = \"TITLE.EXE\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\n"
    "text_size = \"1000\"\nstack_base = \"801FFF00\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
    "[widescreen]\nnative_wide = true\ngte_game_mode = true\n";

// A fresh folder of this process with the program linked into it as
// "kestrova", run from there with the settings.toml written beside it.
fs::path program_folder(const std::string& name) {
    // The name separates tests inside one process and the process id separates parallel test
    // processes, so no two runs share a settings.toml.
    const fs::path d = fs::temp_directory_path() / ("kestrova_" + name + "_" + std::to_string(::getpid()));
    // A process id can come round again, so a leftover folder is cleared first; otherwise an old
    // settings.toml or game.toml could steer the new run.
    fs::remove_all(d);
    fs::create_directories(d);
    // The copy inside the folder has to be the one that is started: settings.toml is not named on
    // the command line, while game.toml is passed with --game.
    kestrova_place_program(KESTROVA_PROGRAM, d / "kestrova");
    return d;
}

// Runs the demo headless with its debug server on the port.
std::future<PlatProcessResult> run_demo(int port, const std::string& cue) {
    return run_with_server({KESTROVA_PROGRAM, "--headless", "--debug-port", std::to_string(port), cue});
}

// The order is fixed: wait for the scene, take the picture and query the units while the server
// still answers, send quit, collect the exit code, and only then open the PNG. State questions
// asked after quit would find no server.
TEST(DebugProgram, RunsTheDemoForFramesTakesItsPictureAndQuits) {
    std::string cue = kestrova_testdata("demo/demo.cue");
    if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
    int port = free_port();
    ASSERT_NE(port, 0);
    // The path is relative and is opened here by the same name, which works because the child runs
    // in this test's working folder. The process id keeps parallel runs from writing the same
    // file.
    std::string shot = "demo_shot_" + std::to_string(::getpid()) + ".png";
    // Without this, a picture left by an earlier run could pass the checks although the screenshot
    // command wrote nothing.
    fs::remove(shot);
    auto run = run_demo(port, cue);
    // Run until frame 120 (the demo has drawn its scene by then).
    ASSERT_GE(wait_for_frame(port, 120), 120u);
    json s = ask(port, "{\"cmd\":\"screenshot\",\"id\":2,\"path\":\"" + shot + "\"}");
    EXPECT_EQ(s["ok"], true) << s.dump();
    json md = ask(port, "{\"cmd\":\"mdec_state\",\"id\":5}");
    json mt = ask(port, "{\"cmd\":\"mdec_trace\",\"id\":6,\"count\":8}");
    // Macroblocks are 16x16 pixels, so a 48x32 still is 3 across times 2 down, which makes 6.
    EXPECT_EQ(md["decode_macroblocks"], 6) << md.dump();  // the 48x32 still
    EXPECT_EQ(md["command"], "0x380000E0");
    EXPECT_GT(md["dma_out_words"].get<int>(), 0);
    bool decode = false;
    // The trace has to show the same command word as the state query, so any one of the requested
    // entries is enough. The result is gathered with |= because the decode may sit anywhere among
    // them.
    for (const json& e : mt["entries"]) decode |= e["kind"] == "cmd_begin" && e["command"] == "0x380000E0";
    EXPECT_TRUE(decode) << mt.dump();
    json regs = ask(port, "{\"cmd\":\"get_registers\",\"id\":3}");
    EXPECT_EQ(regs["gpr"].size(), 32u);
    // Comparing whole objects also rejects extra fields in the reply; the order of the keys does
    // not matter to json equality.
    EXPECT_EQ(ask(port, "{\"cmd\":\"quit\",\"id\":4}"), json::parse("{\"id\":4,\"ok\":true}"));
    // Blocks until the process has ended, so its complete output and exit code are available from
    // here on.
    PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("debug server LISTENING on 127.0.0.1:" + std::to_string(port)), std::string::npos);

    int w = 0, h = 0, n = 0;
    // The last argument forces three channels whatever the file holds, so the pixel offsets below
    // can use a fixed step of 3. n receives the file's own channel count and is not used.
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // Dark blue background in a corner, a bright box in the row of boxes.
    const unsigned char* corner = px;
    // Passes when red plus green is at most blue. For example (10, 10, 40) gives 20 < 41 and
    // passes, while a grey (60, 60, 60) gives 120 < 61 and fails.
    EXPECT_LT(int(corner[0]) + corner[1], int(corner[2]) + 1) << int(corner[0]) << "," << int(corner[1]) << ","
                                                             << int(corner[2]);
    // Row 211, column 40: with w = 320 the byte offset is (211 * 320 + 40) * 3 = 202680.
    const unsigned char* box = px + (211 * w + 40) * 3;
    // Only the strongest channel counts, so the box may have any bright colour.
    EXPECT_GT(std::max({box[0], box[1], box[2]}), 200) << int(box[0]) << "," << int(box[1]) << "," << int(box[2]);
    // The MDEC still at (8, 8) in the screenshot, within the decoder's error
    // and the 15-bit output's lost bits.
    const int spots[][2] = {{0, 0}, {24, 16}, {47, 31}};
    // First pixel, middle and last pixel of the 48x32 still. A picture that is shifted, cut short
    // or has its macroblocks in the wrong order would differ at one of them if the colours there
    // differ by more than the tolerance.
    for (const auto& s : spots) {
        MdecencRgb want = mdecenc_demo_still_pixel(s[0], s[1]);
        // The still's origin (8, 8) is added to both coordinates: spot (47, 31) is column 55 of
        // row 39, at byte (39 * 320 + 55) * 3 = 37605.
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
    // One guest program is run three times and only the environment changes, so a difference
    // between the pictures comes from the screen kind.
    std::string exe = kestrova_testdata("guest/screen_bw.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    struct Case {
        const char* screen;  // null: PSX_SCREEN unset
        int black, white;
    };
    // Expected level of black and white on each of the three channels. With the kind unset the
    // full range 0 to 255 must come through; the two television kinds lift black and lower white,
    // for instance to 13 and 246 for crt.
    const Case cases[] = {{"crt", 13, 246}, {"composite", 29, 244}, {nullptr, 0, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen ? c.screen : "unset");
        int port = free_port();
        ASSERT_NE(port, 0);
        // All three cases use the same file name, so the file is removed before each run and again
        // after its picture has been read.
        std::string shot = "screen_shot_" + std::to_string(::getpid()) + ".png";
        fs::remove(shot);
        std::vector<std::string> env{"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_VIDEODRIVER=dummy",
                                     "SDL_AUDIODRIVER=dummy"};
        // The variable is left out altogether for the null case. Building a std::string from a
        // null pointer is undefined, so the test must come before the concatenation.
        if (c.screen) env.push_back(std::string("PSX_SCREEN=") + c.screen);
        // Capturing by reference is allowed here because port, env, exe and c are declared before
        // run. Should an ASSERT leave the loop early, run is destroyed first and its destructor
        // waits for the thread while those variables still exist. Keep that order of declaration.
        auto run = std::async(std::launch::async, [&] {
            PlatProcessResult r;
            std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--debug-port", std::to_string(port), exe};
            if (!plat_process_run(argv, env, 300000, &r)) r.exit_code = -2;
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
        // Row 120, columns 80 and 240: the middle of the left and of the right half of a 320-pixel
        // picture, far from the border between black and white.
        const unsigned char* dark = px + (120 * w + 80) * 3;
        const unsigned char* light = px + (120 * w + 240) * 3;
        // The same number is expected on all three channels, so a colour table that tints black or
        // white fails too.
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(dark[k], c.black);
            EXPECT_EQ(light[k], c.white);
        }
        stbi_image_free(px);
        fs::remove(shot);
    }
}

// Precise vertices through the whole program: the 3D guest scene at 2x, its
// pictures without and then with geometry correction (switched on through
// the debug server). The 1x picture stays the console's; the 2x picture
// changes, and only along polygon edges.
TEST(DebugProgram, GeometryCorrectionMovesOnlyEdgesOfTheHighResolutionPicture) {
    // Four pictures are taken from one run: 1x and 2x before the correction is switched on, then
    // 1x and 2x after it. Comparing them is left until the program has quit.
    std::string exe = kestrova_testdata("guest/gte_scene.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    int port = free_port();
    ASSERT_NE(port, 0);
    const std::string tag = std::to_string(::getpid());
    // Indexes 0 and 1 are without correction, 2 and 3 with it; even indexes are 1x and odd ones
    // 2x. The comparisons at the end rely on this layout.
    const std::string shots[4] = {"scene_1x_" + tag + ".png", "scene_2x_" + tag + ".png",
                                  "scene_1x_gc_" + tag + ".png", "scene_2x_gc_" + tag + ".png"};
    for (const std::string& f : shots) fs::remove(f);
    auto run = std::async(std::launch::async, [&] {
        PlatProcessResult r;
        std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--debug-port", std::to_string(port), exe};
        if (!plat_process_run(argv,
                              {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_VIDEODRIVER=dummy",
                               "SDL_AUDIODRIVER=dummy", "PSX_INTERNAL_RESOLUTION=2x"},
                              300000, &r))
            r.exit_code = -2;
        return r;
    });
    ASSERT_GE(wait_for_frame(port, 10), 10u);
    // Must come before the pgxp command further down: the refusal shows that the engine is off at
    // the start, so the first two pictures really are taken without it.
    json refused = ask(port, "{\"cmd\":\"pgxp_store_ring\",\"id\":2}");
    EXPECT_EQ(refused["error"], "pgxp store ring not allocated (engine never armed)") << refused.dump();
    EXPECT_EQ(ask(port, "{\"cmd\":\"screenshot\",\"id\":3,\"path\":\"" + shots[0] + "\"}")["ok"], true);
    // The reply states the scale, which confirms that the 2x setting in the environment took
    // effect before the picture is used as the reference.
    json hires = ask(port, "{\"cmd\":\"screenshot_hires\",\"id\":4,\"path\":\"" + shots[1] + "\"}");
    EXPECT_EQ(hires["scale"], 2) << hires.dump();
    // The GTE truncates: a tolerance of one pixel takes every agreeing vertex.
    json on = ask(port, "{\"cmd\":\"pgxp\",\"id\":5,\"geometry\":1,\"tolerance\":1}");
    EXPECT_EQ(on["enabled"], 1) << on.dump();
    EXPECT_EQ(ask(port, "{\"cmd\":\"geom_correction\",\"id\":6}")["geometry_correction"], 1);
    // Target 0 reads the current frame, and the next line waits for five more. If this reads 42,
    // the wait ends at frame 47 or later, so the next pictures come from frames drawn after the
    // switch.
    const uint64_t at = wait_for_frame(port, 0);
    ASSERT_GE(wait_for_frame(port, at + 5), at + 5);
    EXPECT_EQ(ask(port, "{\"cmd\":\"screenshot\",\"id\":7,\"path\":\"" + shots[2] + "\"}")["ok"], true);
    EXPECT_EQ(ask(port, "{\"cmd\":\"screenshot_hires\",\"id\":8,\"path\":\"" + shots[3] + "\"}")["ok"], true);
    json gc = ask(port, "{\"cmd\":\"geom_correction\",\"id\":9}");
    // At least one triangle must have gone through with precise vertices; otherwise unchanged
    // pictures would say nothing about the correction.
    EXPECT_GT(gc["pgxp"]["tri_precise"].get<uint64_t>(), 0u) << gc.dump();
    // Fetches one recorded triangle only for its address field "a", a string that goes unchanged
    // into the pgxp_shadow request below.
    json tris = ask(port, "{\"cmd\":\"pgxp_tri_ring\",\"id\":10,\"count\":1}");
    ASSERT_EQ(tris["count"], 1) << tris.dump();
    json slots = ask(port, "{\"cmd\":\"pgxp_shadow\",\"id\":11,\"addr\":\"" +
                               tris["tris"][0]["a"].get<std::string>() + "\",\"count\":5}");
    // Five slots are read from that address on and one live slot is enough; the test does not ask
    // which of them holds the vertex.
    int live = 0;
    for (const json& sl : slots["slots"]) live += sl["live"].get<int>();
    EXPECT_GT(live, 0) << slots.dump();
    ask(port, "{\"cmd\":\"quit\",\"id\":12}");
    PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;

    struct Image {
        int w = 0, h = 0;
        std::vector<unsigned char> px;
    } img[4];
    // Each picture is copied into its vector, so stb's buffer can be freed and the file removed
    // within the same pass.
    for (int i = 0; i < 4; i++) {
        int n = 0;
        unsigned char* p = stbi_load(shots[i].c_str(), &img[i].w, &img[i].h, &n, 3);
        ASSERT_NE(p, nullptr) << shots[i] << ": " << stbi_failure_reason();
        img[i].px.assign(p, p + size_t(img[i].w) * size_t(img[i].h) * 3);
        stbi_image_free(p);
        fs::remove(shots[i]);
    }
    EXPECT_EQ(img[0].px, img[2].px) << "the 1x picture is the console's either way";
    ASSERT_EQ(img[1].w, 640);
    ASSERT_EQ(img[3].w, 640);
    // Every changed pixel of the 2x picture lies on an edge of the picture
    // without correction: some neighbour there has another colour.
    const Image& a = img[1];
    const Image& b = img[3];
    // Packs a pixel as 0xRRGGBB, so a single integer comparison covers the three channels.
    auto rgb = [](const Image& m, int x, int y) {
        const unsigned char* p = &m.px[(size_t(y) * size_t(m.w) + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    int changed = 0, off_edge = 0;
    for (int y = 0; y < a.h; y++) {
        for (int x = 0; x < a.w; x++) {
            if (rgb(a, x, y) == rgb(b, x, y)) continue;
            changed++;
            bool edge = false;
            // Searches the 5x5 square around the pixel, in the uncorrected picture only, and both
            // loops stop at the first different colour. The centre compares equal to itself and so
            // cannot count as an edge.
            for (int dy = -2; dy <= 2 && !edge; dy++)
                for (int dx = -2; dx <= 2 && !edge; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    // Pixels within two of the border have a smaller square; neighbours outside
                    // the picture are skipped because rgb does no bounds check.
                    if (nx >= 0 && ny >= 0 && nx < a.w && ny < a.h) edge = rgb(a, nx, ny) != rgb(a, x, y);
                }
            // Adds 1 for a changed pixel whose whole neighbourhood has one colour, which is a
            // change inside a flat area and not at an edge.
            off_edge += !edge;
        }
    }
    // Needed beside the next check: if no pixel changed, off_edge would be 0 as well and the test
    // would pass without showing anything.
    EXPECT_GT(changed, 0) << "precise vertices move the 2x edges";
    EXPECT_EQ(off_edge, 0) << changed << " pixels changed";
}

// The native-wide picture through the whole program: the 3D scene over its
// full-screen textured backdrop (magenta), with game.toml's native_wide and
// gte_game_mode. At 16:9 the debug screenshot is the 426 x 240 wide picture
// and the ground strip, which reaches past both 4:3 edges, goes on into both
// 53-column margins; nw_hud_corners moves the HUD boxes (white at x 8, red
// at x 272..311 in the console's picture) to the wide edges; nw_backdrop
// stretches the backdrop over both margins. At 4:3 the picture is the one
// drawn without any game.toml.
TEST(DebugProgram, NativeWidePictureOfTheBackdropScene) {
    std::string exe = kestrova_testdata("guest/nw_scene.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path d = program_folder("nw_scene");
    struct Image {
        int w = 0, h = 0;
        std::vector<unsigned char> px;
        // Returns 0xRRGGBB, the layout the colour tests below take apart. Coordinates are not
        // checked, so the picture's size has to be asserted before this is called with fixed
        // positions.
        uint32_t at(int x, int y) const {
            const unsigned char* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
            return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    };
    // aspect null: no settings.toml and no game.toml.
    auto shot = [&](const char* aspect, const std::string& switches) {
        Image img;
        // All runs share the folder, so the aspect ratio of the previous run is removed first. An
        // old game.toml may stay, because it is only used when named with --game.
        fs::remove(d / "settings.toml");
        std::vector<std::string> argv{(d / "kestrova").string(), "--headless"};
        if (aspect) {
            // The unnamed stream is destroyed at the end of the statement, so the file is flushed
            // and closed before the program starts. The same holds for game.toml on the next line,
            // where the switches land in [widescreen] because that is the last table of the text.
            std::ofstream(d / "settings.toml") << "[video]\naspect_ratio = \"" << aspect << "\"\n";
            std::ofstream(d / "game.toml") << kNwSceneGame << switches;
            argv.insert(argv.end(), {"--game", (d / "game.toml").string()});
        }
        // Inside this lambda the checks are EXPECT ones: the ASSERT macros return without a value,
        // which does not compile in a function returning an Image.
        const int port = free_port();
        EXPECT_NE(port, 0);
        argv.insert(argv.end(), {"--debug-port", std::to_string(port), exe});
        auto run = run_with_server(argv);
        EXPECT_GE(wait_for_frame(port, 120), 120u);
        // Relative: the server writes into its working folder, this one.
        const std::string path = "nw_scene_" + std::to_string(::getpid()) + ".png";
        fs::remove(path);
        json s = ask(port, "{\"cmd\":\"screenshot\",\"id\":2,\"path\":\"" + path + "\"}");
        EXPECT_EQ(s["ok"], true) << s.dump();
        ask(port, "{\"cmd\":\"quit\",\"id\":3}");
        PlatProcessResult r = run.get();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        int n = 0;
        unsigned char* p = stbi_load(path.c_str(), &img.w, &img.h, &n, 3);
        EXPECT_NE(p, nullptr) << path;
        // If the picture cannot be loaded, the Image goes back with no pixels, and the caller's
        // size checks report it.
        if (p) {
            img.px.assign(p, p + size_t(img.w) * size_t(img.h) * 3);
            stbi_image_free(p);
            EXPECT_EQ(s.value("width", 0), img.w);
        }
        fs::remove(path);
        return img;
    };
    // Strong red and blue with little green: FF00FF passes. The shift binds tighter than &, so
    // each term first moves its channel down and then masks it.
    auto magenta = [](uint32_t c) { return (c >> 16 & 0xFF) > 0xC0 && (c >> 8 & 0xFF) < 0x40 && (c & 0xFF) > 0xC0; };
    // Green has to lead both other channels by more than 16 and be above 48, so the strip is
    // recognised without fixing its exact shade. (0x20, 0x60, 0x20) passes; the magenta backdrop
    // fails.
    auto ground = [](uint32_t c) {
        const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
        return g > 0x30 && g > r + 0x10 && g > b + 0x10;
    };
    // Row 12's white (E0E0E0) and red (E0 red, 20 green and blue) spans.
    struct Spans {
        // -1 means the colour was not found in the row, so a missing box fails the position
        // checks.
        int white_lo = -1, white_hi = -1, red_lo = -1, red_hi = -1;
    };
    auto hud = [](const Image& m) {
        Spans s;
        // The height test in the loop condition keeps an empty or very low picture from being read
        // at row 12; the spans then stay at -1.
        for (int x = 0; x < m.w && m.h > 12; x++) {
            const uint32_t c = m.at(x, 12);
            const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
            if (r > 0xC0 && g > 0xC0 && b > 0xC0) {
                // The low end is set once, at the first matching column, while the high end moves
                // with each match, so together they hold the first and last column of the colour.
                if (s.white_lo < 0) s.white_lo = x;
                s.white_hi = x;
            }
            if (r > 0xC0 && g < 0x40 && b < 0x40) {
                if (s.red_lo < 0) s.red_lo = x;
                s.red_hi = x;
            }
        }
        return s;
    };

    // Taken first and without any settings, this is the reference for the 4:3 run.
    const Image plain = shot(nullptr, "");
    ASSERT_EQ(plain.w, 320);
    ASSERT_EQ(plain.h, 240);
    // The console's picture starts a few columns into the drawing (the
    // white box is cut at the left): the boxes' distance is what stays.
    const Spans p = hud(plain);
    // Both boxes are 40 wide: white covers x 8 to 47 and red 272 to 311. From the last white to
    // the first red column is 272 - 47 = 225, and the red span below is 311 - 272 = 39. A shift of
    // the whole picture leaves both differences alone.
    EXPECT_EQ(p.red_lo - p.white_hi, 272 - 47);
    EXPECT_EQ(p.red_hi - p.red_lo, 39);
    EXPECT_TRUE(magenta(plain.at(160, 40))) << std::hex << plain.at(160, 40);
    EXPECT_TRUE(ground(plain.at(0, 210)) && ground(plain.at(300, 210)));

    const Image narrow = shot("4:3", "");
    EXPECT_EQ(narrow.w, 320);
    EXPECT_EQ(narrow.h, 240);
    EXPECT_EQ(narrow.px, plain.px) << "at 4:3 the picture is the console's";

    struct Case {
        const char* switches;
        bool corners, backdrop;
    } cases[] = {
        {"", false, false},
        {"nw_hud_corners = true\n", true, false},
        {"nw_backdrop = true\n", false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.switches);
        // 240 * 16 / 9 is 426 after rounding down, which is 106 columns more than 320 and so 53 on
        // each side. The left margin is columns 0 to 52, the right one 373 to 425, and the
        // console's column 160 becomes 213.
        const Image wide = shot("16:9", k.switches);
        ASSERT_EQ(wide.w, 426);
        ASSERT_EQ(wide.h, 240);
        // The ground strip runs on to both outer columns.
        EXPECT_TRUE(ground(wide.at(0, 210))) << std::hex << wide.at(0, 210);
        EXPECT_TRUE(ground(wide.at(425, 210))) << std::hex << wide.at(425, 210);
        EXPECT_TRUE(magenta(wide.at(213, 40)));
        const Spans s = hud(wide);
        // With the corners switch the boxes sit 8 columns from the wide edges, so red ends at 425
        // - 8 = 417. Without it they only move with the picture by 53: white starts at 61 and red
        // ends at 364.
        if (k.corners) {
            EXPECT_EQ(s.white_lo, 8) << "8 from the wide left edge";
            EXPECT_EQ(s.red_hi, 425 - 8) << "8 from the wide right edge";
        } else {
            EXPECT_EQ(s.white_lo, 53 + 8) << "the drawing's x 8 in the wide picture";
            EXPECT_EQ(s.red_hi, 53 + 311);
        }
        // High in both margins, above the ground: the backdrop only when stretched.
        for (int x : {2, 30, 395, 423})
            EXPECT_EQ(magenta(wide.at(x, 40)), k.backdrop) << x << std::hex << " " << wide.at(x, 40);
    }
    fs::remove_all(d);
}

// The widescreen commands against the native-wide scene at 16:9: the engine
// reports its mode and widths, and the census of ten finished frames holds
// every drawing command of each frame (the backdrop quad, the two ground
// triangles, the cube's twelve and the two HUD boxes) in drawing order.
TEST(DebugProgram, WidescreenCommandsOnTheNativeWideScene) {
    std::string exe = kestrova_testdata("guest/nw_scene.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path d = program_folder("nw_census");
    std::ofstream(d / "settings.toml") << "[video]\naspect_ratio = \"16:9\"\n";
    std::ofstream(d / "game.toml") << kNwSceneGame;
    const int port = free_port();
    ASSERT_NE(port, 0);
    auto run = run_with_server({(d / "kestrova").string(), "--headless", "--game", (d / "game.toml").string(),
                                "--debug-port", std::to_string(port), exe});
    // The frame actually reached, which may be past 120, is kept as the base of the census range.
    const uint64_t frame = wait_for_frame(port, 120);
    ASSERT_GE(frame, 120u);

    // Without "on" the command only reports. Mode 2 is native wide, and 106 extra columns are the
    // 426 of the wide picture less the console's 320.
    json nw = ask(port, "{\"cmd\":\"ws_nw\",\"id\":2}");
    EXPECT_EQ(nw["mode"], 2) << nw.dump();
    EXPECT_EQ(nw["nw_extra"], 106);
    EXPECT_EQ(nw["native_wide"], 1);
    // With -1 the reply shows an override of -1 and a margin of 53, half of the 106 extra columns.
    json margin = ask(port, "{\"cmd\":\"ws_margin\",\"id\":3,\"value\":-1}");
    EXPECT_EQ(margin["x_margin"], 53) << margin.dump();
    EXPECT_EQ(margin["override"], -1);

    const std::string csv = "nw_census_" + std::to_string(::getpid()) + ".csv";
    fs::remove(csv);
    // Both ends are included, so this is ten frames: from frame 120 it asks for 100 to 109.
    // Staying at least 11 frames behind means they are complete when the census reads them.
    const uint64_t lo = frame - 20, hi = frame - 11;
    json c = ask(port, "{\"cmd\":\"ws_census\",\"id\":4,\"start\":" + std::to_string(lo) +
                           ",\"end\":" + std::to_string(hi) + ",\"out\":\"" + csv + "\"}");
    EXPECT_EQ(c["ok"], true) << c.dump();
    // 1 backdrop quad + 2 ground triangles + 12 cube triangles + 2 HUD boxes = 17, so ten frames
    // give 170 rows.
    constexpr int kPerFrame = 17;
    EXPECT_EQ(c["rows"], 10 * kPerFrame) << c.dump();
    std::ifstream in(csv);
    std::string line;
    // The header has to be taken off before the loop, because std::stoull would throw on the word
    // "frame".
    std::getline(in, line);
    EXPECT_EQ(line, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
    std::map<uint64_t, std::string> ops;  // per frame, the opcodes in order
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, ',');) f.push_back(cell);
        // Must come before the cells are indexed: f[9], the opcode column, exists only when the
        // row has all its cells.
        ASSERT_EQ(f.size(), 11u) << line;
        EXPECT_NE(f[1], "0xFFFFFFFF") << "every command came from the display list: " << line;
        // Rows are appended as they come in the file, so each string keeps the drawing order and
        // not just the number of each opcode.
        ops[std::stoull(f[0])] += f[9] + " ";
    }
    ASSERT_EQ(ops.size(), 10u);
    // 0x2D is the backdrop quad, 0x20 a triangle and 0x60 a HUD box. Each opcode is followed by a
    // space, the last one too, to match how the strings were collected from the file.
    std::string want = "0x2D 0x20 0x20 ";
    for (int i = 0; i < 12; i++) want += "0x20 ";
    want += "0x60 0x60 ";
    for (const auto& [f, o] : ops) {
        EXPECT_GE(f, lo);
        EXPECT_LE(f, hi);
        EXPECT_EQ(o, want) << "frame " << f;
    }
    fs::remove(csv);

    // Without native wide 16:9 squeezes the projection; 4:3 ends the
    // squash; a zero term is refused.
    EXPECT_EQ(ask(port, "{\"cmd\":\"ws_nw\",\"id\":5,\"on\":0}")["mode"], 1);
    json squeezed = ask(port, "{\"cmd\":\"gpu_state\",\"id\":5}");
    // Squeezing 16:9 into a 4:3 picture scales x by (4/3) / (16/9) = 12/16, so the reduced
    // fraction 3/4 is reported.
    EXPECT_EQ(squeezed["ws"]["squash"], json::parse("[3,4]")) << squeezed.dump();
    EXPECT_EQ(ask(port, "{\"cmd\":\"ws_aspect\",\"id\":5,\"num\":16,\"den\":0}")["error"],
              "need num>0 den>0 (4 3 = squash off)");
    EXPECT_EQ(ask(port, "{\"cmd\":\"ws_aspect\",\"id\":6,\"num\":4,\"den\":3}")["num"], 4);
    json narrow = ask(port, "{\"cmd\":\"ws_nw\",\"id\":7}");
    // The three modes are passed through in order: 2 native wide, 1 squeezed after "on" was set to
    // 0, and 0 once the aspect is 4:3, with no extra columns and a squash of 1/1.
    EXPECT_EQ(narrow["mode"], 0) << narrow.dump();
    EXPECT_EQ(narrow["nw_extra"], 0);
    json gs = ask(port, "{\"cmd\":\"gpu_state\",\"id\":8}");
    EXPECT_EQ(gs["ws"]["squash"], json::parse("[1,1]")) << gs.dump();
    ask(port, "{\"cmd\":\"quit\",\"id\":9}");
    PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    fs::remove_all(d);
}

// The presentation diagnostics of a windowed run (SDL's dummy video driver):
// the latency ring, the present-image ring, the GPU timeline, the capture
// mark and the frame trace.
TEST(DebugProgram, PresentationDiagnosticsOfAWindowedRun) {
    // Uses --hidden-window where the earlier tests use --headless, because these commands report
    // on pictures being presented.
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
                              300000, &r))
            r.exit_code = -2;
        return r;
    });
    EXPECT_GE(wait_for_frame(port, 30), 30u);

    // Copies the inner object out of the reply, which is a temporary that is gone after this line.
    json lat = ask(port, "{\"cmd\":\"latency\",\"id\":1}")["summary"];
    EXPECT_EQ(lat["backend"], "software") << lat.dump();
    EXPECT_GT(lat["frames"].get<int>(), 10);
    EXPECT_GT(lat["frame_period"]["n"].get<int>(), 0);
    EXPECT_GT(lat["swap_block"]["n"].get<int>(), 0);

    json stats = ask(port, "{\"cmd\":\"present_image_ring_stats\",\"id\":2}");
    EXPECT_GT(stats["count"].get<int>(), 10) << stats.dump();
    // The frame number comes from the stats reply just before, since the test cannot know which
    // frames the ring holds.
    json got = ask(port, "{\"cmd\":\"present_image_ring_get\",\"id\":3,\"frame\":" +
                             std::to_string(stats["newest"].get<uint32_t>()) + ",\"path\":\"" + thumb + "\"}");
    EXPECT_EQ(got["ok"], true) << got.dump();
    EXPECT_EQ(got["height"], 120);

    json tl = ask(port, "{\"cmd\":\"gpu_timeline\",\"id\":4}");
    bool vblank = false, present = false;
    // Events are arrays: element 3 is the kind and element 2 the frame. The check after the loop
    // uses the latter to show that the second number of "frames" is the frame of the last event.
    for (const json& e : tl["events"]) {
        vblank |= e[3] == "vblank";
        present |= e[3] == "present";
    }
    EXPECT_TRUE(vblank && present) << tl.dump().substr(0, 400);
    EXPECT_EQ(tl["frames"][1], tl["events"].back()[2]);

    EXPECT_EQ(ask(port, "{\"cmd\":\"capture_mark\",\"id\":5,\"op\":\"mark\"}")["count"], 1);
    // The second mark does not raise the count: it stays at 1 while the capture is frozen. Only
    // the release below clears the frozen state.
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
    // The thumbnail is half of 320x240, so columns 40 and 120 of row 60 are the points 80 and 240
    // of row 120 in the full picture.
    const unsigned char* dark = px + (60 * w + 40) * 3;
    const unsigned char* light = px + (60 * w + 120) * 3;
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(dark[k], 0) << k;
        // A 5-bit channel of 31 becomes 248 when it is only shifted up and 255 when it is
        // stretched to the full range; the limit admits both.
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
    // Read before any switching, to show that the fast forward is off at the start.
    EXPECT_EQ(ask(port, "{\"cmd\":\"turbo_state\",\"id\":1}"), json::parse("{\"id\":1,\"ok\":true,\"enabled\":0}"));
    // A value of 5 comes back as 1: anything but zero counts as on. This request uses the key "on"
    // and a later one "enabled", and both are accepted; with neither key the command is refused.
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
    // No game configuration was given, so the path is reported as the literal text "(null)".
    EXPECT_EQ(fmv["config_path"], "(null)") << fmv.dump();
    EXPECT_EQ(fmv["pad1"].get<std::string>().size(), 6u) << fmv.dump();
    // By frame 100 the demo must have read from its disc.
    EXPECT_GT(fmv["cd_dataready_fires"].get<uint64_t>(), 0u) << fmv.dump();
    EXPECT_TRUE(fmv.contains("cd_irq_delivered") && fmv.contains("mdec_decode_count")) << fmv.dump();
    EXPECT_EQ(ask(port, "{\"cmd\":\"quit\",\"id\":10}")["ok"], true);
    PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The BIOS, kernel and profiling commands on a running guest program: its
// console line, the watched RAM word, its VRAM copies, the event block table
// it builds, its timer interrupts and the cycle profile with its CSV.
TEST(DebugProgram, KernelAndProfileCommandsSeeTheRunningProgram) {
    std::string exe = kestrova_testdata("guest/kernel_probe.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    int port = free_port();
    ASSERT_NE(port, 0);
    std::string csv = "gcp_" + std::to_string(::getpid()) + ".csv";
    fs::remove(csv);
    auto run = std::async(std::launch::async, [&] {
        PlatProcessResult r;
        std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--debug-port", std::to_string(port), exe};
        // The period is written in hex here and comes back in the profile reply as the decimal
        // 4096.
        if (!plat_process_run(argv, {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "PSX_GCP_PERIOD=0x1000",
                                     "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"},
                              300000, &r))
            r.exit_code = -2;
        return r;
    });
    // Wait for the program's last line.
    std::string tty;
    // Polls until the last line appears or the time limit passes. There is no step expression
    // because the body does the waiting; the ASSERT after the loop tells the two endings apart.
    for (const auto until = std::chrono::steady_clock::now() + test_wait::kHang;
         tty.find("kernel_probe ready") == std::string::npos && std::chrono::steady_clock::now() < until;) {
        json t = ask(port, "{\"cmd\":\"guest_tty_dump\",\"id\":1}");
        // A failed or unreadable reply is simply tried again, as the server or the program's
        // output may not be there yet.
        if (!t.is_discarded() && t.value("ok", false)) {
            std::string hex = t["hex"], text;
            // The output arrives as hex, two digits per byte: "6b" becomes 107, the letter k. The
            // bound i + 1 < size leaves out a single digit at the end.
            for (size_t i = 0; i + 1 < hex.size(); i += 2) text.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
            tty = text;
        }
        if (tty.find("kernel_probe ready") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(tty.find("kernel_probe ready"), std::string::npos) << tty;
    EXPECT_NE(tty.find("kernel_probe tty line\n"), std::string::npos);
    // A tail of 0 asks for no bytes, yet the total still counts all output so far.
    json none = ask(port, "{\"cmd\":\"guest_tty_dump\",\"id\":2,\"tail\":0}");
    EXPECT_EQ(none["tail"], 0);
    EXPECT_EQ(none["hex"], "");
    EXPECT_GT(none["total"].get<uint64_t>(), 0u);

    json d44 = ask(port, "{\"cmd\":\"d44_ring\",\"id\":3}");
    // The program writes the watched word 40 times, but the ring reply holds 32 entries. The
    // values rise by one up to 0x1028, so with the eight oldest gone the first one listed is
    // 0x1009.
    EXPECT_EQ(d44["total"], 40);
    ASSERT_EQ(d44["entries"].size(), 32u);
    EXPECT_EQ(d44["entries"][0]["new"], "0x00001009");
    EXPECT_EQ(d44["entries"][31]["new"], "0x00001028");
    EXPECT_EQ(d44["entries"][31]["old"], "0x00001027");

    // Looks for the program's own 4x2 rectangle at (100, 50) among all transfers. No match gives a
    // null json, which the callers assert against before reading fields.
    auto find_rect = [](const json& list) {
        for (const json& e : list)
            if (e["x"] == 100 && e["y"] == 50 && e["w"] == 4 && e["h"] == 2) return e;
        return json();
    };
    json a0 = find_rect(ask(port, "{\"cmd\":\"a0_history\",\"id\":4}")["uploads"]);
    ASSERT_FALSE(a0.is_null());
    // 4 * 2 pixels of 16 bits are 16 bytes, or 4 words. The position word below holds y in its
    // high half (0x32 = 50) and x in its low half (0x64 = 100).
    EXPECT_EQ(a0["words"], 4);
    EXPECT_EQ(a0["fw0"], "0x00320064");
    EXPECT_EQ(a0["stk"].size(), 10u);
    json c0h = ask(port, "{\"cmd\":\"c0_history\",\"id\":5}");
    EXPECT_GE(c0h["total"].get<uint64_t>(), 1u);
    json c0 = find_rect(c0h["reads"]);
    ASSERT_FALSE(c0.is_null()) << c0h.dump();
    EXPECT_EQ(c0["reads"], 4);

    json ev = ask(port, "{\"cmd\":\"evcb_snapshot\",\"id\":6}")["snapshot"];
    // Three entries of 28 bytes each make 84.
    EXPECT_EQ(ev["evcb_total_bytes"], 84);
    ASSERT_EQ(ev["entry_count"], 3) << ev.dump();
    EXPECT_EQ(ev["tag"], "entry");
    EXPECT_EQ(ev["entries"][1]["class"], "0xF0000002");
    EXPECT_EQ(ev["entries"][2]["spec"], "0x00000040");
    EXPECT_EQ(ev["entries"][2]["fhandler"], "0x80001002");
    // Clearing this word makes the next snapshot report an empty table. It changes the running
    // guest's memory, so the checks on the filled table have to come first.
    EXPECT_EQ(ask(port, "{\"cmd\":\"write_ram\",\"id\":7,\"addr\":\"0x80000124\",\"val\":\"0\"}")["ok"], true);
    json ev0 = ask(port, "{\"cmd\":\"evcb_snapshot\",\"id\":8}")["snapshot"];
    EXPECT_EQ(ev0["entry_count"], 0);
    EXPECT_EQ(ev0["entries"], json::array());

    json irq = ask(port, "{\"cmd\":\"irq_exc_stats\",\"id\":9}");
    EXPECT_GE(irq["src"]["tmr1"]["n"].get<uint64_t>(), 3u) << irq.dump();
    EXPECT_GE(irq["deliveries"].get<uint64_t>(), 3u);
    EXPECT_EQ(irq["src"].size(), 12u);

    // With "top" at 0 the reply still lists one row, and the later request for 1000 gets no more
    // than 256: the number is held between those limits.
    json g = ask(port, "{\"cmd\":\"gcp_ring\",\"id\":10,\"path\":\"" + csv + "\",\"key\":\"fn\",\"top\":0}");
    ASSERT_EQ(g["ok"], true) << g.dump();
    EXPECT_EQ(g["period"], 4096);
    EXPECT_GT(g["total"].get<uint64_t>(), 0u);
    EXPECT_GT(g["rows"].get<uint64_t>(), 0u);
    EXPECT_EQ(g["top"].size(), 1u);
    EXPECT_GT(g["newest_cycle"].get<uint64_t>(), g["oldest_cycle"].get<uint64_t>());
    std::ifstream in(csv);
    std::string header, row;
    std::getline(in, header);
    std::getline(in, row);
    EXPECT_EQ(header, "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp");
    // Eleven columns are separated by ten commas, which checks the row without fixing values that
    // vary from run to run.
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), 10) << row;
    json wide = ask(port, "{\"cmd\":\"gcp_ring\",\"id\":11,\"key\":\"ra\",\"top\":1000}");
    EXPECT_GE(wide["top"].size(), 1u);
    EXPECT_LE(wide["top"].size(), 256u);
    // A path that leaves the working folder is refused, and the next check makes sure that no file
    // was created there.
    json bad = ask(port, "{\"cmd\":\"gcp_ring\",\"id\":12,\"path\":\"../p.csv\"}");
    EXPECT_EQ(bad["ok"], false);
    EXPECT_FALSE(fs::exists("../p.csv"));

    json fix = ask(port, "{\"cmd\":\"qzv6_freshfix\",\"id\":13}");
    EXPECT_EQ(fix["freshfix"], 1) << fix.dump();
    EXPECT_EQ(fix["validate_bad"], -1);
    ask(port, "{\"cmd\":\"quit\",\"id\":14}");
    PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    fs::remove(csv);
}

// A program that calls the replacement BIOS through its vectors: the table
// calls reach bioscall_dump and every kernel event call is walked at entry
// and at exit.
TEST(DebugProgram, VectorCallsOnTheBiosFeedTheCallRingAndTheEventWalk) {
    std::string exe = kestrova_testdata("guest/bios_kernel.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    int port = free_port();
    ASSERT_NE(port, 0);
    auto run = std::async(std::launch::async, [&] {
        PlatProcessResult r;
        std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--debug-port", std::to_string(port), exe};
        if (!plat_process_run(argv, {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_VIDEODRIVER=dummy",
                                     "SDL_AUDIODRIVER=dummy"},
                              300000, &r))
            r.exit_code = -2;
        return r;
    });
    // The result is checked only after quit has been sent. Stopping here on a failed wait would
    // leave the program running while the future's destructor waits for it.
    uint64_t frame = wait_for_frame(port, 60);  // the program has run its checks by then
    json open = ask(port, "{\"cmd\":\"bioscall_dump\",\"id\":1,\"table\":\"0xB0\",\"index\":8}");
    json tail = ask(port, "{\"cmd\":\"bioscall_dump\",\"id\":2,\"tail\":65536,\"table\":\"0xB0\",\"index\":8}");
    json st = ask(port, "{\"cmd\":\"evcb_walk_stats\",\"id\":3}");
    json d = ask(port, "{\"cmd\":\"evcb_walk_dump\",\"id\":4,\"count\":2}");
    ask(port, "{\"cmd\":\"quit\",\"id\":5}");
    ASSERT_GE(frame, 60u);
    // The request filters on one table and one index, so there is a single counter row. The second
    // request adds a tail and so returns the calls themselves with their arguments.
    ASSERT_EQ(open["counts"].size(), 1u) << open.dump();
    EXPECT_GE(open["counts"][0]["count"].get<uint64_t>(), 1u);
    ASSERT_GE(tail["entries"].size(), 1u) << tail.dump();
    EXPECT_EQ(tail["entries"][0]["a0"].get<std::string>().substr(0, 3), "0xF");  // an event class
    EXPECT_GT(st["entry_count"].get<uint64_t>(), 0u);
    // Each event call that was walked at entry must also have been walked at exit.
    EXPECT_EQ(st["exit_count"], st["entry_count"]);
    ASSERT_EQ(d["snapshots"].size(), 2u);
    // The last two snapshots belong to different sides of a call, so their tags must differ.
    EXPECT_NE(d["snapshots"][0]["tag"], d["snapshots"][1]["tag"]);
    EXPECT_GT(d["snapshots"][0]["entry_count"].get<int>(), 0);
    PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace

// The sound, GPU, GTE and presentation commands against a running program that
// left each unit in a known state (a looping tone, a drawn picture, one NCLIP),
// in a hidden window under SDL's dummy video driver.
TEST(DebugProgram, AvCommandsSeeWhatTheProgramDid) {
    // The helpers of the unnamed namespace above are still visible here, because they belong to
    // the same translation unit.
    std::string exe = kestrova_testdata("guest/av_probe.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    int port = free_port();
    ASSERT_NE(port, 0);
    auto run = std::async(std::launch::async, [&] {
        PlatProcessResult r;
        std::vector<std::string> argv{KESTROVA_PROGRAM, "--hidden-window", "--debug-port", std::to_string(port), exe};
        if (!plat_process_run(argv, {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_VIDEODRIVER=dummy",
                                     "SDL_AUDIODRIVER=dummy"},
                              300000, &r))
            r.exit_code = -2;
        return r;
    });
    EXPECT_GE(wait_for_frame(port, 20), 20u);

    json st = ask(port, "{\"cmd\":\"spu_status\",\"id\":1}");
    EXPECT_EQ(st["ctrl"], 0x8000) << st.dump();
    // Bit 0 stands for voice 0; the voice list below has to agree, with voice 0 active and voice 1
    // not.
    EXPECT_EQ(st["active_mask"], "0x000001");
    EXPECT_GT(st["key_on_count"].get<int>(), 0);
    EXPECT_GT(st["nonzero_frames"].get<int>(), 0);
    json vs = ask(port, "{\"cmd\":\"spu_voices\",\"id\":2}");
    ASSERT_EQ(vs["voices"].size(), 24u) << vs.dump();
    EXPECT_EQ(vs["voices"][0]["active"], 1);
    EXPECT_EQ(vs["voices"][0]["pitch"], 0x1000);
    // The start address is kept in units of 8 bytes: byte 0x1000 is 0x200. The spu_ram request
    // reads the same place by its byte address, 4096.
    EXPECT_EQ(vs["voices"][0]["start"], 0x1000 / 8);
    EXPECT_EQ(vs["voices"][1]["active"], 0);

    json ram = ask(port, "{\"cmd\":\"spu_ram\",\"id\":10,\"addr\":4096,\"len\":5000}");
    // 5000 bytes were asked for and 4096 are returned, the most this command gives.
    EXPECT_EQ(ram["len"], 4096) << ram.dump().substr(0, 200);
    EXPECT_EQ(ram["hex"].get<std::string>().substr(0, 32), "020744444444444444CCCCCCCCCCCCCC");  // the tone block

    json op = ask(port, "{\"cmd\":\"gpu_opcodes\",\"id\":3}")["opcodes"];
    // value() yields 0 for an opcode that is not listed, so a missing one fails the check instead
    // of throwing.
    EXPECT_GE(op.value("0x02", 0), 2) << op.dump();
    EXPECT_GE(op.value("0x60", 0), 1);
    struct Peek {
        int x, y;
        const char* pixel;
    };
    // VRAM pixels keep red in the lowest five bits, so 001f is full red and 7fff white. Eight
    // equal pixels are read at each place, which gives the four digits eight times over.
    for (const Peek& p : {Peek{16, 16, "001f"}, Peek{100, 100, "0000"}, Peek{200, 100, "7fff"}}) {
        json v = ask(port, "{\"cmd\":\"vram_peek\",\"id\":4,\"x\":" + std::to_string(p.x) +
                               ",\"y\":" + std::to_string(p.y) + ",\"w\":8}");
        std::string row;
        for (int i = 0; i < 8; i++) row += p.pixel;
        EXPECT_EQ(v["hex"], row) << p.x << "," << p.y;
    }

    json gp1 = ask(port, "{\"cmd\":\"gp1_dump\",\"id\":11,\"count\":524288}");
    // The two writes can lie anywhere among the entries, so each has its own flag and both must be
    // found.
    bool mode = false, on = false;
    for (const json& e : gp1["entries"]) {
        mode |= e["val"] == "0x08000001";
        on |= e["val"] == "0x03000000";
    }
    EXPECT_TRUE(mode && on) << gp1.dump().substr(0, 400);

    json ds = ask(port, "{\"cmd\":\"display_ring_stats\",\"id\":12}");
    std::string png = "av_probe_" + std::to_string(::getpid()) + ".png";
    // Asks for the newest frame named by the stats reply, so that the ring still holds it.
    json dg = ask(port, "{\"cmd\":\"display_ring_get\",\"id\":13,\"path\":\"" + png +
                            "\",\"frame\":" + std::to_string(ds["newest_frame"].get<uint64_t>()) + "}");
    EXPECT_EQ(dg["ok"], true) << ds.dump() << dg.dump();
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, 320);
    struct Shown {
        int x, y, r, g, b;
    };
    // The same three areas as the VRAM check, now after display conversion: the 5-bit value 31
    // must come out as 255.
    for (const Shown& p : {Shown{18, 18, 255, 0, 0}, Shown{100, 100, 0, 0, 0}, Shown{200, 100, 255, 255, 255}}) {
        const unsigned char* got = px + (p.y * w + p.x) * 3;
        EXPECT_EQ(int(got[0]), p.r) << p.x << "," << p.y;
        EXPECT_EQ(int(got[1]), p.g) << p.x << "," << p.y;
        EXPECT_EQ(int(got[2]), p.b) << p.x << "," << p.y;
    }
    stbi_image_free(px);
    fs::remove(png);

    json g = ask(port, "{\"cmd\":\"gte_state\",\"id\":5}");
    ASSERT_EQ(g["gte_ctrl"].size(), 32u) << g.dump();
    EXPECT_EQ(g["gte_ctrl"][26], "0x00000123");
    EXPECT_EQ(g["gte_data"][24], "0x00000100");  // MAC0 of the NCLIP
    // The guest runs NCLIP in a loop: every one counts, through whichever
    // path of the interpreter ran it.
    const uint64_t ran = g["gte_exec"].get<uint64_t>();
    EXPECT_GT(ran, 0u);
    // The inner call reads the current frame and the outer one waits for two more, which gives the
    // guest's loop time to run further NCLIPs before the counter is compared.
    wait_for_frame(port, wait_for_frame(port, 0) + 2);
    EXPECT_GT(ask(port, "{\"cmd\":\"gte_state\",\"id\":7}")["gte_exec"].get<uint64_t>(), ran);

    std::string wav = "av_probe_" + std::to_string(::getpid()) + ".wav";
    json aw = ask(port, "{\"cmd\":\"audio_wav\",\"id\":8,\"path\":\"" + wav + "\",\"count\":1000}");
    EXPECT_EQ(aw["frames"], 1000) << aw.dump();
    EXPECT_EQ(aw["rate"], 44100);
    {
        std::ifstream in(wav, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The file is a 44-byte header and 1000 frames of 4 bytes: two channels with two bytes
        // each.
        ASSERT_EQ(bytes.size(), 44u + 1000u * 4u);
        // memcpy is used because the offset into a char buffer has no promised alignment. WAV
        // numbers are little-endian, so the comparison assumes a host of the same byte order.
        auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, bytes.data() + at, 4); return v; };
        auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, bytes.data() + at, 2); return v; };
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        EXPECT_EQ(bytes.substr(8, 4), "WAVE");
        EXPECT_EQ(u16(22), 2);       // channels
        EXPECT_EQ(u32(24), 44100u);  // rate
        EXPECT_EQ(u16(34), 16);      // bits per sample
        EXPECT_EQ(u32(40), 4000u);   // data bytes
        bool sound = false;
        // Steps through the samples after the header; one that is not zero proves the recording is
        // more than silence.
        for (size_t i = 44; i < bytes.size(); i += 2) sound |= u16(i) != 0;
        EXPECT_TRUE(sound) << "the tone is in the file";
    }
    fs::remove(wav);
    json up = ask(port, "{\"cmd\":\"audio_wav\",\"id\":9,\"path\":\"../a.wav\",\"count\":10}");
    EXPECT_TRUE(up.contains("err") && !up.value("ok", false)) << up.dump();

    json pr = ask(port, "{\"cmd\":\"present_ring\",\"id\":6,\"n\":4}");
    // More than four presents must have happened, so that the four requested events exist. They
    // come oldest first, which the comparison of the first fields confirms.
    EXPECT_GT(pr["total"].get<uint64_t>(), 4u) << pr.dump();
    ASSERT_EQ(pr["events"].size(), 4u);
    EXPECT_EQ(pr["events"][3].size(), 14u);
    EXPECT_GT(pr["events"][3][0].get<uint64_t>(), pr["events"][0][0].get<uint64_t>());

    ask(port, "{\"cmd\":\"quit\",\"id\":7}");
    PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The disc tray and the fallback disc menu on the demo, a single disc: a
// reinsert works and is logged with its origin, there is no roster to
// choose from and no fallback menu to open; no menu provider is attached.
TEST(DebugProgram, TrayCommandsOnASingleDisc) {
    std::string cue = kestrova_testdata("demo/demo.cue");
    if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
    int port = free_port();
    ASSERT_NE(port, 0);
    auto run = run_demo(port, cue);
    ASSERT_GE(wait_for_frame(port, 30), 30u);
    json reinsert = ask(port, "{\"cmd\":\"cd_reinsert\",\"id\":1}");
    EXPECT_EQ(reinsert["ok"], true) << reinsert.dump();
    EXPECT_TRUE(reinsert.contains("has_disc")) << reinsert.dump();
    json log = ask(port, "{\"cmd\":\"disc_tray_log\",\"id\":2}");
    // The reinsert must be the only tray event so far, so no other tray command may be sent before
    // this check.
    ASSERT_EQ(log["total"], 1) << log.dump();
    const json& e = log["events"][0];
    EXPECT_EQ(e["origin"], "debug_reinsert");
    EXPECT_EQ(e["result"], "ok");
    // With a single disc, index 0 is requested and is both the disc before and the disc after.
    EXPECT_EQ(e["requested"], 0);
    EXPECT_EQ(e["from"], 0);
    EXPECT_EQ(e["to"], 0);
    EXPECT_GT(e["cycle"].get<uint64_t>(), 0u);
    json select = ask(port, "{\"cmd\":\"disc_select\",\"id\":3,\"n\":2}");
    EXPECT_EQ(select, json::parse("{\"id\":3,\"ok\":false,\"error\":\"no multi-disc roster registered\"}"));
    // tray_events is still 1: the refused disc_select just before added nothing to the log.
    json menu = ask(port, "{\"cmd\":\"runtime_menu\",\"id\":4,\"op\":\"open\"}");
    EXPECT_EQ(menu, json::parse("{\"id\":4,\"ok\":false,\"open\":false,\"selected\":0,\"mounted\":0,\"tray_events\":1,"
                                "\"last_result\":0}"));
    EXPECT_EQ(ask(port, "{\"cmd\":\"runtime_menu\",\"id\":5,\"op\":\"eject\"}")["ok"], false);
    json host = ask(port, "{\"cmd\":\"menu_host\",\"id\":6}");
    EXPECT_EQ(host["ok"], true) << host.dump();
    // No menu is attached and no fallback exists, yet the query itself succeeds; only the requests
    // to open or eject are refused.
    EXPECT_EQ(host["attached"], false);
    EXPECT_EQ(host["fallback_menu"], false);
    EXPECT_EQ(ask(port, "{\"cmd\":\"quit\",\"id\":7}")["ok"], true);
    PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;
}
