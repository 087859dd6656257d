// The disc image fixture, checked byte by byte against ISO-9660, the CD
// sector format and the cue sheet syntax, with the sector checksums
// recomputed here by a separate method; plus the writer's refusals.
#include <cmath>
#include <cstring>
#include <numbers>

#include "tests/tools/fixture.h"
#include "tools/testdisc.h"

namespace {

// A whole raw sector: 12 bytes sync, 4 header, 8 subheader, 2048 user data, 4 EDC, 172 P parity
// and 104 Q parity, which add up to 2352.
constexpr size_t kRaw = 2352;
// 44100 frames of 4 bytes are 176400 bytes, which is 75 x 2352 with no remainder.
constexpr uint32_t kAudioSectors = 75;  // 1000 ms of 44.1 kHz stereo
constexpr uint32_t kPregap = 150;

// CD EDC computed bit by bit (no table): reflected CRC, polynomial
// x^32+x^31+x^16+x^15+x^4+x^3+x+1.
uint32_t edc_bitwise(const uint8_t* p, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    // 0xD8018001 is 0x8001801B, the polynomial without its x^32 term, with the bits reversed;
    // hence the shift to the right and the test of bit 0.
    for (int b = 0; b < 8; b++) crc = (crc >> 1) ^ ((crc & 1u) ? 0xD8018001u : 0u);
  }
  return crc;
}

// Reed-Solomon product code parity in the interleaved form: for each of
// major_count codewords walk minor_count bytes, then derive the two check
// bytes through the "multiply by alpha" and "divide by alpha+1" tables.
struct EccTables {
  uint8_t f[256], b[256];
  EccTables() {
    for (int i = 0; i < 256; i++) {
      // Doubling in GF(256): when bit 7 falls out, 0x11D folds the result back into a byte, so
      // 0x80 becomes 0x100 ^ 0x11D = 0x1D.
      int j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
      f[i] = (uint8_t)j;
      // i ^ j is i times (alpha + 1), so this stores the inverse. For i = 1, j = 2 and b[3] = 1.
      // The products are all different, so every entry of b gets filled.
      b[i ^ j] = (uint8_t)i;
    }
  }
};

void ecc_block(const uint8_t* src, int major_count, int minor_count, int major_mult, int minor_inc,
               uint8_t* dest) {
  static const EccTables t;
  int size = major_count * minor_count;
  for (int major = 0; major < major_count; major++) {
    // Codewords start in pairs on an even and an odd byte. With major_mult 86, codeword 3 starts
    // at 1 * 86 + 1 = 87; with 2 it starts at 3.
    int index = (major >> 1) * major_mult + (major & 1);
    uint8_t a = 0, b = 0;
    for (int minor = 0; minor < minor_count; minor++) {
      uint8_t v = src[index];
      index += minor_inc;
      // The Q diagonals run off the end and carry on from the start. One subtraction is enough as
      // long as minor_inc is not above size.
      if (index >= size) index -= size;
      a ^= v;
      b ^= v;
      a = t.f[a];
    }
    // The two check bytes must make both the plain sum and the alpha-weighted sum of the codeword
    // zero. Eliminating the second leaves the first times (alpha + 1) on one side, which table b
    // divides out.
    a = t.b[t.f[a] ^ b];
    dest[major] = a;
    // The second check bytes follow all the first ones, so dest needs 2 * major_count bytes.
    dest[major + major_count] = (uint8_t)(a ^ b);
  }
}

// Two decimal digits in one byte, 59 giving 0x59; v must stay below 100.
uint8_t bcd(uint32_t v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }

struct Disc {
  std::vector<uint8_t> bin;
  uint32_t data_sectors = 0;
  // There is no range check, so lba must lie inside the loaded image.
  const uint8_t* raw(uint32_t lba) const { return &bin[(size_t)lba * kRaw]; }
  const uint8_t* user(uint32_t lba) const { return raw(lba) + 24; }
};

Disc load_disc() {
  Disc d;
  d.bin = read_bytes(testdata_path("tools_disc/tools_disc.bin"));
  // Sector 16 can be read only if 17 sectors are present; with a shorter image data_sectors stays
  // 0.
  if (d.bin.size() >= 17 * kRaw) d.data_sectors = le32(d.user(16) + 0x50);
  return d;
}

struct Record {
  bool found = false;
  uint32_t lba = 0, size = 0;
  uint8_t flags = 0;
};

Record find_record(const uint8_t* dir, const std::string& ident) {
  // Each record begins with its own length, which leads to the next one, and a zero length ends
  // the list. Just one sector is searched.
  for (size_t off = 0; off < 2048 && dir[off] != 0; off += dir[off]) {
    const uint8_t* r = dir + off;
    // The match is exact, so files need their ";1" version suffix while directories are named
    // without it.
    if (std::string((const char*)r + 33, r[32]) == ident) return {true, le32(r + 2), le32(r + 10), r[25]};
  }
  return {};
}

