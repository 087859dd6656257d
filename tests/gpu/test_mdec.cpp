// MDEC: streams built by the tools' encoder (forward DCT, quantise,
// run-length code) decode back to the source pixels.
#include "runtime/gpu/mdec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/platform/platform_file.h"
#include "tests/gpu/console_vram_capture.h"
#include "tools/mdec_decode.h"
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

std::vector<uint8_t> hex(const char* h) {
  std::vector<uint8_t> out;
  for (; h[0] && h[1]; h += 2) out.push_back((uint8_t)std::stoi(std::string(h, 2), nullptr, 16));
  return out;
}

std::vector<uint32_t> le_words(const std::vector<uint8_t>& b) {
  std::vector<uint32_t> w(b.size() / 4);
  for (size_t i = 0; i < w.size(); i++)
    w[i] = b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | (uint32_t)b[4 * i + 3] << 24;
  return w;
}

std::vector<uint16_t> le_halfwords(const std::vector<uint8_t>& b) {
  std::vector<uint16_t> h(b.size() / 2);
  for (size_t i = 0; i < h.size(); i++) h[i] = (uint16_t)(b[2 * i] | b[2 * i + 1] << 8);
  return h;
}

// A console's decode of one monochrome block, from a public hardware test:
// quantisation table (luma and chroma alike), IDCT table, a block that
// gives all 64 coefficients and so has no end code, and the bytes that came
// out in 8-bit (command 28000020h) and in 4-bit (command 20000020h).
constexpr const char* kFixtureQuant =
    "0210101310131616161616161a181a1b1b1b1a1a1a1a1b1b1b1d1d1d2222221d1d1d1b1b1d1d2020222225262523232223262628282830"
    "302e2e38383a454553";
constexpr const char* kFixtureIdct =
    "825a825a825a825a825a825a825a825a8a7d6d6a1c47f81807e7e3b8929575824176fb3004cfbe89be8904cffb3041766d6a07e77582e3"
    "b81c478a7df8189295825a7da57da5825a825a7da57da5825a1c477582f8186d6a929507e78a7de3b8fb30be89417604cf04cf4176be89"
    "fb30f818e3b86d6a75828a7d92951c4707e7";
constexpr const char* kFixtureBlock =
    "1e047400bd00930324002b031500f903e903da03ee03fe032b003f00c003fe03be03fe03ca03fd03f303f303fd030700d7030000e003f5"
    "0305000200ec0307000c000800fe03f703ff03f9030100dd03d8030900160001001300ca030400fa03fc03fe03000009000f000600fe03"
    "fc03f203fa03f6030800fa0315000100f503";
constexpr const char* kFixture8 =
    "00ffff00ffff0400c9ecefedeffcf200d5dbfae8fee8ff00b7f3ecefebffe30000fbfff5f2ff03000005fffcff081a000f281eff052a23"
    "00103840293232160f";
constexpr const char* kFixture4 = "f00fff00fdffff0fedffff0ffbffff0ef0ffff0000ff1f0231f2300241343311";

