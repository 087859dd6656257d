// Native-wide drawing decisions: HUD shift by screen thirds and tags,
// radial masks, repeat-rectangle reveals, the projective-draw decision, and
// the backdrop side (values, x stores, quad stretch, classification, phase,
// sites and the event ring). 16:9 on a 320-wide display gives 53 extra
// columns per side.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/gte/widescreen/widescreen_internal.h"
#include "tests/gte/widescreen_fixture.h"

namespace {

constexpr uint32_t kNode = 0x80040000u;

struct WsNwDraw : ::testing::Test {
  CPUState ctx{};
  void SetUp() override {
    ws_test_boot_wide(&ctx, 2);
    gp0_cmd_source_addr = 0xFFFFFFFFu;
  }
  void TearDown() override {
    gpu_ws_set_nw_hud_corners(0);
    gpu_ws_set_nw_hud_tag_rects(0);
    gpu_ws_set_nw_left_hud_packet_range(0, 0);
    gpu_ws_set_nw_backdrop(0);
    gpu_ws_set_nw_phase_backdrop(0);
    gpu_ws_set_nw_flat_backdrop(0);
    gpu_ws_set_nw_textured_edges(0, 0);
    gpu_ws_set_auto_hooks(0, 0);
    g_ws_bd_margin = 0;
    g_dbg_mode = 0;
    ws_test_end_wide();
  }
};

const std::vector<uint32_t> kRect = {0x60FFFFFFu, 0x00100008u, 0x000A0028u};

TEST_F(WsNwDraw, GeometryGivesFiftyThreeColumns) {
  EXPECT_EQ(ws_disp_w(), 320);
  EXPECT_EQ(ws_nw_configured_offset(), 53);
  EXPECT_EQ(ws_nw_offset(), 53);
}

TEST_F(WsNwDraw, HudThirds) {
  EXPECT_EQ(ws_nw_hud_shift(10, 20), 0) << "corners off";
  gpu_ws_set_nw_hud_corners(1);
  // t = 3 (2 x + w) against 2W = 640 and 4W = 1280.
  struct Case {
    int x, w, shift;
  } cases[] = {{0, 20, -53}, {100, 13, -53}, {100, 14, 0}, {160, 0, 0}, {200, 26, 0}, {200, 27, 53}, {300, 20, 53}};
  for (const Case& c : cases) EXPECT_EQ(ws_nw_hud_shift(c.x, c.w), c.shift) << c.x << "," << c.w;
  // The vertex form shifts every x by the shift of the bounding span.
  int32_t xs[4] = {300, 310, 300, 310};
  ws_nw_hud_shift_vertices(xs, 4);
  EXPECT_EQ(xs[0], 353);
  EXPECT_EQ(xs[1], 363);
  // Outside native wide nothing moves.
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(ws_nw_hud_shift(0, 20), 0);
}

TEST_F(WsNwDraw, AnchorsRolesAndTheLeftHudRange) {
  ws_test_packet(kNode, kRect);
  ws_test_execute(kNode, kRect);
  // The left-HUD range takes the thirds rule without the corners switch.
  EXPECT_EQ(ws_nw_hud_shift(8, 40), 0);
  gpu_ws_set_nw_left_hud_packet_range(0x80040000u, 0x80040010u);
  EXPECT_EQ(ws_nw_hud_shift(8, 40), -53);
  gpu_ws_set_nw_left_hud_packet_range(0x80040008u, 0x80040010u);
  EXPECT_EQ(ws_nw_hud_shift(8, 40), 0) << "source outside the range";
  gpu_ws_set_nw_left_hud_packet_range(0x80040010u, 0x80040000u);
  EXPECT_EQ(ws_nw_hud_shift(8, 40), 0) << "empty range";

  // An explicit anchor moves by the offset's sign; anchor 0 stays.
  gpu_ws_tag_hud_prim(kNode, 0);
  EXPECT_EQ(ws_nw_hud_shift(8, 40), 0);
  gpu_ws_tag_hud_prim(kNode, 7);
  EXPECT_EQ(ws_nw_hud_shift(8, 40), 53);
  int32_t xs[2] = {8, 48};
  ws_nw_hud_shift_vertices(xs, 2);
  EXPECT_EQ(xs[0], 61);
  EXPECT_EQ(xs[1], 101);

  // A fresh role with an anchor wins over the explicit anchor; a world role
  // with anchor 0 falls through.
  gpu_ws_tag_hud_primitive(kNode, -1);
  EXPECT_EQ(ws_nw_hud_shift(8, 40), -53);
}

TEST_F(WsNwDraw, TaggedPrimitivesKeepPlaceUnlessTagRects) {
  gpu_ws_configure(16, 9, 0x80010000u, 0, 2);
  gpu_ws_set_nw_hud_corners(1);
  ws_test_packet(kNode, kRect);
  ctx.r[4] = kNode;
  psx_ws_sprite_tag(0, &ctx);
  ws_test_execute(kNode, kRect);
  ASSERT_TRUE(psx_ws_prim_is_tagged());
  EXPECT_EQ(ws_nw_hud_shift(8, 40), 0);
  gpu_ws_set_nw_hud_tag_rects(1);
  EXPECT_EQ(ws_nw_hud_shift(8, 40), -53);
  // With an anchor-tag address the vertex form moves nothing untagged-by-anchor.
  int32_t xs[2] = {8, 48};
  ws_nw_hud_shift_vertices(xs, 2);
  EXPECT_EQ(xs[0], 8);
}

const std::vector<uint32_t> kQuad = {0x28000000u, 0x00000000u, 0x0000013Fu, 0x00EF0000u, 0x00EF013Fu};

TEST_F(WsNwDraw, RadialMaskScales) {
  ws_test_packet(kNode, kQuad);
  struct Case {
    float scale;
    int changed;
  } cases[] = {{2.0f, 1}, {0.5f, 0}, {100.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  // The tagger refuses scales outside [1, 64]: such a packet is no radial
  // mask and answers 0 (each case on its own node).
  uint32_t node = kNode;
  for (const Case& c : cases) {
    node += 0x40;
    ws_test_packet(node, kQuad);
    gpu_ws_tag_radial_screen_mask_quad(node, c.scale);
    ws_test_execute(node, kQuad);
    int32_t x[4] = {0, 319, 0, 319}, y[4] = {0, 0, 239, 239};
    EXPECT_EQ(ws_nw_radial_mask_transform(x, y), c.changed) << c.scale;
    if (c.changed) {
      EXPECT_EQ(x[0], -160);
      EXPECT_EQ(x[1], 478);
      EXPECT_EQ(y[0], -120);
      EXPECT_EQ(y[3], 358);
    } else {
      EXPECT_EQ(x[0], 0);
      EXPECT_EQ(x[1], 319);
    }
  }
  // Untagged: 0.
  ws_test_execute(kNode + 0x100, kQuad);
  int32_t x[4] = {}, y[4] = {};
  EXPECT_EQ(ws_nw_radial_mask_transform(x, y), 0);
}

// With the background layers' host arena in use, a packet whose role marks
// it as world geometry is not moved, not even by the thirds rule.
TEST_F(WsNwDraw, WorldRoleStaysWhileLayersDrawThroughTheArena) {
  gpu_ws_set_nw_hud_corners(1);
  ws_test_packet(kNode, kRect);
  ws_test_execute(kNode, kRect);
  gpu_ws_tag_world_primitive(kNode, 1);
  struct Case {
    bool arena, source;
    int shift;
  } cases[] = {{false, true, -53}, {true, true, 0}, {true, false, -53}};
  for (const Case& c : cases) {
    gpu_ws_bg2d_set_host_arena(c.arena ? 0x80100000u : 0, c.arena ? 256 : 0);
    gp0_cmd_source_addr = c.source ? kNode + 4 : 0xFFFFFFFFu;
    EXPECT_EQ(ws_nw_hud_shift(8, 40), c.shift) << c.arena << c.source;
  }
  // A role with a HUD anchor still moves by its anchor.
  gpu_ws_tag_hud_primitive(kNode + 0x40, 1);
  ws_test_packet(kNode + 0x40, kRect);
  ws_test_execute(kNode + 0x40, kRect);
  EXPECT_EQ(ws_nw_hud_shift(8, 40), 53);
  gpu_ws_bg2d_set_host_arena(0, 0);
}

// A renderer table that records textured rectangles and projected triangles.
struct Recorded {
  std::vector<std::vector<int>> rects;
  std::vector<std::vector<double>> tris;
} g_rec;
void rec_rect(int x, int y, int w, int h, int u, int v, uint16_t, uint16_t, uint16_t) {
  g_rec.rects.push_back({x, y, w, h, u, v});
}
int rec_supported() { return 1; }
void rec_tri(const double* a, const double* b, const double* c, uint16_t page, uint16_t cx, uint16_t cy, int raw,
             int blend, int persp) {
  g_rec.tris.push_back({a[0], b[0], c[0], double(page), double(cx), double(cy), double(raw), double(blend),
                        double(persp)});
}

struct WsNwRecorded : WsNwDraw {
  GpuRenderBackend table{};
  void SetUp() override {
    WsNwDraw::SetUp();
    table = *gr_current();
    table.name = "recording";
    table.draw_textured_rect = rec_rect;
    gr_register_backend(kGrBackendOpenGl, &table);
    gr_set_backend(kGrBackendOpenGl);
    g_rec = Recorded{};
    static const WsProjectiveRenderer proj = {rec_supported, rec_tri};
    gpu_ws_set_projective_renderer(&proj);
    // The drawing area spans the display exactly.
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
  }
  void TearDown() override {
    gpu_ws_set_projective_renderer(nullptr);
    gr_set_backend(kGrBackendSoftware);
    gr_register_backend(kGrBackendOpenGl, nullptr);
    pgxp_set_projection_tracking(0);
    psx_mod_set_native_wide_projection_correction(0);
    WsNwDraw::TearDown();
  }
};

// A 16 x 8 textured rectangle at x 0, u 0.
const std::vector<uint32_t> kTexRect = {0x64808080u, 0x00000000u, 0x00000000u, 0x00080010u};

TEST_F(WsNwRecorded, RepeatRevealFillsBothStrips) {
  ws_test_packet(kNode, kTexRect);
  gpu_ws_tag_repeat_rect(kNode, 16);
  ws_test_execute(kNode, kTexRect);
  // Left strip [-53, 0): copies at -64 (cut to -53, u 11), -48, -32, -16;
  // right strip [320, 373): 320, 336, 352, 368 (cut to 5 wide).
  const int n = ws_repeat_textured_rect_reveal(0, 0, 16, 8, 0, 0, 0, 0x808080u);
  EXPECT_EQ(n, 8);
  ASSERT_EQ(g_rec.rects.size(), 8u);
  EXPECT_EQ(g_rec.rects[0], (std::vector<int>{-53, 0, 5, 8, 11, 0}));
  EXPECT_EQ(g_rec.rects[3], (std::vector<int>{-16, 0, 16, 8, 0, 0}));
  EXPECT_EQ(g_rec.rects[4], (std::vector<int>{320, 0, 16, 8, 0, 0}));
  EXPECT_EQ(g_rec.rects[7], (std::vector<int>{368, 0, 5, 8, 0, 0}));
}

TEST_F(WsNwRecorded, RepeatRevealPeriodsAndLimits) {
  ws_test_packet(kNode, kTexRect);
  for (int period : {0, 4097}) {
    gpu_ws_tag_repeat_rect(kNode, period);
    ws_test_execute(kNode + 0x200, kTexRect);
    EXPECT_EQ(ws_repeat_textured_rect_reveal(0, 0, 16, 8, 0, 0, 0, 0), 0) << period;
  }
  EXPECT_TRUE(g_rec.rects.empty());
  // One-pixel rectangle with period 1: 53 pieces each side (106 periods).
  const std::vector<uint32_t> tiny = {0x64808080u, 0x00000000u, 0x00000000u, 0x00080001u};
  ws_test_packet(kNode, tiny);
  gpu_ws_tag_repeat_rect(kNode, 1);
  ws_test_execute(kNode, tiny);
  EXPECT_EQ(ws_repeat_textured_rect_reveal(0, 0, 1, 8, 0, 0, 0, 0), 106);
  // Width limits: 257 columns or u + w past 256 draw nothing.
  EXPECT_EQ(ws_repeat_textured_rect_reveal(0, 0, 1, 8, 256, 0, 0, 0), 0);
}

TEST_F(WsNwRecorded, RepeatRevealCapsPeriodsAndPieces) {
  // 64 extra columns per side (an offset big enough for 128 one-pixel pieces).
  gpu_write_gp1(0x08000003u);  // 640 wide: 107 columns per side
  gpu_write_gp0(0xE4000000u | (239u << 10) | 639u);
  ASSERT_EQ(ws_nw_offset(), 107);
  const std::vector<uint32_t> tiny = {0x64808080u, 0x00000000u, 0x00000000u, 0x00080001u};
  ws_test_packet(kNode, tiny);
  gpu_ws_tag_repeat_rect(kNode, 1);
  ws_test_execute(kNode, tiny);
  // 214 periods would be needed: 127 are laid.
  EXPECT_EQ(ws_repeat_textured_rect_reveal(0, 0, 1, 8, 0, 0, 0, 0), 127);
  EXPECT_EQ(g_rec.rects.size(), 127u);
  EXPECT_EQ(g_rec.rects[106][0], -1) << "the whole left strip first";
  EXPECT_EQ(g_rec.rects.back()[0], 659) << "then 20 of the right strip";
}

// A textured flat triangle whose vertices carry projection records.
const std::vector<uint32_t> kTexTri = {0x24808080u, 0x00100010u, 0x00010000u, 0x00100020u, 0x00080000u,
                                       0x00200010u, 0x00000000u};

TEST_F(WsNwRecorded, ProjectiveDecisionTable) {
  ws_test_packet(kNode, kTexTri);
  ws_test_execute(kNode, kTexTri);
  // Without tracking and correction way (b) is closed.
  EXPECT_EQ(native_wide_projective_draw(), 0);
  pgxp_set_projection_tracking(1);
  psx_mod_set_native_wide_projection_correction(1);
  // No projection records: drawn the ordinary way.
  EXPECT_EQ(native_wide_projective_draw(), 0);
  EXPECT_TRUE(g_rec.tris.empty());
  // The software renderer never draws projectively.
  gr_set_backend(kGrBackendSoftware);
  EXPECT_EQ(native_wide_projective_draw(), 0);
  // An untextured polygon is never asked.
  gr_set_backend(kGrBackendOpenGl);
  const std::vector<uint32_t> flat = {0x20808080u, 0x00100010u, 0x00100020u, 0x00200010u};
  ws_test_execute(kNode, flat);
  EXPECT_EQ(native_wide_projective_draw(), 0);
  // Outside native wide way (b) is closed.
  ws_test_execute(kNode, kTexTri);
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(native_wide_projective_draw(), 0);
}

// Projection records for the vertex words of the packet at node a: each
// vertex is projected (its SXY pushed with the record) and stored by SWC2
// into its vertex word. rec[3] is the w below which a vertex needs the
// projective path.
void project_packet(uint32_t a, const std::vector<uint32_t>& words, int stride, float w, float need_below) {
  const int n = (words[0] >> 24) & 0x08 ? 4 : 3;
  for (int i = 0; i < n; i++) {
    const uint32_t index = 1 + uint32_t(i * stride), word = words[index];
    int x = 0, y = 0;
    parse_vertex(word, &x, &y);
    pgxp_gte_push_sxy(x << 16, y << 16, 100, word);
    pgxp_gte_set_projection(float(x) * w, float(y) * w, w, need_below);
    pgxp_store_gte_reg(a + 4 + 4 * index, 14);
  }
}

TEST_F(WsNwRecorded, ProjectiveDrawWithRecords) {
  pgxp_set_enabled(1);
  pgxp_invalidate_all();
  psx_mod_set_native_wide_projection_correction(1);
  ASSERT_EQ(pgxp_projection_tracking(), 1);
  gpu_write_gp0(0xE5000000u | (8u << 11) | 4u);  // drawing offset (4, 8)
  ws_test_packet(kNode, kTexTri);
  ws_test_execute(kNode, kTexTri);
  // Records that no vertex needs: the ordinary way.
  project_packet(kNode, kTexTri, 2, 2.0f, 1.0f);
  EXPECT_EQ(native_wide_projective_draw(), 0);
  EXPECT_TRUE(g_rec.tris.empty());
  // A w below the record's limit: the triangle goes the projective way,
  // its x the record's x plus the drawing offset times w.
  project_packet(kNode, kTexTri, 2, 2.0f, 4.0f);
  EXPECT_EQ(native_wide_projective_draw(), 1);
  ASSERT_EQ(g_rec.tris.size(), 1u);
  const std::vector<double> want = {16 * 2.0 + 4 * 2.0, 32 * 2.0 + 4 * 2.0, 16 * 2.0 + 4 * 2.0,
                                    8.0 /* page */,     16.0,              0.0,
                                    0.0 /* raw */,      -1.0 /* opaque */, 0.0};
  EXPECT_EQ(g_rec.tris[0], want);

  // A quad goes as 0-1-2 and 2-1-3; a clamped vertex x (-1024) alone
  // needs the projective path.
  const std::vector<uint32_t> quad = {0x2F808080u, 0x00100400u, 0x00010000u, 0x00100020u, 0x00080000u,
                                      0x00200010u, 0x00000000u, 0x00200020u, 0x00000000u};
  ws_test_packet(kNode + 0x100, quad);
  ws_test_execute(kNode + 0x100, quad);
  project_packet(kNode + 0x100, quad, 2, 1.0f, 0.5f);
  g_rec = Recorded{};
  EXPECT_EQ(native_wide_projective_draw(), 1);
  ASSERT_EQ(g_rec.tris.size(), 2u);
  EXPECT_EQ(g_rec.tris[0][0], -1024 + 4);
  EXPECT_EQ(g_rec.tris[1][0], 16 + 4) << "the second triangle starts at vertex 2";
  EXPECT_EQ(g_rec.tris[1][2], 32 + 4) << "and ends at vertex 3";
  EXPECT_EQ(g_rec.tris[0][6], 1.0) << "raw texture";
  EXPECT_EQ(g_rec.tris[0][7], 0.0) << "semi-transparent: the page's blend mode";

  // One vertex without its record: the ordinary way.
  psx_write_word(kNode + 0x100 + 4 + 4 * 5, 0x00200011u);
  gp0_cmd_buf[5] = 0x00200011u;
  EXPECT_EQ(native_wide_projective_draw(), 0);
  pgxp_set_enabled(0);
}

// ---- backdrops ------------------------------------------------------------------------

TEST_F(WsNwDraw, BackdropValueMargins) {
  gpu_ws_set_auto_hooks(0, 1);
  ASSERT_EQ(psx_ws_x_margin(), 53);
  ASSERT_EQ(psx_ws_backdrop_preload(), 1);
  struct Case {
    int margin, v, right, width, out;
  } cases[] = {{-2, 100, 1, 320, 153},   {-2, 100, 0, 320, 47},     {-2, 0x7FF0, 1, 320, 0x7FFF},
               {-2, 10, 0, -320, 0},      {-2, 100, 1, 0, 100},      {-1, 100, 1, 320, 0x7FFF},
               {-5, 100, 0, 320, 0},      {0, 100, 1, 320, 100},     {7, 100, 1, 320, 107},
               {7, 3, 0, 320, -4},        {-2, 100, 1, 160, 127}};
  for (const Case& c : cases) {
    g_ws_bd_margin = c.margin;
    EXPECT_EQ(psx_ws_backdrop_value(c.v, c.right, c.width), c.out) << c.margin << " " << c.v << " " << c.width;
  }
  // Off without auto backdrop.
  gpu_ws_set_auto_hooks(0, 0);
  g_ws_bd_margin = -1;
  EXPECT_EQ(psx_ws_backdrop_value(100, 1, 320), 100);
  gpu_ws_set_adaptive_backdrop_preload(1);
  EXPECT_EQ(g_ws_bd_margin, -2);
  gpu_ws_set_adaptive_backdrop_preload(0);
  EXPECT_EQ(g_ws_bd_margin, 0);
}

TEST_F(WsNwDraw, BackdropXStretchesAboutTheCentre) {
  EXPECT_EQ(psx_ws_backdrop_x(160), 160);
  EXPECT_EQ(psx_ws_backdrop_x(0), -53);
  EXPECT_EQ(psx_ws_backdrop_x(320), 373);
  EXPECT_EQ(psx_ws_backdrop_x(2), -50);
  gpu_ws_configure(4, 3, 0, 0, 0);
  EXPECT_EQ(psx_ws_backdrop_x(2), 2);
}

TEST_F(WsNwDraw, BackdropQuadStretch) {
  gpu_ws_set_nw_backdrop(1);
  int32_t x[4] = {2, 317, 2, 317}, y[4] = {10, 10, 210, 210};
  ws_nw_backdrop_stretch_quad(x, y);
  EXPECT_EQ(x[0], -50);
  EXPECT_EQ(x[1], 369);
  // 63 lines tall: left alone.
  int32_t x2[4] = {2, 317, 2, 317}, y2[4] = {10, 10, 73, 73};
  ws_nw_backdrop_stretch_quad(x2, y2);
  EXPECT_EQ(x2[0], 2);
  EXPECT_EQ(x2[1], 317);
  // A vertex away from the corners: left alone.
  int32_t x3[4] = {2, 317, 160, 317}, y3[4] = {10, 10, 210, 210};
  ws_nw_backdrop_stretch_quad(x3, y3);
  EXPECT_EQ(x3[0], 2);
  // Switch off: left alone.
  gpu_ws_set_nw_backdrop(0);
  int32_t x4[4] = {2, 317, 2, 317};
  ws_nw_backdrop_stretch_quad(x4, y);
  EXPECT_EQ(x4[0], 2);
}

TEST_F(WsNwDraw, PhaseBackdropEndsAtTheFirstShadedPolygon) {
  gpu_ws_set_nw_phase_backdrop(1);
  EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1);
  for (int frame = 0; frame < 2; frame++) {
    s_frame_count++;
    ws_test_execute(kNode, kRect);
    ws_bg_phase_note(kRect[0]);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << frame;
    ws_bg_phase_note(0x30000000u);
    ws_test_execute(kNode, kRect);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << frame;
  }
  // Without the phase switch an over phase answers 0, else the tag answer.
  gpu_ws_set_nw_phase_backdrop(0);
  s_frame_count++;
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
  EXPECT_EQ(gpu_ws_background_requires_full_composite(), 0);
}

TEST_F(WsNwDraw, TexturedEdgesDiagnosticsAndFlat) {
  gpu_ws_set_nw_textured_edges(1, 150);
  EXPECT_EQ(g_ws_tex_edge_pct, 150);
  ws_test_execute(kNode, kTexTri);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 2);
  ws_test_execute(kNode, kRect);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
  g_dbg_mode = 8;  // not textured
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  g_dbg_mode = 6;
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
  g_dbg_mode = 1;
  g_dbg_lo = 0x40000;
  g_dbg_hi = 0x40010;
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  g_dbg_mode = 0;
  gpu_ws_set_nw_flat_backdrop(1);
  EXPECT_EQ(gpu_ws_nw_flat_backdrop_enabled(), 1);
  EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1);
}

