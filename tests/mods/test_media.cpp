// Donor media: discs written by the test disc writer (a raw Mode-2 BIN/CUE
// with a file in a folder, its cooked .iso, a copy with Form 2 sectors, a
// 16-sector image, copies with broken sectors) and ROM files in the three
// byte orders, read in their canonical forms and proved by size and
// SHA-256; then files looked up and read inside a loaded Mode-2 disc.
#include "runtime/checksum/sha256.h"
#include "runtime/mods/mod_media.h"
#include "tests/mods/mods_fixture.h"
#include "tools/testdisc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace TolvaneV4;
using namespace mods_test;

namespace {

using Bytes = std::vector<uint8_t>;
using Media = std::shared_ptr<const std::vector<uint8_t>>;

std::string sha_of(const Bytes& bytes) {
  uint8_t d[32];
  psx_sha256_compute(bytes.data(), bytes.size(), d);
  return psx_sha256_hex(d);
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
  return b;
}

// The test disc: DIR/FILE.BIN of three sectors and a root file, its raw
// track and both canonical forms computed from the raw sectors.
struct Disc {
  TestdiscLayout layout;
  Bytes raw, mode2, user;
  Bytes file;  // DIR/FILE.BIN's bytes
  uint32_t sectors = 0;
};

const Disc& disc() {
  static Disc d = [] {
    Disc d;
    d.file = pattern(5000, 1);
    d.layout.files = {{"DIR/FILE.BIN", d.file}, {"ROOT.TXT", pattern(100, 2)}};
    std::string err;
    EXPECT_TRUE(testdisc_build_data_track(d.layout, &d.raw, &err)) << err;
    d.sectors = uint32_t(d.raw.size() / kSectorRawBytes);
    for (uint32_t s = 0; s < d.sectors; s++) {
      const uint8_t* r = d.raw.data() + size_t(s) * kSectorRawBytes;
      d.mode2.insert(d.mode2.end(), r + 16, r + kSectorRawBytes);
      d.user.insert(d.user.end(), r + 24, r + 24 + kSectorUserBytes);
    }
    return d;
  }();
  return d;
}

// raw as <dir>/<base>.bin with its cue sheet; the .cue path.
fs::path write_cue(const fs::path& dir, const std::string& base, const Bytes& raw) {
  write_bytes(dir / (base + ".bin"), raw);
  write_text(dir / (base + ".cue"),
             testdisc_cue_text(disc().layout, base, uint32_t(raw.size() / kSectorRawBytes), {}));
  return dir / (base + ".cue");
}

fs::path write_iso(const fs::path& dir, const Bytes& user) {
  write_bytes(dir / "cooked.iso", user);
  return dir / "cooked.iso";
}

// The raw image with one sector changed by edit.
template <typename Edit>
Bytes raw_with(uint32_t sector, Edit edit) {
  Bytes raw = disc().raw;
  edit(raw.data() + size_t(sector) * kSectorRawBytes);
  return raw;
}

struct Load {
  bool ok;
  Media bytes;
  std::string error;
};
Load load(const fs::path& path, const std::string& format, int64_t size, const std::string& sha) {
  Load l;
  l.bytes = std::make_shared<const Bytes>(Bytes{1});  // released at entry
  l.error = "stale";                                  // cleared at entry
  l.ok = load_mod_media(path, format, size, sha, l.bytes, &l.error);
  EXPECT_EQ(l.ok, l.bytes != nullptr) << path << " " << format;
  EXPECT_EQ(l.ok, l.error.empty()) << l.error;
  return l;
}

// The disc as a BIN/CUE and as a cooked .iso in the case's folder, with the
// sizes of both canonical forms.
struct Files {
  const Disc& d = disc();
  fs::path dir = case_dir();
  fs::path cue = write_cue(dir, "donor", d.raw);
  fs::path iso = write_iso(dir, d.user);
  int64_t mode2_size = int64_t(d.sectors) * 2336, user_size = int64_t(d.sectors) * 2048;
};

TEST(DonorMedia, DiscsLoadInTheirCanonicalForms) {
  const Files f;
  const Disc& d = f.d;
  const fs::path &dir = f.dir, &cue = f.cue, &iso = f.iso;
  const int64_t mode2_size = f.mode2_size, user_size = f.user_size;
  struct Case {
    fs::path path;
    const char* format;
    const Bytes* canonical;
  } cases[] = {
      {cue, "psx-mode2", &d.mode2},
      {dir / "donor.bin", "psx-mode2", &d.mode2},  // a raw image without its sheet
      {cue, "psx-disc", &d.user},
      {iso, "psx-disc", &d.user},
  };
  for (const Case& c : cases) {
    const int64_t size = int64_t(c.canonical->size());
    EXPECT_EQ(size, c.canonical == &d.mode2 ? mode2_size : user_size);
    const Load l = load(c.path, c.format, size, sha_of(*c.canonical));
    ASSERT_TRUE(l.ok) << c.path << " " << c.format << ": " << l.error;
    EXPECT_TRUE(*l.bytes == *c.canonical) << c.path << " " << c.format;
  }
}

TEST(DonorMedia, EveryRefusalHasItsMessage) {
  const Files f;
  const Disc& d = f.d;
  const fs::path &dir = f.dir, &cue = f.cue, &iso = f.iso;
  const int64_t mode2_size = f.mode2_size, user_size = f.user_size;
  const std::string mode2_sha = sha_of(d.mode2), user_sha = sha_of(d.user);
  std::string upper = mode2_sha;
  for (char& c : upper) c = char(std::toupper(c));
  ASSERT_NE(upper, mode2_sha);

  // Broken copies of the disc.
  Bytes short_raw(d.raw.begin(), d.raw.begin() + 16 * kSectorRawBytes);
  const fs::path sixteen = write_cue(dir, "sixteen", short_raw);
  const fs::path no_volume = write_cue(dir, "novolume", raw_with(16, [](uint8_t* s) { s[24 + 5] = '2'; }));
  // Sector 20 is a path table copy: the volume stays valid.
  const fs::path mode1_sector = write_cue(dir, "mode1", raw_with(20, [](uint8_t* s) { s[15] = 1; }));
  const fs::path audio_sector = write_cue(dir, "nodata", raw_with(20, [](uint8_t* s) { s[15] = 0; }));
  const fs::path split_subheader = write_cue(dir, "split", raw_with(20, [](uint8_t* s) { s[18] ^= 0x01; }));
  // Volume space sizes: copies that disagree, and both copies below the
  // track's sectors; a block size of 2352 in both byte orders.
  const fs::path bad_space = write_cue(dir, "space", raw_with(16, [](uint8_t* s) { s[24 + 80] ^= 0x01; }));
  const fs::path small_space = write_cue(dir, "small", raw_with(16, [](uint8_t* s) {
    s[24 + 80] = 20, s[24 + 81] = 0;
    s[24 + 86] = 0, s[24 + 87] = 20;
  }));
  const fs::path big_blocks = write_cue(dir, "blocks", raw_with(16, [](uint8_t* s) {
    s[24 + 128] = 0x30, s[24 + 129] = 0x09;
    s[24 + 130] = 0x09, s[24 + 131] = 0x30;
  }));

  struct Case {
    fs::path path;
    std::string format;
    int64_t size;
    std::string sha;
    std::string error;
  } cases[] = {
      // The identity is checked before anything is opened.
      {dir / "missing.cue", "psx-mode2", mode2_size, upper, "invalid donor size or SHA-256"},
      {dir / "missing.cue", "psx-mode2", mode2_size, mode2_sha.substr(1), "invalid donor size or SHA-256"},
      {dir / "missing.cue", "psx-mode2", 0, mode2_sha, "invalid donor size or SHA-256"},
      {dir / "missing.cue", "psx-mode2", 1051200001, mode2_sha, "invalid donor size or SHA-256"},
      {dir / "missing.cue", "psx-disc", 536870913, mode2_sha, "invalid donor size or SHA-256"},
      {dir / "missing.bin", "file", 536870913, mode2_sha, "invalid donor size or SHA-256"},
      {cue, "folder", mode2_size, mode2_sha, "unsupported donor media format"},
      {dir / "missing.cue", "psx-mode2", mode2_size, mode2_sha, "cannot open Mode-2 donor disc"},
      {dir / "missing.cue", "psx-disc", user_size, user_sha, "cannot open donor disc"},
      // Mode 2.
      {cue, "psx-mode2", mode2_size - 2336, mode2_sha, "Mode-2 donor data-track size does not match"},
      {sixteen, "psx-mode2", 16 * 2336, mode2_sha, "Mode-2 donor data-track size does not match"},
      {iso, "psx-mode2", mode2_size, mode2_sha,
       "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media"},
      {mode1_sector, "psx-mode2", mode2_size, mode2_sha,
       "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media"},
      {split_subheader, "psx-mode2", mode2_size, mode2_sha,
       "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media"},
      {no_volume, "psx-mode2", mode2_size, mode2_sha, "Mode-2 donor has an invalid ISO9660 volume"},
      {bad_space, "psx-mode2", mode2_size, mode2_sha, "Mode-2 donor has an invalid ISO9660 volume"},
      {small_space, "psx-mode2", mode2_size, mode2_sha, "Mode-2 donor has an invalid ISO9660 volume"},
      {big_blocks, "psx-mode2", mode2_size, mode2_sha, "Mode-2 donor has an invalid ISO9660 volume"},
      {cue, "psx-mode2", mode2_size, user_sha, "donor SHA-256 does not match"},
      // 2048-byte user data.
      {sixteen, "psx-disc", 16 * 2048, user_sha, "cannot read donor volume sector"},
      {no_volume, "psx-disc", user_size, user_sha, "donor disc is not a 2048-byte ISO9660 volume"},
      {cue, "psx-disc", user_size + 2048, user_sha, "donor data-track size does not match"},
      {bad_space, "psx-disc", user_size, user_sha, "donor data-track size does not match"},
      {small_space, "psx-disc", user_size, user_sha, "donor data-track size does not match"},
      {big_blocks, "psx-disc", user_size, user_sha, "donor disc is not a 2048-byte ISO9660 volume"},
      {audio_sector, "psx-disc", user_size, user_sha, "donor volume contains a non-data sector"},
      {iso, "psx-disc", user_size, mode2_sha, "donor SHA-256 does not match"},
  };
  for (const Case& c : cases) {
    const Load l = load(c.path, c.format, c.size, c.sha);
    EXPECT_FALSE(l.ok) << c.path << " " << c.format;
    EXPECT_EQ(l.error, c.error) << c.path << " " << c.format;
  }
  // A Mode 1 sector among Mode 2 ones still gives its user data to the
  // 2048-byte form (it then fails only on its hash).
  EXPECT_EQ(load(mode1_sector, "psx-disc", user_size, user_sha).error, "donor SHA-256 does not match");
}

// A ROM in big-endian order and its two other orders; all three load as the
// big-endian bytes.
TEST(DonorMedia, RomsLoadInBigEndianOrderWhateverTheirFileOrder) {
  const fs::path dir = case_dir();
  Bytes big = pattern(256, 3);
  const uint8_t head[4] = {0x80, 0x37, 0x12, 0x40};
  std::memcpy(big.data(), head, 4);
  Bytes pairs = big, words = big;
  for (size_t i = 0; i < big.size(); i += 2) std::swap(pairs[i], pairs[i + 1]);
  for (size_t i = 0; i < big.size(); i += 4) {
    std::swap(words[i], words[i + 3]);
    std::swap(words[i + 1], words[i + 2]);
  }
  const std::string sha = sha_of(big);
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"big.z64", big}, {"pairs.v64", pairs}, {"words.n64", words}};
  for (const auto& [name, bytes] : files) {
    write_bytes(dir / name, bytes);
    const Load l = load(dir / name, "n64-rom", int64_t(big.size()), sha);
    ASSERT_TRUE(l.ok) << name << ": " << l.error;
    EXPECT_TRUE(*l.bytes == big) << name;
    // As a plain file the bytes stay as they are.
    const Load f = load(dir / name, "file", int64_t(bytes.size()), sha_of(bytes));
    ASSERT_TRUE(f.ok) << name << ": " << f.error;
    EXPECT_TRUE(*f.bytes == bytes) << name;
  }

  Bytes unknown = big;
  unknown[0] = 0x12;
  write_bytes(dir / "unknown.n64", unknown);
  write_bytes(dir / "tiny.n64", Bytes(big.begin(), big.begin() + 60));
  write_bytes(dir / "odd.n64", Bytes(big.begin(), big.begin() + 66));
  fs::create_directories(dir / "folder.n64");
  struct Case {
    const char* name;
    const char* format;
    int64_t size;
    const char* error;
  } cases[] = {
      {"unknown.n64", "n64-rom", 256, "unrecognized N64 ROM byte order"},
      {"tiny.n64", "n64-rom", 60, "invalid N64 ROM size"},
      {"odd.n64", "n64-rom", 66, "invalid N64 ROM size"},
      {"big.z64", "n64-rom", 252, "donor file size does not match"},
      {"big.z64", "file", 257, "donor file size does not match"},
      {"missing.bin", "file", 256, "donor file size does not match"},
      {"folder.n64", "file", 256, "donor file size does not match"},
      {"pairs.v64", "file", 256, "donor SHA-256 does not match"},
  };
  for (const Case& c : cases) EXPECT_EQ(load(dir / c.name, c.format, c.size, sha).error, c.error) << c.name;
}

