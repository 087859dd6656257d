// Input-to-photon latency ring (see latency_ring.h).
#include "runtime/debug/latency_ring.h"

#include "runtime/platform/host_time.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Times host frames with lock-free stamps and reports the results as JSON. Frame n lives in slot n
// & 4095 and seq holds n, so a reader can tell whether a later frame has taken the slot. Frame
// begin opens a record and moves s_head, the count of opened frames; marks and restamps then write
// to frame s_head - 1. The summary runs collect and stat_json once per statistic over the shared
// s_samples, while the dump lists the frames themselves.
struct LatencyFrame {
  std::atomic<uint64_t> stamp[4];  // input, paced, swap_begin, swap_end
  std::atomic<uint64_t> seq;
};

LatencyFrame s_ring[kLatencyRingSlots];
std::atomic<uint64_t> s_head{0};
char s_backend[16] = "?";
int s_present_mode = 1;
// Scratch shared by collect, which fills it, and stat_json, which sorts it in place; two summaries
// must not run at once.
double s_samples[kLatencyRingSlots];

double us_per_tick() {
  uint64_t f = psx_host_perf_frequency();
  return f > 0 ? 1000000.0 / double(f) : 1000000.0;
}

// Whether frame n's record is still in its slot; its stamps in out.
bool frame_at(uint64_t n, uint64_t out[4]) {
  const LatencyFrame& r = s_ring[n & (kLatencyRingSlots - 1)];
  // seq is checked before and after the copy, so a slot renumbered in between is rejected.
  if (r.seq.load(std::memory_order_acquire) != n) return false;
  for (int i = 0; i < 4; ++i) out[i] = r.stamp[i].load(std::memory_order_relaxed);
  return r.seq.load(std::memory_order_acquire) == n;
}

// Collects one statistic's samples; a < 0 selects the frame period.
int collect(int a, int b, int window) {
  const uint64_t head = s_head.load(std::memory_order_acquire);
  if (!head) return 0;
  // With head 1000 and window 240 this covers frames 760 to 999. A window beyond the ring only
  // adds frames that frame_at rejects.
  const uint64_t lo = head > uint64_t(window) ? head - uint64_t(window) : 0;
  const double k = us_per_tick();
  int n = 0;
  for (uint64_t f = lo; f < head && n < int(kLatencyRingSlots); ++f) {
    uint64_t s[4];
    if (!frame_at(f, s)) continue;
    if (a < 0) {
      uint64_t p[4];
      // The period needs the previous frame too, which for the first frame lies just before the
      // window.
      if (f == 0 || !frame_at(f - 1, p)) continue;
      if (p[0] == 0 || s[0] < p[0]) continue;
      s_samples[n++] = double(s[0] - p[0]) * k;
    } else {
      // A zero stamp means the mark was not made. An end before its start is dropped, since the
      // unsigned difference would wrap to a huge value.
      if (s[a] == 0 || s[b] == 0 || s[b] < s[a]) continue;
      s_samples[n++] = double(s[b] - s[a]) * k;
    }
  }
  return n;
}

int stat_json(char* buf, int size, const char* name, int n) {
  double mean = 0, mn = 0, mx = 0, p50 = 0, p95 = 0;
  if (n > 0) {
    std::sort(s_samples, s_samples + n);
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += s_samples[i];
    mean = sum / n;
    mn = s_samples[0];
    mx = s_samples[n - 1];
    p50 = s_samples[int(0.5 * n)];
    // With 20 samples this is index 19, the largest; p50 is index 10, with no interpolation
    // between neighbours.
    p95 = s_samples[std::min(n - 1, int(0.95 * n))];
  }
  return std::snprintf(buf, size_t(size),
                       "\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
                       name, mean, mn, mx, p50, p95, n);
}

// Appends with snprintf semantics, keeping *len within size - 1.
void append(char* buf, int size, int* len, int wrote) {
  // snprintf returns the length it wanted, not what fitted. With size 64, *len 60 and wrote 20,
  // *len becomes 63, so the next call still has one byte for its terminator.
  if (wrote < 0) return;
  *len = std::min(*len + wrote, size > 0 ? size - 1 : 0);
}

}  // namespace

