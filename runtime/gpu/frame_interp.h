// Presentation-only frame interpolation arithmetic: the schedule turns one
// source interval (guest frame to guest frame) into present deadlines at the
// host's present rate, each with a blend phase, keeping one even grid from
// interval to interval; the flip tracker tells at each guest VBlank whether a
// new guest frame is shown, learns how many VBlanks a frame lasts (1 to 4)
// and gives the window of blend phase this VBlank covers. Plain records
// owned by the renderer; no locks, allocation or I/O. Times are host
// performance-counter ticks.
#pragma once
#include <cstdint>

struct FrameInterpolationSchedule {
  double next_source_time;   // end of the current interval; 0 = no history
  double next_present_time;  // 0 = none
  double interval_start;     // phase 0
  double interval_end;       // phase 1
  double present_interval;   // ticks between presents; 0 or less = inactive
  double phase_from, phase_to;
};

struct FrameFlipTracker {
  uint32_t age;      // VBlanks since the last new frame (that VBlank counts 1); 0 only after a reset
  uint32_t cadence;  // VBlanks per guest frame, 1..4
  uint32_t flips;
};

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                       double source_rate, double target_rate);
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                             double source_rate, double target_rate, double phase_from,
                                             double phase_to);
int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* present_time,
                                      float* phase);
int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, double limit,
                                     uint64_t* present_time);
void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s);
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);

void frame_flip_tracker_reset(FrameFlipTracker* t);
int frame_flip_is_new_frame(int geometry_changed, int no_previous_capture, int guest_flipped, int32_t origin_x,
                            int32_t origin_y, int32_t prev_origin_x, int32_t prev_origin_y);
uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int new_frame, double* phase_from, double* phase_to);
