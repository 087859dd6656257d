// Where the drawing pipelines' four vertices of an instance go. A triangle
// is drawn as itself, grown by 1/32 native pixel on every side (scaled
// about its incentre) and moved half an image pixel, so that the rasterised
// samples are the fragment program's own sample points and every pixel the
// console covers is inside; the fragment program then decides each pixel
// exactly. A rectangle, a line and a sliver too thin to grow that way are
// drawn as the quad of their box (native pixels lo to hi, inclusive).
layout(push_constant) uniform Push { int scale; } pc;

vec4 clip_of(vec2 p) { return vec4(p.x / 512.0 - 1.0, p.y / 256.0 - 1.0, 0.0, 1.0); }

vec4 box_corner(ivec2 lo, ivec2 hi) {
  hi += 1;
  return clip_of(vec2((gl_VertexIndex & 1) != 0 ? hi.x : lo.x, (gl_VertexIndex & 2) != 0 ? hi.y : lo.y));
}

vec4 triangle_corner(ivec2 a, ivec2 b, ivec2 c) {
  vec2 A = vec2(a), B = vec2(b), C = vec2(c);
  float la = length(B - C), lb = length(C - A), lc = length(A - B);
  float per = la + lb + lc;
  float twice_area = abs((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x));
  float grow = 1.0 + (1.0 / 32.0) * per / max(twice_area, 1e-6);
  if (grow > 8.0) return box_corner(min(a, min(b, c)), max(a, max(b, c)));
  vec2 centre = (la * A + lb * B + lc * C) / per;
  int i = min(gl_VertexIndex, 2);  // the fourth vertex repeats the third
  vec2 v = i == 0 ? A : i == 1 ? B : C;
  return clip_of(centre + (v - centre) * grow + 0.5 / float(pc.scale));
}
