// The OpenGL renderer started by the program on an Xvfb the test starts,
// with Mesa's llvmpipe: --renderer opengl and --headless-opengl log the
// ready and batching lines and end the repo's guest programs and the demo
// on the software renderer's picture (read back through the renderer); a
// driver that lacks a required entry point gives the fall-back line and the
// guest runs on software; the debug server's screenshot_hires at scale 2 is
// 640 x 480 from the GPU, video_info carries the renderer's figures, and a
// 24-bit display takes the CPU-frame path with chroma smoothing counted;
// while paused the held frame is shown; in a 1920 x 1080 window 4:3 is
// 1440 wide at x 240, an unchanged display is not presented again until a
// shot forces it, a read-back makes the guest's VRAM the software run's and
// a second one reads nothing, and the display ring holds the VRAM drawn on
// the GPU; a full-VRAM surface failing at 2x is retried at 1x, and failing
// at 1x falls back to software; a movie streamed from a disc is followed by
// the HD frames of an index made from the runtime's own decode of it.
// In the test process: start-up, shutdown and start-up again on a window,
// the swap interval and the fall-back of a masked entry point. Without a
// display or a context these tests fail.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/image/png_write.h"
#include "runtime/platform/platform_process.h"
#include "runtime/platform/sdl3_layer.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"
#include "tests/scratch_dir.h"
#include "tests/xvfb_sdl.h"
#include "tests/gpu/mdec_reference.h"
#include "tools/mdec_still.h"
#include "tools/mdecenc.h"
#include "tools/testdisc_sector.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr char kReady[] =
    "tolvane: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, GPU copy/upload)\n";
constexpr char kReady2[] =
    "tolvane: GL GPU pipeline ready (internal scale 2x, mask-bit stencil, texture window, GPU copy/upload)\n";
constexpr char kBatching[] = "tolvane: GL textured batching = HLE\n";
constexpr char kFallBack[] = "tolvane: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n";
// llvmpipe keeps the surfaces in host memory: a small budget.
constexpr char kBudget[] = "PSX_GL_VRAM_BUDGET_MB=256";

// KESTROVA_TEST_SLOWDOWN (a whole factor, 1 when unset) stretches the time
// limits of the program runs, for builds that run much slower (the
// ThreadSanitizer run).
int slowdown() {
  const char* v = std::getenv("KESTROVA_TEST_SLOWDOWN");
  const int f = v ? std::atoi(v) : 1;
  return f >= 1 && f <= 100 ? f : 1;
}

// This process's scratch folder, removed when the process ends.
fs::path scratch() { return test_scratch_dir("gl"); }

struct ProgramRun {
  PlatProcessResult r;
  std::vector<uint8_t> dump;  // the display dump: width, height, ARGB pixels
};

// One run on the display from a scratch folder; the display dump at its end.
ProgramRun run_program(const Xvfb& x, std::vector<std::string> args, const std::string& target,
                       std::vector<std::string> env) {
  const fs::path d = scratch();
  static int n = 0;
  const std::string dump = (d / ("display_" + std::to_string(n++) + ".bin")).string();
  fs::remove(dump);
  std::vector<std::string> argv{KESTROVA_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--memcard-dir", d.string(), target});
  env.push_back("DISPLAY=" + x.display);
  env.push_back("SDL_VIDEODRIVER=x11");
  env.push_back("SDL_AUDIODRIVER=dummy");
  env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
  env.push_back(kBudget);
  env.push_back("PSX_TEST_DISPLAY_DUMP=" + dump);
  ProgramRun out;
  if (!plat_process_run(argv, env, 120000, &out.r)) out.r.exit_code = -2;
  std::ifstream in(dump, std::ios::binary);
  out.dump.assign(std::istreambuf_iterator<char>(in), {});
  return out;
}

void expect_same_picture(const ProgramRun& sw, const ProgramRun& gl, const std::string& what) {
  ASSERT_GE(sw.dump.size(), 8u) << what << ": no software display dump\n" << sw.r.output;
  EXPECT_EQ(sw.dump.size(), gl.dump.size()) << what;
  EXPECT_TRUE(sw.dump == gl.dump) << what << ": the OpenGL run ends on another picture";
}

bool has(const std::string& out, const char* line) { return out.find(line) != std::string::npos; }

TEST(GlProgram, StartsWithItsLinesAndEndsOnTheSoftwarePicture) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  struct Case {
    const char* target;
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  const std::vector<Case> cases = {
      {"guest/gpu_draw.exe", {"--renderer", "opengl"}, {"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=3000"}},
      {"guest/gpu_draw.exe", {"--headless-opengl"}, {"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=3000"}},
      {"demo/demo.cue", {"--renderer", "opengl"}, {"PSX_TEST_MAX_FRAMES=300"}},
  };
  for (const Case& c : cases) {
    const std::string target = kestrova_testdata(c.target);
    ASSERT_TRUE(fs::exists(target)) << target;
    const std::string what = std::string(c.target) + " " + c.args[0];
    const ProgramRun sw = run_program(x, {"--renderer", "software"}, target, c.env);
    const ProgramRun gl = run_program(x, c.args, target, c.env);
    EXPECT_EQ(sw.r.exit_code, 0) << what << "\n" << sw.r.output;
    EXPECT_EQ(gl.r.exit_code, 0) << what << "\n" << gl.r.output;
    EXPECT_TRUE(has(gl.r.output, "tolvane: OpenGL context created (")) << what << "\n" << gl.r.output;
    EXPECT_TRUE(has(gl.r.output, kReady)) << what << "\n" << gl.r.output;
    EXPECT_TRUE(has(gl.r.output, kBatching)) << what << "\n" << gl.r.output;
    expect_same_picture(sw, gl, what);
  }
}

TEST(GlProgram, AMissingRequiredEntryPointFallsBackToSoftware) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const std::string target = kestrova_testdata("guest/gpu_draw.exe");
  const std::vector<std::string> env{"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=3000"};
  std::vector<std::string> masked = env;
  masked.push_back("PSX_TEST_GL_MASK_ENTRY=glBindFragDataLocationIndexed");
  const ProgramRun gl = run_program(x, {"--renderer", "opengl"}, target, masked);
  EXPECT_EQ(gl.r.exit_code, 0) << gl.r.output;
  EXPECT_TRUE(has(gl.r.output, "tolvane: GL entry point glBindFragDataLocationIndexed is missing\n")) << gl.r.output;
  EXPECT_TRUE(has(gl.r.output, kFallBack)) << gl.r.output;
  EXPECT_FALSE(has(gl.r.output, "GL GPU pipeline ready")) << gl.r.output;
  expect_same_picture(run_program(x, {"--renderer", "software"}, target, env), gl, "gpu_draw on software");
}

TEST(GlProgram, ASurfaceFailingAtTwoTimesRetriesAtOneAndAtOneFallsBack) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const std::string target = kestrova_testdata("guest/gpu_draw.exe");
  const std::vector<std::string> env{"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=3000", "PSX_INTERNAL_RESOLUTION=480"};
  const ProgramRun sw = run_program(x, {"--renderer", "software"}, target, env);
  std::vector<std::string> at2 = env;
  at2.push_back("PSX_TEST_GL_FAIL_SURFACE=2");
  const ProgramRun retried = run_program(x, {"--renderer", "opengl"}, target, at2);
  EXPECT_EQ(retried.r.exit_code, 0) << retried.r.output;
  EXPECT_TRUE(has(retried.r.output, "tolvane: GL hr surface 2048x1024 (2x) failed to allocate; retrying at 1x\n"))
      << retried.r.output;
  EXPECT_TRUE(has(retried.r.output, kReady)) << retried.r.output;
  expect_same_picture(sw, retried, "gpu_draw retried at 1x");
  std::vector<std::string> at1 = env;
  at1.push_back("PSX_TEST_GL_FAIL_SURFACE=1");
  const ProgramRun fell = run_program(x, {"--renderer", "opengl"}, target, at1);
  EXPECT_EQ(fell.r.exit_code, 0) << fell.r.output;
  EXPECT_TRUE(has(fell.r.output, "retrying at 1x")) << fell.r.output;
  EXPECT_TRUE(has(fell.r.output, kFallBack)) << fell.r.output;
  EXPECT_FALSE(has(fell.r.output, "GL GPU pipeline ready")) << fell.r.output;
  expect_same_picture(sw, fell, "gpu_draw on software after the fall-back");
}

// The program with --renderer opengl and its debug server, started on the
// display; the child's result when it ends.
struct Running {
  std::string program = KESTROVA_PROGRAM;
  int port = 0;
  fs::path dir;
  std::vector<std::string> env;
  std::string target;
  std::string renderer;
  std::vector<std::string> args;  // before the target
  std::future<PlatProcessResult> child;
};