// Where each block of a stream ends: the index after its last halfword.
std::vector<size_t> block_ends(const std::vector<uint16_t>& h) {
  std::vector<size_t> ends;
  for (size_t i = 0, k = 0, in = 0; i < h.size(); i++) {
    if (!in) {
      if (h[i] == 0xFE00) continue;
      in = 1, k = 0;
    } else if ((k += (h[i] >> 10) + 1) >= 63) {
      in = 0, ends.push_back(i + 1);
    }
  }
  return ends;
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
  // Signed output differs from unsigned only in the top bit, in 4-bit too.
  struct Case {
    uint32_t cmd;
    uint32_t dc;  // 10-bit field
    uint32_t words_out, want;
  } cases[] = {
      {0x28000000u, 100, 16, 0x99999999u},  // 8-bit unsigned: 153
      {0x2C000000u, 100, 16, 0x19191919u},  // 8-bit signed: 25
      {0x20000000u, 100, 8, 0xAAAAAAAAu},   // 4-bit rounds: (153 + 8) >> 4 = 10
      {0x24000000u, 100, 8, 0x22222222u},   // 4-bit signed: 10 with bit 3 flipped
      {0x20000000u, 511, 8, 0xFFFFFFFFu},   // 127 saturates at the top step
      {0x24000000u, 511, 8, 0x77777777u},
      {0x20000000u, 0x200, 8, 0x00000000u},  // -128: the bottom step
      {0x24000000u, 0x200, 8, 0x88888888u},
  };
  for (const Case& c : cases) {
    send(c.cmd | 1);
    send(0xFE00u << 16 | 1 << 10 | c.dc);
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
  // Cut the stream at the end of Y2, with Cr and Cb decoded and Y1 waiting unread.
  std::vector<uint16_t> h = encode_macroblock();
  if (h.size() & 1) h.push_back(0xFE00);
  auto run = [&](bool cut) {
    send(0x30000000u | (uint32_t)h.size() / 2);
    size_t half = (block_ends(h)[3] - 2) & ~size_t(1);
    send_halfwords(std::vector<uint16_t>(h.begin(), h.begin() + (long)half));
    if (cut) {
      EXPECT_EQ(mdec_read(kCtrl) >> 31, 0u);  // output waiting
      std::vector<uint8_t> snap(mdec_snapshot_bytes());
      EXPECT_EQ(mdec_snapshot_write(snap.data()), snap.size());
      EXPECT_EQ(mdec_snapshot_validate(snap.data(), (uint32_t)snap.size()), 1);
      EXPECT_EQ(mdec_snapshot_validate(snap.data(), (uint32_t)snap.size() - 2), 0);
      mdec_init();
      EXPECT_EQ(mdec_snapshot_read(snap.data(), (uint32_t)snap.size()), 1);
    }
    send_halfwords(std::vector<uint16_t>(h.begin() + (long)half, h.end()));
    std::vector<uint32_t> out;
    while (mdec_dma_read_ready()) out.push_back(mdec_dma_read_word());
    return out;
  };
  std::vector<uint32_t> whole = run(false);
  ASSERT_EQ(whole.size(), 192u);
  EXPECT_EQ(run(true), whole);
}

}  // namespace

namespace {

class MdecConsoleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mdec_init();
    mdec_write(kCtrl, 0x80000000u);
    send(0x40000001u);
    std::vector<uint8_t> q = hex(kFixtureQuant);
    q.insert(q.end(), q.begin(), q.end());
    for (uint32_t w : le_words(q)) send(w);
    send(0x60000000u);
    for (uint32_t w : le_words(hex(kFixtureIdct))) send(w);
  }
  // Decodes the halfwords with `cmd` and reads `words` words back, by the
  // data register or by DMA channel 1.
  std::vector<uint8_t> decode(uint32_t cmd, std::vector<uint16_t> h, uint32_t words, bool dma) {
    if (h.size() & 1) h.push_back(0xFE00);
    send(cmd | (uint32_t)(h.size() / 2));
    send_halfwords(h);
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < words; i++) {
      uint32_t w = dma ? mdec_dma_read_word() : mdec_read(kData);
      for (int b = 0; b < 4; b++) out.push_back((uint8_t)(w >> (8 * b)));
    }
    EXPECT_TRUE(mdec_read(kCtrl) & 1u << 31);  // nothing more came out
    return out;
  }
};

// The console's block decodes with or without an end code, and a second
// block right after coefficient 63 decodes the same, by DMA and by the data
// register alike, and every byte is the console's: in 8-bit and 4-bit, and
// signed (the same steps with the top bit of each flipped).
TEST_F(MdecConsoleFixture, BlockWithoutEndCodeDecodesToTheConsoleBytes) {
  const std::vector<uint16_t> blk = le_halfwords(hex(kFixtureBlock));
  ASSERT_EQ(blk.size(), 64u);
  std::vector<uint16_t> with_end = blk, two = blk, two_with_end = blk;
  with_end.push_back(0xFE00);
  two.insert(two.end(), blk.begin(), blk.end());  // the next block starts right after coefficient 63
  two_with_end.push_back(0xFE00);
  two_with_end.insert(two_with_end.end(), blk.begin(), blk.end());
  struct Depth {
    uint32_t cmd;
    const char* console;
    uint32_t words;
    uint8_t flip;  // signed output: the console's unsigned bytes with these bits flipped
  };
  const Depth depths[] = {{0x28000000u, kFixture8, 16, 0x00},
                          {0x2C000000u, kFixture8, 16, 0x80},
                          {0x20000000u, kFixture4, 8, 0x00},
                          {0x24000000u, kFixture4, 8, 0x88}};
  for (const Depth& d : depths) {
    std::vector<uint8_t> console = hex(d.console);
    for (uint8_t& b : console) b ^= d.flip;
    std::vector<uint8_t> console2 = console;
    console2.insert(console2.end(), console.begin(), console.end());
    for (bool dma : {false, true}) {
      EXPECT_EQ(decode(d.cmd, blk, d.words, dma), console) << std::hex << d.cmd << " dma " << dma;
      EXPECT_EQ(decode(d.cmd, with_end, d.words, dma), console) << std::hex << d.cmd << " dma " << dma;
      EXPECT_EQ(decode(d.cmd, two, 2 * d.words, dma), console2) << std::hex << d.cmd << " dma " << dma;
      EXPECT_EQ(decode(d.cmd, two_with_end, 2 * d.words, dma), console2) << std::hex << d.cmd << " dma " << dma;
      EXPECT_EQ(mdec_read(kCtrl) >> 29 & 1, 0u);  // not busy: every block was taken
    }
  }
}

