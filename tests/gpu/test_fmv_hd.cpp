// HD movie frames: the index in both layouts with every field's bounds, the
// movie list's rules and the folder switch, and the lookup on synthetic
// frames (signature search, the sector gate, offsets and the one learned,
// the sub-frame from guest cycles, the serial, the fall-back to an earlier
// ready frame, a new epoch resetting tracking); shutdown joins the six
// workers and the next lookup loads the folder again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/gpu/gl/gl_fmv_hd.h"
#include "runtime/image/png_write.h"
#include "tests/wait_until.h"

namespace fs = std::filesystem;

namespace {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

struct IndexSpec {
  const char* magic = "FMVHD003";
  uint32_t n = 3, gw = 4, gh = 4, t = 1, num = 15, den = 1, crop_w = 0, crop_h = 0, ref_w = 0, ref_h = 0;
  int32_t crop_x = 0, crop_y = 0, first = 100, last = 200;
  std::vector<uint32_t> sectors;     // empty: 1000, 1010, ...
  std::vector<uint8_t> signatures;   // empty: entry e's cells all 40 x e + 20
};

std::vector<uint8_t> index_file(const IndexSpec& s) {
  const bool legacy = std::strcmp(s.magic, "FMVHD002") == 0;
  const size_t header = legacy ? 56 : 64, sig = size_t(s.n) * s.gw * s.gh;
  std::vector<uint8_t> b(header + sig + (legacy ? 0 : size_t(s.n) * 4), 0);
  std::memcpy(b.data(), s.magic, 8);
  const uint32_t f[] = {s.n, s.gw, s.gh, s.t, s.num, s.den, s.crop_w, s.crop_h, s.ref_w, s.ref_h,
                        uint32_t(s.crop_x), uint32_t(s.crop_y)};
  for (int i = 0; i < 12; i++) put32(b, 8 + 4 * i, f[i]);
  if (!legacy) {
    put32(b, 56, uint32_t(s.first));
    put32(b, 60, uint32_t(s.last));
  }
  for (size_t i = 0; i < sig; i++)
    b[header + i] = s.signatures.empty() ? uint8_t(40 * (i / (s.gw * s.gh)) + 20) : s.signatures[i];
  if (!legacy)
    for (uint32_t e = 0; e < s.n; e++)
      put32(b, header + sig + 4 * e, s.sectors.empty() ? 1000 + 10 * e : s.sectors[e]);
  return b;
}

TEST(FmvHdIndex, BothLayoutsEachFieldsBoundsAndShortFiles) {
  FmvHdIndex ix{};
  std::vector<uint8_t> ok = index_file(IndexSpec{});
  ASSERT_EQ(fmv_hd_parse_index(ok.data(), ok.size(), 0, &ix), 1);
  EXPECT_EQ(ix.entries, 3u);
  EXPECT_EQ(ix.legacy, 0);
  EXPECT_EQ(ix.first_lba, 100);
  ASSERT_NE(ix.sectors, nullptr);
  EXPECT_EQ(ix.signatures[16], 60);
  EXPECT_EQ(fmv_hd_parse_index(ok.data(), ok.size() - 1, 0, &ix), 0) << "data longer than the file";
  EXPECT_EQ(fmv_hd_parse_index(ok.data(), 63, 0, &ix), 0);
  IndexSpec old;
  old.magic = "FMVHD002";
  std::vector<uint8_t> legacy = index_file(old);
  EXPECT_EQ(fmv_hd_parse_index(legacy.data(), legacy.size(), 0, &ix), 0) << "the older layout needs the switch";
  ASSERT_EQ(fmv_hd_parse_index(legacy.data(), legacy.size(), 1, &ix), 1);
  EXPECT_EQ(ix.legacy, 1);
  EXPECT_EQ(ix.sectors, nullptr);
  EXPECT_EQ(fmv_hd_parse_index(legacy.data(), 55, 1, &ix), 0);
  IndexSpec other;
  other.magic = "FMVHD001";
  std::vector<uint8_t> bad_magic = index_file(other);
  EXPECT_EQ(fmv_hd_parse_index(bad_magic.data(), bad_magic.size(), 1, &ix), 0);
  struct Bad {
    const char* what;
    IndexSpec s;
  };
  std::vector<Bad> bad;
  auto add = [&](const char* what, auto change) {
    IndexSpec s;
    change(s);
    bad.push_back({what, s});
  };
  add("no entries", [](IndexSpec& s) { s.n = 0; });
  add("grid width 0", [](IndexSpec& s) { s.gw = 0; });
  add("grid width 65", [](IndexSpec& s) { s.gw = 65; });
  add("grid height 65", [](IndexSpec& s) { s.gh = 65; });
  add("T 0", [](IndexSpec& s) { s.t = 0; });
  add("T 2^30", [](IndexSpec& s) { s.t = 1u << 30; });
  add("T x N too large", [](IndexSpec& s) { s.t = 1u << 29; s.n = 4; s.gw = s.gh = 1; });
  add("crop width 8193", [](IndexSpec& s) { s.crop_w = 8193; });
  add("crop height 8193", [](IndexSpec& s) { s.crop_h = 8193; });
  add("reference width 8193", [](IndexSpec& s) { s.ref_w = 8193; });
  add("reference height 8193", [](IndexSpec& s) { s.ref_h = 8193; });
  add("crop x -2", [](IndexSpec& s) { s.crop_x = -2; });
  add("crop y 8193", [](IndexSpec& s) { s.crop_y = 8193; });
  add("first sector -1", [](IndexSpec& s) { s.first = -1; });
  add("last before first", [](IndexSpec& s) { s.last = 99; });
  add("sectors not increasing", [](IndexSpec& s) { s.sectors = {5, 5, 6}; });
  add("a sector above 2^30", [](IndexSpec& s) { s.sectors = {1, 2, (1u << 30) + 1}; });
  for (const Bad& b : bad) {
    std::vector<uint8_t> f = index_file(b.s);
    EXPECT_EQ(fmv_hd_parse_index(f.data(), f.size(), 1, &ix), 0) << b.what;
  }
  // The edges themselves are accepted.
  IndexSpec edge;
  edge.gw = edge.gh = 64;
  edge.n = 1;
  edge.crop_x = edge.crop_y = -1;
  edge.ref_w = edge.crop_w = 8192;
  std::vector<uint8_t> f = index_file(edge);
  EXPECT_EQ(fmv_hd_parse_index(f.data(), f.size(), 0, &ix), 1);
}

// ---- a movie folder --------------------------------------------------------------------------------

fs::path folder() {
  static fs::path d = fs::temp_directory_path() / ("kestrova_fmv_hd_" + std::to_string(::getpid()));
  return d;
}

void write_text(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

void write_bytes(const fs::path& p, const std::vector<uint8_t>& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// HD frame n: 8 x 6 pixels of one colour (red n, green 7, blue 9).
void write_frame(const fs::path& movie, int n) {
  std::vector<uint8_t> rgb(8 * 6 * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = uint8_t(n);
    rgb[i + 1] = 7;
    rgb[i + 2] = 9;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%06d.png", n);
  fs::create_directories(movie / "frames");
  FILE* f = std::fopen((movie / "frames" / name).c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(png_write_channels(f, rgb.data(), 8, 6, 3));
  std::fclose(f);
}

// A 64 x 48 source frame whose luminance is v everywhere.
std::vector<uint32_t> grey(int v) { return std::vector<uint32_t>(64 * 48, uint32_t(v) * 0x010101u); }

FmvHdTimeline at(uint64_t cycle, uint32_t decode, int32_t delivered, uint64_t epoch = 1) {
  return FmvHdTimeline{cycle, cycle / 564480, epoch, 7, 150, delivered, decode};
}

int look(const std::vector<uint32_t>& px, FmvHdTimeline t, FmvHdFrame* out) {
  return gpu_fmv_hd_lookup(px.data(), 64, 48, 64, &t, out);
}

// Lookups until the workers (below normal priority) have the frame; with
// want at 0 or more, until the answer is HD frame `want`.
int lookup_ready(const std::vector<uint32_t>& px, const FmvHdTimeline& t, FmvHdFrame* out, int want = -1) {
  return test_wait::until([&] { return look(px, t, out) && (want < 0 || out->pixels[0] == want); },
                          std::chrono::milliseconds(10))
             ? 1
             : 0;
}

std::string status() {
  char buf[512];
  return gpu_fmv_hd_debug_json(buf, sizeof buf) > 0 ? buf : "";
}

class FmvHd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(folder());
    setenv("PSX_FMV_HD_DIR", folder().c_str(), 1);
    unsetenv("PSX_FMV_HD_LEGACY");
    gpu_fmv_hd_shutdown();
  }
  void TearDown() override {
    gpu_fmv_hd_shutdown();
    unsetenv("PSX_FMV_HD_DIR");
    fs::remove_all(folder());
  }
};

TEST_F(FmvHd, TheListSkipsBadNamesAndStopsAtSixteenAndTheSwitchTurnsItOff) {
  std::string list = "# movies\n\n..\n.\na/b\nc:d\ne\\f\r\n";
  for (int i = 0; i < 17; i++) {
    const std::string name = "m" + std::to_string(i);
    list += name + "\r\n";
    write_bytes(folder() / name / "index.bin", index_file(IndexSpec{}));
  }
  write_text(folder() / "liste.txt", list);
  const std::vector<uint32_t> px = grey(20);
  const FmvHdTimeline t = at(1000, 1, 1000);
  FmvHdFrame f{};
  gpu_fmv_hd_lookup(px.data(), 64, 48, 64, &t, &f);
  EXPECT_NE(status().find("\"init\":1,\"enabled\":1,\"movies\":16,"), std::string::npos) << status();
  gpu_fmv_hd_shutdown();
  setenv("PSX_FMV_HD_DIR", "0", 1);
  EXPECT_EQ(gpu_fmv_hd_lookup(px.data(), 64, 48, 64, &t, &f), 0);
  EXPECT_NE(status().find("\"init\":1,\"enabled\":0,\"movies\":0,"), std::string::npos) << status();
  gpu_fmv_hd_shutdown();
  // Empty: the program's own folder, which holds no movies here.
  setenv("PSX_FMV_HD_DIR", "", 1);
  EXPECT_EQ(gpu_fmv_hd_lookup(px.data(), 64, 48, 64, &t, &f), 0);
  EXPECT_NE(status().find("\"enabled\":0"), std::string::npos) << status();
}

TEST_F(FmvHd, ALegacyIndexNeedsItsSwitch) {
  IndexSpec s;
  s.magic = "FMVHD002";
  write_bytes(folder() / "old" / "index.bin", index_file(s));
  write_text(folder() / "liste.txt", "old\n");
  const std::vector<uint32_t> px = grey(20);
  const FmvHdTimeline t = at(1000, 1, 1000);
  FmvHdFrame f{};
  gpu_fmv_hd_lookup(px.data(), 64, 48, 64, &t, &f);
  EXPECT_NE(status().find("\"movies\":0"), std::string::npos) << status();
  gpu_fmv_hd_shutdown();
  setenv("PSX_FMV_HD_LEGACY", "1", 1);
  for (int n = 0; n < 3; n++) write_frame(folder() / "old", n);
  EXPECT_EQ(lookup_ready(px, t, &f), 1);
  EXPECT_NE(status().find("\"movies\":1"), std::string::npos) << status();
}

TEST_F(FmvHd, SignaturesFindTheEntryTheSectorGateNarrowsAndTheSerialHolds) {
  // Entries 0, 1, 2 have cells 20, 60, 100 and cover sectors 1000.., 1010..,
  // 1020...
  write_bytes(folder() / "mv" / "index.bin", index_file(IndexSpec{}));
  write_text(folder() / "liste.txt", "mv\n");
  for (int n = 0; n < 3; n++) write_frame(folder() / "mv", n);
  FmvHdFrame f{};
  // Entry 1 in its sectors.
  ASSERT_EQ(lookup_ready(grey(60), at(1000, 1, 1012), &f), 1) << status();
  ASSERT_EQ(f.width, 8);
  ASSERT_EQ(f.height, 6);
  EXPECT_EQ(f.pixels[0], 1) << "HD frame 1";
  const uint64_t serial = f.serial;
  FmvHdFrame again{};
  ASSERT_EQ(look(grey(60), at(2000, 1, 1012), &again), 1);
  EXPECT_EQ(again.serial, serial) << "the same frame keeps its serial";
  // Distance 9 is accepted, 10 is not (a fresh search each time).
  gpu_fmv_hd_reset_tracking();
  EXPECT_EQ(look(grey(69), at(3000, 2, 1012), &f), 1);
  gpu_fmv_hd_reset_tracking();
  EXPECT_EQ(look(grey(70), at(4000, 3, 1012), &f), 0);
  // The picture of entry 2 outside entry 2's sectors is no match.
  EXPECT_EQ(look(grey(100), at(5000, 4, 1012), &f), 0);
  ASSERT_EQ(lookup_ready(grey(100), at(6000, 5, 1025), &f), 1);
  EXPECT_EQ(f.pixels[0], 2);
  // A stream start outside the movie's range: not examined.
  FmvHdTimeline off = at(7000, 6, 1025);
  off.stream_lba = 99;
  EXPECT_EQ(look(grey(100), off, &f), 0);
  uint64_t hd = 0, queries = 0, misses = 0;
  gpu_fmv_hd_stats(&hd, &queries, &misses);
  EXPECT_GE(misses, 3u);
  EXPECT_GE(hd, 4u);
  EXPECT_GT(queries, hd);
}

TEST_F(FmvHd, TheSubFrameFollowsGuestCyclesAndAnEarlierReadyFrameStandsIn) {
  // T 4 at 15 entries a second: 1/30 s after the entry's start is frame
  // 4 x entry + 2.
  IndexSpec s;
  s.t = 4;
  write_bytes(folder() / "mv" / "index.bin", index_file(s));
  write_text(folder() / "liste.txt", "mv\n");
  for (int n = 0; n < 12; n++)
    if (n != 6) write_frame(folder() / "mv", n);
  FmvHdFrame f{};
  const uint64_t start = 10000000;
  ASSERT_EQ(lookup_ready(grey(60), at(start, 1, 1012), &f, 4), 1);
  // Frame 6 has no file: the ready frame 5 before it is shown.
  EXPECT_EQ(lookup_ready(grey(60), at(start + 33868800 / 30, 1, 1012), &f, 5), 1);
  EXPECT_NE(status().find("\"last_best_frame\":6"), std::string::npos) << status();
  EXPECT_EQ(lookup_ready(grey(60), at(start + 33868800 / 20, 1, 1012), &f, 7), 1) << "3/60 s on: frame 4 + 3";
  // A new epoch resets tracking: the position starts again at the entry.
  EXPECT_EQ(lookup_ready(grey(60), at(start + 33868800 / 20 + 1000, 1, 1012, 2), &f, 4), 1);
}

TEST_F(FmvHd, ShutdownJoinsTheWorkersAndTheNextLookupLoadsAgain) {
  write_bytes(folder() / "mv" / "index.bin", index_file(IndexSpec{}));
  write_text(folder() / "liste.txt", "mv\n");
  for (int n = 0; n < 3; n++) write_frame(folder() / "mv", n);
  // Not a PNG or JPEG: a failed frame, never decoded.
  write_text(folder() / "mv" / "frames" / "000001.png", "GIF89a not an image");
  for (int round = 0; round < 3; round++) {
    FmvHdFrame f{};
    look(grey(60), at(1000, 1, 1012), &f);
    ASSERT_EQ(lookup_ready(grey(20), at(2000, 2, 1002), &f), 1) << round;
    EXPECT_EQ(f.pixels[0], 0);
    gpu_fmv_hd_shutdown();
    EXPECT_NE(status().find("\"init\":0,\"enabled\":0"), std::string::npos) << status();
  }
}

}  // namespace

namespace {

TEST_F(FmvHd, AShiftedPictureIsFoundAtItsOffsetWhichTheMovieThenKeeps) {
  // A 64 x 48 frame whose row y has luminance 2y; the index's one entry is
  // the 1 x 4 signature of the 32-row crop 8 rows lower than its place
  // (crop y 8 of a 48-row reference): offset +8.
  IndexSpec s;
  s.n = 1;
  s.gw = 1;
  s.gh = 4;
  s.ref_w = 64;
  s.ref_h = 48;
  s.crop_w = 64;
  s.crop_h = 32;
  s.crop_y = 8;
  s.sectors = {0};
  s.first = 0;
  s.last = 1000;
  for (int j = 0; j < 4; j++) {
    int sum = 0;
    for (int y = 16 + 8 * j; y < 24 + 8 * j; y++) sum += 2 * y;
    s.signatures.push_back(uint8_t(sum / 8));
  }
  write_bytes(folder() / "mv" / "index.bin", index_file(s));
  write_text(folder() / "liste.txt", "mv\n");
  write_frame(folder() / "mv", 0);
  std::vector<uint32_t> px(64 * 48);
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++) px[size_t(y) * 64 + x] = uint32_t(2 * y) * 0x010101u;
  FmvHdTimeline t{1000, 1, 1, 7, 150, 5, 1};
  FmvHdFrame f{};
  gpu_fmv_hd_lookup(px.data(), 64, 48, 64, &t, &f);
  EXPECT_NE(status().find("\"last_best_dist\":0,\"last_best_frame\":0,\"cur_src\":0,\"dy\":8,"), std::string::npos)
      << status();
  // The tracking pass looks at the learned offset alone and finds it again.
  t.guest_cycle = 2000;
  gpu_fmv_hd_lookup(px.data(), 64, 48, 64, &t, &f);
  EXPECT_NE(status().find("\"last_best_dist\":0,"), std::string::npos) << status();
}

}  // namespace
