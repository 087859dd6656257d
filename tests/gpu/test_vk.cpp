// The Vulkan renderer on Mesa's lavapipe in a window on an Xvfb the test
// starts itself: start-up and its ready line, shutdown and a second start,
// the one-line failure without a driver, the scene against the software
// renderer through the GPU's images (read back and presented), and the
// performance ring. Without a display or a device these tests fail.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/gpu/vk/vk_internal.h"
#include "runtime/gpu/vk/vk_renderer.h"
#include "runtime/platform/sdl3_layer.h"
#include "tests/gpu/gpu_scene_table.h"
#include "tests/gpu/vk_test_window.h"

namespace {

constexpr int kW = 1024, kH = 512;
// Blit, pack, present, overlay, and geometry and texture each with and
// without reading the pixels below.
constexpr int kPipelines = 8;
constexpr char kReady[] = "tolvane: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n";

// Runs the init with standard output captured.
int init_captured(SDL_Window* w, std::string* out) {
  testing::internal::CaptureStdout();
  const int ok = vk_renderer_init_context(w);
  *out = testing::internal::GetCapturedStdout();
  return ok;
}

// The renderer started in a window over VRAM of its own.
struct VkStarted : ::testing::Test {
  VkWindow win;
  std::vector<uint16_t> v = std::vector<uint16_t>(kW * kH, 0);
  void SetUp() override {
    ASSERT_NE(win.window, nullptr) << win.why;
    vk_backend_get()->init(v.data());
    std::string out;
    ASSERT_EQ(init_captured(win.window, &out), 1) << out;
  }
};
using VkPresent = VkStarted;
using VkPerf = VkStarted;
using VkSwapchain = VkStarted;

TEST(VkContext, StartsWithTheReadyLineStopsAndStartsAgain) {
  VkWindow win;
  ASSERT_NE(win.window, nullptr) << win.why;
  std::string out;
  ASSERT_EQ(init_captured(win.window, &out), 1) << out;
  EXPECT_EQ(out, kReady);
  EXPECT_EQ(vk_renderer_ready(), 1);
  EXPECT_EQ(vk_renderer_pipeline_count(), kPipelines);
  EXPECT_EQ(vk_renderer_present_blank(), 1);
  vk_renderer_shutdown();
  EXPECT_EQ(vk_renderer_ready(), 0);
  EXPECT_EQ(vk_renderer_pipeline_count(), 0) << "the pipeline cache is emptied at shutdown";
  // A second start in the same process (a rematch) builds everything again.
  ASSERT_EQ(init_captured(win.window, &out), 1) << out;
  EXPECT_EQ(out, kReady);
  EXPECT_EQ(vk_renderer_pipeline_count(), kPipelines);
  EXPECT_EQ(vk_renderer_present_blank(), 1);
}

TEST(VkContext, WithoutADriverOneLineAndZero) {
  // Without a driver SDL refuses a Vulkan window; the program then opens a
  // plain one and the init reports why Vulkan is missing.
  VkWindow win("/nonexistent/kestrova_icd.json", false);
  ASSERT_NE(win.window, nullptr) << win.why;
  std::string out;
  EXPECT_EQ(init_captured(win.window, &out), 0);
  EXPECT_EQ(vk_renderer_ready(), 0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.rfind("tolvane: vulkan: ", 0), 0u) << out;
  EXPECT_EQ(out, "tolvane: vulkan: SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)\n");
  // Presents and read-backs without a context do nothing.
  EXPECT_EQ(vk_renderer_present_blank(), 0);
  vk_renderer_sync_cpu();
}

// The scene through VK_BACKEND and through the software renderer; then the
// CPU copy is wiped behind the renderer's back and read back from the GPU's
// VRAM image, which must hold the software renderer's words. At scale 4 the
// window's image reduced to the 320x240 display must show the same pixels.
void scene_round_trip(int scale) {
  VkWindow win;
  ASSERT_NE(win.window, nullptr) << win.why;
  const std::vector<uint16_t> start = gpu_scene::textured_vram();
  std::vector<uint16_t> sw = start;
  sw_renderer_init(sw.data());
  gpu_scene::draw_scene(SW_BACKEND);

  std::vector<uint16_t> vk = start;
  const GpuRenderBackend& b = *vk_backend_get();
  EXPECT_STREQ(b.name, "vulkan");
  b.set_scale(scale);
  b.init(vk.data());
  std::string out;
  ASSERT_EQ(init_captured(win.window, &out), 1) << out;
  EXPECT_EQ(b.scale(), scale);
  gpu_scene::draw_scene(b);
  EXPECT_EQ(vk, sw) << "the software renderer keeps the CPU copy";

  GpuDisplayInfo d{};
  d.x = 0;
  d.y = 0;
  d.width = 320;
  d.height = 240;
  vk_renderer_set_display_aspect(4, 3);
  vk_renderer_capture_next();
  EXPECT_EQ(vk_renderer_present_vram(&d), 1);
  const uint8_t* rgb = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(vk_renderer_capture_take(&rgb, &w, &h), 1);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  int wrong = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      uint8_t r, g, bl;
      gpu_display_pixel_rgb_in(sw.data(), &d, uint32_t(x), uint32_t(y), &r, &g, &bl);
      const uint8_t* p = rgb + (size_t(y * 2) * 640 + size_t(x * 2)) * 3;
      wrong += p[0] != r || p[1] != g || p[2] != bl;
    }
  EXPECT_EQ(wrong, 0) << "window pixels that differ from the software display";

