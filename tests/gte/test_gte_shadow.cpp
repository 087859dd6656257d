// What the GTE hands to the precision shadow, and NCLIP's precise signs,
// repairs and statistics. The shadow's GTE side is replaced here by a small
// fake that records the calls and answers with chosen sub-pixel vertices, so
// the sign logic can be driven directly; the shadow's switches, its
// statistics and the widescreen engine's precise-NCLIP switch are the real
// ones.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"

// ---- Fake precision shadow and widescreen switches -----------------------

namespace fake {
bool have_vertices = false;    // pgxp_get_gte_sxy_checked answers
int32_t px[3], py[3];          // its answers, 16.16
bool have_area = false;        // pgxp_gte_nclip_precise answers
int64_t area = 0;
int reg_writes = 0;
uint32_t last_reg = 0, last_value = 0;
int stores = 0;
uint32_t store_addr = 0, store_reg = 0;
PgxpMvmvaRecord mvmva{};
uint32_t last_op = 0xFF;
int pushes = 0;
int32_t push_x[3], push_y[3];
uint32_t push_sz[3], push_sxy[3];
}  // namespace fake

void pgxp_gte_reg_written(uint32_t reg, uint32_t value) {
  fake::reg_writes++;
  fake::last_reg = reg;
  fake::last_value = value;
}
void pgxp_gte_op_end(uint32_t function) { fake::last_op = function; }
void pgxp_gte_mvmva(const PgxpMvmvaRecord* rec) { fake::mvmva = *rec; }
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t sz, uint32_t sxy) {
  const int i = fake::pushes++ % 3;
  fake::push_x[i] = x;
  fake::push_y[i] = y;
  fake::push_sz[i] = sz;
  fake::push_sxy[i] = sxy;
}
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
int pgxp_get_gte_sxy_checked(int i, uint32_t, int, int32_t* x, int32_t* y) {
  if (!fake::have_vertices) return 0;
  *x = fake::px[i];
  *y = fake::py[i];
  return 1;
}
int pgxp_get_gte_projection(int, uint32_t, float*) { return 0; }
void pgxp_store_gte_reg(uint32_t addr, uint32_t reg) {
  fake::stores++;
  fake::store_addr = addr;
  fake::store_reg = reg;
}
int pgxp_load_precise_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }


namespace {

uint32_t sxy(int x, int y) { return uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16); }

struct Nclip : ::testing::Test {
  CPUState ctx;
  void SetUp() override {
    std::memset(&ctx, 0, sizeof ctx);
    // Precise NCLIP signs serve widened culling: a positive margin turns them on.
    gpu_ws_set_precise_nclip(1);
    gpu_ws_set_margin_override(40);
    fake::have_vertices = false;
    fake::have_area = false;
    pgxp_set_culling(0);
    gte_nclip_exact_set_enabled(1);
    gte_nclip_stats_reset();
    gte_write_ctrl(&ctx, 26, 500);
    for (int i = 17; i <= 19; i++) gte_write_data(&ctx, uint32_t(i), 1000);
  }
  void TearDown() override {
    gte_geometry_correction_set(0);
    gpu_ws_set_margin_override(-1);
  }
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
  gpu_ws_set_precise_nclip(0);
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
  PgxpStats before;
  pgxp_get_stats(&before);
  for (const auto& c : cases) {
    fake::area = c.area;
    pgxp_set_culling(c.culling);
    EXPECT_EQ(nclip(sxy(0, 0), sxy(10, 0), sxy(0, 10)), c.mac0) << c.area;
  }
  PgxpStats after;
  pgxp_get_stats(&after);
  EXPECT_EQ(after.nclip_disagree - before.nclip_disagree, 4u);
}

TEST(ShadowHooks, ScreenRegisterWritesAndStores) {
  CPUState ctx;
  std::memset(&ctx, 0, sizeof ctx);
  fake::reg_writes = fake::stores = 0;
  gte_write_data(&ctx, 11, 5);
  EXPECT_EQ(fake::reg_writes, 0);
  for (uint32_t r = 12; r <= 15; r++) gte_write_data(&ctx, r, 0x100 + r);
  EXPECT_EQ(fake::reg_writes, 4);
  EXPECT_EQ(fake::last_reg, 15u);
  EXPECT_EQ(fake::last_value, 0x10Fu);

  gte_precision_store_word(&ctx, 0x80001000, 14);
  gte_precision_store_word(&ctx, 0x80001004, 9);
  EXPECT_EQ(fake::stores, 1);
  EXPECT_EQ(fake::store_addr, 0x80001000u);
  EXPECT_EQ(fake::store_reg, 14u);

  // The replay sandbox tells the shadow nothing.
  ASSERT_EQ(gte_replay_side_effects_begin(), 1);
  gte_write_data(&ctx, 14, 1);
  gte_precision_store_word(&ctx, 0x80001000, 14);
  gte_replay_side_effects_end();
  EXPECT_EQ(fake::reg_writes, 4);
  EXPECT_EQ(fake::stores, 1);
}

