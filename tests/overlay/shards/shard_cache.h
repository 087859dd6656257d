// A private shard cache under a temporary folder, and the manifest of the
// fixture function, for the tests that place stand-in shards.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/overlay/shards/shard_fixture.h"

namespace {

inline std::string manifest_text(uint32_t crc, bool pair = true) {
  char b[256];
  snprintf(b, sizeof b, "# stand-in\n%sF %08X %08X\nR %08X 10\n", pair ? "P 0123456789ABCDEF\n" : "", kFixtureFn, crc,
           kFixtureFn);
  return b;
}

// A private cache under a temporary folder.
struct Cache {
  std::filesystem::path root;
  std::filesystem::path tag;
  Cache() {
    root = std::filesystem::temp_directory_path() / ("kestrova_shards_" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    chmod(root.c_str(), 0700);
  }
  ~Cache() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  static std::string standin(const char* kind) { return std::string(KESTROVA_STANDIN_DIR) + "/standin_" + kind + ".so"; }
  // Places a stand-in and its manifest in the tag folder; returns its path.
  std::string put(const char* kind, const std::string& manifest, const char* name = "000A0000_00000000.so") {
    std::filesystem::create_directories(tag);
    const std::filesystem::path so = tag / name;
    std::filesystem::copy_file(standin(kind), so, std::filesystem::copy_options::overwrite_existing);
    chmod(so.c_str(), 0700);
    std::ofstream(tag / (std::string(name).substr(0, std::string(name).size() - 3) + ".ranges")) << manifest;
    return so.string();
  }
};

}  // namespace
