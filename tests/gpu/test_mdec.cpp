// MDEC: streams built by a small test-side encoder (forward DCT, quantise,
// run-length code) decode back to the source pixels.
#include "runtime/gpu/mdec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kData = 0x1F801820, kCtrl = 0x1F801824;

const int kZigzag[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
                         41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
                         46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

const uint16_t kScale[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707,
    0xB8E3, 0x9592, 0x8275, 0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641, 0x6A6D, 0xE707,
    0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592, 0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D,
    0x5A82, 0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3, 0x30FB, 0x89BE, 0x7641, 0xCF04,
    0xCF04, 0x7641, 0x89BE, 0x30FB, 0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707};

// Quantiser: DC scaled by 2, every AC coefficient by 8 with a block scale of
// 1, so (ac * 8 * 1) / 8 gives back the coefficient itself.
constexpr int kQuantDc = 2, kQuantAc = 8;

void send(uint32_t w) { mdec_write(kData, w); }

void send_halfwords(std::vector<uint16_t> h) {
  if (h.size() & 1) h.push_back(0xFE00);
  for (size_t i = 0; i < h.size(); i += 2) send((uint32_t)h[i] | (uint32_t)h[i + 1] << 16);
}

void load_tables() {
  send(0x40000001u);  // quant tables, luminance and colour
  std::vector<uint8_t> q(128, kQuantAc);
  q[0] = q[64] = kQuantDc;
  for (int i = 0; i < 128; i += 4) send(q[i] | q[i + 1] << 8 | q[i + 2] << 16 | (uint32_t)q[i + 3] << 24);
  send(0x60000000u);
  for (int i = 0; i < 64; i += 2) send(kScale[i] | (uint32_t)kScale[i + 1] << 16);
}

// Orthonormal 8x8 DCT of signed samples, run-length coded in zig-zag order.
void encode_block(const double* px, std::vector<uint16_t>* out) {
  double coef[64];
  for (int v = 0; v < 8; v++)
    for (int u = 0; u < 8; u++) {
      double s = 0;
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
          s += px[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
      double cu = u ? 0.5 : std::sqrt(0.125), cv = v ? 0.5 : std::sqrt(0.125);
      coef[v * 8 + u] = s * cu * cv;
    }
  int seq[64];
  for (int i = 0; i < 64; i++) seq[kZigzag[i]] = (int)std::lround(coef[i]);
  int dc = (int)std::lround(seq[0] / (double)kQuantDc);
  out->push_back((uint16_t)(1 << 10 | (dc & 0x3FF)));
  int run = 0;
  for (int k = 1; k < 64; k++) {
    int ac = seq[k];
    if (ac == 0) {
      run++;
      continue;
    }
    ac = ac < -512 ? -512 : (ac > 511 ? 511 : ac);
    out->push_back((uint16_t)(run << 10 | (ac & 0x3FF)));
    run = 0;
  }
  out->push_back(0xFE00);
}

struct Rgb {
  int r, g, b;
};

Rgb source_pixel(int x, int y) { return {40 + 6 * x, 100 + 5 * y, 200 - 4 * x - 2 * y}; }

std::vector<uint16_t> encode_macroblock() {
  double yv[4][64], cr[64] = {}, cb[64] = {};
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      Rgb p = source_pixel(x, y);
      double lum = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
      yv[(y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8] = lum - 128;
      cr[(y / 2) * 8 + x / 2] += (p.r - lum) / 1.402 / 4;
      cb[(y / 2) * 8 + x / 2] += (p.b - lum) / 1.772 / 4;
    }
  std::vector<uint16_t> h;
  encode_block(cr, &h);
  encode_block(cb, &h);
  for (int i = 0; i < 4; i++) encode_block(yv[i], &h);
  return h;
}

class Mdec : public ::testing::Test {
 protected:
  void SetUp() override {
    mdec_init();
    mdec_write(kCtrl, 0x80000000u);
    mdec_write(kCtrl, 0x60000000u);  // DMA requests on
    load_tables();
  }
};

TEST_F(Mdec, ResetStatus) {
  mdec_write(kCtrl, 0x80000000u);
  EXPECT_EQ(mdec_read(kCtrl), 0x80040000u);
}

TEST_F(Mdec, ColourMacroblockDecodesBackToSource) {
  std::vector<uint16_t> h = encode_macroblock();
  h.insert(h.begin(), 3, 0xFE00);  // leading padding is ignored
  uint32_t words = (uint32_t)(h.size() + 1) / 2;
  send(0x30000000u | words);  // 24-bit, unsigned
  EXPECT_TRUE(mdec_read(kCtrl) & 1u << 29);
  EXPECT_EQ(mdec_read(kCtrl) & 0xFFFF, words - 1);
  send_halfwords(h);
  ASSERT_TRUE(mdec_dma_read_ready());
  EXPECT_EQ(mdec_get_decode_count(), 1u);
  uint32_t st = mdec_read(kCtrl);
  EXPECT_EQ(st & (1u << 29 | 1u << 31), 0u);  // idle, output waiting
  EXPECT_TRUE(st & 1u << 27);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 192; i++) {
    uint32_t w = mdec_dma_read_word();
    for (int b = 0; b < 4; b++) bytes.push_back((uint8_t)(w >> (8 * b)));
  }
  EXPECT_FALSE(mdec_dma_read_ready());
  int worst = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      Rgb p = source_pixel(x, y);
      const uint8_t* o = &bytes[(y * 16 + x) * 3];
      worst = std::max({worst, std::abs(o[0] - p.r), std::abs(o[1] - p.g), std::abs(o[2] - p.b)});
    }
  EXPECT_LE(worst, 8);  // chroma is shared by 2x2 pixels: a 6-per-pixel slope leaves about 3 either way
  MdecDebugEvent ev[2];
  ASSERT_EQ(mdec_debug_copy_events(ev, 2), 2u);
  EXPECT_EQ(ev[0].kind, kMdecEventCommand);
  EXPECT_EQ(ev[0].value, 0x30000000u | words);
  EXPECT_EQ(ev[1].kind, kMdecEventDecode);
  MdecDebugState d;
  mdec_debug_get_state(&d);
  EXPECT_EQ(d.decode_macroblocks, 1u);
  EXPECT_EQ(d.decode_blocks, 6u);
  EXPECT_EQ(d.output_size, 192u);
  EXPECT_EQ(d.output_pos, 192u);
  EXPECT_EQ(d.decode_stop_reason, kMdecStopComplete);
}

