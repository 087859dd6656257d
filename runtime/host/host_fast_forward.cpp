// Inert fast forward (see host_fast_forward.h).
#include "runtime/host/host_fast_forward.h"

void fast_forward_toggle_flip() {}
double manual_fast_forward_multiplier() { return 1.0; }
int psx_presentation_fast_forward() { return 0; }
int load_turbo_vblank() { return 0; }
int fmv_skip_vblank() { return 0; }
int fast_forward_hold_vblank() { return 0; }
void presentation_fast_forward_update(int, int) {}
int fast_forward_present_skip(int, int*) { return 0; }
int load_turbo_present_skip(int, int*) { return 0; }
int fmv_skip_present_skip(int) { return 0; }
