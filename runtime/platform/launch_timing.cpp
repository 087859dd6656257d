// The launch timing ring and its scopes. See launch_timing.h.
//
// The ring is a fixed array written round by sequence number: record n
// lives in slot n % capacity, so the newest 256 are always held and nothing
// is allocated after start-up. The scope ids come from an atomic counter, so
// making a scope takes no lock; only writing its record does.
#include "runtime/platform/launch_timing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

namespace TolvaneV4 {

namespace {

struct Ring {
  std::mutex lock;
  HostLaunchTimingRecord slots[kHostLaunchTimingCapacity];
  uint64_t total = 0;
};

// Built on first use: scopes may open from static initialisers or threads
// that start before main's locals exist.
Ring& ring() {
  static Ring r;
  return r;
}

std::atomic<uint64_t> s_next_scope_id{1};
// The innermost open scope of this thread (0: none).
thread_local uint64_t t_open_scope = 0;

uint64_t steady_ns() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Copies at most 63 bytes of text; true when it had to cut.
bool put_label(char (&out)[kHostLaunchTimingLabelBytes], const std::string& text) {
  const size_t n = std::min(text.size(), kHostLaunchTimingLabelBytes - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n < text.size();
}

}  // namespace

HostLaunchTimingScope::HostLaunchTimingScope(int32_t stage, const std::string& package, const std::string& feature) {
  record_.scope_id = s_next_scope_id.fetch_add(1, std::memory_order_relaxed);
  record_.parent_id = t_open_scope;
  record_.stage = stage;
  const bool cut_package = put_label(record_.package, package);
  const bool cut_feature = put_label(record_.feature, feature);
  record_.labels_truncated = cut_package || cut_feature;
  t_open_scope = record_.scope_id;
  start_ns_ = steady_ns();
  record_.start_us = start_ns_ / 1000u;
}

HostLaunchTimingScope::~HostLaunchTimingScope() {
  record_.duration_us = (steady_ns() - start_ns_) / 1000u;
  // Scopes close in the reverse order they opened on a thread, so the
  // parent is the one open again.
  t_open_scope = record_.parent_id;
  Ring& r = ring();
  std::lock_guard<std::mutex> hold(r.lock);
  record_.seq = r.total;
  r.slots[r.total % kHostLaunchTimingCapacity] = record_;
  r.total++;
}

}  // namespace TolvaneV4

size_t host_launch_timing_snapshot(TolvaneV4::HostLaunchTimingRecord* records, size_t max, size_t* capacity,
                                   uint64_t* total) {
  using TolvaneV4::kHostLaunchTimingCapacity;
  TolvaneV4::Ring& r = TolvaneV4::ring();
  std::lock_guard<std::mutex> hold(r.lock);
  if (capacity) *capacity = kHostLaunchTimingCapacity;
  if (total) *total = r.total;
  const uint64_t held = std::min<uint64_t>(r.total, kHostLaunchTimingCapacity);
  const size_t n = records ? size_t(std::min<uint64_t>(held, max)) : 0;
  for (size_t i = 0; i < n; i++) records[i] = r.slots[(r.total - n + i) % kHostLaunchTimingCapacity];
  return n;
}
