#version 450
// Untextured flat primitives, one instance each: a quad over the record's
// box (native pixels, inclusive) in the VRAM image.
layout(location = 0) in uvec4 a_rec0;  // vertex 0, 1, 2, box min
layout(location = 1) in uvec2 a_rec1;  // box max, colour and flags
layout(location = 0) flat out uvec4 v_rec0;
layout(location = 1) flat out uvec2 v_rec1;
ivec2 unpack_xy(uint w) { return ivec2(int(w << 16) >> 16, int(w) >> 16); }
void main() {
  ivec2 lo = unpack_xy(a_rec0.w), hi = unpack_xy(a_rec1.x) + 1;
  vec2 p = vec2((gl_VertexIndex & 1) != 0 ? hi.x : lo.x, (gl_VertexIndex & 2) != 0 ? hi.y : lo.y);
  gl_Position = vec4(p.x / 512.0 - 1.0, p.y / 256.0 - 1.0, 0.0, 1.0);
  v_rec0 = a_rec0;
  v_rec1 = a_rec1;
}
