// Writes the seed inputs of the texture fuzz targets: small PNG, JPEG and
// WebP images (still and animated) and a few tracking states.
#include "tests/gpu/textures/texture_fixtures.h"
#include "tests/gpu/textures/tracking_blob.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: texture_fuzz_seeds <image dir> <state dir>\n");
    return 2;
  }
  std::string img = argv[1], st = argv[2];
  std::filesystem::create_directories(img);
  std::filesystem::create_directories(st);
  // The first byte of an image input picks the decode budget.
  auto put = [&](const std::string& name, const Bytes& b) {
    Bytes out = {0xFF};
    out.insert(out.end(), b.begin(), b.end());
    write_file(img + "/" + name, out);
  };
  put("rgba.png", png_pattern(5, 4));
  put("grey.png", png_encode(3, 2, kPngGrey, {1, 2, 3, 4, 5, 6}));
  put("header.png", png_header_only(8192, 2049));
  put("tiny.jpg", jpeg_encode(8, 8, Bytes(8 * 8 * 3, 90)));
  put("still.webp", webp_encode_lossless(4, 3, Bytes(4 * 3 * 4, 33)));
  put("anim.webp", webp_animated(4, 4));

  TState s;
  write_file(st + "/empty.hdt", make_blob(s));
  s.next = 9;
  s.uploads.push_back({3, 0xAB, 16, 16, {{0, 0, 8, 16, 0, 0}, {8, 0, 8, 16, 8, 0}}});
  s.uploads.push_back({5, 0xCD, 100, 20, {{1000, 500, 24, 12, 0, 0}, {0, 500, 76, 12, 24, 0}, {1000, 0, 24, 8, 0, 12}, {0, 0, 76, 8, 24, 12}}});
  write_file(st + "/two.hdt", make_blob(s));
  return 0;
}
