// A stereo bridge for tests that stands in for runtime/xr/psx_openxr.cpp at
// link time (the program linking it gets no OpenXR bridge of its own): its
// status block is the test's to set, and every call is recorded.
#pragma once
#include <cstdint>

#include "runtime/xr/psx_openxr.h"

struct FakeOpenXR {
  PSXOpenXRStats stats;
  int session;  // psx_openxr_session_active's answer
  int answer;   // what enable, quad, surface, begin, view, input, hands and end answer
  int enable_calls, enable_arg;
  int quad_calls;
  double quad[3];
  int surface_calls;
  int begin_calls, begin_w, begin_h;
  double begin_units;
  int view_calls, input_calls, hands_calls, recenter_calls;
  int end_calls, end_submit;
  PsxOpenXRCopyFn end_copy;
  int metadata_calls;
  uint64_t metadata_pair, metadata_cycle;
};
extern FakeOpenXR g_fake_xr;
// Back to a bridge that is compiled in, not enabled, answers 1 and has
// recorded nothing.
void fake_openxr_reset();
