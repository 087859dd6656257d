// The texture-replacement session: configure and reload, the preload line,
// the GPU hooks' invariants (and that a render pass leaves tracking alone),
// draw acquisition with its image kinds and compositions, save-state
// residency and the diagnostics record.
#include "runtime/core/psx_cycles.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/textures/gpu_hd_textures.h"
#include "runtime/gpu/textures/gpu_hd_textures_internal.h"
#include "tests/gpu/textures/xxh_test_pack.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A solid RGBA PNG.
Bytes solid_png(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  Bytes px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
  return png_encode(w, h, kPngRgba, px);
}

std::string crc_name(uint32_t texture, uint32_t clut) {
  char b[32];
  std::snprintf(b, sizeof b, "%08x-%08x.png", texture, clut);
  return b;
}

uint32_t rect_crc(const FakeVram& v, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  std::vector<uint16_t> words;
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) words.push_back(v.w[size_t((y + r) & 511) * 1024 + ((x + c) & 1023)]);
  return hd_texture_crc32_words_le(words.data(), words.size());
}

HdTextureSession* live() { return hd_session::session; }

class HdSession : public ::testing::Test {
 protected:
  void SetUp() override { gpu_hd_textures_set_vram(v.w.data()); }
  void TearDown() override {
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(nullptr);
  }
  int configure(const std::string& dir, int rep = 1, int dumps = 0) {
    err[0] = 0;
    return gpu_hd_textures_configure(dir.c_str(), rep, dumps, err, sizeof err);
  }
  // Acquires until the image is ready (decodes run on the pack's worker).
  int acquire_ready(uint16_t page, const int32_t lim[4], GpuHdTextureImage* img, uint16_t cx = 0, uint16_t cy = 0) {
    for (int i = 0; i < 500; ++i) {
      if (gpu_hd_textures_acquire_draw(page, cx, cy, lim, 0, 0, img)) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    return 0;
  }
  FakeVram v;
  TempDir tmp;
  char err[512] = "";
};

constexpr uint16_t kPage15At512 = (512 / 64) | (2 << 7);  // 15-bit page at x 512

// ---- configure and reload -------------------------------------------------------------------

TEST_F(HdSession, ConfigureSwitchesFolderRulesAndFailures) {
  // Nothing asked for: no session, success.
  EXPECT_EQ(gpu_hd_textures_configure(nullptr, 0, 0, err, sizeof err), 1);
  EXPECT_EQ(gpu_hd_textures_active(), 0);
  // A folder named "Replacements" in another case is the replacements folder itself.
  const std::string named = tmp.file("packA/Replacements");
  fs::create_directories(named);
  const uint64_t gen0 = hd_session::generation;
  ASSERT_EQ(configure(named), 1) << err;
  EXPECT_EQ(hd_session::generation, gen0 + 1);
  EXPECT_TRUE(fs::is_directory(tmp.file("packA/dumps")));
  EXPECT_FALSE(fs::exists(tmp.file("packA/replacements"))) << "no second replacements folder";
  EXPECT_FALSE(fs::exists(named + "/dumps"));
  EXPECT_FALSE(fs::exists(named + "/replacements"));
  EXPECT_EQ(gpu_hd_textures_active(), 1);
  EXPECT_EQ(gpu_hd_textures_replacements_enabled(), 1);
  // An empty folder with a switch on is refused and the session keeps running.
  EXPECT_EQ(configure("", 0, 1), 0);
  EXPECT_STREQ(err, "Select an external texture-pack directory.");
  ASSERT_NE(live(), nullptr);
  EXPECT_EQ(live()->dir, named);
  // CRC-32 signs without a usable pack: the pack's message, no XXH3 fallback, old session kept.
  const std::string broken = tmp.file("broken-texture-replacements");
  fs::create_directories(broken);
  EXPECT_EQ(configure(broken), 0);
  EXPECT_STRNE(err, "");
  EXPECT_FALSE(fs::exists(broken + "/replacements"));
  EXPECT_EQ(live()->dir, named);
  // No signs, but numeric images: a CRC-32 pack from the quiet attempt, no folders made.
  const std::string flat = tmp.file("flat");
  write_file(flat + "/" + crc_name(0x1234, 0), solid_png(2, 2, 1, 2, 3));
  ASSERT_EQ(configure(flat), 1) << err;
  EXPECT_NE(live()->hd_pack, nullptr);
  EXPECT_FALSE(fs::exists(flat + "/replacements"));
  EXPECT_FALSE(fs::exists(flat + "/dumps"));
  // Both switches off with a folder: an inactive session.
  ASSERT_EQ(configure(flat, 0, 0), 1);
  EXPECT_EQ(gpu_hd_textures_active(), 0);
  // Shutdown, with or without a session, advances the generation.
  const uint64_t gen1 = hd_session::generation;
  gpu_hd_textures_shutdown();
  gpu_hd_textures_shutdown();
  EXPECT_EQ(hd_session::generation, gen1 + 2);
  EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
  EXPECT_STREQ(err, "No texture-pack session is active.");
  // A folder text that is not UTF-8.
  EXPECT_EQ(configure(tmp.file("bad\xff")), 0);
  EXPECT_STREQ(err, "texture pack root is not valid UTF-8");
}

TEST_F(HdSession, ReloadKeepsTrackingOnlyForTheSameFolder) {
  v.fill(512, 0, 16, 16, 5);
  const XxhTextureKey key = make_key(0, 2, v.rect_hash(512, 0, 16, 16), 0, 16, 16, 0, 0, 16, 16);
  for (const char* pack : {"a", "b"})
    write_file(tmp.file(std::string(pack) + "/replacements/" + key_name(key) + ".png"), solid_png(32, 32, 200, 10, 10));
  ASSERT_EQ(configure(tmp.file("a")), 1) << err;
  gpu_hd_textures_track_upload(512, 0, 16, 16);
  const int32_t lim[4] = {0, 0, 15, 15};
  GpuHdTextureImage img{};
  ASSERT_EQ(acquire_ready(kPage15At512, lim, &img), 1);
  EXPECT_EQ(img.kind, 2);
  const uint64_t first_gen = img.generation;
  gpu_hd_textures_release_image(&img);
  // The same folder again: the upload is still known.
  ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
  ASSERT_EQ(acquire_ready(kPage15At512, lim, &img), 1);
  EXPECT_EQ(img.generation, first_gen + 1);
  gpu_hd_textures_release_image(&img);
  // A CRC-32 pack beside it that disappears before a reload: its tracking
  // goes without an error, the XXH3 pack's stays.
  const uint32_t crc = rect_crc(v, 512, 0, 16, 16);
  write_file(tmp.file("a/" + crc_name(crc, 0)), solid_png(2, 2, 1, 1, 1));
  ASSERT_EQ(configure(tmp.file("a")), 1) << err;
  ASSERT_NE(live()->hd_pack, nullptr);
  gpu_hd_textures_track_upload(512, 0, 16, 16);
  EXPECT_EQ(live()->recorded_uploads.size(), 1u);
  fs::remove(tmp.file("a/" + crc_name(crc, 0)));
  ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
  EXPECT_EQ(live()->hd_pack, nullptr);
  ASSERT_EQ(acquire_ready(kPage15At512, lim, &img), 1);
  EXPECT_EQ(img.kind, 2);
  gpu_hd_textures_release_image(&img);
  // Another folder starts without tracking.
  ASSERT_EQ(configure(tmp.file("b")), 1) << err;
  EXPECT_EQ(gpu_hd_textures_acquire_draw(kPage15At512, 0, 0, lim, 0, 0, &img), 0);
  gpu_hd_textures_track_upload(512, 0, 16, 16);
  EXPECT_EQ(acquire_ready(kPage15At512, lim, &img), 1);
  gpu_hd_textures_release_image(&img);
}

TEST_F(HdSession, PreloadLineForms) {
  struct Case {
    const char* name;
    int images;  // 0 none, 1 one good, 2 good + damaged + too wide
    const char* expect;
  } cases[] = {
      {"none", 0, nullptr},
      {"good", 1, "preloaded 1/1 images (0.0 MiB) in "},
      {"mixed", 2, "preloaded 1/3 images (0.0 MiB) in "},
  };
  for (const Case& c : cases) {
    const std::string dir = tmp.file(c.name);
    fs::create_directories(dir + "/replacements");
    if (c.images >= 1)
      write_file(dir + "/replacements/" + key_name(make_key(0, 2, 1, 0, 4, 4, 0, 0, 4, 4)) + ".png", solid_png(4, 4, 1, 1, 1));
    if (c.images >= 2) {
      Bytes damaged = solid_png(4, 4, 2, 2, 2);
      damaged.resize(damaged.size() - 20);
      write_file(dir + "/replacements/" + key_name(make_key(0, 2, 2, 0, 4, 4, 0, 0, 4, 4)) + ".png", damaged);
      write_file(dir + "/replacements/" + key_name(make_key(0, 2, 3, 0, 4, 4, 0, 0, 4, 4)) + ".png", solid_png(8193, 1, 3, 3, 3));
    }
    testing::internal::CaptureStdout();
    ASSERT_EQ(configure(dir), 1) << err;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tolvane: texture pack '" + dir + "': "), std::string::npos) << out;
    if (!c.expect) {
      EXPECT_EQ(out.find("preloaded"), std::string::npos) << c.name << ": " << out;
      continue;
    }
    EXPECT_NE(out.find(std::string("tolvane: texture pack: ") + c.expect), std::string::npos) << c.name << ": " << out;
    if (c.images == 1)
      EXPECT_NE(out.find(" ms (complete); 0 over the 512 MiB preload cap, 0 failed (0 worker errors); the rest decode on demand\n"),
                std::string::npos)
          << out;
    else
      EXPECT_NE(out.find(" ms (partial); 0 over the 512 MiB preload cap, 2 failed (0 worker errors)"), std::string::npos) << out;
  }
}

// ---- hooks -----------------------------------------------------------------------------------

TEST_F(HdSession, HookInvariantsWithACrcPack) {
  // Zero-filled rectangles all hash alike: one name per size makes each "matching".
  const std::string dir = tmp.file("crc");
  write_text(dir + "/Hashes.ini", "");
  const uint32_t sizes[][2] = {{4, 4}, {8, 4}, {1024, 256}, {1024, 257}};
  for (const auto& s : sizes) write_file(dir + "/" + crc_name(rect_crc(v, 0, 0, s[0], s[1]), 0), solid_png(1, 1, 9, 9, 9));
  ASSERT_EQ(configure(dir), 1) << err;
  HdTextureSession* s = live();
  ASSERT_NE(s->hd_pack, nullptr);
  // The same matching rectangle twice is recorded once.
  gpu_hd_textures_track_upload(0, 0, 4, 4);
  gpu_hd_textures_track_upload(0, 0, 4, 4);
  EXPECT_EQ(s->recorded_uploads.size(), 1u);
  // Across the right and bottom edges the words are read with wrap-around.
  v.fill(1020, 510, 4, 2, 3);
  v.fill(0, 510, 4, 2, 4);
  v.fill(1020, 0, 4, 2, 5);
  v.fill(0, 0, 4, 2, 6);
  const uint32_t wrapped = rect_crc(v, 1020, 510, 8, 4);
  gpu_hd_textures_track_upload(1020 + 1024, 510, 8, 4);
  char want[16];
  std::snprintf(want, sizeof want, "%08x", wrapped);
  for (const auto& at : {std::pair<int, int>{1021, 511}, std::pair<int, int>{2, 1}}) {
    char list[2048];
    EXPECT_GE(gpu_hd_textures_debug_uploads_at(at.first, at.second, list, sizeof list), 1u);
    EXPECT_NE(std::string(list).find(want), std::string::npos) << at.first << "," << at.second << ": " << list;
  }
  EXPECT_EQ(s->recorded_uploads.size(), 1u) << "not a replacement: tracked, not recorded";
  std::fill(v.w.begin(), v.w.end(), 0);
  // The 257th distinct matching rectangle pushes the oldest out.
  s->recorded_uploads.clear();
  for (uint32_t i = 0; i < 257; ++i) gpu_hd_textures_track_upload((i % 64) * 8, (i / 64) * 8, 4, 4);
  ASSERT_EQ(s->recorded_uploads.size(), 256u);
  EXPECT_EQ(s->recorded_uploads.front(), uint64_t(8) | uint64_t(4) << 32 | uint64_t(4) << 48);
  // 1024 x 256 then 1024 x 257 texels: only the newer stays.
  s->recorded_uploads.clear();
  gpu_hd_textures_track_upload(0, 0, 1024, 256);
  gpu_hd_textures_track_upload(0, 0, 1024, 257);
  ASSERT_EQ(s->recorded_uploads.size(), 1u);
  EXPECT_EQ(s->recorded_uploads[0] >> 48, 257u);
  // Zero or negative sizes change nothing; a copy of width 0 or height 513 resets.
  const size_t tracked = hd_texture_pack_tracking_upload_count(s->hd_pack);
  ASSERT_GT(tracked, 0u);
  gpu_hd_textures_invalidate(0, 0, 0, 5);
  gpu_hd_textures_begin_upload(0, 0, 5, -1);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(s->hd_pack), tracked);
  gpu_hd_textures_end_copy();  // none begun: nothing
  EXPECT_FALSE(s->copy_active);
  s->compositions.push_back(std::make_shared<Composition>());
  gpu_hd_textures_begin_copy(0, 0, 8, 8, 0, 4);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(s->hd_pack), 0u);
  EXPECT_TRUE(s->compositions.empty());
  gpu_hd_textures_track_upload(0, 0, 4, 4);
  gpu_hd_textures_begin_copy(0, 0, 8, 8, 4, 513);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(s->hd_pack), 0u);
  // An upload of all of VRAM resets everything and is not recorded.
  gpu_hd_textures_track_upload(0, 0, 4, 4);
  s->recorded_uploads.clear();
  s->compositions.push_back(std::make_shared<Composition>());
  gpu_hd_textures_track_upload(0, 0, 1024, 512);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(s->hd_pack), 0u);
  EXPECT_TRUE(s->compositions.empty());
  EXPECT_TRUE(s->recorded_uploads.empty());
}

