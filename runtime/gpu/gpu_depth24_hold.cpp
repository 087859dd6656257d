// The GPU core does not stage 24-bit scan-out yet, so nothing is ever held.
#include "runtime/gpu/gpu_depth24_hold.h"

int gpu_depth24_present_hold_tick() { return 0; }
