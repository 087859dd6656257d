// Replacement image probe and decode. See texture_image.h.
//
// The signature alone picks the decoder: a file that starts like a PNG is
// never tried as anything else. stb_image is built with a limit of 8192
// pixels per side, so its header query already fails for a larger image; a
// second, tiny header read (the PNG IHDR, the JPEG frame header) tells that
// case apart from a damaged header, so the caller gets the message about the
// size rather than about damage.
#include "runtime/gpu/textures/texture_image.h"

#include <stb/stb_image.h>
#include <webp/decode.h>

#include <cstring>
#include <new>

namespace {

const uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// The side lengths a PNG's IHDR or a JPEG's first frame header state, read
// without decoding anything; false when the header is not where it belongs.
bool png_header_sides(const uint8_t* p, uint64_t n, uint32_t* w, uint32_t* h) {
  if (n < 24 || be32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) return false;
  *w = be32(p + 16);
  *h = be32(p + 20);
  return true;
}

bool jpeg_header_sides(const uint8_t* p, uint64_t n, uint32_t* w, uint32_t* h) {
  uint64_t at = 2;
  while (at + 4 <= n) {
    if (p[at] != 0xFF) return false;
    uint8_t marker = p[at + 1];
    if (marker == 0xFF) {  // fill byte
      at++;
      continue;
    }
    uint32_t len = be16(p + at + 2);
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (at + 9 > n) return false;
      *h = be16(p + at + 5);
      *w = be16(p + at + 7);
      return true;
    }
    if (len < 2) return false;
    at += 2 + uint64_t(len);
  }
  return false;
}

// stb_image (the version the system ships) trusts the code counts of a
// JPEG Huffman table: more than 256 codes in one table overflow its tables
// while it builds them, in the header query already. Every table stb_image
// would read is checked here first, walking the file the way it does:
// segments by their length, anything else byte by byte up to the next
// marker. Reads past a segment's end follow the file as stb_image's do, and
// the end of the file reads as zeros.
bool jpeg_huffman_tables_sound(const uint8_t* p, uint64_t n) {
  uint64_t at = 2;
  while (at + 1 < n) {
    if (p[at] != 0xFF) {
      at++;
      continue;
    }
    uint8_t marker = p[at + 1];
    if (marker == 0xFF) {
      at++;
      continue;
    }
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
      at += 2;  // stuffed byte, restart or start/end of image: no segment follows
      continue;
    }
    if (at + 4 > n) return true;
    uint32_t len = be16(p + at + 2);
    if (marker == 0xC4) {
      int64_t left = int64_t(len) - 2;
      uint64_t pos = at + 4;
      while (left > 0 && pos < n) {
        if ((p[pos] >> 4) > 1 || (p[pos] & 15) > 3) break;  // stb_image refuses the table
        uint32_t codes = 0;
        for (uint64_t i = 1; i <= 16; i++) codes += pos + i < n ? p[pos + i] : 0;
        if (codes > 256) return false;
        pos += 17 + codes;
        left -= 17 + int64_t(codes);
      }
    }
    at += 2 + uint64_t(len);
  }
  return true;
}

// stb_image sizes its buffer for a PNG's compressed data from each chunk's
// stated length before it looks whether the bytes are there; a chunk that
// runs past the end of the file is damage, refused before stb_image sees it.
bool png_chunks_inside(const uint8_t* p, uint64_t n) {
  uint64_t at = 8;
  while (at + 8 <= n) {
    uint64_t len = be32(p + at);
    if (len > n - at - 8) return false;
    if (std::memcmp(p + at + 4, "IEND", 4) == 0) return true;
    at += 12 + len;  // length, type, data, CRC
  }
  return at == n;
}

bool side_ok(uint64_t v) { return v >= 1 && v <= kTextureImageMaxSide; }

}  // namespace

