// The built-in widescreen plugin's two VBlank passes on a full synthetic
// frame of the title's memory, through the mod interface as in a session:
// the menu pass over both drawing contexts' ordering tables holding 12000
// packets each (just under the walk limit; the first 400 in the primitive
// buffer's examined span, as front-end edge strips and logos), and the HUD
// pass over 256 packets per context with the three layout boxes, edge
// elements and a 64-icon minimap. passes_vs_frame is one menu pass plus one
// HUD pass over the 16.68 ms frame; the goal is at most 0.02.
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/gte/widescreen/widescreen_plugin.h"
#include "runtime/mods/mod_interface.h"
#include "runtime/mods/mod_plugins.h"
#include "tests/gte/widescreen_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

constexpr double kFrameSeconds = 0.01668;
constexpr uint32_t kCtx[2] = {0x800C6E88u, 0x800CEBF8u};
constexpr uint32_t kBuffer = 0x80100000u;     // the menu frame's primitive buffer
constexpr uint32_t kHudBuffer = 0x80080000u;  // the gameplay frame's
constexpr uint32_t kHudIndex = 100;
constexpr uint32_t kIconTable = 0x800E8000u;
constexpr uint32_t kIcons = 0x800F0000u;

uint32_t sxy(int x, int y) { return (uint32_t(uint16_t(int16_t(y))) << 16) | uint16_t(int16_t(x)); }

// A textured four-point polygon over (x0, y0)-(x1, y1) at a, linked to next.
void put_ft4(uint32_t a, uint32_t next, int x0, int y0, int x1, int y1, uint16_t tpage, uint16_t clut, bool texel) {
  const uint32_t uv = texel ? 0 : 0x10;
  const uint32_t words[10] = {(9u << 24) | (next & 0xFFFFFFu), 0x2C808080u, sxy(x0, y0), (uint32_t(clut) << 16),
                              sxy(x1, y0), (uint32_t(tpage) << 16) | uv, sxy(x0, y1), uv << 8, sxy(x1, y1),
                              uv | (uv << 8)};
  for (uint32_t i = 0; i < 10; i++) psx_write_word(a + 4 * i, words[i]);
}

// Context c's menu list: 12000 packets, the first 400 in the examined span
// (every tenth an edge strip, every fiftieth a parked logo), the rest
// beyond it.
void menu_frame(int c) {
  const uint32_t base = kBuffer + uint32_t(c) * 0x80000u;
  constexpr int kPackets = 12000;
  psx_write_word(kCtx[c] + 0x70 + 0x7D6C, base & 0xFFFFFFu);
  for (int i = 0; i < kPackets; i++) {
    const uint32_t a = base + 40u * uint32_t(i);
    const uint32_t next = i + 1 < kPackets ? base + 40u * uint32_t(i + 1) : 0xFFFFFFu;
    if (c == 0 && i < 400 && i % 10 == 0) put_ft4(a, next, -8, 0, 8, 240, 0x10, 0x1234, true);
    else if (c == 0 && i < 400 && i % 50 == 5) put_ft4(a, next, 600, 10, 788, 33, 0x004E, 0x5CA0, false);
    else put_ft4(a, next, 100, 100, 140, 140, 0x10, 0x1234, false);
  }
}

// Context c's HUD list: 256 packets in slots 0..127 with the layout boxes,
// edge elements in slots 55..99 and the 64 icons from slot 150.
void hud_frame(int c) {
  const uint32_t base = kHudBuffer;  // both contexts' HUD packets in the buffer's first 0x5000 bytes
  std::vector<uint32_t> addrs;
  for (int s = 0; s < 128; s++) addrs.push_back(base + 80u * uint32_t(s) + (c ? 40u : 0u));
  psx_write_word(kCtx[c] + 0x70 + 4 * kHudIndex, addrs[0] & 0xFFFFFFu);
  for (size_t i = 0; i < addrs.size(); i++) {
    const uint32_t next = i + 1 < addrs.size() ? addrs[i + 1] : 0xFFFFFFu;
    const int s = int(i);
    if (s == 10) put_ft4(addrs[i], next, 28, 16, 256, 31, 0x10, 0x1234, false);
    else if (s == 11) put_ft4(addrs[i], next, 258, 16, 486, 31, 0x10, 0x1234, false);
    else if (s == 12) put_ft4(addrs[i], next, 396, 220, 476, 242, 0x10, 0x1234, false);
    else if (s >= 55 && s < 100) put_ft4(addrs[i], next, s % 2 ? 300 : 10, 10, s % 2 ? 340 : 50, 40, 0x10, 0x1234, false);
    else put_ft4(addrs[i], next, 100, 100, 140, 140, 0x10, 0x1234, false);
  }
}

void minimap() {
  psx_write_half(0x800C21FAu, 0);
  psx_write_word(0x800C3E44u, 64);
  psx_write_word(0x800C2CB4u, kIconTable);
  psx_write_word(0x800C2CB8u, 300);
  psx_write_word(0x800C2CBCu, 150);
  for (uint32_t i = 0; i < 64; i++) {
    const uint32_t rec = kIcons + 16 * i;
    psx_write_word(kIconTable + 4800 + 12 * i, rec);
    psx_write_half(rec + 4, 8);
    psx_write_half(rec + 6, 8);
    psx_write_word(rec + 12, (i * 2) & 0xFFF);
  }
}

void BM_WidescreenPassesOnAFullFrame(benchmark::State& state) {
  CPUState ctx{};
  ws_test_boot_wide(&ctx, 2);
  ws_test_native_wide_scene();
  const ModPluginEntry* ws = mod_plugin_find(kWidescreenPluginId);
  if (!ws || gpu_ws_configured_x_reveal() <= 0) return state.SkipWithError("no widescreen plugin or wide view");
  ws->option_changed("edge-hud", "true");
  ws->option_changed("widescreen-menus", "true");
  psx_write_word(0x800C1F58u, kBuffer);
  psx_write_word(0x800E2E08u, 0x01000200u);
  psx_write_word(0x800C3CB8u, kCtx[0]);
  psx_write_word(0x800C2CC8u, kHudIndex);
  minimap();
  for (int c = 0; c < 2; c++) menu_frame(c);
  // The HUD lists hang from another table entry and use another buffer,
  // so both frames are in memory at once.
  for (int c = 0; c < 2; c++) hud_frame(c);
  double seconds = 0;
  for (auto _ : state) {
    psx_mod_counters_reset();
    // A menu frame, then a gameplay frame.
    psx_write_word(0x800C1F58u, kBuffer);
    psx_write_word(0x800D6980u, 0);
    psx_write_word(0x800C3CA0u, 1);
    const auto t0 = std::chrono::steady_clock::now();
    ws->vblank();
    const auto t1 = std::chrono::steady_clock::now();
    psx_write_word(0x800D6980u, 1);
    psx_write_word(0x800C3CA0u, 0);
    psx_write_word(0x800D6A10u, 1);
    psx_write_word(0x800C1F58u, kHudBuffer);
    const auto t2 = std::chrono::steady_clock::now();
    ws->vblank();
    const auto t3 = std::chrono::steady_clock::now();
    seconds += std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count();
  }
  PsxModCounter counters[kPsxModCounterCap];
  const int n = psx_mod_counters_snapshot(counters, kPsxModCounterCap, nullptr, nullptr);
  for (int i = 0; i < n; i++) state.counters[counters[i].name] = double(counters[i].count);
  state.counters["passes_vs_frame"] = seconds / double(state.iterations()) / kFrameSeconds;
  ws->session_reset();
}
BENCHMARK(BM_WidescreenPassesOnAFullFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
