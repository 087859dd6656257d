// Bare-metal guest programs that drive the GPU through its registers and
// through DMA, run instruction by instruction in the interpreter on a booted
// machine core. The programs report their own checks on the guest TTY; the
// test reads the DONE line and looks at what the display shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/guest_tty.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/mdec.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "tests/core/core_fixture.h"
#include "tests/gpu/guest_interp.h"
#include "tests/gpu/mdec_reference.h"
#include "tests/guest_run.h"
#include "tools/mdec_still.h"
#include "tools/mdecenc.h"

namespace {

TEST(GpuGuest, RegisterDrivenDrawingReadsBackExpectedPixels) {
#ifndef KESTROVA_GUEST_ENABLED
  GTEST_SKIP() << "guest toolchain not available";
#endif
  std::string out = run_guest("gpu_draw", 5000000);
  EXPECT_NE(out.find("DONE pass=12 fail=0"), std::string::npos) << out;
}

TEST(GpuGuest, InterpolationLineRoundingFlipsAndClutCacheAreExact) {
#ifndef KESTROVA_GUEST_ENABLED
  GTEST_SKIP() << "guest toolchain not available";
#endif
  std::string out = run_guest("gpu_exact", 20000000);
  EXPECT_NE(out.find("DONE pass=37 fail=0"), std::string::npos) << out;
}

TEST(GpuGuest, DmaListsAndBlockTransfersDrawExpectedPixels) {
#ifndef KESTROVA_GUEST_ENABLED
  GTEST_SKIP() << "guest toolchain not available";
#endif
  std::string out = run_guest("gpu_dma", 20000000);
  EXPECT_NE(out.find("DONE pass=45 fail=0"), std::string::npos) << out;
  // The program ends showing two 24-bit pixels at (512, 256).
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  EXPECT_EQ(info.x, 512);
  EXPECT_EQ(info.y, 256);
  EXPECT_EQ(info.depth24, 1);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF123456u);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFF9ABCDEu);
}

// The test picture as the runtime's decoder gives it, laid out as the guest
// lays it in VRAM. Returns rows of halfwords.
std::vector<uint16_t> reference_decode(uint32_t cmd, uint32_t bytes_per_pixel) {
  std::vector<uint16_t> vram = mdec_reference_decode(mdecenc_test_picture_stream(), cmd, kMdecTestPictureWidth,
                                                     kMdecTestPictureHeight, bytes_per_pixel);
  EXPECT_FALSE(vram.empty()) << "the decoder gave another number of words";
  return vram;
}

TEST(GpuGuest, MdecPictureWithoutEndCodesDecodesByDmaAndByRegisterReads) {
#ifndef KESTROVA_GUEST_ENABLED
  GTEST_SKIP() << "guest toolchain not available";
#endif
  std::string out = run_guest("mdec_picture", 200000000);
  ASSERT_NE(out.find("DONE pass=4 fail=0"), std::string::npos) << out;
  const uint32_t w = kMdecTestPictureWidth, h = kMdecTestPictureHeight;
  struct Picture {
    uint32_t cmd, bytes_per_pixel, dma_x, cpu_x, y;
  };
  for (Picture p : {Picture{0x30000000u, 3, 0, 480, 0}, Picture{0x38000000u, 2, 0, 320, 256}}) {
    const uint32_t row = w * p.bytes_per_pixel / 2;
    std::vector<uint16_t> vram(2 * row * h);
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < row; x++) {
        vram[y * row + x] = gpu_vram_peek((int)(p.dma_x + x), (int)(p.y + y));
        vram[(h + y) * row + x] = gpu_vram_peek((int)(p.cpu_x + x), (int)(p.y + y));
      }
    std::vector<uint16_t> want = reference_decode(p.cmd, p.bytes_per_pixel);
    ASSERT_EQ(std::vector<uint16_t>(vram.begin(), vram.begin() + row * h), want) << "DMA " << p.bytes_per_pixel;
    ASSERT_EQ(std::vector<uint16_t>(vram.begin() + row * h, vram.end()), want) << "CPU " << p.bytes_per_pixel;
    // And the reference is the encoded picture, within what the quantiser
    // and the chroma shared by 2x2 pixels lose.
    double total = 0;
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++) {
        MdecencRgb src = mdecenc_test_picture_pixel((int)x, (int)y);
        int rgb[3];
        if (p.bytes_per_pixel == 3) {
          for (int c = 0; c < 3; c++) {
            uint32_t b = 3 * x + (uint32_t)c;
            rgb[c] = want[y * row + b / 2] >> (8 * (b % 2)) & 0xFF;
          }
        } else {
          uint16_t v = want[y * row + x];
          rgb[0] = (v & 31) << 3, rgb[1] = (v >> 5 & 31) << 3, rgb[2] = (v >> 10 & 31) << 3;
        }
        total += std::abs(rgb[0] - src.r) + std::abs(rgb[1] - src.g) + std::abs(rgb[2] - src.b);
      }
    EXPECT_LT(total / (3.0 * w * h), 10.0) << p.bytes_per_pixel;  // 5 and 7 as built
  }
}

// The same program under the whole program's loop, where list walks and
// block completions advance with the scheduler's device service.
TEST(GpuGuest, DmaProgramPassesUnderTheProgramLoop) {
  std::string exe = kestrova_testdata("guest/gpu_dma.exe");
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "guest toolchain not available";
  PlatProcessResult r = kestrova_run_guest(KESTROVA_PROGRAM, exe, {}, {});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("DONE pass=45 fail=0"), std::string::npos) << r.output;
}

}  // namespace
