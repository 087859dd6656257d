// Options layered on the perspective transform: field-of-view scale of H,
// horizontal squeeze for a wider display, far-geometry suppression and the
// dome stretch, dome call sites and the render-pass pose projection.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/core/psx_cpu.h"
#include "runtime/gte/gte.h"

namespace {

constexpr uint32_t kRtps = 0x0180001;  // sf set

struct Projection : ::testing::Test {
  CPUState ctx;
  void SetUp() override {
    std::memset(&ctx, 0, sizeof ctx);
    gte_write_ctrl(&ctx, 0, 0x1000);
    gte_write_ctrl(&ctx, 2, 0x1000);
    gte_write_ctrl(&ctx, 4, 0x1000);
    gte_write_ctrl(&ctx, 27, 1);  // MAC0 = the division result
  }
  void TearDown() override {
    gte_set_fov_scale(1, 1);
    gte_set_display_aspect(4, 3);
    gte_ws_set_suppress(0);
    gte_ws_set_far_threshold(900);
    gte_ws_set_dome_expand(0, 1, 1);
    gte_ws_configure_dome_sites(nullptr, 0);
    ctx.r[31] = 0;  // the caller of each projection
    GteRenderPose none{};
    gte_render_pose_set(&none);
    int a, b, c, d;
    gte_ws_get_sz_stats(&a, &b, &c, &d);
  }
  // Projects (x, y, z) and returns SXY2.
  uint32_t project(int16_t x, int16_t y, int16_t z, uint32_t h) {
    gte_write_data(&ctx, 0, uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16));
    gte_write_data(&ctx, 1, uint32_t(uint16_t(z)));
    gte_write_ctrl(&ctx, 26, h);
    gte_execute(&ctx, kRtps);
    return gte_read_data(&ctx, 14);
  }
  static int sx(uint32_t sxy) { return int16_t(sxy); }
  static int sy(uint32_t sxy) { return int16_t(sxy >> 16); }
};

TEST_F(Projection, FovScaleDividesWithScaledH) {
  // 0x200 * 1000 / 1250 = 409 (truncated); 409 / 409 is exactly 1.0.
  gte_set_fov_scale(1000, 1250);
  project(0, 0, 409, 0x200);
  EXPECT_EQ(gte_read_data(&ctx, 24), 0x10000u);
  gte_set_fov_scale(0, 5);  // not positive: back to 1/1
  project(0, 0, 409, 0x200);
  EXPECT_GT(gte_read_data(&ctx, 24), 0x10000u);
}

TEST_F(Projection, WideAspectSqueezesOnlyHorizontally) {
  gte_write_ctrl(&ctx, 24, 160 << 16);
  gte_write_ctrl(&ctx, 25, 120 << 16);
  const uint32_t plain = project(1000, 200, 1000, 500);  // d = 0x8000
  EXPECT_EQ(sx(plain), 660);
  gte_set_display_aspect(16, 9);
  const uint32_t wide = project(1000, 200, 1000, 500);
  EXPECT_EQ(sx(wide), 535);  // 160 + (1000 * 0x8000 * 3 / 4) >> 16
  EXPECT_EQ(sy(wide), sy(plain));
}

TEST_F(Projection, SuppressLeavesFarGeometryUnsqueezed) {
  gte_set_display_aspect(16, 9);
  gte_ws_set_suppress(1);
  gte_ws_set_far_threshold(900);
  EXPECT_EQ(sx(project(400, 0, 899, 450)), 150);  // near: 400 * 32804 * 3/4 >> 16
  EXPECT_EQ(sx(project(400, 0, 900, 450)), 200);  // far: 400 * 0x8000 >> 16
  int mn, mx, n, far;
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  EXPECT_EQ(mn, 899);
  EXPECT_EQ(mx, 900);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(far, 1);
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);  // the read resets them
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(n, 0);
}

