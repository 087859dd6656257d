// The widescreen engine's display-list prepass and auto-UI transforms, as
// shares of a 16.7 ms frame: the prepass and per-node validation of a list
// of 8192 nodes carrying 2048 UI items (target below 0.05), and the auto-UI
// work of a 2000-primitive frame against those items (target below 0.25).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "tests/core/core_fixture.h"

namespace {

// Nodes are 16 bytes apart, so the list fills 8192 x 16 = 0x20000 bytes, from here up to
// 0x80120000.
constexpr uint32_t kBase = 0x80100000u;
constexpr int kNodes = 8192, kItems = 2048;
constexpr double kFrame = 1.0 / 60;

CPUState g_ctx;

// Node i at kBase + 16 i: 6144 empty ordering-table entries, then 2048
// nodes of one 4x4 rectangle each on the top entry.
uint32_t node_addr(int i) { return kBase + 16u * uint32_t(i); }
bool is_item(int i) { return i >= kNodes - kItems; }
// Packs y into the high half and x into the low half, 64 rectangles to a row. Node 6209 gives k =
// 65, so row 1, column 1: x = 12, y = 22, packed as 0x0016000C. The last item lands at x = 260, y
// = 202.
uint32_t rect_xy(int i) {
  const int k = i - (kNodes - kItems);
  return (uint32_t(16 + (k / 64) * 6) << 16) | uint32_t(8 + (k % 64) * 4);
}

// Both benchmarks call this, and the library may enter each of them several times, so the static
// flag keeps the core from being booted again and the list from being rewritten.
void build() {
  static bool done = false;
  if (done) return;
  done = true;
  boot_core(&g_ctx);
  gpu_init();
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x03000000u);
  s_frame_count = 100;
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_auto_ui_squash(1);
  for (int i = 0; i < kNodes; i++) {
    // A link holds only the low 24 bits of the next address: node 0 stores 0x100010. The last node
    // stores 0xFFFFFF, which ends the list.
    const uint32_t next = i + 1 < kNodes ? node_addr(i + 1) & 0xFFFFFF : 0xFFFFFF;
    const uint32_t a = node_addr(i);
    if (!is_item(i)) {
      psx_write_word(a, next);
      continue;
    }
    // The top byte counts the words after the header. Those three words and the header fill the
    // node's 16 bytes exactly.
    psx_write_word(a, (3u << 24) | next);
    psx_write_word(a + 4, 0x60808080u);
    psx_write_word(a + 8, rect_xy(i));
    psx_write_word(a + 12, 0x00040004u);
  }
}

void prepass_and_validate() {
  gpu_ws_prepass_linked_list(kBase);
  for (int i = 0; i < kNodes; i++) {
    const uint32_t a = node_addr(i);
    const uint32_t h = psx_read_word(a);
    gpu_ws_validate_linked_list_header(a, h);
    gpu_ws_validate_linked_list_node(a, h >> 24);
  }
}

void BM_PrepassShare(benchmark::State& st) {
  build();
  double secs = 0;
  uint64_t n = 0;
  int items = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    prepass_and_validate();
    secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    n++;
    ws_ui_prepass_items(&items);
  }
  // Mean seconds per pass over one frame: 0.5 ms would give 0.03.
  const double share = secs / double(n) / kFrame;
  st.counters["frame_share"] = share;
  st.counters["items"] = items;
  std::fprintf(stderr, "prepass and validation of %d nodes with %d items: %.4f of a 16.7 ms frame\n", kNodes, items,
               share);
}
BENCHMARK(BM_PrepassShare)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_AutoUiFrameShare(benchmark::State& st) {
  build();
  // Runs before the clock starts, so the loop times only the transforms.
  prepass_and_validate();
  double secs = 0;
  uint64_t n = 0, changed = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    for (int p = 0; p < 2000; p++) {
      // 37 shares no factor with 2048, so the 2000 steps hit 2000 different items in scattered
      // order: p = 56 gives 2072 % 2048 = 24, node 6168.
      const int i = kNodes - kItems + (p * 37) % kItems;
      // Skips the header to point at the command word, and the buffer below repeats the packet
      // that build() stored there.
      gp0_cmd_source_addr = node_addr(i) + 4;
      gp0_cmd_buf[0] = 0x60808080u;
      gp0_cmd_buf[1] = rect_xy(i);
      gp0_cmd_buf[2] = 0x00040004u;
      gp0_words_needed = 3;
      int32_t x = int32_t(rect_xy(i) & 0xFFFF), y = int32_t(rect_xy(i) >> 16), w = 4, h = 4;
      changed += uint64_t(ws_auto_ui_transform_rect(&x, &y, &w, &h));
    }
    secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    n++;
  }
  gp0_cmd_source_addr = 0xFFFFFFFFu;
  const double share = secs / double(n) / kFrame;
  st.counters["frame_share"] = share;
  std::fprintf(stderr, "auto-UI work of 2000 primitives against the items: %.4f of a 16.7 ms frame (%llu transformed)\n",
               share, (unsigned long long)(changed / (n ? n : 1)));
}
BENCHMARK(BM_AutoUiFrameShare)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