void start(Running* run, const Xvfb& x, const std::string& target, std::vector<std::string> env,
           const std::string& renderer = "opengl") {
  run->port = debug_free_port();
  run->dir = scratch();
  run->target = target;
  run->renderer = renderer;
  env.insert(env.end(), {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", kBudget,
                         "LIBGL_ALWAYS_SOFTWARE=1", "PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000"});
  run->env = env;
  run->child = std::async(std::launch::async, [run] {
    PlatProcessResult r;
    std::vector<std::string> argv{run->program, "--renderer", run->renderer, "--debug-port", std::to_string(run->port),
                                  "--memcard-dir", run->dir.string()};
    argv.insert(argv.end(), run->args.begin(), run->args.end());
    argv.push_back(run->target);
    if (!plat_process_run(argv, run->env, 420000 * slowdown(), &r)) r.exit_code = -2;
    return r;
  });
}

// Waits until the program has run that many frames (at most a minute, times
// the slowdown).
// A loaded machine runs the program several times slower: the wait lasts
// while the frame count still moves (60 s without a new frame ends it) and
// 300 s in all.
void wait_frames(int port, uint64_t frames) {
  uint64_t frame = 0;
  const auto start = std::chrono::steady_clock::now();
  auto moved = start;
  const auto stall = std::chrono::seconds(60 * slowdown()), cap = std::chrono::seconds(300 * slowdown());
  while (frame < frames) {
    const auto now = std::chrono::steady_clock::now();
    if (now - moved > stall || now - start > cap) break;
    json f = debug_ask(port, "{\"cmd\":\"frame\",\"id\":1}");
    if (!f.is_discarded() && f.value("ok", false)) {
      const uint64_t got = f["frame"].get<uint64_t>();
      if (got > frame) moved = now;
      frame = got;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

PlatProcessResult quit(Running* run) {
  debug_ask(run->port, "{\"cmd\":\"quit\",\"id\":99}");
  return run->child.get();
}

// The program until `frames` frames have run; the asks run then, and the
// program quits.
struct DebugRun {
  std::vector<json> replies;
  PlatProcessResult r;
};

// After a pause request: the frame under way may still finish, which on a
// loaded machine takes longer than the 0.3 s an idle one needs, so the
// wait ends once the frame count stood still for 0.1 s (20 s at most).
void settle_paused(int port) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto frame = [port] {
    const json f = debug_ask(port, "{\"cmd\":\"frame\",\"id\":1}");
    return !f.is_discarded() && f.value("ok", false) ? f["frame"].get<uint64_t>() : UINT64_MAX;
  };
  uint64_t f0 = frame();
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t f = frame();
    if (f == f0) break;
    f0 = f;
  }
}

DebugRun ask_after(const Xvfb& x, const std::string& target, std::vector<std::string> env, uint64_t frames,
                   const std::vector<std::string>& asks, const std::string& program = KESTROVA_PROGRAM) {
  Running run;
  run.program = program;
  start(&run, x, target, env);
  wait_frames(run.port, frames);
  DebugRun out;
  for (const std::string& a : asks) {
    out.replies.push_back(debug_ask(run.port, a));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  out.r = quit(&run);
  return out;
}

TEST(GlProgram, ScreenshotHiresAtTwoTimesComesFromTheGpuAndVideoInfoHasItsFigures) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const std::string target = kestrova_testdata("guest/gpu_draw.exe");
  // The debug server writes into its working folder, this test's.
  const std::string shot = "gl_hires_" + std::to_string(::getpid()) + ".png";
  fs::remove(shot);
  const DebugRun run = ask_after(x, target, {"PSX_INTERNAL_RESOLUTION=480"}, 240,
                                 {"{\"cmd\":\"screenshot_hires\",\"id\":2,\"path\":\"" + shot + "\"}",
                                  "{\"cmd\":\"video_info\",\"id\":3}", "{\"cmd\":\"gl_present_ring\",\"id\":4,\"n\":4}"});
  EXPECT_EQ(run.r.exit_code, 0) << run.r.output;
  EXPECT_TRUE(has(run.r.output, kReady2)) << run.r.output;
  ASSERT_EQ(run.replies.size(), 3u);
  const json& sh = run.replies[0];
  EXPECT_EQ(sh.value("ok", false), true) << sh.dump();
  EXPECT_EQ(sh.value("width", 0), 640) << sh.dump();
  EXPECT_EQ(sh.value("height", 0), 480) << sh.dump();
  EXPECT_EQ(sh.value("scale", 0), 2) << sh.dump();
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr) << stbi_failure_reason();
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // Pixels of the 2 x 2 blocks of a picture drawn at 2x: not all one colour.
  int distinct = 0;
  for (int i = 3; i < w * h * 3; i += 3) distinct += px[i] != px[0] || px[i + 1] != px[1] || px[i + 2] != px[2];
  EXPECT_GT(distinct, 0);
  stbi_image_free(px);
  fs::remove(shot);
  const json& vi = run.replies[1];
  EXPECT_EQ(vi.value("backend", ""), "opengl") << vi.dump();
  EXPECT_EQ(vi.value("gl", 0), 1) << vi.dump();
  EXPECT_EQ(vi.value("fbo_w", 0), 2048) << vi.dump();
  EXPECT_EQ(vi.value("fbo_h", 0), 1024) << vi.dump();
  EXPECT_EQ(vi.value("hr_scale", 0), 2) << vi.dump();
  EXPECT_EQ(vi.value("gl_budget_mib", 0), 256) << vi.dump();
  EXPECT_GT(vi.value("gl_max_dim", 0), 0) << vi.dump();
  // The larger of the full surface's 8x (256 MiB holds 8 x 8 x 4 MiB) and
  // the GPU limit's 16384 / 512.
  EXPECT_EQ(vi.value("gl_max_scale", 0), 32) << vi.dump();
  EXPECT_EQ(vi.value("gl_swap_interval", -3), 0) << vi.dump();
  EXPECT_EQ(vi.value("drawable_w", 0), 640) << vi.dump();
  EXPECT_EQ(vi.value("drawable_h", 0), 480) << vi.dump();
  const json& ring = run.replies[2];
  ASSERT_TRUE(ring["events"].is_array()) << ring.dump();
  ASSERT_FALSE(ring["events"].empty()) << ring.dump();
  // A still picture: the presents that are drawn come from VRAM, fitted 4:3
  // into the 640 x 480 window.
  for (const json& e : ring["events"]) {
    EXPECT_EQ(e[2], "vram") << e.dump();
    EXPECT_EQ(e[5], json::array({0, 0, 640, 480})) << e.dump();
  }
}

// settings.toml's render_thread: the GL work runs on the render thread with
// records counted, the GPU and CPU VRAM agree after a read-back, and the
// guest VRAM is that of the run without it.
TEST(GlProgram, TheRenderThreadRunsTheGlWorkAndKeepsTheGuestVram) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const std::string target = kestrova_testdata("guest/gpu_draw.exe");
  const fs::path d = scratch() / "rth";
  fs::remove_all(d);
  fs::create_directories(d);
  kestrova_place_program(KESTROVA_PROGRAM, d / "kestrova");
  std::ofstream(d / "settings.toml") << "[video]\nrender_thread = true\n";
  const std::string tag = std::to_string(::getpid());
  auto asks = [&](const std::string& shot) {
    return std::vector<std::string>{"{\"cmd\":\"screenshot_hires\",\"id\":2,\"path\":\"" + shot + "\"}",
                                    "{\"cmd\":\"render_thread\",\"id\":3}", "{\"cmd\":\"gl_vram_diff\",\"id\":4}",
                                    "{\"cmd\":\"vram_peek\",\"id\":5,\"x\":0,\"y\":0,\"w\":128,\"h\":128}"};
  };
  const std::string off_shot = "rth_off_" + tag + ".png", on_shot = "rth_on_" + tag + ".png";
  const DebugRun off = ask_after(x, target, {"PSX_INTERNAL_RESOLUTION=480"}, 240, asks(off_shot));
  const DebugRun on = ask_after(x, target, {"PSX_INTERNAL_RESOLUTION=480"}, 240, asks(on_shot), (d / "kestrova").string());
  EXPECT_EQ(on.r.exit_code, 0) << on.r.output;
  EXPECT_TRUE(has(on.r.output, "tolvane: render thread on (OpenGL, 2 frame(s) in flight)")) << on.r.output;
  ASSERT_EQ(on.replies.size(), 4u);
  EXPECT_EQ(off.replies[1].value("active", -1), 0) << off.replies[1].dump();
  EXPECT_EQ(on.replies[1].value("active", -1), 1) << on.replies[1].dump();
  EXPECT_GT(on.replies[1].value("records", 0ull), 0ull) << on.replies[1].dump();
  EXPECT_EQ(on.replies[2].value("mismatches", -1), 0) << on.replies[2].dump();
  EXPECT_EQ(on.replies[3]["hex"], off.replies[3]["hex"]);
  // Both runs write the same picture at 2x.
  int wa = 0, ha = 0, wb = 0, hb = 0, n = 0;
  unsigned char* pa = stbi_load(off_shot.c_str(), &wa, &ha, &n, 3);
  unsigned char* pb = stbi_load(on_shot.c_str(), &wb, &hb, &n, 3);
  ASSERT_NE(pa, nullptr);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(wa, wb);
  EXPECT_EQ(ha, hb);
  if (wa == wb && ha == hb) {
    int differ = 0, first = -1;
    for (int i = 0; i < wa * ha; i++)
      if (std::memcmp(pa + 3 * i, pb + 3 * i, 3) != 0) {
        if (first < 0) first = i;
        differ++;
      }
    EXPECT_EQ(differ, 0) << "first at " << (first < 0 ? 0 : first % wa) << "," << (first < 0 ? 0 : first / wa);
  }
  stbi_image_free(pa);
  stbi_image_free(pb);
  fs::remove(off_shot);
  fs::remove(on_shot);
  fs::remove_all(d);
}

