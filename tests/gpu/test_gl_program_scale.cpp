// The program with --renderer opengl in a hidden window on an Xvfb the test
// starts (Mesa's llvmpipe): the repo's guest GPU programs and the demo disc
// end on the display the software renderer shows, read back through the
// renderer, within the drawing core's tolerance; the window's present shot
// at internal scale 4, reduced to the 320x240 display, shows that picture
// with the in-between shades of a 4x picture on its edges; with the texture
// limit at 4096 the scale of 8 takes the high-resolution window and the
// shot still matches. Without a display these tests fail.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr char kReady[] = "tolvane: GL GPU pipeline ready";

fs::path scratch() { return test_scratch_dir("glps"); }

ProgramRun run_program(const Xvfb& x, const std::string& renderer, const std::string& target,
                       std::vector<std::string> env) {
  const fs::path d = scratch();
  return program_run_dump(
      {KESTROVA_PROGRAM, "--renderer", renderer, "--hidden-window", "--memcard-dir", d.string(), target}, env,
      x.display, (d / ("display_" + renderer + ".bin")).string(), 180000);
}

// Two ARGB pixels within one 5-bit step per channel.
bool near_pixel(uint32_t a, uint32_t b) {
  for (int c = 0; c < 3; c++) {
    const int d = int((a >> (8 * c)) & 255) - int((b >> (8 * c)) & 255);
    if (d > 8 || d < -8) return false;
  }
  return true;
}

// The drawing core's tolerance: 99.5% of the pixels within one step.
void expect_near_picture(const ProgramRun& sw, const ProgramRun& gl, const std::string& what) {
  ASSERT_GE(sw.dump.size(), 8u) << what << ": no software display dump\n" << sw.r.output;
  ASSERT_EQ(sw.dump.size(), gl.dump.size()) << what << "\n" << gl.r.output;
  const size_t n = (sw.dump.size() - 8) / 4;
  size_t ok = 0;
  for (size_t i = 0; i < n; i++) {
    uint32_t a, b;
    std::memcpy(&a, &sw.dump[8 + i * 4], 4);
    std::memcpy(&b, &gl.dump[8 + i * 4], 4);
    ok += near_pixel(a, b);
  }
  EXPECT_GE(double(ok), 0.995 * double(n)) << what << ": " << n - ok << " of " << n << " pixels differ";
}

TEST(GlProgramScale, GuestGpuProgramsAndTheDemoMatchTheSoftwareRenderer) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  for (const ProgramCase& c : program_gpu_cases()) {
    const std::string target = kestrova_testdata(c.target);
    ASSERT_TRUE(fs::exists(target)) << target;
    const ProgramRun sw = run_program(x, "software", target, c.env);
    const ProgramRun gl = run_program(x, "opengl", target, c.env);
    EXPECT_EQ(sw.r.exit_code, 0) << c.target << "\n" << sw.r.output;
    EXPECT_EQ(gl.r.exit_code, 0) << c.target << "\n" << gl.r.output;
    EXPECT_NE(gl.r.output.find(kReady), std::string::npos) << c.target << "\n" << gl.r.output;
    expect_near_picture(sw, gl, c.target);
  }
}

struct Shot {
  PlatProcessResult r;
  std::vector<unsigned char> window, screen;  // RGB
  int ww = 0, wh = 0, sw = 0, sh = 0;
};

