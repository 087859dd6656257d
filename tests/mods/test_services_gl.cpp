// The bundled host mods on the OpenGL renderer, through the program on an
// Xvfb the test starts: a live change of the Internal Resolution mod's
// option (the fixture plugin, preloaded, sets it as the in-game menu does,
// and the host's resolution applier changes the scale live); and CRT Filter
// with Internal Resolution 4x, whose window shows the screen's colours and
// its scanlines over a picture drawn at four times the console's size.
#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"
#include "tests/mods/mods_fixture.h"
#include "tests/xvfb_display.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace mods_test;
using nlohmann::json;

namespace {

constexpr char kFixturePackage[] =
    "format_version = 11\nid = \"fixture\"\nversion = \"1.0.0\"\nname = \"Fixture\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"services\"\nname = \"Services\"\n[[plugin]]\nfeature = \"services\"\nid = \"fixture.services\"\n";
constexpr char kState[] =
    "format_version = 2\n[[package]]\nid = \"fixture\"\n[[feature]]\npackage_id = \"fixture\"\nid = \"services\"\n"
    "enabled = true\n[[package]]\nid = \"psx.enhancement.internal-resolution\"\n[[feature]]\n"
    "package_id = \"psx.enhancement.internal-resolution\"\nid = \"internal-resolution\"\nenabled = true\n"
    "[feature.values]\nresolution = \"720p\"\n";

}  // namespace

TEST(ModServicesGl, InternalResolutionChangesLive) {
  const std::string disc = kestrova_testdata("mod_services_disc/mod_services_disc.cue");
  if (!fs::exists(disc)) GTEST_SKIP() << "guest toolchain not installed";
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const fs::path dir = case_dir();
  const fs::path program = dir / "kestrova";
  kestrova_place_program(KESTROVA_PROGRAM, program);
  write_text(dir / "mods" / "installed" / "fixture" / "1.0.0" / "manifest.toml", kFixturePackage);
  fs::copy(fs::path(KESTROVA_PROGRAM).parent_path() / "mods" / "bundled", dir / "mods" / "bundled",
           fs::copy_options::recursive);
  write_text(dir / "mods" / "state.toml", kState);
  const int port = debug_free_port();
  ASSERT_NE(port, 0);
  auto running = std::async(std::launch::async, [&] {
    PlatProcessResult p;
    if (!plat_process_run({program.string(), "--no-launcher", "--renderer", "opengl", "--memcard-dir", dir.string(),
                           "--debug-port", std::to_string(port), disc},
                          {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                           "LIBGL_ALWAYS_SOFTWARE=1", "PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=100000",
                           std::string("LD_PRELOAD=") + KESTROVA_MOD_FIXTURE},
                          120000, &p))
      p.exit_code = -2;
    return p;
  });
  bool up = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !up && running.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
       std::chrono::steady_clock::now() < until;) {
    const json f = debug_ask(port, "{\"cmd\":\"frame\",\"id\":1}");
    up = !f.is_discarded() && f.value("ok", false);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  json set;
  if (up) {
    set = debug_ask(port,
                    "{\"cmd\":\"mod_cmd\",\"id\":2,\"name\":\"fixture.option\",\"args\":"
                    "\"psx.enhancement.internal-resolution internal-resolution resolution 1080p\"}");
    debug_ask(port, "{\"cmd\":\"quit\",\"id\":3}");
  }
  const PlatProcessResult r = running.get();
  ASSERT_TRUE(up) << r.output;
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(set["result"], 1) << set;
  EXPECT_NE(r.output.find("tolvane: internal resolution 720p: "), std::string::npos) << r.output;
  // 1080 lines over the 240 of scale 1: 5x.
  EXPECT_NE(r.output.find("tolvane: internal scale 5x (live)\n"), std::string::npos) << r.output;
}