TEST(DonorMedia, FilesAreFoundAndReadInsideAMode2Disc) {
  const Disc& d = disc();
  const ModMode2Disc view(d.mode2.data(), d.mode2.size());
  uint32_t first = 0, size = 0;
  ASSERT_TRUE(view.find("dir/file.bin", first, size));
  EXPECT_EQ(size, 5000u);
  EXPECT_GT(first, 22u);
  struct Case {
    const char* path;
    bool found;
  } cases[] = {
      {"dir/file.bin", true},  {"DIR\\FILE.BIN", true}, {"/DIR//FILE.BIN", true}, {"root.txt", true},
      {"dir/../dir/file.bin", false}, {"./root.txt", false}, {"dir", false},   {"root.txt/x", false},
      {"dir/missing.bin", false},    {"", false},           {"/", false},
  };
  for (const Case& c : cases) {
    uint32_t f = 7, s = 7;
    EXPECT_EQ(view.find(c.path, f, s), c.found) << c.path;
    if (!c.found) {
      EXPECT_EQ(f + s, 0u) << c.path;
    }
  }
  Bytes out{9};
  ASSERT_TRUE(view.read("Dir/File.Bin", out));
  EXPECT_TRUE(out == d.file);
  EXPECT_FALSE(view.read("dir", out));
  EXPECT_TRUE(out.empty());

  // Views that are no disc at all.
  EXPECT_FALSE(ModMode2Disc().find("root.txt", first, size));
  EXPECT_FALSE(ModMode2Disc(d.mode2.data(), d.mode2.size() - 1).find("root.txt", first, size));
  EXPECT_FALSE(ModMode2Disc(d.mode2.data(), 16 * 2336).find("root.txt", first, size));
}

