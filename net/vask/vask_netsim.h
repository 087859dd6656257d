// The link simulator: holds received datagrams back to imitate latency,
// jitter and loss on this side of a link.
//
// Switched on only by VASK_SIM_LATENCY_MS / VASK_SIM_LOSS_PCT (with
// VASK_SIM_JITTER_MS and VASK_SIM_SEED), read when a transport first
// receives after a start. A fixed table of 256 held datagrams of up to 1200
// bytes is scanned linearly; nothing is allocated per datagram. When the
// table is full a datagram goes through undelayed and is counted as
// overflow, so a run is never silently stalled. Times are
// vask_os_monotonic_ms. Every line it prints goes to standard error with the
// prefix "vask: ", flushed at once. It belongs to the thread that pumps the
// transport and takes no lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/vask/vask_platform.h"

constexpr uint32_t kVaskNetsimSlots = 256;
constexpr uint32_t kVaskNetsimMaxLatencyMs = 2000;
constexpr uint32_t kVaskNetsimMaxLossPct = 90;
constexpr uint64_t kVaskNetsimReportMs = 10000;
constexpr uint32_t kVaskNetsimDefaultSeed = 0x5EED1234u;

struct vask_netsim_slot {
  uint8_t data[1200];
  uint64_t length;
  uint64_t due_ms;
  vask_sockaddr_in source;  // zero when unknown
  int in_use;
};

struct vask_netsim {
  vask_netsim_slot slots[kVaskNetsimSlots];
  uint32_t latency_ms;
  uint32_t jitter_ms;  // never above latency_ms
  uint32_t loss_pct;   // 0..90
  uint32_t rng;        // xorshift32 state
  uint64_t next_report_ms;
  uint64_t held;
  uint64_t overflow;
  uint64_t dropped;
  uint32_t queue;
  uint32_t peak_queue;
};

// A simulator configured from the environment, or null when it stays off
// (both latency and loss 0, latency above 2000 ms, or no memory).
vask_netsim* vask_netsim_create();
// Prints the release line and frees it; null is ignored.
void vask_netsim_destroy(vask_netsim* sim);
// 1 when the datagram was taken (queued, or dropped as simulated loss), 0
// when the caller must deliver it now. source may be null.
int vask_netsim_hold(vask_netsim* sim, const uint8_t* data, size_t len, const vask_sockaddr_in* source);
// The length of the earliest datagram now due, copied out with its source
// (may be null), or 0.
size_t vask_netsim_due(vask_netsim* sim, uint8_t* buf, size_t size, vask_sockaddr_in* source);
// Prints the status line when 10 s have passed since the last one.
void vask_netsim_heartbeat(vask_netsim* sim);