  // A change after the present reaches the GPU with the next present.
  b.fill_rect(600, 100, 16, 8, 0x1234);
  EXPECT_EQ(vk_renderer_present_vram(&d), 1);
  sw_renderer_init(sw.data());
  SW_BACKEND.fill_rect(600, 100, 16, 8, 0x1234);
  // The wipe is not a renderer write: the read-back brings back what the
  // GPU holds.
  std::fill(vk.begin(), vk.end(), uint16_t(0xDEAD));
  vk_renderer_sync_cpu();
  int diff = 0;
  for (int i = 0; i < kW * kH; ++i) diff += vk[size_t(i)] != sw[size_t(i)];
  EXPECT_EQ(diff, 0) << "words read back from the GPU at scale " << scale;
}

// Words that differ between the software renderer and the GPU's VRAM image
// (packed back to 1x) after draw, at the scale.
template <typename Draw>
int gpu_words_differing(int scale, Draw draw) {
  VkWindow win;
  EXPECT_NE(win.window, nullptr) << win.why;
  if (!win.window) return -1;
  const std::vector<uint16_t> start = gpu_scene::textured_vram();
  std::vector<uint16_t> sw = start;
  sw_renderer_init(sw.data());
  draw(SW_BACKEND);
  std::vector<uint16_t> vk = start;
  const GpuRenderBackend& b = *vk_backend_get();
  b.set_scale(scale);
  b.init(vk.data());
  std::string out;
  EXPECT_EQ(init_captured(win.window, &out), 1) << out;
  draw(b);
  // A present sends what waits to go up; then the CPU copy is wiped behind
  // the renderer's back and read back from the GPU's image.
  EXPECT_EQ(vk_renderer_present_blank(), 1);
  std::fill(vk.begin(), vk.end(), uint16_t(0xDEAD));
  vk_renderer_sync_cpu();
  int n = 0;
  for (int i = 0; i < kW * kH; i++) {
    if (sw[size_t(i)] == vk[size_t(i)]) continue;
    if (n++ < 4) printf("  %d,%d: software %04X, Vulkan %04X\n", i % kW, i / kW, sw[size_t(i)], vk[size_t(i)]);
  }
  b.set_scale(1);
  return n;
}

// Random lines and rectangles over the triangles' square, in every blend
// mode, with mask bits set and checked, dithered and flipped.
void random_lines_and_rects(const GpuRenderBackend& b) {
  gpu_scene::random_triangles(b, 1);
  uint32_t seed = 4242;
  for (int t = 0; t < 300; t++) {
    const int x0 = 240 + int(gpu_scene::next_rand(&seed) % 160), y0 = 240 + int(gpu_scene::next_rand(&seed) % 160);
    const int x1 = 240 + int(gpu_scene::next_rand(&seed) % 160), y1 = 240 + int(gpu_scene::next_rand(&seed) % 160);
    const uint32_t c0 = gpu_scene::next_rand(&seed) & 0xFFFFFF, c1 = gpu_scene::next_rand(&seed) & 0xFFFFFF;
    b.set_semi_transparency(t % 3 == 0, t & 3);
    b.set_mask_bits(t % 7 == 0, t % 5 == 0);
    b.set_dither(t & 1);
    b.set_color_modulation(int(c0 & 255), int((c0 >> 8) & 255), int((c0 >> 16) & 255), t % 4 == 0);
    switch (t % 4) {
      case 0: b.draw_shaded_line(x0, y0, c0, x1, y1, c1); break;
      case 1: b.draw_line(x0, y0, x1, y1, c0); break;
      case 2:
        b.draw_textured_rect(x0, y0, 1 + x1 % 40, 1 + y1 % 40, int(c1 & 255), int((c1 >> 8) & 255), 0, 480,
                             uint16_t(8 + (t % 3) * 0x81 + ((t >> 2) & 3) * 0x1000));
        break;
      default: b.draw_flat_rect(x0, y0, 1 + x1 % 30, 1 + y1 % 30, uint16_t(c1 & 0xFFFF)); break;
    }
  }
  b.set_mask_bits(0, 0);
  b.set_semi_transparency(0, 0);
  // Copies: overlapping downwards and upwards, with mask bits, and
  // wrapping at the right edge.
  b.copy_rect(250, 250, 270, 260, 100, 90);
  b.copy_rect(250, 280, 240, 262, 100, 90);
  b.set_mask_bits(1, 1);
  b.copy_rect(260, 300, 300, 240, 60, 60);
  b.set_mask_bits(0, 0);
  b.copy_rect(256, 256, 1000, 300, 60, 40);
  b.draw_textured_rect(300, 300, 40, 40, 0, 0, 0, 480, 10 | 0x100);
}

