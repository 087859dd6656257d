// VRAM coherence of the OpenGL renderer: the upload queue, the coherence
// ring and present-dirty grid, copies against the software copy, the 24-bit
// display policy, reads under dual raster, mask stencil rebuilds and the
// 24-bit present hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_depth24_hold.h"
#include "runtime/gpu/sw_renderer.h"
#include "tests/gpu/gl_test_context.h"

namespace {

constexpr int kW = 1024;

struct Rect {
  int x0, y0, x1, y1;
};

std::vector<Rect> queued() {
  std::vector<Rect> out;
  for (int i = 0; i < s_up_nrects; i++) out.push_back({s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1});
  return out;
}

bool operator==(const Rect& a, const Rect& b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1; }

TEST(GlQueue, MergesAndTheSeventeenthRectangle) {
  // Without GL drawing (no context yet in this case).
  gl_renderer_release_context();
  struct Case {
    Rect first, second;
    std::vector<Rect> expect;
  };
  const Case cases[] = {
      {{10, 10, 20, 20}, {12, 12, 15, 15}, {{10, 10, 20, 20}}},   // inside: nothing added
      {{12, 12, 15, 15}, {10, 10, 20, 20}, {{10, 10, 20, 20}}},   // contains: replaces
      {{0, 5, 9, 7}, {10, 5, 19, 7}, {{0, 5, 19, 7}}},            // same rows, touching
      {{0, 5, 9, 7}, {11, 5, 19, 7}, {{0, 5, 9, 7}, {11, 5, 19, 7}}},  // a gap: two entries
      {{4, 0, 8, 3}, {4, 4, 8, 9}, {{4, 0, 8, 9}}},               // same columns, touching
      {{1000, 500, 1100, 600}, {0, 0, 0, 0}, {{1000, 500, 1023, 511}, {0, 0, 0, 0}}},  // clamped
  };
  for (const Case& c : cases) {
    s_up_nrects = 0;
    up_add(c.first.x0, c.first.y0, c.first.x1, c.first.y1);
    up_add(c.second.x0, c.second.y0, c.second.x1, c.second.y1);
    EXPECT_EQ(queued(), c.expect) << c.first.x0 << "," << c.second.x0;
  }
  // Without GL drawing the 17th unmergeable rectangle folds all into one.
  s_up_nrects = 0;
  for (int i = 0; i < 17; i++) up_add(i * 10, 0, i * 10 + 1, 1);
  EXPECT_EQ(queued(), (std::vector<Rect>{{0, 0, 161, 1}}));
  // A transfer at x 1000 of width 100 wraps to column 0.
  s_up_nrects = 0;
  up_add_transfer(1000, 10, 100, 2);
  EXPECT_EQ(queued(), (std::vector<Rect>{{1000, 10, 1023, 11}, {0, 10, 75, 11}}));
  s_up_nrects = 0;
  up_add_transfer(1000, 510, 100, 4);
  EXPECT_EQ(queued(), (std::vector<Rect>{{1000, 510, 1023, 511}, {0, 510, 75, 511}, {1000, 0, 1023, 1}, {0, 0, 75, 1}}));
  s_up_nrects = 0;

  // With GL drawing the sixteen are uploaded first.
  std::string why;
  ASSERT_TRUE(gl_test_context_make(&why)) << why;
  std::vector<uint16_t> vram(kW * 512, 0);
  GL_BACKEND.set_scale(1);
  GL_BACKEND.init(vram.data());
  ASSERT_EQ(gl_renderer_init_on_context(gl_test_lookup), 1);
  flush_cpu_upload();
  const uint64_t before = gl_renderer_coh_total();
  for (int i = 0; i < 17; i++) up_add(i * 10, 0, i * 10 + 1, 1);
  EXPECT_EQ(queued(), (std::vector<Rect>{{160, 0, 161, 1}}));
  EXPECT_EQ(gl_renderer_coh_total(), before + 16);  // one "flush" event per rectangle
  gl_renderer_release_context();
}

TEST(GlRing, EventsStayReadableFor65536AndMarkThePresentGrid) {
  const uint64_t start = gl_renderer_coh_total();
  for (int i = 0; i < 65537; i++) coh_record(kCohPack, i & 1023, 0, i & 1023, 0);
  const uint64_t total = gl_renderer_coh_total();
  CohEvent e{};
  EXPECT_EQ(gl_renderer_coh_get(total - 65537, &e), 0);
  ASSERT_EQ(gl_renderer_coh_get(total - 65536, &e), 1);
  EXPECT_EQ(e.kind, kCohPack);
  EXPECT_EQ(e.x0, static_cast<int>((start + 1 - start) & 1023));
  EXPECT_EQ(gl_renderer_coh_get(total, &e), 0);

  for (uint64_t& m : s_present_dirty) m = 0;
  for (int kind : {kCohCopySrc, kCohPack, kCohEnsure, kCohPresent}) coh_record(kind, 0, 0, 1023, 511);
  for (uint64_t m : s_present_dirty) EXPECT_EQ(m, 0u);
  const uint64_t marks = s_probe_dirty_marks;
  coh_record(kCohDraw, 1020, 20, 2000, 40);
  EXPECT_EQ(s_probe_dirty_marks, marks + 1);
  EXPECT_EQ(s_present_dirty[0], 0u);
  EXPECT_EQ(s_present_dirty[1], 1ull << 63);
  EXPECT_EQ(s_present_dirty[2], 1ull << 63);
  EXPECT_EQ(s_present_dirty[3], 0u);
}

class GlVram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
    vram_.assign(kW * 512, 0);
    gpu_init();
    gpu_write_gp1(0);
    ASSERT_EQ(gl_test_renderer_start(vram_.data(), scale()), scale());
  }
  void TearDown() override {
    gpu_write_gp1(0);
    gl_renderer_set_dual_raster(1);
    gl_renderer_release_context();
    sw_set_mask_bits(0, 0);
  }
  virtual int scale() { return 1; }

 public:
  // The CPU VRAM read through the backend (a read-back when GL holds newer
  // pixels).
  std::vector<uint16_t> read_all() {
    std::vector<uint16_t> out(kW * 512);
    GL_BACKEND.vram_transfer_out(0, 0, 1024, 512, out.data());
    return out;
  }
  std::vector<uint16_t> vram_;
};

