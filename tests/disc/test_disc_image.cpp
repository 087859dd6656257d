// Disc images: cue sheets, the image reader over cue/bin, iso and CHD,
// ISO-9660 files, the plain-function interface, digests, identity and path
// resolution. Every image is written by the test-side writers.
#include "runtime/disc/chd.h"
#include "runtime/checksum/crc32.h"
#include "runtime/disc/cue_sheet.h"
#include "runtime/disc/disc_identity.h"
#include "runtime/disc/disc_path.h"
#include "runtime/disc/iso_disc.h"
#include "runtime/disc/iso_reader.h"
#include "runtime/checksum/sha256.h"
#include "tests/disc/disc_fixtures.h"
#include "tools/testdisc_sector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

// The boot line names the same file that game_files() puts in the root, and the serial tests
// derive SLES-12345 from it by turning the underscore into a dash and dropping the dot. Callers
// use sizeof(kCnf) - 1 so the string's terminating zero does not become part of the file.
const char kCnf[] = "BOOT = cdrom:\\SLES_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\n";

// The second field is the directory, empty for the root, so the root holds two files plus the DATA
// folder. Order matters: the ISO-9660 test takes files[1] as the boot program. The sizes are not
// multiples of 2048 on purpose of coverage: 5000 bytes fill two sectors and 904 bytes of a third.
std::vector<IsoFile> game_files() {
  return {{"SYSTEM.CNF", "", std::vector<uint8_t>(kCnf, kCnf + sizeof(kCnf) - 1)},
          {"SLES_123.45", "", pattern(5000, 1)},
          {"INNER.DAT", "DATA", pattern(3000, 2)}};
}

// Two lower-case digits per byte, which is what the expected strings in the tests are written in;
// the four-byte scratch holds the two digits and their terminator.
std::string hex(const uint8_t* d, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; i++) std::snprintf(b, sizeof(b), "%02x", d[i]), s += b;
  return s;
}

// Everything the reader reports about a disc, for comparing image kinds.
struct Seen {
  std::vector<uint8_t> user;   // every sector's user data
  std::vector<uint8_t> subq;   // every sector's Q block
  std::string sha;             // SHA-256 of user
  std::string fingerprint;
  uint32_t count = 0;
  int tracks = 0;
};

// Reads a whole image through one reader. The checks are EXPECT rather than ASSERT because a fatal
// assertion contains a bare return, which does not compile in a function that returns a value.
Seen read_all(const fs::path& p) {
  PS1::ISOReader r;
  std::string why;
  EXPECT_TRUE(r.Open(p.string(), &why)) << why;
  Seen s;
  s.count = r.GetSectorCount();
  s.tracks = r.TrackCount();
  uint8_t buf[2048], q[12];
  bool valid = false;
  for (uint32_t i = 0; i < s.count; i++) {
    EXPECT_TRUE(r.ReadSector(i, buf)) << i;
    s.user.insert(s.user.end(), buf, buf + 2048);
    // A Q block is control and address, track, index, position within the track, a zero, absolute
    // position, then a two-byte CRC. Reading 410101 000000 00 000200 3020 this way gives data
    // track 1, index 1, relative 00:00:00 and absolute 00:02:00, because LBA 0 sits 150 frames
    // into the disc.
    EXPECT_TRUE(r.ReadSubChannelQ(i, q, &valid));
    s.subq.insert(s.subq.end(), q, q + 12);
  }
  uint8_t d[32];
  psx_sha256_compute(s.user.data(), s.user.size(), d);
  s.sha = psx_sha256_hex(d);
  // Taken from the open reader, so it describes the layout as mounted; later comparisons expect
  // the same text from identify_disc, which starts from the path.
  s.fingerprint = TolvaneV4::disc_toc_fingerprint(r);
  return s;
}

}  // namespace

// crc32_compute does the initial all-ones value and the final inversion itself, while crc32_update
// works on the bare register, so a chained caller must do both. The pieces of 1, 3 and 5 bytes
// start at offsets 0, 1 and 4.
TEST(Digests, KnownAnswersAndChaining) {
  const char* nine = "123456789";
  EXPECT_EQ(crc32_compute(nine, 9), 0xCBF43926u);
  // With no bytes the register stays all ones and its inversion is 0; the null pointer must not be
  // read when the length is zero.
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
  uint32_t c = 0xFFFFFFFFu;
  c = crc32_update(c, nine, 1);
  c = crc32_update(c, nine + 1, 3);
  c = crc32_update(c, nine + 4, 5);
  EXPECT_EQ(~c, 0xCBF43926u);
  // Every tail length against a bytewise reference.
  auto data = pattern(77, 9);
  for (size_t n = 0; n <= data.size(); n++) {
    uint32_t ref = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
      ref ^= data[i];
      // This is the reflected form of the CRC: the lowest bit leaves first, and the polynomial is
      // mixed in only when that bit was set.
      for (int k = 0; k < 8; k++) ref = (ref & 1) ? (ref >> 1) ^ 0xEDB88320u : ref >> 1;
    }
    ASSERT_EQ(crc32_compute(data.data(), n), ~ref) << n;
  }
  uint8_t d[32];
  psx_sha256_compute("abc", 3, d);
  EXPECT_EQ(psx_sha256_hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  psx_sha256_compute("", 0, d);
  EXPECT_EQ(psx_sha256_hex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Paddings of 55, 56 and 64 bytes, fed in chunks, equal the one-shot digest.
  for (size_t n : {55, 56, 64, 1000}) {
    // SHA-256 padding needs one marker byte and an eight-byte length. At 55 bytes that ends
    // exactly at 64 and fits one block; at 56 it spills into a second block, and at 64 the padding
    // has a block of its own.
    auto m = pattern(n, uint32_t(n));
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    // Seven does not divide 64, so for the longer messages pieces straddle block edges and the
    // context has to carry partial blocks. The minimum trims the last piece: 1000 bytes end with
    // one of 6.
    for (size_t i = 0; i < n; i += 7) psx_sha256_update(&ctx, m.data() + i, std::min<size_t>(7, n - i));
    uint8_t a[32], b[32];
    psx_sha256_final(&ctx, a);
    psx_sha256_compute(m.data(), n, b);
    EXPECT_EQ(hex(a, 32), hex(b, 32)) << n;
  }
}

TEST(CueSheet, ParsesTracksIndexesAndGaps) {
  TempDir t;
  // The file is only four sectors long although the sheet's indexes reach frame 225. The parser
  // does not compare positions with file lengths; that shows up when a reader opens the sheet.
  write_file(t / "game.bin", std::vector<uint8_t>(2352 * 4));
  write_text(t / "game.cue",
             "REM FILE \"evil.bin\" BINARY\r\n"
             "TITLE \"MY FILE\"\r\n"
             "FILE \"GAME.BIN\" BINARY\r\n"
             "  TRACK 01 MODE2/2352\r\n"
             "    INDEX 01 00:00:00\r\n"
             "    POSTGAP 00:02:00\r\n"
             "  TRACK 02 AUDIO\r\n"
             "    PREGAP 00:02:00\r\n"
             "    INDEX 00 00:00:00\r\n"
             "    INDEX 01 00:02:00\r\n"
             "    PREGAP 00:01:00\r\n"
             "  TRACK 03 MODE1\r\n"
             "    INDEX 01 00:03:00\r\n"
             "FILE \"missing.wav\" WAVE\r\n"
             "  TRACK 00 AUDIO\r\n"
             "    INDEX 01 00:00:00\r\n");
  auto s = TolvaneV4::parse_cue_sheet(t / "game.cue");
  // ok and usable() answer different questions: this sheet was read successfully and still cannot
  // be mounted, as the checks on its second file show.
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.files.size(), 2u);  // the REM and TITLE lines are not FILE lines
  EXPECT_EQ(s.files[0].name, "GAME.BIN");
  EXPECT_EQ(s.files[0].path.filename(), "game.bin");  // case-tolerant resolution
  EXPECT_TRUE(s.files[0].is_binary && s.files[0].exists);
  EXPECT_FALSE(s.files[1].is_binary);
  EXPECT_TRUE(s.has_non_binary_file());
  // One bad FILE entry spoils the whole sheet, even though the first one is binary and present.
  EXPECT_FALSE(s.usable());
  ASSERT_EQ(s.tracks.size(), 3u);  // TRACK 00 never produces a track
  EXPECT_EQ(s.tracks[0].sector_size, 2352);
  // Times become frames at 75 per second, so 00:02:00 is 150.
  EXPECT_EQ(s.tracks[0].postgap, 150);
  EXPECT_TRUE(s.tracks[1].is_audio);
  EXPECT_TRUE(s.tracks[1].has_index00);
  EXPECT_EQ(s.tracks[1].index01, 150);
  EXPECT_EQ(s.tracks[1].pregap, 150);  // the PREGAP after INDEX 01 is ignored
  // A bare MODE1 without a slash and size leaves the size at 0 instead of assuming a default.
  EXPECT_EQ(s.tracks[2].sector_size, 0);
  // Three seconds at 75 frames, counted from the start of the FILE and not from the previous
  // track.
  EXPECT_EQ(s.tracks[2].index01, 225);
  EXPECT_EQ(s.data_file_index(), 0u);
  EXPECT_TRUE(TolvaneV4::path_has_extension_ci("a/B.Cue", ".cue"));
  // A name made only of a leading dot and letters has no extension, which matches how
  // std::filesystem splits such names.
  EXPECT_FALSE(TolvaneV4::path_has_extension_ci("a/.cue", ".cue"));
}

