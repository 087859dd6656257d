// Render-pass transactions of the OpenGL renderer on the EGL context: a
// backup made with the pass routines, drawing inside and outside the pass
// rectangle, then the restore (exact, with and without keeping the pass's
// colour), the presentation marks of a rectangle past the VRAM edge, and the
// stereo pair dump.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gl_present_settings.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu_render.h"
#include "tests/gpu/gl_pass_begin.h"
#include "tests/gpu/gl_test_context.h"

namespace {

namespace fs = std::filesystem;

// Everything a pass may change, read whole.
using Snapshot = GlPassSnapshot;
Snapshot snapshot(const std::vector<uint16_t>& vram) { return gl_pass_snapshot(vram); }

// Some picture everywhere, with mask bits, uploaded and drawn.
void paint(std::vector<uint16_t>& vram) {
  std::vector<uint16_t> words(1024 * 512);
  for (size_t i = 0; i < words.size(); i++) words[i] = uint16_t((i * 2654435761u) >> 13);
  GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, words.data());
  GL_BACKEND.fill_rect(96, 48, 64, 32, 0x7C1F);
  gl_renderer_flush_batches();
  flush_cpu_upload();
  (void)vram;
}

// The renderer at the parameter's scale over VRAM of its own.
class GlPass : public ::testing::TestWithParam<int> {
 protected:
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
    ASSERT_GE(gl_test_renderer_start(vram.data(), GetParam()), 1);
  }
  void TearDown() override { gl_renderer_release_context(); }
};

TEST_P(GlPass, RestoreIsExactAfterDrawingInsideAndOutside) {
  paint(vram);
  const Snapshot before = snapshot(vram);
  // A rectangle narrower than VRAM, away from column 0: rows copied back
  // as 2048-byte rows would land in the wrong place.
  ASSERT_TRUE(gl_pass_test_begin(100, 50, 64, 32, 1));
  const uint64_t allocs = s_pass_allocs;
  // The same sizes again: kept, nothing allocated.
  EXPECT_EQ(pass_make_color_fbo(&s_pb.hr_tex, &s_pb.hr_rb, &s_pb.hr_fbo, &s_pb.hr_w, &s_pb.hr_h, s_pb.hr_w,
                                s_pb.hr_h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE),
            1);
  EXPECT_EQ(s_pass_allocs, allocs);
  const uint64_t journaled = s_pj_total;
  std::vector<uint16_t> inside(16 * 8, 0x1234), outside(40 * 20, 0x4321);
  GL_BACKEND.vram_transfer_in(110, 60, 16, 8, inside.data());   // inside the pass
  GL_BACKEND.fill_rect(104, 52, 16, 16, 0x83E0);                // inside, mask bit set
  GL_BACKEND.vram_transfer_in(400, 300, 40, 20, outside.data()); // outside: journaled
  GL_BACKEND.fill_rect(600, 100, 32, 16, 0x801F);               // outside: journaled
  gl_renderer_flush_batches();
  flush_cpu_upload();
  EXPECT_EQ(s_pj_total, journaled + 2);
  EXPECT_EQ(vram[60 * 1024 + 110], 0x1234);
  transaction_restore_ex(0);
  EXPECT_EQ(s_pass_active, 0);
  EXPECT_EQ(s_pv_ok, 1);
  EXPECT_EQ(s_pb_valid, 1);
  const Snapshot after = snapshot(vram);
  EXPECT_TRUE(after.hr == before.hr);
  EXPECT_TRUE(after.stencil == before.stencil);
  EXPECT_TRUE(after.raw == before.raw);
  EXPECT_TRUE(after.cpu == before.cpu);

  // Something the restore cannot bring back fails the check: CPU VRAM
  // changed behind the pass's back.
  ASSERT_TRUE(gl_pass_test_begin(100, 50, 64, 32, 1));
  vram[5 * 1024 + 5] ^= 1;
  transaction_restore_ex(0);
  EXPECT_EQ(s_pv_ok, 0);
  vram[5 * 1024 + 5] ^= 1;
  s_pass_verify = 0;
}

