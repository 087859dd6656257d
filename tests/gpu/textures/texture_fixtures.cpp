/*
 * Builds small image files in memory and puts them into throw-away folders for the texture tests.
 * PNG data is assembled chunk by chunk: one helper writes the signature and header, another frames
 * each chunk with its length and checksum, and the full encoder adds the deflated rows and the end
 * chunk. JPEG and WebP images come from stb and libwebp, apart from a hand-written JPEG header.
 * The encoders return plain byte vectors, so a test can alter them before write_file stores them.
 */
#include "tests/gpu/textures/texture_fixtures.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace {

// PNG stores integers with the high byte first: 0x01020304 becomes 01 02 03 04.
void put_be32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// The length counts the data alone, while the CRC covers type and data but not the length; that is
// why start is taken after the length is written. Empty data, as for IEND, gives length 0 and a
// CRC over the four type bytes.
void png_chunk(Bytes& out, const char* type, const Bytes& data) {
  put_be32(out, uint32_t(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, uint32_t(::crc32(0, out.data() + start, uInt(out.size() - start))));
}

Bytes png_start(uint32_t w, uint32_t h, PngColour colour) {
  Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  // Bit depth 8, the colour type, then default compression and filter and no interlace. The
  // PngColour values are PNG's own colour type numbers, so they are written as they are.
  ihdr.insert(ihdr.end(), {8, uint8_t(colour), 0, 0, 0});
  png_chunk(out, "IHDR", ihdr);
  return out;
}

}  // namespace

// pixels must hold at least w * h * channels bytes, since the rows are copied without a length
// check.
Bytes png_encode(uint32_t w, uint32_t h, PngColour colour, const Bytes& pixels) {
  Bytes out = png_start(w, h, colour);
  size_t channels = colour == kPngGrey ? 1 : colour == kPngRgb ? 3 : 4;
  Bytes raw;
  for (uint32_t y = 0; y < h; y++) {
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), pixels.begin() + std::ptrdiff_t(y * w * channels),
               pixels.begin() + std::ptrdiff_t((y + 1) * w * channels));
  }
  // compressBound gives the worst-case size. compress2 then sets zlen to the bytes really used,
  // and the resize cuts off the rest, which would otherwise end up in the IDAT chunk.
  uLongf zlen = compressBound(uLong(raw.size()));
  Bytes z(zlen);
  if (compress2(z.data(), &zlen, raw.data(), uLong(raw.size()), 6) != Z_OK) throw std::runtime_error("deflate");
  z.resize(zlen);
  png_chunk(out, "IDAT", z);
  png_chunk(out, "IEND", {});
  return out;
}

Bytes png_pattern(uint32_t w, uint32_t h, uint8_t seed) {
  Bytes px(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; i++) {
    px[4 * i] = uint8_t(i);
    px[4 * i + 1] = uint8_t(i >> 8);
    px[4 * i + 2] = seed;
    px[4 * i + 3] = 255;
  }
  return png_encode(w, h, kPngRgba, px);
}

Bytes png_header_only(uint32_t w, uint32_t h) { return png_start(w, h, kPngRgba); }

// The JPEG frame header puts height before width, each in 16 bits with the high byte first, so
// sizes above 65535 lose their upper bits.
Bytes jpeg_header_only(uint32_t w, uint32_t h) {
  return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 0x03,
          0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
}

Bytes jpeg_encode(uint32_t w, uint32_t h, const Bytes& rgb) {
  Bytes out;
  // stb hands over the file in several pieces, so the sink appends to what is already there.
  auto sink = [](void* ctx, void* data, int size) {
    auto* o = static_cast<Bytes*>(ctx);
    o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  };
  if (!stbi_write_jpg_to_func(sink, &out, int(w), int(h), 3, rgb.data(), 95)) throw std::runtime_error("jpeg");
  return out;
}

Bytes webp_encode_lossless(uint32_t w, uint32_t h, const Bytes& rgba) {
  uint8_t* data = nullptr;
  size_t n = WebPEncodeLosslessRGBA(rgba.data(), int(w), int(h), int(w * 4), &data);
  if (!n) throw std::runtime_error("webp");
  Bytes out(data, data + n);
  WebPFree(data);
  return out;
}

Bytes webp_animated(uint32_t w, uint32_t h) {
  WebPAnimEncoderOptions opts;
  if (!WebPAnimEncoderOptionsInit(&opts)) throw std::runtime_error("webp anim");
  WebPAnimEncoder* enc = WebPAnimEncoderNew(int(w), int(h), &opts);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int ts = 0;
  for (int f = 0; f < 2; f++) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    // use_argb and the size have to be set before WebPPictureAlloc, which picks the kind and size
    // of the buffer from them.
    pic.use_argb = 1;
    pic.width = int(w);
    pic.height = int(h);
    WebPPictureAlloc(&pic);
    // Opaque red, then opaque green: the frames must differ, as the encoder may fold equal
    // neighbours into one.
    for (uint32_t i = 0; i < w * h; i++) pic.argb[i] = f ? 0xFF00FF00u : 0xFFFF0000u;
    WebPAnimEncoderAdd(enc, &pic, ts, &config);
    WebPPictureFree(&pic);
    ts += 100;
  }
  // The null frame marks the end at 200 ms, which gives the second frame its 100 ms.
  WebPAnimEncoderAdd(enc, nullptr, ts, nullptr);
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAssemble(enc, &data)) throw std::runtime_error("webp anim");
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  // The process id keeps parallel test processes apart and the counter keeps folders within one
  // process apart. A leftover folder of the same name is cleared first.
  path = (std::filesystem::temp_directory_path() /
          ("kestrova_tex_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
             .string();
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw on a failed removal, which matters inside a destructor.
  std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const Bytes& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

void write_text(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}