TEST_F(WsNwDraw, BackgroundTagsClassify) {
  const std::vector<uint32_t> opaque = {0x20808080u, 0x00100010u, 0x00100020u, 0x00200010u};
  ws_test_packet(kNode, opaque);
  gpu_ws_tag_background_prim(kNode);
  EXPECT_EQ(gpu_ws_background_stretch_active(), 1);
  ws_test_execute(kNode, opaque);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  // Another fingerprint: not backdrop.
  const std::vector<uint32_t> other = {0x20808081u, 0x00100010u, 0x00100020u, 0x00200010u};
  ws_test_execute(kNode, other);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
  WsBackdropDebug d{};
  ws_backdrop_debug(&d);
  EXPECT_EQ(d.tags.hit, 1u);
  EXPECT_EQ(d.tags.guard_mismatch, 1u);
  ws_backdrop_reset_tags();
  EXPECT_EQ(gpu_ws_background_stretch_active(), 0);
}

TEST_F(WsNwDraw, BackdropSitesKeepSixteen) {
  uint32_t sites[20];
  for (int i = 0; i < 20; i++) sites[i] = 0x80010000u + 4u * uint32_t(i);
  psx_ws_set_backdrop_sites(sites, 20);
  EXPECT_EQ(psx_ws_backdrop_site_count(), 16);
  EXPECT_EQ(psx_ws_is_backdrop_site(0x00010000u), 1);
  EXPECT_EQ(psx_ws_is_backdrop_site(0xA0010000u + 60), 1);
  EXPECT_EQ(psx_ws_is_backdrop_site(0x80010000u + 64), 0);
  psx_ws_set_backdrop_sites(nullptr, 5);
  EXPECT_EQ(psx_ws_backdrop_site_count(), 0);
}