// A render pass draws over a replaced texture and its VRAM is rolled back:
// the GPU core reports nothing while the pass runs, so the replacement stays.
TEST_F(HdSession, APassDrawnOverAReplacedTextureLeavesItReplaced) {
  gr_set_backend(kGrBackendSoftware);  // binds the GPU core's VRAM
  std::vector<uint16_t> tex(16 * 16);
  for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t(0x1000 + i);
  FakeVram shadow;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) shadow.at(512 + c, r) = tex[size_t(r) * 16 + c];
  const XxhTextureKey key = make_key(0, 2, shadow.rect_hash(512, 0, 16, 16), 0, 16, 16, 0, 0, 16, 16);
  write_file(tmp.file("p/replacements/" + key_name(key) + ".png"), solid_png(32, 32, 0, 255, 0));
  ASSERT_EQ(configure(tmp.file("p")), 1) << err;
  draw_area_left = 0, draw_area_top = 0, draw_area_right = 1023, draw_area_bottom = 511;
  gr_vram_transfer_in(512, 0, 16, 16, tex.data());
  const int32_t lim[4] = {0, 0, 15, 15};
  GpuHdTextureImage img{};
  ASSERT_EQ(acquire_ready(kPage15At512, lim, &img), 1);
  gpu_hd_textures_release_image(&img);
  // The pass fills over the texture, then its VRAM is put back.
  std::vector<uint16_t> saved(vram + 0, vram + kGpuVramWords);
  g_psx_render_pass_active = 1;
  gr_fill_rect(512, 0, 16, 16, 0x7FFF);
  g_psx_render_pass_active = 0;
  std::copy(saved.begin(), saved.end(), vram);
  EXPECT_EQ(gpu_hd_textures_acquire_draw(kPage15At512, 0, 0, lim, 0, 0, &img), 1);
  gpu_hd_textures_release_image(&img);
  // The same fill outside a pass drops the upload.
  gr_fill_rect(512, 0, 16, 16, 0x7FFF);
  EXPECT_EQ(gpu_hd_textures_acquire_draw(kPage15At512, 0, 0, lim, 0, 0, &img), 0);
}

