// Native-wide surfaces are not part of this build (see gl_wide.h).
#include "runtime/gpu/gl/gl_wide.h"

int wide_target_current() { return 0; }
int wide_backdrop_gate(const float*, int) { return 0; }
void wide_stencil_settle() {}
void wide_redraw_batch(int, int, int, int) {}
