// The widescreen engine's test settings: a 320-wide display at 16:9 with
// full 2D, the native-wide scene on it, the core booted under it a hundred
// frames in, and packets at a node in guest RAM with the GP0 command state
// of one running.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "tests/core/core_fixture.h"

// A 320-wide display, full 2D and 16:9 in the given mode.
inline void ws_test_wide_display(int mode) {
  gpu_write_gp1(0x08000001u);  // 320 wide
  gpu_write_gp1(0x03000000u);
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, mode);
}

// A native-wide scene: the wide display in mode 2 over a 320 x 240 drawing
// area, with the renderer's wide target sized to it.
inline void ws_test_native_wide_scene() {
  ws_test_wide_display(2);
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
  ws_nw_sync_target();
}

// The core booted, the GPU reset, a hundred frames in, then the wide display.
inline void ws_test_boot_wide(CPUState* ctx, int mode) {
  boot_core(ctx);
  gpu_init();
  s_frame_count += 100;
  ws_test_wide_display(mode);
}

// Back to 4:3 without full 2D and no command from guest memory.
inline void ws_test_end_wide() {
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_set_full_2d(0);
  gp0_cmd_source_addr = 0xFFFFFFFFu;
}

// A packet at node a: header, then the command words.
inline void ws_test_packet(uint32_t a, const std::vector<uint32_t>& words) {
  psx_write_word(a, uint32_t(words.size()) << 24);
  for (size_t i = 0; i < words.size(); i++) psx_write_word(a + 4 + 4 * uint32_t(i), words[i]);
}

// The GP0 command state while the packet at node a runs (a 0: a command not
// from guest memory).
inline void ws_test_execute(uint32_t a, const std::vector<uint32_t>& words) {
  gp0_cmd_source_addr = a == 0 ? 0xFFFFFFFFu : a + 4;
  for (size_t i = 0; i < words.size(); i++) gp0_cmd_buf[i] = words[i];
  gp0_words_needed = uint32_t(words.size());
}