TEST_F(MdecConsoleFixture, RunPastCoefficient63EndsTheBlock) {
  // DC 40, a value at 62, then an entry whose run lands at 66: the block
  // ends there and its value is dropped; the next halfword starts the next
  // block (DC -20 alone).
  const std::vector<uint16_t> past = {1 << 10 | 40, 61 << 10 | 5, 3 << 10 | 7, 1 << 10 | 0x3EC, 0xFE00};
  const std::vector<uint16_t> ended = {1 << 10 | 40, 61 << 10 | 5, 0xFE00, 1 << 10 | 0x3EC, 0xFE00};
  std::vector<uint8_t> a = decode(0x28000000u, past, 32, true);
  std::vector<uint8_t> b = decode(0x28000000u, ended, 32, true);
  EXPECT_EQ(a, b);
  EXPECT_NE(std::vector<uint8_t>(a.begin(), a.begin() + 64), std::vector<uint8_t>(a.begin() + 64, a.end()));
  EXPECT_EQ(mdec_get_decode_count(), 4u);
}

TEST_F(Mdec, ColourMacroblockReadByTheCpuComesAsFourBlocksFromY1) {
  std::vector<uint16_t> h = encode_macroblock();
  if (h.size() & 1) h.push_back(0xFE00);
  auto decode = [&](uint32_t cmd, bool dma, uint32_t words) {
    send(cmd | (uint32_t)h.size() / 2);
    send_halfwords(h);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < words; i++) out.push_back(dma ? mdec_dma_read_word() : mdec_read(kData));
    return out;
  };
  struct Depth {
    uint32_t cmd, bytes_per_pixel;
  };
  for (Depth d : {Depth{0x30000000u, 3}, Depth{0x38000000u, 2}}) {
    const uint32_t words = 16 * 16 * d.bytes_per_pixel / 4, row = 8 * d.bytes_per_pixel;
    std::vector<uint32_t> by_dma = decode(d.cmd, true, words), by_cpu = decode(d.cmd, false, words);
    auto byte = [](const std::vector<uint32_t>& w, size_t i) { return (uint8_t)(w[i / 4] >> (8 * (i % 4))); };
    for (uint32_t b = 0; b < 4; b++)
      for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < row; x++) {
          size_t cpu = b * 8 * row + y * row + x;
          size_t dma = ((b >> 1) * 8 + y) * 2 * row + (b & 1) * row + x;
          ASSERT_EQ(byte(by_cpu, cpu), byte(by_dma, dma)) << d.cmd << " block " << b << " " << x << "," << y;
        }
    // Y1 is the top left 8x8: its first row is the macroblock's first 8 pixels.
    Rgb p = source_pixel(7, 0);
    if (d.bytes_per_pixel == 3) {
      EXPECT_NEAR(byte(by_cpu, 21), p.r, 8);
    }
  }
}