// ---- acquisition -----------------------------------------------------------------------------

TEST_F(HdSession, AcquisitionKindsQueriesAndRelease) {
  // CRC-32: a 4-bit texture with its palette, once for that palette and once for any.
  v.fill(0, 0, 8, 16, 21);
  v.fill(0, 480, 16, 1, 22);
  const uint32_t tex = rect_crc(v, 0, 0, 8, 16);
  const uint32_t clut = hd_texture_hash_clut(v.w.data(), v.w.size(), 0, 480, 0);
  const std::string crc = tmp.file("crc");
  write_text(crc + "/Hashes.ini", "");
  write_file(crc + "/" + crc_name(tex, clut), solid_png(64, 32, 1, 2, 3));
  ASSERT_EQ(configure(crc), 1) << err;
  gpu_hd_textures_track_upload(0, 0, 8, 16);
  const uint16_t page4 = 0;  // 4-bit page at 0
  const int32_t lim[4] = {5, 2, 30, 15};
  GpuHdTextureImage img{};
  ASSERT_EQ(acquire_ready(page4, lim, &img, 0, 480), 1);
  EXPECT_EQ(img.kind, 1);
  EXPECT_EQ(img.key, uint64_t(tex) << 32 | clut);
  EXPECT_EQ(img.extent_u, 32);
  EXPECT_EQ(img.extent_v, 16);
  EXPECT_EQ(img.origin_u, 0);
  EXPECT_EQ(img.origin_v, 0);
  EXPECT_EQ(img.width, 64u);
  ASSERT_NE(img.hold, nullptr);
  gpu_hd_textures_release_image(&img);
  EXPECT_EQ(img.hold, nullptr);
  gpu_hd_textures_release_image(&img);  // twice: nothing
  // Depth bits 3, a rectangle outside 0..255 and a reversed one give no query.
  GpuHdTextureDiag d{};
  gpu_hd_textures_get_diag(&d);
  const int32_t bad[][4] = {{0, 0, 256, 1}, {-1, 0, 3, 3}, {4, 0, 3, 3}};
  EXPECT_EQ(gpu_hd_textures_acquire_draw(uint16_t(3 << 7), 0, 480, lim, 0, 0, &img), 0);
  for (const auto& b : bad) EXPECT_EQ(gpu_hd_textures_acquire_draw(page4, 0, 480, b, 0, 0, &img), 0);
  GpuHdTextureDiag after{};
  gpu_hd_textures_get_diag(&after);
  EXPECT_EQ(after.draw_queries, d.draw_queries + 4);
  EXPECT_EQ(after.matched_draws, d.matched_draws);
  // Any-palette entry: kind 5, CLUT half of the key all ones.
  const std::string any = tmp.file("any");
  write_text(any + "/Hashes.ini", "");
  write_file(any + "/" + std::string(crc_name(tex, 0)).replace(9, 8, "index"), solid_png(8, 4, 1, 2, 3));
  ASSERT_EQ(configure(any), 1) << err;
  gpu_hd_textures_track_upload(0, 0, 8, 16);
  ASSERT_EQ(acquire_ready(page4, lim, &img, 0, 480), 1);
  EXPECT_EQ(img.kind, 5);
  EXPECT_EQ(img.key & 0xFFFFFFFFu, 0xFFFFFFFFu);
  gpu_hd_textures_release_image(&img);
  // A texture window narrows the sampled columns: with mask x 4 columns 0..63
  // fold onto 0..31, inside the 32-texel upload.
  const int32_t all[4] = {0, 0, 63, 3};
  EXPECT_EQ(gpu_hd_textures_acquire_draw(page4, 0, 480, all, 0, 0, &img), 0);
  EXPECT_EQ(gpu_hd_textures_acquire_draw(page4, 0, 480, all, 4, 0, &img), 1);
  gpu_hd_textures_release_image(&img);
  // With both pack kinds, a draw only the XXH3 pack could replace gets nothing.
  v.fill(512, 0, 16, 16, 7);
  fs::create_directories(any + "/replacements");
  write_file(any + "/replacements/" + key_name(make_key(0, 2, v.rect_hash(512, 0, 16, 16), 0, 16, 16, 0, 0, 16, 16)) +
                 ".png",
             solid_png(16, 16, 5, 5, 5));
  ASSERT_EQ(configure(any), 1) << err;
  ASSERT_NE(live()->hd_pack, nullptr);
  gpu_hd_textures_track_upload(512, 0, 16, 16);
  const int32_t l16[4] = {0, 0, 15, 15};
  EXPECT_EQ(gpu_hd_textures_acquire_draw(kPage15At512, 0, 0, l16, 0, 0, &img), 0);
  EXPECT_EQ(img.kind, 0);
  EXPECT_EQ(img.hold, nullptr);
}