// settings.toml's frame_interpolation with 120 presents/s: the renderer is
// handed blending at start-up with its line, and gl_interp reports it on at
// 120 presents/s, with more presents than captured guest frames.
TEST(GlProgram, FrameInterpolationFromTheSettingsReachesTheRenderer) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const fs::path d = scratch() / "interp";
  fs::remove_all(d);
  fs::create_directories(d);
  kestrova_place_program(KESTROVA_PROGRAM, d / "kestrova");
  std::ofstream(d / "settings.toml") << "[video]\nframe_interpolation = true\nframe_interpolation_fps = 120\n";
  const DebugRun run = ask_after(x, kestrova_testdata("guest/gpu_draw.exe"), {}, 120,
                                 {"{\"cmd\":\"gl_interp\",\"id\":2}"}, (d / "kestrova").string());
  EXPECT_EQ(run.r.exit_code, 0) << run.r.output;
  EXPECT_TRUE(has(run.r.output, "tolvane: GL temporal frame blending enabled: 120.0 presents/s from ")) << run.r.output;
  ASSERT_EQ(run.replies.size(), 1u);
  const json& j = run.replies[0];
  EXPECT_TRUE(j.value("ok", false)) << j.dump();
  EXPECT_EQ(j.value("enabled", -1), 1) << j.dump();
  EXPECT_DOUBLE_EQ(j.value("target_hz", 0.0), 120.0) << j.dump();
  EXPECT_EQ(j.value("history", -1), 2) << j.dump();
  EXPECT_GT(j.value("swaps", 0ull), j.value("captures", 0ull)) << j.dump();
  EXPECT_EQ(j.value("source", std::string()), "vblank") << j.dump();
  EXPECT_TRUE(j.contains("host_hz") && j.contains("swaps") && j.contains("captures") && j.contains("duplicates") &&
              j.contains("flip_period") && j.contains("history"))
      << j.dump();
  fs::remove_all(d);
}

// The program next to a settings.toml of these lines, in a scratch folder.
std::string program_with_settings(const std::string& name, const std::string& settings) {
  const fs::path d = scratch() / name;
  fs::remove_all(d);
  fs::create_directories(d);
  kestrova_place_program(KESTROVA_PROGRAM, d / "kestrova");
  std::ofstream(d / "settings.toml") << settings;
  return (d / "kestrova").string();
}

std::vector<uint8_t> rgb_of(const std::string& png, int* w, int* h) {
  int n = 0;
  unsigned char* px = stbi_load(png.c_str(), w, h, &n, 3);
  if (!px) return {};
  std::vector<uint8_t> out(px, px + size_t(*w) * size_t(*h) * 3);
  stbi_image_free(px);
  return out;
}

// The demo and the GPU guest programs paused at one exact frame: with the
// render thread their picture at 2x and their guest VRAM are those of the run
// without it, and the GPU and CPU copies agree after a read-back.
TEST(GlProgram, TheDemoAndGuestProgramsThroughTheRenderThreadGiveTheSamePictures) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const std::string threaded = program_with_settings("rth_demo", "[video]\nrender_thread = true\n");
  const std::string tag = std::to_string(::getpid());
  auto asks = [&](const std::string& shot) {
    return std::vector<std::string>{"{\"cmd\":\"screenshot_hires\",\"id\":2,\"path\":\"" + shot + "\"}",
                                    "{\"cmd\":\"vram_peek\",\"id\":3,\"x\":0,\"y\":0,\"w\":128,\"h\":128}",
                                    "{\"cmd\":\"gl_vram_diff\",\"id\":4}", "{\"cmd\":\"frame\",\"id\":5}",
                                    "{\"cmd\":\"host_pause\",\"id\":6,\"on\":0}"};
  };
  // KESTROVA_TEST_PAUSE_FRAME moves the frame (a slow build may pause
  // earlier).
  const char* at_env = std::getenv("KESTROVA_TEST_PAUSE_FRAME");
  const uint64_t at = at_env && std::atoi(at_env) > 0 ? uint64_t(std::atoi(at_env)) : 150;
  const std::vector<std::string> env{"PSX_INTERNAL_RESOLUTION=480", "PSX_TEST_PAUSE_AT_FRAME=" + std::to_string(at)};
  int pictures = 0;
  for (const char* rel : {"demo/demo.cue", "guest/gpu_dma.exe", "guest/gpu_exact.exe"}) {
    SCOPED_TRACE(rel);
    const std::string target = kestrova_testdata(rel);
    ASSERT_TRUE(fs::exists(target)) << target;
    const std::string off_shot = "rth_off_" + tag + ".png", on_shot = "rth_on_" + tag + ".png";
    const DebugRun off = ask_after(x, target, env, at, asks(off_shot));
    const DebugRun on = ask_after(x, target, env, at, asks(on_shot), threaded);
    EXPECT_EQ(on.r.exit_code, 0) << on.r.output;
    EXPECT_TRUE(has(on.r.output, "tolvane: render thread on (OpenGL, 2 frame(s) in flight)")) << on.r.output;
    ASSERT_EQ(on.replies.size(), 5u);
    ASSERT_EQ(off.replies.size(), 5u);
    EXPECT_EQ(on.replies[3]["frame"], off.replies[3]["frame"]) << "paused at the same frame";
    EXPECT_EQ(on.replies[1]["hex"], off.replies[1]["hex"]) << "guest VRAM";
    EXPECT_EQ(on.replies[2].value("mismatches", -1), 0) << on.replies[2].dump();
    // A program that never turns its display on has no picture either way.
    EXPECT_EQ(on.replies[0].value("ok", false), off.replies[0].value("ok", false)) << on.replies[0].dump();
    EXPECT_EQ(on.replies[0].value("error", ""), off.replies[0].value("error", ""));
    if (!off.replies[0].value("ok", false)) continue;
    int wa = 0, ha = 0, wb = 0, hb = 0;
    const std::vector<uint8_t> a = rgb_of(off_shot, &wa, &ha), b = rgb_of(on_shot, &wb, &hb);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(wa, wb);
    EXPECT_EQ(ha, hb);
    if (a.size() == b.size()) {
      size_t differ = 0;
      for (size_t i = 0; i < a.size(); i += 3) differ += std::memcmp(&a[i], &b[i], 3) != 0;
      EXPECT_EQ(differ, 0u) << "pixels of the 2x picture";
    }
    pictures++;
    fs::remove(off_shot);
    fs::remove(on_shot);
  }
  EXPECT_GE(pictures, 1) << "the demo shows a picture";
}

// Without the GL sync objects the present thread cannot run: the render
// thread starts anyway and keeps the swaps.
TEST(GlProgram, WithoutSyncObjectsTheRenderThreadKeepsTheSwaps) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const std::string program =
      program_with_settings("rth_nosync", "[video]\nrender_thread = true\npresent_thread = true\n");
  Running run;
  run.program = program;
  start(&run, x, kestrova_testdata("guest/gpu_draw.exe"), {"PSX_TEST_GL_MASK_ENTRY=glFenceSync"});
  wait_frames(run.port, 120);
  const json rt = debug_ask(run.port, "{\"cmd\":\"render_thread\",\"id\":2}");
  const PlatProcessResult r = quit(&run);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "tolvane: present thread: no sync objects; swaps stay on the render thread\n")) << r.output;
  EXPECT_TRUE(has(r.output, "tolvane: render thread on (OpenGL, 2 frame(s) in flight)")) << r.output;
  EXPECT_EQ(rt.value("active", 0), 1) << rt.dump();
  EXPECT_EQ(rt["present_thread"].value("active", -1), 0) << rt.dump();
  EXPECT_GT(rt.value("presents", 0ull), 0ull) << rt.dump();
}

