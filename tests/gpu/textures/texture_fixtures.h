// Fixtures for the texture-replacement tests, written by the tests
// themselves: PNG files from a small writer of our own, WebP still and
// animated images from libwebp's encoder and mux, a tiny JPEG, and
// throw-away pack folders.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

enum PngColour { kPngGrey = 0, kPngRgb = 2, kPngRgba = 6 };

// A PNG of w x h 8-bit pixels (channels per colour type), rows top down.
Bytes png_encode(uint32_t w, uint32_t h, PngColour colour, const Bytes& pixels);
// An RGBA PNG whose pixel i has the bytes (i, i >> 8, seed, 255).
Bytes png_pattern(uint32_t w, uint32_t h, uint8_t seed = 7);
// Signature and IHDR only: enough for a header probe.
Bytes png_header_only(uint32_t w, uint32_t h);
// A frame header claiming w x h, no image data.
Bytes jpeg_header_only(uint32_t w, uint32_t h);
Bytes jpeg_encode(uint32_t w, uint32_t h, const Bytes& rgb);
Bytes webp_encode_lossless(uint32_t w, uint32_t h, const Bytes& rgba);
// Two frames of w x h.
Bytes webp_animated(uint32_t w, uint32_t h);

// A fresh empty folder under the system's temporary folder, removed by the
// destructor.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const Bytes& data);
void write_text(const std::string& path, const std::string& text);