TEST_F(WsNwDraw, BackdropRingAfterSixHundredNotes) {
  std::vector<char> buf(1 << 20);
  // Other tests may have noted records first: the sequence counts on.
  psx_ws_backdrop_ring_json(buf.data(), int(buf.size()));
  const unsigned seq0 = unsigned(std::strtoul(buf.data() + 7, nullptr, 10));
  for (int i = 0; i < 600; i++) psx_ws_backdrop_ring_note(uint32_t(i), 1, 320, i, i + 1, 0, 0, 0, 0, 0);
  const int n = psx_ws_backdrop_ring_json(buf.data(), int(buf.size()));
  const std::string s(buf.data(), size_t(n));
  const std::string head = "{\"seq\":" + std::to_string(seq0 + 600) + ",\"n\":512,\"ents\":[{\"f\":";
  EXPECT_EQ(s.rfind(head, 0), 0u) << s.substr(0, 80);
  EXPECT_LT(s.find("\"pc\":\"00000058\""), s.find("\"pc\":\"00000059\""));  // the 89th record first
  EXPECT_LT(s.find("\"pc\":\"00000058\""), size_t(120));
  EXPECT_EQ(s.find("\"pc\":\"00000057\""), std::string::npos);
  EXPECT_EQ(s.substr(s.size() - 2), "]}");
  // A small buffer stops early but stays closed.
  char small[300];
  const int m = psx_ws_backdrop_ring_json(small, sizeof small);
  EXPECT_LT(m, int(sizeof small));
  EXPECT_EQ(std::string(small, size_t(m)).substr(size_t(m) - 2), "]}");
}

}  // namespace

