// The MDEC macroblock decoder: run-length blocks in, pixels out.
//
// State: the command being received (its word count runs down as parameter
// words arrive), the quantisation and IDCT scale tables, the input of the
// current decode command as halfwords, an incremental scanner that knows
// when the next whole block has arrived, the decoded chroma of the
// macroblock being received, and the output FIFO of decoded words. Input
// comes from register writes or DMA channel 0; output goes to register
// reads or DMA channel 1.
//
// A block ends after its coefficient 63, or earlier at an end code (FE00h);
// a run that skips past 63 ends it too. Each block is decoded as soon as it
// is complete and the output FIFO has room for what it yields; while a
// complete block waits for room, input stalls (mdec_dma_write_ready answers
// 0 and the status shows data-in full), which is the back pressure the
// console's small FIFOs give a movie player. Output is kept as the console
// produces it: 8x8 pixel blocks, Y1..Y4 for a colour macroblock. A register
// read takes the words in that order; DMA channel 1 takes them in the order
// of the 16x16 macroblock, row by row, as it lays them out in RAM.
//
// Decoding follows the console's own arithmetic: zig-zag run-length blocks
// with a 6-bit quantiser scale, dequantised to odd half steps and saturated
// to 12 bits, a two-pass fixed-point IDCT through the top 13 and 12 bits of
// the scale table, YCbCr to RGB with chroma shared by 2x2 pixels and luma
// saturated first, then 4/8/15/24-bit packing (4-bit rounds to the nearest
// step, 15-bit rounds each channel from its chroma fraction). The arithmetic
// gives every byte of a console's decode of a whole frame, at 24 and at 15
// bits.
//
// Runs on the emulation thread only.
#include "runtime/gpu/mdec.h"

#include <array>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/core/psx_cycles.h"
#include "runtime/gpu/gpu_internal.h"

