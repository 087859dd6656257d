// NCLIP's precise signs, repairs and statistics. The precision shadow and the
// widescreen switches are replaced here by a small fake that answers with
// chosen sub-pixel vertices, so the sign logic can be driven directly.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"

// ---- Fake precision shadow and widescreen switches -----------------------

namespace fake {
bool precise_nclip = false;    // gpu_ws_precise_nclip_enabled
bool have_vertices = false;    // pgxp_get_gte_sxy_checked answers
int32_t px[3], py[3];          // its answers, 16.16
bool have_area = false;        // pgxp_gte_nclip_precise answers
int64_t area = 0;
int culling = 0;
int notes = 0;
}  // namespace fake

void pgxp_set_enabled(int) {}
int pgxp_active() { return 0; }
void pgxp_invalidate_all() {}
int pgxp_preserve_projection() { return 0; }
int pgxp_culling() { return fake::culling; }
int pgxp_position_fallback() { return 1; }
int pgxp_projection_tracking() { return 0; }
void pgxp_suppress_begin() {}
void pgxp_suppress_end() {}
void pgxp_checkpoint_begin() {}
void pgxp_checkpoint_rollback() {}
void pgxp_gte_reg_written(uint32_t, uint32_t) {}
void pgxp_gte_op_end(uint32_t) {}
void pgxp_gte_mvmva(const PgxpMvmvaRecord*) {}
void pgxp_gte_push_sxy(int32_t, int32_t, uint32_t, uint32_t) {}
int pgxp_project_precise(int64_t, int64_t, int64_t, int, int32_t, int32_t, uint32_t, uint32_t,
                         int32_t, int32_t, int64_t, int64_t, int32_t*, int32_t*) {
  return 0;
}
int pgxp_ppp_accept(int32_t, int32_t, uint32_t) { return 0; }
void pgxp_gte_mark_unclamped(int32_t) {}
void pgxp_gte_set_projection(float, float, float, float) {}
int pgxp_gte_nclip_precise(const uint32_t*, int64_t* area) {
  if (!fake::have_area) return 0;
  *area = fake::area;
  return 1;
}
void pgxp_note_nclip(int, int) { fake::notes++; }
int pgxp_get_gte_sxy_checked(int i, uint32_t, int, int32_t* x, int32_t* y) {
  if (!fake::have_vertices) return 0;
  *x = fake::px[i];
  *y = fake::py[i];
  return 1;
}
int pgxp_get_gte_projection(int, uint32_t, float*) { return 0; }
void pgxp_store_gte_reg(uint32_t, uint32_t) {}
int pgxp_load_precise_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
void pgxp_invalidate_word(uint32_t) {}

void psx_ws_note_gte_project(int) {}
void gpu_ws_note_gte_sxy(int, int) {}
int gpu_ws_present_native_43() { return 0; }
int gpu_ws_precise_nclip_enabled() { return fake::precise_nclip ? 1 : 0; }

namespace {

uint32_t sxy(int x, int y) { return uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16); }

struct Nclip : ::testing::Test {
  CPUState ctx;
  void SetUp() override {
    std::memset(&ctx, 0, sizeof ctx);
    fake::precise_nclip = true;
    fake::have_vertices = false;
    fake::have_area = false;
    fake::culling = 0;
    fake::notes = 0;
    gte_nclip_exact_set_enabled(1);
    gte_nclip_stats_reset();
    gte_write_ctrl(&ctx, 26, 500);
    for (int i = 17; i <= 19; i++) gte_write_data(&ctx, uint32_t(i), 1000);
  }
  void TearDown() override { gte_geometry_correction_set(0); }
  int32_t nclip(uint32_t a, uint32_t b, uint32_t c) {
    gte_write_data(&ctx, 12, a);
    gte_write_data(&ctx, 13, b);
    gte_write_data(&ctx, 14, c);
    gte_execute(&ctx, 0x1400006);
    return int32_t(gte_read_data(&ctx, 24));
  }
  void precise(int i, int32_t x, int32_t y) {
    fake::have_vertices = true;
    fake::px[i] = x;
    fake::py[i] = y;
  }
  GteNclipStat site(uint32_t key) {
    GteNclipStat items[256];
    const int n = gte_nclip_site_stats(items, 256);
    for (int i = 0; i < n; i++) {
      if (items[i].key == key) return items[i];
    }
    return GteNclipStat{};
  }
};

TEST_F(Nclip, SliverWithRoundedZeroAreaTrustsPositivePreciseSign) {
  // Three pixels on one row; the precise third vertex sits a little lower.
  precise(0, 10 << 16, 10 << 16);
  precise(1, 20 << 16, 10 << 16);
  precise(2, 30 << 16, (10 << 16) + 0x100);
  ASSERT_EQ(nclip(sxy(10, 10), sxy(20, 10), sxy(30, 10)), 0);
  EXPECT_EQ(gte_nclip_zero_positive(0, 0x500), 1);
  EXPECT_EQ(site(0x500).total, 1u);
  EXPECT_EQ(site(0x500).second, 1u);
  EXPECT_EQ(gte_nclip_exact_sign(0, 0x600), 1);
  EXPECT_EQ(site(0x600).second, 1u);  // corrected sign

  // A register write (but not one to a register that does not exist) drops
  // the zero-safe fact.
  gte_write_data(&ctx, 40, 1);
  EXPECT_EQ(gte_nclip_zero_positive(0, 0x500), 1);
  gte_write_data(&ctx, 0, 1);
  EXPECT_EQ(gte_nclip_zero_positive(0, 0x500), 0);
  EXPECT_EQ(site(0x500).third, 1u);
}