std::string read_text(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Dynamic resolution with the render thread at a ceiling of 8x: the demo at
// 8x costs the software GPU far more than a frame, so the level comes down;
// the still picture of gpu_draw costs little, so from 1x it goes back up.
// The trace gives the steps and their reasons.
TEST(GlProgram, DynamicResolutionStepsDownUnderLoadAndBackUpWhenLight) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const std::string program = program_with_settings("dynres", "[video]\nrender_thread = true\n");
  const fs::path heavy_trace = scratch() / "dynres_heavy.csv", light_trace = scratch() / "dynres_light.csv";
  fs::remove(heavy_trace);
  fs::remove(light_trace);
  const std::vector<std::string> env{"PSX_DYNRES=1", "PSX_INTERNAL_RESOLUTION=1920", "PSX_DYNRES_MIN=native"};
  {
    std::vector<std::string> e = env;
    e.push_back("PSX_DYNRES_TRACE=" + heavy_trace.string());
    e.push_back("PSX_FRAME_REPORT_MS=1000");
    Running run;
    run.program = program;
    start(&run, x, kestrova_testdata("demo/demo.cue"), e);
    wait_frames(run.port, 360);
    const json d = debug_ask(run.port, "{\"cmd\":\"dynres\",\"id\":2}");
    const PlatProcessResult r = quit(&run);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "tolvane: dynamic resolution on: 1x..8x (240..1920 lines)\n")) << r.output;
    EXPECT_EQ(d.value("mode", ""), "render_thread") << d.dump();
    EXPECT_LT(d.value("level", 8), 8) << d.dump();
    EXPECT_GT(d.value("downs", 0), 0) << d.dump();
    const std::string t = read_text(heavy_trace);
    EXPECT_EQ(t.rfind("t_s,level,load,late,vblank_hz,decision\n", 0), 0u) << t;
    EXPECT_NE(t.find("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find(",,,,step 8->"), std::string::npos) << t;
    const bool reason = t.find("fast descent") != std::string::npos || t.find("over budget") != std::string::npos ||
                        t.find("queue full") != std::string::npos;
    EXPECT_TRUE(reason) << t;
    // The frame report shows the level and the render thread's share.
    const size_t lv = r.output.rfind(" dynres="), busy = r.output.rfind(" render_busy=");
    ASSERT_NE(lv, std::string::npos) << r.output;
    ASSERT_NE(busy, std::string::npos);
    EXPECT_GE(std::atoi(r.output.c_str() + lv + 8), 1);
    EXPECT_GT(std::strtod(r.output.c_str() + busy + 13, nullptr), 0.0);
  }
  {
    std::vector<std::string> e = env;
    e.push_back("PSX_DYNRES_TRACE=" + light_trace.string());
    e.push_back("PSX_DYNRES_FORCE=1");
    Running run;
    run.program = program;
    start(&run, x, kestrova_testdata("guest/gpu_draw.exe"), e);
    wait_frames(run.port, 60);
    const json f = debug_ask(run.port, "{\"cmd\":\"dynres_force\",\"id\":2,\"scale\":0}");
    EXPECT_EQ(f.value("forced", -1), 0) << f.dump();
    json d;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      d = debug_ask(run.port, "{\"cmd\":\"dynres\",\"id\":3}");
    } while (d.value("level", 0) < 2 && std::chrono::steady_clock::now() < until);
    // The measured frames: each one's swap is timed and left out of its cost.
    const json perf = debug_ask(run.port, "{\"cmd\":\"frame_perf\",\"id\":4}");
    const PlatProcessResult r = quit(&run);
    EXPECT_GT(perf.value("samples", 0), 0) << perf.dump();
    EXPECT_GT(perf["all"].value("present_wall_ms_avg", 0.0), 0.0) << perf.dump();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_GE(d.value("level", 0), 2) << d.dump();
    EXPECT_GT(d.value("ups", 0), 0) << d.dump();
    const std::string t = read_text(light_trace);
    EXPECT_NE(t.find(",headroom\n"), std::string::npos) << t;
    EXPECT_NE(t.find(",,,,step 1->2"), std::string::npos) << t;
  }
}

// video_set changes the internal scale while the program runs; the
// automatic resolution engages dynamic resolution at the new ceiling.
TEST(GlProgram, TheInternalResolutionChangesLiveAndDynamicResolutionFollows) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const DebugRun run = ask_after(x, kestrova_testdata("guest/gpu_draw.exe"), {}, 60,
                                 {"{\"cmd\":\"video_set\",\"id\":2,\"internal_resolution\":480}",
                                  "{\"cmd\":\"video_info\",\"id\":3}", "{\"cmd\":\"dynres\",\"id\":4}",
                                  "{\"cmd\":\"video_set\",\"id\":5,\"internal_resolution\":-2}",
                                  "{\"cmd\":\"dynres\",\"id\":6}", "{\"cmd\":\"video_info\",\"id\":7}"});
  EXPECT_EQ(run.r.exit_code, 0) << run.r.output;
  ASSERT_EQ(run.replies.size(), 6u);
  EXPECT_EQ(run.replies[0].value("restart", -1), 0) << run.replies[0].dump();
  EXPECT_EQ(run.replies[0].value("live_capable", -1), 1) << run.replies[0].dump();
  EXPECT_TRUE(has(run.r.output, "tolvane: internal scale 2x (live)\n")) << run.r.output;
  EXPECT_EQ(run.replies[1].value("hr_scale", 0), 2) << run.replies[1].dump();
  EXPECT_EQ(run.replies[1].value("fbo_w", 0), 2048) << run.replies[1].dump();
  EXPECT_EQ(run.replies[2].value("enabled", -1), 0) << "not chosen yet";
  EXPECT_EQ(run.replies[3].value("restart", -1), 0) << run.replies[3].dump();
  const json& d = run.replies[4];
  EXPECT_EQ(d.value("enabled", 0), 1) << d.dump();
  EXPECT_GE(d.value("ceiling", 0), 2) << d.dump();
  EXPECT_LE(d.value("floor", 99), d.value("ceiling", 0)) << d.dump();
  EXPECT_EQ(run.replies[5].value("dynamic", 0), 1) << run.replies[5].dump();
  EXPECT_EQ(run.replies[5].value("alloc_scale", 0), d.value("ceiling", -1)) << run.replies[5].dump();
}

TEST(GlProgram, ATwentyFourBitDisplayTakesTheCpuFramePath) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const std::string target = kestrova_testdata("guest/screen_24.exe");
  ASSERT_TRUE(fs::exists(target)) << target;
  const DebugRun run = ask_after(x, target, {}, 60,
                                 {"{\"cmd\":\"fmv_chroma\",\"id\":2,\"on\":1}", "{\"cmd\":\"fmv_chroma\",\"id\":3}",
                                  "{\"cmd\":\"gl_present_ring\",\"id\":4,\"n\":2}"});
  EXPECT_EQ(run.r.exit_code, 0) << run.r.output;
  ASSERT_EQ(run.replies.size(), 3u);
  EXPECT_EQ(run.replies[0].value("on", 0), 1) << run.replies[0].dump();
  EXPECT_GT(run.replies[1].value("frames", 0), 0) << run.replies[1].dump();
  const json& ring = run.replies[2];
  ASSERT_TRUE(ring["events"].is_array()) << ring.dump();
  ASSERT_FALSE(ring["events"].empty()) << ring.dump();
  for (const json& e : ring["events"]) {
    EXPECT_EQ(e[2], "cpu") << e.dump();
    EXPECT_EQ(e[4], json::array({0, 0, 320, 240})) << e.dump();
  }
}

