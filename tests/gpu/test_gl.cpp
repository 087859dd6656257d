// The OpenGL renderer on Mesa's software driver: programs, surfaces, the
// backend table, batching, and scenes compared with the software renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/gpu/gl/gl_batch_policy.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/sw_renderer.h"
#include "tests/gpu/gl_test_context.h"

namespace {

void need_context() {
  // Fatal gtest assertions need a function that returns void, so the reason for a failure comes
  // back through a string and not a return value.
  std::string why;
  ASSERT_TRUE(gl_test_context_make(&why)) << "no OpenGL 3.3 core context: " << why;
  // Loaded again on each call, since a failed load empties the shared table of entry points.
  ASSERT_TRUE(gl_load_entry_points(gl_test_lookup));
}

// Counts nonzero names without asking GL: 3 after a successful allocation, 0 once a refusal has
// zeroed all of them.
int live_gl_objects(GLuint tex, GLuint rb, GLuint fbo) { return (tex != 0) + (rb != 0) + (fbo != 0); }

TEST(GlBase, EntryPointsLoadAndRefuseAnIncompleteLookup) {
  need_context();
  EXPECT_TRUE(gl_entry_points_loaded());
  EXPECT_NE(p_glBindFragDataLocationIndexed, nullptr);
  // A lookup that lacks a name leaves no half-filled table behind.
  EXPECT_FALSE(gl_load_entry_points([](const char* name) -> void* {
    // One missing name is enough to fail the whole load; the pointer checks below then find even
    // names that this lookup does supply set to null.
    return std::string(name) == "glDrawArrays" ? nullptr : gl_test_lookup(name);
  }));
  EXPECT_FALSE(gl_entry_points_loaded());
  EXPECT_EQ(p_glGetError, nullptr);
  EXPECT_FALSE(gl_load_entry_points(nullptr));
  // The refused loads emptied the table, so it must be filled again before p_glGetString can be
  // called.
  ASSERT_TRUE(gl_load_entry_points(gl_test_lookup));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p_glGetString(GL_RENDERER))).find("llvmpipe") !=
                std::string::npos,
            true)
      << p_glGetString(GL_RENDERER);
}

