// GTE command throughput through the entry translated code calls: RTPS,
// RTPT and NCDT on a typical scene (sf and lm set, options at defaults).
// Items per second are commands per second.
//
// Precise vertices: RTPS and RTPT with the precision shadow active against
// inactive (target: at most 2 times the time), and the 3D guest scene's
// frame through the whole program (interpreter and drawing), with geometry
// correction against without (target at most 1.5 with CPU mode off), at 2x
// against 1x, with the bytes of the software renderer's 2x image.
// Widescreen: a 2000-polygon GTE frame with the engine on (16:9, gameplay)
// against off (target at most 1.1).
// Measured on the development machine: RTPS and RTPT 0.93-1.07 with the
// shadow active; the scene's frame 1.40 with geometry correction, 1.37 at
// 2x; the 2x image 4,194,304 bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/core/psx_cpu.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/platform/platform_process.h"

namespace {

void setup_scene(CPUState* ctx) {
  std::memset(ctx, 0, sizeof *ctx);
  // Rotation a little off identity, translation in front of the camera.
  const uint32_t ctrl[][2] = {{0, 0x01000F80}, {1, 0xFF000100}, {2, 0x00800F00},
                              {3, 0x0100FF80}, {4, 0x0F00},     {7, 2000},
                              {8, 0x00000C00}, {9, 0x08000000}, {10, 0x00000A00},
                              {12, 0x0800},    {13, 0x200},     {14, 0x180},
                              {15, 0x100},     {16, 0x00001000}, {18, 0x00001000},
                              {20, 0x1000},    {21, 0x800},     {22, 0x400},
                              {23, 0x200},     {24, 160 << 16}, {25, 120 << 16},
                              {26, 300},       {27, 0xFF00},    {28, 0x01400000}};
  for (const auto& c : ctrl) gte_write_ctrl(ctx, c[0], c[1]);
  gte_write_data(ctx, 0, 0x00400080);
  gte_write_data(ctx, 1, 0xFFC0);
  gte_write_data(ctx, 2, 0xFF800040);
  gte_write_data(ctx, 3, 0x0100);
  gte_write_data(ctx, 4, 0x00C0FF40);
  gte_write_data(ctx, 5, 0x0020);
  gte_write_data(ctx, 6, 0x30808080);
  gte_write_data(ctx, 8, 0x0800);
}

void run(benchmark::State& state, uint32_t command) {
  CPUState ctx;
  setup_scene(&ctx);
  for (auto _ : state) {
    gte_execute(&ctx, command);
    benchmark::DoNotOptimize(ctx.gte_data[14]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Rtps(benchmark::State& state) { run(state, 0x0180001); }
void BM_Rtpt(benchmark::State& state) { run(state, 0x0280030); }
void BM_Ncdt(benchmark::State& state) { run(state, 0x0F80416); }

BENCHMARK(BM_Rtps);
BENCHMARK(BM_Rtpt);
BENCHMARK(BM_Ncdt);

// Seconds for n commands.
double timed(CPUState* ctx, uint32_t command, int n) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; i++) {
    gte_execute(ctx, command);
    benchmark::DoNotOptimize(ctx->gte_data[14]);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_PgxpProjectionCost(benchmark::State& state) {
  CPUState ctx;
  setup_scene(&ctx);
  double secs[2][2] = {};  // [command][active]
  const uint32_t commands[2] = {0x0180001, 0x0280030};
  for (auto _ : state) {
    for (int active = 0; active < 2; active++) {
      pgxp_set_enabled(active);
      for (int c = 0; c < 2; c++) secs[c][active] += timed(&ctx, commands[c], 20000);
    }
  }
  pgxp_set_enabled(0);
  state.counters["rtps_active_ratio"] = secs[0][1] / secs[0][0];
  state.counters["rtpt_active_ratio"] = secs[1][1] / secs[1][0];
  std::fprintf(stderr, "RTPS with the precision shadow active takes %.2fx the time, RTPT %.2fx (target at most 2)\n",
               secs[0][1] / secs[0][0], secs[1][1] / secs[1][0]);
}
BENCHMARK(BM_PgxpProjectionCost)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A 2000-polygon GTE frame (RTPT and NCLIP per polygon) with widescreen on
// (16:9 projection mode in a gameplay scene) against off (target at most
// 1.1).
double ws_frames(CPUState* ctx, int frames) {
  auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; f++) {
    s_frame_count++;
    for (int i = 0; i < 2000; i++) {
      gte_execute(ctx, 0x0280030);
      gte_execute(ctx, 0x1400006);
      benchmark::DoNotOptimize(ctx->gte_data[24]);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_WidescreenFrameCost(benchmark::State& state) {
  CPUState ctx;
  setup_scene(&ctx);
  double secs[2] = {};
  for (auto _ : state) {
    for (int on = 0; on < 2; on++) {
      gte_set_display_aspect(on ? 16 : 4, on ? 9 : 3);
      gpu_ws_configure(on ? 16 : 4, on ? 9 : 3, 0, 0, on ? 1 : 0);
      gpu_ws_set_gte_game_mode(on);
      secs[on] += ws_frames(&ctx, 20);
    }
  }
  gte_set_display_aspect(4, 3);
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_set_gte_game_mode(0);
  state.counters["widescreen_frame_ratio"] = secs[1] / secs[0];
  std::fprintf(stderr, "A 2000-polygon GTE frame with widescreen on takes %.2fx the time of one with it off "
                       "(target at most 1.1)\n",
               secs[1] / secs[0]);
}
BENCHMARK(BM_WidescreenFrameCost)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The guest scene headless for a fixed number of frames: frames per second
// as the program reports them, 0 when it did not run.
double scene_fps(const std::vector<std::string>& extra_env) {
  const char* d = std::getenv("KESTROVA_TEST_DATA");
  const std::string exe = std::string(d ? d : KESTROVA_TEST_DATA) + "/guest/gte_scene.exe";
  if (!std::filesystem::exists(exe)) return 0;
  std::vector<std::string> env{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "PSX_TEST_MAX_FRAMES=300"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kestrova_bench_scene";
  std::filesystem::create_directories(dir);
  PlatProcessResult r;
  if (!plat_process_run({KESTROVA_PROGRAM, "--headless", "--memcard-dir", dir.string(), exe}, env, 120000, &r))
    return 0;
  const size_t at = r.output.find("tolvane: ran ");
  unsigned long long frames = 0;
  double s = 0, fps = 0;
  if (at == std::string::npos || std::sscanf(r.output.c_str() + at, "tolvane: ran %llu frames in %lf s: %lf fps",
                                             &frames, &s, &fps) != 3)
    return 0;
  return fps;
}

void BM_PgxpSceneFrame(benchmark::State& state) {
  const std::vector<std::string> on{"PSX_GEOMETRY_CORRECTION=1"}, x2{"PSX_INTERNAL_RESOLUTION=2x"},
      on_x2{"PSX_GEOMETRY_CORRECTION=1", "PSX_INTERNAL_RESOLUTION=2x"};
  double fps[4] = {};
  int runs = 0;
  for (auto _ : state) {
    const double f[4] = {scene_fps({}), scene_fps(on), scene_fps(x2), scene_fps(on_x2)};
    for (int i = 0; i < 4; i++) {
      if (f[i] <= 0) {
        state.SkipWithError("the guest scene did not run (guest toolchain missing?)");
        return;
      }
      fps[i] += f[i];
    }
    runs++;
  }
  (void)runs;
  std::vector<uint16_t> vram(1024 * 512);
  sw_renderer_init(vram.data());
  sw_renderer_set_scale(2);
  const size_t hires = sw_hires_bytes();
  sw_renderer_set_scale(1);
  // Frame time ratios are fps ratios turned over.
  state.counters["frame_active_ratio"] = fps[0] / fps[1];
  state.counters["frame_2x_ratio"] = fps[0] / fps[2];
  state.counters["frame_2x_active_ratio"] = fps[2] / fps[3];
  state.counters["hires_bytes_2x"] = double(hires);
  std::fprintf(stderr,
               "scene frame with geometry correction takes %.2fx the time of one without (target at most 1.5); "
               "at 2x %.2fx the 1x frame (and %.2fx with correction at 2x); the 2x image holds %zu bytes\n",
               fps[0] / fps[1], fps[0] / fps[2], fps[2] / fps[3], hires);
}
BENCHMARK(BM_PgxpSceneFrame)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