namespace {

constexpr uint32_t kSnapshotMagic = 0x3143444Du;  // "MDC1"
constexpr uint32_t kSnapshotVersion = 2;
constexpr uint32_t kInHalfwords = 65536 * 2;        // the largest decode command
constexpr uint32_t kOutWords = 2048;                // output FIFO
constexpr uint64_t kTenMsCycles = kPsxCpuClockHz / 100;
constexpr uint16_t kPadding = 0xFE00;

constexpr uint8_t kZigzag[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                 3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

// The inverse of kZigzag: kZagzig[kZigzag[i]] == i.
constexpr std::array<uint8_t, 64> make_zagzig() {
  std::array<uint8_t, 64> z{};
  for (int i = 0; i < 64; i++) z[kZigzag[i]] = (uint8_t)i;
  return z;
}
constexpr std::array<uint8_t, 64> kZagzig = make_zagzig();

struct MdecRegs {
  uint32_t cmd;        // last command word
  uint32_t remaining;  // parameter words still expected
  uint32_t status_low; // status bits 0-15
  uint32_t enable_in, enable_out;
  uint32_t in_len, in_pos;  // halfwords received / consumed by decoding
  // Scanner: position; block of the macroblock being received (colour:
  // 0 Cr, 1 Cb, 2..5 Y1..Y4; monochrome: 0); inside a block; coefficient
  // index; the block up to scan_pos is complete and waits to be decoded.
  uint32_t scan_pos, scan_block, scan_in_block, scan_k, scan_ready;
  // Output FIFO; out_read: words of the macroblock at its head already read.
  uint32_t out_head, out_count, out_read;
  int32_t cr[64], cb[64];  // decoded chroma of the macroblock being received
};
static_assert(sizeof(MdecRegs) % 4 == 0, "MdecRegs must be a word list");
constexpr uint32_t kRegWords = sizeof(MdecRegs) / 4;

MdecRegs m;
uint8_t s_iq_y[64], s_iq_uv[64];
int16_t s_scale[64];
uint16_t s_in[kInHalfwords];
uint32_t s_out[kOutWords];

uint32_t s_decodes;
uint64_t s_last_decode_cycle;
// The cycle of the last colour (24- or 15-bit) macroblock; 0 before any.
uint64_t s_last_colour_cycle;
bool s_colour_once;
bool s_decoded_once;
uint64_t s_dma_in_words, s_dma_out_words;

// Diagnostics of the current command (not part of the machine state).
uint32_t s_cmd_expected_halfwords, s_cmd_out_total, s_cmd_out_read, s_cmd_macroblocks, s_cmd_blocks;
uint32_t s_stop_reason;
uint32_t s_last_status;
uint64_t s_underflows;

constexpr uint32_t kEventRing = 4096;
MdecDebugEvent s_events[kEventRing];
uint64_t s_event_seq;

void note_event(uint32_t kind, uint32_t value);

// The scale table as the two IDCT passes use it: the first pass takes the
// top 13 bits of each entry, the second only the top 12.
alignas(16) int16_t s_scale_p1[64], s_scale_p2[64];
void refresh_scale() {
  for (int i = 0; i < 64; i++) {
    s_scale_p1[i] = (int16_t)(s_scale[i] >> 3);
    s_scale_p2[i] = (int16_t)(s_scale[i] >> 4);
  }
}

inline int sext10(uint32_t v) { return (int)((v & 0x3FF) ^ 0x200) - 0x200; }
inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

uint32_t cmd_kind() { return m.cmd >> 29; }
uint32_t out_depth() { return (m.cmd >> 27) & 3; }
bool colour_output() { return out_depth() >= 2; }
// Output words of one 8x8 block: 4, 8, 24 and 16 bits per pixel.
uint32_t block_words() {
  static constexpr uint32_t kWords[4] = {8, 16, 48, 32};
  return kWords[out_depth()];
}
uint32_t macroblock_words() { return colour_output() ? 4 * block_words() : block_words(); }
uint32_t unread_words() { return m.out_count - m.out_read; }

// Where the i-th word DMA channel 1 delivers (16x16 pixels row by row)
// lies in the block-ordered output of a macroblock, for 24-bit and 15-bit.
template <uint32_t kBlockWords>
constexpr std::array<uint8_t, 4 * kBlockWords> make_dma_order() {
  std::array<uint8_t, 4 * kBlockWords> t{};
  constexpr uint32_t half = kBlockWords / 8, row = 2 * half;  // words per block row, per macroblock row
  for (uint32_t i = 0; i < 4 * kBlockWords; i++) {
    uint32_t y = i / row, x = i % row;
    t[i] = (uint8_t)(((y / 8) * 2 + x / half) * kBlockWords + (y % 8) * half + x % half);
  }
  return t;
}
constexpr std::array<uint8_t, 192> kDmaOrder24 = make_dma_order<48>();
constexpr std::array<uint8_t, 192> kDmaOrder15 = [] {  // padded: any read position has an entry
  std::array<uint8_t, 192> t{};
  std::array<uint8_t, 128> o = make_dma_order<32>();
  for (uint32_t i = 0; i < 192; i++) t[i] = (uint8_t)(i < 128 ? o[i] : i);
  return t;
}();
constexpr std::array<uint8_t, 192> kDmaOrderMono = [] {
  std::array<uint8_t, 192> t{};
  for (uint32_t i = 0; i < 192; i++) t[i] = (uint8_t)i;
  return t;
}();

// The output layout of the current command, kept at hand for the per-word
// reads: the DMA order table (null: DMA takes the words in FIFO order) and
// the words of one macroblock.
const uint8_t* s_dma_order = kDmaOrderMono.data();
uint32_t s_macroblock_words = 8;

void refresh_layout() {
  s_dma_order = out_depth() == 2 ? kDmaOrder24.data() : out_depth() == 3 ? kDmaOrder15.data() : kDmaOrderMono.data();
  s_macroblock_words = macroblock_words();
}

// i is a read position inside a macroblock: below 192 (the snapshot check
// holds it there too).
inline uint32_t dma_order(uint32_t i) { return s_dma_order[i]; }

// The block being received: Cr = 4, Cb = 5, Y1..Y4 = 0..3; Y = 4 in monochrome.
uint32_t receiving_block() {
  if (!colour_output()) return 4;
  return m.scan_block < 2 ? 4 + m.scan_block : m.scan_block - 2;
}

void out_push(uint32_t w) {
  if (m.out_count >= kOutWords) return;  // cannot happen: decoding waits for room
  s_cmd_out_total++;
  s_out[(m.out_head + m.out_count) % kOutWords] = w;
  m.out_count++;
}

// The console's IDCT, in its own fixed point (found against a console's
// decode of a whole frame, where it gives every pixel). Coefficients come in
// half steps. The first pass runs down each column of coefficients (one
// horizontal frequency u at a time): every product of a coefficient and a
// 13-bit scale entry is cut to its top bits (>> 7) before the eight are
// summed, and the sum loses four more bits, cut off as well. The second
// pass runs along each row with the 12-bit scale entries: products cut by
// 7 bits again, summed, and the sum rounded to the nearest step (8 bits).
// Every cut is a floor; the values stay within 16 bits between the passes
// (12-bit coefficients, 13-bit scale entries, 11 bits shed by the first;
// only a table of -8000h entries could pass 7FFFh, and saturates there).
// With SSE2 eight products of a scale row go at once (the same integers).
#if defined(__SSE2__)
// Adds (k * s[i]) >> 7 to sum[i] for the eight entries of a scale row: the
// 16 x 16-bit products in full from their low and high halves.
inline void add_cut_products(__m128i* lo, __m128i* hi, int16_t k, const int16_t* s) {
  const __m128i kk = _mm_set1_epi16(k), row = _mm_load_si128((const __m128i*)s);
  const __m128i pl = _mm_mullo_epi16(kk, row), ph = _mm_mulhi_epi16(kk, row);
  *lo = _mm_add_epi32(*lo, _mm_srai_epi32(_mm_unpacklo_epi16(pl, ph), 7));
  *hi = _mm_add_epi32(*hi, _mm_srai_epi32(_mm_unpackhi_epi16(pl, ph), 7));
}
void idct(const int16_t* coef, int32_t* out) {
  alignas(16) int16_t t[64];  // t[u * 8 + y]: frequency u across, row y down
  for (int u = 0; u < 8; u++) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int v = 0; v < 8; v++)
      if (const int16_t k = coef[v * 8 + u]) add_cut_products(&lo, &hi, k, &s_scale_p1[v * 8]);
    _mm_store_si128((__m128i*)&t[u * 8], _mm_packs_epi32(_mm_srai_epi32(lo, 4), _mm_srai_epi32(hi, 4)));
  }
  const __m128i half = _mm_set1_epi32(128);
  for (int y = 0; y < 8; y++) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int u = 0; u < 8; u++)
      if (const int16_t k = t[u * 8 + y]) add_cut_products(&lo, &hi, k, &s_scale_p2[u * 8]);
    _mm_storeu_si128((__m128i*)&out[y * 8], _mm_srai_epi32(_mm_add_epi32(lo, half), 8));
    _mm_storeu_si128((__m128i*)&out[y * 8 + 4], _mm_srai_epi32(_mm_add_epi32(hi, half), 8));
  }
}
#else
void idct(const int16_t* coef, int32_t* out) {
  int16_t t[64];  // t[u * 8 + y]: frequency u across, row y down
  for (int u = 0; u < 8; u++) {
    int32_t sum[8] = {};
    for (int v = 0; v < 8; v++) {
      const int16_t k = coef[v * 8 + u];
      if (!k) continue;
      const int16_t* s = &s_scale_p1[v * 8];
      for (int y = 0; y < 8; y++) sum[y] += ((int32_t)k * s[y]) >> 7;
    }
    for (int y = 0; y < 8; y++) t[u * 8 + y] = (int16_t)clampi(sum[y] >> 4, -0x8000, 0x7FFF);
  }
  for (int y = 0; y < 8; y++) {
    int32_t sum[8] = {};
    for (int u = 0; u < 8; u++) {
      const int16_t k = t[u * 8 + y];
      if (!k) continue;
      const int16_t* s = &s_scale_p2[u * 8];
      for (int x = 0; x < 8; x++) sum[x] += ((int32_t)k * s[x]) >> 7;
    }
    for (int x = 0; x < 8; x++) out[y * 8 + x] = (sum[x] + 128) >> 8;
  }
}
#endif

