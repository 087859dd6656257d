// Fuzz driver for the three parsers that read a player's files: the cue
// sheet parser, the ISO-9660 walker and the CHD reader. Each target takes
// one input, writes it where the reader expects a file and exercises every
// read path; a crash, sanitizer report or hang is the failure.
//
// Built with sanitizers and run for a few seconds per target by CTest
// (fuzz_disc <target> <seconds>): inputs are random mutations of small valid
// seeds from the test-side writers. With clang, the same targets can be fed
// by libFuzzer through LLVMFuzzerTestOneInput (KESTROVA_FUZZ_TARGET picks one).
#include "runtime/disc/cue_sheet.h"
#include "runtime/disc/iso_reader.h"
#include "tests/disc/disc_fixtures.h"
#include "tests/fuzz_bytes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace fixtures;

namespace {

fs::path g_dir;

void exercise_reader(const fs::path& p) {
  PS1::ISOReader r;
  if (!r.Open(p.string())) return;
  uint8_t buf[2352], q[12];
  bool valid;
  uint32_t n = std::min<uint32_t>(r.GetSectorCount(), 512);
  for (uint32_t i = 0; i < n; i++) {
    r.ReadSector(i, buf);
    r.ReadRawSector(i, buf);
    r.ReadSubChannelQ(i, q, &valid);
  }
  for (const auto& e : r.ListFiles("")) {
    std::vector<uint8_t> out(std::min<uint32_t>(e.size, 1u << 16));
    r.ReadFile(e.name, out.data(), out.size());
    if (e.is_directory) r.ListFiles(e.name);
  }
  PS1::ISOFileEntry e;
  r.FindFile("SYSTEM.CNF", &e);
  r.FindFile("DATA/INNER.DAT", &e);
}

void fuzz_cue(const uint8_t* d, size_t n) {
  write_file(g_dir / "f.cue", std::vector<uint8_t>(d, d + n));
  TolvaneV4::parse_cue_sheet(g_dir / "f.cue");
  exercise_reader(g_dir / "f.cue");
}

void fuzz_iso(const uint8_t* d, size_t n) {
  write_file(g_dir / "f.iso", std::vector<uint8_t>(d, d + n));
  exercise_reader(g_dir / "f.iso");
}

void fuzz_chd(const uint8_t* d, size_t n) {
  write_file(g_dir / "f.chd", std::vector<uint8_t>(d, d + n));
  exercise_reader(g_dir / "f.chd");
}

using Target = void (*)(const uint8_t*, size_t);

Target pick(const std::string& name) {
  if (name == "cue") return fuzz_cue;
  if (name == "iso") return fuzz_iso;
  if (name == "chd") return fuzz_chd;
  return nullptr;
}

std::vector<IsoFile> seed_files() {
  const char cnf[] = "BOOT = cdrom:\\SLUS_000.01;1\n";
  return {{"SYSTEM.CNF", "", std::vector<uint8_t>(cnf, cnf + sizeof(cnf) - 1)}, {"INNER.DAT", "DATA", pattern(3000, 2)}};
}

std::vector<std::vector<uint8_t>> seeds(const std::string& name) {
  auto track = build_data_track("FUZZ", seed_files(), 24);
  if (name == "cue") {
    write_file(g_dir / "a.bin", raw_bytes(track));
    write_file(g_dir / "b.bin", raw_bytes({make_audio_sector(0), make_audio_sector(1)}));
    std::string s = "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n  POSTGAP 00:00:02\n"
                    "FILE \"b.bin\" BINARY\n TRACK 02 AUDIO\n  PREGAP 00:00:03\n  INDEX 00 00:00:00\n  INDEX 01 00:00:01\n";
    return {std::vector<uint8_t>(s.begin(), s.end())};
  }
  if (name == "iso") return {cooked_bytes(track)};
  ChdTrack t2{"AUDIO", {make_audio_sector(0), make_audio_sector(1)}, 1, "VAUDIO"};
  ChdOptions compact{ChdCodec::CdZlib, 4};
  compact.compact_map = true;
  ChdTrack quiet{"AUDIO", std::vector<Sector>(64, Sector(2352, 0))};
  return {build_chd({{"MODE2_RAW", track}, quiet}, compact),
          build_chd({{"MODE2_RAW", track}, t2}, {ChdCodec::CdZlib, 4}),
          build_chd({{"MODE2_RAW", track}}, {ChdCodec::CdLzma, 4}),
          build_chd({{"MODE2_RAW", track}}, {ChdCodec::CdZstd, 4}),
          build_chd({{"MODE2_RAW", track}, t2}, {ChdCodec::CdFlac, 4}),
          build_chd({{"MODE2_RAW", track}}, {ChdCodec::None, 4}),
          // The general codecs, which decode a whole hunk in one stream.
          build_chd({{"MODE2_RAW", track}}, {ChdCodec::Zlib, 4}),
          build_chd({{"MODE2_RAW", track}}, {ChdCodec::Lzma, 4}),
          build_chd({{"MODE2_RAW", track}}, {ChdCodec::Zstd, 4}),
          build_chd({{"MODE2_RAW", track}, t2}, {ChdCodec::Flac, 4})};
}

// Mutations that reach deep: flip bytes, write small and boundary integers,
// truncate, and (for text) splice keywords.
void mutate(std::vector<uint8_t>& v, std::mt19937& rng, bool text) {
  int rounds = 1 + int(rng() % 8);
  for (int r = 0; r < rounds && !v.empty(); r++) {
    size_t at = rng() % v.size();
    switch (rng() % 6) {
      case 0: fuzz_byte_op(v, at, rng, kFuzzFlipBit); break;
      case 1: fuzz_byte_op(v, at, rng, kFuzzRandomByte); break;
      case 2: {
        static const uint32_t kInts[] = {0, 1, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 2448, 2352, 2048};
        uint32_t x = kInts[rng() % (sizeof(kInts) / 4)];
        for (int i = 0; i < 4 && at + size_t(i) < v.size(); i++) v[at + size_t(i)] = uint8_t(x >> (8 * (rng() & 1 ? i : 3 - i)));
        break;
      }
      case 3: v.resize(at + 1); break;
      case 4:
        if (text) {
          static const char* kWords[] = {"FILE ", "TRACK ", "INDEX ", "PREGAP ", "POSTGAP ", "99:99:99", "-5", "477218589:00:00 ",
                                         "\"", "../", "/", "\\\\x\\", "MODE2/2336", "AUDIO", "\r\n"};
          std::string w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
          v.insert(v.begin() + long(at), w.begin(), w.end());
        } else {
          v[at] = 0;
        }
        break;
      default: fuzz_byte_op(v, at, rng, kFuzzCopyRun); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Target t = [] {
    g_dir = fs::temp_directory_path() / "kestrova_fuzz_disc";
    fs::create_directories(g_dir);
    const char* name = std::getenv("KESTROVA_FUZZ_TARGET");
    Target p = pick(name ? name : "chd");
    return p ? p : fuzz_chd;
  }();
  t(data, size);
  return 0;
}

#ifndef KESTROVA_LIBFUZZER
int main(int argc, char** argv) {
  if (argc < 2 || !pick(argv[1])) {
    std::fprintf(stderr, "usage: fuzz_disc cue|iso|chd [seconds]\n");
    return 2;
  }
  std::string name = argv[1];
  double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  TempDir dir;
  g_dir = dir.path;
  Target target = pick(name);
  auto pool = seeds(name);
  std::mt19937 rng(12345);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  for (auto& s : pool) target(s.data(), s.size()), runs++;
  while (std::chrono::steady_clock::now() < until) {
    std::vector<uint8_t> v = pool[rng() % pool.size()];
    mutate(v, rng, name == "cue");
    target(v.data(), v.size());
    runs++;
  }
  std::printf("fuzz_disc %s: %llu inputs, no fault\n", name.c_str(), (unsigned long long)runs);
  return 0;
}
#endif
