// Raw CD sector encoding. See testdisc_sector.h.
//
// ECC: the 2340 bytes from the header on are 1170 16-bit words, and the
// high and low bytes of the words form two independent byte planes. In each
// plane, P parity closes 43 columns of 24 words (a Reed-Solomon code over
// GF(2^8), x^8+x^4+x^3+x^2+1, with two check symbols) and Q parity closes 26
// diagonals of 43 words that also cover the P parity. A codeword c_0..c_{n-1}
// satisfies sum(c_i) = 0 and sum(c_i * a^(n-1-i)) = 0; with the two check
// symbols last, they follow from the two data sums S0 and S1:
//   p_{n-2} = (S0 + S1) / (a + 1),  p_{n-1} = S0 + p_{n-2}.
// Slower than the table-per-position encoders, but this runs a few thousand
// times per test disc.
#include "tools/testdisc_sector.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kEdcPolynomial = 0xD8018001u;
constexpr unsigned kGfPolynomial = 0x11D;
constexpr int kPColumns = 43, kPDataRows = 24;
constexpr int kQDiagonals = 26, kQDataLen = 43;
constexpr int kWordsCovered = 1118;  // header + data + P parity, in words

struct Tables {
  uint32_t edc[256];
  uint8_t log[256];
  uint8_t exp[512];
  Tables() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t x = i;
      for (int j = 0; j < 8; j++) x = (x >> 1) ^ ((x & 1u) ? kEdcPolynomial : 0u);
      edc[i] = x;
    }
    unsigned x = 1;
    for (int i = 0; i < 255; i++) {
      exp[i] = (uint8_t)x;
      exp[i + 255] = (uint8_t)x;
      log[x] = (uint8_t)i;
      x <<= 1;
      if (x & 0x100) x ^= kGfPolynomial;
    }
    log[0] = 0;
    exp[510] = exp[0];
    exp[511] = exp[1];
  }
  uint8_t mul(uint8_t a, uint8_t b) const { return (a && b) ? exp[log[a] + log[b]] : 0; }
  uint8_t pow(int e) const { return exp[e % 255]; }
  uint8_t div(uint8_t a, uint8_t b) const { return a ? exp[log[a] + 255 - log[b]] : 0; }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// Byte b (0 = low, 1 = high) of word n, counted from the header.
inline uint8_t& word_byte(uint8_t* s, int n, int b) { return s[kSectorHeaderOffset + 2 * n + b]; }

// Solves the two check symbols of one codeword from its data sums.
void close_codeword(const Tables& t, uint8_t s0, uint8_t s1, uint8_t* first, uint8_t* second) {
  uint8_t p = t.div((uint8_t)(s0 ^ s1), (uint8_t)(t.pow(1) ^ 1));
  *first = p;
  *second = (uint8_t)(s0 ^ p);
}

}  // namespace

uint8_t testdisc_bcd(uint32_t v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }

void testdisc_lba_to_msf(uint32_t lba, uint8_t msf[3]) {
  uint32_t f = lba + kLeadInFrames;
  msf[0] = testdisc_bcd(f / (kFramesPerSecond * 60));
  msf[1] = testdisc_bcd((f / kFramesPerSecond) % 60);
  msf[2] = testdisc_bcd(f % kFramesPerSecond);
}

void testdisc_frames_to_text(uint32_t frames, char out[9]) {
  snprintf(out, 9, "%02u:%02u:%02u", (unsigned)(frames / (kFramesPerSecond * 60)) % 100u,
           (unsigned)(frames / kFramesPerSecond) % 60u, (unsigned)(frames % kFramesPerSecond));
}

uint32_t testdisc_edc(const uint8_t* data, size_t len) {
  const Tables& t = tables();
  uint32_t x = 0;
  for (size_t i = 0; i < len; i++) x = (x >> 8) ^ t.edc[(x ^ data[i]) & 0xFFu];
  return x;
}

void testdisc_ecc(uint8_t sector[kSectorRawBytes]) {
  const Tables& t = tables();
  for (int b = 0; b < 2; b++) {
    for (int col = 0; col < kPColumns; col++) {
      uint8_t s0 = 0, s1 = 0;
      for (int row = 0; row < kPDataRows; row++) {
        uint8_t d = word_byte(sector, kPColumns * row + col, b);
        s0 ^= d;
        s1 ^= t.mul(d, t.pow(kPDataRows + 1 - row));
      }
      close_codeword(t, s0, s1, &word_byte(sector, kPColumns * kPDataRows + col, b),
                     &word_byte(sector, kPColumns * (kPDataRows + 1) + col, b));
    }
    for (int diag = 0; diag < kQDiagonals; diag++) {
      uint8_t s0 = 0, s1 = 0;
      for (int k = 0; k < kQDataLen; k++) {
        uint8_t d = word_byte(sector, (44 * k + 43 * diag) % kWordsCovered, b);
        s0 ^= d;
        s1 ^= t.mul(d, t.pow(kQDataLen + 1 - k));
      }
      close_codeword(t, s0, s1, &word_byte(sector, kWordsCovered + diag, b),
                     &word_byte(sector, kWordsCovered + kQDiagonals + diag, b));
    }
  }
}

void testdisc_encode_mode2_form1(uint8_t sector[kSectorRawBytes], uint32_t lba, const uint8_t* user,
                                 uint8_t submode, uint8_t file, uint8_t channel) {
  memset(sector, 0, kSectorRawBytes);
  sector[0] = 0x00;
  memset(sector + 1, 0xFF, 10);
  sector[11] = 0x00;
  uint8_t sub[4] = {file, channel, (uint8_t)(submode & ~kSubmodeForm2), 0};
  memcpy(sector + kSectorSubheaderOffset, sub, 4);
  memcpy(sector + kSectorSubheaderOffset + 4, sub, 4);
  memcpy(sector + kSectorForm1DataOffset, user, kSectorUserBytes);
  uint32_t edc = testdisc_edc(sector + kSectorSubheaderOffset, kSectorForm1EdcOffset - kSectorSubheaderOffset);
  for (int i = 0; i < 4; i++) sector[kSectorForm1EdcOffset + i] = (uint8_t)(edc >> (8 * i));
  // Mode 2 Form 1 parity is computed as if the header were zero, so a
  // sector keeps valid parity wherever it is placed on the disc.
  testdisc_ecc(sector);
  testdisc_lba_to_msf(lba, sector + kSectorHeaderOffset);
  sector[kSectorHeaderOffset + 3] = 2;
}
