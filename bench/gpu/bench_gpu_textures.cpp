// Texture replacement where it costs time on the emulation thread:
//   frame_ratio: hashing and lookup work of a busy frame (16 uploads of
//     64 x 64 words tracked and 2000 draws matched, with 500 uploads already
//     tracked) as a share of the 16.68 ms frame; the goal is at most 0.05.
//   track_upload/N: one hd_texture_pack_track_upload that replaces one of N
//     tracked uploads (100 and 8000), in ns.
//   decode/F: texture_image_decode of a 512 x 512 image (PNG, JPEG, WebP);
//     bytes_per_second is the decoded RGBA written.
//   xxh_full_vram: xxh_texture_hash_rect over all 512 rows of 1024 words;
//     frame_ratio is its share of the 16.68 ms frame (goal: at most 0.02),
//     bytes_per_second the VRAM bytes hashed.
//   xxh_frame/cold, xxh_frame/warm: an XXH3-layout pack's tracking and
//     matching of a busy frame (16 uploads of 64 x 64 words, 2000 draws
//     against upload and page replacements) as a share of the 16.68 ms frame;
//     the goal is at most 0.05 warm. Cold: no hash cache and every draw a new
//     query; warm: the default hash cache and draws that repeat 200 queries.
//   png_write: the PNG writer on a 256 x 256 RGBA image; bytes_per_second is
//     the RGBA written.
#include "runtime/gpu/textures/hd_texture_pack.h"
#include "runtime/gpu/textures/texture_image.h"
#include "runtime/gpu/textures/xxh_texture_key.h"
#include "runtime/gpu/textures/xxh_texture_pack.h"
#include "runtime/image/png_write.h"
#include "tests/gpu/textures/texture_fixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr double kFrameSeconds = 1.0 / 59.94;

std::vector<uint16_t> texels(size_t n, uint32_t seed) {
  std::vector<uint16_t> w(n);
  for (size_t i = 0; i < n; i++) w[i] = uint16_t(seed * 2654435761u + i * 40503u);
  return w;
}

struct BenchPack {
  TempDir dir;
  HdTexturePack* pack = nullptr;
  explicit BenchPack(const std::vector<uint32_t>& textures) {
    for (uint32_t t : textures) {
      char name[32];
      std::snprintf(name, sizeof name, "%x-0.png", t);
      write_file(dir.file(name), png_pattern(2, 2));
    }
    if (textures.empty()) write_file(dir.file("1-1.png"), png_pattern(2, 2));
    hd_texture_pack_create(dir.path.c_str(), &pack, nullptr, 0);
  }
  ~BenchPack() { hd_texture_pack_destroy(pack); }
};

