// The repo's guest GPU programs run in the interpreter with GL_BACKEND
// selected and the GL images as the VRAM authority, at 1x and 4x: their own
// checks (GPUREAD, DMA lists, block transfers) pass, and the display read
// matches the software renderer's run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "tests/gpu/gl_test_context.h"
#include "tests/gpu/guest_interp.h"

namespace {

struct Run {
  std::string out;
  std::vector<uint32_t> display;  // 640 x 512 ARGB of VRAM from (0, 0)
};

Run run_with(int backend, int scale, const char* name, uint64_t steps) {
  gl_renderer_register_backend();
  gr_set_backend(backend);
  gr_set_scale(scale);
  if (backend == kGrBackendOpenGl) {
    EXPECT_EQ(gl_renderer_init_on_context(gl_test_lookup), scale);
    gl_renderer_set_dual_raster(0);
  }
  Run r;
  r.out = run_guest(name, steps);
  r.display.assign(640 * 512, 0);
  gr_render_display(r.display.data(), 640 * 4, 0, 0, 640, 512);
  if (backend == kGrBackendOpenGl) {
    gl_renderer_set_dual_raster(1);
    gl_renderer_release_context();
  }
  gr_set_backend(kGrBackendSoftware);
  gr_set_scale(1);
  return r;
}

// Share of pixels whose channels are within one 5-bit step.
double close_share(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  size_t ok = 0;
  for (size_t i = 0; i < a.size(); i++) {
    bool same = true;
    for (int k = 0; k < 24; k += 8) {
      const int d = static_cast<int>((a[i] >> k) & 255) - static_cast<int>((b[i] >> k) & 255);
      if (d > 8 || d < -8) same = false;
    }
    ok += same;
  }
  return static_cast<double>(ok) / static_cast<double>(a.size());
}

// The program's failed checks: the names of its FAIL lines.
std::vector<std::string> failed_checks(const std::string& out) {
  std::vector<std::string> names;
  for (size_t at = out.find("FAIL "); at != std::string::npos; at = out.find("FAIL ", at + 5)) {
    const size_t end = out.find_first_of(" \n", at + 5);
    names.push_back(out.substr(at + 5, end - at - 5));
  }
  return names;
}

// At 4x too every check passes: the words come from each pixel's top-left
// sample of the surface, which takes the console's values exactly.
void check_program(const char* name, uint64_t steps, const char* done) {
  std::string why;
  ASSERT_TRUE(gl_test_context_make(&why)) << why;
  const Run sw = run_with(kGrBackendSoftware, 1, name, steps);
  ASSERT_NE(sw.out.find(done), std::string::npos) << sw.out;
  for (int scale : {1, 4}) {
    const Run gl = run_with(kGrBackendOpenGl, scale, name, steps);
    EXPECT_NE(gl.out.find(done), std::string::npos) << "at " << scale << "x\n" << gl.out;
    EXPECT_EQ(failed_checks(gl.out), std::vector<std::string>{}) << "at " << scale << "x";
    const double share = close_share(sw.display, gl.display);
    printf("%s at %dx: %.3f%% of display pixels within one 5-bit step\n", name, scale, share * 100.0);
    EXPECT_GE(share, 0.995) << name << " at " << scale << "x";
  }
}

TEST(GlGuest, RegisterDrivenDrawing) {
#ifndef KESTROVA_GUEST_ENABLED
  GTEST_SKIP() << "guest toolchain not available";
#endif
  check_program("gpu_draw", 5000000, "DONE pass=12 fail=0");
}

TEST(GlGuest, DmaListsAndBlockTransfers) {
#ifndef KESTROVA_GUEST_ENABLED
  GTEST_SKIP() << "guest toolchain not available";
#endif
  check_program("gpu_dma", 20000000, "DONE pass=45 fail=0");
}

}  // namespace
