#version 450
#extension GL_GOOGLE_include_directive : require
// Untextured flat primitives, one instance each, over the VRAM image.
#include "draw_vertex.glsl"
layout(location = 0) in uvec4 a_rec0;  // vertex 0, 1, 2, box min
layout(location = 1) in uvec2 a_rec1;  // box max, colour and flags
layout(location = 0) flat out uvec4 v_rec0;
layout(location = 1) flat out uvec2 v_rec1;
ivec2 unpack_xy(uint w) { return ivec2(int(w << 16) >> 16, int(w) >> 16); }
void main() {
  if (((a_rec1.y >> 16) & 3u) == 1u)
    gl_Position = box_corner(unpack_xy(a_rec0.w), unpack_xy(a_rec1.x));
  else
    gl_Position = triangle_corner(unpack_xy(a_rec0.x), unpack_xy(a_rec0.y), unpack_xy(a_rec0.z));
  v_rec0 = a_rec0;
  v_rec1 = a_rec1;
}
