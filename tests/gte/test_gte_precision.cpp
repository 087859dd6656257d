// Precision bookkeeping of projected vertices: the geometry-correction table
// with its generations and checkpoints, the frame-generation source table,
// and the replay sandbox.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/psx_cpu.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gte/gte.h"

namespace {

constexpr uint32_t kRtps = 0x0180001;

struct Precision : ::testing::Test {
  CPUState ctx;
  void SetUp() override {
    std::memset(&ctx, 0, sizeof ctx);
    gte_write_ctrl(&ctx, 0, 0x1000);
    gte_write_ctrl(&ctx, 2, 0x1000);
    gte_write_ctrl(&ctx, 4, 0x1000);
    gte_write_ctrl(&ctx, 26, 500);
  }
  void TearDown() override {
    gte_geometry_correction_set(0);
    gte_fg_source_set(0);
  }
  // d = 0x8000 at depth 1000: SX = ofx + x / 2, SY = ofy + y / 2.
  uint32_t project(int16_t x, int16_t y, int32_t ofx, int32_t ofy, int16_t z = 1000) {
    gte_write_data(&ctx, 0, uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16));
    gte_write_data(&ctx, 1, uint32_t(uint16_t(z)));
    gte_write_ctrl(&ctx, 24, uint32_t(ofx));
    gte_write_ctrl(&ctx, 25, uint32_t(ofy));
    gte_execute(&ctx, kRtps);
    return gte_read_data(&ctx, 14);
  }
  uint32_t stat(int which) {
    uint32_t v[4];
    gte_geometry_correction_stats(&v[0], &v[1], &v[2], &v[3]);
    return v[which];
  }
};

TEST_F(Precision, GeometryCorrectionKeepsUnclampedPosition) {
  gte_geometry_correction_set(1);
  ASSERT_EQ(gte_geometry_correction_enabled(), 1);
  // X' = 0x8000 * 101 + (160 << 16) + 0x1234: sub-pixel part kept.
  const uint32_t sxy = project(101, -50, (160 << 16) + 0x1234, 120 << 16);
  int32_t x = 0, y = 0;
  ASSERT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 1);
  EXPECT_EQ(x, 0x8000 * 101 + (160 << 16) + 0x1234);
  EXPECT_EQ(y, 0x8000 * -50 + (120 << 16));
  EXPECT_EQ(stat(1), 1u);

  // A second, different vertex on the same pixel makes the cell ambiguous.
  EXPECT_EQ(project(101, -50, (160 << 16) + 0x1235, 120 << 16), sxy);
  EXPECT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 0);
  EXPECT_EQ(stat(3), 1u);

  // After a state load every earlier cell reads as unrecorded.
  gte_canonicalize_cpu_state(&ctx);
  EXPECT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 0);
  EXPECT_EQ(stat(2), 1u);
  EXPECT_EQ(stat(0), 3u);
}

TEST_F(Precision, ScreenEdgeIsNeverEntered) {
  gte_geometry_correction_set(1);
  const uint32_t sxy = project(0, 0, 1023 << 16, 0);
  EXPECT_EQ(int16_t(sxy), 1023);
  int32_t x, y;
  EXPECT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 0);
  EXPECT_EQ(stat(2), 1u);
}

TEST_F(Precision, CheckpointRollbackRestoresCells) {
  gte_geometry_correction_set(1);
  const uint32_t a = project(10, 10, 0, 0);
  int32_t x, y;
  ASSERT_EQ(gte_geometry_correction_lookup_probe(a, &x, &y), 1);

  gte_precision_checkpoint_begin();
  project(10, 10, 7, 0);                    // same pixel, other value: ambiguous
  const uint32_t b = project(40, 40, 0, 0);  // a fresh cell
  EXPECT_EQ(gte_geometry_correction_lookup_probe(a, &x, &y), 0);
  EXPECT_EQ(gte_geometry_correction_lookup_probe(b, &x, &y), 1);
  gte_precision_checkpoint_rollback();

  ASSERT_EQ(gte_geometry_correction_lookup_probe(a, &x, &y), 1);
  EXPECT_EQ(x, 0x8000 * 10);
  EXPECT_EQ(gte_geometry_correction_lookup_probe(b, &x, &y), 0);
  EXPECT_EQ(stat(0), 0u);  // probes leave the statistics alone
}

TEST_F(Precision, ReplaySandboxLeavesNoRecord) {
  gte_geometry_correction_set(1);
  EXPECT_EQ(gte_replay_side_effects_begin(), 1);
  EXPECT_EQ(gte_replay_side_effects_begin(), 0);
  const uint32_t sxy = project(30, 30, 0, 0);
  EXPECT_EQ(int16_t(sxy), 15);  // the command itself still computes
  EXPECT_EQ(gte_replay_side_effects_end(), 1u);
  EXPECT_EQ(gte_replay_side_effects_end(), 0u);
  int32_t x, y;
  EXPECT_EQ(gte_geometry_correction_lookup_probe(sxy, &x, &y), 0);
}

TEST_F(Precision, FrameGenerationSources) {
  gte_fg_source_set(1);
  ASSERT_EQ(gte_fg_source_enabled(), 1);
  s_frame_count = 100;
  ctx.r[31] = 0x80012345;
  gte_write_ctrl(&ctx, 5, 3);  // TRX: model-space x gains 3
  const uint32_t sxy = project(100, 0, 0, 0);
  uint32_t out[12];
  ASSERT_EQ(gte_fg_source_lookup(sxy, out), 1);
  EXPECT_NE(out[0], 0u);
  EXPECT_EQ(out[1], 0x00012345u);
  EXPECT_EQ(int32_t(out[2]), 103);
  EXPECT_EQ(int32_t(out[3]), 0);
  EXPECT_EQ(int32_t(out[4]), 1000);
  EXPECT_EQ(int32_t(out[5]), 500);

  // Same pixel, model position 4 away: a second source.
  EXPECT_EQ(project(104, 0, -(2 << 16), 0), sxy);
  EXPECT_EQ(gte_fg_source_lookup(sxy, out), 2);
  // A third one, far from both, blocks the pixel for this frame.
  EXPECT_EQ(project(110, 0, -(5 << 16), 0), sxy);
  EXPECT_EQ(gte_fg_source_lookup(sxy, out), 0);

  // Next frame the pixel starts over; four frames later it still answers,
  // five frames later it is too old.
  s_frame_count = 101;
  project(100, 0, 0, 0);
  s_frame_count = 105;
  EXPECT_EQ(gte_fg_source_lookup(sxy, out), 1);
  s_frame_count = 106;
  EXPECT_EQ(gte_fg_source_lookup(sxy, out), 0);
}

TEST_F(Precision, DebugEntriesReportNothing) {
  char buf[8] = "x";
  EXPECT_EQ(gte_rtp_ring_dump_json(buf, sizeof buf, GteDumpSelect{}), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(gte_fstat_dump_json(nullptr, 0, GteDumpSelect{}), 0);
  EXPECT_EQ(gte_get_exec_count(), 0u);
}

}  // namespace
