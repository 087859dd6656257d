// Freeze heartbeat: a thread that samples the emulation's progress every
// 100 ms into a 64-sample ring, replaces psx_freeze_heartbeat.json each tick,
// classifies a stuck guest into a wedge kind and, under a throttling policy,
// writes at most two automatic freeze dumps with the trace rings, main-thread
// stack samples and the CPU state. The fatal halt writes one dump of kind
// "fatal". The debug command freeze_check gives the same diagnostics.
#pragma once
#include <cstdint>

enum FreezeWedgeKind : int {
  kWedgeNone = 0,
  kWedgeHardFreeze = 1,
  kWedgeReentryStorm = 2,
  kWedgeSlowFrames = 3,
  kWedgeFatal = 4,
  kWedgeSpinFreeze = 5,
};
// "hard_freeze", "reentry_storm", ...; "none" for 0, "unknown" for others.
const char* freeze_wedge_kind_name(int kind);

// One heartbeat sample.
struct FreezeHbSample {
  uint64_t frame, cycle, exc_reentry, dirty_insns;
  uint32_t cur_fn, store_pc, i_stat;
  uint16_t sio_stat, sio_ctrl;
  uint8_t in_exc, mc_max;
  int64_t wall;  // seconds
  uint64_t tcp_ms;
  uint16_t t1_count;
  uint64_t t1_irq_fired;
  uint64_t gcp_total;  // guest-cycle-profile samples taken so far
};

// The classification of the newest kFreezeClassifyWindow samples (oldest
// first). The probes are asked only when the first pass says spin freeze:
// the count of distinct guest functions the cycle profile sampled between
// two of its totals, and whether the MDEC decoded within that many frames.
constexpr int kFreezeClassifyWindow = 20;
struct FreezeClassifyProbes {
  int (*fn_diversity)(uint64_t gcp_lo, uint64_t gcp_hi, void* ctx);
  int (*mdec_active)(uint32_t frames, void* ctx);
  void* ctx;
};
int freeze_wedge_classify(const FreezeHbSample* window, int n, const FreezeClassifyProbes* probes);
// Distinct guest functions among the cycle profile's samples [gcp_lo,
// gcp_hi) that were not taken inside an exception (counting stops past 8).
int freeze_window_fn_diversity(uint64_t gcp_lo, uint64_t gcp_hi);

// Dump throttling: one episode per stuck stretch, one granted dump per
// class (hard freezes, the other kinds) for the whole run, a class given up
// after its third failed dump.
struct FreezeDumpPolicy {
  int32_t dumps_written, dumps_failed, suppressed, quiet_ticks, episode_kind, pending_kind, other_failures,
      hard_failures, other_latch, hard_latch, episode_active;
};
constexpr int kFreezeAutoDumpLimit = 2;
constexpr int kFreezeQuietTicksToEnd = 20;
// The kind granted a dump now (0 when none). Ignored after a fatal event.
int freeze_dump_policy_observe(FreezeDumpPolicy* p, int kind, int fatal_set);
void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int kind, int ok);

// Once: records the main thread (the caller) for stack captures and starts
// the heartbeat thread, which ends at exit (freeing what it holds). backend
// names the dumps ("psx-runtime" by default, at most 31 characters).
void freeze_heartbeat_start(const char* backend);
// Pause loops set it while they hold the guest: the ring empties and no
// freeze is classified.
void freeze_heartbeat_set_paused(int flag);
// Once per run: a dump of kind fatal.
void freeze_heartbeat_fatal_dump(const char* reason);

// Tests and bench: one tick on the calling thread (the thread need not be
// started), the ring's retained count, the last granted kind, the policy,
// and a dump written now (1 written, 0 failed).
void freeze_heartbeat_tick();
int freeze_heartbeat_ring_count();
int freeze_heartbeat_last_kind();
FreezeDumpPolicy freeze_heartbeat_policy();
int freeze_dump_write(int kind);
// Tests: clears the ring, the policy and the dump sequence.
void freeze_heartbeat_reset_for_test();
