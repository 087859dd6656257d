// Video timing words. Starts as NTSC; only psx_video_timing_set_pal changes it,
// and every real change bumps the generation so pacing can notice it.
#include "runtime/core/psx_video_timing.h"

#include "runtime/core/device_table.h"
#include "runtime/core/psx_cycles.h"

constexpr uint32_t kLineCyclesNtsc = 2146;
constexpr uint32_t kLineCyclesPal = 2157;
constexpr uint32_t kLinesPerFrameNtsc = 263;
constexpr uint32_t kLinesPerFramePal = 314;

uint32_t g_psx_vblank_cycles = kFrameCyclesNtsc;
uint32_t g_psx_hblank_cycles = kLineCyclesNtsc;
uint32_t g_psx_lines_per_frame = kLinesPerFrameNtsc;

static int s_pal;
static uint32_t s_generation;

int psx_video_timing_set_pal(int pal) {
  int want = pal != 0;
  if (want == s_pal) return 0;
  // Lagging counters are stepped at the old rates before the rates change.
  psx_devices_catch_up();
  s_pal = want;
  s_generation++;
  g_psx_vblank_cycles = want ? kFrameCyclesPal : kFrameCyclesNtsc;
  g_psx_hblank_cycles = want ? kLineCyclesPal : kLineCyclesNtsc;
  g_psx_lines_per_frame = want ? kLinesPerFramePal : kLinesPerFrameNtsc;
  psx_devices_state_changed();
  return 1;
}

int psx_video_timing_is_pal() { return s_pal; }
uint32_t psx_video_timing_generation() { return s_generation; }
