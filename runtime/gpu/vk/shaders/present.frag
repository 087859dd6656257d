#version 450
// The present pass: each window pixel of the picture's rectangle shows the
// first source pixel it covers (the top-left of its span), so a picture
// drawn at a scale and shown smaller keeps the samples that pack back to the
// console's words. The source wraps at its image's edges (a display that
// runs past the right or bottom of VRAM).
layout(set = 0, binding = 0) uniform sampler2D src;
layout(push_constant) uniform Push {
  ivec4 source;  // origin and size in source pixels
  ivec4 target;  // origin and size in window pixels
  ivec2 wrap;    // the source image's size
} pc;
// An overlay (the host's messages and menus) keeps its alpha for blending.
layout(constant_id = 0) const bool kOverlay = false;
layout(location = 0) out vec4 colour;
// (d * size) / target exactly, for the non-negative d of the rectangle: a
// float quotient set right by one step either way (integer division is
// slow on the CPU drivers).
ivec2 span_start(ivec2 d) {
  ivec2 n = d * pc.source.zw;
  ivec2 q = ivec2(vec2(n) / vec2(pc.target.zw));
  q += ivec2(greaterThanEqual((q + 1) * pc.target.zw, n + 1) == bvec2(false));
  q -= ivec2(greaterThan(q * pc.target.zw, n));
  return q;
}

void main() {
  ivec2 d = ivec2(gl_FragCoord.xy) - pc.target.xy;
  // The origin lies inside the source image and the span is no larger than
  // it, so one step back wraps.
  ivec2 p = pc.source.xy + span_start(d);
  p -= pc.wrap * ivec2(greaterThanEqual(p, pc.wrap));
  vec4 t = texelFetch(src, p, 0);
  colour = kOverlay ? t : vec4(t.rgb, 1.0);
}