// The window's picture through a present shot: RGB rows, empty when none
// was written.
std::vector<uint8_t> present_shot(int port, const std::string& name, int* w, int* h) {
  json staged = debug_ask(port, "{\"cmd\":\"present_shot\",\"id\":5,\"path\":\"" + name + "\"}");
  if (!staged.value("ok", false)) return {};
  for (int i = 0; i < 200; ++i) {
    json s = debug_ask(port, "{\"cmd\":\"present_shot_seq\",\"id\":6}");
    if (!s.is_discarded() && s.value("ok", false) && s["seq"] == staged["seq"]) {
      if (s.value("wrote", 0) != 1) return {};
      int n = 0;
      unsigned char* px = stbi_load(name.c_str(), w, h, &n, 3);
      if (!px) return {};
      std::vector<uint8_t> out(px, px + size_t(*w) * size_t(*h) * 3);
      stbi_image_free(px);
      fs::remove(name);
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

TEST(GlProgram, WhilePausedTheHeldFrameIsShown) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const std::string target = kestrova_testdata("demo/demo.cue");
  ASSERT_TRUE(fs::exists(target)) << target;
  Running run;
  start(&run, x, target, {});
  const int port = run.port;
  wait_frames(port, 200);
  json p = debug_ask(port, "{\"cmd\":\"host_pause\",\"id\":2,\"on\":1}");
  EXPECT_EQ(p.value("depth", 0), 1) << p.dump();
  settle_paused(port);
  const std::string tag = std::to_string(::getpid());
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  const std::vector<uint8_t> a = present_shot(port, "gl_held_a_" + tag + ".png", &w1, &h1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<uint8_t> b = present_shot(port, "gl_held_b_" + tag + ".png", &w2, &h2);
  debug_ask(port, "{\"cmd\":\"host_pause\",\"id\":4,\"on\":0}");
  const PlatProcessResult r = quit(&run);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  ASSERT_FALSE(a.empty()) << "a shot while paused";
  ASSERT_EQ(w1, 640);
  ASSERT_EQ(h1, 480);
  EXPECT_TRUE(a == b) << "the same held frame both times";
  int lit = 0;
  for (uint8_t v : a) lit += v > 16;
  EXPECT_GT(lit, 1000) << "the held frame is the picture, not black";
}

// The guest's VRAM as the debug server reads it: the whole VRAM of the
// newest frame of the display ring, then the display area's words by
// vram_peek (a read-back first).
struct VramView {
  std::string peeks;
  std::vector<uint8_t> ring;
  std::string aux;  // the display ring's reply
};

VramView read_vram(int port, const std::string& tag) {
  VramView v;
  const json st = debug_ask(port, "{\"cmd\":\"display_ring_stats\",\"id\":9}");
  // The debug server writes into its working folder, this test's.
  const std::string path = "gl_ring_" + tag + ".bin";
  const json aux = debug_ask(port, "{\"cmd\":\"display_ring_aux\",\"id\":10,\"frame\":" +
                                       std::to_string(st.value("newest_frame", 0)) + ",\"path\":\"" + path + "\"}");
  std::ifstream in(path, std::ios::binary);
  v.ring.assign(std::istreambuf_iterator<char>(in), {});
  fs::remove(path);
  v.aux = aux.dump();
  for (int y = 0; y < 256; y += 128)
    for (int x = 0; x < 384; x += 128) {
      json p = debug_ask(port, "{\"cmd\":\"vram_peek\",\"id\":8,\"x\":" + std::to_string(x) + ",\"y\":" +
                                   std::to_string(y) + ",\"w\":128,\"h\":128}");
      v.peeks += p.value("hex", std::string("?"));
    }
  return v;
}

// The read-back events (coherence kind "ensure") among the events after `from`.
int readbacks_since(int port, uint64_t from, uint64_t* total) {
  const json r = debug_ask(port, "{\"cmd\":\"gl_coh_ring\",\"id\":11,\"n\":8192}");
  *total = r.value("total", uint64_t(0));
  int n = 0;
  if (r["events"].is_array())
    for (const json& e : r["events"]) n += e[0].get<uint64_t>() >= from && e[2] == "ensure";
  return n;
}

TEST(GlProgram, AFullHdWindowUnchangedPresentsAndReadBackThroughTheProgram) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const std::string target = kestrova_testdata("guest/gpu_draw.exe");
  const std::string tag = std::to_string(::getpid());
  // The software run's VRAM, the reference.
  Running sw;
  start(&sw, x, target, {}, "software");
  wait_frames(sw.port, 240);
  const VramView want = read_vram(sw.port, tag + "_sw");
  EXPECT_EQ(quit(&sw).exit_code, 0);
  ASSERT_EQ(want.peeks.size(), 6u * 128 * 128 * 4);
  ASSERT_EQ(want.ring.size(), 1024u * 512 * 2) << want.aux;

  Running run;
  start(&run, x, target, {});
  const int port = run.port;
  wait_frames(port, 240);
  // After the drawing the display ring already holds the drawn VRAM (read
  // back, not the stale CPU copy); a read-back makes the guest's VRAM the
  // software run's and a second one reads nothing.
  uint64_t coh = 0;
  readbacks_since(port, 0, &coh);
  const VramView got = read_vram(port, tag + "_gl");
  uint64_t coh2 = 0;
  readbacks_since(port, coh, &coh2);
  const VramView again = read_vram(port, tag + "_gl2");
  uint64_t coh3 = 0;
  const int second = readbacks_since(port, coh2, &coh3);
  EXPECT_TRUE(got.ring == want.ring) << "the display ring's VRAM is the software run's";
  EXPECT_TRUE(got.peeks == want.peeks) << "the read-back VRAM is the software run's";
  EXPECT_TRUE(again.peeks == want.peeks);
  EXPECT_EQ(second, 0) << "a second read-back reads nothing";

  // An unchanged display is not presented again...
  const uint64_t t0 = debug_ask(port, "{\"cmd\":\"gl_present_ring\",\"id\":12,\"n\":1}").value("total", uint64_t(0));
  const uint64_t f0 = debug_ask(port, "{\"cmd\":\"frame\",\"id\":13}").value("frame", uint64_t(0));
  wait_frames(port, f0 + 30);
  const uint64_t t1 = debug_ask(port, "{\"cmd\":\"gl_present_ring\",\"id\":12,\"n\":1}").value("total", uint64_t(0));
  EXPECT_EQ(t1, t0) << "30 frames of an unchanged display were presented";
  // ...until forced: a staged shot presents it in the 1920 x 1080 window,
  // 4:3 as 1440 wide at x 240.
  json ws = debug_ask(port, "{\"cmd\":\"window_size\",\"id\":14,\"w\":1920,\"h\":1080}");
  EXPECT_TRUE(ws.value("ok", false)) << ws.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int w = 0, h = 0;
  // A loaded machine may take longer to resize the window: the shot is
  // taken again until it has the new size (20 s at most).
  std::vector<uint8_t> shot = present_shot(port, "gl_fullhd_" + tag + ".png", &w, &h);
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       (w != 1920 || h != 1080) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shot = present_shot(port, "gl_fullhd_" + tag + ".png", &w, &h);
  }
  const json ring = debug_ask(port, "{\"cmd\":\"gl_present_ring\",\"id\":15,\"n\":1}");
  const PlatProcessResult r = quit(&run);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_GT(ring.value("total", uint64_t(0)), t1) << ring.dump();
  ASSERT_FALSE(ring["events"].empty()) << ring.dump();
  EXPECT_EQ(ring["events"].back()[2], "vram") << ring.dump();
  EXPECT_EQ(ring["events"].back()[5], json::array({240, 0, 1440, 1080})) << ring.dump();
  ASSERT_EQ(w, 1920);
  ASSERT_EQ(h, 1080);
  auto at = [&](int px, int py) { return &shot[(size_t(py) * 1920 + size_t(px)) * 3]; };
  EXPECT_EQ(at(100, 540)[0] | at(100, 540)[1] | at(100, 540)[2], 0) << "the left bar";
  EXPECT_EQ(at(1820, 540)[0] | at(1820, 540)[1] | at(1820, 540)[2], 0) << "the right bar";
  int lit = 0;
  int outside = 0;
  for (int py = 0; py < 1080; py += 4)
    for (int px = 0; px < 1920; px += 4) {
      const bool on = (at(px, py)[0] | at(px, py)[1] | at(px, py)[2]) != 0;
      (px >= 240 && px < 1680 ? lit : outside) += on;
    }
  EXPECT_EQ(outside, 0) << "the bars are black";
  EXPECT_GT(lit, 0) << "the picture lies between the bars";
}

TEST(GlProgram, TheDisplayRingHoldsTheVramTheDemoDrewOnTheGpu) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const std::string target = kestrova_testdata("demo/demo.cue");
  ASSERT_TRUE(fs::exists(target)) << target;
  Running run;
  start(&run, x, target, {});
  wait_frames(run.port, 200);
  json p = debug_ask(run.port, "{\"cmd\":\"host_pause\",\"id\":2,\"on\":1}");
  EXPECT_EQ(p.value("depth", 0), 1) << p.dump();
  settle_paused(run.port);
  // Paused: the newest recorded frame is the VRAM a read-back gives now.
  const VramView v = read_vram(run.port, std::to_string(::getpid()) + "_demo");
  debug_ask(run.port, "{\"cmd\":\"host_pause\",\"id\":4,\"on\":0}");
  EXPECT_EQ(quit(&run).exit_code, 0);
  ASSERT_EQ(v.ring.size(), 1024u * 512 * 2) << v.aux;
  ASSERT_EQ(v.peeks.size(), 6u * 128 * 128 * 4);
  std::string ring_hex;
  static const char kHex[] = "0123456789abcdef";
  for (int by = 0; by < 256; by += 128)
    for (int bx = 0; bx < 384; bx += 128)
      for (int y = by; y < by + 128; y++)
        for (int x0 = bx; x0 < bx + 128; x0++) {
          const size_t at = (size_t(y) * 1024 + size_t(x0)) * 2;
          const unsigned w = unsigned(v.ring[at]) | unsigned(v.ring[at + 1]) << 8;
          for (int sh = 12; sh >= 0; sh -= 4) ring_hex += kHex[(w >> sh) & 15];
        }
  EXPECT_TRUE(ring_hex == v.peeks) << "the display ring kept the stale CPU copy";
}

