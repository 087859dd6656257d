#version 450
#extension GL_GOOGLE_include_directive : require
// Gouraud and textured triangles, textured rectangles and lines, with the
// console's integer stepping at every sample. Texels and CLUTs come from
// the raw 16-bit mirror of VRAM.
#include "draw_common.glsl"
layout(set = 0, binding = 1) uniform usampler2D raw;
layout(location = 0) flat in uvec4 v_rec0;  // vertex 0, 1, 2, flags
layout(location = 1) flat in uvec4 v_rec1;  // texture, window, colour 0, uv 0
layout(location = 2) flat in uvec4 v_rec2;  // red and green gradients
layout(location = 3) flat in uvec4 v_rec3;  // blue and u gradients
layout(location = 4) flat in uvec3 v_rec4;  // v gradients, colour 1

uint word_at(ivec2 p) { return texelFetch(raw, ivec2(p.x & 1023, p.y & 511), 0).r; }

// A primitive that samples VRAM drawn since the raw mirror's last refresh
// takes its texels from a copy of what it samples, made when it was queued
// (pipelines built with kSnapshot). The copy's header sits at the record's
// uv bits 16-31 in steps of 16 words; the vertex program passes it on: the
// page's rectangle (x, y, width, height), its first word, and the CLUT's x,
// width and first word (counted in the 16-bit texels of both frame slots'
// snapshots). Positions outside a rectangle take its edge.
layout(constant_id = 4) const bool kSnapshot = false;
layout(set = 0, binding = 3) uniform usamplerBuffer snap_words;
layout(location = 5) flat in uvec4 v_snap0;
layout(location = 6) flat in uvec4 v_snap1;

uint snap_word(uint i) { return texelFetch(snap_words, int(i)).r; }

uint page_word(ivec2 p) {
  if (!kSnapshot) return word_at(p);
  ivec2 q = clamp(ivec2(p.x & 1023, p.y & 511) - ivec2(v_snap0.xy), ivec2(0), ivec2(v_snap0.zw) - 1);
  return snap_word(v_snap1.x + uint(q.y) * v_snap0.z + uint(q.x));
}

uint clut_word(ivec2 p) {
  if (!kSnapshot) return word_at(p);
  int q = clamp((p.x & 1023) - int(v_snap1.y), 0, int(v_snap1.z) - 1);
  return snap_word(v_snap1.w + uint(q));
}

// The texel at page coordinates uv (window applied).
uint texel(ivec2 uv) {
  uint t = v_rec1.x;
  int depth = int((v_rec0.w >> 16) & 3u);
  ivec2 page = ivec2(int((t >> 19) & 15u) * 64, int((t >> 23) & 1u) * 256);
  ivec2 clut = ivec2(int(t & 1023u), int((t >> 10) & 511u));
  uv = psx_window(uv, int(v_rec1.y));
  uint w = page_word(page + ivec2(psx_texel_column(uv.x, depth), uv.y));
  if (depth >= 2) return w;
  return clut_word(clut + ivec2(int(psx_texel_index(w, uv.x, depth)), 0));
}

ivec3 rgb_of(uint c) { return ivec3(int(c & 255u), int((c >> 8) & 255u), int((c >> 16) & 255u)); }

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 n = native_of(p);  // the native pixel
  uint flags = record_flags(v_rec0.w);
  uint kind = flags & kKindMask;
  ivec2 a = unpack_xy(v_rec0.x), b = unpack_xy(v_rec0.y);
  int offset = (flags & kDither) != 0u ? psx_dither_offset(n) : 0;
  ivec3 c = rgb_of(v_rec1.z);
  if (kind == kKindLine) {
    // Step k of the line's n steps (both end points included).
    int steps = int(v_rec0.z), dx = b.x - a.x, dy = b.y - a.y, k;
    if (abs(dx) >= abs(dy)) {
      k = dx < 0 ? a.x - n.x : n.x - a.x;
      if (k < 0 || k > steps) discard;
      int y = steps == 0 ? a.y : floor_div(2 * a.y * steps + 2 * dy * k + steps, 2 * steps);
      if (n.y != y) discard;
    } else {
      k = dy < 0 ? a.y - n.y : n.y - a.y;
      if (k < 0 || k > steps) discard;
      int x = -floor_div(-(2 * a.x * steps + 2 * dx * k - steps), 2 * steps);
      if (n.x != x) discard;
    }
    if ((flags & kShaded) != 0u && steps > 0) {
      // The software rasteriser's fixed point: 12 fraction bits, a half-unit
      // bias, the step truncated toward zero (the sum is never negative).
      ivec3 c1 = rgb_of(v_rec4.z);
      ivec3 step_ = sign(c1 - c) * ((abs(c1 - c) << 12) / steps);
      c = ((c << 12) + 2048 + k * step_) >> 12;
    }
    put_pixel(psx_pack8(c, offset), true, flags);
    return;
  }
  ivec2 uv0 = ivec2(int(v_rec1.w & 255u), int((v_rec1.w >> 8) & 255u));
  if (kind == kKindRect) {
    // Texels in steps of one native pixel; flipped: u0 + 1 - k, v0 - j.
    ivec2 k = n - a;
    ivec2 uv = ivec2((flags & kFlipX) != 0u ? uv0.x + 1 - k.x : uv0.x + k.x,
                     (flags & kFlipY) != 0u ? uv0.y - k.y : uv0.y + k.y);
    uint t = texel(uv);
    if (t == 0u) discard;
    put_pixel((flags & kRaw) != 0u ? t : psx_modulate(t, c, 0), (t & 0x8000u) != 0u, flags);
    return;
  }
  if (!inside_triangle(a, b, unpack_xy(v_rec0.z), flags, p)) discard;
  if ((flags & kShaded) != 0u)
    c = ivec3(step_attribute(c.r, int(v_rec2.x), int(v_rec2.y), a, p),
              step_attribute(c.g, int(v_rec2.z), int(v_rec2.w), a, p),
              step_attribute(c.b, int(v_rec3.x), int(v_rec3.y), a, p));
  if ((flags & kTextured) == 0u) {
    put_pixel(psx_pack8(c, offset), true, flags);
    return;
  }
  ivec2 uv = ivec2(step_attribute(uv0.x, int(v_rec3.z), int(v_rec3.w), a, p),
                   step_attribute(uv0.y, int(v_rec4.x), int(v_rec4.y), a, p));
  uint t = texel(uv);
  if (t == 0u) discard;
  put_pixel((flags & kRaw) != 0u ? t : psx_modulate(t, c, offset), (t & 0x8000u) != 0u, flags);
}