void latency_ring_frame_begin() {
  const uint64_t n = s_head.load(std::memory_order_relaxed);
  LatencyFrame& r = s_ring[n & (kLatencyRingSlots - 1)];
  // Clearing comes before s_head moves, otherwise a mark arriving in between would be wiped. It
  // also keeps stamps of the slot's previous frame out of this one.
  for (auto& s : r.stamp) s.store(0, std::memory_order_relaxed);
  r.seq.store(n, std::memory_order_release);
  const uint64_t now = psx_host_perf_counter();
  s_head.store(n + 1, std::memory_order_release);
  r.stamp[0].store(now, std::memory_order_relaxed);
}

void latency_ring_mark(int kind) {
  // Kind 0 is refused because the input stamp has its own writers; larger values would index past
  // stamp[3].
  if (kind < 1 || kind > 3) return;
  const uint64_t head = s_head.load(std::memory_order_acquire);
  if (!head) return;
  s_ring[(head - 1) & (kLatencyRingSlots - 1)].stamp[kind].store(psx_host_perf_counter(), std::memory_order_relaxed);
}

void latency_ring_restamp_input() {
  const uint64_t head = s_head.load(std::memory_order_acquire);
  if (!head) return;
  s_ring[(head - 1) & (kLatencyRingSlots - 1)].stamp[0].store(psx_host_perf_counter(), std::memory_order_relaxed);
}

void latency_ring_set_present_mode(int swap_interval) { s_present_mode = swap_interval; }

void latency_ring_set_backend(const char* name) {
  if (!name) return;
  std::snprintf(s_backend, sizeof s_backend, "%s", name);
}

int latency_ring_summary_json(char* buf, int size, int window) {
  if (!buf || size <= 0) return 0;
  if (window <= 0) window = 240;
  int len = 0;
  append(buf, size, &len,
         std::snprintf(buf, size_t(size), "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu", s_backend,
                       s_present_mode, (unsigned long long)s_head.load(std::memory_order_acquire)));
  struct Stat {
    const char* name;
    int a, b;
  };
  static const Stat kStats[] = {
      {"frame_period", -1, 0}, {"input_to_swap", 0, 2}, {"swap_block", 2, 3}, {"input_to_paced", 0, 1}};
  for (const Stat& s : kStats) {
    append(buf, size, &len, std::snprintf(buf + len, size_t(size - len), ","));
    // collect runs as an argument, so its samples are in s_samples before stat_json sorts them and
    // before the next statistic overwrites them.
    append(buf, size, &len, stat_json(buf + len, size - len, s.name, collect(s.a, s.b, window)));
  }
  append(buf, size, &len, std::snprintf(buf + len, size_t(size - len), "}"));
  return len;
}

int latency_ring_dump_json(char* buf, int size, int count) {
  if (!buf || size < 2) return 0;
  if (count <= 0) count = 120;
  const uint64_t head = s_head.load(std::memory_order_acquire);
  const uint64_t lo = head > uint64_t(count) ? head - uint64_t(count) : 0;
  const double k = us_per_tick();
  int len = 1;
  buf[0] = '[';
  buf[1] = 0;
  bool first = true;
  uint64_t base = 0;
  // Times are relative to the first listed frame's input. An unset stamp gives -1.0, and an
  // earlier one is subtracted the other way round to avoid unsigned wrap.
  auto rel = [&](uint64_t v) { return v == 0 ? -1.0 : v >= base ? double(v - base) * k : -double(base - v) * k; };
  for (uint64_t f = lo; f < head; ++f) {
    uint64_t s[4];
    if (!frame_at(f, s)) continue;
    if (first) base = s[0];
    // Keep room for the closing bracket.
    int room = size - 1 - len;
    int wrote = std::snprintf(buf + len, size_t(room), "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,"
                              "\"swap_end\":%.1f}",
                              first ? "" : ",", (unsigned long long)f, rel(s[0]), rel(s[1]), rel(s[2]), rel(s[3]));
    // A row that does not fit is cut off at the end of the last whole row, so the list stays valid
    // JSON.
    if (wrote < 0 || wrote >= room) {
      buf[len] = 0;
      break;
    }
    len += wrote;
    first = false;
    if (size - len < 128) break;
  }
  buf[len++] = ']';
  buf[len] = 0;
  return len;
}

void latency_ring_reset_for_test() {
  s_head.store(0);
  for (auto& r : s_ring) {
    // No frame reaches number ~0, so a cleared slot matches no request, not even one for frame 0.
    r.seq.store(~0ull);
    for (auto& s : r.stamp) s.store(0);
  }
  std::snprintf(s_backend, sizeof s_backend, "?");
  s_present_mode = 1;
}