TEST_F(Mdec, StatusFollowsTheBlocksInAndOut) {
  std::vector<uint16_t> h = encode_macroblock();
  if (h.size() & 1) h.push_back(0xFE00);
  std::vector<size_t> ends = block_ends(h);
  ASSERT_EQ(ends.size(), 6u);
  send(0x30000000u | (uint32_t)h.size() / 2);
  size_t sent = 0;
  auto send_to = [&](size_t n) {
    for (; sent + 2 <= n; sent += 2) send(h[sent] | (uint32_t)h[sent + 1] << 16);
  };
  auto block_field = [] { return mdec_read(kCtrl) >> 16 & 7; };
  send_to(ends[0] & ~size_t(1));
  EXPECT_TRUE(mdec_read(kCtrl) & 1u << 31);
  send_to(ends[1] + 1);
  EXPECT_EQ(block_field(), 0u);  // receiving Y1
  EXPECT_TRUE(mdec_read(kCtrl) & 1u << 31);
  send_to(ends[2] + 1);
  uint32_t st = mdec_read(kCtrl);
  EXPECT_EQ(st & 1u << 31, 0u);  // Y1 is out before the rest arrived
  EXPECT_EQ(st >> 16 & 7, 0u);   // and is the block being output
  for (int i = 0; i < 48; i++) mdec_read(kData);
  EXPECT_TRUE(mdec_read(kCtrl) & 1u << 31);
  EXPECT_EQ(block_field(), 1u);  // receiving Y2

  // Mono: the block being output is 4.
  mdec_write(kCtrl, 0x80000000u);
  send(0x28000001u);
  send(0xFE00u << 16 | 1 << 10 | 100);
  st = mdec_read(kCtrl);
  EXPECT_EQ(st & 1u << 31, 0u);
  EXPECT_EQ(st >> 16 & 7, 4u);
}

TEST_F(Mdec, UnreadOutputStallsInputWithDataInFull) {
  std::vector<uint16_t> mb = encode_macroblock();
  if (mb.size() & 1) mb.push_back(0xFE00);
  std::vector<uint32_t> words;
  for (int n = 0; n < 40; n++)
    for (size_t i = 0; i < mb.size(); i += 2) words.push_back(mb[i] | (uint32_t)mb[i + 1] << 16);
  send(0x30000000u | (uint32_t)words.size());
  EXPECT_EQ(mdec_read(kCtrl) >> 30 & 1, 0u);
  uint32_t taken = mdec_dma_write_words(words.data(), (uint32_t)words.size());
  ASSERT_LT(taken, words.size());
  uint32_t st = mdec_read(kCtrl);
  EXPECT_TRUE(st & 1u << 30);          // data-in full
  EXPECT_TRUE(st & 1u << 29);          // busy
  EXPECT_EQ(st & 1u << 28, 0u);        // no data-in request
  EXPECT_FALSE(mdec_dma_write_ready());
  for (int i = 0; i < 192; i++) mdec_dma_read_word();  // one macroblock read makes room
  EXPECT_TRUE(mdec_dma_write_ready());
  EXPECT_EQ(mdec_read(kCtrl) >> 30 & 1, 0u);
  EXPECT_GT(mdec_dma_write_words(words.data() + taken, (uint32_t)words.size() - taken), 0u);
}

}  // namespace

