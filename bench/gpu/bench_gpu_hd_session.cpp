// The texture-replacement session's cost per frame on the drawing thread:
// 16 uploads of 64 x 64 words through the upload hook (both packs track
// them) and 2000 textured draws through the OpenGL acquisition and release,
// as a share of the 16.68 ms frame (frame_ratio; the goal is at most 0.1).
//   session_frame/crc: a CRC-32 pack beside its XXH3 pack; every draw is
//     answered by the CRC-32 pack's preloaded image.
//   session_frame/xxh: an XXH3 pack whose textures each come in two pieces;
//     every draw spans both and is answered by a cached composition (200
//     distinct draws repeat).
#include "runtime/gpu/textures/gpu_hd_textures.h"
#include "runtime/gpu/textures/hd_texture_pack.h"
#include "runtime/gpu/textures/xxh_texture_key.h"
#include "tests/gpu/textures/texture_fixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr double kFrameSeconds = 1.0 / 59.94;

void BM_SessionFrame(benchmark::State& state) {
  const bool crc = state.range(0) == 0;
  state.SetLabel(crc ? "crc" : "xxh");
  std::vector<uint16_t> vram(524288);
  for (size_t i = 0; i < vram.size(); i++) vram[i] = uint16_t(i * 40503u + 7);
  gpu_hd_textures_set_vram(vram.data());
  TempDir dir;
  if (crc) write_text(dir.file("Hashes.ini"), "");
  const Bytes image = png_pattern(64, 64);
  // The 16 uploads go to pages 8..11 (x 512..767), rows 256..511.
  for (uint32_t i = 0; i < 16; i++) {
    const uint32_t x = 512 + (i % 4) * 64, y = 256 + (i / 4) * 64;
    char name[160];
    if (crc) {
      std::vector<uint16_t> words;
      for (uint32_t r = 0; r < 64; r++)
        for (uint32_t c = 0; c < 64; c++) words.push_back(vram[(y + r) * 1024 + x + c]);
      std::snprintf(name, sizeof name, "%08x-0.png", hd_texture_crc32_words_le(words.data(), words.size()));
      write_file(dir.file(name), image);
    }
    const uint64_t h = xxh_texture_hash_rect(vram.data(), vram.size(), uint16_t(x), uint16_t(y), 64, 64);
    for (uint32_t half = 0; half < 2; half++) {
      std::snprintf(name, sizeof name, "replacements/texupload-C16-%016llX-64x64-%u-0-32x64.png", (unsigned long long)h,
                    half * 32);
      write_file(dir.file(name), png_pattern(32, 64, uint8_t(half)));
    }
  }
  char err[256];
  if (!gpu_hd_textures_configure(dir.path.c_str(), 1, 0, err, sizeof err)) {
    state.SkipWithError(err);
    return;
  }
  GpuHdTextureImage img;
  uint64_t ready = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < 16; i++) gpu_hd_textures_track_upload(512 + (i % 4) * 64, 256 + (i / 4) * 64, 64, 64);
    for (uint32_t d = 0; d < 2000; d++) {
      const uint32_t k = d % 200, i = k % 16;
      const uint16_t page = uint16_t((8 + i % 4) | 16 | 2 << 7);  // 15-bit page, rows 256..
      const int32_t u0 = int32_t((k / 16) % 12);
      const int32_t v0 = int32_t((i / 4) * 64);
      const int32_t lim[4] = {u0, v0, u0 + 40, v0 + 15};
      if (gpu_hd_textures_acquire_gl_draw(page, 0, 480, lim, 0, 0, &img)) {
        ++ready;
        gpu_hd_textures_release_image(&img);
      }
    }
  }
  GpuHdTextureDiag diag{};
  gpu_hd_textures_get_diag(&diag);
  state.counters["ready_share"] = double(ready) / (2000.0 * double(state.iterations()));
  state.counters["compositions_built"] = double(diag.composition_builds);
  state.counters["frame_ratio"] =
      benchmark::Counter(kFrameSeconds * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  gpu_hd_textures_shutdown();
  gpu_hd_textures_set_vram(nullptr);
}
BENCHMARK(BM_SessionFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
