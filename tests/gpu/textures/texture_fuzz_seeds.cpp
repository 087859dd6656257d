// Writes the seed inputs of the texture fuzz targets: small PNG, JPEG and
// WebP images (still and animated) and a few tracking states.
#include "tests/gpu/textures/texture_fixtures.h"
#include "tests/gpu/textures/tracking_blob.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: texture_fuzz_seeds <image dir> <state dir> <name dir> <config dir>\n");
    return 2;
  }
  std::string img = argv[1], st = argv[2], names = argv[3], configs = argv[4];
  std::filesystem::create_directories(img);
  std::filesystem::create_directories(st);
  std::filesystem::create_directories(names);
  std::filesystem::create_directories(configs);
  // The name seeds vary in hash letter case and in their ending: .png, none and .webp.
  write_text(names + "/p4", "texupload-P4-0123456789ABCDEF-00000000000000FF-64x32-16-0-128x32-P0-15.png");
  write_text(names + "/c16", "texpage-STC16-0123456789abcdef-256x256-0-128-064x64");
  write_text(names + "/p8", "texupload-P8-0123456789ABCDEF-00000000000000FF-128x256-0-0-8x8-P0-255.webp");
  // Mixes a quoted value, a trailing comment, an indented key and a line with no key at all.
  write_text(configs + "/settings", "DumpC16Textures: \"on\"\nMaxHashCacheEntries: 10000 # cap\n  Nested: 1\nbad line\n");
  // One plain alias, one whose target stands on the next line as a block, and one whose target
  // leads out of the folder.
  write_text(configs + "/aliases",
             "Aliases:\n  texupload-C16-0000000000000001-16x16-0-0-16x16.png: sub/img.png\n"
             "  texupload-C16-0000000000000002-16x16-0-0-16x16: |\n      sub/img.png\n"
             "  texupload-C16-0000000000000003-16x16-0-0-16x16: ../outside.png\n");
  // The first byte of an image input picks the decode budget.
  auto put = [&](const std::string& name, const Bytes& b) {
    Bytes out = {0xFF};
    out.insert(out.end(), b.begin(), b.end());
    write_file(img + "/" + name, out);
  };
  put("rgba.png", png_pattern(5, 4));
  put("grey.png", png_encode(3, 2, kPngGrey, {1, 2, 3, 4, 5, 6}));
  // Claims 8192 x 2049 pixels in a few bytes, with no image data behind it.
  put("header.png", png_header_only(8192, 2049));
  put("tiny.jpg", jpeg_encode(8, 8, Bytes(8 * 8 * 3, 90)));
  put("still.webp", webp_encode_lossless(4, 3, Bytes(4 * 3 * 4, 33)));
  put("anim.webp", webp_animated(4, 4));

  TState s;
  write_file(st + "/empty.hdt", make_blob(s));
  // Lies above the serials 3 and 5 used below.
  s.next = 9;
  // Two halves of a 16 x 16 upload: the second starts 8 columns into it, hence sx = 8.
  s.uploads.push_back({3, 0xAB, 16, 16, {{0, 0, 8, 16, 0, 0}, {8, 0, 8, 16, 8, 0}}});
  // A 100 x 20 upload at (1000, 500) that wraps both ways. 24 columns fit before 1024 and 76
  // continue at x = 0; 12 rows fit before 512 and 8 continue at y = 0.
  s.uploads.push_back({5, 0xCD, 100, 20, {{1000, 500, 24, 12, 0, 0}, {0, 500, 76, 12, 24, 0}, {1000, 0, 24, 8, 0, 12}, {0, 0, 76, 8, 24, 12}}});
  write_file(st + "/two.hdt", make_blob(s));
  return 0;
}
