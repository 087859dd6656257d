// MDEC: streams built by the tools' encoder (forward DCT, quantise,
// run-length code) decode back to the source pixels.
#include "runtime/gpu/mdec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tools/mdec_still.h"
#include "tools/mdecenc.h"

namespace {

constexpr uint32_t kData = 0x1F801820, kCtrl = 0x1F801824;

// Quantiser: DC scaled by 2, every AC coefficient by 8 with a block scale of
// 1, so (ac * 8 * 1) / 8 gives back the coefficient itself.
constexpr int kQuantDc = 2, kQuantAc = 8;

const uint8_t* fine_quant() {
  static uint8_t q[64];
  for (int i = 0; i < 64; i++) q[i] = i ? kQuantAc : kQuantDc;
  return q;
}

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
  for (int i = 0; i < 64; i += 2) send(kMdecIdctScale[i] | (uint32_t)kMdecIdctScale[i + 1] << 16);
}

using Rgb = MdecencRgb;

Rgb source_pixel(int x, int y) { return {40 + 6 * x, 100 + 5 * y, 200 - 4 * x - 2 * y}; }

std::vector<uint16_t> encode_macroblock() {
  Rgb px[256];
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) px[y * 16 + x] = source_pixel(x, y);
  std::vector<uint16_t> h;
  mdecenc_macroblock(px, MdecencQuant{fine_quant(), fine_quant(), 1}, &h);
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

TEST_F(Mdec, DemoStillWithTheStandardTablesDecodesCloseToItsPicture) {
  send(0x40000001u);
  for (int t = 0; t < 2; t++)
    for (int i = 0; i < 64; i += 4)
      send(kMdecStandardQuant[i] | kMdecStandardQuant[i + 1] << 8 | kMdecStandardQuant[i + 2] << 16 |
           (uint32_t)kMdecStandardQuant[i + 3] << 24);
  std::vector<uint16_t> h = mdecenc_demo_still_stream();
  ASSERT_EQ(h.size() % (2 * kMdecStillDmaBlockWords), 0u);
  send(0x30000000u | (uint32_t)h.size() / 2);  // 24-bit
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < h.size(); i += 2) {
    send((uint32_t)h[i] | (uint32_t)h[i + 1] << 16);
    while (mdec_dma_read_ready()) {
      uint32_t w = mdec_dma_read_word();
      for (int b = 0; b < 4; b++) bytes.push_back((uint8_t)(w >> (8 * b)));
    }
  }
  constexpr int kW = kMdecStillWidth, kH = kMdecStillHeight;
  ASSERT_EQ(bytes.size(), size_t(kW * kH * 3));
  // Macroblocks come in columns, so column c is one 16 x height picture.
  int worst = 0;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      Rgb p = mdecenc_demo_still_pixel(x, y);
      const uint8_t* o = &bytes[size_t((x / 16) * 16 * kH + y * 16 + x % 16) * 3];
      worst = std::max({worst, std::abs(o[0] - p.r), std::abs(o[1] - p.g), std::abs(o[2] - p.b)});
    }
  EXPECT_LE(worst, 20);  // quantiser steps of 2..10 and chroma shared by 2x2 pixels
}

TEST_F(Mdec, MonochromeDcOnlyBlockHasKnownPixels) {
  // DC 100 -> coefficient 200 -> every sample 200/8 = 25; unsigned adds 128.
  struct Case {
    uint32_t cmd;
    uint32_t words_out, want;
  } cases[] = {
      {0x28000000u, 16, 0x99999999u},  // 8-bit unsigned: 153
      {0x2C000000u, 16, 0x19191919u},  // 8-bit signed: 25
      {0x20000000u, 8, 0xAAAAAAAAu},   // 4-bit rounds: (153 + 8) >> 4 = 10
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
