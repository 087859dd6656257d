// libFuzzer target: the config.yaml reader of XXH3-layout packs on arbitrary
// text, in a pack with one image so aliases have something to point at. The
// pack must open: the reader only notes problems.
#include "runtime/gpu/textures/xxh_texture_pack.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

std::string g_root;

void setup() {
  g_root = std::filesystem::temp_directory_path().string() + "/fuzz_xxh_config_" + std::to_string(getpid());
  std::filesystem::create_directories(g_root + "/replacements/sub");
  std::ofstream(g_root + "/replacements/sub/img.png") << "x";
  std::ofstream(g_root + "/outside.png") << "x";
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_root.empty()) setup();
  {
    std::ofstream out(g_root + "/config.yaml", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  XxhTexturePack* pack = nullptr;
  char err[256];
  int rc = xxh_texture_pack_create(g_root.c_str(), &pack, err, sizeof err);
  // Only a value that is not UTF-8 may fail the pack.
  if (!rc && std::string(err).find("UTF-8") == std::string::npos) std::abort();
  XxhTexturePackInfo info;
  xxh_texture_pack_get_info(pack, &info);
  xxh_texture_pack_destroy(pack);
  return 0;
}
