// The precision shadow's GTE side and the GPU's vertex lookup: projected
// vertices in the SXY shadow FIFO, register writes of translated code, MVMVA
// resets, precise memory words, and the agreement, tolerance and fallback
// rules of the precise-vertex lookup.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/psx_cpu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"

namespace {

constexpr uint32_t kRtpt = 0x0280030;
constexpr int32_t fx(double v) { return int32_t(v * 65536.0); }
constexpr uint32_t sxy(int x, int y) { return uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16); }
constexpr uint32_t kMfc2T0Sxy2 = (0x12u << 26) | (8u << 16) | (14u << 11);
constexpr uint32_t kSwc2Sxy2 = (0x3Au << 26) | (14u << 16);

struct PgxpGte : ::testing::Test {
  CPUState ctx;
  void SetUp() override {
    std::memset(&ctx, 0, sizeof ctx);
    pgxp_set_enabled(1);
    pgxp_invalidate_all();
    pgxp_set_position_fallback(1);
    pgxp_set_tolerance(0.5f);
    gte_write_ctrl(&ctx, 0, 0x1000);  // identity rotation
    gte_write_ctrl(&ctx, 2, 0x1000);
    gte_write_ctrl(&ctx, 4, 0x1000);
    gte_write_ctrl(&ctx, 24, 160 << 16);  // OFX
    gte_write_ctrl(&ctx, 25, 120 << 16);  // OFY
    gte_write_ctrl(&ctx, 26, 200);        // H
  }
  void TearDown() override { gte_geometry_correction_set(0); }
  // A precise word in memory, through an SWC2 of SXY2.
  static void precise_word(uint32_t a, uint32_t word, int32_t x, int32_t y, uint32_t z) {
    pgxp_test_seed_gte_sxy(2, word, x, y, z, 1);
    psx_pgxp_cop2(nullptr, kSwc2Sxy2, word, a);
  }
  static PgxpStats stats() {
    PgxpStats s;
    pgxp_get_stats(&s);
    return s;
  }
};

TEST_F(PgxpGte, RtptFillsTheFifoAndSxyp) {
  const int16_t v[3][3] = {{-37, 11, 301}, {55, -80, 420}, {3, 7, 250}};
  for (int i = 0; i < 3; i++) {
    gte_write_data(&ctx, uint32_t(2 * i), uint32_t(uint16_t(v[i][0])) | (uint32_t(uint16_t(v[i][1])) << 16));
    gte_write_data(&ctx, uint32_t(2 * i + 1), uint32_t(uint16_t(v[i][2])));
  }
  const uint64_t produced = stats().produced;
  gte_execute(&ctx, kRtpt);
  EXPECT_EQ(stats().produced - produced, 3u);
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    uint32_t word = 0, z = 0;
    int32_t x = 0, y = 0;
    int valid = 0;
    pgxp_test_get_gte_sxy(i, &word, &x, &y, &z, &valid);
    const uint32_t plain = gte_read_data(&ctx, uint32_t(12 + i));
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(word, plain);
    EXPECT_EQ(x >> 16, int16_t(plain));
    EXPECT_EQ(y >> 16, int16_t(plain >> 16));
    EXPECT_EQ(z, gte_read_data(&ctx, uint32_t(17 + (i < 3 ? i : 2))));
  }
  // The sub-pixel part is kept: vertex 0 lies at 160 - 37 * 200 / 301 = 135.41...
  int32_t x0 = 0;
  pgxp_get_gte_sxy(0, &x0, nullptr);
  EXPECT_NEAR(x0 / 65536.0, 160.0 - 37.0 * 200.0 / 301.0, 1.0 / 256);
}

TEST_F(PgxpGte, SxypWriteOfTranslatedCodeLeavesAnInvalidHead) {
  pgxp_test_seed_gte_sxy(0, sxy(1, 1), fx(1.5), fx(1.5), 0, 1);
  pgxp_test_seed_gte_sxy(1, sxy(2, 2), fx(2.5), fx(2.5), 0, 1);
  pgxp_test_seed_gte_sxy(2, sxy(3, 3), fx(3.5), fx(3.5), 0, 1);
  gte_write_data(&ctx, 15, sxy(9, 9));
  int32_t x = 0;
  uint32_t word = 0;
  int valid = 0;
  pgxp_test_get_gte_sxy(0, &word, &x, nullptr, nullptr, &valid);
  EXPECT_EQ(word, sxy(2, 2));
  EXPECT_EQ(x, fx(2.5));
  pgxp_test_get_gte_sxy(1, &word, &x, nullptr, nullptr, &valid);
  EXPECT_EQ(word, sxy(3, 3));
  EXPECT_EQ(valid, 1);
  pgxp_test_get_gte_sxy(2, &word, nullptr, nullptr, nullptr, &valid);
  EXPECT_EQ(word, sxy(9, 9));
  EXPECT_EQ(valid, 0) << "the pushed head carries no precision";
  pgxp_test_get_gte_sxy(3, &word, nullptr, nullptr, nullptr, &valid);
  EXPECT_EQ(word, sxy(9, 9));
  EXPECT_EQ(valid, 0);
}

