// libFuzzer target: the "HDT1" tracking state checker and loader on
// arbitrary bytes. A blob the checker accepts must load, save back to the
// same bytes, and leave tracking and matching working; a refused blob must
// leave the pack as it was.
#include "runtime/gpu/textures/hd_texture_pack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

HdTexturePack* g_pack;
std::vector<uint16_t> g_vram(kHdTextureVramWords, 0);

std::vector<uint8_t> save() {
  void* blob = nullptr;
  size_t size = 0;
  if (!hd_texture_pack_tracking_state_save(g_pack, &blob, &size)) std::abort();
  std::vector<uint8_t> out(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + size);
  std::free(blob);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto dir = std::filesystem::temp_directory_path() / ("kestrova_fuzz_state_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream((dir / "1-0.png").string()) << "x";
  char err[256];
  if (!hd_texture_pack_create(dir.string().c_str(), &g_pack, err, sizeof err)) {
    std::fprintf(stderr, "pack: %s\n", err);
    std::abort();
  }
  std::filesystem::remove_all(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hd_texture_pack_reset_tracking(g_pack);
  std::vector<uint8_t> before = save();
  int checked = hd_texture_pack_tracking_state_check(data, size);
  int loaded = hd_texture_pack_tracking_state_load(g_pack, data, size);
  if (checked != loaded) std::abort();
  if (!loaded) {
    if (save() != before) std::abort();
    return 0;
  }
  if (save() != std::vector<uint8_t>(data, data + size)) std::abort();
  // The rebuilt index must serve every operation.
  char buf[1024];
  hd_texture_pack_debug_uploads_at(g_pack, 3, 3, buf, sizeof buf);
  HdTexturePackMatch m;
  hd_texture_pack_match_draw(g_pack, 0x1F, 0, 480, 0, 255, 0, 255, g_vram.data(), g_vram.size(), &m);
  hd_texture_pack_invalidate(g_pack, 1000, 500, 100, 20);
  uint16_t px[16] = {};
  hd_texture_pack_track_upload(g_pack, 2, 2, 4, 4, px, 16, nullptr);
  if (hd_texture_pack_tracking_upload_count(g_pack) > kHdTextureMaxTrackedUploads) std::abort();
  save();
  return 0;
}