TEST(GlBase, AllSixProgramsLinkAndABrokenShaderIsRefused) {
  need_context();
  ASSERT_TRUE(gl_programs_build());
  // Slot 1 of the geometry and texture pairs holds the GL-blending program: gl_geo_program(0) and
  // gl_tex_program(2, 0) return it further down.
  EXPECT_NE(s_geo_vao[0], 0u);
  EXPECT_NE(s_geo_vao[1], 0u);
  EXPECT_NE(s_tex_vao[0], 0u);
  EXPECT_NE(s_tex_vao[1], 0u);
  EXPECT_NE(s_blit_vao[1], 0u);
  EXPECT_NE(s_blit_hi_prog, 0u);
  EXPECT_NE(s_pack_prog, 0u);
  EXPECT_NE(s_stencil_prog, 0u);
  EXPECT_NE(s_empty_vao, 0u);
  // The uniforms every flush sets are found.
  for (GLint loc : {s_geo_uShift, s_geo_uDither, s_geo_uAccurate, s_geo_uBcls, s_uVram, s_uPalette, s_uSemipass,
                    s_uSemimode, s_uMaskset, s_tex_uShift, s_uBlitSrc, s_uBlitSrcDiv, s_uPackHr, s_uPackScale,
                    s_uStencilSrc, s_uBhXoff})
    EXPECT_GE(loc, 0);
  // GL gives location -1 for a uniform that a linked program lacks, and 0 is a valid location. The
  // fetch mode is therefore absent here and turns up once the fetch programs are selected.
  EXPECT_LT(s_geo_uFetchMode, 0);
  // Mesa's software driver has framebuffer fetch: the programs that blend
  // in the shader come at the first call, in the mode u_fetch_mode names
  // (u_semimode only steers GL blending).
  EXPECT_EQ(s_fetch_available, 1);
  ASSERT_EQ(gl_fetch_ready(), 1);
  EXPECT_NE(gl_geo_program(1), s_geo_vao[1]);
  EXPECT_NE(gl_tex_program(2, 1), s_tex_vao[1]);
  EXPECT_EQ(s_fetch_blend, 1);
  // Locations belong to one program, so the same variables are checked again after the switch to
  // the fetch programs.
  for (GLint loc : {s_geo_uShift, s_geo_uDither, s_geo_uBcls, s_geo_uFetchMode, s_uVram, s_uPalette, s_uSemipass,
                    s_uFetchMode, s_uMaskset, s_tex_uShift})
    EXPECT_GE(loc, 0);
  // Passing 0 selects the GL-blending programs again and clears s_fetch_blend; the fetch programs
  // being built does not make the choice permanent.
  EXPECT_EQ(gl_geo_program(0), s_geo_vao[1]);
  EXPECT_EQ(gl_tex_program(2, 0), s_tex_vao[1]);
  EXPECT_EQ(s_fetch_blend, 0);
  gl_programs_release();
  // Without it, GL blending throughout.
  s_fetch_allowed = 0;
  ASSERT_TRUE(gl_programs_build());
  // The flag is back at 1 before gl_fetch_ready is asked, so the 0 it returns shows that the
  // choice was fixed during the build.
  s_fetch_allowed = 1;
  EXPECT_EQ(gl_fetch_ready(), 0);
  gl_programs_release();
  EXPECT_EQ(s_tex_vao[1], 0u);

  testing::internal::CaptureStdout();
  EXPECT_EQ(compile_shader(GL_FRAGMENT_SHADER, "#version 330 core\nvoid main() { nonsense; }\n"), 0u);
  // The vertex shader is valid and the fragment shader calls an undeclared function, so one bad
  // stage makes the whole program come back as 0.
  EXPECT_EQ(build_program("#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n",
                          "#version 330 core\nout vec4 frag;\nvoid main() { frag = missing(); }\n"),
            0u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tolvane: GL shader compile failed: "), std::string::npos);
}

TEST(GlBase, SurfacesAtOneTwoFourTimesAndARefusedHugeOneLeavesNothing) {
  need_context();
  for (int scale : {1, 2, 4}) {
    GLuint tex = 0, rb = 0, fbo = 0;
    ASSERT_TRUE(hr_alloc_surface(scale, &tex, &rb, &fbo)) << scale;
    EXPECT_EQ(live_gl_objects(tex, rb, fbo), 3);
    EXPECT_EQ(s_last_fbo_status, static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    // The names belong to the caller after a successful allocation, so each scale's set is deleted
    // before the next is made.
    p_glDeleteFramebuffers(1, &fbo);
    p_glDeleteTextures(1, &tex);
    p_glDeleteRenderbuffers(1, &rb);
  }
  GLint max_size = 0;
  p_glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // A 32x surface is 1024 * 32 = 32768 texels wide, so the refusal below can only be expected
  // while the driver's limit is smaller.
  ASSERT_LT(max_size, 32768) << "this driver would accept a 32x surface";
  // Nonzero starting values show that the refusal itself writes zeros, rather than leaving the
  // outputs untouched.
  GLuint tex = 77, rb = 77, fbo = 77;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(hr_alloc_surface(32, &tex, &rb, &fbo));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(live_gl_objects(tex, rb, fbo), 0);
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The start-up's scale under the environment's limit and budget.
TEST(GlBase, StartUpScaleFollowsTheLimitAndTheBudgetOfTheEnvironment) {
  need_context();
  struct Case {
    const char* max_dim;
    const char* budget;
    int request, scale, reason;
    uint64_t budget_bytes;
    const char* line;
    int surface_scale;  // below the scale when the high-resolution window takes over
  };
  // With a limit of 1000 even the 1024 texels of a 1x surface do not fit, yet 1x is the floor.
  // Text that is not wholly a number, such as "12x", falls back to the 2048 MiB default, while "0"
  // is accepted as a budget of 0 and does not lower the scale.
  const Case cases[] = {
      {nullptr, nullptr, 4, 4, 0, 2048ull << 20, "", 4},
      {"1000", nullptr, 4, 1, 1, 2048ull << 20, "tolvane: GL internal scale 4x clamped to 1x (texture limit ; GPU max texture 1000, budget 2048 MiB)\n", 1},
      {"999999", nullptr, 2, 2, 0, 2048ull << 20, "", 2},  // above the GPU's limit: no change
      // The budget holds the full surface at 2x but a 3x window: VRAM stays
      // at 1x and the displayed area is drawn at 3x.
      {nullptr, "16", 4, 3, 1, 16ull << 20, "tolvane: GL internal scale 4x: the full-VRAM surface stops at 2x here (GPU max texture ", 1},
      {nullptr, "abc", 2, 2, 0, 2048ull << 20, "", 2},
      {nullptr, "12x", 2, 2, 0, 2048ull << 20, "", 2},
      {nullptr, "0", 2, 2, 0, 0, "", 2},
  };
  std::vector<uint16_t> vram(1024 * 512, 0);
  for (const Case& c : cases) {
    // Null removes the variable, so neither an earlier row nor the caller's environment reaches
    // this one.
    if (c.max_dim) setenv("PSX_GL_MAX_DIM", c.max_dim, 1); else unsetenv("PSX_GL_MAX_DIM");
    if (c.budget) setenv("PSX_GL_VRAM_BUDGET_MB", c.budget, 1); else unsetenv("PSX_GL_VRAM_BUDGET_MB");
    GL_BACKEND.set_scale(c.request);
    GL_BACKEND.init(vram.data());
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_init_on_context(gl_test_lookup), c.scale) << c.request << " " << (c.budget ? c.budget : "");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s_scale_clamp_reason, c.reason) << out;
    EXPECT_EQ(s_vram_budget, c.budget_bytes) << out;
    // Rows without an expected line must not report a clamp at all.
    if (c.line[0]) EXPECT_NE(out.find(c.line), std::string::npos) << out;
    else EXPECT_EQ(out.find("clamped"), std::string::npos) << out;
    EXPECT_NE(out.find("tolvane: GL textured batching = HLE\n"), std::string::npos) << out;
    GlScaleInfo info{};
    EXPECT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.requested_scale, c.request);
    EXPECT_EQ(info.effective_scale, c.scale);
    // The surface can be narrower than the effective scale suggests: the 16 MiB row runs at 3x but
    // reports 1024 * 1.
    EXPECT_EQ(info.surface_w, 1024 * c.surface_scale);
    EXPECT_EQ(info.budget_mib, int(c.budget_bytes >> 20));
    // Each row needs a fresh start-up, because the limit and budget under test take effect there.
    gl_renderer_release_context();
  }
  unsetenv("PSX_GL_MAX_DIM");
  unsetenv("PSX_GL_VRAM_BUDGET_MB");
  GL_BACKEND.set_scale(1);
  GlScaleInfo info{};
  EXPECT_EQ(gl_renderer_scale_info(&info), 0) << "no pipeline";
  EXPECT_EQ(info.effective_scale, 0);
  EXPECT_EQ(gl_renderer_scale_info(nullptr), 0);
}

