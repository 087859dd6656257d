// Sequential sector read throughput of the disc reader, from cue/bin and from
// CHD (zlib and FLAC CD codecs), against a plain read of the same .bin file.
// Prints MB/s per case and, at the end, each reader's rate as a ratio of the
// plain read.
#include "runtime/disc/iso_reader.h"
#include "tests/disc/disc_fixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>

using namespace fixtures;

namespace {

constexpr uint32_t kSectors = 4000;  // ~9.4 MB of raw sectors

struct Disc {
  TempDir dir;
  Disc() {
    // Game data compresses, though not trivially: a slow ramp with noise.
    std::vector<uint8_t> data = pattern(size_t(kSectors - 40) * 2048, 7);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t((i >> 9) + (data[i] & 3));
    std::vector<Sector> track = build_data_track("BENCH", {{"BIG.DAT", "", data}}, kSectors);
    track.resize(kSectors);
    write_file(dir / "b.bin", raw_bytes(track));
    write_text(dir / "b.cue", "FILE \"b.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    write_file(dir / "zl.chd", build_chd({{"MODE2_RAW", track}}, {ChdCodec::CdZlib, 8}));
    write_file(dir / "fl.chd", build_chd({{"MODE2_RAW", track}}, {ChdCodec::CdFlac, 8}));
  }
};

Disc& disc() {
  static Disc d;
  return d;
}

void BM_PlainRead(benchmark::State& st) {
  std::vector<char> buf(2352);
  for (auto _ : st) {
    std::ifstream in(disc().dir / "b.bin", std::ios::binary);
    for (uint32_t i = 0; i < kSectors; i++) in.read(buf.data(), 2352);
    benchmark::DoNotOptimize(buf.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kSectors * 2352);
}

void read_image(benchmark::State& st, const char* name) {
  PS1::ISOReader r;
  if (!r.Open((disc().dir / name).string())) {
    st.SkipWithError("open failed");
    return;
  }
  uint8_t buf[2352];
  for (auto _ : st) {
    for (uint32_t i = 0; i < kSectors; i++)
      if (!r.ReadRawSector(i, buf)) st.SkipWithError("read failed");
    benchmark::DoNotOptimize(buf);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kSectors * 2352);
}

void BM_CueBin(benchmark::State& st) { read_image(st, "b.cue"); }
void BM_ChdZlib(benchmark::State& st) { read_image(st, "zl.chd"); }
void BM_ChdFlac(benchmark::State& st) { read_image(st, "fl.chd"); }

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CueBin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChdZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChdFlac)->Unit(benchmark::kMillisecond);

// Console output plus the MB/s table and ratios once every case has run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates_[r.benchmark_name()] = double(it->second) / 1e6;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double plain = rates_.count("BM_PlainRead") ? rates_["BM_PlainRead"] : 0;
    std::printf("\nsequential raw sector reads, %u sectors:\n", kSectors);
    for (const auto& [name, mbs] : rates_)
      std::printf("  %-14s %9.1f MB/s   ratio to plain read %.3f\n", name.c_str(), mbs, plain > 0 ? mbs / plain : 0.0);
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  disc();  // build the images before anything is timed
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  return 0;
}