TEST_P(GlPass, KeepLeavesTheColourAndRestoresTheRest) {
  paint(vram);
  const Snapshot before = snapshot(vram);
  const int S = s_hr_scale;
  ASSERT_TRUE(gl_pass_test_begin(200, 100, 48, 40, 1));
  memset(s_present_dirty, 0, sizeof s_present_dirty);
  memset(s_pb_present_dirty, 0, sizeof s_pb_present_dirty);
  std::vector<uint16_t> words(48 * 40, 0x8000 | 0x03FF);
  GL_BACKEND.vram_transfer_in(200, 100, 48, 40, words.data());
  gl_renderer_flush_batches();
  flush_cpu_upload();
  const Snapshot drawn = snapshot(vram);
  const uint64_t marks = s_probe_dirty_marks;
  transaction_restore_ex(1);
  EXPECT_EQ(s_pass_active, 0);
  EXPECT_EQ(s_pv_ok, 1);
  EXPECT_EQ(s_pb_valid, 0);
  EXPECT_EQ(s_probe_dirty_marks, marks + 1);
  const Snapshot after = snapshot(vram);
  // The colour is the pass's, the rest as before.
  EXPECT_TRUE(after.hr == drawn.hr);
  EXPECT_TRUE(after.hr != before.hr);
  EXPECT_TRUE(after.stencil == before.stencil);
  EXPECT_TRUE(after.raw == before.raw);
  EXPECT_TRUE(after.cpu == before.cpu);
  // Rows 96..143 (cells 6..8), columns 200..247 (cells 12..15).
  for (int r = 0; r < 32; r++)
    EXPECT_EQ(s_present_dirty[r], r >= 6 && r <= 8 ? 0xF000ull : 0ull) << r;
  (void)S;
}

INSTANTIATE_TEST_SUITE_P(Scales, GlPass, ::testing::Values(1, 3));

// The RGBA pixels of a w x h colour texture or framebuffer.
std::vector<uint8_t> read_fbo(GLuint fbo, int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return px;
}

TEST_P(GlPass, TheNativeWideSurfaceIsCapturedWithItsCentreAndRestored) {
  const int S = s_hr_scale, W = 368, off = 24;
  GL_BACKEND.wide_configure(W, off);
  GL_BACKEND.wide_set_target(0);
  GL_BACKEND.wide_clear(0, 0, 512, 0x001F);  // red everywhere, margins too
  GL_BACKEND.wide_disable_target();
  paint(vram);
  int slot = -1;
  for (int i = 0; i < 4; i++)
    if (s_wide_fbo[i] && s_wide_base[i] == 0) slot = i;
  ASSERT_GE(slot, 0);
  const std::vector<uint8_t> wide_before = read_fbo(s_wide_fbo[slot], W * S, 512 * S);
  // Kept rows 300..309 only: the pass's rows join them.
  s_dyn_wide_y0[slot] = 300;
  s_dyn_wide_y1[slot] = 310;
  ASSERT_TRUE(gl_pass_test_begin(0, 0, 320, 240, 1));
  EXPECT_EQ(s_pb.wide_src, s_wide_fbo[slot]);
  GL_BACKEND.wide_clear(0, 0, 240, 0x7C00);  // the pass draws blue into it
  // The capture: margins from the wide surface, the centre refreshed from
  // the internal-resolution surface.
  PassGenEntry e{};
  e.x = 0, e.y = 0, e.w = 320, e.h = 240, e.path = 1;
  GLuint tex = gl_make_texture(GL_RGBA8, W * S, 240 * S, GL_RGBA, GL_UNSIGNED_BYTE);
  pass_capture_into(tex, &e);
  GLuint fbo = 0;
  make_fbo(&fbo, tex, 0);
  const std::vector<uint8_t> cap = read_fbo(fbo, W * S, 240 * S);
  const std::vector<uint8_t> hr = read_fbo(s_hr_fbo, 320 * S, 240 * S);
  const uint8_t* margin = &cap[(size_t(10 * S) * W * S + 2) * 4];
  EXPECT_EQ(margin[0], 0);
  EXPECT_GT(margin[2], 200);
  int wrong = 0;
  for (int y = 0; y < 240 * S; y += 7)
    for (int x = 0; x < 320 * S; x += 5)
      wrong += memcmp(&cap[(size_t(y) * W * S + x + off * S) * 4], &hr[(size_t(y) * 320 * S + x) * 4], 4) != 0;
  EXPECT_EQ(wrong, 0);
  p_glDeleteFramebuffers(1, &fbo);
  p_glDeleteTextures(1, &tex);
  transaction_restore_ex(0);
  EXPECT_EQ(s_pv_ok, 1);
  EXPECT_TRUE(read_fbo(s_wide_fbo[slot], W * S, 512 * S) == wide_before);
  EXPECT_EQ(s_dyn_wide_y0[slot], 0);
  EXPECT_EQ(s_dyn_wide_y1[slot], 310);
  s_pass_verify = 0;
  GL_BACKEND.wide_configure(0, 0);
}

