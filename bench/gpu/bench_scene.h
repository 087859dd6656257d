// The GPU benchmarks' scenes: 2000 triangles in 320x240 as GP0 packets.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/gpu/gpu.h"

// Builds repeatable GP0 packets up front, so a timed loop only feeds finished words to
// gpu_write_gp0. Nothing here sets the drawing area or mode; callers do that first.
struct BenchScene {
  std::vector<uint32_t> words;
  double pixels = 0;  // covered area, summed over the triangles
};

inline uint32_t bench_xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

// kind 0 flat, 1 Gouraud, 2 textured (4-bit CLUT, modulated).
inline BenchScene build_bench_scene(int kind, int prims = 2000) {
  BenchScene s;
  uint32_t seed = 12345;
  // The fixed seed repeats the scene on each build; the shift drops the generator's low bits,
  // which cycle quickly.
  auto rnd = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return (int)((seed >> 8) % (uint32_t)n);
  };
  for (int i = 0; i < prims; i++) {
    int x0 = rnd(300), y0 = rnd(220);
    int x1 = x0 + 4 + rnd(28), y1 = y0 + rnd(8);
    int x2 = x0 + rnd(12), y2 = y0 + 4 + rnd(28);
    // Half the cross product; abs is needed because either winding occurs. Edges (10,2) and (4,20)
    // give (200 - 8) / 2 = 96.
    s.pixels += std::abs((x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)) / 2.0;
    // Drawn even for textured triangles, so kinds 0 and 2 get identical geometry.
    uint32_t colour = (uint32_t)rnd(0x1000000);
    switch (kind) {
      case 0:
        s.words.insert(s.words.end(), {0x20000000u | colour, bench_xy(x0, y0), bench_xy(x1, y1), bench_xy(x2, y2)});
        break;
      case 1:
        // Braces fix left-to-right evaluation, keeping the two rnd calls in order.
        s.words.insert(s.words.end(), {0x30000000u | colour, bench_xy(x0, y0), (uint32_t)rnd(0x1000000),
                                       bench_xy(x1, y1), (uint32_t)rnd(0x1000000), bench_xy(x2, y2)});
        break;
      default:
        // CLUT at row 256, texture page 1, corners (0,0), (31,0), (0,31).
        s.words.insert(s.words.end(), {0x24808080u, bench_xy(x0, y0), 256u << 22 | 0, bench_xy(x1, y1),
                                       0x0001u << 16 | 31, bench_xy(x2, y2), 31u << 8});
        break;
    }
  }
  return s;
}

// Seconds per frame of sending the scene's words to GP0, over frames frames.
inline double bench_scene_frame_seconds(const BenchScene& s, int frames) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; f++) {
    for (uint32_t w : s.words) gpu_write_gp0(w);
    benchmark::ClobberMemory();
  }
  // frames must be above zero, being the divisor.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / frames;
}