TEST_F(Nclip, ShallowDepthIsNotZeroSafe) {
  gte_write_data(&ctx, 19, 250);  // hs < 2 * z fails for the last vertex
  precise(0, 10 << 16, 10 << 16);
  precise(1, 20 << 16, 10 << 16);
  precise(2, 30 << 16, (10 << 16) + 0x100);
  nclip(sxy(10, 10), sxy(20, 10), sxy(30, 10));
  EXPECT_EQ(gte_nclip_zero_positive(0, 1), 0);
}

TEST_F(Nclip, ClampedEdgeVerticesGiveNativeWideSign) {
  // Two vertices clamped at SX 1023 whose precise x lies beyond 1024.
  g_debug_last_store_pc = 0x80050000;
  precise(0, 1100 << 16, 0);
  precise(1, 1200 << 16, 100 << 16);
  precise(2, (1023 << 16) + 0x8000, 50 << 16);
  ASSERT_EQ(nclip(sxy(1023, 0), sxy(1023, 100), sxy(1023, 50)), 0);
  int sign = 0;
  EXPECT_EQ(gte_nclip_native_wide_sign(0, &sign), 1);
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(gte_nclip_native_wide_sign(5, &sign), 0);  // another MAC0
  EXPECT_EQ(gte_nclip_zero_positive(0, 1), 0);          // beyond the edge: not zero-safe

  GteNclipStat f[4];
  ASSERT_EQ(gte_nclip_func_stats(f, 4), 1);
  EXPECT_EQ(f[0].key, 0x80050000u);
  EXPECT_EQ(f[0].total, 1u);
  EXPECT_EQ(f[0].second, 1u);  // precise positive, native 0
  EXPECT_EQ(f[0].third, 1u);   // a native coordinate at the edge

  // The next NCLIP moves this one into the previous record, which answers
  // until the precision timeline moves.
  fake::have_vertices = false;
  EXPECT_EQ(nclip(sxy(0, 0), sxy(10, 0), sxy(0, 10)), 100);
  EXPECT_EQ(gte_nclip_native_wide_sign(0, &sign), 0);
  EXPECT_EQ(gte_nclip_native_wide_previous_sign(0, &sign), 1);
  EXPECT_EQ(sign, 1);
  gte_precision_timeline_invalidate();
  EXPECT_EQ(gte_nclip_native_wide_previous_sign(0, &sign), 0);

  uint64_t hits, fallbacks, disagreements;
  gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
  EXPECT_GE(hits, 1u);
  EXPECT_GE(fallbacks, 1u);
  EXPECT_GE(disagreements, 1u);
  g_debug_last_store_pc = 0;
}

TEST_F(Nclip, ExactSignOnlyForTheLastNclip) {
  precise(0, 0, 0);
  precise(1, 10 << 16, 0);
  precise(2, 0, -(10 << 16));  // precise winding opposite to the native one
  ASSERT_EQ(nclip(sxy(0, 0), sxy(10, 0), sxy(0, 10)), 100);
  EXPECT_EQ(gte_nclip_exact_sign(100, 7), -1);
  EXPECT_EQ(gte_nclip_exact_sign(99, 7), 1);  // not the last MAC0: plain sign
  EXPECT_EQ(site(7).total, 2u);
  EXPECT_EQ(site(7).second, 1u);
  EXPECT_EQ(site(7).third, 1u);
  gte_nclip_exact_set_enabled(0);
  EXPECT_EQ(gte_nclip_exact_enabled(), 0);
  EXPECT_EQ(gte_nclip_exact_sign(100, 7), 1);
}

TEST_F(Nclip, GeometryRepairReplacesDisagreeingSign) {
  gte_geometry_correction_set(1);
  fake::precise_nclip = false;
  fake::have_area = true;
  const struct {
    int64_t area;
    int culling;
    int32_t mac0;
  } cases[] = {
      {-(int64_t(5) << 32), 1, -5},
      {-1, 1, -1},                          // rounds to 0: at least 1
      {int64_t(1) << 62, 1, 100},           // agrees: left alone
      {INT64_MIN, 1, -0x7FFFFFFF},          // capped
      {-(int64_t(5) << 32), 0, 100},        // culling off: noted only
  };
  for (const auto& c : cases) {
    fake::area = c.area;
    fake::culling = c.culling;
    EXPECT_EQ(nclip(sxy(0, 0), sxy(10, 0), sxy(0, 10)), c.mac0) << c.area;
  }
  EXPECT_EQ(fake::notes, 4);
}

TEST_F(Nclip, FullSiteTableDropsNotes) {
  for (uint32_t key = 1; key <= 257; key++) gte_nclip_exact_sign(1, key);
  GteNclipStat items[300];
  EXPECT_EQ(gte_nclip_site_stats(items, 300), 256);
  int func_dropped = 0, site_dropped = 0;
  gte_nclip_stats_dropped(&func_dropped, &site_dropped);
  EXPECT_EQ(site_dropped, 1);
  EXPECT_EQ(gte_nclip_site_stats(items, 0), 0);
}

}  // namespace
