#version 450
#extension GL_GOOGLE_include_directive : require
// Widens the raw 16-bit mirror into the VRAM image at the internal scale.
#include "vram_words.glsl"
layout(set = 0, binding = 0) uniform usampler2D raw;
layout(push_constant) uniform Push { int scale; } pc;
layout(location = 0) out vec4 colour;
void main() {
  colour = vram_word_to_rgba(texelFetch(raw, native_of_scale(ivec2(gl_FragCoord.xy), pc.scale), 0).r);
}
