// Services of the OpenGL renderer that the host calls. This build presents
// through the software path only, so they have inert bodies.
#pragma once

// The blend of presentation-only frame interpolation: 0 linear crossfade,
// 1 motion-adaptive, 2 hold.
void gl_renderer_set_interpolation_blend(int blend);
