// Frame-generation tests on the EGL test context: hand-built records run
// through the executor in this thread, a scripted clock, and a fixture
// that starts the renderer with generation on and forced.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_frame_gen_internal.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rth_exec.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "tests/gpu/gl_test_context.h"

namespace {

uint64_t g_now = 0;
uint64_t script_clock() { return g_now; }
constexpr uint64_t kMs = 1'000'000;
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0;

uint32_t fbits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

void rec(uint16_t op, std::vector<uint32_t> w) {
  RtRecordHeader h{};
  h.opcode = op;
  h.payload_bytes = uint32_t(4 * w.size());
  h.size = (16 + h.payload_bytes + 15) & ~15u;
  gl_rth_exec(nullptr, &h, w.data());
}

// A triangle with its GTE source (identities from `id`, projection
// distance h), camera z deep, drawn flat.
void sourced_triangle_z(const float* xs, const float* ys, int by, uint32_t id, uint32_t h, int32_t z,
                        uint16_t colour) {
  std::vector<uint32_t> src(21, 0), tri(7, 0);
  for (int k = 0; k < 3; k++) {
    src[k] = id + uint32_t(k);
    src[3 + 2 * k] = fbits(xs[k]);
    src[4 + 2 * k] = fbits(ys[k] + float(by));
    src[9 + 3 * k] = uint32_t(int32_t((xs[k] - 160.0f) * float(z) / 300.0f));
    src[10 + 3 * k] = uint32_t(int32_t((ys[k] - 120.0f) * float(z) / 300.0f));
    src[11 + 3 * k] = uint32_t(z);
    src[18 + k] = h;
    tri[2 * k] = uint32_t(int32_t(xs[k]));
    tri[2 * k + 1] = uint32_t(int32_t(ys[k]) + by);
  }
  tri[6] = colour;
  rec(38, src);
  rec(9, tri);
}

// The same 1000 deep.
void sourced_triangle_h(const float* xs, const float* ys, int by, uint32_t id, uint32_t h, uint16_t colour) {
  sourced_triangle_z(xs, ys, by, id, h, 1000, colour);
}

// The same at a projection distance of 300.
void sourced_triangle(const float* xs, const float* ys, int by, uint32_t id, uint16_t colour) {
  sourced_triangle_h(xs, ys, by, id, 300, colour);
}

struct GlFgFixture : ::testing::Test {
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
    gpu_init();
    ASSERT_EQ(gl_test_renderer_start(vram.data(), 1), 1);
    gl_renderer_set_dual_raster(0);
    gl_rth_exec_reset();
    g_now = 1000 * kMs;
    gl_fg_set_clock(script_clock);
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    s_fg_reproject = 0;
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(60.0, 59.94);
    s_fg_generated = 0;
  }
  void TearDown() override {
    gl_renderer_set_frame_generation(0);
    s_fg_reproject = 0;
    s_fg_replay_backend = &GL_BACKEND;
    unsetenv("PSX_FRAME_GEN_FORCE");
    unsetenv("PSX_FG_MAX_UNPLACED");
    fg_max_unplaced_reset();
    gl_fg_set_clock(nullptr);
    gl_rth_exec_reset();
    gl_renderer_release_context();
  }
};

}  // namespace