namespace {

constexpr char kCrtAtFourTimes[] =
    "format_version = 2\n[[package]]\nid = \"psx.enhancement.crt-filter\"\n[[feature]]\n"
    "package_id = \"psx.enhancement.crt-filter\"\nid = \"crt-filter\"\nenabled = true\n"
    "[[package]]\nid = \"psx.enhancement.internal-resolution\"\n[[feature]]\n"
    "package_id = \"psx.enhancement.internal-resolution\"\nid = \"internal-resolution\"\nenabled = true\n"
    "[feature.values]\nresolution = \"4x\"\n";

struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};

// The PNG (relative to the program's working folder, which is ours) as RGB,
// removed once read.
Image take_png(const std::string& path) {
  Image im;
  int n = 0;
  if (unsigned char* px = stbi_load(path.c_str(), &im.w, &im.h, &n, 3)) {
    im.rgb.assign(px, px + size_t(im.w) * size_t(im.h) * 3);
    stbi_image_free(px);
  }
  fs::remove(path);
  return im;
}

int brightest(const unsigned char* p) { return std::max({int(p[0]), int(p[1]), int(p[2])}); }

// gpu_draw with CRT Filter and Internal Resolution 4x on the renderer: the
// window's present shot, the display read (through the screen's table) and
// the reply of the shot at internal scale.
struct CrtRun {
  PlatProcessResult r;
  uint64_t frame = 0;
  uint32_t wrote = 0;
  json hires;
  Image window, screen;
};

