// Inert OpenGL renderer services (see gl_renderer.h).
#include "runtime/gpu/gl/gl_renderer.h"

void gl_renderer_set_interpolation_blend(int) {}