namespace {

// The status word after each kind of command and after its parameters:
// bits 23-26 copy command bits 25-28 for every command, bits 0-15 count the
// parameter words still due minus one (FFFFh once all came), commands 0
// and 4-7 take none and show their own bits 0-15.
TEST_F(Mdec, StatusAfterEachCommandAndItsParameters) {
  struct Case {
    uint32_t cmd, params, status_before, status_after;
  } cases[] = {
      {0x40000000u, 16, 0xB004000Fu, 0xC004FFFFu},  // luminance table: 64 bytes
      {0x40000001u, 32, 0xB004001Fu, 0xC004FFFFu},  // both tables
      {0x5E000001u, 32, 0xB784001Fu, 0xC784FFFFu},  // bits 25-28 show in bits 23-26
      {0x60000000u, 32, 0xB004001Fu, 0xC004FFFFu},  // scale table: 64 halfwords
      {0x00001234u, 0, 0x80041234u, 0x80041234u},   // no function, no minus one
      {0x9E005678u, 0, 0x87845678u, 0x87845678u},   // 4-7 act as 0 (colour depth: Cr)
      {0xE0000000u, 0, 0x80040000u, 0x80040000u},
      {0x3E000002u, 2, 0xB7840001u, 0xC780FFFFu},   // decode: 15-bit, signed, bit 15; Cr, Cb in, Y1 next
  };
  for (const Case& c : cases) {
    mdec_write(kCtrl, 0x80000000u);
    mdec_write(kCtrl, 0x60000000u);
    EXPECT_EQ(mdec_read(kCtrl), 0x80040000u);
    send(c.cmd);
    EXPECT_EQ(mdec_read(kCtrl), c.status_before) << std::hex << c.cmd;
    // Tables of ones; a decode gets two DC-only blocks padded out.
    for (uint32_t i = 0; i < c.params; i++) send(c.cmd >> 29 == 1 ? 0xFE000400u : 0x01010101u);
    EXPECT_EQ(mdec_read(kCtrl) & ~(1u << 31), c.status_after & ~(1u << 31)) << std::hex << c.cmd;
  }
  load_tables();
}

// With a scale of 0 in the DC halfword the block's values are the 10-bit
// fields times 2, stored in plain row order, not zig-zag: entry 2 is the
// third value of the first row, so every row comes out the same; with a
// scale the same entry lands in the first column and every column is the
// same instead.
TEST_F(Mdec, ScaleZeroStoresValuesTimesTwoInRowOrder) {
  for (uint32_t q : {0u, 1u}) {
    send(0x28000000u | 2);  // 8-bit, unsigned
    send((uint32_t)(1u << 10 | 0x40) << 16 | q << 10 | 0x40);  // DC 40h, then 40h at entry 2
    send(0xFE00FE00u);
    uint8_t px[64];
    for (int i = 0; i < 64; i += 4) {
      uint32_t w = mdec_dma_read_word();
      for (int b = 0; b < 4; b++) px[i + b] = (uint8_t)(w >> (8 * b));
    }
    bool rows_same = true, cols_same = true;
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        rows_same &= px[y * 8 + x] == px[x];
        cols_same &= px[y * 8 + x] == px[y * 8];
      }
    EXPECT_EQ(rows_same, q == 0) << q;
    EXPECT_EQ(cols_same, q != 0) << q;
    EXPECT_NE(px[0], px[q ? 56 : 3]) << q;  // a row's or a column's cosine
  }
}

// Monochrome output keeps only the low 9 bits of a sample as a signed
// value before saturating to 8 bits: a sample above 255 wraps. DC and the
// first horizontal cosine at full scale (scale 0: 1FFh x 2 each, in row
// order) give columns of about 305, 278, 228 and 163 on the left: the first
// two wrap to negative and come out as the darkest value, the next two
// saturate at the brightest.
TEST_F(Mdec, MonochromeSampleAbove255WrapsAtNineBits) {
  struct Case {
    uint32_t cmd;
    uint8_t want[4];  // columns 0-3, every row
  } cases[] = {
      {0x28000000u, {0x00, 0x00, 0xFF, 0xFF}},  // unsigned
      {0x2C000000u, {0x80, 0x80, 0x7F, 0x7F}},  // signed
  };
  for (const Case& c : cases) {
    send(c.cmd | 2);
    send(0x1FFu << 16 | 0x1FF);  // DC 1FFh with scale 0, then 1FFh at entry 1
    send(0xFE00FE00u);
    uint8_t px[64];
    for (int i = 0; i < 64; i += 4) {
      uint32_t w = mdec_dma_read_word();
      for (int b = 0; b < 4; b++) px[i + b] = (uint8_t)(w >> (8 * b));
    }
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 4; x++) EXPECT_EQ(px[y * 8 + x], c.want[x]) << std::hex << c.cmd << " " << x << "," << y;
    EXPECT_FALSE(mdec_dma_read_ready());
  }
}

// A reset in the middle of a decode drops its output and input: the next
// command starts afresh, and the tables stay as they were.
TEST_F(Mdec, ResetAbortsADecodeAndKeepsTheTables) {
  send(0x28000000u | 4);
  send(0xFE000400u | 100);  // a DC-only block: its output waits
  EXPECT_EQ(mdec_read(kCtrl) >> 31, 0u);
  mdec_write(kCtrl, 0x80000000u);
  EXPECT_EQ(mdec_read(kCtrl), 0x80040000u);
  EXPECT_FALSE(mdec_dma_read_ready());
  send(0x28000000u | 1);
  send(0xFE000400u | 100);
  for (int i = 0; i < 16; i++) EXPECT_EQ(mdec_dma_read_word(), 0x99999999u);  // DC 100 x 2 / 8 + 128
  EXPECT_FALSE(mdec_dma_read_ready());
}

}  // namespace