// A dequantised value in half steps as the IDCT takes it: made odd (an even
// value moves half a step toward zero; zero stays zero), then saturated to
// 12 bits.
inline int16_t coefficient(int half_steps) {
  if (half_steps && !(half_steps & 1)) half_steps += half_steps > 0 ? -1 : 1;
  return (int16_t)clampi(half_steps, -0x800, 0x7FF);
}

// Decodes the run-length block in s_in[m.in_pos, m.scan_pos), which the
// scanner found complete: leading padding, the DC halfword, then AC entries
// up to coefficient 63 or an entry that lands past it (an end code).
void rl_block(int32_t* blk, const uint8_t* qt) {
  // Coefficients in a block kept zero between blocks: only the entries
  // written are cleared again, which is cheaper than clearing all 64.
  static int16_t c[64];
  uint8_t written[64];
  uint32_t count = 0;
  uint32_t p = m.in_pos;
  const uint32_t end = m.scan_pos;
  while (p < end && s_in[p] == kPadding) p++;
  if (p < end) {
    uint32_t n = s_in[p++];
    uint32_t k = 0;
    // With a scale of 0 every value is the 10-bit field times 2, in row
    // order; otherwise DC is the field times its table entry and each AC
    // value the field times its entry times the scale, over 8 (cut to half
    // steps).
    const int q_scale = (int)((n >> 10) & 0x3F);
    int half = q_scale ? sext10(n) * qt[0] * 2 : sext10(n) * 4;
    for (;;) {
      const uint32_t at = q_scale > 0 ? kZagzig[k] : k;
      c[at] = coefficient(half);
      written[count++] = (uint8_t)at;
      if (p >= end) break;
      n = s_in[p++];
      k += ((n >> 10) & 0x3F) + 1;
      if (k > 63) break;
      half = q_scale ? (sext10(n) * qt[k] * q_scale) >> 2 : sext10(n) * 4;
    }
  }
  idct(c, blk);
  for (uint32_t i = 0; i < count; i++) c[written[i]] = 0;
}