// gpu_draw with the debug server: a present shot of the window and the
// debug screenshot of the display once the program has drawn its picture.
Shot present_shot(const Xvfb& x, const std::vector<std::string>& extra_env) {
  Shot out;
  const std::string target = kestrova_testdata("guest/gpu_draw.exe");
  const int port = debug_free_port();
  if (!port) return out;
  const fs::path d = scratch();
  const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(port);
  const std::string shot = "gl_present_" + tag + ".png", screen = "gl_screen_" + tag + ".png";
  fs::remove(shot);
  fs::remove(screen);
  auto child = std::async(std::launch::async, [&] {
    PlatProcessResult r;
    std::vector<std::string> argv{KESTROVA_PROGRAM, "--renderer",    "opengl",   "--hidden-window", "--debug-port",
                                  std::to_string(port), "--memcard-dir", d.string(), target};
    std::vector<std::string> env = {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                                    "PSX_DEBUG_SERVER=1"};
    env.push_back("PSX_TEST_MAX_FRAMES=200000");
    for (const std::string& e : extra_env) env.push_back(e);
    if (!plat_process_run(argv, env, 180000, &r)) r.exit_code = -2;
    return r;
  });
  debug_wait_frame(port, 240, 90);
  debug_present_shot(port, shot);
  debug_ask(port, "{\"cmd\":\"screenshot\",\"id\":4,\"path\":\"" + screen + "\"}");
  debug_ask(port, "{\"cmd\":\"quit\",\"id\":5}");
  out.r = child.get();
  int n = 0;
  if (unsigned char* px = stbi_load(shot.c_str(), &out.ww, &out.wh, &n, 3)) {
    out.window.assign(px, px + size_t(out.ww) * out.wh * 3);
    stbi_image_free(px);
  }
  if (unsigned char* px = stbi_load(screen.c_str(), &out.sw, &out.sh, &n, 3)) {
    out.screen.assign(px, px + size_t(out.sw) * out.sh * 3);
    stbi_image_free(px);
  }
  fs::remove(shot);
  fs::remove(screen);
  return out;
}

// The shot reduced to the display (every k-th pixel of every k-th row, k =
// window width / 320) against the display, and the window pixels whose
// colour lies strictly between their horizontal neighbours (a shade only a
// picture above 1x has on a 2x window), when asked.
void check_shot(const Shot& s, const std::string& what, bool shades) {
  ASSERT_FALSE(s.window.empty()) << what << ": no present shot\n" << s.r.output;
  ASSERT_EQ(s.sw, 320) << what;
  ASSERT_EQ(s.sh, 240) << what;
  ASSERT_EQ(s.ww % 320, 0) << what;
  const int k = s.ww / 320;
  ASSERT_EQ(s.wh, 240 * k) << what;
  int ok = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const unsigned char* a = &s.window[(size_t(y * k) * s.ww + size_t(x * k)) * 3];
      const unsigned char* b = &s.screen[(size_t(y) * 320 + x) * 3];
      const uint32_t pa = uint32_t(a[0]) << 16 | uint32_t(a[1]) << 8 | a[2];
      const uint32_t pb = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
      ok += near_pixel(pa, pb);
    }
  EXPECT_GE(ok, 320 * 240 * 99 / 100) << what << ": " << 320 * 240 - ok << " reduced pixels differ";
  if (!shades) return;
  int between = 0;
  for (int y = 0; y < s.wh; ++y)
    for (int x = 1; x + 1 < s.ww; ++x) {
      const unsigned char* p = &s.window[(size_t(y) * s.ww + x) * 3];
      for (int c = 0; c < 3; c++) {
        const int l = p[c - 3], m = p[c], r = p[c + 3];
        if ((l < m && m < r) || (l > m && m > r)) {
          between++;
          break;
        }
      }
    }
  EXPECT_GT(between, 200) << what << ": edges without in-between shades";
}

TEST(GlProgramScale, PresentShotAtFourTimesReducedMatchesTheDisplay) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const Shot s = present_shot(x, {"PSX_INTERNAL_RESOLUTION=960"});
  EXPECT_EQ(s.r.exit_code, 0) << s.r.output;
  EXPECT_NE(s.r.output.find("internal scale 4x"), std::string::npos) << s.r.output;
  check_shot(s, "4x", true);
}

TEST(GlProgramScale, HighResolutionWindowAtEightTimes) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const Shot s = present_shot(x, {"PSX_INTERNAL_RESOLUTION=1920", "PSX_GL_MAX_DIM=4096"});
  EXPECT_EQ(s.r.exit_code, 0) << s.r.output;
  EXPECT_NE(s.r.output.find("keeping VRAM at 1x and the displayed area at 8x (high-resolution window)"),
            std::string::npos)
      << s.r.output;
  EXPECT_NE(s.r.output.find("tolvane: GL high-resolution window x=["), std::string::npos) << s.r.output;
  EXPECT_NE(s.r.output.find("tolvane: GL GPU pipeline ready (internal scale 8x windowed, "), std::string::npos)
      << s.r.output;
  // The window is made at the first present, from the 1x surface: a
  // picture drawn before it has no finer shades there.
  check_shot(s, "8x window", false);
}

}  // namespace