TEST(GlPassEdge, KeptRectanglePastTheEdgeIsClamped) {
  std::string why;
  ASSERT_TRUE(gl_test_context_make(&why)) << why;
  std::vector<uint16_t> vram(1024 * 512, 0);
  ASSERT_GE(gl_test_renderer_start(vram.data(), 1), 1);
  // Nothing saved; only the marks are looked at.
  s_pb = GlPassBackup{};
  memset(s_pb_present_dirty, 0, sizeof s_pb_present_dirty);
  s_pass_x = 1000;
  s_pass_y = 500;
  s_pass_w = 100;
  s_pass_h = 40;
  s_pj_cpu.count = 0;
  s_pass_active = 1;
  transaction_restore_ex(1);
  EXPECT_EQ(s_pass_active, 0);
  for (int r = 0; r < 31; r++) EXPECT_EQ(s_present_dirty[r], 0ull) << r;
  EXPECT_EQ(s_present_dirty[31], 3ull << 62);  // columns 992..1023, no wrap to 0
  // No pass active: nothing happens.
  s_present_dirty[0] = 0;
  transaction_restore_ex(1);
  EXPECT_EQ(s_present_dirty[0], 0ull);
  gl_renderer_release_context();
}

GLuint solid_texture(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
  GLuint t = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
  p_glBindTexture(GL_TEXTURE_2D, t);
  p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  p_glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

TEST(GlPassDump, StereoPairSideBySide) {
  std::string why;
  ASSERT_TRUE(gl_test_context_make(&why)) << why;
  std::vector<uint16_t> vram(1024 * 512, 0);
  ASSERT_GE(gl_test_renderer_start(vram.data(), 1), 1);
  const fs::path dir = fs::temp_directory_path() / ("gl_pass_" + std::to_string(getpid()));
  fs::create_directories(dir);
  snprintf(s_stereo_dump_dir, sizeof s_stereo_dump_dir, "%s", dir.c_str());
  s_stereo_dump_left = 1;
  s_stereo_capture_count = 0;
  GlStereoDumpPair pair{};
  pair.left = solid_texture(640, 480, 255, 0, 0);
  pair.right = solid_texture(640, 480, 0, 0, 255);
  pair.w = 640;
  pair.h = 480;
  pair.seq = 7;
  stereo_dump(&pair);
  EXPECT_EQ(s_stereo_dump_left, 0);
  EXPECT_EQ(s_stereo_capture_count, 1);
  EXPECT_EQ(s_stereo_captures[0].seq, 7u);
  EXPECT_TRUE(fs::exists(dir / "p000007_left.png"));
  EXPECT_TRUE(fs::exists(dir / "p000007_right.png"));
  int w = 0, h = 0, n = 0;
  uint8_t* img = stbi_load((dir / "p000007_sbs.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 480);
  auto at = [&](int x, int y) { return img + (size_t(y) * w + x) * 3; };
  for (int y : {0, 239, 479}) {
    EXPECT_EQ(at(0, y)[0], 255);
    EXPECT_EQ(at(639, y)[0], 255);
    EXPECT_EQ(at(640, y)[2], 255);
    EXPECT_EQ(at(640, y)[0], 0);
    EXPECT_EQ(at(1279, y)[2], 255);
  }
  stbi_image_free(img);

  // A generation's textures, named by generation, index and table value.
  snprintf(s_pdump_dir, sizeof s_pdump_dir, "%s", dir.c_str());
  s_pdump_left = 2;
  s_pdump_gen = 3;
  ASSERT_EQ(pass_gen_reserve(1, 2, 32, 16), 1);
  s_pgen[1].cap_w = 32;
  s_pgen[1].cap_h = 16;
  s_pgen[1].tex_count = 2;
  s_pgen[1].tex_value[0] = 0;
  s_pgen[1].tex_value[1] = 32768;
  pass_dump_generation(1);
  EXPECT_TRUE(fs::exists(dir / "g003_00_a00000.png"));
  EXPECT_TRUE(fs::exists(dir / "g003_01_a32768.png"));
  EXPECT_EQ(s_pdump_gen, 4u);
  EXPECT_EQ(s_pdump_left, 1);
  p_glDeleteTextures(1, &pair.left);
  p_glDeleteTextures(1, &pair.right);
  fs::remove_all(dir);
  s_pdump_dir[0] = s_stereo_dump_dir[0] = 0;
  gl_renderer_release_context();
}

}  // namespace
