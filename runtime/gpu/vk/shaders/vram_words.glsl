// The 16-bit VRAM word and its RGBA8 form: 5-bit channels widened by
// repeating their top bits, the mask bit carried in alpha.
vec4 vram_word_to_rgba(uint w) {
  uvec3 c = uvec3(w & 31u, (w >> 5) & 31u, (w >> 10) & 31u);
  uvec3 e = (c << 3) | (c >> 2);
  return vec4(vec3(e) / 255.0, (w & 0x8000u) != 0u ? 1.0 : 0.0);
}

uint rgba_to_vram_word(vec4 p) {
  uvec3 e = uvec3(round(clamp(p.rgb, 0.0, 1.0) * 255.0)) >> 3;
  return e.r | (e.g << 5) | (e.b << 10) | (p.a >= 0.5 ? 0x8000u : 0u);
}

// The native VRAM position of a pixel p of the image at scale s: a shift at
// scales 1, 2 and 4 (integer division is slow on the CPU drivers).
ivec2 native_of_scale(ivec2 p, int s) { return s == 3 ? p / 3 : p >> (s >> 1); }