TEST(ShadowHooks, MvmvaRecordAndCommandEnd) {
  CPUState ctx;
  std::memset(&ctx, 0, sizeof ctx);
  gte_write_ctrl(&ctx, 8, 0x08001000);  // L11, L12
  gte_write_ctrl(&ctx, 21, 0x8000);     // RFC
  gte_write_data(&ctx, 0, 0x00100100);
  gte_write_data(&ctx, 1, 0x20);
  gte_execute(&ctx, 0x0400012 | (1u << 19) | (1u << 17) | (2u << 13));
  const PgxpMvmvaRecord& r = fake::mvmva;
  EXPECT_EQ(r.mx, 1);
  EXPECT_EQ(r.v, 0);
  EXPECT_EQ(r.cv, 2);
  EXPECT_EQ(r.shift, 12);
  EXPECT_EQ(r.matrix[0], 0x1000);
  EXPECT_EQ(r.matrix[1], 0x800);
  EXPECT_EQ(r.vector[0], 0x100);
  EXPECT_EQ(r.translation[0], int64_t(0x8000) << 12);  // FC handed over although unused
  EXPECT_EQ(r.mac[0], 8);  // (L12 * VY0) >> 12 only
  EXPECT_EQ(r.ir[0], 8);
  EXPECT_EQ(r.flag, 0x01000000u);  // bit 24 from the dropped first sum; no summary yet
  EXPECT_EQ(fake::last_op, 0x12u);
  gte_execute(&ctx, 0x1400006);
  EXPECT_EQ(fake::last_op, 0x06u);
}

TEST(ShadowHooks, RtptPushesEachVertexUnclamped) {
  CPUState ctx;
  std::memset(&ctx, 0, sizeof ctx);
  gte_write_ctrl(&ctx, 0, 0x1000);
  gte_write_ctrl(&ctx, 2, 0x1000);
  gte_write_ctrl(&ctx, 4, 0x1000);
  gte_write_ctrl(&ctx, 26, 1000);
  gte_write_data(&ctx, 0, 0x0014000A);  // (10, 20, 1000)
  gte_write_data(&ctx, 1, 1000);
  gte_write_data(&ctx, 2, 0x00000FA0);  // (4000, 0, 1000): beyond the screen edge
  gte_write_data(&ctx, 3, 1000);
  gte_write_data(&ctx, 4, 0xFFC40032);  // (50, -60, 2000)
  gte_write_data(&ctx, 5, 2000);
  fake::pushes = 0;
  gte_execute(&ctx, 0x0280030);
  ASSERT_EQ(fake::pushes, 3);
  EXPECT_EQ(fake::push_x[0], 10 << 16);
  EXPECT_EQ(fake::push_y[0], 20 << 16);
  EXPECT_EQ(fake::push_x[1], 4000 << 16);  // SX1 itself is clamped to 0x3FF
  EXPECT_EQ(fake::push_sxy[1], 0x000003FFu);
  EXPECT_EQ(fake::push_x[2], 25 << 16);
  EXPECT_EQ(fake::push_y[2], -30 * 65536);
  EXPECT_EQ(fake::push_sz[2], 2000u);
  EXPECT_EQ(fake::push_sxy[2], 0xFFE20019u);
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

// A BLEZ that would skip a polygon whose rounded area is 0 but whose precise
// sign is positive is not taken at an NCLIP branch site, counting a rescue;
// without a margin the guest's decision stands.
TEST_F(Nclip, NclipBranchSiteRescuesAPolygonWithAPositivePreciseSign) {
  precise(0, 1100 << 16, 0);
  precise(1, 1200 << 16, 100 << 16);
  precise(2, (1023 << 16) + 0x8000, 50 << 16);
  ASSERT_EQ(nclip(sxy(1023, 0), sxy(1023, 100), sxy(1023, 50)), 0);
  const uint32_t site = 0x80040000u, blez = 0x18400004u;  // BLEZ v0, +4
  ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(&site, &blez, 1), 1);
  EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
  EXPECT_EQ(psx_ws_nclip_branch(site, blez, 0, 1), 0);
  EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 1u);
  EXPECT_EQ(psx_ws_nclip_branch(site, blez + 1, 0, 1), 1) << "another word";
  gpu_ws_set_margin_override(0);
  EXPECT_EQ(psx_ws_nclip_branch(site, blez, 0, 1), 1);
  EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 1u);
  psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
}
