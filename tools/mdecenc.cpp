// MDEC stream encoder; see mdecenc.h. The arithmetic is plain double
// precision: the stream only has to decode close to its source, and the
// decoder's own rounding (13-bit scale entries, 16-bit fractions per pass,
// 8-bit YCbCr factors) is a few steps anyway.
#include "tools/mdecenc.h"

#include <cmath>

#include "tools/mdec_still.h"

namespace {

constexpr uint16_t kEndCode = 0xFE00;
constexpr int kMaxValue = 511, kMinValue = -512;  // signed 10-bit field

// Natural (row by row) index to zig-zag position.
const int kZigzag[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
                         41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
                         46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

int saturate10(long v) { return v < kMinValue ? kMinValue : (v > kMaxValue ? kMaxValue : (int)v); }

uint16_t field(int run, int value) { return (uint16_t)(run << 10 | (value & 0x3FF)); }

}  // namespace

void mdecenc_block(const double* samples, const uint8_t* quant, int scale, std::vector<uint16_t>* out,
                   bool full_block) {
  double coef[64];
  for (int v = 0; v < 8; v++)
    for (int u = 0; u < 8; u++) {
      double s = 0;
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
          s += samples[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
      double cu = u ? 0.5 : std::sqrt(0.125), cv = v ? 0.5 : std::sqrt(0.125);
      coef[v * 8 + u] = s * cu * cv;
    }
  double seq[64];
  for (int i = 0; i < 64; i++) seq[kZigzag[i]] = coef[i];
  // The decoder multiplies DC by quant[0] alone and an AC value by
  // quant[k] * scale / 8 (rounded), so the steps are those.
  out->push_back(field(scale, saturate10(std::lround(seq[0] / quant[0]))));
  int run = 0;
  for (int k = 1; k < 64; k++) {
    int ac = saturate10(std::lround(seq[k] * 8 / (quant[k] * scale)));
    if (ac == 0) {
      run++;
      continue;
    }
    out->push_back(field(run, ac));
    run = 0;
  }
  if (!full_block) out->push_back(kEndCode);
  else if (run) out->push_back(field(run - 1, 0));  // lands on coefficient 63
}

void mdecenc_macroblock(const MdecencRgb* pixels, const MdecencQuant& q, std::vector<uint16_t>* out) {
  double lum[4][64], cr[64] = {}, cb[64] = {};
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      const MdecencRgb& p = pixels[y * 16 + x];
      double l = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
      lum[(y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8] = l - 128;
      cr[(y / 2) * 8 + x / 2] += (p.r - l) / 1.402 / 4;
      cb[(y / 2) * 8 + x / 2] += (p.b - l) / 1.772 / 4;
    }
  mdecenc_block(cr, q.chroma, q.scale, out, q.full_blocks);
  mdecenc_block(cb, q.chroma, q.scale, out, q.full_blocks);
  for (int i = 0; i < 4; i++) mdecenc_block(lum[i], q.luma, q.scale, out, q.full_blocks);
}

std::vector<uint16_t> mdecenc_picture(const std::vector<MdecencRgb>& pixels, int width, int height,
                                      const MdecencQuant& q, uint32_t pad_words) {
  std::vector<uint16_t> out;
  MdecencRgb mb[256];
  for (int mx = 0; mx < width; mx += 16)
    for (int my = 0; my < height; my += 16) {
      for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) mb[y * 16 + x] = pixels[(size_t)(my + y) * (size_t)width + (size_t)(mx + x)];
      mdecenc_macroblock(mb, q, &out);
    }
  size_t pad_halfwords = pad_words ? 2 * (size_t)pad_words : 2;
  while (out.size() % pad_halfwords) out.push_back(kEndCode);
  return out;
}

namespace {

// The rainbow of the demo still over a width x height picture.
MdecencRgb rainbow(int x, int y, int width, int height) {
  // The three channels are cosines of one phase a third of a turn apart,
  // the phase running once across the picture and a little down it; the
  // top rows are lighter, the bottom ones darker.
  double fx = (x + 0.5) / (double)width, fy = (y + 0.5) / (double)height;
  double phase = 2 * M_PI * (fx + 0.25 * fy);
  double level = 1.0 - 0.45 * fy;
  auto channel = [&](double shift) { return (int)std::lround(level * (128 + 120 * std::cos(phase - shift))); };
  return {channel(0), channel(2 * M_PI / 3), channel(4 * M_PI / 3)};
}

int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

MdecencRgb mdecenc_test_picture_pixel(int x, int y) {
  MdecencRgb p = rainbow(x, y, kMdecTestPictureWidth, kMdecTestPictureHeight);
  int d = 0;
  if (y < kMdecTestPictureHeight / 3) d = ((x + y) / 3 % 2) ? 40 : -40;           // diagonal stripes
  else if (y >= 2 * kMdecTestPictureHeight / 3) d = ((x / 2 + y / 2) % 2) ? 48 : -48;  // fine checkerboard
  return {clamp255(p.r + d), clamp255(p.g + d), clamp255(p.b - d)};
}

std::vector<uint16_t> mdecenc_test_picture_stream() {
  std::vector<MdecencRgb> pixels;
  for (int y = 0; y < kMdecTestPictureHeight; y++)
    for (int x = 0; x < kMdecTestPictureWidth; x++) pixels.push_back(mdecenc_test_picture_pixel(x, y));
  MdecencQuant q{kMdecStandardQuant, kMdecStandardQuant, kMdecStillQuantScale, true};
  return mdecenc_picture(pixels, kMdecTestPictureWidth, kMdecTestPictureHeight, q, kMdecStillDmaBlockWords);
}

MdecencRgb mdecenc_movie_frame_pixel(int frame, int x, int y) {
  const int sx = 32 + 32 * frame, sy = 80;
  if (x >= sx && x < sx + 64 && y >= sy && y < sy + 64) return {255, 255, 255};
  MdecencRgb p = rainbow(x, y, kMdecTestPictureWidth, kMdecTestPictureHeight);
  return {p.r * 3 / 4, p.g * 3 / 4, p.b * 3 / 4};
}

std::vector<uint16_t> mdecenc_movie_frame_stream(int frame) {
  std::vector<MdecencRgb> pixels;
  for (int y = 0; y < kMdecTestPictureHeight; y++)
    for (int x = 0; x < kMdecTestPictureWidth; x++) pixels.push_back(mdecenc_movie_frame_pixel(frame, x, y));
  MdecencQuant q{kMdecStandardQuant, kMdecStandardQuant, kMdecMovieQuantScale};
  return mdecenc_picture(pixels, kMdecTestPictureWidth, kMdecTestPictureHeight, q, kMdecStillDmaBlockWords);
}

std::vector<uint8_t> mdecenc_movie_file() {
  const size_t frame_bytes = size_t(kMdecMovieFrameSectors) * 2048;
  std::vector<uint8_t> out(frame_bytes * kMdecMovieFrames, 0);
  for (int f = 0; f < kMdecMovieFrames; f++) {
    const std::vector<uint16_t> stream = mdecenc_movie_frame_stream(f);
    if (4 + 2 * stream.size() > frame_bytes) return {};
    uint8_t* at = out.data() + frame_bytes * size_t(f);
    const uint32_t words = uint32_t(stream.size() / 2);
    for (int i = 0; i < 4; i++) at[i] = uint8_t(words >> (8 * i));
    for (size_t i = 0; i < stream.size(); i++) {
      at[4 + 2 * i] = uint8_t(stream[i]);
      at[5 + 2 * i] = uint8_t(stream[i] >> 8);
    }
  }
  return out;
}

MdecencRgb mdecenc_demo_still_pixel(int x, int y) {
  return rainbow(x, y, kMdecStillWidth, kMdecStillHeight);
}

std::vector<uint16_t> mdecenc_demo_still_stream() {
  std::vector<MdecencRgb> pixels;
  for (int y = 0; y < kMdecStillHeight; y++)
    for (int x = 0; x < kMdecStillWidth; x++) pixels.push_back(mdecenc_demo_still_pixel(x, y));
  MdecencQuant q{kMdecStandardQuant, kMdecStandardQuant, kMdecStillQuantScale};
  return mdecenc_picture(pixels, kMdecStillWidth, kMdecStillHeight, q, kMdecStillDmaBlockWords);
}
