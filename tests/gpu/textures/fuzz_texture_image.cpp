// libFuzzer target: the replacement image probe and decode on arbitrary
// bytes. A probe that accepts must be followed by a decode that either gives
// exactly the probed size or fails with a payload message; a decode never
// succeeds where the probe refused.
#include "runtime/gpu/textures/texture_image.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks a decode budget, so the budget edge is reached too.
  uint64_t budget = 64ull << 20;
  if (size > 1) {
    budget = data[0] < 128 ? (uint64_t(data[0]) + 1) * 4096 : ~0ull;
    data++;
    size--;
  }
  TextureImageProbe probe;
  std::string error;
  bool probed = texture_image_probe(data, size, budget, probe, error);
  if (probed != error.empty()) std::abort();
  if (probed && (probe.width < 1 || probe.width > 8192 || probe.height < 1 || probe.height > 8192)) std::abort();
  DecodedTextureImage img;
  std::string derror;
  bool decoded = texture_image_decode(data, size, budget, img, derror);
  if (decoded && !probed) std::abort();
  if (!probed && derror != error) std::abort();
  if (decoded) {
    if (img.width != probe.width || img.height != probe.height) std::abort();
    if (img.rgba.size() != size_t(img.width) * img.height * 4) std::abort();
  } else if (!img.rgba.empty() || img.width != 0 || img.height != 0) {
    std::abort();
  }
  return 0;
}