// A luma sample as the output stages take it: its low 9 bits as a signed
// value, saturated to 8 bits.
inline int y_to_signed8(int32_t v) {
  int y = (int)((uint32_t)v & 0x1FF);
  y = (y ^ 0x100) - 0x100;  // signed 9-bit
  return clampi(y, -128, 127);
}

void emit_mono(const int32_t* y, bool is_signed) {
  uint8_t px[64];
  for (int i = 0; i < 64; i++) {
    int v = y_to_signed8(y[i]);
    px[i] = (uint8_t)(is_signed ? v : v + 128);
  }
  if (out_depth() == 1) {
    for (int i = 0; i < 64; i += 4)
      out_push((uint32_t)px[i] | (uint32_t)px[i + 1] << 8 | (uint32_t)px[i + 2] << 16 | (uint32_t)px[i + 3] << 24);
  } else {
    // Each value rounds to the nearest of the 16 steps (the top one
    // saturates); signed output is the unsigned step with its top bit
    // flipped, as in 8-bit.
    for (int i = 0; i < 64; i++) {
      const uint32_t u = (uint32_t)(is_signed ? px[i] ^ 0x80 : px[i]) + 8;
      px[i] = (uint8_t)((u > 255 ? 15 : u >> 4) ^ (is_signed ? 8 : 0));
    }
    for (int i = 0; i < 64; i += 8) {
      uint32_t w = 0;
      for (int j = 0; j < 8; j++) w |= (uint32_t)px[i + j] << (4 * j);
      out_push(w);
    }
  }
}