// Times are checked before they become frames; a sheet with a bad one, or
// with nothing on it to boot, is refused with the reason (and the line).
TEST(CueSheet, RefusesBadTimesAndSheetsWithNothingToBoot) {
  TempDir t;
  write_file(t / "d.bin", std::vector<uint8_t>(2352 * 4));
  const std::string head = "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n";
  // The large numbers are ones that look harmless after 32-bit wraparound. 477218589 minutes times
  // 4500 frames is 2147483650500, which wraps to frame 2500, and 4294967297 wraps to 1, a legal
  // index. At the other end, 98:59:74 is frame 445499, the last one before 99 minutes, and is
  // accepted. Text after a complete time is ignored.
  struct Case {
    std::string text, error;  // empty error: accepted
  } cases[] = {
      {head + "    INDEX 01 477218589:00:00\n", "line 3: INDEX time '477218589:00:00' lies past the end of a 99-minute disc"},
      {head + "    INDEX 01 99:00:01\n", "line 3: INDEX time '99:00:01' lies past the end of a 99-minute disc"},
      {head + "    INDEX 01 00:60:00\n", "line 3: INDEX time '00:60:00' needs seconds below 60 and frames below 75"},
      {head + "    INDEX 01 00:00:75\n", "line 3: INDEX time '00:00:75' needs seconds below 60 and frames below 75"},
      {head + "    PREGAP 00:02\n    INDEX 01 00:00:00\n", "line 3: PREGAP time '00:02' is not mm:ss:ff"},
      {head + "    INDEX 01 00:00:00\n    POSTGAP -1:00:00\n", "line 4: POSTGAP time '-1:00:00' is not mm:ss:ff"},
      {head + "    INDEX 4294967297 00:00:00\n", "line 3: INDEX number 4294967297 is above 99"},
      {"FILE \"d.bin\" BINARY\n  TRACK 100 MODE2/2352\n", "line 2: TRACK number 100 is above 99"},
      {"FILE \"d.bin\" BINARY\n", "it names a FILE but no TRACK with an INDEX 01, so there is no track to read"},
      {"FILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
       "it lists audio tracks only, so there is no data track to boot"},
      {head + "    INDEX 01 98:59:74\n", ""},
      {head + "    INDEX 01 00:02:00 trailing words\n", ""},
  };
  for (const Case& c : cases) {
    write_text(t / "x.cue", c.text);
    auto s = TolvaneV4::parse_cue_sheet(t / "x.cue");
    EXPECT_EQ(s.error, c.error) << c.text;
    EXPECT_EQ(s.usable(), c.error.empty()) << c.text;
    // Accepted sheets stop here because acceptance concerns the text only: 98:59:74 lies far
    // beyond the four sectors of d.bin, so opening that sheet would not be a fair check of the
    // parser.
    if (c.error.empty()) continue;
    PS1::ISOReader r;
    std::string why;
    EXPECT_FALSE(r.Open((t / "x.cue").string(), &why)) << c.text;
    // The reader passes the parser's reason on word for word behind its own prefix, so a user sees
    // the line number as well.
    EXPECT_NE(why.find("is refused: " + c.error), std::string::npos) << why;
  }
}