// Sets entry's decode record not ready (busy) or back to ready.
void set_ready(XxhTexturePack* p, uint64_t entry, bool ready) {
  std::lock_guard<std::mutex> lock(p->work.mutex);
  p->work.decodes.at(entry).state = ready ? kXxhDecodeReady : kXxhDecodeBusy;
}

TEST_F(HdSession, CompositionsMasksAndLimits) {
  v.fill(512, 0, 64, 64, 31);
  v.at(512 + 40, 20) = 0x0000;
  v.at(512 + 41, 20) = 0x8000;
  const uint64_t up = v.rect_hash(512, 0, 64, 64);
  const std::string dir = tmp.file("x");
  const XxhTextureKey left = make_key(0, 2, up, 0, 64, 64, 0, 0, 32, 32);
  const XxhTextureKey right = make_key(0, 2, up, 0, 64, 64, 32, 0, 32, 32);
  write_file(dir + "/replacements/" + key_name(left) + ".png", solid_png(64, 64, 255, 0, 0));
  write_file(dir + "/replacements/" + key_name(right) + ".png", solid_png(64, 64, 0, 0, 255));
  // One piece covering part of the draw is composed, not handed over directly.
  const int32_t part[4] = {0, 0, 47, 15};
  GpuHdTextureImage img{};
  {
    const std::string single = tmp.file("single");
    write_file(single + "/replacements/" + key_name(left) + ".png", solid_png(64, 64, 255, 0, 0));
    ASSERT_EQ(configure(single), 1) << err;
    gpu_hd_textures_track_upload(512, 0, 64, 64);
    ASSERT_EQ(acquire_ready(kPage15At512, part, &img), 1);
    EXPECT_EQ(img.kind, 4);
    EXPECT_EQ(img.origin_u, 0);
    EXPECT_EQ(img.extent_u, 48);
    EXPECT_EQ(img.extent_v, 16);
    gpu_hd_textures_release_image(&img);
  }
  ASSERT_EQ(configure(dir), 1) << err;
  HdTextureSession* s = live();
  gpu_hd_textures_track_upload(512, 0, 64, 64);
  // Two pieces: with the right one still decoding, mask 1 is built; then mask 3.
  XxhTextureMatch pieces[64];
  uint64_t n = 0;
  HdTextureDrawQuery q = draw_query(v, 512, 0, 2, 0, 63, 0, 31);
  ASSERT_EQ(xxh_texture_pack_match_parts(s->xxh_pack, &q, 0, pieces, 64, &n), 1);
  ASSERT_EQ(n, 2u);
  const int32_t both[4] = {0, 0, 63, 31};
  ASSERT_EQ(acquire_ready(kPage15At512, both, &img), 1);  // decodes both once
  gpu_hd_textures_release_image(&img);
  s->compositions.clear();
  s->composition_bytes = 0;
  set_ready(s->xxh_pack, pieces[1].entry, false);
  ASSERT_EQ(gpu_hd_textures_acquire_draw(kPage15At512, 0, 0, both, 0, 0, &img), 1);
  EXPECT_EQ(img.kind, 4);
  EXPECT_EQ(img.extent_u, 64);
  EXPECT_EQ(img.extent_v, 32);
  EXPECT_EQ(img.width, 128u);
  EXPECT_EQ(img.height, 64u);
  EXPECT_NE(img.key >> 63, 0u);
  ASSERT_EQ(s->compositions.size(), 1u);
  EXPECT_EQ(s->compositions[0]->parts_mask, 1u);
  // Left half red from the piece; the right half is the title's texels (texel 0 transparent, 0x8000 black 128).
  const uint8_t* px = img.pixels;
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[3], 255);
  const size_t t0 = (size_t(2 * 20) * 128 + 2 * 40) * 4, t1 = (size_t(2 * 20) * 128 + 2 * 41) * 4;
  EXPECT_EQ(px[t0 + 3], 0);
  EXPECT_EQ(px[t1 + 0], 0);
  EXPECT_EQ(px[t1 + 3], 128);
  gpu_hd_textures_release_image(&img);
  set_ready(s->xxh_pack, pieces[1].entry, true);
  ASSERT_EQ(gpu_hd_textures_acquire_draw(kPage15At512, 0, 0, both, 0, 0, &img), 1);
  ASSERT_EQ(s->compositions.size(), 2u);
  EXPECT_EQ(s->compositions[1]->parts_mask, 3u);
  EXPECT_EQ(img.pixels[t0 + 2], 255) << "blue from the right piece";
  gpu_hd_textures_release_image(&img);
  GpuHdTextureDiag d0{};
  gpu_hd_textures_get_diag(&d0);
  ASSERT_EQ(gpu_hd_textures_acquire_draw(kPage15At512, 0, 0, both, 0, 0, &img), 1);
  EXPECT_EQ(img.key, s->compositions[1]->id) << "the full mask is found first";
  gpu_hd_textures_release_image(&img);
  GpuHdTextureDiag d1{};
  gpu_hd_textures_get_diag(&d1);
  EXPECT_EQ(d1.composition_hits, d0.composition_hits + 1);
  EXPECT_EQ(d1.composition_builds, d0.composition_builds);
  // The 257th composition evicts the least recently used one.
  s->compositions.clear();
  s->composition_bytes = 0;
  uint64_t first_id = 0;
  for (int i = 0; i < 257; ++i) {
    const int32_t lim[4] = {0, i % 32, 32 + i / 32, 31};
    ASSERT_EQ(gpu_hd_textures_acquire_draw(kPage15At512, 0, 0, lim, 0, 0, &img), 1) << i;
    EXPECT_EQ(img.kind, 4) << i;
    if (i == 0) first_id = img.key;
    gpu_hd_textures_release_image(&img);
  }
  EXPECT_EQ(s->compositions.size(), 256u);
  for (const auto& c : s->compositions) EXPECT_NE(c->id, first_id);
}