// One luminance block b (0..3 = Y1..Y4) of a colour macroblock as 8x8 RGB
// pixels, with the quarter of the chroma blocks that lies over it. The
// caller made room for the block in the FIFO.
void emit_colour_block(const int32_t* yblk, uint32_t b, bool is_signed) {
  const int xx = (int)(b & 1) * 4, yy = (int)(b >> 1) * 4;
  const bool out15 = out_depth() == 3;
  // Each chroma sample is shared by 2x2 pixels: its colour offsets once.
  // Each product of a chroma sample and its factor (8 fraction bits) is cut
  // to 3 fraction bits, and G sums its two. 24-bit output rounds each offset
  // to the nearest step before adding it; 15-bit output keeps the fraction
  // until the channel is rounded to 5 bits.
  int dr[16], dg[16], db[16];
  for (int cy = 0; cy < 4; cy++)
    for (int cx = 0; cx < 4; cx++) {
      int ci = (cx + xx) + (cy + yy) * 8, cr = m.cr[ci], cb = m.cb[ci];
      dr[cx + cy * 4] = (359 * cr) >> 5;
      dg[cx + cy * 4] = ((-88 * cb) >> 5) + ((-183 * cr) >> 5);
      db[cx + cy * 4] = (454 * cb) >> 5;
    }
  if (!out15)
    for (int i = 0; i < 16; i++) dr[i] = (dr[i] + 4) >> 3, dg[i] = (dg[i] + 4) >> 3, db[i] = (db[i] + 4) >> 3;
  // The luma sample saturates to 8 bits before the offsets are added (in
  // eighths for 15-bit output).
  int32_t luma[64];
  const int unit = out15 ? 8 : 1;
  for (int i = 0; i < 64; i++) luma[i] = y_to_signed8(yblk[i]) * unit;
  // Channel values per pixel, clamped in straight loops the compiler
  // vectorises.
  int32_t ch[3][64];
  for (int y = 0; y < 8; y++) {
    const int* d[3] = {&dr[(y >> 1) * 4], &dg[(y >> 1) * 4], &db[(y >> 1) * 4]};
    for (int k = 0; k < 3; k++)
      for (int x = 0; x < 8; x++) ch[k][y * 8 + x] = luma[y * 8 + x] + d[k][x >> 1];
  }
  if (out15) {
    // Each channel, offset to unsigned, rounds to the nearest of 32 steps,
    // the top one saturating. A console's 15-bit decode of a whole frame
    // pins this: it is neither its 24-bit bytes cut to 5 bits nor those
    // bytes rounded (a byte of 8n + 4 goes either way, with the fraction it
    // lost). Signed output is the unsigned step with its top bit flipped,
    // as at 4 and 24 bits.
    const int32_t flip = is_signed ? 0x10 : 0;
    for (int k = 0; k < 3; k++)
      for (int i = 0; i < 64; i++) {
        const int32_t v = (ch[k][i] + 128 * 8 + 32) >> 6;
        ch[k][i] = (v < 0 ? 0 : (v > 31 ? 31 : v)) ^ flip;
      }
  } else {
    // Unsigned output flips the sign bit of each channel.
    const int32_t flip = is_signed ? 0 : 0x80;
    for (int k = 0; k < 3; k++)
      for (int i = 0; i < 64; i++) {
        int32_t v = ch[k][i] < -128 ? -128 : (ch[k][i] > 127 ? 127 : ch[k][i]);
        ch[k][i] = (v ^ flip) & 0xFF;
      }
  }
  // The words go straight into the FIFO unless the block would wrap there.
  const uint32_t n = out_depth() == 2 ? 48 : 32, at = (m.out_head + m.out_count) % kOutWords;
  uint32_t spill[48];
  uint32_t* words = at + n <= kOutWords ? &s_out[at] : spill;
  if (out_depth() == 2) {
    uint32_t px[64];
    for (int i = 0; i < 64; i++) px[i] = (uint32_t)ch[0][i] | (uint32_t)ch[1][i] << 8 | (uint32_t)ch[2][i] << 16;
    for (int i = 0; i < 16; i++) {  // four pixels in three words
      const uint32_t* q = &px[4 * i];
      words[3 * i] = q[0] | q[1] << 24;
      words[3 * i + 1] = q[1] >> 8 | q[2] << 16;
      words[3 * i + 2] = q[2] >> 16 | q[3] << 8;
    }
  } else {
    const uint32_t bit15 = ((m.cmd >> 25) & 1) << 15;
    uint32_t px[64];
    for (int i = 0; i < 64; i++)
      px[i] = (uint32_t)ch[0][i] | (uint32_t)ch[1][i] << 5 | (uint32_t)ch[2][i] << 10 | bit15;
    for (int i = 0; i < 32; i++) words[i] = px[2 * i] | px[2 * i + 1] << 16;
  }
  if (words == spill) {
    for (uint32_t i = 0; i < n; i++) out_push(spill[i]);
  } else {
    m.out_count += n;
    s_cmd_out_total += n;
  }
}

void macroblock_done() {
  s_decodes++;
  s_cmd_macroblocks++;
  note_event(kMdecEventDecode, s_decodes);
  s_decoded_once = true;
  s_last_decode_cycle = psx_cycle_count;
  if (colour_output()) {
    s_colour_once = true;
    s_last_colour_cycle = psx_cycle_count;
  }
}

// Decodes the complete block the scanner found.
void decode_block() {
  bool is_signed = (m.cmd >> 26) & 1;
  s_cmd_blocks++;
  if (!colour_output()) {
    int32_t y[64];
    rl_block(y, s_iq_y);
    emit_mono(y, is_signed);
    macroblock_done();
    return;
  }
  if (m.scan_block == 0) {
    rl_block(m.cr, s_iq_uv);
  } else if (m.scan_block == 1) {
    rl_block(m.cb, s_iq_uv);
  } else {
    int32_t y[64];
    rl_block(y, s_iq_y);
    emit_colour_block(y, m.scan_block - 2, is_signed);
  }
  if (++m.scan_block == 6) {
    m.scan_block = 0;
    macroblock_done();
  }
}

