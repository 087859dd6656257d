// The Vulkan renderer's frame on Mesa's lavapipe, in a 640x480 window on an
// Xvfb the benchmark starts: the software benchmark's 2000 textured
// triangles in 320x240 (GP0 packets, drawn by the GPU pipelines and into the
// CPU copy), the present of the display from the VRAM image, and one display
// read, at 1x and 4x.
// frame_ratio is that frame's time against the 16.7 ms of an NTSC frame;
// draw_ms, present_ms and read_ms split it. Ten frames before the timed
// ones let the driver build its code for the pipelines.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/gpu/bench_scene.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/vk/vk_renderer.h"
#include "runtime/platform/host_time.h"
#include "runtime/platform/sdl3_layer.h"
#include "tests/xvfb_display.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 59.94;

// One display, window and Vulkan context for the whole run.
struct Context {
  Xvfb x;
  SDL_Window* window = nullptr;
  std::string why;
  Context() {
    if (x.display.empty()) {
      why = x.why;
      return;
    }
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      why = SDL_GetError();
      return;
    }
    window = sdl3::CreateWindow("bench", 640, 480, sdl3::kWindowCreateVulkan);
    gpu_init();
    gpu_write_gp1(0);
    vk_renderer_set_present_mode(0);  // no waiting for a vertical blank
    if (!window || !vk_renderer_init_context(window)) {
      why = "no Vulkan window or device";
      return;
    }
    gr_register_backend(kGrBackendVulkan, vk_backend_get());
    gr_set_backend(kGrBackendVulkan);
  }
  ~Context() {
    gr_set_backend(kGrBackendSoftware);
    gr_register_backend(kGrBackendVulkan, nullptr);
    vk_renderer_shutdown();
    if (window) sdl3::DestroyWindow(window);
    SDL_Quit();
  }
};

Context& context() {
  static Context c;
  return c;
}

void run(benchmark::State& state, int scale) {
  Context& c = context();
  if (!c.why.empty()) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  gr_set_scale(scale);
  if (gr_scale() != scale || !vk_renderer_ready()) {
    state.SkipWithError("the scale was refused");
    return;
  }
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
  gpu_write_gp0(0xE1000200u);
  const std::vector<uint32_t> words = build_bench_scene(2).words;
  std::vector<uint32_t> display(320 * 240);
  GpuDisplayInfo d{};
  d.width = 320;
  d.height = 240;
  auto frame = [&](double* times) {
    const uint64_t t0 = psx_host_perf_counter();
    for (uint32_t w : words) gpu_write_gp0(w);
    const uint64_t t1 = psx_host_perf_counter();
    const int ok = vk_renderer_present_vram(&d);
    const uint64_t t2 = psx_host_perf_counter();
    gr_render_display(display.data(), 320 * 4, 0, 0, 320, 240);
    const uint64_t t3 = psx_host_perf_counter();
    times[0] += double(t1 - t0);
    times[1] += double(t2 - t1);
    times[2] += double(t3 - t2);
    return ok;
  };
  double warm[3] = {0, 0, 0}, times[3] = {0, 0, 0};
  for (int i = 0; i < 10; i++) frame(warm);
  int presented = 0;
  for (auto _ : state) presented += frame(times);
  const double it = (double)state.iterations();
  const double ms = double(psx_host_perf_frequency()) / 1000.0 * it;
  state.counters["frame_ratio"] =
      benchmark::Counter(kFrameSeconds * it, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["draw_ms"] = times[0] / ms;
  state.counters["present_ms"] = times[1] / ms;
  state.counters["read_ms"] = times[2] / ms;
  state.counters["presented"] = presented;
}

void BM_VkFrame1x(benchmark::State& s) { run(s, 1); }
void BM_VkFrame4x(benchmark::State& s) { run(s, 4); }

}  // namespace

BENCHMARK(BM_VkFrame1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VkFrame4x)->Unit(benchmark::kMillisecond)->UseRealTime();