bool texture_image_probe(const void* data, uint64_t size, uint64_t max_decoded_bytes, TextureImageProbe& out,
                         std::string& error) {
  out = TextureImageProbe{};
  error.clear();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!p || size == 0) {
    error = "texture image is empty";
    return false;
  }
  if (size > kTextureImageMaxEncodedBytes) {
    error = "texture image exceeds 64 MiB encoded limit";
    return false;
  }
  uint64_t w = 0, h = 0;
  TextureImageFormat format;
  if ((size >= 8 && std::memcmp(p, kPngSignature, 8) == 0) || (size >= 2 && p[0] == 0xFF && p[1] == 0xD8)) {
    format = p[0] == 0x89 ? kTextureImagePng : kTextureImageJpeg;
    int x = 0, y = 0, comp = 0;
    if ((format == kTextureImageJpeg && !jpeg_huffman_tables_sound(p, size)) ||
        !stbi_info_from_memory(p, int(size), &x, &y, &comp)) {
      uint32_t hw = 0, hh = 0;
      bool sides = format == kTextureImagePng ? png_header_sides(p, size, &hw, &hh) : jpeg_header_sides(p, size, &hw, &hh);
      if (sides && hw != 0 && hh != 0 && (hw > kTextureImageMaxSide || hh > kTextureImageMaxSide)) {
        error = "texture image dimensions exceed 8192 pixels per side";
      } else {
        error = format == kTextureImagePng ? "malformed PNG texture image header" : "malformed JPEG texture image header";
      }
      return false;
    }
    w = uint64_t(x < 0 ? 0 : x);
    h = uint64_t(y < 0 ? 0 : y);
  } else if (size >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WEBP", 4) == 0) {
    format = kTextureImageWebp;
    WebPBitstreamFeatures f;
    std::memset(&f, 0, sizeof f);
    if (WebPGetFeatures(p, size_t(size), &f) != VP8_STATUS_OK) {
      error = "malformed WebP texture image header";
      return false;
    }
    if (f.has_animation) {
      error = "animated WebP texture images are unsupported";
      return false;
    }
    w = uint64_t(f.width < 0 ? 0 : f.width);
    h = uint64_t(f.height < 0 ? 0 : f.height);
  } else {
    error = "texture image must be PNG, JPEG, or WebP";
    return false;
  }
  if (!side_ok(w) || !side_ok(h)) {
    error = "texture image dimensions exceed 8192 pixels per side";
    return false;
  }
  uint64_t limit = max_decoded_bytes < kTextureImageMaxDecodedBytes ? max_decoded_bytes : kTextureImageMaxDecodedBytes;
  if (w * h * 4 > limit) {
    error = "texture image exceeds decoded RGBA budget (maximum 64 MiB)";
    return false;
  }
  out.width = int32_t(w);
  out.height = uint32_t(h);
  out.format = format;
  return true;
}

bool texture_image_decode(const void* data, uint64_t size, uint64_t max_decoded_bytes, DecodedTextureImage& out,
                          std::string& error) {
  std::vector<uint8_t>().swap(out.rgba);
  out.width = 0;
  out.height = 0;
  TextureImageProbe probe;
  if (!texture_image_probe(data, size, max_decoded_bytes, probe, error)) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t bytes = size_t(probe.width) * probe.height * 4;
  try {
    std::vector<uint8_t> rgba;
    if (probe.format == kTextureImageWebp) {
      rgba.assign(bytes, 0);
      if (!WebPDecodeRGBAInto(p, size_t(size), rgba.data(), bytes, probe.width * 4)) {
        error = "malformed WebP texture image payload";
        return false;
      }
    } else {
      int x = 0, y = 0, comp = 0;
      stbi_uc* px = nullptr;
      if (probe.format == kTextureImageJpeg || png_chunks_inside(p, size))
        px = stbi_load_from_memory(p, int(size), &x, &y, &comp, 4);
      if (!px) {
        error = "malformed PNG/JPEG texture image payload";
        return false;
      }
      if (x != probe.width || uint32_t(y) != probe.height) {
        stbi_image_free(px);
        error = "texture dimensions changed during decode";
        return false;
      }
      try {
        rgba.assign(px, px + bytes);
      } catch (...) {
        stbi_image_free(px);
        throw;
      }
      stbi_image_free(px);
    }
    out.rgba = std::move(rgba);
    out.width = probe.width;
    out.height = probe.height;
    return true;
  } catch (const std::bad_alloc&) {
    error = "texture image allocation failed";
    return false;
  } catch (...) {
    error = "texture image allocation failed";
    return false;
  }
}
