// High-resolution tile windows are not part of this build (see gl_hires.h).
#include "runtime/gpu/gl/gl_hires.h"

int hq_window_path() { return 0; }
int hq_pending() { return 0; }
void hq_drain() {}
void hq_queue_batch(int, int) {}
void hq_fill_segment(int, int, int, int, const float*) {}
