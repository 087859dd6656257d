// The span and frame-stamp rings under ThreadSanitizer: writers on several
// threads and a reader beside them. A data race stops the run with the
// sanitizer's report; a torn span read back fails it.
#include "runtime/debug/host_span.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

int main() {
  constexpr int kThreads = 4, kPerThread = 100000;
  std::atomic<bool> done{false};
  std::atomic<long> torn{0}, read{0};
  std::thread reader([&] {
    // One more pass after the writers are done, so that a reader the
    // scheduler kept waiting still reads the newest spans.
    for (bool last = false; !last;) {
      last = done.load();
      const uint64_t total = host_span_total();
      for (uint64_t q = total > 128 ? total - 128 : 0; q < total; ++q) {
        HostSpan s;
        if (!host_span_get(q, &s)) continue;
        ++read;
        // A writer's closing span (kind frame_present, argument 0xE0D0 + its
        // number) is recorded too when the scheduler held the writer for
        // 50 us or more between its begin and its end.
        const bool closing = s.kind == kHostSpanFramePresent;
        if (s.seq != q || (closing && (s.arg < 0xE0D0u || s.arg >= 0xE0D0u + kThreads)) ||
            (!closing && (s.kind != kHostSpanModWork || s.arg != uint32_t(s.start_us ^ 0x5A5A5A5Au) ||
                          s.duration_us != 50u + uint32_t(s.start_us % 977u))))
          ++torn;
      }
      HostFrameStamp st;
      const uint64_t frames = host_frame_stamp_total();
      if (frames && host_frame_stamp_get(frames - 1, &st) && st.v2 != (st.v1 ^ 0xFFFFu)) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        const uint64_t start = uint64_t(t) * 1000000u + uint64_t(i);
        host_span_record(kHostSpanModWork, start, 50 + start % 977u, uint32_t(start ^ 0x5A5A5A5Au));
        if (i % 100 == 0) host_frame_stamp(uint64_t(i), uint32_t(i), uint32_t(i) ^ 0xFFFFu);
      }
      host_span_end(kHostSpanFramePresent, host_span_begin(), 0xE0D0u + uint32_t(t));
    });
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  std::printf("spans read %ld, torn %ld\n", read.load(), torn.load());
  return torn.load() == 0 && read.load() > 0 ? 0 : 1;
}