TEST_F(HdSession, ACompositionOverSixtyFourMebibytesIsRefused) {
  v.fill(512, 0, 256, 241, 41);
  const uint64_t up = v.rect_hash(512, 0, 256, 241);
  const std::string dir = tmp.file("big");
  // 32 x 32 texels decoded at 512 x 544: scales 16 and 17 over 256 x 241 texels.
  write_file(dir + "/replacements/" + key_name(make_key(0, 2, up, 0, 256, 241, 0, 0, 32, 32)) + ".png",
             solid_png(512, 544, 1, 1, 1));
  ASSERT_EQ(configure(dir), 1) << err;
  gpu_hd_textures_track_upload(512, 0, 256, 241);
  const int32_t all[4] = {0, 0, 255, 240};
  GpuHdTextureImage img{};
  const int32_t small[4] = {0, 0, 31, 31};
  ASSERT_EQ(acquire_ready(kPage15At512, small, &img), 1);
  gpu_hd_textures_release_image(&img);
  EXPECT_EQ(gpu_hd_textures_acquire_draw(kPage15At512, 0, 0, all, 0, 0, &img), 0);
  EXPECT_TRUE(live()->compositions.empty());
  const int32_t fits[4] = {0, 0, 255, 239};  // 4096 x 4080: within the limit
  EXPECT_EQ(gpu_hd_textures_acquire_draw(kPage15At512, 0, 0, fits, 0, 0, &img), 1);
  EXPECT_EQ(img.width, 4096u);
  gpu_hd_textures_release_image(&img);
}

