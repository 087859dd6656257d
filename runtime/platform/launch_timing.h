// Launch timings: how long the stages of a launch took (the start-up
// overlay worker, the wait for it before the session, each media preparer
// call), kept in one process-wide ring of the last 256 records that the
// debug server reads (host_launch_timings).
//
// A stage is timed by a scope object: it takes its start time when it is
// made and writes one record when it is destroyed, successful or not; a
// stage counts as ok only when complete() was called before. Scopes nest
// per thread: a scope made while another one is open on the same thread
// names it as its parent, so nested durations overlap their parent's.
// Scopes open on any thread; one mutex guards the ring, held only to copy
// one record in or the records out.
//
// Times are microseconds of the monotonic clock (std::chrono::steady_clock),
// the "steady_us" clock of the debug reply. A scope must not live in a
// frame that a long jump leaves: its record would never be written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace TolvaneV4 {

constexpr size_t kHostLaunchTimingCapacity = 256;  // records
constexpr size_t kHostLaunchTimingLabelBytes = 64;  // 63 bytes of a label and its terminator

// Stage numbers of the launch.
constexpr int32_t kHostLaunchStagePrepareMedia = 5;   // one media preparer call
constexpr int32_t kHostLaunchStageOverlayWorker = 11; // the start-up overlay worker's run
constexpr int32_t kHostLaunchStageOverlayJoin = 12;   // the wait for it before the session

struct HostLaunchTimingRecord {
  uint64_t seq = 0;        // 0 for the first record ever written, counting up
  uint64_t scope_id = 0;   // 1 for the first scope made, counting up
  uint64_t parent_id = 0;  // the enclosing scope on its thread; 0 without one
  int32_t stage = 0;
  uint64_t start_us = 0;
  uint64_t duration_us = 0;
  bool ok = false;
  char package[kHostLaunchTimingLabelBytes] = {};
  char feature[kHostLaunchTimingLabelBytes] = {};
  bool labels_truncated = false;  // a label was longer than 63 bytes and was cut
};

class HostLaunchTimingScope {
 public:
  explicit HostLaunchTimingScope(int32_t stage, const std::string& package = std::string(),
                                 const std::string& feature = std::string());
  ~HostLaunchTimingScope();
  HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
  HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;

  // The stage finished normally; without this call its record says ok false.
  void complete() { record_.ok = true; }

 private:
  HostLaunchTimingRecord record_;
  uint64_t start_ns_ = 0;
};

}  // namespace TolvaneV4

// Copies the newest records, at most max, oldest first, into records (may be
// null when max is 0) and returns how many. *capacity gets the ring's size
// and *total the number of records ever written (each may be null).
size_t host_launch_timing_snapshot(TolvaneV4::HostLaunchTimingRecord* records, size_t max, size_t* capacity,
                                   uint64_t* total);