// Advances the scanner over new input and decodes every block that is
// complete and whose output fits in the FIFO.
void pump() {
  if (cmd_kind() != 1) return;
  for (;;) {
    if (!m.scan_ready) {
      uint32_t pos = m.scan_pos, in_block = m.scan_in_block, k = m.scan_k;
      const uint32_t len = m.in_len;
      while (pos < len) {
        uint16_t h = s_in[pos++];
        if (!in_block) {
          if (h == kPadding) continue;
          in_block = 1;
          k = 0;
        } else {
          k += ((h >> 10) & 0x3Fu) + 1;
          if (k >= 63) {
            in_block = 0;
            m.scan_ready = 1;
            break;
          }
        }
      }
      m.scan_pos = pos, m.scan_in_block = in_block, m.scan_k = k;
    }
    if (!m.scan_ready) {
      s_stop_reason = m.remaining ? kMdecStopNeedInput : kMdecStopComplete;
      return;
    }
    bool emits = !colour_output() || m.scan_block >= 2;
    if (emits && m.out_count + block_words() > kOutWords) {
      s_stop_reason = kMdecStopOutputFull;
      return;
    }
    decode_block();
    m.in_pos = m.scan_pos;
    m.scan_ready = 0;
  }
}

void load_tables() {
  if (cmd_kind() == 2) {
    for (int i = 0; i < 64; i++) s_iq_y[i] = (uint8_t)(s_in[i / 2] >> (8 * (i & 1)));
    if (m.cmd & 1)
      for (int i = 0; i < 64; i++) s_iq_uv[i] = (uint8_t)(s_in[32 + i / 2] >> (8 * (i & 1)));
  } else if (cmd_kind() == 3) {
    // The console uses only the top 13 bits of each scale entry.
    for (int i = 0; i < 64; i++) s_scale[i] = (int16_t)(s_in[i] & 0xFFF8);
    refresh_scale();
  }
}

void start_command(uint32_t w) {
  m.cmd = w;
  refresh_layout();
  m.in_len = m.in_pos = 0;
  m.scan_pos = m.scan_block = m.scan_in_block = m.scan_k = m.scan_ready = 0;
  switch (w >> 29) {
    case 1:
      m.remaining = w & 0xFFFF;
      m.status_low = (m.remaining - 1) & 0xFFFF;
      break;
    case 2:
      m.remaining = (w & 1) ? 32 : 16;
      m.status_low = (m.remaining - 1) & 0xFFFF;
      break;
    case 3:
      m.remaining = 32;
      m.status_low = 31;
      break;
    default:
      m.remaining = 0;
      m.status_low = w & 0xFFFF;
      break;
  }
  s_cmd_expected_halfwords = m.remaining * 2;
  s_cmd_out_total = s_cmd_out_read = s_cmd_macroblocks = s_cmd_blocks = 0;
  s_stop_reason = cmd_kind() == 1 ? kMdecStopNeedInput : kMdecStopIdle;
  note_event(kMdecEventCommand, w);
}

void write_word(uint32_t w) {
  if (m.remaining == 0) {
    start_command(w);
    return;
  }
  if (m.in_len + 2 <= kInHalfwords) {
    s_in[m.in_len++] = (uint16_t)w;
    s_in[m.in_len++] = (uint16_t)(w >> 16);
  }
  m.remaining--;
  m.status_low = (m.status_low - 1) & 0xFFFF;
  if (cmd_kind() == 1) {
    pump();
  } else if (m.remaining == 0) {
    load_tables();
  }
}

uint32_t underflow() {
  s_underflows++;
  note_event(kMdecEventUnderflow, (uint32_t)s_underflows);
  return 0;
}

// Takes the word at `offset` of the macroblock at the FIFO's head; the
// macroblock leaves the FIFO once all its words were taken.
uint32_t take_word(uint32_t offset) {
  s_cmd_out_read++;
  uint32_t w = s_out[(m.out_head + offset) % kOutWords];
  const uint32_t whole = s_macroblock_words;
  if (++m.out_read >= whole) {
    m.out_head = (m.out_head + whole) % kOutWords;
    m.out_count = m.out_count > whole ? m.out_count - whole : 0;
    m.out_read = 0;
    pump();  // room for the block that may wait
  }
  return w;
}

// A busy decoder whose next complete block waits for output room.
bool input_stalled() { return cmd_kind() == 1 && m.scan_ready; }