// A palette overwritten in VRAM without a CLUT cache flush: the console
// (and the software renderer) keep drawing with the cached colours.
void stale_palette(const GpuRenderBackend& b) {
  b.set_draw_area(0, 0, 1023, 511);
  b.set_mask_bits(0, 0);
  b.set_semi_transparency(0, 0);
  b.set_texture_window(0);
  b.set_color_modulation(128, 128, 128, 1);
  b.draw_textured_rect(20, 20, 40, 40, 0, 0, 0, 480, 8);
  for (int i = 0; i < 16; ++i) b.vram_write(i, 480, uint16_t(0x7C00 + i));
  b.draw_textured_rect(80, 20, 40, 40, 0, 0, 0, 480, 8);
  // An inverted drawing area draws nothing; the next one draws again.
  b.set_draw_area(300, 0, 200, 511);
  b.draw_flat_rect(150, 100, 300, 20, 0x7FFF);
  b.set_draw_area(0, 0, 1023, 511);
  b.draw_flat_rect(150, 130, 30, 20, 0x7FFF);
}

// Primitives drawing into the texture pages and CLUT rows that later ones
// of the same frame sample: each takes its texels as the ones before it
// left them. A textured primitive never draws over the rows it samples
// (there the software renderer reads its own pixels as it goes).
void texture_feedback(const GpuRenderBackend& b) {
  b.set_draw_area(0, 0, 1023, 511);
  b.set_draw_offset(0, 0);
  b.set_mask_bits(0, 0);
  b.set_texture_window(0);
  b.set_color_modulation(128, 128, 128, 0);
  uint32_t seed = 99;
  auto r = [&](int n) { return int(gpu_scene::next_rand(&seed) % uint32_t(n)); };
  const uint16_t pages[3] = {8, 9 | 0x80, 10 | 0x100};
  for (int t = 0; t < 600; ++t) {
    b.set_semi_transparency(t % 4 == 0, t & 3);
    b.set_dither(t & 1);
    // Rows 0-110 sampled and 130-250 drawn, or the other way round; runs of
    // ten primitives sample the same texels.
    const bool up = ((t / 20) & 1) != 0;
    const int d = (t / 40) % 3, x = 500 + r(200), y = (up ? 0 : 130) + r(80), u = 32 * ((t / 10) % 4),
              v = (up ? 130 : 0) + 40 * ((t / 10) % 2);
    const uint16_t clut_y = uint16_t(480 + (d == 1));
    switch (t % 5) {
      case 0: b.draw_flat_rect(500 + r(200), r(250), 1 + r(24), 1 + r(24), uint16_t(r(0x10000))); break;
      case 1: b.draw_flat_rect(r(200), 480 + r(2), 1 + r(30), 1, uint16_t(r(0x10000))); break;
      case 2: b.draw_textured_rect(x, y, 31, 31, u, v, 0, clut_y, pages[d]); break;
      default: {
        const uint32_t c = gpu_scene::next_rand(&seed) & 0xFFFFFF;
        b.draw_shaded_textured_triangle(x, y, u, v, c, x + 4 + r(30), y + r(10), u + 30, v, c ^ 0x3F3F3F, x + r(10),
                                        y + 4 + r(30), u, v + 30, c >> 1, 0, clut_y, pages[d], t % 7 == 0);
      }
    }
  }
  b.set_semi_transparency(0, 0);
  b.set_dither(0);
}