// The copy with Form 2 sectors, loaded like any Mode-2 donor: the file is
// still found, but its bytes are not user data and cannot be read; a Form 2
// directory sector ends a search.
TEST(DonorMedia, Form2SectorsAreNotReadAsFiles) {
  const Disc& d = disc();
  uint32_t first = 0, size = 0;
  ASSERT_TRUE(ModMode2Disc(d.mode2.data(), d.mode2.size()).find("dir/file.bin", first, size));
  Bytes raw = d.raw;
  for (uint32_t s = first; s < first + 3; s++)  // the file's three sectors
    for (size_t at : {18u, 22u}) raw[size_t(s) * kSectorRawBytes + at] |= kSubmodeForm2;
  Bytes mode2;
  for (uint32_t s = 0; s < d.sectors; s++) {
    const uint8_t* r = raw.data() + size_t(s) * kSectorRawBytes;
    mode2.insert(mode2.end(), r + 16, r + kSectorRawBytes);
  }
  const fs::path cue = write_cue(case_dir(), "form2", raw);
  const Load l = load(cue, "psx-mode2", int64_t(mode2.size()), sha_of(mode2));
  ASSERT_TRUE(l.ok) << l.error;
  const ModMode2Disc view(l.bytes->data(), l.bytes->size());
  uint32_t f = 0, s = 0;
  EXPECT_TRUE(view.find("DIR/FILE.BIN", f, s));
  Bytes out;
  EXPECT_FALSE(view.read("DIR/FILE.BIN", out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(view.read("ROOT.TXT", out));

  Bytes form2_root = d.mode2;
  form2_root[size_t(kTestdiscRootLba) * 2336 + 2] |= kSubmodeForm2;
  EXPECT_FALSE(ModMode2Disc(form2_root.data(), form2_root.size()).find("ROOT.TXT", f, s));
}

// Directory records are checked against the view before they are used.
TEST(DonorMedia, BrokenDirectoryRecordsAreNotFollowed) {
  const Disc& d = disc();
  const size_t root = size_t(kTestdiscRootLba) * 2336 + 8;
  // The root's third record is the first entry, "DIR" (entries sort by name).
  const size_t first_entry = root + d.mode2[root] + d.mode2[root + d.mode2[root]];
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(&d.mode2[first_entry + 33]), 3), "DIR");
  // FILE.BIN is the third record of DIR's one sector.
  const size_t dir_sector = size_t(kTestdiscRootLba + 1) * 2336 + 8;
  const size_t file_entry = dir_sector + d.mode2[dir_sector] + d.mode2[dir_sector + d.mode2[dir_sector]];
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(&d.mode2[file_entry + 33]), 8), "FILE.BIN");
  const size_t root_length = size_t(16) * 2336 + 8 + 156 + 10;  // the descriptor's root record, little-endian
  using Edits = std::vector<std::pair<size_t, uint8_t>>;
  struct Case {
    const char* what;
    Edits edits;
  } cases[] = {
      {"record shorter than 34 bytes", {{first_entry, 20}}},
      {"record longer than the directory", {{root_length, 40}, {root_length + 1, 0}}},
      {"name longer than its record", {{first_entry + 32, 200}}},
      {"extent copies disagree", {{first_entry + 2 + 4, 0x7F}}},
      {"length copies disagree", {{first_entry + 10 + 4, 0x7F}}},
      {"directory beyond the view", {{first_entry + 2 + 2, 0x7F}, {first_entry + 2 + 4 + 1, 0x7F}}},
      {"file beyond the view", {{file_entry + 2 + 2, 0x7F}, {file_entry + 2 + 4 + 1, 0x7F}}},
      {"file of no bytes",
       {{file_entry + 10, 0}, {file_entry + 11, 0}, {file_entry + 16, 0}, {file_entry + 17, 0}}},
  };
  for (const Case& c : cases) {
    Bytes copy = d.mode2;
    for (const auto& [at, value] : c.edits) copy[at] = value;
    uint32_t f = 0, s = 0;
    EXPECT_FALSE(ModMode2Disc(copy.data(), copy.size()).find("DIR/FILE.BIN", f, s)) << c.what;
  }
  uint32_t f = 0, s = 0;
  EXPECT_TRUE(ModMode2Disc(d.mode2.data(), d.mode2.size()).find("DIR/FILE.BIN", f, s));
}

}  // namespace