uint32_t status() {
  uint32_t st = m.status_low & 0xFFFF;
  uint32_t unread = unread_words();
  uint32_t block = !unread ? receiving_block() : colour_output() ? m.out_read / block_words() : 4;
  st |= (block & 7) << 16;
  st |= ((m.cmd >> 25) & 0xF) << 23;
  if (m.enable_out && unread) st |= 1u << 27;
  if (m.enable_in && mdec_dma_write_ready()) st |= 1u << 28;
  if (m.remaining > 0 || input_stalled()) st |= 1u << 29;
  if ((m.remaining > 0 && input_stalled()) || (m.remaining == 0 && m.in_len > 0 && cmd_kind() != 0))
    st |= 1u << 30;
  if (!unread) st |= 1u << 31;
  return st;
}

void emit_snapshot(GpuRecordWriter* w) {
  w->u32(kSnapshotMagic);
  w->u32(kSnapshotVersion);
  w->u32(kRegWords);
  const uint32_t* regs = (const uint32_t*)&m;
  for (uint32_t i = 0; i < kRegWords; i++) w->u32(regs[i]);
  w->bytes(s_iq_y, 64);
  w->bytes(s_iq_uv, 64);
  w->u16s((const uint16_t*)s_scale, 64);
  w->u16s(s_in, m.in_len);
  for (uint32_t i = 0; i < m.out_count; i++) w->u32(s_out[(m.out_head + i) % kOutWords]);
}

// Reads the register words and checks them; leaves the reader at the tables.
bool parse_snapshot(GpuRecordReader* r, MdecRegs* n) {
  if (r->u32() != kSnapshotMagic || r->u32() != kSnapshotVersion || r->u32() != kRegWords) return false;
  uint32_t* regs = (uint32_t*)n;
  for (uint32_t i = 0; i < kRegWords; i++) regs[i] = r->u32();
  if (!r->ok) return false;
  if (n->in_len > kInHalfwords || n->in_pos > n->in_len || n->scan_pos > n->in_len || n->in_pos > n->scan_pos ||
      n->out_count > kOutWords || n->out_head >= kOutWords || n->scan_block > 5 || n->scan_k > 127 ||
      n->scan_in_block > 1 || n->scan_ready > 1 || n->out_read > n->out_count || n->out_read >= 192 ||
      n->remaining > 0xFFFF)
    return false;
  uint32_t want = 128 + 128 + n->in_len * 2 + n->out_count * 4;
  return r->len - r->pos == want;
}

void note_event(uint32_t kind, uint32_t value) {
  MdecDebugEvent& e = s_events[s_event_seq % kEventRing];
  e.seq = s_event_seq++;
  e.frame = (uint32_t)(psx_cycle_count / kFrameCyclesNtsc);
  e.kind = kind;
  e.value = value;
  e.command = m.cmd;
  e.input_count = m.in_len;
  e.expected_halfwords = s_cmd_expected_halfwords;
  e.output_size = s_cmd_out_total;
  e.output_pos = s_cmd_out_read;
  e.macroblocks = s_cmd_macroblocks;
  e.blocks = s_cmd_blocks;
  e.stop_reason = s_stop_reason;
  e.underruns = (uint32_t)s_underflows;
}

}  // namespace

void mdec_init() {
  mdec_attach_to_core();
  memset(s_iq_y, 1, sizeof s_iq_y);
  memset(s_iq_uv, 1, sizeof s_iq_uv);
  memset(s_scale, 0, sizeof s_scale);
  refresh_scale();
  s_decodes = 0;
  s_decoded_once = false;
  s_colour_once = false;
  mdec_reset();
}

void mdec_reset() {
  memset(&m, 0, sizeof m);
  refresh_layout();
}

uint32_t mdec_read(uint32_t addr) {
  if ((addr & 0xF) == 0x4) return s_last_status = status();
  if (!unread_words()) return underflow();
  return take_word(m.out_read);
}

void mdec_write(uint32_t addr, uint32_t value) {
  if ((addr & 0xF) == 0x4) {
    if (value & 0x80000000u) mdec_reset();
    m.enable_in = (value >> 30) & 1;
    m.enable_out = (value >> 29) & 1;
    return;
  }
  write_word(value);
}

bool mdec_dma_write_ready() {
  return m.remaining > 0 && !input_stalled();
}

bool mdec_dma_read_ready() { return m.out_read < m.out_count && dma_order(m.out_read) < m.out_count; }

void mdec_dma_write_word(uint32_t word) {
  s_dma_in_words++;
  write_word(word);
}

uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
  if (!words) return 0;
  uint32_t n = 0;
  while (n < count && m.remaining > 0 && !input_stalled()) write_word(words[n++]);
  s_dma_in_words += n;
  return n;
}

