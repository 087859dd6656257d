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
void main() {
  ivec2 d = ivec2(gl_FragCoord.xy) - pc.target.xy;
  ivec2 p = pc.source.xy + (d * pc.source.zw) / pc.target.zw;
  vec4 t = texelFetch(src, ivec2(p.x % pc.wrap.x, p.y % pc.wrap.y), 0);
  colour = kOverlay ? t : vec4(t.rgb, 1.0);
}