// A folder of one HD movie for screen_24's still picture: an index in the
// older layout (no sector gate: the still is not streamed) whose one entry
// is the picture's 16 x 16 signature, and one HD frame of a marker colour.
fs::path hd_movie_folder() {
  const fs::path root = scratch() / "fmv_hd";
  fs::create_directories(root / "still" / "frames");
  std::ofstream(root / "liste.txt") << "# the still\nstill\n";
  std::vector<uint8_t> index(56 + 256, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) index[at + i] = uint8_t(v >> (8 * i));
  };
  std::memcpy(index.data(), "FMVHD002", 8);
  put(8, 1);    // entries
  put(12, 16);  // grid
  put(16, 16);
  put(20, 1);   // HD frames per entry
  put(24, 15);  // entries a second
  put(28, 1);
  // The picture: red x * 255 / 319, green y * 255 / 239, blue 128.
  for (int j = 0; j < 16; j++)
    for (int i = 0; i < 16; i++) {
      uint64_t sum = 0, n = 0;
      for (int y = j * 15; y < (j + 1) * 15; y++)
        for (int x = i * 20; x < (i + 1) * 20; x++) {
          sum += (77u * uint32_t(x * 255 / 319) + 150u * uint32_t(y * 255 / 239) + 29u * 128u) >> 8;
          n++;
        }
      index[56 + size_t(j) * 16 + size_t(i)] = uint8_t(sum / n);
    }
  std::ofstream(root / "still" / "index.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(index.data()), std::streamsize(index.size()));
  std::vector<uint8_t> rgb(64 * 48 * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 250;
    rgb[i + 1] = 0;
    rgb[i + 2] = 250;
  }
  FILE* f = std::fopen((root / "still" / "frames" / "000000.png").c_str(), "wb");
  if (f) {
    png_write_channels(f, rgb.data(), 64, 48, 3);
    std::fclose(f);
  }
  return root;
}

TEST(GlProgram, AnHdMovieFrameReplacesTheDecodedPictureUnlessSwitchedOff) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const std::string target = kestrova_testdata("guest/screen_24.exe");
  ASSERT_TRUE(fs::exists(target)) << target;
  const fs::path root = hd_movie_folder();
  const std::string tag = std::to_string(::getpid());
  for (int on = 1; on >= 0; on--) {
    Running run;
    start(&run, x, target, {"PSX_FMV_HD_DIR=" + (on ? root.string() : std::string("0")), "PSX_FMV_HD_LEGACY=1"});
    wait_frames(run.port, 90);
    int w = 0, h = 0;
    const std::vector<uint8_t> shot = present_shot(run.port, "gl_fmv_" + tag + ".png", &w, &h);
    const json st = debug_ask(run.port, "{\"cmd\":\"fmv_hd\",\"id\":7}");
    const PlatProcessResult r = quit(&run);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(st.value("enabled", -1), on) << st.dump();
    ASSERT_EQ(w, 640) << st.dump();
    ASSERT_EQ(h, 480);
    const uint8_t* mid = &shot[(size_t(240) * 640 + 320) * 3];
    if (on) {
      EXPECT_EQ(st.value("movies", 0), 1) << st.dump();
      EXPECT_GT(st.value("hd_frames", 0), 0) << st.dump();
      EXPECT_EQ(st.value("last_best_frame", -1), 0) << st.dump();
      EXPECT_EQ(mid[0], 250) << "the marker";
      EXPECT_EQ(mid[1], 0);
      EXPECT_EQ(mid[2], 250);
    } else {
      EXPECT_EQ(st.value("movies", -1), 0) << st.dump();
      // The decoded picture's middle: red and green near 127, blue 128.
      EXPECT_NEAR(mid[0], 127, 3);
      EXPECT_NEAR(mid[1], 127, 3);
      EXPECT_NEAR(mid[2], 128, 3);
    }
  }
}

// The streamed test movie (guest movie_stream on the movie disc): frame f
// as the runtime's MDEC decodes it, RGB rows of 320 x 240.
std::vector<uint8_t> decoded_movie_frame(int f) {
  const std::vector<uint16_t> rows = mdec_reference_decode(mdecenc_movie_frame_stream(f), 0x30000000u,
                                                           kMdecTestPictureWidth, kMdecTestPictureHeight, 3);
  std::vector<uint8_t> rgb(size_t(kMdecTestPictureWidth) * kMdecTestPictureHeight * 3);
  if (rows.empty()) return {};
  for (size_t i = 0; i < rgb.size(); i++) rgb[i] = uint8_t(rows[i / 2] >> (8 * (i % 2)));
  return rgb;
}

// The first sector of a root-directory file on a raw Mode 2 Form 1 disc
// image; -1 when it is not there.
int32_t disc_file_lba(const std::string& bin, const std::string& name) {
  std::ifstream in(bin, std::ios::binary);
  const std::vector<uint8_t> disc((std::istreambuf_iterator<char>(in)), {});
  auto sector = [&](uint32_t lba) -> const uint8_t* {
    const size_t at = size_t(lba) * kSectorRawBytes + kSectorForm1DataOffset;
    return at + kSectorUserBytes <= disc.size() ? disc.data() + at : nullptr;
  };
  auto le32 = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
  const uint8_t* pvd = sector(16);
  if (!pvd) return -1;
  const uint8_t* d = sector(le32(pvd + 158));
  if (!d) return -1;
  const std::string want = name + ";1";
  for (size_t off = 0; off + 33 < kSectorUserBytes && d[off]; off += d[off])
    if (d[off + 32] == want.size() && std::memcmp(d + off + 33, want.data(), want.size()) == 0)
      return int32_t(le32(d + off + 2));
  return -1;
}

// The marker colour of HD frame n: one channel at 250 and one at 0, which
// no decoded movie picture has.
const uint8_t kMovieMarkers[kMdecMovieFrames][3] = {{250, 0, 0},   {0, 250, 0},   {0, 0, 250},  {250, 250, 0},
                                                    {250, 0, 250}, {0, 250, 250}, {250, 128, 0}, {128, 0, 250}};

// The marker a present shot shows in its middle, -1 for none.
int shot_marker(const std::vector<uint8_t>& shot, int w, int h) {
  if (shot.size() < size_t(w) * size_t(h) * 3 || w < 1 || h < 1) return -1;
  const uint8_t* mid = &shot[(size_t(h / 2) * size_t(w) + size_t(w / 2)) * 3];
  for (int n = 0; n < kMdecMovieFrames; n++) {
    int worst = 0;
    for (int c = 0; c < 3; c++) worst = std::max(worst, std::abs(int(mid[c]) - int(kMovieMarkers[n][c])));
    if (worst <= 24) return n;
  }
  return -1;
}