TEST(CueSheet, RefusesNamesOutsideItsFolder) {
  TempDir t;
  fs::create_directories(t / "sub");
  write_file(t / "sub" / "ok.bin", std::vector<uint8_t>(2352));
  // This file really exists one level above the sheet, so the refusal of ../outside.bin cannot be
  // explained by a missing file.
  write_file(t / "outside.bin", std::vector<uint8_t>(2352));
  // Backslashes count as separators on every platform, a drive letter makes a name foreign even
  // without a slash after it, and sub/../../x.bin is refused because it steps out again after
  // going in.
  struct Case { const char* name; bool local; } cases[] = {
      {"sub\\ok.bin", true},  {"sub/ok.bin", true},     {"../outside.bin", false}, {"sub/../../x.bin", false},
      {"/etc/passwd", false}, {"\\\\host\\share\\a.bin", false}, {"C:\\game.bin", false}, {"c:game.bin", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TolvaneV4::cue_file_name_is_local(c.name), c.local) << c.name;
    fs::path dir = t / "sub";
    write_text(dir / "x.cue", std::string("FILE \"") + c.name + "\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    auto s = TolvaneV4::parse_cue_sheet(dir / "x.cue");
    ASSERT_EQ(s.files.size(), 1u);
    // The sheet still parses and keeps the entry, marked with a flag, so the reader and the path
    // resolver can both say why they refuse it.
    EXPECT_EQ(s.files[0].outside_folder, !c.local) << c.name;
    PS1::ISOReader r;
    std::string why;
    bool opened = r.Open((dir / "x.cue").string(), &why);
    // Only foreign names have a required outcome here. For local names the verdict and the flag
    // are what is tested, and the result of the open is left unchecked.
    if (!c.local) {
      EXPECT_FALSE(opened) << c.name;
      EXPECT_NE(why.find("outside its own folder"), std::string::npos) << why;
      auto res = TolvaneV4::resolve_disc_path(dir / "x.cue");
      EXPECT_NE(res.message.find("outside its own folder"), std::string::npos) << res.message;
    }
  }
}

TEST(DiscImage, SameDiscAsCueBinIsoAndChdReadsIdentically) {
  TempDir t;
  // The sectors are full 2352-byte ones. raw_bytes() writes them whole, cooked_bytes() keeps just
  // the 2048 user bytes of each, and the CHD builder packs them into hunks, so all the images come
  // from one source.
  auto track = build_data_track("KESTROVA DISC", game_files(), 64);
  write_file(t / "game.bin", raw_bytes(track));
  write_text(t / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  write_file(t / "game.iso", cooked_bytes(track));
  const std::pair<ChdCodec, const char*> codecs[] = {{ChdCodec::None, "none"}, {ChdCodec::CdZlib, "cdzl"},
                                                     {ChdCodec::CdLzma, "cdlz"}, {ChdCodec::CdZstd, "cdzs"},
                                                     {ChdCodec::CdFlac, "cdfl"}, {ChdCodec::Zlib, "zlib"},
                                                     {ChdCodec::Lzma, "lzma"},   {ChdCodec::Zstd, "zstd"},
                                                     {ChdCodec::Flac, "flac"}};
  for (const auto& [codec, name] : codecs) {
    ChdOptions o;
    o.codec = codec;
    ChdLayout lay;
    write_file(t / (std::string(name) + ".chd"), build_chd({{"MODE2_RAW", track}}, o, &lay));
    // A CD unit in a CHD is 2352 sector bytes plus 96 of subcode, 2448 together, and a hunk here
    // has eight of them, 19584 bytes. A hunk shorter than that was stored compressed; without this
    // check a builder that fell back to plain storage would leave the decoder untested.
    if (codec != ChdCodec::None)  // the codec really ran: some hunk is stored compressed
      EXPECT_LT(*std::min_element(lay.hunk_length.begin(), lay.hunk_length.end()), 8u * 2448) << name;
  }
  Seen ref = read_all(t / "game.cue");
  // Fatal, because the comparisons below index by sector and would make no sense with a different
  // count.
  ASSERT_EQ(ref.count, track.size());
  EXPECT_EQ(ref.user, cooked_bytes(track));
  // LBA 0 of a one-track data disc: the block the drive documentation gives.
  EXPECT_EQ(hex(ref.subq.data(), 12), "410101000000000200003020");
  std::vector<fs::path> others = {t / "game.bin", t / "game.iso"};
  for (const auto& c : codecs) others.push_back(t / (std::string(c.second) + ".chd"));
  for (const auto& p : others) {
    Seen s = read_all(p);
    EXPECT_EQ(s.count, ref.count) << p;
    EXPECT_EQ(s.tracks, 1) << p;
    EXPECT_TRUE(s.user == ref.user) << p;
    EXPECT_TRUE(s.subq == ref.subq) << p;
    EXPECT_EQ(s.sha, ref.sha) << p;
    EXPECT_EQ(s.fingerprint, ref.fingerprint) << p;
    auto id = TolvaneV4::identify_disc(p, "", 0, false, false, nullptr);
    EXPECT_TRUE(id.toc_mounted && id.iso_header_found) << p << ": " << id.error;
    // The serial comes from the boot line in SYSTEM.CNF, and the region follows from its SLES
    // prefix.
    EXPECT_EQ(id.serial, "SLES-12345") << p;
    EXPECT_EQ(id.region, "PAL") << p;
    // identify_disc keeps the space inside the label, unlike ISOReader::GetVolumeID, which removes
    // spaces.
    EXPECT_EQ(id.volume_label, "KESTROVA DISC") << p;
    EXPECT_EQ(id.toc_fingerprint, ref.fingerprint) << p;
  }
  // Raw sectors agree between the raw forms; a cooked image has none.
  PS1::ISOReader bin, chd, iso;
  // The FLAC image stands for the CHD side here: its codec is made for audio, so data sectors
  // passing through it must still come back bit for bit.
  ASSERT_TRUE(bin.Open((t / "game.bin").string()) && chd.Open((t / "cdfl.chd").string()) &&
              iso.Open((t / "game.iso").string()));
  uint8_t a[2352], b[2352];
  for (uint32_t i = 0; i < track.size(); i++) {
    ASSERT_TRUE(bin.ReadRawSector(i, a) && chd.ReadRawSector(i, b));
    ASSERT_EQ(0, std::memcmp(a, b, 2352)) << i;
    ASSERT_EQ(0, std::memcmp(a, track[i].data(), 2352)) << i;
  }
  EXPECT_FALSE(iso.ReadRawSector(0, a));
  // Sectors are numbered from 0, so the count itself is the first address past the end.
  EXPECT_FALSE(bin.ReadSector(uint32_t(track.size()), a));
}

TEST(DiscImage, TheRepoDiscWritersImageReadsTheSameAsCueIsoAndChd) {
  // The test data folder can be set through the environment; otherwise it is looked for relative
  // to the working directory.
  const char* root = std::getenv("KESTROVA_TEST_DATA");
  fs::path cue = fs::path(root ? root : "testdata") / "cdrom_disc" / "cdrom_disc.cue";
  if (!fs::exists(cue)) GTEST_SKIP() << "built without the guest toolchain";
  PS1::ISOReader src;
  ASSERT_TRUE(src.Open(cue.string()));
  ASSERT_EQ(src.TrackCount(), 2);
  // The split is where track 2's pregap begins, not its INDEX 01, so the pregap sectors go with
  // the audio. Everything below the split is track 1.
  const uint32_t split = src.TrackPregapLBA(2), total = src.GetSectorCount();
  std::vector<Sector> data, audio;
  Sector raw(2352);
  for (uint32_t lba = 0; lba < total; lba++) {
    ASSERT_TRUE(src.ReadRawSector(lba, raw.data()));
    (lba < split ? data : audio).push_back(raw);
  }
  TempDir t;
  // The iso can hold only the data track, since a 2048-byte sector has no room for audio. That is
  // why it is compared only below the split.
  write_file(t / "disc.iso", cooked_bytes(data));
  ChdTrack t1{"MODE2_RAW", data};
  // The pregap length is the distance from the start of the pregap to INDEX 01. The V in VAUDIO
  // says those sectors are stored in the CHD; without it the reader would put silence in front and
  // shift the track.
  ChdTrack t2{"AUDIO", audio, int(src.TrackStartLBA(2) - split), "VAUDIO"};
  write_file(t / "disc.chd", build_chd({t1, t2}, {ChdCodec::CdFlac, 8}));
  auto a = TolvaneV4::identify_disc(cue, "", 0, false, false, nullptr);
  auto c = TolvaneV4::identify_disc(t / "disc.chd", "", 0, false, false, nullptr);
  auto i = TolvaneV4::identify_disc(t / "disc.iso", "", 0, false, false, nullptr);
  EXPECT_EQ(a.serial, "GAME-00001");
  EXPECT_EQ(a.serial, c.serial);
  EXPECT_EQ(a.serial, i.serial);
  EXPECT_EQ(a.volume_label, c.volume_label);
  EXPECT_EQ(a.toc_fingerprint, c.toc_fingerprint);  // the iso has no audio track, so its TOC differs
  PS1::ISOReader chd, iso;
  ASSERT_TRUE(chd.Open((t / "disc.chd").string()) && iso.Open((t / "disc.iso").string()));
  uint8_t x[2352], y[2352], z[2352], qa[12], qb[12];
  bool v;
  for (uint32_t lba = 0; lba < total; lba++) {
    ASSERT_TRUE(src.ReadRawSector(lba, x) && chd.ReadRawSector(lba, y));
    ASSERT_EQ(0, std::memcmp(x, y, 2352)) << lba;
    ASSERT_TRUE(src.ReadSubChannelQ(lba, qa, &v) && chd.ReadSubChannelQ(lba, qb, &v));
    // Comparing hex text instead of bytes makes a mismatch readable in the test output.
    ASSERT_EQ(hex(qa, 12), hex(qb, 12)) << lba;
    if (lba < split) {
      // ReadSector overwrites the start of x with user data, which is fine because the raw
      // comparison of this sector is already done.
      ASSERT_TRUE(src.ReadSector(lba, x) && iso.ReadSector(lba, z));
      ASSERT_EQ(0, std::memcmp(x, z, 2048)) << lba;
    }
  }
}

TEST(DiscImage, MultiTrackCueAndChdAgreeOnLayoutAudioAndQ) {
  TempDir t;
  auto data = build_data_track("MULTI", game_files(), 40);
  const uint32_t n = uint32_t(data.size());
  std::vector<Sector> audio;  // 10 pregap sectors (INDEX 00) then 20 of track 2
  // Each sector is generated from its own LBA, so a reader that is off by one sector returns
  // different bytes and is caught.
  for (uint32_t i = 0; i < 30; i++) audio.push_back(make_audio_sector(n + i));
  write_file(t / "t1.bin", raw_bytes(data));
  write_file(t / "t2.bin", raw_bytes(audio));
  // Index times count from the start of their own FILE. Frame 10 of t2.bin therefore becomes LBA n
  // + 10, and frame 0, the pregap, becomes LBA n.
  write_text(t / "multi.cue",
             "FILE \"t1.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
             "FILE \"t2.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:00:10\n");
  ChdTrack t1{"MODE2_RAW", data};
  ChdTrack t2{"AUDIO", audio, 10, "VAUDIO"};
  write_file(t / "multi.chd", build_chd({t1, t2}, {ChdCodec::CdFlac, 8}));

  PS1::ISOReader cue, chd;
  ASSERT_TRUE(cue.Open((t / "multi.cue").string()));
  ASSERT_TRUE(chd.Open((t / "multi.chd").string()));
  for (PS1::ISOReader* r : {&cue, &chd}) {
    EXPECT_EQ(r->TrackCount(), 2);
    EXPECT_EQ(r->GetSectorCount(), n + 30);
    EXPECT_EQ(r->TrackPregapLBA(2), n);
    EXPECT_EQ(r->TrackStartLBA(2), n + 10);
    EXPECT_TRUE(r->TrackIsAudio(2));
    // A track number that is not on the disc gives 0 and no failure, so callers cannot tell it
    // from a track that starts at LBA 0.
    EXPECT_EQ(r->TrackStartLBA(7), 0u);
  }
  uint8_t a[2352], b[2352], qa[12], qb[12];
  bool va, vb;
  for (uint32_t lba = 0; lba < n + 30; lba++) {
    ASSERT_TRUE(cue.ReadRawSector(lba, a) && chd.ReadRawSector(lba, b)) << lba;
    ASSERT_EQ(0, std::memcmp(a, b, 2352)) << lba;  // CHD audio comes back in disc byte order
    ASSERT_TRUE(cue.ReadSubChannelQ(lba, qa, &va) && chd.ReadSubChannelQ(lba, qb, &vb));
    ASSERT_EQ(hex(qa, 12), hex(qb, 12)) << lba;
  }
  // After the loop the buffer still holds the last sector, n + 29, which ties the agreeing images
  // to the source data and not merely to each other.
  EXPECT_EQ(0, std::memcmp(a, audio.back().data(), 2352));
  // Inside track 2's pregap the block still reports track 1, counted from its start.
  cue.ReadSubChannelQ(n + 3, qa, &va);
  // The high digit 4 marks a data track, the low digit 1 a block that carries position; the audio
  // track below has 0 in the high digit.
  EXPECT_EQ(qa[0], 0x41);
  EXPECT_EQ(qa[1], 0x01);
  cue.ReadSubChannelQ(n + 10, qa, &va);
  // Audio track 2, index 1, position 00:00:00: the track number and the relative time change over
  // at INDEX 01.
  EXPECT_EQ(hex(qa, 6), "010201000000");
  EXPECT_EQ(TolvaneV4::disc_toc_fingerprint(cue), TolvaneV4::disc_toc_fingerprint(chd));
  auto ida = TolvaneV4::identify_disc(t / "multi.cue", "", 0, false, false, nullptr);
  auto idb = TolvaneV4::identify_disc(t / "multi.chd", "", 0, false, false, nullptr);
  EXPECT_EQ(ida.track_count, 2u);
  EXPECT_EQ(ida.toc_fingerprint, idb.toc_fingerprint);
  EXPECT_EQ(ida.serial, idb.serial);
  // Picking the track image mounts its cue sheet and says so.
  auto res = TolvaneV4::resolve_disc_path(t / "t1.bin");
  // The resolver finds the sheet in the same folder that names the picked file, so both flags are
  // set: a sheet is in use, and it was not what the caller asked for.
  EXPECT_TRUE(res.used_cue_sheet && res.redirected_to_cue);
  EXPECT_EQ(res.message, "Mounting \"multi.cue\" instead of \"t1.bin\" so the disc's 2 tracks (including CD audio) are available.");
}

TEST(DiscImage, CueLayoutGapsAndSectorSizes) {
  TempDir t;
  // Both tracks share this 30-sector file. File sectors 0 to 19 are LBA 0 to 19, the inserted gap
  // is 20 to 169, file sectors 20 to 29 move to 170 to 179, and the postgap is 180 to 184, giving
  // 185 in all.
  write_file(t / "a.bin", raw_bytes(build_data_track("G", {}, 30)));
  // PREGAP inserts silence that no file holds; POSTGAP adds silence after.
  write_text(t / "gap.cue", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                            " TRACK 02 AUDIO\n  PREGAP 00:02:00\n  INDEX 01 00:00:20\n  POSTGAP 00:00:05\n");
  PS1::ISOReader r;
  ASSERT_TRUE(r.Open((t / "gap.cue").string()));
  EXPECT_EQ(r.GetSectorCount(), 30u + 150 + 5);
  EXPECT_EQ(r.TrackPregapLBA(2), 20u);
  EXPECT_EQ(r.TrackStartLBA(2), 170u);
  uint8_t buf[2352];
  // The buffer is filled with a nonzero value first, so a zero after the read proves that the
  // reader wrote the silence of the gap at LBA 100.
  std::memset(buf, 0xAA, sizeof(buf));
  ASSERT_TRUE(r.ReadSector(100, buf));
  EXPECT_EQ(buf[0], 0);
  // LBA 184 is the last postgap sector and can be read; 185 is the first one past the disc.
  ASSERT_TRUE(r.ReadRawSector(184, buf));
  EXPECT_FALSE(r.ReadRawSector(185, buf));

  // In order: a sector size that is not supported, two sizes in one file, a 2048-byte layout that
  // opens because the sheet's word is taken for it, an INDEX at frame 75 of a 30-sector file, a
  // missing file, a WAVE payload, and a sheet with no tracks.
  struct Case { const char* sheet; bool opens; } cases[] = {
      {"FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2336\n  INDEX 01 00:00:00\n", false},
      {"FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n TRACK 02 MODE1/2048\n  INDEX 01 00:00:10\n", false},
      {"FILE \"a.bin\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n", true},
      {"FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:01:00\n", false},
      {"FILE \"gone.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n", false},
      {"FILE \"a.bin\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n", false},
      {"REM nothing\n", false},
  };
  for (const auto& c : cases) {
    write_text(t / "c.cue", c.sheet);
    std::string why;
    EXPECT_EQ(r.Open((t / "c.cue").string(), &why), c.opens) << c.sheet;
    if (!c.opens) EXPECT_FALSE(why.empty());
    // One reader serves all the cases. The case after the successful one shows that a failed open
    // also drops the disc that was mounted before, so stale sectors cannot be read.
    EXPECT_EQ(r.IsOpen(), c.opens);
  }
  EXPECT_EQ(r.GetSectorCount(), 0u);
}

TEST(DiscImage, RawSectorLayoutsAndTruncatedFiles) {
  TempDir t;
  // Mode 1 raw sectors carry their user data at byte 16, not 24.
  auto m1 = build_data_track("MODE ONE", game_files(), 30, true);
  write_file(t / "m1.bin", raw_bytes(m1));
  write_text(t / "m1.cue", "FILE \"m1.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n");
  PS1::ISOReader r;
  ASSERT_TRUE(r.Open((t / "m1.cue").string()));
  EXPECT_EQ(r.GetVolumeID(), "MODEONE");
  // Finding a file proves the offset was right: reading from byte 24 would shift every structure
  // by eight bytes and the volume descriptor would not be recognised.
  EXPECT_EQ(r.GetFileSize("SYSTEM.CNF"), sizeof(kCnf) - 1);
  uint8_t buf[2352];
  ASSERT_TRUE(r.ReadSector(20, buf));
  EXPECT_EQ(0, std::memcmp(buf, user_data(m1[20], true).data(), 2048));
  write_file(t / "m1.chd", build_chd({{"MODE1_RAW", m1}}));
  ASSERT_TRUE(r.Open((t / "m1.chd").string()));
  EXPECT_EQ(r.GetFileSize("SYSTEM.CNF"), sizeof(kCnf) - 1);

  // A truncated raw image: the partial last sector is not addressable.
  auto bytes = raw_bytes(m1);
  // Less than one 2352-byte sector is removed, so exactly one sector becomes incomplete and the
  // count drops by one.
  bytes.resize(bytes.size() - 1000);
  write_file(t / "cut.bin", bytes);
  ASSERT_TRUE(r.Open((t / "cut.bin").string()));
  EXPECT_EQ(r.GetSectorCount(), m1.size() - 1);
  EXPECT_FALSE(r.ReadRawSector(uint32_t(m1.size() - 1), buf));
  // Tiny files: 11 bytes is cooked with no sectors; an empty file fails.
  write_file(t / "tiny.bin", std::vector<uint8_t>(11, 0));
  ASSERT_TRUE(r.Open((t / "tiny.bin").string()));
  EXPECT_EQ(r.GetSectorCount(), 0u);
  EXPECT_FALSE(r.ReadSector(0, buf));
  write_file(t / "empty.bin", {});
  EXPECT_FALSE(r.Open((t / "empty.bin").string()));
  std::string why;
  EXPECT_FALSE(r.Open(t.path.string(), &why));
  EXPECT_NE(why.find("folder"), std::string::npos) << why;
  bool raw = false;
  // The question is asked of the sheet but answered from the first file it names. The answer goes
  // through the pointer and the return value tells whether there is one, so a null pointer gives
  // false.
  EXPECT_TRUE(PS1::ISOReader::FirstFileIsRaw((t / "m1.cue").string(), &raw));
  EXPECT_TRUE(raw);
  EXPECT_FALSE(PS1::ISOReader::FirstFileIsRaw((t / "m1.cue").string(), nullptr));
}

TEST(Iso9660, FindsListsAndReadsFiles) {
  TempDir t;
  auto files = game_files();
  write_file(t / "g.iso", cooked_bytes(build_data_track("  PADDED  NAME ", files, 40)));
  PS1::ISOReader r;
  ASSERT_TRUE(r.Open((t / "g.iso").string()));
  EXPECT_EQ(r.GetVolumeID(), "PADDEDNAME");
  PS1::ISOFileEntry e;
  // Lookups ignore case, accept a leading slash and take either separator.
  for (const char* p : {"SYSTEM.CNF", "system.cnf", "/SYSTEM.CNF", "DATA/INNER.DAT", "data\\inner.dat"})
    EXPECT_TRUE(r.FindFile(p, &e)) << p;
  // A version suffix is not part of a lookup name, an unknown folder in the middle ends the
  // search, and a bare name is looked for in the root only, not in DATA.
  for (const char* p : {"SYSTEM.CNF;1", "DATA/X/INNER.DAT", "NOPE", "INNER.DAT"}) EXPECT_FALSE(r.FindFile(p, &e)) << p;
  ASSERT_TRUE(r.FindFile("SYSTEM.CNF", &e));
  EXPECT_EQ(e.name, "SYSTEM.CNF");
  auto root = r.ListFiles("");
  ASSERT_EQ(root.size(), 3u);  // no "." or ".."
  EXPECT_TRUE(root[0].is_directory);
  std::vector<uint8_t> out(6000, 0xEE);
  // The return value is the number of bytes copied, limited by the file and by the buffer: 5000 of
  // 6000 here, then 100 when the buffer is the smaller, and 0 for no space or no buffer.
  EXPECT_EQ(r.ReadFile("SLES_123.45", out.data(), out.size()), 5000u);
  EXPECT_TRUE(std::equal(files[1].data.begin(), files[1].data.end(), out.begin()));
  EXPECT_EQ(r.ReadFile("SLES_123.45", out.data(), 100), 100u);
  EXPECT_EQ(r.ReadFile("SLES_123.45", out.data(), 0), 0u);
  EXPECT_EQ(r.ReadFile("SLES_123.45", nullptr, 10), 0u);

  // Forged directories: an absurd size is refused without allocating it, a
  // zero length byte mid-sector skips to the next sector.
  auto track = build_data_track("X", files, 40);
  auto cooked = cooked_bytes(track);
  // The primary volume descriptor is sector 16 and the root directory record starts at its byte
  // 156. Bytes 10 to 13 of the record are the little-endian data length, so filling them with 0xFF
  // claims a directory of almost 4 GiB.
  uint8_t* pvd = &cooked[16 * 2048];
  uint8_t* rootrec = pvd + 156;
  for (int i = 0; i < 4; i++) rootrec[10 + i] = 0xFF;
  write_file(t / "huge.iso", cooked);
  ASSERT_TRUE(r.Open((t / "huge.iso").string()));
  // The forged root makes listing and lookup come back empty while the disc itself stays open and
  // its sectors stay readable.
  EXPECT_TRUE(r.ListFiles("").empty());
  EXPECT_EQ(r.GetFileSize("SYSTEM.CNF"), 0u);
  // No descriptor at all: the open still succeeds, with nothing to list.
  write_file(t / "blank.iso", std::vector<uint8_t>(2048 * 40, 0));
  ASSERT_TRUE(r.Open((t / "blank.iso").string()));
  EXPECT_EQ(r.GetVolumeID(), "");
  EXPECT_TRUE(r.ListFiles("").empty());
  // Records may not claim identifiers beyond their own length.
  uint8_t rec[40] = {};
  // The name starts at byte 33, so a 34-byte record has room for one character whatever its name
  // length claims. With 200 claimed and seven letters in place, the result must be a single A.
  rec[0] = 34;
  rec[32] = 200;
  std::memset(rec + 33, 'A', 7);
  EXPECT_TRUE(r.ParseDirectoryRecord(rec, &e));
  EXPECT_EQ(e.name, "A");
  // 32 is shorter than the 33 fixed bytes of a record, so there is nothing valid to parse.
  rec[0] = 32;
  EXPECT_FALSE(r.ParseDirectoryRecord(rec, &e));
}

TEST(Chd, BadHeadersAndHunksGiveClearErrors) {
  TempDir t;
  auto track = build_data_track("C", game_files(), 40);
  ChdLayout lay;
  auto good = build_chd({{"MODE2_RAW", track}}, {ChdCodec::CdZlib, 8}, &lay);
  // Returns the reader's reason for refusing the given bytes, and fails the test itself if the
  // image opens. A fresh reader each time keeps one case from affecting the next.
  auto open_msg = [&](const std::vector<uint8_t>& bytes) {
    write_file(t / "x.chd", bytes);
    PS1::ISOReader r;
    std::string why;
    EXPECT_FALSE(r.Open((t / "x.chd").string(), &why));
    return why;
  };
  struct Case { const char* what; std::function<void(std::vector<uint8_t>&)> damage; const char* expect; };
  // The edits rely on the version 5 header layout: the version's low byte at 15, codec slots from
  // 16, hunk size at 56 and the parent digest from 104. In the compressed map, bytes 10 and 11 are
  // its stored CRC, so that case changes the checksum and leaves the entries alone.
  std::vector<Case> cases = {
      {"version 4", [](auto& b) { b[15] = 4; }, "version 4 is not supported"},
      {"unknown codec", [](auto& b) { std::memcpy(&b[20], "avhu", 4); }, "codec 'avhu' is not supported"},
      {"parent", [](auto& b) { b[110] = 1; }, "parent"},
      {"no signature", [](auto& b) { b[0] = 'X'; }, "not a CHD"},
      {"short header", [](auto& b) { b.resize(60); }, "truncated"},
      {"hunk size 0", [](auto& b) { std::memset(&b[56], 0, 4); }, "hunk size"},
      {"map crc", [&](auto& b) { b[lay.map_offset + 10] ^= 0x55; }, "CRC"},
      {"truncated", [&](auto& b) { b.resize(lay.map_offset + 20); }, "truncated"},
      {"track 2 first", [&](auto& b) {
         ChdOptions o; o.first_track_number_two = true;
         b = build_chd({{"MODE2_RAW", track}}, o);
       }, "invalid track"},
      {"bad type", [&](auto& b) { b = build_chd({{"MODE9", track}}); }, "invalid track"},
  };
  for (auto& c : cases) {
    // Each case damages its own copy, so the errors cannot mix.
    auto b = good;
    c.damage(b);
    std::string why = open_msg(b);
    EXPECT_NE(why.find(c.expect), std::string::npos) << c.what << ": " << why;
  }
  // A hunk that no longer decompresses fails that read only, with a reason.
  auto b = good;
  // With eight sectors to a hunk, hunk 1 holds sectors 8 to 15. Its stored bytes are altered in
  // place, so the header and the map remain valid and the image still opens.
  for (uint32_t i = 8; i < 40; i++) b[lay.hunk_offset[1] + i] ^= 0xA5;
  write_file(t / "bad.chd", b);
  PS1::ISOReader r;
  ASSERT_TRUE(r.Open((t / "bad.chd").string()));
  uint8_t s[2352];
  EXPECT_TRUE(r.ReadRawSector(0, s));
  EXPECT_FALSE(r.ReadRawSector(8, s));
  // A second read from the same hunk has to fail too: a failed decode must not leave a buffer
  // behind that the next read takes as good. Sector 16 is in hunk 2 and is unaffected.
  EXPECT_FALSE(r.ReadRawSector(9, s));
  EXPECT_TRUE(r.ReadRawSector(16, s));
  std::string err;
  ChdFile* f = chd_open((t / "bad.chd").string(), &err);
  ASSERT_NE(f, nullptr) << err;
  // chd_read_hunk gets no buffer size, so the caller must provide a full hunk.
  std::vector<uint8_t> hunk(chd_hunk_bytes(f));
  EXPECT_EQ(chd_read_hunk(f, 1, hunk.data(), &err), 0);
  EXPECT_NE(err.find("hunk 1"), std::string::npos) << err;
  EXPECT_EQ(chd_read_hunk(f, 100000, hunk.data(), &err), 0);
  chd_close(f);
  // A pregap the CHD does not store reads as zeros and shifts the track.
  ChdTrack t2{"AUDIO", {make_audio_sector(0)}, 150, "MODE1"};
  write_file(t / "pg.chd", build_chd({{"MODE2_RAW", track}, t2}));
  ASSERT_TRUE(r.Open((t / "pg.chd").string()));
  uint32_t n = uint32_t(track.size());
  EXPECT_EQ(r.TrackPregapLBA(2), n);
  EXPECT_EQ(r.TrackStartLBA(2), n + 150);
  // The data track, 150 gap sectors and the single stored audio sector. The gap type has no
  // leading V, so the reader supplies those 150 itself.
  EXPECT_EQ(r.GetSectorCount(), n + 151);
  ASSERT_TRUE(r.ReadRawSector(n + 5, s));
  EXPECT_EQ(s[100], 0);
  // A map as CHD tools write it: repeated hunks as references, runs of one
  // kind run-length coded, codes of unequal length.
  std::vector<Sector> silence(300, Sector(2352, 0));
  ChdTrack quiet{"AUDIO", silence};
  ChdOptions compact;
  compact.compact_map = true;
  ChdLayout cl;
  write_file(t / "compact.chd", build_chd({{"MODE2_RAW", track}, quiet}, compact, &cl));
  // A hunk that repeats an earlier one stores no data and has length 0. The 300 silent sectors
  // span about 37 hunks of eight, nearly all identical, hence more than 30 references.
  EXPECT_GT(std::count(cl.hunk_length.begin(), cl.hunk_length.end(), 0u), 30) << "expected hunk references";
  ASSERT_TRUE(r.Open((t / "compact.chd").string()));
  for (uint32_t lba = 0; lba < n + 300; lba++) {
    ASSERT_TRUE(r.ReadRawSector(lba, s)) << lba;
    ASSERT_EQ(0, std::memcmp(s, lba < n ? track[lba].data() : silence[0].data(), 2352)) << lba;
  }
  // The older track entry form reads too.
  ChdTrack old{"MODE2_RAW", track};
  // The older entry has no pregap fields, so the reader must accept a track description without
  // them.
  old.use_chtr = true;
  write_file(t / "old.chd", build_chd({old}));
  EXPECT_TRUE(r.Open((t / "old.chd").string()));
}

TEST(Chd, Mode1ParityDroppedByTheImageIsRegenerated) {
  // Mode 1 sectors with EDC and parity from the disc writer's own encoder.
  std::vector<Sector> track;
  for (uint32_t lba = 0; lba < 24; lba++) {
    Sector s(2352, 0);
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(s.data(), sync, 12);
    testdisc_lba_to_msf(lba, &s[12]);
    s[15] = 1;
    auto user = pattern(2048, lba + 100);
    std::memcpy(&s[16], user.data(), 2048);
    // The error detection code covers the first 0x810 bytes: 16 of sync and header plus 2048 of
    // user data. It is stored little-endian right after them.
    uint32_t edc = testdisc_edc(s.data(), 0x810);
    for (int i = 0; i < 4; i++) s[0x810 + size_t(i)] = uint8_t(edc >> (8 * i));
    // This has to come after the EDC is stored, because the parity is computed over those four
    // bytes as well.
    testdisc_ecc(s.data());
    track.push_back(s);
  }
  Sector copy = track[5];
  // The range from 0x81C to 0x930 is the 276 parity bytes at the end of the sector. Clearing them
  // and generating them again must give the disc writer's result, which checks two separate
  // encoders against each other.
  std::memset(&copy[0x81C], 0, 0x930 - 0x81C);
  chd_cd_ecc_generate(copy.data());
  EXPECT_EQ(copy, track[5]);
  TempDir t;
  for (ChdCodec c : {ChdCodec::CdZlib, ChdCodec::CdLzma, ChdCodec::CdZstd}) {
    ChdOptions o{c, 8};
    o.drop_mode1_ecc = true;
    write_file(t / "m1.chd", build_chd({{"MODE1_RAW", track}}, o));
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((t / "m1.chd").string()));
    uint8_t s[2352];
    for (uint32_t lba = 0; lba < track.size(); lba++) {
      ASSERT_TRUE(r.ReadRawSector(lba, s));
      // All 2352 bytes are compared; a check of the user data alone would pass even if the parity
      // stayed blank.
      ASSERT_EQ(0, std::memcmp(s, track[lba].data(), 2352)) << lba;
    }
  }
}

TEST(DiscIdentity, SerialScanRegionAndExpectedId) {
  // The prefix and key match in any case, and the backslash and version suffix are optional. A
  // boot name that is not shaped like a serial does not end the scan: MAIN.EXE is passed over and
  // SCUS_944.55 is found in a later path, behind its folder.
  struct Case { const char* text; const char* serial; } scans[] = {
      {"BOOT = cdrom:\\SLES_123.45;1\r\n", "SLES-12345"},
      {"boot=CDROM:SLES_123.45", "SLES-12345"},
      {"BOOT = cdrom:\\MAIN.EXE;1\nX cdrom:/dir/SCUS_944.55 ", "SCUS-94455"},
      {"BOOT = cdrom:\\MAIN.EXE;1\n", ""},
      {"cdrom:", ""},
  };
  for (const auto& c : scans)
    EXPECT_EQ(TolvaneV4::scan_boot_serial(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text)), c.serial) << c.text;
  EXPECT_EQ(TolvaneV4::region_from_serial("ESPM-00001"), "NTSC-J");
  EXPECT_EQ(TolvaneV4::region_from_serial("slus-00001"), "NTSC-U");
  EXPECT_EQ(TolvaneV4::region_from_serial("ABCD-12345"), "");
  EXPECT_EQ(TolvaneV4::region_from_serial("SLE"), "");

  TempDir t;
  auto track = build_data_track("ID", game_files(), 40);
  write_file(t / "g.bin", raw_bytes(track));
  write_text(t / "g.cue", "FILE \"g.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  auto bytes = raw_bytes(track);
  uint32_t crc = crc32_compute(bytes.data(), bytes.size());
  // The expected serial is given in lower case and still counts as found.
  auto id = TolvaneV4::identify_disc(t / "g.cue", "sles-12345", crc, true, true, nullptr);
  EXPECT_TRUE(id.opened && id.used_cue_sheet && id.expected_serial_given && id.expected_serial_found);
  EXPECT_TRUE(id.crc_computed && id.crc_matches);
  EXPECT_EQ(id.crc32, crc);
  // With LBAs counted from 0, the lead-out of a one-track disc equals its sector count.
  EXPECT_EQ(id.lead_out_lba, track.size());
  EXPECT_TRUE(id.error.empty()) << id.error;
  id = TolvaneV4::identify_disc(t / "g.cue", "SCUS-99999", crc + 1, true, true, nullptr);
  EXPECT_FALSE(id.expected_serial_found);
  EXPECT_FALSE(id.crc_matches);
  // CHD: the CRC covers the raw sectors, so it equals the bin's.
  write_file(t / "g.chd", build_chd({{"MODE2_RAW", track}}, {ChdCodec::CdZstd, 8}));
  id = TolvaneV4::identify_disc(t / "g.chd", "", crc, true, true, nullptr);
  EXPECT_TRUE(id.crc_computed && id.crc_matches) << id.error;
  // A small cooked image is not probed.
  write_file(t / "small.iso", std::vector<uint8_t>(34815, 0));
  // 34815 is one byte less than 17 sectors of 2048, so sector 16, where the descriptor would be,
  // is incomplete.
  id = TolvaneV4::identify_disc(t / "small.iso", "SLUS-00001", 0, false, false, nullptr);
  EXPECT_EQ(id.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
  // The disc yields no serial here, so the region comes from the expected one.
  EXPECT_EQ(id.region, "NTSC-U");
  id = TolvaneV4::identify_disc(t / "nothing.chd", "", 0, false, false, nullptr);
  EXPECT_EQ(id.error, "Could not open or decode the CHD disc image.");
}

TEST(DiscIdentity, NetplayExpectationCoversCueAndChd) {
  TempDir t;
  auto track = build_data_track("NP", game_files(), 40);
  write_file(t / "g.bin", raw_bytes(track));
  write_text(t / "g.cue", "FILE \"g.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  write_file(t / "g.chd", build_chd({{"MODE2_RAW", track}}));
  auto base = TolvaneV4::identify_disc(t / "g.cue", "", 0, false, false, nullptr);
  // A flag goes before the track count and before the lead-out, and a value is compared only if
  // its flag is set; the fingerprint has no flag. The values are taken from the cue sheet, and the
  // CHD has to satisfy them too.
  TolvaneV4::NetplayDiscExpect ok{true, 1, true, base.lead_out_lba, base.toc_fingerprint};
  struct Case { TolvaneV4::NetplayDiscExpect e; const char* msg; } cases[] = {
      {ok, ""},
      {{true, 3, false, 0, ""}, "Disc has 1 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
      {{false, 0, true, 7, ""}, nullptr},
      {{false, 0, false, 0, "00"}, "Disc TOC fingerprint does not match this build's required dump."},
  };
  // This message contains the disc's real lead-out, so it is built at run time; the null entry in
  // the table stands for it.
  char leadout[80];
  std::snprintf(leadout, sizeof(leadout), "Disc lead-out LBA %u != required 7.", base.lead_out_lba);
  for (const char* disc : {"g.cue", "g.chd"})
    for (const auto& c : cases) {
      auto id = TolvaneV4::identify_disc(t / disc, "", 0, false, false, &c.e);
      std::string want = c.msg ? c.msg : leadout;
      EXPECT_EQ(id.netplay_message, want) << disc;
      EXPECT_EQ(id.netplay_ok, want.empty()) << disc;
    }
  // A bare .bin is not the full dump.
  auto id = TolvaneV4::identify_disc(t / "g.bin", "", 0, false, false, &ok);
  EXPECT_TRUE(id.netplay_ok);  // redirected to its cue sheet
  // With its sheet gone the same file can no longer be redirected, and it is refused although its
  // contents have not changed.
  fs::remove(t / "g.cue");
  id = TolvaneV4::identify_disc(t / "g.bin", "", 0, false, false, &ok);
  EXPECT_EQ(id.netplay_message, "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
  // A damaged CHD is refused as well.
  write_file(t / "bad.chd", std::vector<uint8_t>(500, 0));
  id = TolvaneV4::identify_disc(t / "bad.chd", "", 0, false, false, &ok);
  EXPECT_FALSE(id.netplay_ok);
  EXPECT_EQ(id.netplay_message, "Disc TOC could not be opened for netplay.");
}

TEST(DiscPath, ResolutionMessages) {
  TempDir t;
  write_file(t / "game.iso", std::vector<uint8_t>(2048 * 20));
  write_text(t / "game.cue", "FILE \"gone.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  // The sheet's own file is missing, so the resolver takes the image that shares its base name and
  // reports what is lost.
  auto r = TolvaneV4::resolve_disc_path(t / "game.cue");
  EXPECT_TRUE(r.used_fallback_image);
  EXPECT_EQ(r.mount_path.filename(), "game.iso");
  EXPECT_EQ(r.message, "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to "
                       "\"game.iso\". CD audio tracks described by the cue will not be available.");
  write_text(t / "x.cue", "FILE \"a.bin\" BINARY\nFILE \"b.bin\" BINARY\n");
  EXPECT_EQ(TolvaneV4::resolve_disc_path(t / "x.cue").message,
            "The cue sheet \"x.cue\" references files that are not next to it: \"a.bin\", \"b.bin\".");
  write_text(t / "w.cue", "FILE \"a.wav\" WAVE\n");
  // a.wav does not exist either, but the payload type is reported first, since supplying the file
  // would not help.
  EXPECT_EQ(TolvaneV4::resolve_disc_path(t / "w.cue").message,
            "The cue sheet \"w.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
            "geometry and cannot be mounted.");
  // No such file exists: a CHD path is passed through unchanged, with its extension matched in any
  // case, and a missing image is noticed only when it is opened.
  auto c = TolvaneV4::resolve_disc_path(t / "IMAGE.CHD");
  EXPECT_FALSE(c.used_cue_sheet || c.redirected_to_cue || c.used_fallback_image);
  EXPECT_EQ(c.mount_path.filename(), "IMAGE.CHD");
}

TEST(DiscInterface, ForwardsAndChecksArguments) {
  TempDir t;
  auto track = build_data_track("IF", game_files(), 40);
  write_file(t / "g.bin", raw_bytes(track));
  EXPECT_EQ(iso_open((t / "none.bin").string().c_str()), nullptr);
  EXPECT_EQ(iso_open(nullptr), nullptr);
  // A null handle reports one track but no sectors, so a caller has to look at the sector count to
  // notice that there is no disc.
  EXPECT_EQ(iso_track_count(nullptr), 1);
  EXPECT_EQ(iso_sector_count(nullptr), 0u);
  IsoDisc* d = iso_open((t / "g.bin").string().c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(iso_sector_count(d), track.size());
  EXPECT_EQ(iso_track_count(d), 1);
  uint8_t buf[2352], raw[2352];
  std::memset(buf, 0x5A, sizeof(buf));
  // A buffer one byte too small is refused before anything is written, which the untouched fill
  // value shows.
  EXPECT_EQ(iso_read_sector(d, 16, buf, 2047), 0);
  EXPECT_EQ(buf[0], 0x5A);
  EXPECT_EQ(iso_read_sector(d, 16, buf, 2048), 1);
  EXPECT_EQ(0, std::memcmp(buf, user_data(track[16]).data(), 2048));
  EXPECT_EQ(iso_read_raw_sector(d, 16, raw, 2351), 0);
  // The audio read does not check the track type: on a data track it gives the same 2352 bytes as
  // the raw read.
  EXPECT_EQ(iso_read_cdda_sector(d, 20, buf, 2352), 1);
  EXPECT_EQ(iso_read_raw_sector(d, 20, raw, 2352), 1);
  EXPECT_EQ(0, std::memcmp(buf, raw, 2352));
  int valid = 0;
  EXPECT_EQ(iso_read_subq(d, 0, buf, 12, &valid), 1);
  EXPECT_EQ(valid, 1);
  // The Q block is 12 bytes, and a smaller buffer is refused instead of receiving a shortened
  // block.
  EXPECT_EQ(iso_read_subq(d, 0, buf, 11, &valid), 0);
  // The handle from iso_open belongs to the caller and is released here; closing null is allowed
  // and does nothing.
  iso_close(d);
  iso_close(nullptr);
}