// ---- residency -------------------------------------------------------------------------------

TEST_F(HdSession, ResidencyRefusalOrderAndRestage) {
  uint8_t* blob = nullptr;
  size_t len = 0;
  EXPECT_EQ(gpu_hd_textures_residency_save(&blob, &len), 0);  // no session
  const std::string xxh = tmp.file("xxh");
  ASSERT_EQ(configure(xxh), 1) << err;
  EXPECT_EQ(gpu_hd_textures_residency_save(&blob, &len), 0) << "XXH3 pack only";
  EXPECT_EQ(blob, nullptr);
  v.fill(0, 0, 8, 8, 51);
  v.fill(64, 0, 8, 8, 52);
  const std::string dir = tmp.file("crc");
  write_text(dir + "/Hashes.ini", "");
  write_file(dir + "/" + crc_name(rect_crc(v, 0, 0, 8, 8), 0), solid_png(1, 1, 1, 1, 1));
  write_file(dir + "/" + crc_name(rect_crc(v, 64, 0, 8, 8), 0), solid_png(1, 1, 1, 1, 1));
  ASSERT_EQ(configure(dir), 1) << err;
  HdTextureSession* s = live();
  gpu_hd_textures_track_upload(0, 0, 8, 8);
  gpu_hd_textures_track_upload(64, 0, 8, 8);
  ASSERT_EQ(s->recorded_uploads.size(), 2u);
  ASSERT_EQ(gpu_hd_textures_residency_save(&blob, &len), 1);
  ASSERT_GT(len, 16u);
  const std::vector<uint8_t> good(blob, blob + len);
  std::free(blob);
  EXPECT_EQ(std::memcmp(good.data(), "PHDR", 4), 0);
  EXPECT_EQ(good[4], 2);
  gpu_hd_textures_reset_tracking();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  auto changed = [&](size_t at, uint8_t x) {
    std::vector<uint8_t> b = good;
    b[at] ^= x;
    return b;
  };
  std::vector<uint8_t> header_only(good.begin(), good.begin() + 16);
  const Case refused[] = {
      {"short", std::vector<uint8_t>(good.begin(), good.begin() + 15)},
      {"magic", changed(0, 1)},
      {"version", changed(4, 1)},
      {"identity", changed(12, 1)},
      {"vram checksum", changed(8, 1)},
      {"state damaged", changed(16, 1)},
      {"header only: empty state", header_only},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(gpu_hd_textures_residency_load(c.bytes.data(), c.bytes.size()), 0) << c.what;
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(s->hd_pack), 0u) << c.what;
  }
  // Other VRAM contents: refused.
  v.at(500, 300) ^= 1;
  EXPECT_EQ(gpu_hd_textures_residency_load(good.data(), good.size()), 0);
  v.at(500, 300) ^= 1;
  EXPECT_EQ(gpu_hd_textures_residency_load(good.data(), good.size()), 1);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(s->hd_pack), 2u);
  // Restage re-tracks only rectangles that still hash to a replacement.
  v.at(64, 0) ^= 0x1F;
  gpu_hd_textures_restage();
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(s->hd_pack), 1u);
  EXPECT_EQ(s->recorded_uploads.size(), 2u) << "the list itself stays";
}