std::vector<uint8_t> file_bytes(const Disc& d, const Record& r) {
  std::vector<uint8_t> out;
  for (uint32_t s = 0; out.size() < r.size; s++) {
    const uint8_t* u = d.user(r.lba + s);
    // The last sector gives only what is left of the size: 3000 bytes are 2048 and then 952. An
    // empty file reads no sector.
    out.insert(out.end(), u, u + std::min<size_t>(2048, r.size - out.size()));
  }
  return out;
}

TEST(TestDisc, PrimaryVolumeDescriptorAndFiles) {
  REQUIRE_GUEST_FIXTURES();
  Disc d = load_disc();
  ASSERT_GE(d.bin.size(), 23 * kRaw);
  ASSERT_EQ(d.bin.size(), (size_t)(d.data_sectors + kPregap + kAudioSectors) * kRaw);

  const uint8_t* pvd = d.user(16);
  // The literal is split because \x would take the C, D and digits that follow as more hex digits.
  EXPECT_EQ(std::string((const char*)pvd, 7), std::string("\x01" "CD001" "\x01", 7));
  EXPECT_EQ(std::string((const char*)pvd + 8, 32), "PLAYSTATION" + std::string(21, ' '));
  EXPECT_EQ(std::string((const char*)pvd + 40, 32), "KESTROVA" + std::string(24, ' '));
  // The sector count is stored in both byte orders; load_disc read the little-endian half at 0x50,
  // and this is the big-endian one.
  EXPECT_EQ(be32(pvd + 0x54), d.data_sectors);
  EXPECT_EQ(le16(pvd + 0x80), 2048);
  EXPECT_EQ(std::string((const char*)pvd + 0x400, 8), "CD-XA001");
  EXPECT_EQ(d.user(17)[0], 0xFF);  // set terminator
  EXPECT_EQ(std::string((const char*)d.user(17) + 1, 5), "CD001");

  // Root record in the descriptor, then the files through the directories.
  const uint8_t* root_rec = pvd + 0x9C;
  EXPECT_EQ(root_rec[0], 34);
  EXPECT_EQ(root_rec[25] & 2, 2);
  const uint8_t* root = d.user(le32(root_rec + 2));

  Record cnf = find_record(root, "SYSTEM.CNF;1");
  ASSERT_TRUE(cnf.found);
  std::vector<uint8_t> cnf_bytes = file_bytes(d, cnf);
  std::string cnf_text(cnf_bytes.begin(), cnf_bytes.end());
  // rfind with position 0 can match only at the start, so this is a "starts with" test and later
  // lines are free.
  EXPECT_EQ(cnf_text.rfind("BOOT = cdrom:\\GAME_000.01;1\r\n", 0), 0u) << cnf_text;

  Record boot = find_record(root, "GAME_000.01;1");
  ASSERT_TRUE(boot.found);
  EXPECT_EQ(file_bytes(d, boot), read_bytes(testdata_path("guest/hello.exe")));

  Record data_dir = find_record(root, "DATA");
  ASSERT_TRUE(data_dir.found);
  EXPECT_EQ(data_dir.flags & 2, 2);
  Record src = find_record(d.user(data_dir.lba), "HELLO.C;1");
  ASSERT_TRUE(src.found);
  EXPECT_EQ(file_bytes(d, src), read_bytes(KESTROVA_SOURCE_DIR "/guest/tests/hello.c"));
  // The size is rounded up to whole sectors, 2049 bytes taking two, and the file must end inside
  // the data track.
  EXPECT_LE(src.lba + (src.size + 2047) / 2048, d.data_sectors);
}

TEST(TestDisc, EverySectorHasHeaderEdcAndEccOfMode2Form1) {
  REQUIRE_GUEST_FIXTURES();
  Disc d = load_disc();
  ASSERT_GT(d.data_sectors, 22u);
  static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  for (uint32_t lba = 0; lba < d.data_sectors; lba++) {
    SCOPED_TRACE("lba " + std::to_string(lba));
    // A copy, since the header is zeroed below before the parity is computed.
    std::vector<uint8_t> s(d.raw(lba), d.raw(lba) + kRaw);
    ASSERT_EQ(memcmp(s.data(), kSync, 12), 0);
    // Headers count from two seconds before sector 0, so lba 0 carries 00:02:00.
    uint32_t abs = lba + 150;
    EXPECT_EQ(s[12], bcd(abs / 75 / 60));
    EXPECT_EQ(s[13], bcd(abs / 75 % 60));
    EXPECT_EQ(s[14], bcd(abs % 75));
    EXPECT_EQ(s[15], 2);
    EXPECT_EQ(memcmp(&s[16], &s[20], 4), 0) << "subheader copy";
    EXPECT_EQ(s[18] & 0x20, 0) << "Form 2 bit";
    EXPECT_EQ(s[18] & 0x08, 0x08) << "data bit";
    // The EDC covers the subheader and the user data, 8 + 2048 = 0x808 bytes, but not sync or
    // header.
    EXPECT_EQ(le32(&s[0x818]), edc_bitwise(&s[16], 0x808));
    // Mode 2 parity is taken with the header as zero.
    memset(&s[12], 0, 4);
    uint8_t p[172], q[104];
    // P runs down 86 columns of 24 bytes, 2064 bytes from the header through the EDC.
    ecc_block(&s[12], 86, 24, 2, 86, p);
    ASSERT_EQ(memcmp(p, &s[0x81C], 172), 0) << "P parity";
    // Q covers 52 x 43 = 2236 bytes, that is the same 2064 plus the 172 P bytes, so P has to be in
    // place.
    ecc_block(&s[12], 52, 43, 86, 88, q);
    ASSERT_EQ(memcmp(q, &s[0x8C8], 104), 0) << "Q parity";
  }
  // The last sector of each file and of the descriptors ends a record.
  EXPECT_EQ(d.raw(17)[18] & 0x81, 0x81);
}