namespace {

// Cr and Cb decode with the colour table, Y1-Y4 with the luminance one; a
// table command without bit 0 loads only the luminance table. A macroblock
// with only a Cr DC value: every pixel has R = 128 + 1.402 x Cr and
// G = 128 - 0.714 x Cr, with Cr = DC x table / 8.
TEST_F(Mdec, ColourBlocksUseTheColourTableAndBitZeroLoadsIt) {
  auto tables = [](uint32_t cmd, uint8_t luma, uint8_t colour) {
    send(cmd);
    for (int i = 0; i < 16; i++) send(luma * 0x01010101u);
    if (cmd & 1)
      for (int i = 0; i < 16; i++) send(colour * 0x01010101u);
  };
  auto first_pixel = [] {
    // Cr DC 64, then Cb and Y1-Y4 DC 0, each ended.
    const uint32_t words[6] = {0xFE000440u, 0xFE000400u, 0xFE000400u, 0xFE000400u, 0xFE000400u, 0xFE000400u};
    send(0x30000000u | 6);  // 24-bit, unsigned
    for (uint32_t w : words) send(w);
    uint32_t first = mdec_dma_read_word();
    while (mdec_dma_read_ready()) mdec_dma_read_word();
    return first & 0xFFFFFF;
  };
  struct Step {
    uint32_t cmd;
    uint8_t luma, colour;
    uint32_t rgb;  // B, G, R from the top byte down
  } steps[] = {
      {0x40000001u, 2, 2, 0x807596u},  // Cr 16: R 128 + 22, G 128 - 11
      {0x40000000u, 4, 9, 0x807596u},  // the colour table stays
      {0x40000001u, 4, 4, 0x8069ADu},  // Cr 32: R 128 + 45, G 128 - 23
  };
  for (const Step& s : steps) {
    tables(s.cmd, s.luma, s.colour);
    EXPECT_EQ(first_pixel(), s.rgb) << std::hex << s.cmd;
  }
  load_tables();
}

}  // namespace

namespace {

// A console's decode of a whole frame (tests/data/hwdata/mdec-sunset): the
// tables, the stream of 300 colour macroblocks (20 columns of
// 15, each column top to bottom) and the VRAM the console left after
// decoding it in 24-bit unsigned by DMA. Each 16-pixel column of the
// picture went to VRAM as a 24 x 240 rectangle of halfwords at x = 24 x
// column: the packed R, G, B bytes of a row, low byte first. The capture
// has 5 bits a field and no bit 15, so the top bit of every second byte is
// unknown. A second capture holds the same decode in 15-bit unsigned, each
// column a 16 x 240 rectangle at x = 16 x column: the picture itself.
class MdecConsoleFrame : public ::testing::Test {
 protected:
  static constexpr int kW = 320, kH = 240, kColumn = 15;  // macroblocks a column

  struct Capture {
    std::string quant, idct, stream, error;
    std::vector<uint16_t> vram, vram15;  // 1024 x 512 halfwords each, bit 15 clear
  };
  static const Capture& capture() {
    static const Capture c = [] {
      Capture c;
      const std::string dir = std::string(KESTROVA_HWDATA_DIR) + "/mdec-sunset/";
      std::string err;
      if (!plat_file_read_all(dir + "quant.bin", &c.quant, &err) || !plat_file_read_all(dir + "idct.bin", &c.idct, &err) ||
          !plat_file_read_all(dir + "sunset.mdec", &c.stream, &err) ||
          !read_console_vram(dir + "console-vram-24bit.png", &c.vram, &err) ||
          !read_console_vram(dir + "console-vram-15bit.png", &c.vram15, &err)) {
        c.error = err;
        return c;
      }
      if (c.quant.size() != 128 || c.idct.size() != 128) c.error = "quant.bin and idct.bin must hold 128 bytes each";
      return c;
    }();
    return c;
  }
  // The console's byte ch (R, G, B) of pixel (x, y), and which of its bits
  // the capture holds.
  static uint8_t console_byte(int x, int y, int ch, uint8_t* known) {
    const int b = 3 * x + ch;
    const uint16_t hw = capture().vram[y * 1024 + b / 2];
    *known = b & 1 ? 0x7F : 0xFF;
    return (uint8_t)(b & 1 ? hw >> 8 : hw);
  }