// ---- diagnostics -----------------------------------------------------------------------------

TEST_F(HdSession, DiagnosticsRecord) {
  GpuHdTextureDiag d{};
  gpu_hd_textures_get_diag(&d);
  ASSERT_NE(d.root, nullptr);
  ASSERT_NE(d.diagnostic, nullptr);
  EXPECT_STREQ(d.root, "");
  EXPECT_STREQ(d.diagnostic, "");
  EXPECT_EQ(d.format, 0);
  EXPECT_EQ(d.active, 0);
  gpu_hd_textures_get_diag(nullptr);
  // A pack with a note of its own and dumps on, whose dumps folder is a file.
  const std::string dir = tmp.file("dumping");
  write_file(dir + "/replacements/texupload-nonsense.png", Bytes{});
  v.fill(512, 0, 8, 32, 61);  // a 4-bit texture of 32 x 32 texels and its palette
  v.fill(0, 480, 16, 1, 62);
  ASSERT_EQ(configure(dir, 0, 1), 1) << err;
  fs::remove_all(dir + "/dumps");
  write_file(dir + "/dumps", Bytes{1});
  gpu_hd_textures_track_upload(512, 0, 8, 32);
  const uint16_t page4 = 512 / 64;
  const int32_t lim[4] = {0, 0, 31, 31};
  EXPECT_EQ(gpu_hd_textures_observe_draw(page4, 0, 480, lim, 0, 0), 1);
  gpu_hd_textures_set_dump_enabled(0);  // the flush fails: dumping stays on, failure latched
  EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
  gpu_hd_textures_get_diag(&d);
  EXPECT_EQ(d.active, 1);
  EXPECT_EQ(d.dump, 0);
  EXPECT_EQ(d.format, 2);
  EXPECT_EQ(d.draw_queries, 1u);
  const std::string text = d.diagnostic;
  EXPECT_NE(text.find("invalid or unsupported replacement filename; "), std::string::npos) << text;
  EXPECT_NE(text.find("; " + live()->last_error), std::string::npos) << text;
  EXPECT_FALSE(live()->last_error.empty());
  GpuHdTextureDiag again{};
  gpu_hd_textures_get_diag(&again);
  EXPECT_EQ(again.diagnostic, d.diagnostic);
  EXPECT_EQ(live()->message_pool.size(), 1u);
  EXPECT_EQ(gpu_hd_textures_observe_draw(page4, 0, 480, lim, 0, 0), 0) << "latched: no more dumping";
  // Both pack kinds: the CRC-32 pack's figures.
  const std::string crc = tmp.file("both");
  write_text(crc + "/Hashes.ini", "");
  write_file(crc + "/" + crc_name(7, 0), solid_png(1, 1, 1, 1, 1));
  write_file(crc + "/" + crc_name(8, 0), solid_png(1, 1, 1, 1, 1));
  fs::create_directories(crc + "/replacements");
  // The old session's dumps cannot be written: configure fails and the old session stays.
  EXPECT_EQ(configure(crc), 0);
  EXPECT_STREQ(err, live()->last_error.c_str());
  EXPECT_EQ(live()->dir, dir);
  gpu_hd_textures_set_dump_enabled(1);  // no change: dumping is still requested
  EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
  // The writer keeps its failure: only ending the session lets another one in.
  EXPECT_EQ(gpu_hd_textures_configure(nullptr, 0, 0, err, sizeof err), 1);
  ASSERT_EQ(configure(crc), 1) << err;
  gpu_hd_textures_note_applied();
  gpu_hd_textures_note_gl_cache(0);
  gpu_hd_textures_note_gl_cache(1);
  gpu_hd_textures_note_gl_cache(1);
  gpu_hd_textures_get_diag(&d);
  EXPECT_EQ(d.format, 1);
  EXPECT_EQ(d.replacement_count, 2u);
  EXPECT_EQ(d.applied_draws, 1u);
  EXPECT_EQ(d.gl_uploads, 1u);
  EXPECT_EQ(d.gl_evictions, 2u);
  EXPECT_STREQ(d.root, crc.c_str());
}

}  // namespace