TEST(TestDisc, CueSheetAndAudioTrack) {
  REQUIRE_GUEST_FIXTURES();
  Disc d = load_disc();
  std::vector<uint8_t> cue_bytes = read_bytes(testdata_path("tools_disc/tools_disc.cue"));
  std::string cue(cue_bytes.begin(), cue_bytes.end());
  // Cue times count from the start of the bin file, so the 150 added for sector headers is absent
  // here: 225 gives 00:03:00.
  auto msf = [](uint32_t f) {
    char b[16];
    snprintf(b, sizeof b, "%02u:%02u:%02u", f / 75 / 60, f / 75 % 60, f % 75);
    return std::string(b);
  };
  EXPECT_EQ(cue, "FILE \"tools_disc.bin\" BINARY\n"
                 "  TRACK 01 MODE2/2352\n"
                 "    INDEX 01 00:00:00\n"
                 "  TRACK 02 AUDIO\n"
                 "    INDEX 00 " + msf(d.data_sectors) + "\n"
                 "    INDEX 01 " + msf(d.data_sectors + kPregap) + "\n");

  const uint8_t* pregap = d.raw(d.data_sectors);
  for (size_t i = 0; i < kPregap * kRaw; i++) ASSERT_EQ(pregap[i], 0) << i;
  const uint8_t* pcm = d.raw(d.data_sectors + kPregap);
  for (uint32_t n : {0u, 25u, 100u, 44099u}) {
    // Frame 25 is close to the crest and gives 8000; 44099 is the last frame of the second and
    // gives -501.
    int16_t want = (int16_t)std::lround(8000 * std::sin(2 * std::numbers::pi * 440 * n / 44100.0));
    EXPECT_EQ((int16_t)le16(pcm + 4 * n), want) << n;
    EXPECT_EQ((int16_t)le16(pcm + 4 * n + 2), want) << n;
  }
  // One second of audio fills exactly 75 sectors: nothing follows the last
  // frame (reading past it would run off the image).
}

TEST(TestDisc, WriterRefusesBadInput) {
  std::vector<uint8_t> small(100, 1);
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string boot;
    const char* message;
  };
  // Names are held to eight characters plus three, so nine in the base or four in the extension is
  // too many.
  const Case cases[] = {
      {"lower case", {"lower.txt"}, "", "bad file name"},
      {"long base", {"ABCDEFGHI.TXT"}, "", "bad file name"},
      {"long extension", {"A.TEXT"}, "", "bad file name"},
      {"two levels", {"A/B/C.TXT"}, "", "bad file name"},
      {"bad directory", {"D.X/C.TXT"}, "", "bad directory name"},
      {"duplicate", {"A.TXT", "A.TXT"}, "", "given twice"},
      {"boot missing", {"A.TXT"}, "B.EXE", "boot executable \"B.EXE\" is not among the root files"},
      {"boot in subdirectory", {"D/B.EXE"}, "B.EXE", "not among the root files"},
      {"file and directory", {"D", "D/A.TXT"}, "", "both a file and a directory"},
  };
  for (const Case& c : cases) {
    TestdiscLayout layout;
    for (const std::string& f : c.files) layout.files.push_back({f, small});
    layout.boot_name = c.boot;
    std::vector<uint8_t> raw;
    std::string err;
    EXPECT_FALSE(testdisc_build_data_track(layout, &raw, &err)) << c.name;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
  }

  // A directory holds one sector of records at most.
  TestdiscLayout many;
  // Even the bare ISO records, 44 or 46 bytes for these names, total 2740 and overflow 2048.
  for (int i = 0; i < 60; i++) many.files.push_back({"FILE" + std::to_string(i) + ".DAT", small});
  std::vector<uint8_t> raw;
  std::string err;
  EXPECT_FALSE(testdisc_build_data_track(many, &raw, &err));
  EXPECT_NE(err.find("needs more than one sector"), std::string::npos) << err;

  struct AudioCase {
    const char* text;
    bool ok;
  };
  // Two or three numeric fields are needed. Zero passes in the first and third but not in the
  // second.
  for (const AudioCase& a : {AudioCase{"440:1000", true}, {"0:10:0", true}, {"440", false}, {"440:0", false},
                             {"22050:10", false}, {"440:10:40000", false}, {"a:b", false}, {"1:2:3:4", false},
                             {"440:-5", false}}) {
    TestdiscAudio t;
    EXPECT_EQ(testdisc_parse_audio(a.text, &t, &err), a.ok) << a.text;
  }
}

}  // namespace
