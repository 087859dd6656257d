#version 450
#extension GL_GOOGLE_include_directive : require
// Flat triangles and flat rectangles: the colour as it is, never dithered.
#include "draw_common.glsl"
layout(location = 0) flat in uvec4 v_rec0;
layout(location = 1) flat in uvec2 v_rec1;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  uint flags = record_flags(v_rec1.y >> 16);
  if ((flags & kKindMask) != kKindRect &&
      !inside_triangle(unpack_xy(v_rec0.x), unpack_xy(v_rec0.y), unpack_xy(v_rec0.z), flags, p))
    discard;
  put_pixel(v_rec1.y & 0x7FFFu, true, flags);
}
