// A console's whole VRAM as the hardware test collection captures it
// (tests/data/hwdata): a 1024x512 PNG, one pixel a halfword, each channel a
// 5-bit field shifted left by 3. Bit 15 is not in the picture.
#pragma once
#include <stb/stb_image.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/platform/platform_file.h"

// The 1024 x 512 halfwords of the capture at `path` (bit 15 clear), or
// false with `error` set.
inline bool read_console_vram(const std::string& path, std::vector<uint16_t>* vram, std::string* error) {
  std::string png;
  if (!plat_file_read_all(path, &png, error)) return false;
  int w = 0, h = 0, n = 0;
  stbi_uc* px = stbi_load_from_memory((const stbi_uc*)png.data(), (int)png.size(), &w, &h, &n, 3);
  if (!px || w != 1024 || h != 512) {
    *error = path + " is not a 1024x512 picture";
    stbi_image_free(px);
    return false;
  }
  vram->clear();
  for (int i = 0; i < w * h; i++)
    vram->push_back((uint16_t)(px[3 * i] >> 3 | (px[3 * i + 1] >> 3) << 5 | (px[3 * i + 2] >> 3) << 10));
  stbi_image_free(px);
  return true;
}