// The HD folder of the test movie: an index in the newer layout of the
// runtime's own decode of every frame (16 x 16 signatures over the whole
// picture) and of the sector each frame goes on screen with (its last: the
// player shows a frame as that sector arrives) up to the next frame's, and
// 640 x 480 HD frames of the marker colours, PNG for even frames and JPEG
// (cjpeg on a PPM) for odd ones.
fs::path hd_movie_stream_folder(int32_t lba, std::string* why) {
  const fs::path root = scratch() / "fmv_hd_movie";
  fs::create_directories(root / "movie" / "frames");
  std::ofstream(root / "liste.txt") << "movie\n";
  const size_t cells = 256, n = kMdecMovieFrames;
  std::vector<uint8_t> index(64 + n * cells + n * 4, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) index[at + i] = uint8_t(v >> (8 * i));
  };
  std::memcpy(index.data(), "FMVHD003", 8);
  put(8, uint32_t(n));
  put(12, 16);
  put(16, 16);
  put(20, 1);  // one HD frame per entry
  put(24, 15);
  put(28, 1);
  put(32, 320);  // the whole picture, centred
  put(36, 240);
  put(40, 320);
  put(44, 240);
  put(48, 0xFFFFFFFFu);
  put(52, 0xFFFFFFFFu);
  put(56, uint32_t(lba));  // the stream starts at the file's first sector
  put(60, uint32_t(lba));
  const int W = kMdecTestPictureWidth, H = kMdecTestPictureHeight;
  for (size_t f = 0; f < n; f++) {
    const std::vector<uint8_t> rgb = decoded_movie_frame(int(f));
    if (rgb.empty()) {
      *why = "the runtime's decoder gave another number of words";
      return {};
    }
    for (int j = 0; j < 16; j++)
      for (int i = 0; i < 16; i++) {
        uint64_t sum = 0, count = 0;
        for (int y = j * H / 16; y < (j + 1) * H / 16; y++)
          for (int x = i * W / 16; x < (i + 1) * W / 16; x++) {
            const uint8_t* p = &rgb[(size_t(y) * W + size_t(x)) * 3];
            sum += (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
            count++;
          }
        index[64 + f * cells + size_t(j) * 16 + size_t(i)] = uint8_t(sum / count);
      }
    put(64 + n * cells + 4 * f, uint32_t(lba) + uint32_t(f + 1) * kMdecMovieFrameSectors - 1);
  }
  std::ofstream(root / "movie" / "index.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(index.data()), std::streamsize(index.size()));
  std::vector<uint8_t> hd(640 * 480 * 3);
  for (size_t f = 0; f < n; f++) {
    for (size_t i = 0; i < hd.size(); i += 3) std::memcpy(&hd[i], kMovieMarkers[f], 3);
    char name[16];
    std::snprintf(name, sizeof name, "%06zu", f);
    const fs::path frames = root / "movie" / "frames";
    if (f % 2 == 0) {
      FILE* out = std::fopen((frames / (std::string(name) + ".png")).c_str(), "wb");
      if (!out || png_write_channels(out, hd.data(), 640, 480, 3) != 1) *why = "PNG not written";
      if (out) std::fclose(out);
    } else {
      const fs::path ppm = scratch() / (std::string(name) + ".ppm");
      std::ofstream o(ppm, std::ios::binary);
      o << "P6\n640 480\n255\n";
      o.write(reinterpret_cast<const char*>(hd.data()), std::streamsize(hd.size()));
      o.close();
      PlatProcessResult r;
      if (!plat_process_run({"cjpeg", "-quality", "95", "-outfile", (frames / (std::string(name) + ".jpg")).string(),
                             ppm.string()},
                            {}, 30000, &r) ||
          r.exit_code != 0)
        *why = "cjpeg failed (tools/setup.sh installs libjpeg-turbo-progs): " + r.output;
    }
  }
  return why->empty() ? root : fs::path();
}

TEST(GlProgram, AStreamedMovieIsFollowedByItsHdFramesUnlessSwitchedOff) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const std::string target = kestrova_testdata("movie_disc/movie_disc.cue");
  ASSERT_TRUE(fs::exists(target)) << target;
  const int32_t lba = disc_file_lba(kestrova_testdata("movie_disc/movie_disc.bin"), "MOVIE.STR");
  ASSERT_GT(lba, 0);
  std::string why;
  const fs::path root = hd_movie_stream_folder(lba, &why);
  ASSERT_TRUE(why.empty()) << why;
  const std::string tag = std::to_string(::getpid());
  const int last = kMdecMovieFrames - 1;

  // With the folder: shots and the status while the movie plays, until the
  // last frame's marker is on screen.
  {
    Running run;
    start(&run, x, target, {"PSX_FMV_HD_DIR=" + root.string()});
    wait_frames(run.port, 1);
    std::vector<int> markers, best;
    std::vector<uint64_t> hd_frames;
    json st;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until) {
      int w = 0, h = 0;
      const std::vector<uint8_t> shot = present_shot(run.port, "gl_movie_" + tag + ".png", &w, &h);
      st = debug_ask(run.port, "{\"cmd\":\"fmv_hd\",\"id\":7}");
      if (st.is_discarded()) st = json::object();
      const int m = shot_marker(shot, w, h);
      if (m >= 0 || !markers.empty()) markers.push_back(m);
      if (st.value("last_best_frame", -1) >= 0) best.push_back(st.value("last_best_frame", -1));
      hd_frames.push_back(st.value("hd_frames", uint64_t(0)));
      if (m == last) break;
    }
    const PlatProcessResult r = quit(&run);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(st.value("enabled", -1), 1) << st.dump();
    EXPECT_EQ(st.value("movies", 0), 1) << st.dump();
    std::string seen;
    for (int m : markers) seen += std::to_string(m) + " ";
    ASSERT_FALSE(markers.empty()) << "no marker on screen\n" << st.dump() << "\n" << r.output;
    EXPECT_EQ(markers.back(), last) << seen;
    // Once the first HD frame is up, every shot shows one, in movie order.
    int distinct = 1;
    for (size_t i = 1; i < markers.size(); i++) {
      EXPECT_GE(markers[i], markers[i - 1]) << seen;
      if (markers[i] != markers[i - 1]) distinct++;
    }
    EXPECT_GE(distinct, 6) << seen;  // all eight as built
    std::string followed;
    for (int b : best) followed += std::to_string(b) + " ";
    ASSERT_FALSE(best.empty());
    for (size_t i = 1; i < best.size(); i++) EXPECT_GE(best[i], best[i - 1]) << followed;
    EXPECT_EQ(best.back(), last) << followed;
    ASSERT_GE(hd_frames.size(), 2u);
    EXPECT_GT(hd_frames.back(), hd_frames.front());
    EXPECT_GE(hd_frames.back(), uint64_t(distinct));
  }

  // Switched off: the decoded frames in movie order, the last one at the
  // end.
  {
    std::vector<std::vector<uint8_t>> decoded;
    for (int f = 0; f < kMdecMovieFrames; f++) {
      decoded.push_back(decoded_movie_frame(f));
      ASSERT_FALSE(decoded.back().empty());
    }
    // The decoded frame a shot shows (a grid of samples within 4 on
    // average), -1 for none.
    auto shown_frame = [&](const std::vector<uint8_t>& shot, int w, int h) {
      if (w != 640 || h != 480 || shot.size() < size_t(640) * 480 * 3) return -1;
      for (int f = 0; f < kMdecMovieFrames; f++) {
        double diff = 0;
        int points = 0;
        for (int y = 8; y < 240; y += 16)
          for (int x0 = 8; x0 < 320; x0 += 16)
            for (int c = 0; c < 3; c++, points++)
              diff += std::abs(int(shot[(size_t(2 * y) * 640 + size_t(2 * x0)) * 3 + c]) -
                               int(decoded[size_t(f)][(size_t(y) * 320 + size_t(x0)) * 3 + c]));
        if (diff / points < 4.0) return f;
      }
      return -1;
    };
    Running run;
    start(&run, x, target, {"PSX_FMV_HD_DIR=0"});
    wait_frames(run.port, 1);
    std::vector<int> frames;
    json st;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until) {
      int w = 0, h = 0;
      const std::vector<uint8_t> shot = present_shot(run.port, "gl_movie_off_" + tag + ".png", &w, &h);
      EXPECT_EQ(shot_marker(shot, w, h), -1);
      const int f = shown_frame(shot, w, h);
      if (f >= 0) frames.push_back(f);
      if (f == last) break;
    }
    st = debug_ask(run.port, "{\"cmd\":\"fmv_hd\",\"id\":7}");
    EXPECT_EQ(quit(&run).exit_code, 0);
    ASSERT_FALSE(st.is_discarded());
    EXPECT_EQ(st.value("enabled", -1), 0) << st.dump();
    std::string seen;
    for (int f : frames) seen += std::to_string(f) + " ";
    ASSERT_FALSE(frames.empty()) << "no decoded movie frame on screen";
    EXPECT_EQ(frames.back(), last) << seen;
    int distinct = 1;
    for (size_t i = 1; i < frames.size(); i++) {
      EXPECT_GE(frames[i], frames[i - 1]) << seen;
      if (frames[i] != frames[i - 1]) distinct++;
    }
    EXPECT_GE(distinct, 6) << seen;
  }
}

// ---- in this process --------------------------------------------------------------------------

struct Display {
  Xvfb x;
  bool ok = false;
  std::string why;
};

Display& display() {
  static Display d;
  static bool tried = false;
  if (tried) return d;
  tried = true;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("PSX_GL_VRAM_BUDGET_MB", "256", 1);
  d.ok = xvfb_sdl_video_init(d.x, &d.why);
  return d;
}

SDL_Window* gl_window() {
  sdl3::GL_SetCoreAttributes();
  return SDL_CreateWindow("gl", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
}

TEST(GlContext, StartShutDownAndStartAgainOnAWindow) {
  Display& d = display();
  ASSERT_TRUE(d.ok) << d.why;
  SDL_Window* win = gl_window();
  ASSERT_NE(win, nullptr) << SDL_GetError();
  static uint16_t vram[1024 * 512];
  for (int round = 0; round < 2; round++) {
    gl_renderer_set_swap_interval(0);
    GL_BACKEND.set_scale(2);
    ASSERT_EQ(gl_renderer_init_context(win), 1) << "round " << round;
    EXPECT_EQ(gl_renderer_has_context(), 1);
    EXPECT_EQ(gl_renderer_raster_ok(), 1);
    EXPECT_EQ(s_hr_scale, 2);
    EXPECT_EQ(s_vram_budget, 256ull << 20);
    EXPECT_EQ(gl_renderer_get_swap_interval(), 0);
    GL_BACKEND.init(vram);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(gl_renderer_present_hold_last(), 1) << "a present leaves a held frame";
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_has_context(), 0);
    EXPECT_EQ(gl_renderer_raster_ok(), 0);
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
  }
  GL_BACKEND.set_scale(1);
  SDL_DestroyWindow(win);
}

TEST(GlContext, AMaskedEntryPointOrAMissingWindowLeavesNoContext) {
  Display& d = display();
  ASSERT_TRUE(d.ok) << d.why;
  SDL_Window* win = gl_window();
  ASSERT_NE(win, nullptr) << SDL_GetError();
  setenv("PSX_TEST_GL_MASK_ENTRY", "glBlitFramebuffer", 1);
  EXPECT_EQ(gl_renderer_init_context(win), 0);
  unsetenv("PSX_TEST_GL_MASK_ENTRY");
  EXPECT_EQ(gl_renderer_has_context(), 0);
  EXPECT_EQ(gl_renderer_raster_ok(), 0);
  EXPECT_EQ(gl_renderer_init_context(nullptr), 0);
  EXPECT_EQ(gl_renderer_has_context(), 0);
  // Nothing is left that a later start would trip over.
  GL_BACKEND.set_scale(1);
  EXPECT_EQ(gl_renderer_init_context(win), 1);
  gl_renderer_shutdown();
  SDL_DestroyWindow(win);
}

}  // namespace