TEST_F(PgxpGte, MvmvaWithFarColourOrTheUndefinedMatrixClearsIrAndMac) {
  pgxp_set_cpu_mode(1);
  for (uint32_t cmd : {0x0012u | (1u << 19) | (2u << 13),    // MVMVA rotation, V0, FC
                       0x0012u | (1u << 19) | (3u << 17)}) {  // the undefined matrix, TR
    SCOPED_TRACE(cmd);
    // IR1 carries a shadow (moved in from a register).
    pgxp_test_seed_gte_sxy(2, 7, fx(7.25), 0, 0, 1);
    psx_pgxp_cop2(nullptr, kMfc2T0Sxy2, 7, 0);
    psx_pgxp_cop2(nullptr, (0x12u << 26) | (4u << 21) | (8u << 16) | (9u << 11), 7, 0);  // MTC2 t0, IR1
    int live = 0;
    uint32_t flags = 0;
    pgxp_debug_shadow(2, 9, &live, nullptr, &flags, nullptr, nullptr, nullptr);
    ASSERT_EQ(flags, 3u);
    gte_write_data(&ctx, 0, sxy(100, 200));
    gte_write_data(&ctx, 1, 300);
    gte_execute(&ctx, cmd);
    for (uint32_t r : {9u, 10u, 11u, 25u, 26u, 27u}) {
      uint32_t value = 0;
      pgxp_debug_shadow(2, r, &live, &value, &flags, nullptr, nullptr, nullptr);
      EXPECT_EQ(live, 1) << r;
      EXPECT_EQ(flags, 0u) << r;
      EXPECT_EQ(value, gte_read_data(&ctx, r)) << r;
    }
  }
}

TEST_F(PgxpGte, VertexLookupRules) {
  const uint32_t a = 0x80030000;
  // A shadow hit: the precise position and depth.
  precise_word(a, sxy(100, 50), fx(100.25), fx(50.5), 0x321);
  int32_t x = 0, y = 0;
  uint16_t z = 0;
  EXPECT_EQ(pgxp_get_precise_vertex(a, sxy(100, 50), 100, 50, &x, &y, &z), 2);
  EXPECT_EQ(x, fx(100.25));
  EXPECT_EQ(y, fx(50.5));
  EXPECT_EQ(z, 0x321);
  EXPECT_EQ(pgxp_probe_precise_vertex(a, sxy(100, 50), 100, 50), 2);
  // A halfword of 0x0400 is drawn at x = -1024: the shadow near +1024 disagrees.
  precise_word(a + 4, 0x0400, fx(1024.25), 0, 5);
  PgxpStats before = stats();
  EXPECT_EQ(pgxp_get_precise_vertex(a + 4, 0x0400, -1024, 0, &x, &y, &z), 0);
  EXPECT_EQ(x, -1024 * 65536);
  EXPECT_EQ(z, 0);
  EXPECT_EQ(stats().trunc_reject - before.trunc_reject, 1u);
  // Out of tolerance (0.9 pixel from the plain position), unless the test is off.
  precise_word(a + 8, sxy(10, 10), fx(10.9), fx(10.0), 4);
  before = stats();
  EXPECT_EQ(pgxp_get_precise_vertex(a + 8, sxy(10, 10), 10, 10, &x, &y, &z), 0);
  EXPECT_EQ(x, 10 * 65536);
  EXPECT_EQ(z, 4) << "the depth is still given";
  EXPECT_EQ(stats().tolerance_reject - before.tolerance_reject, 1u);
  EXPECT_EQ(stats().depth_only - before.depth_only, 1u);
  pgxp_set_tolerance(-1.0f);
  EXPECT_EQ(pgxp_get_precise_vertex(a + 8, sxy(10, 10), 10, 10, &x, &y, &z), 2);
  EXPECT_EQ(x, fx(10.9));
  // No shadow and no fallback: the plain position, native counted once.
  pgxp_set_position_fallback(0);
  before = stats();
  EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, sxy(3, 4), 3, 4, &x, &y, &z), 0);
  EXPECT_EQ(x, 3 * 65536);
  EXPECT_EQ(y, 4 * 65536);
  PgxpStats after = stats();
  EXPECT_EQ(after.native - before.native, 1u);
  EXPECT_EQ(after.lookups - before.lookups, 1u);
  // With the fallback, the geometry-correction table answers for the word.
  pgxp_set_position_fallback(1);
  gte_geometry_correction_set(1);
  gte_write_data(&ctx, 0, sxy(-37, 11));
  gte_write_data(&ctx, 1, 301);
  gte_execute(&ctx, 0x0180001);  // RTPS
  const uint32_t word = gte_read_data(&ctx, 14);
  before = stats();
  EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, word, int16_t(word), int16_t(word >> 16), &x, &y, &z), 1);
  EXPECT_EQ(x >> 16, int16_t(word));
  EXPECT_EQ(stats().fallback_hit - before.fallback_hit, 1u);
}

