#version 450
#extension GL_GOOGLE_include_directive : require
// Triangles with stepped attributes (Gouraud, textured), rectangles with
// texels and lines, one instance each, over the VRAM image.
#include "draw_vertex.glsl"
layout(location = 0) in uvec4 a_rec0;
layout(location = 1) in uvec4 a_rec1;
layout(location = 2) in uvec4 a_rec2;
layout(location = 3) in uvec4 a_rec3;
layout(location = 4) in uvec3 a_rec4;
layout(location = 0) flat out uvec4 v_rec0;
layout(location = 1) flat out uvec4 v_rec1;
layout(location = 2) flat out uvec4 v_rec2;
layout(location = 3) flat out uvec4 v_rec3;
layout(location = 4) flat out uvec3 v_rec4;
// The texture snapshot's header (see tex.frag), read once per vertex.
layout(constant_id = 4) const bool kSnapshot = false;
layout(std430, set = 0, binding = 2) readonly buffer Snapshots { uint snap[]; };
layout(location = 5) flat out uvec4 v_snap0;
layout(location = 6) flat out uvec4 v_snap1;
ivec2 unpack_xy(uint w) { return ivec2(int(w << 16) >> 16, int(w) >> 16); }
void main() {
  ivec2 a = unpack_xy(a_rec0.x), b = unpack_xy(a_rec0.y), c = unpack_xy(a_rec0.z);
  uint kind = a_rec0.w & 3u;
  if (kind == 1u)  // rectangle: origin and size
    gl_Position = box_corner(a, a + b - 1);
  else if (kind == 2u)  // line: both end points
    gl_Position = box_corner(min(a, b), max(a, b));
  else
    gl_Position = triangle_corner(a, b, c);
  v_rec0 = a_rec0;
  v_rec1 = a_rec1;
  v_rec2 = a_rec2;
  v_rec3 = a_rec3;
  v_rec4 = a_rec4;
  v_snap0 = v_snap1 = uvec4(0u);
  if (kSnapshot) {
    uint h = (a_rec1.w >> 16) * 16u;
    v_snap0 = uvec4(snap[h], snap[h + 1u], snap[h + 2u], snap[h + 3u]);
    v_snap1 = uvec4(snap[h + 4u], snap[h + 5u], snap[h + 6u], snap[h + 7u]);
  }
}