TEST(VkScene, GpuImageMatchesTheSoftwareRendererExactly) {
  EXPECT_EQ(gpu_words_differing(1, stale_palette), 0) << "a cached palette";
  for (int scale : {1, 4})
    EXPECT_EQ(gpu_words_differing(scale, gpu_scene::clut_cache_and_line_halves), 0)
        << "the CLUT cache across depths and shaded lines on halves at " << scale << "x";
  for (int scale : {1, 4})
    EXPECT_EQ(gpu_words_differing(scale, gpu_scene::console_lines), 0)
        << "the console's scene of lines at " << scale << "x";
  for (int scale : {1, 4}) {
    EXPECT_EQ(gpu_words_differing(scale, [](const GpuRenderBackend& b) { gpu_scene::random_triangles(b, 0); }), 0)
        << "Gouraud triangles at " << scale << "x";
    EXPECT_EQ(gpu_words_differing(scale, [](const GpuRenderBackend& b) { gpu_scene::random_triangles(b, 1); }), 0)
        << "shaded textured triangles at " << scale << "x";
    EXPECT_EQ(gpu_words_differing(scale, random_lines_and_rects), 0) << "lines and rectangles at " << scale << "x";
    EXPECT_EQ(gpu_words_differing(scale, texture_feedback), 0) << "texels drawn in the frame at " << scale << "x";
  }
}

// The display at the internal scale comes from the GPU's image: every
// native pixel's top-left sample is the software renderer's pixel.
TEST(VkScene, DisplayAtTheScaleFromTheGpuImage) {
  VkWindow win;
  ASSERT_NE(win.window, nullptr) << win.why;
  std::vector<uint16_t> sw = gpu_scene::textured_vram();
  std::vector<uint16_t> vk = sw;
  sw_renderer_init(sw.data());
  gpu_scene::draw_scene(SW_BACKEND);
  const GpuRenderBackend& b = *vk_backend_get();
  b.set_scale(4);
  b.init(vk.data());
  std::string out;
  ASSERT_EQ(init_captured(win.window, &out), 1) << out;
  gpu_scene::draw_scene(b);
  std::vector<uint32_t> px(size_t(320 * 4) * 240 * 4);
  ASSERT_EQ(b.render_display_hires(px.data(), 320 * 4 * 4, 0, 0, 320, 240), 320 * 240 * 16);
  int wrong = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint16_t w = sw[size_t(y) * kW + size_t(x)];
      auto widen = [](uint32_t c) { return (c << 3) | (c >> 2); };
      const uint32_t want = 0xFF000000u | widen(w & 31) << 16 | widen((w >> 5) & 31) << 8 | widen((w >> 10) & 31);
      wrong += px[size_t(y * 4) * 1280 + size_t(x * 4)] != want;
    }
  EXPECT_EQ(wrong, 0);
  // A display past the right edge of VRAM is read at 1x.
  EXPECT_EQ(b.render_display_hires(px.data(), 320 * 4 * 4, 900, 0, 320, 240), 320 * 240);
  b.set_scale(1);
}

// Overlays (the host's messages and menus) are blended over the next
// present only.
TEST_F(VkPresent, OverlaysShowOnTheNextPresentOnly) {
  int ww = 0, wh = 0;
  ASSERT_EQ(vk_renderer_window_size(&ww, &wh), 1);
  EXPECT_EQ(ww, 640);
  EXPECT_EQ(wh, 480);
  // Opaque red on the left half of the image, transparent on the right.
  std::vector<uint32_t> img(16 * 16);
  for (int i = 0; i < 16 * 16; ++i) img[size_t(i)] = (i % 16) < 8 ? 0xFFFF0000u : 0x00FFFFFFu;
  vk_renderer_set_overlay(0, img.data(), 16, 16, 100, 100, 64, 64);
  const uint8_t* rgb = nullptr;
  int w = 0, h = 0;
  vk_renderer_capture_next();
  ASSERT_EQ(vk_renderer_present_blank(), 1);
  ASSERT_EQ(vk_renderer_capture_take(&rgb, &w, &h), 1);
  const uint8_t* red = rgb + (size_t(120) * 640 + 110) * 3;
  const uint8_t* clear = rgb + (size_t(120) * 640 + 150) * 3;
  EXPECT_EQ(red[0], 255);
  EXPECT_EQ(red[1], 0);
  EXPECT_EQ(clear[0], 0) << "a transparent overlay pixel leaves the picture";
  vk_renderer_capture_next();
  ASSERT_EQ(vk_renderer_present_blank(), 1);
  ASSERT_EQ(vk_renderer_capture_take(&rgb, &w, &h), 1);
  EXPECT_EQ(rgb[(size_t(120) * 640 + 110) * 3], 0) << "gone after one present";
}