// ---- the software renderer's wide surfaces ----------------------------------------------------

namespace {

struct WsSwWide : WsNwDraw {
  void SetUp() override {
    WsNwDraw::SetUp();
    gr_set_backend(kGrBackendSoftware);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
    gpu_write_gp0(0xE5000000u);
    ws_nw_sync_target();
  }
  void TearDown() override {
    sw_wide_configure(0, 0);
    WsNwDraw::TearDown();
  }
  static uint32_t pixel(const std::vector<uint32_t>& img, int x, int y) { return img[size_t(y) * 426 + size_t(x)]; }
  static std::vector<uint32_t> read() {
    std::vector<uint32_t> img(426 * 240);
    EXPECT_EQ(gr_render_wide_display(img.data(), 426 * 4, 0, 0, 240), 426 * 240);
    return img;
  }
};

constexpr uint32_t kBlack = 0xFF000000u, kRed = 0xFFFF0000u;

TEST_F(WsSwWide, PrimitivesSpillIntoBothMargins) {
  ASSERT_TRUE(gr_wide_supported());
  ASSERT_EQ(sw_wide_current_base(), 0);
  // A red triangle from x -40 to 360: the 1x VRAM keeps the drawing area,
  // the surface gets both margins.
  gpu_write_gp0(0x200000FFu);
  gpu_write_gp0(0x0000FFD8u);  // (-40, 0)
  gpu_write_gp0(0x00000168u);  // (360, 0)
  gpu_write_gp0(0x00C800A0u);  // (160, 200)
  const std::vector<uint32_t> img = read();
  EXPECT_EQ(pixel(img, 53 - 30, 2), kRed);
  EXPECT_EQ(pixel(img, 53 + 350, 2), kRed);
  EXPECT_EQ(pixel(img, 53 + 160, 100), kRed) << "the centre";
  EXPECT_EQ(pixel(img, 2, 2), kBlack) << "left of the triangle";
  EXPECT_EQ(gr_vram_read(1023, 2) & 0x7FFF, 0u) << "the 1x VRAM does not wrap";
  EXPECT_GT(sw_wide_bytes(), size_t(426) * 512 * 2 - 1);
}

TEST_F(WsSwWide, ViewPadsNarrowTheBandAndMarginClears) {
  sw_wide_set_view(1, 0, 10, 10);
  gpu_write_gp0(0x600000FFu);  // flat rectangle over everything
  gpu_write_gp0(0x0000FF9Cu);  // (-100, 0)
  gpu_write_gp0(0x00100258u);  // 600 x 16
  std::vector<uint32_t> img = read();
  EXPECT_EQ(pixel(img, 9, 4), kBlack);
  EXPECT_EQ(pixel(img, 10, 4), kRed);
  EXPECT_EQ(pixel(img, 415, 4), kRed);
  EXPECT_EQ(pixel(img, 416, 4), kBlack);
  sw_wide_set_view(0, 0, 0, 0);
  // Margin clears touch the margins only, in the rows asked.
  sw_wide_clear_margins(0, 0, 8, 0x7C00, 3);
  img = read();
  EXPECT_EQ(pixel(img, 20, 4), 0xFF0000FFu);
  EXPECT_EQ(pixel(img, 400, 4), 0xFF0000FFu);
  EXPECT_EQ(pixel(img, 60, 4), kRed);
  EXPECT_EQ(pixel(img, 20, 12), kRed);
  // A whole-row clear and a fill over the whole buffer clear every column.
  sw_wide_clear(0, 0, 2, 0x7C00);
  gpu_write_gp0(0x02000000u);
  gpu_write_gp0(0x000A0000u);  // (0, 10)
  gpu_write_gp0(0x00020140u);  // 320 x 2
  img = read();
  EXPECT_EQ(pixel(img, 20, 1), 0xFF0000FFu);
  EXPECT_EQ(pixel(img, 60, 1), kRed) << "the centre is refreshed from VRAM";
  EXPECT_EQ(pixel(img, 5, 11), kBlack);
  EXPECT_EQ(pixel(img, 420, 11), kBlack);
  EXPECT_EQ(pixel(img, 20, 12), kRed);
}

TEST_F(WsSwWide, AFifthBufferHasNoSurface) {
  for (int base : {0, 320, 640, 960}) {
    sw_wide_set_target(base);
    EXPECT_EQ(sw_wide_current_base(), base);
  }
  sw_wide_set_target(100);
  EXPECT_EQ(sw_wide_current_base(), -1);
  sw_wide_set_target(640);
  EXPECT_EQ(sw_wide_current_base(), 640) << "a known buffer is still found";
  // A new width frees every surface.
  sw_wide_configure(500, 90);
  EXPECT_EQ(sw_wide_bytes(), 0u);
  EXPECT_EQ(sw_wide_current_base(), -1);
}

}  // namespace

