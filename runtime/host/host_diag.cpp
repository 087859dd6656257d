// Host frame diagnostics (see host_diag.h). The stack sample is kept; the
// other diagnostics are inert.
#include "runtime/host/host_diag.h"

#include <cstdio>

#include "runtime/platform/platform_thread.h"

namespace {

constexpr int kStackStride = 128;
constexpr int kStackRing = 512;
struct StackSample {
  uint64_t frame;
  uint32_t kb;
};
StackSample s_stack_ring[kStackRing];
uint64_t s_stack_count;
uint32_t s_stack_max_kb;
StackSample s_stack_now;

uintptr_t s_stack_lo, s_stack_hi;
bool s_stack_known;

// Stack in use by the session loop, in KiB: from the top of the thread's
// stack down to this frame. A frame outside the thread's stack (the loop
// running on a guest thread's fiber stack) gives 0: its depth is not known.
uint32_t stack_kb() {
  if (!s_stack_known) s_stack_known = plat_thread_stack_bounds(&s_stack_lo, &s_stack_hi);
  uintptr_t here = (uintptr_t)__builtin_frame_address(0);
  if (!s_stack_known || here < s_stack_lo || here >= s_stack_hi) return 0;
  return (uint32_t)((s_stack_hi - here) / 1024);
}

}  // namespace

void host_frame_diagnostics(uint64_t frame) {
  if (frame % kStackStride) return;
  StackSample s{frame, stack_kb()};
  s_stack_now = s;
  if (s.kb > s_stack_max_kb) s_stack_max_kb = s.kb;
  s_stack_ring[s_stack_count % kStackRing] = s;
  s_stack_count++;
}

void host_frame_diagnostics_end() {}

int stack_profile_json(char* buf, int capacity) {
  if (!buf || capacity <= 0) return 0;
  int pos = std::snprintf(buf, (size_t)capacity, "{\"now\":{\"f\":%llu,\"kb\":%u},\"max_kb\":%u,\"stride\":%d,"
                          "\"count\":%llu,\"samples\":[",
                          (unsigned long long)s_stack_now.frame, s_stack_now.kb, s_stack_max_kb, kStackStride,
                          (unsigned long long)s_stack_count);
  uint64_t held = s_stack_count < kStackRing ? s_stack_count : kStackRing;
  for (uint64_t i = s_stack_count - held; i < s_stack_count && pos < capacity; i++) {
    const StackSample& s = s_stack_ring[i % kStackRing];
    pos += std::snprintf(buf + pos, (size_t)(capacity - pos), "%s{\"f\":%llu,\"kb\":%u}",
                         i == s_stack_count - held ? "" : ",", (unsigned long long)s.frame, s.kb);
  }
  if (pos < capacity) pos += std::snprintf(buf + pos, (size_t)(capacity - pos), "]}");
  return pos < capacity ? pos : capacity - 1;
}
