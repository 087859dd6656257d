#version 450
#extension GL_GOOGLE_include_directive : require
// Packs the VRAM image back to 1x 16-bit words, two per 32-bit cell: the
// top-left sample of each scaled pixel.
#include "vram_words.glsl"
layout(local_size_x = 16, local_size_y = 16) in;
layout(set = 0, binding = 0) uniform sampler2D vram;
layout(set = 0, binding = 1, std430) writeonly buffer Words { uint words[]; };
// The region in word pairs and rows: origin and size.
layout(push_constant) uniform Push { int scale; int x0, y0, w, h; } pc;
void main() {
  ivec2 r = ivec2(gl_GlobalInvocationID.xy);
  if (r.x >= pc.w || r.y >= pc.h) return;
  ivec2 c = r + ivec2(pc.x0, pc.y0);  // x counts word pairs
  uint lo = rgba_to_vram_word(texelFetch(vram, ivec2(c.x * 2, c.y) * pc.scale, 0));
  uint hi = rgba_to_vram_word(texelFetch(vram, ivec2(c.x * 2 + 1, c.y) * pc.scale, 0));
  words[c.y * 512 + c.x] = lo | (hi << 16);
}
