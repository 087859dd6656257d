// The executor is not part of this build (see gl_rth_exec.h).
#include "runtime/gpu/gl/gl_rth_exec.h"

void rth_present_payload(uint16_t, const void*) {}