void BM_HdTextureFrame(benchmark::State& state) {
  std::vector<std::vector<uint16_t>> big;
  std::vector<uint32_t> crcs;
  for (uint32_t i = 0; i < 16; i++) {
    big.push_back(texels(64 * 64, i + 1));
    crcs.push_back(hd_texture_crc32_words_le(big.back().data(), big.back().size()));
  }
  BenchPack p(crcs);
  // 500 small uploads in the left half of VRAM.
  auto small = texels(16 * 16, 99);
  for (int i = 0; i < 500; i++)
    hd_texture_pack_track_upload(p.pack, (i % 32) * 16, (i / 32) * 16, 16, 16, small.data(), small.size(), nullptr);
  std::vector<uint16_t> vram(kHdTextureVramWords, 0);
  for (auto _ : state) {
    // 16 texture uploads into pages 8..11 (x 512..767), rows 256..511.
    for (uint32_t i = 0; i < 16; i++)
      hd_texture_pack_track_upload(p.pack, int(512 + (i % 4) * 64), int(256 + (i / 4) * 64), 64, 64, big[i].data(),
                                   big[i].size(), nullptr);
    int found = 0;
    for (int d = 0; d < 2000; d++) {
      HdTextureDrawQuery q{};
      uint32_t i = uint32_t(d) % 16;
      q.page_x = uint16_t(512 + (i % 4) * 64);
      q.page_y = 256;
      q.depth = 2;
      q.u_min = uint8_t(d % 32);
      q.u_max = uint8_t(q.u_min + 31);
      q.v_min = uint8_t((i / 4) * 64 + d % 16);
      q.v_max = uint8_t(q.v_min + 15);
      q.clut_y = 480;
      q.vram = vram.data();
      q.vram_words = vram.size();
      HdTexturePackMatch m;
      found += hd_texture_pack_match(p.pack, &q, &m) == 1;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["frame_ratio"] =
      benchmark::Counter(kFrameSeconds * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HdTextureFrame)->Unit(benchmark::kMicrosecond);

void BM_TrackUpload(benchmark::State& state) {
  const int n = int(state.range(0));
  BenchPack p({});
  auto px = texels(8 * 8, 5);
  for (int i = 0; i < n; i++) hd_texture_pack_track_upload(p.pack, (i % 128) * 8, (i / 128) * 8, 8, 8, px.data(), px.size(), nullptr);
  int i = 0;
  for (auto _ : state) {
    hd_texture_pack_track_upload(p.pack, (i % 128) * 8, (i / 128) * 8, 8, 8, px.data(), px.size(), nullptr);
    i = (i + 1) % n;
  }
  state.counters["tracked"] = double(hd_texture_pack_tracking_upload_count(p.pack));
}
BENCHMARK(BM_TrackUpload)->Arg(100)->Arg(8000)->Unit(benchmark::kNanosecond);

void BM_Decode(benchmark::State& state) {
  const uint32_t w = 512, h = 512;
  Bytes rgba(size_t(w) * h * 4), rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < size_t(w) * h; i++) {
    uint8_t v[4] = {uint8_t(i), uint8_t(i >> 9), uint8_t(i * 7 >> 4), 255};
    for (int c = 0; c < 4; c++) rgba[4 * i + size_t(c)] = v[c];
    for (int c = 0; c < 3; c++) rgb[3 * i + size_t(c)] = v[c];
  }
  Bytes file = state.range(0) == 0   ? png_encode(w, h, kPngRgba, rgba)
               : state.range(0) == 1 ? jpeg_encode(w, h, rgb)
                                     : webp_encode_lossless(w, h, rgba);
  state.SetLabel(state.range(0) == 0 ? "png" : state.range(0) == 1 ? "jpeg" : "webp");
  DecodedTextureImage img;
  std::string error;
  for (auto _ : state) {
    if (!texture_image_decode(file.data(), file.size(), 64u << 20, img, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(img.rgba.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgba.size()));
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_XxhFullVram(benchmark::State& state) {
  std::vector<uint16_t> vram = texels(kXxhVramWords, 3);
  uint64_t sink = 0;
  for (auto _ : state) {
    sink ^= xxh_texture_hash_rect(vram.data(), vram.size(), 0, 0, 1024, 512);
    benchmark::DoNotOptimize(sink);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kXxhVramWords * 2));
  state.counters["frame_ratio"] =
      benchmark::Counter(kFrameSeconds * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_XxhFullVram)->Unit(benchmark::kMicrosecond);

void BM_XxhFrame(benchmark::State& state) {
  const bool warm = state.range(0) == 1;
  state.SetLabel(warm ? "warm" : "cold");
  std::vector<uint16_t> vram = texels(kXxhVramWords, 7);
  TempDir dir;
  write_text(dir.file("config.yaml"), warm ? "" : "MaxHashCacheEntries: 0\n");
  // The 16 uploads go to pages 8..11 (x 512..767), rows 256..511; each has a
  // replacement, and every page has four page replacements that do not match.
  for (uint32_t i = 0; i < 16; i++) {
    uint32_t x = 512 + (i % 4) * 64, y = 256 + (i / 4) * 64;
    uint64_t h = xxh_texture_hash_rect(vram.data(), vram.size(), uint16_t(x), uint16_t(y), 64, 64);
    char name[160];
    std::snprintf(name, sizeof name, "replacements/texupload-C16-%016llX-64x64-0-0-64x64.png", (unsigned long long)h);
    write_file(dir.file(name), Bytes{});
    std::snprintf(name, sizeof name, "replacements/texpage-C16-%016llX-256x256-%u-%u-32x32.png",
                  (unsigned long long)(h + 1), (i % 4) * 32, (i / 4) * 64);
    write_file(dir.file(name), Bytes{});
  }
  XxhTexturePack* pack = nullptr;
  char err[256];
  if (!xxh_texture_pack_create(dir.path.c_str(), &pack, err, sizeof err)) {
    state.SkipWithError(err);
    return;
  }
  XxhTextureMatch out[64];
  uint32_t frame = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < 16; i++)
      xxh_texture_pack_track_upload(pack, 512 + (i % 4) * 64, 256 + (i / 4) * 64, 64, 64, vram.data(), vram.size());
    int found = 0;
    for (uint32_t d = 0; d < 2000; d++) {
      uint32_t k = warm ? d % 200 : d + frame * 2000;
      uint32_t i = k % 16;
      HdTextureDrawQuery q{};
      q.page_x = uint16_t(512 + (i % 4) * 64);
      q.page_y = 256;
      q.depth = 2;
      q.u_min = uint8_t((k / 16) % 32);
      q.u_max = uint8_t(q.u_min + 31);
      q.v_min = uint8_t((i / 4) * 64 + (k / 512) % 32);
      q.v_max = uint8_t(q.v_min + 15);
      q.vram = vram.data();
      q.vram_words = vram.size();
      uint64_t n = 0;
      found += xxh_texture_pack_match_parts(pack, &q, 0, out, 64, &n) == 1;
    }
    benchmark::DoNotOptimize(found);
    frame++;
  }
  xxh_texture_pack_destroy(pack);
  state.counters["frame_ratio"] =
      benchmark::Counter(kFrameSeconds * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_XxhFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PngWrite(benchmark::State& state) {
  const uint32_t w = 256, h = 256;
  Bytes rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); i++) rgba[i] = uint8_t(i * 31 + i / 1024);
  FILE* f = std::tmpfile();
  for (auto _ : state) {
    std::rewind(f);
    if (!png_write_channels(f, rgba.data(), w, h, 4)) state.SkipWithError("write failed");
  }
  std::fclose(f);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgba.size()));
}
BENCHMARK(BM_PngWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