TEST(GlBase, ShiftPutsTheConsoleGridOnPixelCentres) {
  s_hr_scale = s_out_scale = 1;
  gl_update_shifts();
  // Half a surface pixel less 1/64, in console pixels: 0.5 - 0.015625 at 1x, and 0.125 - 0.015625
  // = 0.109375 at 4x.
  EXPECT_FLOAT_EQ(s_shift_hr, 0.484375f);
  s_hr_scale = s_out_scale = 4;
  gl_update_shifts();
  EXPECT_FLOAT_EQ(s_shift_hr, 0.109375f);
}

TEST(GlBackend, RegistersAsKindOneAndFallsBackToSoftwareWithoutAContext) {
  // An earlier test may have left a pipeline up, and the fallback shows only without one.
  gl_renderer_release_context();
  ASSERT_TRUE(gl_renderer_register_backend());
  EXPECT_STREQ(GL_BACKEND.name, "opengl");
  EXPECT_EQ(GL_BACKEND.hd_texture_note, nullptr);
  EXPECT_EQ(GL_BACKEND.vram_upload_open, gl_renderer_vram_upload_open);
  EXPECT_EQ(GL_BACKEND.end_marker[0], nullptr);
  // The raster path is down: the software renderer draws alone.
  std::vector<uint16_t> vram(1024 * 512, 0);
  GL_BACKEND.init(vram.data());
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  // The fill wraps at the right edge: 24 of its 100 pixels cover x 1000 to 1023 and the other 76
  // land on x 0 to 75, so x 76 stays clear.
  GL_BACKEND.fill_rect(1000, 10, 100, 4, 0x7C1F);
  EXPECT_EQ(vram[10 * 1024 + 1000], 0x7C1F);
  EXPECT_EQ(vram[10 * 1024 + 75], 0x7C1F);
  EXPECT_EQ(vram[10 * 1024 + 76], 0);
  GL_BACKEND.set_scale(0);
  GL_BACKEND.set_texture_filter(7, 0);
  EXPECT_EQ(GL_BACKEND.texture_filter(), 0);
  GL_BACKEND.set_texture_filter(1, 0);
  EXPECT_EQ(GL_BACKEND.texture_filter(), 1);
  GL_BACKEND.set_texture_filter(0, 0);
  EXPECT_EQ(gr_set_backend(kGrBackendOpenGl), kGrBackendOpenGl);
  EXPECT_EQ(gr_set_backend(kGrBackendSoftware), kGrBackendSoftware);
}

