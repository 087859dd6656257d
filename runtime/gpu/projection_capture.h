// Projection capture and replay: every perspective transform (RTPS, RTPT) of
// a normally running guest frame is recorded with its inputs and its
// rotation and translation, paired at the frame's end with the matching
// transform of the frame before, and during a later render pass each
// recurring transform gets, for that one command, a matrix blended between
// the two frames, so that the re-run drawing lands in between. The GTE calls
// the hook through g_psx_projection_command; one history owns it at a time.
// Guest thread only.
#pragma once
#include <cstdint>

#include "runtime/gpu/motion_set.h"

struct CPUState;

constexpr uint32_t kProjectionMaxCapacity = 262144;

struct Projection {
  uint64_t key;  // hash of caller, command and vertex inputs
  uint32_t v0[2];   // VXY0, VZ0 (zero-extended)
  uint32_t v12[4];  // VXY1, VZ1, VXY2, VZ2 for RTPT; zero for RTPS
  uint32_t caller;  // return-address register & 0x1FFFFFFF
  uint32_t command;
  PsxGuestMatrix current;
  PsxGuestMatrix previous;  // the paired matrix of the frame before
  uint8_t paired;
};

struct ProjectionStats {
  uint32_t captured, paired, moving, unmatched, rejected, dropped, replaced;
};

struct ProjectionHistory;

ProjectionHistory* psx_projection_create(uint32_t capacity);
void psx_projection_destroy(ProjectionHistory* h);
void psx_projection_invalidate(ProjectionHistory* h);
// Invalidates every history and clears the hook (save-state load, mod activation).
void psx_projection_reset_session();
void psx_projection_capture_begin(ProjectionHistory* h);
void psx_projection_capture_end(ProjectionHistory* h, int32_t frame_distance, double max_distance_per_frame);
// Only during a render pass; phase 65536 = 1.0 (larger values count as 1.0).
void psx_projection_replay_begin(ProjectionHistory* h, uint32_t phase);
void psx_projection_replay_end(ProjectionHistory* h);
void psx_projection_stats(const ProjectionHistory* h, ProjectionStats* out);
// The hook itself: 1 when it replaced control words 0-7 for this command.
int psx_projection_command(CPUState* ctx, uint32_t command, int charge_latency);
