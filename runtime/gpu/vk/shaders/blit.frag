#version 450
#extension GL_GOOGLE_include_directive : require
// Widens the raw 16-bit mirror into the VRAM image at the internal scale.
#include "vram_words.glsl"
layout(set = 0, binding = 0) uniform usampler2D raw;
layout(push_constant) uniform Push { int scale; } pc;
layout(location = 0) out vec4 colour;
void main() {
  // A shift at scales 1, 2 and 4 (integer division is slow on the CPU
  // drivers).
  ivec2 q = ivec2(gl_FragCoord.xy);
  ivec2 p = pc.scale == 3 ? q / 3 : q >> (pc.scale >> 1);
  colour = vram_word_to_rgba(texelFetch(raw, p, 0).r);
}