TEST(GlBatch, ClassificationKeepsSubtractAndCheckMaskApart) {
  struct Case {
    int mode, check, bank, code, alone;
  };
  // With the check mask off, modes -1, 0, 1 and 3 share code 4 and can batch together, while
  // subtract (2) keeps its own code. With it on, the code is the mode itself. A primitive is alone
  // only without banks, and then for subtract or for a semi-transparent mode under the check mask.
  const Case cases[] = {{-1, 0, 1, 4, 0}, {0, 0, 1, 4, 0}, {1, 0, 1, 4, 0}, {3, 0, 0, 4, 0},
                        {2, 0, 1, 2, 0},  {2, 0, 0, 2, 1}, {-1, 1, 1, -1, 0}, {0, 1, 1, 0, 0},
                        {3, 1, 0, 3, 1},  {-1, 1, 0, -1, 0}};
  for (const Case& c : cases) {
    // Neither expected value is -1, so an output that was never written fails the check.
    int alone = -1;
    EXPECT_EQ(gl_batch_classify(c.mode, c.check, c.bank, &alone), c.code) << c.mode << " " << c.check;
    EXPECT_EQ(alone, c.alone) << c.mode << " " << c.check << " " << c.bank;
  }
  EXPECT_STREQ(gl_batch_policy_name(), "HLE");
  // The strict policy keeps every semi-transparent primitive alone unless
  // texture banks batch it.
  const Case lle[] = {{3, 0, 0, 4, 1}, {3, 0, 1, 4, 0}, {-1, 0, 0, -1, 0}, {2, 0, 0, 2, 1}, {0, 1, 0, 0, 1}};
  for (const Case& c : lle) {
    int alone = -1;
    EXPECT_EQ(gl_batch_policy_lle(c.mode, c.check, c.bank, &alone), c.code) << c.mode << " " << c.check;
    EXPECT_EQ(alone, c.alone) << c.mode << " " << c.check << " " << c.bank;
  }
}

}  // namespace

namespace {

TEST(GlBatch, LineQuads) {
  struct Case {
    float x0, y0, x1, y1;
    float min_x, min_y, max_x, max_y;
  };
  // A point covers its pixel; an x-major line grows half a pixel at both
  // ends and is one pixel thick.
  const Case cases[] = {{0, 0, 0, 0, 0, 0, 1, 1}, {2, 3, 6, 3, 2, 3, 7, 4}, {5, 1, 5, 4, 5, 1, 6, 5}};
  for (const Case& c : cases) {
    const float p0[2] = {c.x0, c.y0}, p1[2] = {c.x1, c.y1};
    // Six vertices of x and y, enough for two triangles, with one start flag per vertex.
    float q[12];
    int start[6];
    line_to_quad(p0, p1, q, start);
    float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
    for (int i = 0; i < 6; i++)
      for (int k = 0; k < 2; k++) {
        lo[k] = std::min(lo[k], q[i * 2 + k]);
        hi[k] = std::max(hi[k], q[i * 2 + k]);
      }
    // Only the bounding box is compared, so the order of the corners is free as far as these four
    // checks go.
    EXPECT_FLOAT_EQ(lo[0], c.min_x);
    EXPECT_FLOAT_EQ(lo[1], c.min_y);
    EXPECT_FLOAT_EQ(hi[0], c.max_x);
    EXPECT_FLOAT_EQ(hi[1], c.max_y);
    EXPECT_EQ(start[0] + start[2] + start[4], 3);
  }
}

}  // namespace
