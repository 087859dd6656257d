#version 450
// Triangles with stepped attributes (Gouraud, textured), rectangles with
// texels and lines, one instance each: a quad over the primitive's box.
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
ivec2 unpack_xy(uint w) { return ivec2(int(w << 16) >> 16, int(w) >> 16); }
void main() {
  ivec2 a = unpack_xy(a_rec0.x), b = unpack_xy(a_rec0.y), c = unpack_xy(a_rec0.z);
  uint kind = a_rec0.w & 3u;
  ivec2 lo, hi;
  if (kind == 1u) {  // rectangle: origin and size
    lo = a;
    hi = a + b;
  } else if (kind == 2u) {  // line: both end points
    lo = min(a, b);
    hi = max(a, b) + 1;
  } else {
    lo = min(a, min(b, c));
    hi = max(a, max(b, c)) + 1;
  }
  vec2 p = vec2((gl_VertexIndex & 1) != 0 ? hi.x : lo.x, (gl_VertexIndex & 2) != 0 ? hi.y : lo.y);
  gl_Position = vec4(p.x / 512.0 - 1.0, p.y / 256.0 - 1.0, 0.0, 1.0);
  v_rec0 = a_rec0;
  v_rec1 = a_rec1;
  v_rec2 = a_rec2;
  v_rec3 = a_rec3;
  v_rec4 = a_rec4;
}