TEST_F(Projection, DomeStretchesFarGeometry) {
  gte_ws_set_dome_expand(1, 16, 9);  // 48/36
  EXPECT_EQ(sx(project(360, 0, 1000, 500)), 240);
  EXPECT_EQ(sx(project(360, 0, 500, 500)), 360);  // near: d = 1.0, not stretched
  gte_ws_set_dome_expand(1, 4, 3);  // 1/1
  EXPECT_EQ(sx(project(360, 0, 1000, 500)), 180);
  // Terms whose ratio leaves int turn the stretch off instead of wrapping.
  for (const auto& t : std::vector<std::pair<int, int>>{{INT32_MAX, 1}, {16, 1 << 30}, {INT32_MAX, INT32_MAX / 2}}) {
    gte_ws_set_dome_expand(1, t.first, t.second);
    EXPECT_EQ(sx(project(360, 0, 1000, 500)), 180) << t.first << "/" << t.second;
  }
}

TEST_F(Projection, DomeSitesAreNotSqueezed) {
  uint32_t sites[40];
  for (int i = 0; i < 40; i++) sites[i] = 0x80010000u + 4u * uint32_t(i);
  gte_ws_configure_dome_sites(sites, 40);  // only the first 32 are kept
  gte_set_display_aspect(16, 9);
  ctx.r[31] = sites[5] + 8;  // the caller of each projection
  EXPECT_EQ(sx(project(1000, 0, 1000, 500)), 500);
  ctx.r[31] = sites[35] + 8;  // the caller of each projection
  EXPECT_EQ(sx(project(1000, 0, 1000, 500)), 375);
}

TEST_F(Projection, PoseProjectionAndItsFallbackAtZeroDepth) {
  GteRenderPose pose{};
  pose.projective = 1;
  pose.x_scale = 1000 << 16;
  pose.y_scale = 1000 << 16;
  gte_render_pose_set(&pose);
  const uint32_t posed = project(100, -20, 1000, 500);
  EXPECT_EQ(sx(posed), 100);  // 100 * 1000 / 1000, not 100 * 500 / 1000
  EXPECT_EQ(sy(posed), -20);
  // SZ3 = 0: the standard values, d = 0x1FFFF.
  const uint32_t fallback = project(100, -20, 0, 500);
  EXPECT_EQ(sx(fallback), 199);
  EXPECT_EQ(gte_read_ctrl(&ctx, 31) & (1u << 17), 1u << 17);
}

TEST_F(Projection, DomeProbeRecordsCallersOfFarVertices) {
  gte_dome_probe(1, 1000);
  ctx.r[31] = 0x80020000;  // the caller of each projection
  project(0, 0, 999, 500);
  project(0, 0, 1500, 500);
  project(0, 0, 1200, 500);
  uint32_t addr[4];
  int counts[4], max_sz[4];
  ASSERT_EQ(gte_dome_probe_dump(addr, counts, max_sz, 4), 1);
  EXPECT_EQ(addr[0], 0x80020000u);
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(max_sz[0], 1500);
  gte_dome_probe(0, 0);
}

TEST_F(Projection, PostEffectProjectionPublishesOnChange) {
  int32_t out[3] = {0, 0, 0};
  EXPECT_EQ(gte_postfx_projection_read(out), 0);
  const uint32_t old = gte_postfx_projection_enable(1);
  EXPECT_EQ(old & 1u, 0u);
  const uint32_t on = ((old + 2) & ~1u) | 1u;
  EXPECT_EQ(gte_postfx_projection_enable(1), on);  // already on: unchanged
  gte_write_ctrl(&ctx, 24, 5 << 16);
  gte_write_ctrl(&ctx, 25, 7 << 16);
  project(0, 0, 1000, 321);
  ASSERT_EQ(gte_postfx_projection_read(out), 1);
  EXPECT_EQ(out[0], 321);
  EXPECT_EQ(out[1], 5 << 16);
  EXPECT_EQ(out[2], 7 << 16);
  gte_postfx_projection_enable(0);
  EXPECT_EQ(gte_postfx_projection_read(out), 0);
}

}  // namespace