// A pattern with and without mask bits.
uint16_t pattern(int x, int y) {
  uint16_t v = static_cast<uint16_t>((x * 7 + y * 13) & 0x7FFF);
  if (((x / 3) + y) % 5 == 0) v |= 0x8000;
  return v ? v : 1;
}

TEST_F(GlVram, CopiesMatchTheSoftwareCopyIncludingMaskRulesAndWrapping) {
  std::vector<uint16_t> ref(kW * 512);
  for (int y = 0; y < 512; y++)
    for (int x = 0; x < kW; x++) ref[y * kW + x] = pattern(x, y);
  struct Case {
    int sx, sy, dx, dy, w, h, set, check;
  };
  const Case cases[] = {
      {10, 10, 11, 10, 40, 8, 0, 0},     // one pixel to the right: the shifted source
      {100, 50, 200, 50, 30, 20, 0, 1},  // check-mask: set destination pixels stay
      {100, 50, 300, 60, 30, 20, 1, 0},  // set-mask: every copied pixel gets bit 15
      {1000, 20, 0, 100, 100, 10, 0, 0},  // source wraps at x 1024
      {50, 505, 1000, 500, 40, 12, 0, 0},  // destination wraps at both edges
  };
  for (const Case& c : cases) {
    vram_ = ref;
    gl_renderer_load_vram(vram_.data());
    std::vector<uint16_t> sw = ref;
    sw_renderer_rebind_vram(sw.data());
    sw_set_mask_bits(c.set, c.check);
    sw_copy_rect(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    sw_renderer_rebind_vram(vram_.data());
    GL_BACKEND.set_mask_bits(c.set, c.check);
    const uint64_t ev = gl_renderer_coh_total();
    GL_BACKEND.copy_rect(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    CohEvent e{};
    ASSERT_TRUE(gl_renderer_coh_get(gl_renderer_coh_total() - 1, &e));
    EXPECT_EQ(e.kind, kCohCopy);
    EXPECT_GT(gl_renderer_coh_total(), ev);
    GL_BACKEND.set_mask_bits(0, 0);
    const std::vector<uint16_t> gl = read_all();
    int diff = 0;
    for (int i = 0; i < kW * 512; i++) diff += gl[i] != sw[i];
    EXPECT_EQ(diff, 0) << "copy from " << c.sx << "," << c.sy << " to " << c.dx << "," << c.dy;
  }
}

TEST_F(GlVram, MovieFramesOnA24BitBandAreNotUploadedButAWholeVramTransferIs) {
  gpu_write_gp1(0x08000011u);  // 320 wide, 24-bit
  gpu_write_gp1(0x05000000u);  // display at 0, 0
  ASSERT_TRUE(gpu_display_is_depth24());
  std::vector<uint16_t> frame(480 * 240, 0x1234);
  GL_BACKEND.vram_transfer_in(0, 0, 480, 240, frame.data());
  EXPECT_EQ(s_depth24_skip_up, 1);
  EXPECT_EQ(s_up_nrects, 0);
  EXPECT_TRUE(s_d24_skip_fb.active);
  EXPECT_EQ(s_d24_skip_fb.x1, 479);
  EXPECT_EQ(vram_[100 * kW + 100], 0x1234);  // the CPU VRAM has it
  // A small transfer elsewhere is queued as usual.
  GL_BACKEND.vram_transfer_in(600, 300, 16, 16, frame.data());
  EXPECT_EQ(s_up_nrects, 1);
  std::vector<uint16_t> all(kW * 512, 0x0421);
  GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, all.data());
  EXPECT_EQ(s_up_nrects, 1);
  EXPECT_EQ(s_up_rects[0].x1, 1023);
  // The band was cleared and holds only the display's scan-out again.
  EXPECT_EQ(s_d24_skip_fb.x0, 0);
  EXPECT_EQ(s_d24_skip_fb.x1, 479);
  // Leaving 24-bit mode: the queue reaches the surface and every cached
  // presentation is stale.
  for (uint64_t& m : s_present_dirty) m = 0;
  gpu_write_gp1(0x08000001u);
  EXPECT_EQ(GL_BACKEND.vram_read(5, 5), 0x0421);
  EXPECT_EQ(s_depth24_skip_up, 0);
  EXPECT_EQ(s_present_dirty[7], ~0ull);
}

// In window mode the band's clear on leaving 24-bit mode reaches the windows
// too, and the packed words outside the band keep what was drawn there.
TEST_F(GlVram, InWindowModeTheBandClearKeepsThePackedWordsBesideIt) {
  gl_renderer_release_context();
  gl_renderer_set_hires_window(1, 4, 0, 0);
  ASSERT_EQ(gl_test_renderer_start(vram_.data(), 4), 4);
  ASSERT_NE(hiw_ensure(0, 512), nullptr);
  GL_BACKEND.fill_rect(600, 300, 16, 16, 0x03E0);
  EXPECT_EQ(read_all()[304 * kW + 604], 0x03E0);
  // The 1x words after a pack (reads take the surface's own words and
  // leave the pack for when something samples them).
  auto raw_word = [](int x, int y) {
    pack_flush();
    uint16_t w = 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
    p_glReadPixels(x, y, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &w);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return w;
  };
  ASSERT_EQ(raw_word(604, 304), 0x03E0);
  gpu_write_gp1(0x08000011u);  // 320 wide, 24-bit
  gpu_write_gp1(0x05000000u);
  std::vector<uint16_t> frame(480 * 240, 0x1234);
  GL_BACKEND.vram_transfer_in(0, 0, 480, 240, frame.data());
  ASSERT_EQ(s_depth24_skip_up, 1);
  gpu_write_gp1(0x08000001u);  // leaving 24-bit mode: the next read clears the band
  GL_BACKEND.vram_read(5, 5);
  EXPECT_EQ(s_depth24_skip_up, 0);
  EXPECT_EQ(raw_word(604, 304), 0x03E0);
  EXPECT_EQ(read_all()[304 * kW + 604], 0x03E0);
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  gl_renderer_set_hires_window(-1, 1, 0, 0);
}

TEST_F(GlVram, UnderDualRasterReadsNeverReadGlPixels) {
  gl_renderer_set_dual_raster(1);
  GL_BACKEND.draw_flat_rect(0, 0, 16, 16, 0x7C00);
  gl_renderer_flush_batches();
  EXPECT_EQ(vram_[4 * kW + 4], 0x7C00);
  vram_[4 * kW + 4] = 0x0001;  // only the CPU VRAM knows this
  const uint64_t events = gl_renderer_coh_total();
  EXPECT_EQ(GL_BACKEND.vram_read(4, 4), 0x0001);
  EXPECT_EQ(s_gpu_dirty, 0);
  CohEvent e{};
  for (uint64_t i = events; i < gl_renderer_coh_total(); i++) {
    ASSERT_TRUE(gl_renderer_coh_get(i, &e));
    EXPECT_NE(e.kind, kCohEnsure);
  }
}

TEST_F(GlVram, TexturedDrawsSampleWhatTheSurfaceDrewAndPackOnlyWhenTheyMust) {
  constexpr uint16_t kPage15 = 10 | (2 << 7);  // 15-bit texels at x 640
  auto packs_since = [](uint64_t from) {
    int n = 0;
    CohEvent e{};
    for (uint64_t i = from; i < gl_renderer_coh_total(); i++) n += gl_renderer_coh_get(i, &e) && e.kind == kCohPack;
    return n;
  };
  // Drawn into the page where a later rectangle samples: packed first.
  GL_BACKEND.draw_flat_rect(640, 0, 8, 8, 0x7C1F);
  uint64_t from = gl_renderer_coh_total();
  GL_BACKEND.draw_textured_rect(0, 0, 8, 8, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(packs_since(from), 1);
  EXPECT_EQ(GL_BACKEND.vram_read(3, 3), 0x7C1F);
  // Drawn into the page outside the texels the next rectangle takes.
  GL_BACKEND.draw_flat_rect(700, 100, 8, 8, 0x03E0);
  from = gl_renderer_coh_total();
  GL_BACKEND.draw_textured_rect(20, 0, 8, 8, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(packs_since(from), 0);
  EXPECT_EQ(GL_BACKEND.vram_read(23, 3), 0x7C1F);

  // A triangle whose box covers the texels but whose pixels miss them (the
  // texels at 640..647 x 40..47, the triangle in the box's far corner).
  GL_BACKEND.draw_flat_triangle(690, 30, 690, 60, 630, 60, 0x001F);
  from = gl_renderer_coh_total();
  GL_BACKEND.draw_textured_rect(0, 40, 8, 8, 0, 40, 0, 0, kPage15);
  EXPECT_EQ(packs_since(from), 0);
  // More boxes than the list keeps, none near the next texels: the grid
  // alone still knows them apart; one more box into them packs.
  for (int i = 0; i < 300; i++) GL_BACKEND.draw_flat_rect(720 + (i % 30) * 8, 300 + (i / 30) * 8, 4, 4, 0x0010);
  from = gl_renderer_coh_total();
  GL_BACKEND.draw_textured_rect(0, 80, 8, 8, 0, 100, 0, 0, kPage15);
  EXPECT_EQ(packs_since(from), 0);
  GL_BACKEND.draw_flat_rect(642, 102, 2, 2, 0x7FFF);
  from = gl_renderer_coh_total();
  GL_BACKEND.draw_textured_rect(0, 80, 8, 8, 0, 100, 0, 0, kPage15);
  EXPECT_EQ(packs_since(from), 1);
  EXPECT_EQ(GL_BACKEND.vram_read(2, 82), 0x7FFF);

  // A draw packs only the words it reads, in whole 4 x 4 cells; the rest of
  // what was drawn packs when a read needs it.
  GL_BACKEND.draw_flat_rect(640, 200, 64, 64, 0x1234);
  from = gl_renderer_coh_total();
  GL_BACKEND.draw_textured_rect(0, 120, 6, 6, 1, 201, 0, 0, kPage15);
  ASSERT_EQ(packs_since(from), 1);
  CohEvent e{};
  for (uint64_t i = from; i < gl_renderer_coh_total(); i++)
    if (gl_renderer_coh_get(i, &e) && e.kind == kCohPack) break;
  EXPECT_EQ(e.x0, 640);
  EXPECT_EQ(e.y0, 200);
  EXPECT_EQ(e.x1, 647);
  EXPECT_EQ(e.y1, 207);
  from = gl_renderer_coh_total();
  GL_BACKEND.draw_textured_rect(0, 130, 6, 6, 2, 202, 0, 0, kPage15);
  EXPECT_EQ(packs_since(from), 0);
  GL_BACKEND.draw_textured_rect(10, 120, 6, 6, 40, 240, 0, 0, kPage15);
  EXPECT_EQ(packs_since(from), 1);
  EXPECT_EQ(GL_BACKEND.vram_read(2, 121), 0x1234);
  EXPECT_EQ(GL_BACKEND.vram_read(12, 121), 0x1234);
  EXPECT_EQ(GL_BACKEND.vram_read(700, 260), 0x1234);
}

int packs_since(uint64_t from) {
  int n = 0;
  CohEvent e{};
  for (uint64_t i = from; i < gl_renderer_coh_total(); i++) n += gl_renderer_coh_get(i, &e) && e.kind == kCohPack;
  return n;
}

// Whether the 8 x 8 rectangle drawn at (x, y) shows the page's words at
// 640, py as the surface holds them now.
void expect_copy_of_page(const std::vector<uint16_t>& v, int x, int y, int py, const char* what) {
  for (int j = 0; j < 8; j++)
    for (int i = 0; i < 8; i++)
      ASSERT_EQ(v[(y + j) * kW + x + i], v[(py + j) * kW + 640 + i]) << what << " at " << i << "," << j;
}

TEST_F(GlVram, DrawsOverWordsTheSoftwareRendererAlsoDrawsTakePatchesInsteadOfPacks) {
  constexpr uint16_t kPage15 = 10 | (2 << 7);
  GL_BACKEND.draw_flat_rect(640, 0, 8, 8, 0x7C1F);
  uint64_t from = gl_renderer_coh_total();
  const uint64_t made = gl_renderer_patch_count();
  // The first draw over drawn words packs them, into the CPU VRAM too.
  GL_BACKEND.draw_textured_rect(0, 0, 8, 8, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(packs_since(from), 1);
  // From then on what is drawn there is drawn into the CPU VRAM as well,
  // and the draws sampling it take a patch each time it changed: one patch
  // serves both rectangles after a write.
  const uint16_t colours[4] = {0x03E0, 0x001F, 0x7FFF, 0x1234};
  from = gl_renderer_coh_total();
  for (int i = 0; i < 4; i++) {
    GL_BACKEND.draw_flat_rect(640 + (i & 1) * 4, (i >> 1) * 4, 4, 4, colours[i]);
    GL_BACKEND.draw_textured_rect(16 * (i + 1), 0, 8, 8, 0, 0, 0, 0, kPage15);
    GL_BACKEND.draw_textured_rect(16 * (i + 1), 16, 8, 8, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(gl_renderer_patch_count(), made + i + 1);
  }
  EXPECT_EQ(packs_since(from), 0);
  const std::vector<uint16_t> v = read_all();
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 8; j++)
      for (int k = 0; k < 8; k++) {
        // The page after write i: the quarters written so far in their
        // colours, the rest as first drawn.
        const int q = (k >= 4) | (j >= 4) << 1;
        const uint16_t want = q <= i ? colours[q] : 0x7C1F;
        ASSERT_EQ(v[j * kW + 16 * (i + 1) + k], want) << i << ": " << k << "," << j;
        ASSERT_EQ(v[(16 + j) * kW + 16 * (i + 1) + k], want) << i << ": " << k << "," << j;
      }

  // 4-bit texels whose palette was drawn too: page at x 704 (16 words a
  // row here), palette row at 704, 40.
  constexpr uint16_t kPage4 = 11;
  for (int k = 0; k < 16; k++) GL_BACKEND.draw_flat_rect(704 + k, 40, 1, 1, static_cast<uint16_t>(0x0421 * (k + 1)));
  GL_BACKEND.draw_flat_rect(704, 0, 4, 8, 0x3210);
  GL_BACKEND.draw_textured_rect(100, 0, 16, 8, 0, 0, 704, 40, kPage4);
  GL_BACKEND.draw_flat_rect(704, 0, 4, 8, 0x7654);
  GL_BACKEND.draw_flat_rect(704 + 15, 40, 1, 1, 0x7C00);
  // A redrawn palette reaches a draw at its address after a CLUT cache
  // flush (else the cache serves the entries it loaded).
  GL_BACKEND.clut_cache(kGrClutFlush, nullptr);
  from = gl_renderer_coh_total();
  const uint64_t before = gl_renderer_patch_count();
  GL_BACKEND.draw_textured_rect(100, 16, 16, 8, 0, 0, 704, 40, kPage4);
  EXPECT_EQ(packs_since(from), 0);
  EXPECT_EQ(gl_renderer_patch_count(), before + 1);
  // Texel indices 4, 5, 6, 7 over and over; entry 7 is the one redrawn.
  const uint16_t want[4] = {0x0421 * 5, 0x0421 * 6, 0x0421 * 7, 0x0421 * 8};
  for (int k = 0; k < 16; k++) EXPECT_EQ(GL_BACKEND.vram_read(100 + k, 18), want[k & 3]) << k;
  GL_BACKEND.draw_flat_rect(704 + 7, 40, 1, 1, 0x7C00);
  GL_BACKEND.draw_textured_rect(100, 32, 16, 8, 0, 0, 704, 40, kPage4);
  EXPECT_EQ(GL_BACKEND.vram_read(103, 34), 0x0421 * 8) << "the cached entry";
  GL_BACKEND.clut_cache(kGrClutFlush, nullptr);
  GL_BACKEND.draw_textured_rect(100, 48, 16, 8, 0, 0, 704, 40, kPage4);
  EXPECT_EQ(GL_BACKEND.vram_read(103, 50), 0x7C00);
}

TEST_F(GlVram, WritesTheSoftwareRendererDoesNotDrawEndTheWordsItKeeps) {
  constexpr uint16_t kPage15 = 10 | (2 << 7);
  std::vector<uint16_t> block(64);
  for (int i = 0; i < 64; i++) block[i] = static_cast<uint16_t>(0x0100 + i * 3);
  // Each write reaches the words the software renderer keeps over 640..647
  // x y..y+7 without being drawn there; the next draw must still see it.
  struct Case {
    const char* what;
    void (*write)(int y, const uint16_t* block);
  };
  const Case cases[] = {
      {"a copy", [](int y, const uint16_t*) { GL_BACKEND.copy_rect(800, 300, 640, y, 8, 8); }},
      {"a transfer", [](int y, const uint16_t* b) { GL_BACKEND.vram_transfer_in(640, y, 8, 8, b); }},
      {"a single word", [](int y, const uint16_t*) { GL_BACKEND.vram_write(643, y + 3, 0x5A5A); }},
      // A textured draw over the words whose own texels the CPU VRAM lacks.
      {"a draw sampling drawn words",
       [](int y, const uint16_t*) { GL_BACKEND.draw_textured_rect(640, y, 8, 8, 0, 200, 0, 0, 12 | (2 << 7)); }},
  };
  GL_BACKEND.vram_transfer_in(800, 300, 8, 8, block.data());
  GL_BACKEND.draw_flat_rect(768, 200, 8, 8, 0x2D2D);
  int y = 0;
  for (const Case& c : cases) {
    GL_BACKEND.draw_flat_rect(640, y, 8, 8, 0x7C1F);
    GL_BACKEND.draw_textured_rect(0, y, 8, 8, 0, y, 0, 0, kPage15);
    GL_BACKEND.draw_flat_rect(640, y, 4, 4, 0x03E0);
    GL_BACKEND.draw_textured_rect(16, y, 8, 8, 0, y, 0, 0, kPage15);
    c.write(y, block.data());
    GL_BACKEND.draw_textured_rect(32, y, 8, 8, 0, y, 0, 0, kPage15);
    const std::vector<uint16_t> v = read_all();
    expect_copy_of_page(v, 32, y, y, c.what);
    int changed = 0;
    for (int j = 0; j < 8; j++)
      for (int i = 0; i < 8; i++) changed += v[(y + j) * kW + 32 + i] != v[(y + j) * kW + 16 + i];
    EXPECT_GT(changed, 0) << c.what << " changed nothing";
    y += 16;
  }
}

class GlVram2x : public GlVram {
  int scale() override { return 2; }
};

TEST_F(GlVram2x, CheckMaskAfterATexturedDrawWithoutSetMaskBlocksItsStpTexels) {
  // A 15-bit page at x 640: every other texel column has STP.
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) vram_[y * kW + 640 + x] = (x & 1) ? 0x801F : 0x001F;
  gl_renderer_load_vram(vram_.data());
  GL_BACKEND.draw_textured_rect(0, 0, 16, 16, 0, 0, 0, 0, 10 | (2 << 7));
  GL_BACKEND.set_mask_bits(0, 1);
  GL_BACKEND.draw_flat_rect(0, 0, 16, 16, 0x03E0);
  GL_BACKEND.set_mask_bits(0, 0);
  const std::vector<uint16_t> v = read_all();
  for (int x = 0; x < 16; x++) EXPECT_EQ(v[5 * kW + x], (x & 1) ? 0x801F : 0x03E0) << x;
}

class GlVram4x : public GlVram {
  int scale() override { return 4; }
};

TEST_F(GlVram4x, A3000By600RebuildUsesTwoTileColumns) {
  GL_BACKEND.set_mask_bits(1, 0);
  GL_BACKEND.draw_flat_rect(700, 100, 8, 8, 0x7FFF);  // mask bit set
  gl_renderer_flush_batches();
  // Wipe the stencil, then rebuild it from alpha over 3000 x 600 surface px.
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  p_glStencilMask(255);
  p_glClearStencil(0);
  p_glClear(GL_STENCIL_BUFFER_BIT);
  EXPECT_EQ(rebuild_target_stencil_tiled(s_hr_fbo, 4096, 2048, 0, 0, 3000, 600), 2);
  uint8_t st = 0;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
  p_glReadPixels(702 * 4, 102 * 4, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &st);
  EXPECT_EQ(st & 1, 1);  // at column 2808: inside the second tile
  p_glReadPixels(10, 10, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &st);
  EXPECT_EQ(st & 1, 0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Outside the target: nothing.
  EXPECT_EQ(rebuild_target_stencil_tiled(s_hr_fbo, 4096, 2048, 5000, 0, 10, 10), 0);
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Drawing areas in every part of VRAM, each filled by a rectangle over all
// of VRAM, then a textured rectangle at its far corner sampling texels drawn
// just before (a pack): every pixel of the area and none outside it is
// drawn, at the area's edges too, and again after the renderer starts over
// (a new surface may take the names of the old one).
void expect_areas_drawn(GlVram& t, int scale) {
  struct Area {
    int x1, y1, x2, y2;
  };
  // (Then more corners than the renderer keeps framebuffers for, and the
  // first corner again after they pushed it out.)
  const Area areas[] = {{0, 0, 319, 239}, {0, 256, 319, 495}, {5, 5, 70, 41}, {600, 300, 1023, 511},
                        {0, 0, 1023, 511}, {0, 0, 0, 0},       {0, 0, 63, 127}, {0, 0, 127, 127},
                        {0, 0, 191, 127},  {0, 0, 255, 127},   {0, 0, 319, 127}, {0, 0, 383, 127},
                        {0, 0, 447, 127},  {0, 0, 511, 127},   {0, 0, 575, 127}, {0, 0, 319, 239}};
  constexpr uint16_t kPage15 = 10 | 1 << 4 | 2 << 7;  // 15-bit texels at (640, 256)
  for (int round = 0; round < 2; round++) {
    std::vector<uint16_t> want(kW * 512, 0);
    uint16_t colour = 0x0421;
    for (const Area& a : areas) {
      colour = static_cast<uint16_t>((colour * 5 + 0x1111) & 0x7FFF);
      const uint16_t texel = static_cast<uint16_t>(colour ^ 0x7C00);
      GL_BACKEND.set_draw_area(a.x1, a.y1, a.x2, a.y2);
      GL_BACKEND.draw_flat_rect(0, 0, 1024, 512, colour);
      for (int y = a.y1; y <= a.y2; y++)
        for (int x = a.x1; x <= a.x2; x++) want[y * kW + x] = colour;
      // The texel at (640, 300), drawn with all of VRAM as the area.
      GL_BACKEND.set_draw_area(0, 0, 1023, 511);
      GL_BACKEND.draw_flat_rect(640, 300, 1, 1, texel);
      want[300 * kW + 640] = texel;
      GL_BACKEND.set_draw_area(a.x1, a.y1, a.x2, a.y2);
      GL_BACKEND.draw_textured_rect(a.x2, a.y2, 1, 1, 0, 44, 0, 0, kPage15);
      want[a.y2 * kW + a.x2] = texel;
      const std::vector<uint16_t> v = t.read_all();
      int wrong = 0, first = -1;
      for (int i = 0; i < kW * 512; i++)
        if (v[i] != want[i] && wrong++ == 0) first = i;
      EXPECT_EQ(wrong, 0) << "scale " << scale << " round " << round << " area " << a.x1 << "," << a.y1 << "-"
                          << a.x2 << "," << a.y2 << " first at " << first % kW << "," << first / kW << ": "
                          << (first >= 0 ? v[first] : 0) << " for " << (first >= 0 ? want[first] : 0);
    }
    gl_renderer_release_context();
    std::fill(t.vram_.begin(), t.vram_.end(), 0);
    ASSERT_EQ(gl_test_renderer_start(t.vram_.data(), scale), scale);
  }
}

TEST_F(GlVram, EveryDrawingAreaIsDrawnToItsEdgesAndNoFurther) { expect_areas_drawn(*this, 1); }
TEST_F(GlVram4x, EveryDrawingAreaIsDrawnToItsEdgesAndNoFurther) { expect_areas_drawn(*this, 4); }

TEST(Depth24Hold, AFrameUploadedInTwoHalvesIsHeldUntilItsRightEdge) {
  gpu_init();
  gpu_write_gp1(0x08000011u);  // 320 wide, 24-bit: a band of 480 words
  gpu_write_gp1(0x05000000u);
  gpu_depth24_upload_span_reset();
  auto upload = [](int x, int w) {
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(static_cast<uint32_t>(x));
    gpu_write_gp0(static_cast<uint32_t>(w) | 240u << 16);
    for (int i = 0; i < w * 240 / 2; i++) gpu_write_gp0(0x12341234u);
  };
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
  upload(0, 240);
  EXPECT_EQ(gpu_depth24_upload_span(), 240);
  EXPECT_NE(gpu_depth24_present_hold_tick(), 0);  // the VBlank between the halves
  upload(240, 240);
  EXPECT_EQ(gpu_depth24_upload_span(), 480);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
  // The next frame begins again at the left edge; one stopped half-way is
  // shown after eight held VBlanks.
  upload(0, 16);
  int held = 0;
  while (gpu_depth24_present_hold_tick() && held < 20) held++;
  EXPECT_EQ(held, 8);
  gpu_depth24_upload_span_reset();
  EXPECT_EQ(gpu_depth24_upload_span(), 0);
  gpu_write_gp1(0);
}

}  // namespace

namespace {

int ensure_events_since(uint64_t from) {
  int n = 0;
  CohEvent e{};
  for (uint64_t i = from; i < gl_renderer_coh_total(); i++)
    if (gl_renderer_coh_get(i, &e) && e.kind == kCohEnsure) n++;
  return n;
}

// The same drawing into a software VRAM.
void draw_scene(const GpuRenderBackend& b) {
  b.set_draw_area(0, 0, 1023, 511);
  b.fill_rect(16, 16, 128, 64, 0x03E0);
  b.draw_flat_rect(40, 30, 50, 20, 0x7C1F);
  b.draw_flat_triangle(200, 10, 300, 90, 210, 120, 0x001F);
  b.draw_line(0, 200, 300, 260, 0x00FF00);
}

TEST_F(GlVram, ReadBackMakesTheCpuVramTheSoftwareRunsAndASecondReadsNothing) {
  std::vector<uint16_t> sw(kW * 512, 0);
  sw_renderer_rebind_vram(sw.data());
  draw_scene(SW_BACKEND);
  sw_renderer_rebind_vram(vram_.data());
  draw_scene(GL_BACKEND);
  gl_renderer_flush_batches();
  ASSERT_EQ(s_gpu_dirty, 1) << "GL holds pixels the CPU VRAM lacks";
  EXPECT_NE(vram_, sw);
  const uint64_t before = gl_renderer_coh_total();
  gl_renderer_sync_cpu();
  EXPECT_EQ(ensure_events_since(before), 1);
  int diff = 0;
  for (int i = 0; i < kW * 512; i++) diff += vram_[i] != sw[i];
  EXPECT_EQ(diff, 0);
  const uint64_t after = gl_renderer_coh_total();
  gl_renderer_sync_cpu();
  EXPECT_EQ(ensure_events_since(after), 0) << "nothing is newer on the GL side";
  EXPECT_EQ(gl_renderer_coh_total(), after);
}

TEST_F(GlVram, ReplacementAuthorityWaitsForAnOpenUploadAndReadsBackFirst) {
  GL_BACKEND.fill_rect(0, 0, 64, 64, 0x1234);
  gl_renderer_flush_batches();
  ASSERT_EQ(s_gpu_dirty, 1);
  gl_renderer_vram_upload_open(1);
  gl_renderer_set_hd_texture_mode(1);
  EXPECT_EQ(gl_renderer_hd_texture_mode(), 0) << "not while the transfer is open";
  gl_renderer_vram_upload_open(0);
  EXPECT_EQ(gl_renderer_hd_texture_mode(), 1) << "when it closes";
  EXPECT_EQ(s_gpu_dirty, 0);
  EXPECT_EQ(vram_[10 * kW + 10], 0x1234) << "the CPU VRAM was brought up to date first";
  // Under it GL keeps drawing the picture; the CPU VRAM is the authority.
  GL_BACKEND.fill_rect(100, 100, 8, 8, 0x0F0F);
  EXPECT_EQ(vram_[102 * kW + 102], 0x0F0F);
  gl_renderer_set_hd_texture_mode(0);
  EXPECT_EQ(gl_renderer_hd_texture_mode(), 0);
  EXPECT_EQ(s_gpu_dirty, 0);
}

TEST_F(GlVram, RestageAfterALoadReplacesWhatGlDrew) {
  GL_BACKEND.fill_rect(0, 0, 32, 32, 0x7FFF);
  gl_renderer_flush_batches();
  std::vector<uint16_t> loaded(kW * 512, 0x0421);
  vram_ = loaded;
  gl_renderer_restage_vram_after_savestate();
  EXPECT_EQ(s_gpu_dirty, 0);
  EXPECT_EQ(s_up_nrects, 0);
  EXPECT_EQ(read_all(), loaded);
}

TEST_F(GlVram, PresentRectDirtyClipsToVram) {
  for (uint64_t& m : s_present_dirty) m = 0;
  s_present_dirty[0] = 1;  // the cell at 0..15, 0..15
  EXPECT_EQ(gl_renderer_present_rect_dirty(-5, 0, 10, 4), 1) << "columns 0..4";
  EXPECT_EQ(gl_renderer_present_rect_dirty(16, 0, 100, 100), 0);
  EXPECT_EQ(gl_renderer_present_rect_dirty(-100, 0, 50, 50), 0) << "wholly outside";
  EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 0, 10), 0) << "empty";
  s_present_dirty[31] = 1ull << 63;
  EXPECT_EQ(gl_renderer_present_rect_dirty(1020, 500, 100, 100), 1);
}

TEST_F(GlVram2x, CaptureBoundsStrideFallBackAndOpaqueAlpha) {
  GL_BACKEND.fill_rect(0, 0, 1024, 512, 0x001F);
  gl_renderer_flush_batches();
  std::vector<uint32_t> px(2048 * 1024, 0);
  // The whole width and height at 2x: accepted.
  EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 1024, 512, px.data(), uint32_t(px.size()), nullptr, nullptr),
            2048 * 1024);
  // Opaque red (the surface keeps 31 as 248 or 255, by its colour basis).
  const uint32_t red = px[0];
  EXPECT_EQ(red & 0xFF00FFFFu, 0xFF000000u);
  EXPECT_GE((red >> 16) & 0xFF, 0xF8u);
  int same = 0;
  for (uint32_t p : px) same += p == red;
  EXPECT_EQ(same, 2048 * 1024);
  int w = 0, h = 0;
  EXPECT_EQ(gl_renderer_read_display_hires(1000, 500, 24, 12, px.data(), uint32_t(px.size()), &w, &h), 48 * 24);
  EXPECT_EQ(w, 48);
  EXPECT_EQ(h, 24);
  // One pixel more, a negative origin or too small a buffer: nothing.
  EXPECT_EQ(gl_renderer_read_display_hires(1000, 500, 25, 12, px.data(), uint32_t(px.size()), nullptr, nullptr), 0);
  EXPECT_EQ(gl_renderer_read_display_hires(0, 500, 24, 13, px.data(), uint32_t(px.size()), nullptr, nullptr), 0);
  EXPECT_EQ(gl_renderer_read_display_hires(-1, 0, 24, 12, px.data(), uint32_t(px.size()), nullptr, nullptr), 0);
  EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 24, 12, px.data(), 48 * 24 - 1, nullptr, nullptr), 0);
  // The capture: the GPU copy at 2x with the caller's stride...
  std::fill(px.begin(), px.end(), 0u);
  EXPECT_EQ(gl_renderer_capture_display_hires(px.data(), 100 * 4, 10, 10, 40, 20), 80 * 40);
  EXPECT_EQ(px[0], red);
  EXPECT_EQ(px[39 * 100 + 79], red);
  EXPECT_EQ(px[39 * 100 + 80], 0u) << "past the row, untouched";
  // ...else the software image at 1x: a stride that is no multiple of 4,
  // or a rectangle past the right edge.
  EXPECT_EQ(gl_renderer_capture_display_hires(px.data(), 100 * 4 + 2, 10, 10, 40, 20), 40 * 20);
  EXPECT_EQ(gl_renderer_capture_display_hires(px.data(), 200 * 4, 1000, 10, 40, 20), 40 * 20);
  EXPECT_EQ(px[0] >> 24, 0xFFu);
  // Bad arguments: 0.
  EXPECT_EQ(gl_renderer_capture_display_hires(nullptr, 400, 0, 0, 4, 4), 0);
  EXPECT_EQ(gl_renderer_capture_display_hires(px.data(), 4 * 4 * 2 - 4, 0, 0, 4, 4), 0) << "stride below w x S x 4";
}

}  // namespace
