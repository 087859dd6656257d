// What the drawing pipelines share: the record's packed fields, the
// console's integer edge test and attribute stepping at a sample of the
// scaled image, and the write of a finished pixel over the destination
// (mask check, blend, mask bit). A sample sits at native position
// (scaled pixel) / scale, so the top-left sample of every native pixel is
// that pixel's console sample and the image packs back to the exact 1x words.
#include "psx_formulas.glsl"
#include "vram_words.glsl"

layout(input_attachment_index = 0, set = 0, binding = 0) uniform subpassInput dest;
layout(push_constant) uniform Push { int scale; } pc;  // shared with the vertex stage
layout(location = 0) out vec4 colour;

// Flag bits of a record.
const uint kKindMask = 3u, kKindRect = 1u, kKindLine = 2u;
const uint kSemiOn = 1u << 5, kMaskSet = 1u << 8, kMaskCheck = 1u << 9;
const uint kTextured = 1u << 10, kShaded = 1u << 11, kRaw = 1u << 12, kDither = 1u << 13;
const uint kFlipX = 1u << 14, kFlipY = 1u << 15;

// A pipeline built for one kind of record fixes the record's kind, shading
// and texturing bits and the scale, so that its program keeps only that
// record's path (the CPU drivers run every branch a block of pixels takes).
// Unfixed, they come from the record and the push constant.
layout(constant_id = 1) const bool kFixed = false;
layout(constant_id = 2) const uint kFixedFlags = 0u;
layout(constant_id = 3) const int kFixedScale = 0;
const uint kFixedMask = kKindMask | kTextured | kShaded;
uint record_flags(uint f) { return kFixed ? (f & ~kFixedMask) | kFixedFlags : f; }
int draw_scale() { return kFixedScale != 0 ? kFixedScale : pc.scale; }

ivec2 unpack_xy(uint w) { return ivec2(int(w << 16) >> 16, int(w) >> 16); }

int floor_div(int v, int d) { return v >= 0 ? v / d : -((d - 1 - v) / d); }

// p / scale for the non-negative positions of the image (a shift at scales
// 1, 2 and 4: integer division is slow on the CPU drivers).
ivec2 native_of(ivec2 p) { return native_of_scale(p, draw_scale()); }

// The edge function from a to b at scaled position p (times the scale); a
// pixel on an edge the triangle does not own (bias 1) is outside.
bool inside_edge(ivec2 a, ivec2 b, ivec2 p, int bias) {
  int e = (b.x - a.x) * (p.y - draw_scale() * a.y) - (b.y - a.y) * (p.x - draw_scale() * a.x);
  return e >= bias;
}

bool inside_triangle(ivec2 v0, ivec2 v1, ivec2 v2, uint flags, ivec2 p) {
  return inside_edge(v1, v2, p, int((flags >> 2) & 1u)) && inside_edge(v2, v0, p, int((flags >> 3) & 1u)) &&
         inside_edge(v0, v1, p, int((flags >> 4) & 1u));
}

// An attribute stepped from vertex 0 (value a0) with 12-bit gradients gx,
// gy, from a half up; the sums wrap in 32 bits as the steps may, the value
// at a covered sample does not.
int step_attribute(int a0, int gx, int gy, ivec2 v0, ivec2 p) {
  int S = draw_scale();
  int v = ((a0 << 12) + 2048) * S + gx * (p.x - S * v0.x) + gy * (p.y - S * v0.y);
  return S == 3 ? floor_div(v >> 12, 3) : v >> (12 + (S >> 1));
}

// Writes the finished pixel c (15 bits and the texel's bit 15) over the
// destination; semi: the pixel takes part in semi-transparency.
// The pipelines for primitives that neither blend nor check the mask are
// built with kReadsBelow false and never read the pixel below.
layout(constant_id = 0) const bool kReadsBelow = true;

void put_pixel(uint c, bool semi, uint flags) {
  if (!kReadsBelow) {
    colour = vram_word_to_rgba((flags & kMaskSet) != 0u ? c | 0x8000u : c);
    return;
  }
  uint d = rgba_to_vram_word(subpassLoad(dest));
  if ((flags & kMaskCheck) != 0u && (d & 0x8000u) != 0u) discard;
  uint o = c;
  if (semi && (flags & kSemiOn) != 0u) o = psx_blend(d, c, int((flags >> 6) & 3u)) | (c & 0x8000u);
  if ((flags & kMaskSet) != 0u) o |= 0x8000u;
  colour = vram_word_to_rgba(o);
}
