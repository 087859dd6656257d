// Depth reprojection on the EGL test context, on frame lists built by hand
// (commands, primitives, vertex tags and the camera fit set directly), so
// that each case controls exactly which depth class a piece gets and how
// the camera moved:
// - a camera pan of 20 px moves the scene 10 px at phase 0.5 and 5 px at
//   phase 0.75, on the 4:3 picture and on a native-wide one (kept whole,
//   the display's origin inside it);
// - with a partner, the frame nearer the phase is warped first and the
//   other fills only what the first left open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_frame_gen_internal.h"
#include "runtime/gpu/gl/gl_frame_gen_reproject.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "tests/gpu/gl_test_context.h"

namespace {

constexpr int kW = 320, kH = 240;
constexpr uint32_t kView0 = 0x1111, kView1 = 0x2222;
constexpr float kDepth = 1000, kDist = 300;
// Picture colours (RGBA8 read back as little-endian words).
constexpr uint32_t kBlack = 0x000000, kRed = 0x0000FF, kBlue = 0xFF0000, kGreen = 0x00FF00;

template <typename T>
void grow(T** p, uint32_t* cap, uint32_t need) {
  if (need <= *cap) return;
  uint32_t c = *cap ? *cap : 64;
  while (c < need) c *= 2;
  *p = static_cast<T*>(std::realloc(*p, size_t(c) * sizeof(T)));
  ASSERT_NE(*p, nullptr);
  *cap = c;
}

// One frame list, written straight into its slot: the display at (0, 0),
// 320 x 240, complete.
struct HandList {
  int slot;
  std::vector<FgVertexTag> tags;  // three per primitive

  FgCmdList& list() const { return s_fg_l[slot]; }
  void begin() {
    FgCmdList& l = list();
    l.used = 0;
    l.ncmd = 0;
    fg_prims_reset(&l.prims);
    l.complete = 1;
    l.wide = 0;
    l.disp[0] = 0, l.disp[1] = 0, l.disp[2] = kW, l.disp[3] = kH;
    l.wide_w = 0, l.wide_off = 0, l.scale = 1;
    tags.clear();
  }
  // Appends a command; with a primitive the command maps to it.
  void cmd(uint16_t op, const std::vector<uint32_t>& payload, const FgPrim* prim = nullptr,
           const FgVertexTag* tag3 = nullptr) {
    FgCmdList& l = list();
    const uint32_t bytes = uint32_t(4 * payload.size());
    uint64_t cap = l.cap;
    if (l.used + 8 + bytes > cap) {
      cap = std::max<uint64_t>(4096, 2 * (l.used + 8 + bytes));
      l.bytes = static_cast<uint8_t*>(std::realloc(l.bytes, size_t(cap)));
      ASSERT_NE(l.bytes, nullptr);
      l.cap = cap;
    }
    grow(&l.offs, &l.offs_cap, l.ncmd + 1);
    grow(&l.cmd_prim, &l.cmd_prim_cap, l.ncmd + 1);
    const uint32_t head = op;
    std::memcpy(l.bytes + l.used, &head, 4);
    std::memcpy(l.bytes + l.used + 4, &bytes, 4);
    if (bytes) std::memcpy(l.bytes + l.used + 8, payload.data(), bytes);
    l.offs[l.ncmd] = uint32_t(l.used);
    l.cmd_prim[l.ncmd] = -1;
    l.used += 8 + bytes;
    if (prim) {
      FgPrim p = *prim;
      p.cmd = l.ncmd;
      ASSERT_EQ(fg_prims_add(&l.prims, &p), 1);
      l.cmd_prim[l.ncmd] = int32_t(l.prims.count - 1);
      for (int k = 0; k < 3; k++) tags.push_back(tag3 ? tag3[k] : FgVertexTag{});
    }
    l.ncmd++;
  }
  // A triangle: vertex identities from `id` (0 untracked), in the view
  // named by `rect_hash`, with camera positions `kDepth` deep seen at
  // projection distance `dist` from the screen centre; tagged with `kind`
  // and `view` (kind 0: no tag).
  void tri(const float* xs, const float* ys, uint32_t id, uint32_t rect_hash, uint8_t kind, int8_t view,
           float dist = kDist) {
    FgPrim p{};
    p.rect_hash = rect_hash;
    p.bx0 = 0, p.by0 = 0, p.bx1 = kW - 1, p.by1 = kH - 1;
    FgVertexTag t[3] = {};
    for (int k = 0; k < 3; k++) {
      p.key[k] = id ? id + uint32_t(k) : 0;
      p.sx[k] = xs[k], p.sy[k] = ys[k];
      if (id) {
        p.cx[k] = (xs[k] - kW / 2) * kDepth / kDist;
        p.cy[k] = (ys[k] - kH / 2) * kDepth / kDist;
        p.cz[k] = kDepth;
        p.h[k] = dist;
      }
      t[k].kind = kind;
      t[k].view = view;
      t[k].px = p.cx[k], t[k].py = p.cy[k], t[k].pz = p.cz[k];
    }
    cmd(9, {uint32_t(xs[0]), uint32_t(ys[0]), uint32_t(xs[1]), uint32_t(ys[1]), uint32_t(xs[2]), uint32_t(ys[2]), 0},
        &p, t);
  }
  // Two triangles over [x0, x1) x [y0, y1).
  void quad(float x0, float y0, float x1, float y1, uint32_t id, uint32_t rect_hash, uint8_t kind, int8_t view,
            float dist = kDist) {
    const float ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1}, bx[3] = {x1, x1, x0}, by[3] = {y0, y1, y1};
    tri(ax, ay, id, rect_hash, kind, view, dist);
    tri(bx, by, id + 3, rect_hash, kind, view, dist);
  }
  // The vertex tags become the camera fit's (the source frame's).
  void install_tags() const {
    std::free(s_fg_verts);
    s_fg_verts = static_cast<FgVertexTag*>(std::malloc(std::max<size_t>(1, tags.size()) * sizeof(FgVertexTag)));
    ASSERT_NE(s_fg_verts, nullptr);
    if (!tags.empty()) std::memcpy(s_fg_verts, tags.data(), tags.size() * sizeof(FgVertexTag));
    s_fg_verts_cap = uint32_t(tags.size() / 3);
  }
};