  // Decodes the whole stream with command `cmd` and returns its output bytes
  // in the order they came, read by DMA channel 1 or by the data register.
  static std::vector<uint8_t> decode(uint32_t cmd, bool dma) {
    const Capture& c = capture();
    uint16_t idct[64];
    for (int i = 0; i < 64; i++) idct[i] = (uint16_t)((uint8_t)c.idct[2 * i] | (uint8_t)c.idct[2 * i + 1] << 8);
    const std::vector<uint16_t> in = le_halfwords(std::vector<uint8_t>(c.stream.begin(), c.stream.end()));
    std::vector<uint8_t> out;
    for (uint32_t w : mdec_decode_stream((const uint8_t*)c.quant.data(), idct, in, cmd, dma))
      for (int b = 0; b < 4; b++) out.push_back((uint8_t)(w >> (8 * b)));
    return out;
  }
  // Where pixel i of macroblock output lies in the macroblock: DMA delivers
  // the 16x16 pixels row by row, register reads Y1..Y4 as 8x8 blocks.
  static void place(int i, bool dma, int* x, int* y) {
    if (dma) {
      *x = i % 16, *y = i / 16;
    } else {
      const int b = i / 64, j = i % 64;
      *x = (b & 1) * 8 + j % 8, *y = (b >> 1) * 8 + j / 8;
    }
  }
};

// The packed 24-bit output equals the console's bytes, every pixel of the
// frame, by DMA and by register reads, and so does the 15-bit output (bit
// 15 as the command asks); signed output is the same with the top bit of
// each byte or 5-bit field flipped.
TEST_F(MdecConsoleFrame, WholeFrameDecodesToTheConsoleBytes) {
  ASSERT_EQ(capture().error, "") << "the console captures are read from " << KESTROVA_HWDATA_DIR;
  struct Case {
    const char* name;
    uint32_t cmd;
    bool dma;
  } cases[] = {
      {"24-bit by DMA", 0x30000000u, true},
      {"24-bit by register reads", 0x30000000u, false},
      {"24-bit signed by DMA", 0x34000000u, true},
      {"15-bit by DMA", 0x38000000u, true},
      {"15-bit by register reads", 0x38000000u, false},
      {"15-bit with bit 15 by DMA", 0x3A000000u, true},
      {"15-bit signed with bit 15 by register reads", 0x3E000000u, false},
  };
  for (const Case& c : cases) {
    const bool is24 = (c.cmd >> 27 & 3) == 2, is_signed = c.cmd & 1u << 26;
    const int bytes_per_pixel = is24 ? 3 : 2;
    const std::vector<uint8_t> out = decode(c.cmd, c.dma);
    ASSERT_EQ(out.size(), size_t(kW * kH * bytes_per_pixel)) << c.name;
    int wrong = 0;
    std::string first;
    for (int m = 0; m < kW * kH / 256; m++)
      for (int i = 0; i < 256; i++) {
        int x, y;
        place(i, c.dma, &x, &y);
        x += 16 * (m / kColumn), y += 16 * (m % kColumn);
        const uint8_t* o = &out[size_t(m * 256 + i) * bytes_per_pixel];
        bool ok = true;
        if (is24) {
          for (int ch = 0; ch < 3; ch++) {
            uint8_t known;
            const uint8_t want = console_byte(x, y, ch, &known) ^ (is_signed ? 0x80 & known : 0);
            ok &= ((o[ch] ^ want) & known) == 0;
          }
        } else {
          const uint32_t px = o[0] | o[1] << 8;
          ok = (px & 0x7FFF) == (capture().vram15[y * 1024 + x] ^ (is_signed ? 0x4210u : 0u)) &&
               (px >> 15) == (c.cmd >> 25 & 1);
        }
        if (!ok && !wrong++) first = std::to_string(x) + "," + std::to_string(y);
      }
    EXPECT_EQ(wrong, 0) << c.name << ": pixels unlike the console's, the first at " << first;
  }
}

}  // namespace
