// Replacement image probe and decode.
//
// Every replacement image comes from a texture pack on disk, so nothing in it
// is trusted: texture_image_probe reads only the header (format, width,
// height) and checks it against the limits below; texture_image_decode does
// the same checks and only then decodes the whole image into tightly packed
// 8-bit RGBA, rows top to bottom, alpha straight. A header that claims a huge
// image is refused before any pixel buffer exists. PNG and JPEG go to
// stb_image (kestrova_stb_image), WebP to libwebp. Both functions keep no
// state, never throw, and may run on any number of threads at once.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum TextureImageFormat : uint32_t {
  kTextureImagePng = 0,
  kTextureImageJpeg = 1,
  kTextureImageWebp = 2,
};

struct TextureImageProbe {
  int32_t width;
  uint32_t height;
  TextureImageFormat format;
};

struct DecodedTextureImage {
  int32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

constexpr uint64_t kTextureImageMaxEncodedBytes = 67108864;  // 64 MiB
constexpr uint32_t kTextureImageMaxSide = 8192;              // pixels
constexpr uint64_t kTextureImageMaxDecodedBytes = 67108864;  // 64 MiB of RGBA

// On entry out is zeroed and error emptied; on failure out stays zero and
// error holds the reason.
bool texture_image_probe(const void* data, uint64_t size, uint64_t max_decoded_bytes, TextureImageProbe& out,
                         std::string& error);
// On entry out's pixels are released and its size zeroed; on failure it stays
// empty and error holds the reason.
bool texture_image_decode(const void* data, uint64_t size, uint64_t max_decoded_bytes, DecodedTextureImage& out,
                          std::string& error);