// A fit of one or two views side by side (or one over the whole screen),
// the camera still or moved by t.
void set_fit(int views, float tx = 0) {
  s_fg_fit = FgCamFit{};
  s_fg_fit.ok = 1;
  s_fg_fit.views = views;
  for (int v = 0; v < views; v++) {
    FgCamView& c = s_fg_fit.view[v];
    c.id = v == 0 ? kView0 : kView1;
    c.valid = 1;
    c.x0 = views == 1 ? 0.0f : float(v * kW / 2);
    c.x1 = views == 1 ? float(kW) : float((v + 1) * kW / 2);
    c.y0 = 0, c.y1 = float(kH);
    c.q[0] = 1;
    c.t[0] = tx;
  }
}

struct GlFgReprojectCases : ::testing::Test {
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
  GLuint tex = 0, rb = 0, fbo = 0;
  HandList src{0, {}}, partner{1, {}};

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
    gpu_init();
    ASSERT_EQ(gl_test_renderer_start(vram.data(), 1), 1);
    s_fg_reproject = 1;
    ASSERT_EQ(rp_resources(), 1);
    ASSERT_TRUE(gl_alloc_target(1024, 512, &tex, &rb, &fbo));
    src.begin();
    partner.begin();
    s_fg_pb = src.slot;
    s_fg_pa = partner.slot;
    s_fg_newer = src.slot;
    s_fg_older = partner.slot;
  }
  void TearDown() override {
    p_glDeleteFramebuffers(1, &fbo);
    p_glDeleteTextures(1, &tex);
    p_glDeleteRenderbuffers(1, &rb);
    rp_free();
    gl_fg_release(1);
    s_fg_fit = FgCamFit{};
    s_fg_pa = s_fg_pb = -1;
    s_fg_reproject = 0;
    gl_renderer_release_context();
  }

  // Paints the renderer's surface (or another): one colour, a rectangle of another.
  static void paint(uint32_t back, int x0 = 0, int y0 = 0, int x1 = 0, int y1 = 0, uint32_t fore = 0,
                    GLuint surface = s_hr_fbo) {
    auto clear = [](uint32_t c) {
      p_glClearColor(float(c & 0xFF) / 255, float((c >> 8) & 0xFF) / 255, float((c >> 16) & 0xFF) / 255, 1);
      p_glClear(GL_COLOR_BUFFER_BIT);
    };
    p_glBindFramebuffer(GL_FRAMEBUFFER, surface);
    p_glDisable(GL_SCISSOR_TEST);
    clear(back);
    if (x1 > x0 && y1 > y0) {
      p_glEnable(GL_SCISSOR_TEST);
      p_glScissor(x0, y0, x1 - x0, y1 - y0);
      clear(fore);
      p_glDisable(GL_SCISSOR_TEST);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  // Keeps the painted picture as frame f's last scene.
  static void keep(const HandList& f) {
    const int d[4] = {0, 0, kW, kH};
    rp_snapshot(f.slot, d, 1);
    ASSERT_EQ(rp_holds(f.slot), 1);
  }
  // The resources made afresh, and both pictures kept: the source's `a`,
  // the partner's `b`.
  void remake(uint32_t a, uint32_t b) {
    rp_free();
    ASSERT_EQ(rp_resources(), 1);
    paint(b);
    keep(partner);
    paint(a);
    keep(src);
  }
  struct Picture {
    std::vector<uint32_t> px;
    int w;
  };
  // Reprojects the source (a new real frame each time: the depth is built
  // afresh) over w x 240 with the display's x at x_extra, and reads the
  // target's picture back.
  Picture run(double phase, bool with_partner, int w = kW, float x_extra = 0) {
    s_fg_flips++;
    EXPECT_EQ(fg_reproject(&src.list(), with_partner ? &partner.list() : nullptr, phase, fbo, 0, 0, w, kH, x_extra, 1),
              1);
    Picture p{std::vector<uint32_t>(size_t(w) * kH), w};
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glReadPixels(0, 0, w, kH, GL_RGBA, GL_UNSIGNED_BYTE, p.px.data());
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (uint32_t& c : p.px) c &= 0xFFFFFF;
    return p;
  }
  static uint32_t at(const Picture& p, int x, int y) { return p.px[size_t(y) * size_t(p.w) + size_t(x)]; }
};

TEST_F(GlFgReprojectCases, APanOfTwentyPixelsMovesTheSceneByThePhase) {
  // The whole screen is scene depth; the camera moved so that the scene
  // lands 20 px further right in the partner frame.
  src.quad(0, 0, kW, kH, 1, kView0, 1, 0);
  src.install_tags();
  set_fit(1, 20.0f * kDepth / kDist);
  paint(kBlack, 100, 0, 120, kH, kRed);
  keep(src);
  RpStats before{};
  rp_stats(&before);
  struct Case {
    double phase;
    int shift;
  } cases[] = {{1.0, 0}, {0.75, 5}, {0.5, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    const Picture px = run(c.phase, false);
    for (int y : {30, 120, 200}) {
      EXPECT_EQ(at(px, 100 + c.shift, y), kRed) << "the bar's left edge, moved";
      EXPECT_EQ(at(px, 119 + c.shift, y), kRed) << "its right edge";
      EXPECT_EQ(at(px, 99 + c.shift, y), kBlack);
      EXPECT_EQ(at(px, 120 + c.shift, y), kBlack);
    }
  }
  RpStats st{};
  rp_stats(&st);
  EXPECT_EQ(st.frames, before.frames + 3);
  EXPECT_EQ(st.fallback, before.fallback);
}

TEST_F(GlFgReprojectCases, AWidePictureIsKeptWholeAndWarpedAboutTheDisplaysCentre) {
  // A native-wide surface 400 wide with the display 40 in; the scene
  // reaches into both margins.
  gl_renderer_set_dual_raster(0);
  glb_wide_configure(400, 40);
  glb_wide_set_target(0);
  const GLuint wide = g_wide_cur;
  ASSERT_NE(wide, 0u);
  glb_wide_disable_target();
  src.quad(-40, 0, kW + 40, kH, 1, kView0, 1, 0);
  FgCmdList& l = src.list();
  l.wide = 1, l.wide_w = 400, l.wide_off = 40;
  src.install_tags();
  set_fit(1, 20.0f * kDepth / kDist);
  paint(kBlack, 0, 0, 0, 0, 0);  // the 4:3 surface shows nothing of it
  paint(kBlack, 140, 0, 160, kH, kRed, wide);
  keep(src);
  struct Case {
    double phase;
    int shift;
  } cases[] = {{1.0, 0}, {0.5, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    const Picture px = run(c.phase, false, 400, 40.0f);
    for (int y : {30, 200}) {
      EXPECT_EQ(at(px, 140 + c.shift, y), kRed) << "the bar, in wide coordinates";
      EXPECT_EQ(at(px, 159 + c.shift, y), kRed);
      EXPECT_EQ(at(px, 139 + c.shift, y), kBlack);
      EXPECT_EQ(at(px, 160 + c.shift, y), kBlack);
    }
  }
  glb_wide_configure(0, 0);
}

TEST_F(GlFgReprojectCases, ThePartnerFillsWhatTheFirstWarpLeftOpen) {
  // The source's left half is scene depth; its right half is tracked but
  // in a view without samples (kept, not warped). The partner's whole
  // screen is scene depth (vertices the source does not have, placed by
  // their drawing area's view).
  src.quad(0, 0, kW / 2, kH, 1, kView0, 1, 0);
  src.quad(kW / 2, 0, kW, kH, 101, kView1, 1, 1, 0);
  partner.quad(0, 0, kW, kH, 5001, kView0, 0, -1);
  src.install_tags();
  set_fit(2);
  s_fg_fit.view[0].x1 = float(kW);  // the left view's rectangle spans the screen
  remake(kBlue, kGreen);
  struct Case {
    double phase;
    uint32_t left, right;
  } cases[] = {
      {1.0, kBlue, kBlue},    // no partner: the kept half shows the source
      {0.7, kBlue, kGreen},   // the source first, the partner where it left open
      {0.3, kGreen, kGreen},  // the partner first (and the base copy)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    const Picture px = run(c.phase, true);
    EXPECT_EQ(at(px, 80, 120), c.left) << std::hex << at(px, 80, 120);
    EXPECT_EQ(at(px, 240, 120), c.right) << std::hex << at(px, 240, 120);
  }
}

}  // namespace