uint32_t mdec_dma_read_word() {
  s_dma_out_words++;
  uint32_t at = dma_order(m.out_read);
  if (m.out_read >= m.out_count || at >= m.out_count) return underflow();
  return take_word(at);
}

void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t total_words) { note_event(kMdecEventDmaIn, total_words); }
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

uint32_t mdec_get_decode_count() { return s_decodes; }

void mdec_debug_get_state(MdecDebugState* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  out->command = m.cmd;
  out->expected_halfwords = s_cmd_expected_halfwords;
  out->input_count = m.in_len;
  out->output_size = s_cmd_out_total;
  out->output_pos = s_cmd_out_read;
  out->output_depth = out_depth();
  out->output_signed = (m.cmd >> 26) & 1;
  out->output_bit15 = (m.cmd >> 25) & 1;
  uint32_t st = status();
  out->busy = (st >> 29) & 1;
  out->input_full = (st >> 30) & 1;
  out->enable_dma_in = m.enable_in;
  out->enable_dma_out = m.enable_out;
  out->last_status = s_last_status;
  out->decode_macroblocks = s_cmd_macroblocks;
  out->decode_blocks = s_cmd_blocks;
  out->decode_stop_reason = s_stop_reason;
  out->decode_input_pos = m.in_pos;
  out->decode_input_end = m.in_len;
  out->dma_in_words = s_dma_in_words;
  out->dma_out_words = s_dma_out_words;
  out->dma_read_underflows = s_underflows;
  out->trace_total = s_event_seq;
}

uint64_t mdec_debug_get_event_total() { return s_event_seq; }

uint32_t mdec_debug_copy_events(MdecDebugEvent* out, uint32_t max) {
  if (!out) return 0;
  uint64_t avail = s_event_seq < kEventRing ? s_event_seq : kEventRing;
  uint32_t n = (uint32_t)(avail < max ? avail : max);
  for (uint32_t i = 0; i < n; i++) out[i] = s_events[(s_event_seq - n + i) % kEventRing];
  return n;
}

void mdec_debug_clear() { s_event_seq = 0; }

uint64_t mdec_color_age_cycles() {
  if (!s_colour_once) return UINT64_MAX;
  return psx_cycle_count - s_last_colour_cycle;
}

int mdec_recently_active(uint32_t frames) {
  if (!s_decoded_once) return 0;
  uint64_t window = (uint64_t)frames * kTenMsCycles + kTenMsCycles / 2;
  return psx_cycle_count - s_last_decode_cycle <= window;
}

int mdec_debug_json(char* buf, size_t cap) {
  return snprintf(buf, cap,
                  "{\"status\":%u,\"command\":%u,\"remaining\":%u,\"decodes\":%u,\"in_halfwords\":%u,"
                  "\"out_words\":%u,\"dma_in_words\":%llu,\"dma_out_words\":%llu}",
                  status(), m.cmd, m.remaining, s_decodes, m.in_len - m.in_pos, m.out_count,
                  (unsigned long long)s_dma_in_words, (unsigned long long)s_dma_out_words);
}

uint32_t mdec_snapshot_bytes() {
  GpuRecordWriter w{nullptr, 0};
  emit_snapshot(&w);
  return w.pos;
}

uint32_t mdec_snapshot_write(uint8_t* buf) {
  if (!buf) return 0;
  GpuRecordWriter w{buf, 0};
  emit_snapshot(&w);
  return w.pos;
}

int mdec_snapshot_validate(const uint8_t* data, uint32_t len) {
  if (!data) return 0;
  GpuRecordReader r{data, len, 0, true};
  MdecRegs n;
  return parse_snapshot(&r, &n) ? 1 : 0;
}

int mdec_snapshot_read(const uint8_t* data, uint32_t len) {
  if (!data) return 0;
  GpuRecordReader r{data, len, 0, true};
  MdecRegs n;
  if (!parse_snapshot(&r, &n)) return 0;
  m = n;
  refresh_layout();
  memcpy(s_iq_y, data + r.pos, 64);
  memcpy(s_iq_uv, data + r.pos + 64, 64);
  r.pos += 128;
  r.u16s((uint16_t*)s_scale, 64);
  refresh_scale();
  r.u16s(s_in, m.in_len);
  for (uint32_t i = 0; i < m.out_count; i++) s_out[(m.out_head + i) % kOutWords] = r.u32();
  return 1;
}
