// Native-wide widescreen on the OpenGL renderer: a triangle wider than the
// GPU's 1023-pixel limit is drawn only when every vertex word of the command
// came from guest memory and carries a precise value agreeing with it.
#include <gtest/gtest.h>

#include <string>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "tests/core/core_fixture.h"
#include "tests/gpu/gl_test_context.h"

namespace {

constexpr uint32_t kSwc2Sxy2 = (0x3Au << 26) | (14u << 16);
constexpr uint32_t kPacket = 0x80020000u; // the flat triangle command in RAM
constexpr uint32_t kColour = 0x0000FFu;   // red

constexpr uint32_t vertex(int x, int y) {
  return uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16);
}

// 1100 pixels wide: (-550, 0) .. (550, 0) and a tip at (0, 60), drawn with
// the offset at (512, 100).
const int kVx[3] = {-550, 550, 0}, kVy[3] = {0, 0, 60};

uint64_t triangles() {
  PgxpStats s;
  pgxp_get_stats(&s);
  return s.tri_precise + s.tri_mixed + s.tri_native;
}

struct GlNativeWide : ::testing::Test {
  CPUState ctx{};
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
    boot_core(&ctx);
    gl_renderer_register_backend();
    gr_set_backend(kGrBackendOpenGl);
    gr_set_scale(1);
    ASSERT_EQ(gl_renderer_init_on_context(gl_test_lookup), 1);
    gl_renderer_set_dual_raster(0);
    gpu_init();
    gpu_write_gp1(0x08000001u); // 320 wide, 15-bit
    gpu_write_gp1(0x03000000u); // display on
    gpu_write_gp0(0xE3000000u); // the whole VRAM as drawing area
    gpu_write_gp0(0xE4000000u | (511u << 10) | 1023u);
    gpu_write_gp0(0xE5000000u | (100u << 11) | 512u);
    s_frame_count = 5000;
    gpu_ws_reset();
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    psx_mod_set_native_wide_projection_correction(1);
    pgxp_set_enabled(1);
    pgxp_invalidate_all();
  }
  void TearDown() override {
    psx_mod_set_native_wide_projection_correction(0);
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    pgxp_invalidate_all();
    pgxp_set_enabled(0);
    gl_renderer_set_dual_raster(1);
    gl_renderer_release_context();
    gr_set_backend(kGrBackendSoftware);
  }
  // The command's words in RAM, with precise values stored over them by an
  // SWC2 of a projected SXY2 when asked.
  static void place_packet(bool precise) {
    psx_write_word(kPacket, 0x20000000u | kColour);
    for (int i = 0; i < 3; i++) {
      const uint32_t addr = kPacket + 4 + 4 * uint32_t(i),
                     word = vertex(kVx[i], kVy[i]);
      psx_write_word(addr, word);
      if (precise) {
        pgxp_test_seed_gte_sxy(2, word, kVx[i] * 65536, kVy[i] * 65536, 400, 1);
        psx_pgxp_cop2(nullptr, kSwc2Sxy2, word, addr);
      }
    }
  }
  // The command submitted word by word with its RAM address as source.
  static void submit_from_ram() {
    gpu_set_gp0_source(kPacket);
    for (uint32_t i = 0; i < 4; i++)
      gpu_write_gp0(psx_read_word(kPacket + 4 * i));
  }
  static uint16_t pixel(int x, int y) {
    uint16_t p = 0;
    gr_vram_transfer_out(x, y, 1, 1, &p);
    return p;
  }
};

TEST_F(GlNativeWide, PreciseVerticesFromRamLetTheWideTriangleBeDrawn) {
  ASSERT_EQ(gr_backend(), int(kGrBackendOpenGl));
  ASSERT_GE(ws_nw_offset(), 1);
  // The centre of the triangle in VRAM: (512, 120).
  ASSERT_EQ(pixel(512, 120), 0u);

  // No precise values: rejected as the GPU would.
  place_packet(false);
  uint64_t before = triangles();
  submit_from_ram();
  EXPECT_EQ(triangles(), before);
  EXPECT_EQ(pixel(512, 120), 0u);

  // Precise values but the words written by the CPU, with no source in RAM.
  place_packet(true);
  before = triangles();
  for (uint32_t i = 0; i < 4; i++)
    gpu_write_gp0(psx_read_word(kPacket + 4 * i));
  EXPECT_EQ(triangles(), before);
  EXPECT_EQ(pixel(512, 120), 0u);

  // Precise values under every vertex word of a command read from RAM: drawn.
  before = triangles();
  submit_from_ram();
  EXPECT_EQ(triangles(), before + 1);
  EXPECT_EQ(pixel(512, 120) & 0x7FFFu, 0x001Fu);
}

} // namespace
