// The program with --renderer vulkan on an Xvfb the test starts, with
// Mesa's lavapipe: the repo's guest GPU programs and the demo disc end on
// the same display as with --renderer software (the picture read back
// through the renderer), also at internal scale 4; the window's present
// shot at scale 4, reduced to the 320x240 display, shows the software
// renderer's picture; without a Vulkan driver the init says so in one line
// and the program runs on the software renderer. Without a display or a
// device these tests fail.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"
#include "tests/gpu/program_run.h"
#include "tests/guest_run.h"
#include "tests/scratch_dir.h"
#include "tests/xvfb_display.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr char kIcd[] = "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr char kReady[] = "tolvane: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n";

fs::path scratch() { return test_scratch_dir("vk"); }

// One run in a window on the display; the display dump at its end.
ProgramRun run_program(const Xvfb& x, const std::string& renderer, const std::string& target, std::vector<std::string> env) {
  const fs::path d = scratch();
  return program_run_dump({KESTROVA_PROGRAM, "--renderer", renderer, "--memcard-dir", d.string(), target}, env,
                          x.display, (d / ("display_" + renderer + ".bin")).string(), 120000);
}

void expect_same_picture(const ProgramRun& sw, const ProgramRun& vk, const std::string& what) {
  ASSERT_GE(sw.dump.size(), 8u) << what << ": no software display dump\n" << sw.r.output;
  EXPECT_EQ(sw.dump.size(), vk.dump.size()) << what;
  EXPECT_TRUE(sw.dump == vk.dump) << what << ": the Vulkan run ends on another picture";
}

TEST(VkProgram, GuestGpuProgramsAndTheDemoMatchTheSoftwareRenderer) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  std::vector<ProgramCase> cases = program_gpu_cases();
  cases.push_back({"demo/demo.cue", {"PSX_TEST_MAX_FRAMES=300", "PSX_INTERNAL_RESOLUTION=960"}});
  for (const ProgramCase& c : cases) {
    const std::string target = kestrova_testdata(c.target);
    ASSERT_TRUE(fs::exists(target)) << target;
    std::vector<std::string> env = c.env;
    env.push_back(kIcd);
    const ProgramRun sw = run_program(x, "software", target, env);
    const ProgramRun vk = run_program(x, "vulkan", target, env);
    const std::string what = std::string(c.target) + (c.env.size() > 1 && c.env[1].find("RESOLUTION") != std::string::npos ? " at 4x" : "");
    EXPECT_EQ(sw.r.exit_code, 0) << what << "\n" << sw.r.output;
    EXPECT_EQ(vk.r.exit_code, 0) << what << "\n" << vk.r.output;
    EXPECT_NE(vk.r.output.find(kReady), std::string::npos) << what << "\n" << vk.r.output;
    expect_same_picture(sw, vk, what);
  }
}

TEST(VkProgram, WithoutADriverOneLineAndTheSoftwareRenderer) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const std::string target = kestrova_testdata("guest/gpu_draw.exe");
  const std::vector<std::string> env{"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=3000"};
  std::vector<std::string> none = env;
  none.push_back("VK_ICD_FILENAMES=/nonexistent/kestrova_icd.json");
  const ProgramRun vk = run_program(x, "vulkan", target, none);
  EXPECT_EQ(vk.r.exit_code, 0) << vk.r.output;
  size_t lines = 0;
  for (size_t p = vk.r.output.find("tolvane: vulkan: "); p != std::string::npos;
       p = vk.r.output.find("tolvane: vulkan: ", p + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << vk.r.output;
  EXPECT_NE(vk.r.output.find("tolvane: vulkan: SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)\n"), std::string::npos)
      << vk.r.output;
  std::vector<std::string> with = env;
  with.push_back(kIcd);
  expect_same_picture(run_program(x, "software", target, with), vk, "gpu_draw without a driver");
}

// At scale 4 in a 640x480 window the 320x240 display fills the window; every
// second pixel of every second row is one display pixel.
TEST(VkProgram, PresentShotAtFourTimesReducedMatchesTheDisplay) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const std::string target = kestrova_testdata("guest/gpu_draw.exe");
  ASSERT_TRUE(fs::exists(target));
  const int port = debug_free_port();
  ASSERT_NE(port, 0);
  const fs::path d = scratch();
  // The debug server writes into its working folder, this test's.
  const std::string tag = std::to_string(::getpid());
  const std::string shot = "vk_present_" + tag + ".png", screen = "vk_screen_" + tag + ".png";
  fs::remove(shot);
  fs::remove(screen);
  auto child = std::async(std::launch::async, [&] {
    PlatProcessResult r;
    std::vector<std::string> argv{KESTROVA_PROGRAM,   "--renderer", "vulkan", "--debug-port", std::to_string(port),
                                  "--memcard-dir", d.string(),  target};
    if (!plat_process_run(argv,
                          {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", kIcd,
                           "PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "PSX_INTERNAL_RESOLUTION=960"},
                          120000, &r))
      r.exit_code = -2;
    return r;
  });
  // The program has drawn its last picture well before frame 240.
  EXPECT_GE(debug_wait_frame(port, 240, 60), 240u);
  EXPECT_EQ(debug_present_shot(port, shot, 200), 2u) << "the shot was written";
  json sc = debug_ask(port, "{\"cmd\":\"screenshot\",\"id\":4,\"path\":\"" + screen + "\"}");
  EXPECT_EQ(sc["ok"], true) << sc.dump();
  json perf = debug_ask(port, "{\"cmd\":\"vk_perf\",\"id\":5,\"count\":4}");
  EXPECT_EQ(perf["ok"], true) << perf.dump();
  ASSERT_TRUE(perf["vk_perf"].is_array()) << perf.dump();
  EXPECT_EQ(perf["vk_perf"].size(), 4u);
  EXPECT_TRUE(perf["vk_perf"][0].contains("present_us"));
  debug_ask(port, "{\"cmd\":\"quit\",\"id\":6}");
  const PlatProcessResult r = child.get();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find(kReady), std::string::npos) << r.output;

  int w = 0, h = 0, n = 0, sw_w = 0, sw_h = 0;
  unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr) << stbi_failure_reason();
  unsigned char* ref = stbi_load(screen.c_str(), &sw_w, &sw_h, &n, 3);
  ASSERT_NE(ref, nullptr) << stbi_failure_reason();
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  ASSERT_EQ(sw_w, 320);
  ASSERT_EQ(sw_h, 240);
  int wrong = 0;
  for (int y = 0; y < 240 && w == 640 && h == 480; ++y)
    for (int x2 = 0; x2 < 320; ++x2) {
      const unsigned char* a = px + (size_t(y * 2) * 640 + size_t(x2 * 2)) * 3;
      const unsigned char* b = ref + (size_t(y) * 320 + size_t(x2)) * 3;
      wrong += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
    }
  EXPECT_EQ(wrong, 0) << "pixels of the reduced window image that differ from the display";
  stbi_image_free(px);
  stbi_image_free(ref);
  fs::remove(shot);
  fs::remove(screen);
}

}  // namespace