namespace {

// MIPS words for the synthetic backdrop routine.
constexpr uint32_t I(uint32_t op, uint32_t rt, uint32_t rs, uint32_t imm) {
  return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
constexpr uint32_t R(uint32_t fn, uint32_t rd, uint32_t rs, uint32_t rt, uint32_t sa = 0) {
  return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
enum : uint32_t { t0 = 8, t1, t2, t3, t4, a0 = 4, a1 = 5 };

// camera x (the halfword at 0x1F800176) / 80, then two bounds added.
std::vector<uint32_t> backdrop_routine(uint32_t multiplier_lo, int32_t left, int32_t right) {
  return {I(0x0F, t0, 0, 0x1F80),
          I(0x21, t1, t0, 0x176),
          I(0x0F, t2, 0, 0x6666),
          I(0x0D, t2, t2, multiplier_lo),
          R(24, 0, t1, t2),
          0,
          R(16, t3, 0, 0),
          R(3, t4, 0, t3, 5),
          I(0x09, a0, t4, uint32_t(left)),
          I(0x09, a1, t4, uint32_t(right)),
          0x03E00008u,
          0};
}

TEST(WsBackdropKind, MultiplyByOneFifthOfTheCameraFindsBothEdges) {
  const std::vector<uint32_t> w = backdrop_routine(0x6667, -10, 330);
  int param = 0;
  EXPECT_EQ(psx_ws_backdrop_kind_at(w.data(), int(w.size()), 8, &param), 1);
  EXPECT_EQ(param, 340);
  EXPECT_EQ(psx_ws_backdrop_kind_at(w.data(), int(w.size()), 9, &param), 2);
  EXPECT_EQ(psx_ws_backdrop_kind_at(w.data(), int(w.size()), 7, &param), 0) << "the SRA itself";
  // Bounds in the other order swap the kinds.
  const std::vector<uint32_t> swapped = backdrop_routine(0x6667, 330, -10);
  EXPECT_EQ(psx_ws_backdrop_kind_at(swapped.data(), int(swapped.size()), 8, &param), 2);
  // Another constant, equal bounds, or a load from elsewhere: nothing.
  const std::vector<uint32_t> other = backdrop_routine(0x6666, -10, 330);
  EXPECT_EQ(psx_ws_backdrop_kind_at(other.data(), int(other.size()), 8, &param), 0);
  const std::vector<uint32_t> same = backdrop_routine(0x6667, 5, 5);
  EXPECT_EQ(psx_ws_backdrop_kind_at(same.data(), int(same.size()), 8, &param), 0);
  std::vector<uint32_t> elsewhere = w;
  elsewhere[1] = I(0x21, t1, t0, 0x178);
  EXPECT_EQ(psx_ws_backdrop_kind_at(elsewhere.data(), int(elsewhere.size()), 8, &param), 0);
  // A call between the camera load and the multiply ends the trace (t1 is
  // not saved across calls).
  std::vector<uint32_t> call = w;
  call.insert(call.begin() + 2, 0x0C000000u);
  EXPECT_EQ(psx_ws_backdrop_kind_at(call.data(), int(call.size()), 9, &param), 0);
}

}  // namespace
