// The console's pixel formulas in GLSL, one source for the GPU renderers:
// the 4x4 dither offsets, the cut of 8-bit channels to 5 bits, texel
// modulation, the four semi-transparency blends, the texture window and the
// index a 4- or 8-bit texel takes from its VRAM word. Colours are 15-bit
// VRAM words (bit 15 the mask/STP bit) and 8-bit channel triples.

// Offsets added to 8-bit channels before the cut, by (y & 3, x & 3):
//   -4  0 -3  1
//    2 -2  3 -1
//   -3  1 -4  0
//    3 -1  2 -2
// kept plus 4 in the nibbles of two words (rows 0-1, rows 2-3), as a
// table indexed at every pixel is slow on the CPU drivers.
int psx_dither_offset(ivec2 p) {
  uint rows = (p.y & 2) != 0 ? 0x26374051u : 0x37265140u;
  uint nibble = uint((p.y & 1) * 4 + (p.x & 3)) * 4u;
  return int((rows >> nibble) & 15u) - 4;
}

// 8-bit channels (after the dither offset) saturated and cut to a 15-bit word.
uint psx_pack8(ivec3 c, int offset) {
  uvec3 k = uvec3(clamp(c + ivec3(offset), ivec3(0), ivec3(255))) >> 3u;
  return k.r | (k.g << 5u) | (k.b << 10u);
}

// texel * colour / 128 per channel (0x80 neutral), keeping the texel's bit 15.
uint psx_modulate(uint texel, ivec3 c, int offset) {
  ivec3 t = ivec3(int(texel & 31u), int((texel >> 5u) & 31u), int((texel >> 10u) & 31u));
  return psx_pack8((t * c) >> 4, offset) | (texel & 0x8000u);
}

// A front pixel blended over the back one: mode 0 half each, 1 add,
// 2 subtract, 3 add a quarter; 5-bit channels, saturated, bit 15 clear.
uint psx_blend(uint back, uint front, int mode) {
  ivec3 b = ivec3(int(back & 31u), int((back >> 5u) & 31u), int((back >> 10u) & 31u));
  ivec3 f = ivec3(int(front & 31u), int((front >> 5u) & 31u), int((front >> 10u) & 31u));
  ivec3 r;
  if (mode == 0) r = (b + f) >> 1;
  else if (mode == 1) r = b + f;
  else if (mode == 2) r = b - f;
  else r = b + (f >> 2);
  uvec3 k = uvec3(clamp(r, ivec3(0), ivec3(31)));
  return k.r | (k.g << 5u) | (k.b << 10u);
}

// Page coordinates through the texture window (mask and offset in 8-texel
// steps: bits 0-4 mask x, 5-9 mask y, 10-14 offset x, 15-19 offset y).
ivec2 psx_window(ivec2 uv, int window) {
  int mx = window & 31, my = (window >> 5) & 31;
  int ox = (window >> 10) & 31, oy = (window >> 15) & 31;
  int u = uv.x & 255, v = uv.y & 255;
  u = (u & ~(mx * 8)) | ((ox & mx) * 8);
  v = (v & ~(my * 8)) | ((oy & my) * 8);
  return ivec2(u, v);
}

// The VRAM word column of texel u in a page of depth 0 (4-bit), 1 (8-bit)
// or 2 (15-bit), and the CLUT index a 4- or 8-bit texel takes from its word.
int psx_texel_column(int u, int depth) { return u >> (2 - depth); }
uint psx_texel_index(uint word, int u, int depth) {
  int sh = 2 - depth;
  int bits = 16 >> sh;
  return (word >> uint((u & ((1 << sh) - 1)) * bits)) & ((1u << uint(bits)) - 1u);
}
