// Projection capture and replay: a guest program run by the interpreter
// projects the same vertices for two frames with different cameras; a replay
// in a render pass then projects them with the camera halfway between, as a
// plain run with that blended camera does. Rule cases drive the hook on a
// bare CPU context.
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/gpu/projection_capture.h"
#include "runtime/gte/gte.h"
#include "runtime/mods/mod_memory.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "tests/core/core_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kCamera = 0x80100000, kSignal = 0x80100040, kAck = 0x80100044, kResults = 0x80100100;

uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  return (uint32_t)b[off] | (uint32_t)b[off + 1] << 8 | (uint32_t)b[off + 2] << 16 | (uint32_t)b[off + 3] << 24;
}

const PsxGuestMatrix kCamA = {{4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, 0, {0, 0, 1000}};
const PsxGuestMatrix kCamB = {{3547, -2048, 0, 2048, 3547, 0, 0, 0, 4096}, 0, {40, 0, 1200}};  // 30° about z

TEST(ProjectionCapture, GuestTransformsReplayWithTheBlendedCamera) {
#ifndef KESTROVA_GUEST_ENABLED
  GTEST_SKIP() << "guest toolchain not available";
#endif
  const char* dir = getenv("KESTROVA_TEST_DATA");
  ASSERT_NE(dir, nullptr);
  std::ifstream f(std::string(dir) + "/guest/gte_capture.exe", std::ios::binary);
  std::vector<uint8_t> exe((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_GE(exe.size(), 2048u);
  CPUState c;
  boot_core(&c);
  uint32_t text = le32(exe, 0x18), size = le32(exe, 0x1C);
  std::memcpy(memory_get_ram_ptr() + (text & 0x1FFFFF), exe.data() + 2048, size);
  c.r[28] = le32(exe, 0x14);
  c.r[29] = c.r[30] = 0x801FFF00u;
  uint32_t pc = le32(exe, 0x10);

  ProjectionHistory* h = psx_projection_create(64);
  ASSERT_NE(h, nullptr);
  PsxGuestMatrix blended{};
  ASSERT_EQ(psx_motion_blend_matrix(&kCamA, &kCamB, 0.5, 1.2, &blended), 1);
  ProjectionStats paired_stats{}, replay_stats{};
  uint32_t acked = 0;
  int32_t camera_after_replay[2] = {};
  for (uint64_t i = 0; i < 20000000 && acked < 5; i++) {
    uint32_t next = 0;
    pc = dirty_ram_exec_at(&c, pc, &next) ? c.pc : next;
    uint32_t step = psx_mod_read_word(kSignal);
    if (step == acked) continue;
    switch (step) {
      case 1:  // frame 1 with camera A
        psx_motion_write_matrix(kCamera, &kCamA, 1);
        psx_projection_capture_begin(h);
        break;
      case 2:  // frame 2 with camera B
        psx_projection_capture_end(h, 1, 500);
        psx_motion_write_matrix(kCamera, &kCamB, 1);
        psx_projection_capture_begin(h);
        break;
      case 3:  // the same span re-run inside a render pass, halfway between the frames
        psx_projection_capture_end(h, 1, 500);
        psx_projection_stats(h, &paired_stats);
        g_psx_render_pass_active = 1;
        psx_projection_replay_begin(h, 32768);
        break;
      case 4:  // a plain run with the blended camera
        psx_projection_stats(h, &replay_stats);
        camera_after_replay[0] = int32_t(c.gte_ctrl[5]);
        camera_after_replay[1] = int32_t(c.gte_ctrl[7]);
        psx_projection_replay_end(h);
        g_psx_render_pass_active = 0;
        psx_motion_write_matrix(kCamera, &blended, 1);
        break;
    }
    psx_mod_write_word(kAck, step);
    acked = step;
  }
  g_psx_render_pass_active = 0;
  ASSERT_EQ(acked, 5u);
  EXPECT_EQ(paired_stats.captured, 2u);  // RTPS and RTPT
  EXPECT_EQ(paired_stats.paired, 2u);
  EXPECT_EQ(paired_stats.moving, 2u);
  EXPECT_EQ(replay_stats.replaced, 2u);
  EXPECT_EQ(g_psx_projection_command, nullptr);
  auto results = [](uint32_t step) {
    std::vector<uint32_t> r;
    for (uint32_t k = 0; k < 4; k++) r.push_back(psx_mod_read_word(kResults + step * 16 + 4 * k));
    return r;
  };
  EXPECT_NE(results(1), results(2));
  EXPECT_NE(results(3), results(2));
  EXPECT_EQ(results(3), results(4));
  // The replaced matrix held for its command only: after the replayed span the camera B words were back.
  EXPECT_EQ(camera_after_replay[0], 40);
  EXPECT_EQ(camera_after_replay[1], 1200);
  psx_projection_destroy(h);
}

// A bare context holding camera `m` and one vertex.
CPUState context_with(const PsxGuestMatrix& m, uint32_t vxy = 0x00100020u) {
  CPUState c{};
  for (int i = 0; i < 4; i++) c.gte_ctrl[i] = uint16_t(m.m[2 * i]) | uint32_t(uint16_t(m.m[2 * i + 1])) << 16;
  c.gte_ctrl[4] = uint32_t(int32_t(m.m[8]));
  for (int i = 0; i < 3; i++) c.gte_ctrl[5 + i] = uint32_t(m.t[i]);
  c.gte_data[0] = vxy;
  c.r[31] = 0x80012345u;
  return c;
}

// Captures one RTPS with camera a, then one with camera b, and ends both.
void two_frames(ProjectionHistory* h, const PsxGuestMatrix& a, const PsxGuestMatrix& b, double max_distance) {
  CPUState ca = context_with(a), cb = context_with(b);
  psx_projection_capture_begin(h);
  EXPECT_EQ(psx_projection_command(&ca, 0x0180001, 1), 0);
  psx_projection_capture_end(h, 1, max_distance);
  psx_projection_capture_begin(h);
  EXPECT_EQ(psx_projection_command(&cb, 0x0180001, 1), 0);
  psx_projection_capture_end(h, 1, max_distance);
}

TEST(ProjectionCapture, PairingAndReplayRules) {
  ProjectionHistory* h = psx_projection_create(2);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(psx_projection_create(0), nullptr);
  EXPECT_EQ(psx_projection_create(kProjectionMaxCapacity + 1), nullptr);
  ProjectionStats st{};

  // Identical frames pair without moving; a replay changes nothing.
  two_frames(h, kCamA, kCamA, 100);
  psx_projection_stats(h, &st);
  EXPECT_EQ(st.paired, 1u);
  EXPECT_EQ(st.moving, 0u);
  g_psx_render_pass_active = 1;
  psx_projection_replay_begin(h, 32768);
  CPUState ca = context_with(kCamA);
  EXPECT_EQ(psx_projection_command(&ca, 0x0180001, 1), 0);
  psx_projection_replay_end(h);
  g_psx_render_pass_active = 0;

  // A translation change beyond frame distance x maximum distance is rejected.
  two_frames(h, kCamA, kCamB, 100);
  psx_projection_stats(h, &st);
  EXPECT_EQ(st.rejected, 1u);
  EXPECT_EQ(st.paired, 0u);

  // Within it: paired; other commands pass the hook untouched; a phase above 1.0 counts as 1.0.
  two_frames(h, kCamA, kCamB, 500);
  psx_projection_stats(h, &st);
  EXPECT_EQ(st.paired, 1u);
  EXPECT_EQ(st.moving, 1u);
  g_psx_render_pass_active = 1;
  psx_projection_replay_begin(h, 200000);
  CPUState cb = context_with(kCamB);
  EXPECT_EQ(psx_projection_command(&cb, 0x1400006, 1), 0);  // NCLIP
  EXPECT_EQ(psx_projection_command(&cb, 0x0180001, 1), 1);
  EXPECT_EQ(int32_t(cb.gte_ctrl[5]), 40);  // phase 1.0: camera B itself
  EXPECT_EQ(cb.gte_ctrl[0], context_with(kCamB).gte_ctrl[0]);
  // The record was used once; the same command again finds no partner.
  cb = context_with(kCamB);
  EXPECT_EQ(psx_projection_command(&cb, 0x0180001, 1), 0);
  // Outside a render pass the replay disarms itself at the first hooked command.
  g_psx_render_pass_active = 0;
  EXPECT_EQ(psx_projection_command(&cb, 0x0180001, 1), 0);
  EXPECT_EQ(g_psx_projection_command, nullptr);
  // A replay cannot begin outside a pass.
  psx_projection_replay_begin(h, 32768);
  EXPECT_EQ(g_psx_projection_command, nullptr);

  // Over capacity: the excess is dropped, everything unmatched, the next frame cannot pair with it.
  psx_projection_capture_begin(h);
  for (uint32_t v = 0; v < 3; v++) {
    CPUState c = context_with(kCamA, v);
    psx_projection_command(&c, 0x0180001, 1);
  }
  psx_projection_capture_end(h, 1, 500);
  psx_projection_stats(h, &st);
  EXPECT_EQ(st.captured, 2u);
  EXPECT_EQ(st.dropped, 1u);
  EXPECT_EQ(st.unmatched, 2u);
  psx_projection_capture_begin(h);
  CPUState c0 = context_with(kCamA, 0);
  psx_projection_command(&c0, 0x0180001, 1);
  psx_projection_capture_end(h, 1, 500);
  psx_projection_stats(h, &st);
  EXPECT_EQ(st.unmatched, 1u);
  EXPECT_EQ(st.paired, 0u);

  // A reset forgets every history and disarms the hook.
  psx_projection_capture_begin(h);
  EXPECT_NE(g_psx_projection_command, nullptr);
  psx_projection_reset_session();
  EXPECT_EQ(g_psx_projection_command, nullptr);
  psx_projection_stats(h, &st);
  EXPECT_EQ(st.captured, 0u);
  psx_projection_stats(nullptr, &st);
  EXPECT_EQ(st.paired, 0u);
  psx_projection_destroy(h);
}

}  // namespace