// The panning grid (30 frames a second, double buffered) with the render
// thread and frame generation set in settings.toml (and the title's method
// in game.toml), a 60 Hz display: the status twice, `seconds` apart, once
// `frames` frames have run.
struct FgRun {
  json a, b;
  double seconds = 0;
  uint64_t frames = 0;  // guest frames (VBlanks) run between a and b
  PlatProcessResult r;
  double rate(const char* key) const {
    return double(b.value(key, 0ull) - a.value(key, 0ull)) / (seconds > 0 ? seconds : 1);
  }
  // Per guest frame rather than per second: a loaded machine runs fewer
  // frames a second, but each still flips and repeats the same way.
  double per_frame(const char* key) const {
    return double(b.value(key, 0ull) - a.value(key, 0ull)) / double(frames ? frames : 1);
  }
};

// With `grown` named, the second status is asked for again until that count
// has grown (a loaded machine can hold generation off for longer than
// `seconds`; the bound is for a hang).
FgRun fg_run(const Xvfb& x, const char* program, const char* method, uint64_t frames, int seconds,
             std::vector<std::string> env = {}, const char* grown = nullptr) {
  const std::string target = kestrova_testdata(std::string("guest/") + program);
  const fs::path d = scratch() / "fg";
  fs::remove_all(d);
  fs::create_directories(d);
  kestrova_place_program(KESTROVA_PROGRAM, d / "kestrova");
  std::ofstream(d / "settings.toml") << "[video]\nrender_thread = true\nframe_generation = true\n";
  if (method)
    std::ofstream(d / "game.toml")
        << "[game]\nname = \"T\"\nexe = \"TITLE.EXE\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\n"
           "text_size = \"1000\"\nstack_base = \"801FFF00\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
           "[video]\nframe_generation = true\nframe_generation_method = \""
        << method << "\"\n";
  Running run;
  run.program = (d / "kestrova").string();
  if (method) run.args = {"--game", (d / "game.toml").string()};
  env.push_back("PSX_HOST_REFRESH_HZ=60");
  start(&run, x, target, env);
  wait_frames(run.port, frames);
  FgRun out;
  const auto frame_now = [&] {
    return debug_ask(run.port, "{\"cmd\":\"frame\",\"id\":4}").value("frame", uint64_t(0));
  };
  const uint64_t f0 = frame_now();
  out.a = debug_ask(run.port, "{\"cmd\":\"frame_gen\",\"id\":2}");
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  out.b = debug_ask(run.port, "{\"cmd\":\"frame_gen\",\"id\":3}");
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
       grown && out.b.value(grown, 0ull) <= out.a.value(grown, 0ull) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    out.b = debug_ask(run.port, "{\"cmd\":\"frame_gen\",\"id\":3}");
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const uint64_t f1 = frame_now();
  out.frames = f1 > f0 ? f1 - f0 : 0;
  out.r = quit(&run);
  fs::remove_all(d);
  return out;
}

// "Smooth motion" over the grid: the line is logged, and the status shows two
// presents per real frame, two slots, a flip and a repeat every second frame,
// triangles with their GTE sources, a camera fit, and frames generated.
TEST(GlProgram, SmoothMotionPlansOverAPanningGrid) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const FgRun run = fg_run(x, "fg_pan.exe", nullptr, 180, 2);
  const json& b = run.b;
  const std::string both = run.a.dump() + "\n" + b.dump();
  EXPECT_EQ(run.r.exit_code, 0) << run.r.output;
  EXPECT_TRUE(has(run.r.output, "tolvane: Smooth motion (frame generation) on (render thread, from surplus only)\n"))
      << run.r.output;
  ASSERT_TRUE(b.value("ok", false)) << b.dump();
  EXPECT_EQ(b.value("enabled", -1), 1) << both;
  EXPECT_EQ(b.value("flip_vblanks", -1), 2) << both;
  EXPECT_EQ(b.value("slots", -1), 2) << both;
  // The grid flips every second VBlank, and each flip is shown twice.
  EXPECT_NEAR(run.per_frame("flips"), 0.5, 0.1) << run.frames << " frames " << both;
  EXPECT_NEAR(run.per_frame("dups"), 0.5, 0.1) << run.frames << " frames " << both;
  EXPECT_GT(b.value("src_triangles", 0u), 0u) << both;
  EXPECT_EQ(b.value("verdict_ok", -1), 1) << both;
  EXPECT_EQ(b.value("reproject", -1), 0) << both;
  EXPECT_GT(run.rate("generated"), 0.0) << both;
}

// With the cost model and the back-pressure checks out of the way (forced),
// redraw makes one in-between frame per flip.
TEST(GlProgram, SmoothMotionByRedrawMakesOneFramePerFlip) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const FgRun run = fg_run(x, "fg_pan.exe", "redraw", 180, 2, {"PSX_FRAME_GEN_FORCE=1"});
  const std::string both = run.a.dump() + "\n" + run.b.dump();
  EXPECT_EQ(run.r.exit_code, 0) << run.r.output;
  EXPECT_EQ(run.b.value("reproject", -1), 0) << both;
  EXPECT_EQ(run.b.value("forced", -1), 1) << both;
  // Each flip's plan makes its frame, or is flushed when a loaded machine
  // backs the queue up: the two together account for every flip.
  EXPECT_GT(run.rate("generated"), 0.0) << both;
  EXPECT_NEAR(run.rate("generated") + run.rate("flushed"), run.rate("flips"), 0.2 * run.rate("flips") + 1) << both;
  EXPECT_EQ(run.rate("reprojected"), 0.0) << both;
}

// With "reprojection" in the title's [video] the in-between frames come from
// the depth reprojection, about one per flip (forced as above: the software
// rasterizer pays for the warp's per-pixel grid on the CPU, and on a busy
// machine the cost model would find no room).
TEST(GlProgram, SmoothMotionByReprojectionOverAPanningGrid) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const FgRun run = fg_run(x, "fg_pan.exe", "reprojection", 180, 2, {"PSX_FRAME_GEN_FORCE=1"});
  const std::string both = run.a.dump() + "\n" + run.b.dump();
  EXPECT_EQ(run.r.exit_code, 0) << run.r.output;
  EXPECT_EQ(run.b.value("reproject", -1), 1) << both;
  // Each flip's plan makes its frame, or is flushed when a loaded machine
  // backs the queue up: the two together account for every flip.
  EXPECT_GT(run.rate("generated"), 0.0) << both;
  EXPECT_NEAR(run.rate("generated") + run.rate("flushed"), run.rate("flips"), 0.2 * run.rate("flips") + 1) << both;
  EXPECT_NEAR(run.rate("reprojected"), run.rate("generated"), 0.2 * run.rate("generated") + 1) << both;
}

// Counted over the first 300 VBlanks (about 150 flips of the grid) rather
// than as a rate: the reprojection makes at least 10 frames and never falls
// back to the redraw. Forced planning as above: on the software rasterizer a
// warp takes 15-30 ms of the 33 ms real-frame period, so the cost model finds
// room only on an idle machine, and its refusals are the machine's, not the
// reprojection's.
TEST(GlProgram, ReprojectionMakesItsFramesOverThreeHundredVBlanks) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const FgRun run = fg_run(x, "fg_pan.exe", "reprojection", 300, 0, {"PSX_FRAME_GEN_FORCE=1"});
  const json& b = run.b;
  EXPECT_EQ(run.r.exit_code, 0) << run.r.output;
  ASSERT_TRUE(b.is_object() && b.value("ok", false)) << b.dump() << run.r.output;
  EXPECT_EQ(b.value("reproject", -1), 1) << b.dump();
  EXPECT_EQ(b.value("forced", -1), 1) << b.dump();
  EXPECT_GE(b.value("flips", 0ull), 140ull) << b.dump();  // the 300 VBlanks ran
  EXPECT_GE(b.value("reprojected", 0ull), 10ull) << b.dump();
  EXPECT_EQ(b.value("reproject_fallback", 1ull), 0ull) << b.dump();
}

// A stretch of guest frames whose drawing doubles each frame outruns the
// render thread: a throttle stops generation, and once the thread has caught
// up and the back-off has passed generation resumes.
TEST(GlProgram, AHeavyStretchThrottlesGenerationUntilTheThreadCatchesUp) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  // The stretch is guest frames 150 to 190 (VBlanks 300 to 380).
  // Generation comes back once the thread has caught up: the status is
  // taken once it has.
  const FgRun run = fg_run(x, "fg_pan_heavy.exe", nullptr, 500, 2, {}, "generated");
  const json& b = run.b;
  const std::string both = run.a.dump() + "\n" + b.dump();
  EXPECT_EQ(run.r.exit_code, 0) << run.r.output;
  // Which throttle answers first depends on the machine's load: the breaker,
  // or the rate ceiling lowered while the thread is behind, after which the
  // back-pressure comes with no generation recent and is only counted.
  if (b.value("trips", 0u) > 0) {
    const std::string why = b.value("last_trip", std::string());
    EXPECT_TRUE(why == "queue backed up" || why == "guest late") << both;
  } else {
    EXPECT_GE(b.value("trips_behind", 0u), 1u) << both;
    EXPECT_GE(b.value("ignored_bp", 0u), 1u) << both;
  }
  EXPECT_GT(run.rate("generated"), 0.0) << both;
}