// The GPU looks up every polygon vertex where it fetched the word from, and
// notes each triangle with its precise positions (drawing offset included).
TEST_F(PgxpGte, GpuPolygonVerticesComeFromTheWordsTheyWereFetchedFrom) {
  gpu_init();
  const uint32_t packet = 0x80032000;
  const uint32_t v[3] = {sxy(10, 20), sxy(50, 20), sxy(10, 60)};
  precise_word(packet + 4, v[0], fx(10.5), fx(20.25), 100);
  precise_word(packet + 8, v[1], fx(50.25), fx(20.25), 100);
  // The third vertex word has no shadow: the plain position.
  gpu_write_gp0(0xE5000000u | (7u << 11) | 5u);  // drawing offset (5, 7)
  const PgxpStats before = stats();
  const uint64_t tris = pgxp_tri_ring(nullptr, nullptr);
  gpu_set_gp0_source(packet);
  gpu_write_gp0(0x20FFFFFFu);
  for (uint32_t w : v) gpu_write_gp0(w);
  const PgxpTriangleRecord* ring = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(pgxp_tri_ring(&ring, &n), tris + 1);
  const PgxpTriangleRecord& t = ring[tris % n];
  EXPECT_EQ(t.addr, packet);
  EXPECT_EQ(t.op, 0x20);
  EXPECT_EQ(t.kind[0], 2);
  EXPECT_EQ(t.kind[1], 2);
  EXPECT_EQ(t.kind[2], 0);
  EXPECT_EQ(t.x[0], fx(15.5));
  EXPECT_EQ(t.y[0], fx(27.25));
  EXPECT_EQ(t.x[2], fx(15));
  EXPECT_EQ(t.z[0], 100);
  EXPECT_EQ(stats().tri_mixed - before.tri_mixed, 1u);
  // A command not read from guest memory has no words to look up.
  gpu_write_gp0(0x20FFFFFFu);
  for (uint32_t w : v) gpu_write_gp0(w);
  EXPECT_EQ(ring[(tris + 1) % n].kind[0], 0);
  EXPECT_EQ(ring[(tris + 1) % n].addr, 0xFFFFFFFFu);
  EXPECT_EQ(stats().tri_native - before.tri_native, 1u);
}

TEST_F(PgxpGte, PreciseWordWithoutDepthStillGivesItsPosition) {
  const uint32_t a = 0x80031000;
  precise_word(a, sxy(20, 30), fx(20.75), fx(30.25), 0);
  int32_t x = 0, y = 0;
  uint16_t z = 7;
  const PgxpStats before = stats();
  EXPECT_EQ(pgxp_load_precise_word(a, sxy(20, 30), &x, &y, &z), 0);
  EXPECT_EQ(x, fx(20.75));
  EXPECT_EQ(y, fx(30.25));
  EXPECT_EQ(z, 0);
  EXPECT_EQ(stats().word.no_z - before.word.no_z, 1u);
  const PgxpWordMissRecord* ring = nullptr;
  uint32_t n = 0;
  const uint64_t next = pgxp_word_miss_ring(&ring, &n);
  ASSERT_GT(next, 0u);
  EXPECT_EQ(ring[(next - 1) % n].reason, 4);
  // With depth it is a hit; another value is a mismatch.
  precise_word(a, sxy(20, 30), fx(20.75), fx(30.25), 9);
  EXPECT_EQ(pgxp_load_precise_word(a, sxy(20, 30), &x, &y, &z), 1);
  EXPECT_EQ(z, 9);
  EXPECT_EQ(pgxp_load_precise_word(a, sxy(21, 30), &x, &y, &z), 0);
  EXPECT_EQ(ring[(pgxp_word_miss_ring(nullptr, nullptr) - 1) % n].reason, 2);
}

}  // namespace
