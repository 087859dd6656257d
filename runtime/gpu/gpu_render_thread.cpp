// The render thread is not part of this build (see gpu_render_thread.h).
#include "runtime/gpu/gpu_render_thread.h"

void rt_acquire(const char*) {}
void rt_release() {}
int rt_held() { return 0; }
int rt_on_render_thread() { return 0; }
int rt_running() { return 0; }

#include <chrono>
#include <cstring>

void* rt_cmd_begin(uint16_t, uint16_t, uint32_t) { return nullptr; }
void rt_cmd_commit() {}
int rt_frames_ahead() { return 0; }
uint64_t rt_backpressure_events() { return 0; }
void rt_get_stats(RtStats* out) {
  if (out) std::memset(out, 0, sizeof *out);
}
void rt_tick_at(uint64_t) {}
uint64_t rt_now_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}
