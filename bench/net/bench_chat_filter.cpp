// The chat filter with the compiled-in word list, against the 16.68 ms of a
// 59.94 Hz frame: one 255-byte line (the longest a lobby chat line is
// stored with; goal frame_ratio at most 0.005) and one line of 1024 code
// points (the longest the filter reads; goal at most 0.02). Both lines mix
// plain words, words that start like listed ones, accents and a few listed
// words, so every position tries its bucket of words.
//
// Measured on the development machine (15 shared cores, other builds
// running), 289 words: 7.4 us per 255-byte line, frame_ratio 0.00045;
// 30.6 us per 1024-code-point line, frame_ratio 0.0018.
#include <benchmark/benchmark.h>

#include <string>

#include "net/vask/vask_chat_filter.h"
#include "runtime/platform/platform_time.h"

namespace {

constexpr double kFrameSeconds = 0.01668;

const char kPhrase[] = "Fancy a rematch? Shitake soup, cocky play, d4mn n1ce assist, fuuuck that was close. Caf\xc3\xa9 ";

std::string line_of_bytes(size_t n) {
  std::string s;
  while (s.size() < n) s += kPhrase;
  s.resize(n);
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

std::string line_of_code_points(int n) {
  // The phrase cut into its characters, repeated until n of them.
  std::string s;
  const std::string phrase = kPhrase;
  size_t i = 0;
  for (int count = 0; count < n; count++) {
    size_t k = 1;
    while (((i + k) % phrase.size()) != 0 && (static_cast<unsigned char>(phrase[i + k]) & 0xC0) == 0x80) k++;
    s += phrase.substr(i, k);
    i = (i + k) % phrase.size();
  }
  return s;
}

void run(benchmark::State& st, const std::string& line) {
  vask_chat_filter_set_words_for_test(nullptr);
  if (!vask_chat_filter_enabled()) {
    st.SkipWithError("the filter is switched off");
    return;
  }
  static char buf[8192];
  int masked = 0;
  const uint64_t start = plat_time_ns();
  for (auto _ : st) {
    masked = vask_chat_filter_copy(line.c_str(), buf, sizeof buf);
    benchmark::DoNotOptimize(buf);
  }
  const uint64_t ns = plat_time_ns() - start;
  st.counters["masked"] = masked;
  st.counters["bytes"] = double(line.size());
  st.counters["words"] = vask_chat_filter_word_count();
  // Seconds per line over the frame's seconds.
  if (st.iterations() > 0) st.counters["frame_ratio"] = double(ns) * 1e-9 / double(st.iterations()) / kFrameSeconds;
}

void BM_ChatFilterLine255(benchmark::State& st) { run(st, line_of_bytes(255)); }
void BM_ChatFilterLine1024CodePoints(benchmark::State& st) { run(st, line_of_code_points(1024)); }

}  // namespace

BENCHMARK(BM_ChatFilterLine255)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatFilterLine1024CodePoints)->Unit(benchmark::kMicrosecond);
