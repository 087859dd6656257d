// The parallel loop of texture preloads. See texpreload.h.
#include "runtime/gpu/textures/texpreload.h"

#include <atomic>
#include <thread>
#include <vector>

namespace psx_texpreload {

uint64_t run_on(uint64_t count, unsigned threads, unsigned hardware_threads,
                const std::function<void(uint64_t)>& step) {
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> errors{0};
  auto loop = [&] {
    for (;;) {
      uint64_t i = next.fetch_add(1);
      if (i >= count) return;
      // An exception leaving this lambda would terminate the program on an extra thread, and on
      // the caller's would skip the joins below, so it is counted and the loop takes the next
      // index.
      try {
        step(i);
      } catch (...) {
        errors.fetch_add(1);
      }
    }
  };
  std::vector<std::thread> extra;
  if (hardware_threads != 0) {
    unsigned k = threads ? threads : 1;
    if (k > hardware_threads) k = hardware_threads;
    // Counts from 1 because the caller's thread is the first worker: count 3, threads 8 and 16
    // hardware threads give k = 8 but only two extra threads.
    for (unsigned i = 1; i < k && i < count; i++) {
      try {
        extra.emplace_back(loop);
      } catch (...) {
        break;  // the threads already running carry on
      }
    }
  }
  loop();
  for (auto& t : extra) t.join();
  return errors.load();
}

uint64_t run(uint64_t count, unsigned threads, const std::function<void(uint64_t)>& step) {
  // hardware_concurrency may return 0 when the number is unknown; the steps then run one after
  // another.
  return run_on(count, threads, std::thread::hardware_concurrency(), step);
}

}  // namespace psx_texpreload