TEST_F(Mdec, FifteenBitOutputCarriesMaskBit) {
  std::vector<uint16_t> h = encode_macroblock();
  send(0x3A000000u | (uint32_t)(h.size() + 1) / 2);  // 15-bit, bit 15 set
  send_halfwords(h);
  uint32_t w = mdec_dma_read_word();
  Rgb p = source_pixel(0, 0);
  uint32_t px = w & 0xFFFF;
  EXPECT_EQ(px >> 15, 1u);
  EXPECT_NEAR((int)(px & 31) * 8, p.r, 12);
  EXPECT_NEAR((int)((px >> 10) & 31) * 8, p.b, 12);
}

TEST_F(Mdec, MonochromeDcOnlyBlockHasKnownPixels) {
  // DC 100 -> coefficient 200 -> every sample 200/8 = 25; unsigned adds 128.
  struct Case {
    uint32_t cmd;
    uint32_t words_out, want;
  } cases[] = {
      {0x28000000u, 16, 0x99999999u},  // 8-bit unsigned: 153
      {0x2C000000u, 16, 0x19191919u},  // 8-bit signed: 25
      {0x20000000u, 8, 0x99999999u},   // 4-bit: 153 >> 4 = 9
  };
  for (const Case& c : cases) {
    send(c.cmd | 1);
    send(0xFE00u << 16 | 1 << 10 | 100);
    for (uint32_t i = 0; i < c.words_out; i++) EXPECT_EQ(mdec_dma_read_word(), c.want) << std::hex << c.cmd;
    EXPECT_FALSE(mdec_dma_read_ready());
  }
}

TEST_F(Mdec, DmaInputStopsWhileOutputIsFull) {
  std::vector<uint16_t> mb = encode_macroblock();
  if (mb.size() & 1) mb.push_back(0xFE00);
  std::vector<uint32_t> words;
  for (int n = 0; n < 20; n++)
    for (size_t i = 0; i < mb.size(); i += 2) words.push_back(mb[i] | (uint32_t)mb[i + 1] << 16);
  send(0x30000000u | (uint32_t)words.size());
  uint32_t taken = mdec_dma_write_words(words.data(), (uint32_t)words.size());
  EXPECT_LT(taken, words.size());
  EXPECT_FALSE(mdec_dma_write_ready());
  while (taken < words.size()) {
    while (mdec_dma_read_ready()) mdec_dma_read_word();
    ASSERT_TRUE(mdec_dma_write_ready());
    taken += mdec_dma_write_words(words.data() + taken, (uint32_t)words.size() - taken);
  }
  while (mdec_dma_read_ready()) mdec_dma_read_word();
  EXPECT_EQ(mdec_get_decode_count(), 20u);
  EXPECT_EQ(mdec_read(kCtrl) >> 29 & 1, 0u);
}

TEST_F(Mdec, SnapshotKeepsHalfDecodedStream) {
  std::vector<uint16_t> h = encode_macroblock();
  if (h.size() & 1) h.push_back(0xFE00);
  send(0x30000000u | (uint32_t)h.size() / 2);
  size_t half = h.size() / 2 & ~1u;
  send_halfwords(std::vector<uint16_t>(h.begin(), h.begin() + (long)half));
  std::vector<uint8_t> snap(mdec_snapshot_bytes());
  ASSERT_EQ(mdec_snapshot_write(snap.data()), snap.size());
  EXPECT_EQ(mdec_snapshot_validate(snap.data(), (uint32_t)snap.size()), 1);
  EXPECT_EQ(mdec_snapshot_validate(snap.data(), (uint32_t)snap.size() - 2), 0);
  mdec_init();
  ASSERT_EQ(mdec_snapshot_read(snap.data(), (uint32_t)snap.size()), 1);
  send_halfwords(std::vector<uint16_t>(h.begin() + (long)half, h.end()));
  EXPECT_EQ(mdec_get_decode_count(), 1u);
  uint32_t w = mdec_dma_read_word();
  Rgb p = source_pixel(0, 0);
  EXPECT_NEAR((int)(w & 0xFF), p.r, 6);
}

}  // namespace