void run_crt_at_four_times(const std::string& renderer, CrtRun* out) {
  const std::string target = kestrova_testdata("guest/gpu_draw.exe");
  ASSERT_TRUE(fs::exists(target)) << target;
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const fs::path dir = case_dir();
  const fs::path program = dir / "kestrova";
  kestrova_place_program(KESTROVA_PROGRAM, program);
  write_text(dir / "mods" / "state.toml", kCrtAtFourTimes);
  fs::copy(fs::path(KESTROVA_PROGRAM).parent_path() / "mods" / "bundled", dir / "mods" / "bundled",
           fs::copy_options::recursive);
  const int port = debug_free_port();
  ASSERT_NE(port, 0);
  const std::string tag = renderer + "_" + std::to_string(::getpid()) + "_" + std::to_string(port);
  const std::string window_png = "crt4x_window_" + tag + ".png", screen_png = "crt4x_screen_" + tag + ".png",
                    hires_png = "crt4x_hires_" + tag + ".png";
  auto running = std::async(std::launch::async, [&] {
    PlatProcessResult p;
    if (!plat_process_run({program.string(), "--no-launcher", "--renderer", renderer, "--hidden-window",
                           "--memcard-dir", dir.string(), "--debug-port", std::to_string(port), target},
                          {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                           "LIBGL_ALWAYS_SOFTWARE=1", "PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000"},
                          180000, &p))
      p.exit_code = -2;
    return p;
  });
  // gpu_draw's picture stands from frame 240 on.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       out->frame < 240 && running.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
       std::chrono::steady_clock::now() < until;) {
    const json f = debug_ask(port, "{\"cmd\":\"frame\",\"id\":1}");
    if (!f.is_discarded() && f.value("ok", false))
      out->frame = f["frame"].get<uint64_t>();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (out->frame >= 240) {
    const json staged =
        debug_ask(port, "{\"cmd\":\"present_shot\",\"id\":2,\"path\":\"" + window_png + "\"}");
    for (int i = 0; staged.value("ok", false) && out->wrote == 0 && i < 1500; ++i) {
      const json q = debug_ask(port, "{\"cmd\":\"present_shot_seq\",\"id\":3}");
      if (!q.is_discarded() && q.value("ok", false) && q["seq"] == staged["seq"])
        out->wrote = q["wrote"].get<uint32_t>() + 1;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    debug_ask(port, "{\"cmd\":\"screenshot\",\"id\":4,\"path\":\"" + screen_png + "\"}");
    out->hires = debug_ask(port, "{\"cmd\":\"screenshot_hires\",\"id\":5,\"path\":\"" + hires_png + "\"}");
    debug_ask(port, "{\"cmd\":\"quit\",\"id\":6}");
  }
  out->r = running.get();
  out->window = take_png(window_png);
  out->screen = take_png(screen_png);
  fs::remove(hires_png);
}

// Checks the run: the log line, the 4x picture, and the window against the
// display read: each console line covers k window rows; its brightest row
// shows the table's colour (a scanline only dims it a little there), and
// with scanlines, on a bright line its darkest row is clearly darker.
void check_crt_at_four_times(const CrtRun& run, bool scanlines) {
  ASSERT_GE(run.frame, 240u) << run.r.output;
  EXPECT_EQ(run.r.exit_code, 0) << run.r.output;
  EXPECT_NE(run.r.output.find("tolvane: host enhancements: CRT Filter\n"), std::string::npos) << run.r.output;
  // The picture is drawn at four times the console's 320x240.
  EXPECT_EQ(run.hires.value("scale", 0), 4) << run.hires;
  EXPECT_EQ(run.hires.value("width", 0), 1280) << run.hires;
  EXPECT_EQ(run.hires.value("height", 0), 960) << run.hires;
  ASSERT_EQ(run.wrote, 2u) << "no window shot\n" << run.r.output;
  const Image& window = run.window;
  const Image& screen = run.screen;
  ASSERT_EQ(screen.w, 320);
  ASSERT_EQ(screen.h, 240);
  ASSERT_GE(window.w, 640);
  ASSERT_EQ(window.w % 320, 0);
  const int k = window.w / 320;
  ASSERT_EQ(window.h, 240 * k);
  // The display read goes through the screen's table: its black is the
  // tube's lifted black, not the console's 0.
  EXPECT_GT(int(screen.at(0, 239)[0]), 4) << "the CRT colour table is not in effect";
  int lines = 0, coloured = 0, bright = 0, scanned = 0;
  for (int y = 0; y < 240; ++y)
    for (int cx = 0; cx < 320; ++cx) {
      const unsigned char* want = screen.at(cx, y);
      const unsigned char *top = nullptr, *low = nullptr;
      for (int j = 0; j < k; ++j) {
        const unsigned char* p = window.at(cx * k + k / 2, y * k + j);
        if (!top || brightest(p) > brightest(top)) top = p;
        if (!low || brightest(p) < brightest(low)) low = p;
      }
      bool near = true;
      for (int c = 0; c < 3; ++c) {
        const int d = int(want[c]) - int(top[c]);
        near = near && d >= -4 && d <= int(want[c]) / 10 + 4;
      }
      lines++;
      coloured += near;
      if (brightest(want) >= 128) {
        bright++;
        scanned += brightest(low) * 100 < brightest(top) * 90;
      }
    }
  EXPECT_GE(coloured * 100, lines * 98) << lines - coloured << " of " << lines << " pixels off the table's colour";
  ASSERT_GT(bright, 500) << "the guest's picture has too few bright pixels";
  if (scanlines)
    EXPECT_GE(scanned * 100, bright * 98)
        << bright - scanned << " of " << bright << " bright pixels without a scanline";
}

}  // namespace

TEST(ModServicesGl, CrtFilterWithInternalResolutionShowsBoth) {
  CrtRun run;
  ASSERT_NO_FATAL_FAILURE(run_crt_at_four_times("opengl", &run));
  EXPECT_NE(run.r.output.find("tolvane: GL GPU pipeline ready (internal scale 4x"), std::string::npos)
      << run.r.output;
  check_crt_at_four_times(run, true);
}

// The software renderer draws no scanlines, but its 4x picture keeps the
// screen's colours.
TEST(ModServicesGl, CrtFilterColoursHoldAtFourTimesOnTheSoftwareRenderer) {
  CrtRun run;
  ASSERT_NO_FATAL_FAILURE(run_crt_at_four_times("software", &run));
  check_crt_at_four_times(run, false);
}