TEST(VkScene, ReadBackAndWindowMatchTheSoftwareRendererAtOneTimes) { scene_round_trip(1); }
TEST(VkScene, ReadBackAndWindowMatchTheSoftwareRendererAtFourTimes) { scene_round_trip(4); }

TEST_F(VkPerf, OneRecordPerPresentAsAJsonArray) {
  char empty[8];
  ASSERT_GT(vk_perf_json(empty, sizeof empty, 0), 0);
  EXPECT_STREQ(empty, "[]");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vk_renderer_present_blank(), 1);
  static char buf[256 * 400];
  const int n = vk_perf_json(buf, sizeof buf, 60);
  ASSERT_GT(n, 0);
  const std::string json(buf, size_t(n));
  EXPECT_EQ(json.front(), '[');
  EXPECT_EQ(json.back(), ']');
  // Three records at least (an earlier test in this process may have added
  // more), newest last.
  int records = 0;
  for (size_t p = json.find("{\"f\":"); p != std::string::npos; p = json.find("{\"f\":", p + 1)) ++records;
  EXPECT_GE(records, 3);
  EXPECT_NE(json.find("\"present_us\":"), std::string::npos);
  EXPECT_NE(json.find("\"wclr\":"), std::string::npos);
  // A count past the ring gives what the ring holds; one gives the newest.
  ASSERT_GT(vk_perf_json(buf, sizeof buf, 1000), 0);
  size_t all = 0;
  for (const char* p = std::strstr(buf, "{\"f\":"); p; p = std::strstr(p + 1, "{\"f\":")) ++all;
  EXPECT_GE(all, 3u);
  EXPECT_LE(all, 256u);
  ASSERT_GT(vk_perf_json(buf, sizeof buf, 1), 0);
  EXPECT_EQ(std::strstr(std::strstr(buf, "{\"f\":") + 1, "{\"f\":"), nullptr) << buf;
  char tiny[16];
  EXPECT_EQ(vk_perf_json(tiny, sizeof tiny, 2), -1) << "a buffer too small is refused";
}


// A resized window: the swapchain goes out of date, is built again at the
// new size, and presents carry on; a CPU-built picture (a 24-bit display)
// fills the window by the display aspect.
TEST_F(VkSwapchain, ResizedWindowRebuildsAndCpuPicturesPresent) {
  EXPECT_EQ(vk_renderer_present_blank(), 1);
  SDL_SetWindowSize(win.window, 800, 600);
  SDL_PumpEvents();
  const uint8_t* rgb = nullptr;
  int w = 0, h = 0;
  bool resized = false;
  std::vector<uint32_t> picture(64 * 48);
  for (int i = 0; i < 64 * 48; ++i) picture[size_t(i)] = (i % 64) < 32 ? 0xFFFF0000u : 0xFF0000FFu;
  for (int i = 0; i < 20 && !resized; ++i) {
    SDL_PumpEvents();
    vk_renderer_capture_next();
    if (vk_renderer_present_cpu(picture.data(), 64, 48) && vk_renderer_capture_take(&rgb, &w, &h))
      resized = w == 800 && h == 600;
  }
  ASSERT_TRUE(resized) << "last window image " << w << "x" << h;
  // 4:3 fills 800x600: red on the left half, blue on the right.
  const uint8_t* left = rgb + (size_t(300) * 800 + 100) * 3;
  const uint8_t* right = rgb + (size_t(300) * 800 + 700) * 3;
  EXPECT_EQ(left[0], 255);
  EXPECT_EQ(left[2], 0);
  EXPECT_EQ(right[0], 0);
  EXPECT_EQ(right[2], 255);
  // A wider aspect leaves black bars at the top and bottom.
  vk_renderer_set_display_aspect(16, 9);
  vk_renderer_capture_next();
  ASSERT_EQ(vk_renderer_present_cpu(picture.data(), 64, 48), 1);
  ASSERT_EQ(vk_renderer_capture_take(&rgb, &w, &h), 1);
  EXPECT_EQ(rgb[(size_t(10) * 800 + 100) * 3], 0) << "bar above the picture";
  EXPECT_EQ(rgb[(size_t(300) * 800 + 100) * 3], 255);
  vk_renderer_set_display_aspect(0, 0);  // back to 4:3
}

}  // namespace
