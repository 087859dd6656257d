// Draw acquisition: one textured draw described as a query, offered to the
// dumper, matched against the session's pack and answered with a
// replacement image; several XXH3 pieces (or one that covers only part of
// the draw) are composed over the draw's own texels into one cached image.
//
// The composition cache is least-recently-used, at most 256 entries and
// 64 MiB; a composition's identity includes the hashes of the sampled VRAM
// words and of the palette, so changed texels never find an old one.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "runtime/gpu/gl/gl_settings.h"
#include "runtime/gpu/textures/gpu_hd_textures.h"
#include "runtime/gpu/textures/gpu_hd_textures_internal.h"

using namespace hd_session;

namespace {

// Bounded by Composition::parts_mask, which has one bit per piece in 64 bits; more pieces would
// need a wider mask.
constexpr size_t kMaxPieces = 64;
constexpr size_t kMaxCompositions = 256;
constexpr uint64_t kMaxCompositionBytes = 67108864;
constexpr uint32_t kMaxCompositionSide = 8192;

// Texels per VRAM word of a colour depth (its numbering is the XXH3 format's).
unsigned texels_per_word(int depth) { return xxh_texture::texels_per_word(uint8_t(depth)); }

// Smallest and largest c' = (c & ~(mask * 8)) | ((offset & mask) * 8) over
// the columns (or rows) first..last.
void window_span(int first, int last, unsigned mask, unsigned offset, uint8_t* lo, uint8_t* hi) {
  // A zero mask leaves coordinates alone, so the ends are the span. The byte casts rely on
  // build_query having checked that both lie in 0..255.
  if (!mask) {
    *lo = uint8_t(first);
    *hi = uint8_t(last);
    return;
  }
  const unsigned clear = ~(mask * 8u), set = (offset & mask) * 8u;
  unsigned mn = 255, mx = 0;
  // Each column is tried because windowing is not monotonic. With mask 1 and offset 0, columns
  // 6..9 become 6, 7, 0, 1: the span is 0..7, though the two ends alone give 6 and 1.
  for (int c = first; c <= last; ++c) {
    const unsigned v = ((unsigned(c) & clear) | set) & 255u;
    if (v < mn) mn = v;
    if (v > mx) mx = v;
  }
  *lo = uint8_t(mn);
  *hi = uint8_t(mx);
}

// Turns raw draw state into the form the packs match on. The limits are u min, v min, u max, v
// max, all inclusive; a range that is inverted or leaves 0..255, depth 3 or unset VRAM yields
// false, and q must then not be used.
bool build_query(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int32_t* lim, uint32_t window,
                 HdTextureDrawQuery* q) {
  if (!lim || !native_vram) return false;
  if (lim[0] < 0 || lim[1] < 0 || lim[2] > 255 || lim[3] > 255 || lim[0] > lim[2] || lim[1] > lim[3]) return false;
  // Bits 7-8 hold the depth, bits 0-3 the page column in steps of 64 words, bit 4 the lower half
  // of VRAM. Page 0x95 gives depth 1, page_x 320 and page_y 256.
  const int depth = (page >> 7) & 3;
  if (depth == 3) return false;
  // The window packs four 5-bit fields: u mask, v mask, u offset, v offset, from bit 0 upwards.
  window_span(lim[0], lim[2], window & 31, (window >> 10) & 31, &q->u_min, &q->u_max);
  window_span(lim[1], lim[3], (window >> 5) & 31, (window >> 15) & 31, &q->v_min, &q->v_max);
  q->page_x = uint16_t((page & 15) * 64);
  q->page_y = uint16_t((page & 16) ? 256 : 0);
  q->depth = uint8_t(depth);
  q->clut_x = clut_x;
  q->clut_y = clut_y;
  q->vram = native_vram;
  q->vram_words = kVramWords;
  return true;
}

// A negative result ends dumping for the session, so a failing dump is not retried on every draw.
void dump_query(HdTextureSession* s, const HdTextureDrawQuery& q, int semi) {
  if (!s->dumps || s->dump_failed || dumps_suppressed) return;
  char msg[256] = "";
  if (xxh_texture_pack_dump_draw(s->xxh_pack, &q, semi, msg, sizeof msg) >= 0) return;
  // Set before the text is copied, so the failure sticks even when there is no memory for the
  // message.
  s->dump_failed = true;
  try {
    s->last_error = msg;
  } catch (const std::bad_alloc&) {
  }
}

void release_hold(HdTextureImageHold* h) {
  if (!h) return;
  hd_texture_pixels_release(&h->hd);
  xxh_texture_pixels_release(&h->xxh);
  // Drops only this hold's share: a composition still in the cache lives on, and an evicted one is
  // freed with its last hold.
  h->composition.reset();
  delete h;
}

// Never waits for a file. The first draw with a texture normally only queues its decode and
// returns false; a later draw finds the pixels ready. The match is counted either way, so
// matched_draws can run ahead of ready_draws.
bool acquire_crc(HdTextureSession* s, const HdTextureDrawQuery& q, HdTextureImageHold* hold, GpuHdTextureImage* img) {
  HdTexturePackMatch m{};
  if (hd_texture_pack_match(s->hd_pack, &q, &m) != 1) return false;
  s->stats.matched_draws++;
  hd_texture_pack_request_decode(s->hd_pack, m.texture_hash, m.clut_hash);
  if (hd_texture_pack_acquire_decoded(s->hd_pack, m.texture_hash, m.clut_hash, &hold->hd) != 1) return false;
  const int t = int(texels_per_word(q.depth));
  img->pixels = hold->hd.pixels;
  img->width = hold->hd.width;
  img->height = hold->hd.height;
  img->stride = int32_t(hold->hd.stride);
  // The match measures width in VRAM words, the image in texels: at four texels per word, 16 words
  // make an extent of 64.
  img->extent_u = t * m.w;
  img->extent_v = m.h;
  // Finds the page coordinate of the texture's column 0; m.origin_x counts the words from there to
  // the draw's first word. With t = 4, u_min = 22 and origin_x = 3 this is 22 - (12 + 2) = 8, so u
  // 22 reads texture column 14.
  img->origin_u = int32_t(q.u_min) - (t * int32_t(m.origin_x) + int32_t(q.u_min) % t);
  img->origin_v = int32_t(q.v_min) - int32_t(m.origin_y);
  img->key = uint64_t(m.texture_hash) << 32 | m.clut_hash;
  // Kind 5 marks an image that matched for any palette, kind 1 one found for this exact palette.
  img->kind = m.clut_hash == kHdTextureAnyClut ? 5 : 1;
  return true;
}

// The draw's maxima are inclusive and the piece's far edge is exclusive: a piece at 0 with width
// 64 covers u_max 63 but not 64.
bool covers(const XxhTextureMatch& p, const HdTextureDrawQuery& q) {
  return int32_t(q.u_min) >= p.visible_u && int32_t(q.v_min) >= p.visible_v &&
         int32_t(q.u_max) < p.visible_u + int32_t(p.visible_width) &&
         int32_t(q.v_max) < p.visible_v + int32_t(p.visible_height);
}

// Keys of the same draw shape differ mostly in the sampled rectangle (word 1)
// and the hash of its texels (word 2): those are compared before the rest.
std::shared_ptr<Composition> find_composition(HdTextureSession* s, const std::vector<uint64_t>& key, uint64_t mask) {
  for (const std::shared_ptr<Composition>& c : s->compositions) {
    // The mask must match too: an image built while some pieces were still decoding must not
    // answer for a fuller set. The whole key is compared last, so equal hashes in words 1 and 2
    // are not enough for a hit.
    if (c->rect_word != key[1] || c->texel_word != key[2] || c->parts_mask != mask || c->parts_key != key) continue;
    s->stats.composition_hits++;
    c->last_used = ++s->composition_clock;
    return c;
  }
  return nullptr;
}

// Pieces' decoded pixels, released whatever way composing ends.
struct ReadyPieces {
  // Value-initialised because the destructor passes all slots to the release call, including those
  // never filled.
  XxhTexturePixels px[kMaxPieces] = {};
  ~ReadyPieces() {
    for (XxhTexturePixels& p : px) xxh_texture_pixels_release(&p);
  }
};

// Base layer: the draw's own texels, nearest, over the whole output.
void base_layer(Composition& c, const HdTextureDrawQuery& q, const uint16_t* palette, unsigned t, uint32_t W, uint32_t H) {
  const uint16_t* vram = q.vram;
  for (uint32_t y = 0; y < c.height; ++y) {
    // Samples at output pixel centres in integer arithmetic. With H = 2 and height 4, rows 0..3
    // read texel rows 0, 0, 1, 1. As 2y + 1 stays below twice the height, the offset never reaches
    // H.
    const uint32_t v = q.v_min + uint32_t((uint64_t(2 * y + 1) * H) / (uint64_t(2) * c.height));
    const uint16_t* row = vram + size_t((q.page_y + v) & 511) * 1024;
    uint8_t* out = &c.pixels[size_t(y) * c.width * 4];
    for (uint32_t x = 0; x < c.width; ++x, out += 4) {
      const uint32_t u = q.u_min + uint32_t((uint64_t(2 * x + 1) * W) / (uint64_t(2) * c.width));
      const uint16_t word = row[(q.page_x + u / t) & 1023];
      uint16_t texel = word;
      // Palette indices sit in a word lowest bits first: at depth 0, u & 3 = 2 selects bits 8-11.
      // Direct-colour words skip the palette and are used as they are.
      if (q.depth == 0)
        texel = palette[(word >> ((u & 3) * 4)) & 15];
      else if (q.depth == 1)
        texel = palette[(word >> ((u & 1) * 8)) & 255];
      // Widens 5 bits to 8 with rounding: 31 becomes 255 and 16 becomes 132.
      out[0] = uint8_t(((texel & 31) * 255u + 15u) / 31u);
      out[1] = uint8_t((((texel >> 5) & 31) * 255u + 15u) / 31u);
      out[2] = uint8_t((((texel >> 10) & 31) * 255u + 15u) / 31u);
      // Only the all-zero texel is transparent. Black with bit 15 set, 0x8000, gets 128, the same
      // semitransparent class that pixel_class returns.
      out[3] = texel == 0 ? 0 : (texel & 0x8000) ? 128 : 255;
    }
  }
}

// 0 transparent, else the alpha class (128 or 255).
int pixel_class(const uint8_t* p, bool semitransparent) {
  if (semitransparent) {
    // In a semitransparent piece, zero alpha alone is not transparency: a coloured pixel with
    // alpha 0 falls through to class 128. Opaque-alpha black, in contrast, ends up transparent
    // below.
    if (!p[0] && !p[1] && !p[2] && !p[3]) return 0;
    if (p[3] <= 242) return 128;
    return (p[0] || p[1] || p[2]) ? 255 : 0;
  }
  return p[3] >= 128 ? 255 : 0;
}

// Draws one decoded piece over the output, mapping each output pixel centre first to page texels
// and then to replacement pixels. Pieces are applied in match order, so where two overlap the
// later one wins.
void overlay_piece(Composition& c, const HdTextureDrawQuery& q, const XxhTextureMatch& p, const XxhTexturePixels& d,
                   uint32_t W, uint32_t H, bool linear) {
  const double wf = double(c.width), hf = double(c.height), Wf = double(W), Hf = double(H);
  auto clampi = [](double v, long lo, long hi) {
    long r = long(v);
    return r < lo ? lo : r > hi ? hi : r;
  };
  // Floor and ceil make the range slightly generous when the scale is fractional; the centre tests
  // in the loops decide which pixels really belong to the piece.
  const long x0 = clampi(std::floor((double(p.visible_u) - q.u_min) * wf / Wf), 0, long(c.width));
  const long x1 = clampi(std::ceil((double(p.visible_u) + p.visible_width - q.u_min) * wf / Wf), 0, long(c.width));
  const long y0 = clampi(std::floor((double(p.visible_v) - q.v_min) * hf / Hf), 0, long(c.height));
  const long y1 = clampi(std::ceil((double(p.visible_v) + p.visible_height - q.v_min) * hf / Hf), 0, long(c.height));
  // Zero sizes would divide by zero below or leave the clamps with an upper bound of -1.
  if (!d.width || !d.height || !p.texture_width || !p.texture_height) return;
  const bool semi = p.key.semitransparent != 0;
  const long dw = long(d.width), dh = long(d.height);
  auto src = [&](long x, long y) { return d.rgba + size_t(y) * d.stride + size_t(x) * 4; };
  for (long y = y0; y < y1; ++y) {
    const double r = q.v_min + (double(y) + 0.5) * Hf / hf;
    if (!(p.visible_v <= r && r < double(p.visible_v) + p.visible_height)) continue;
    // Goes from page texels to replacement rows: with r = 10.25, origin_v = 8 and a replacement
    // four times as tall as the texture, fy is 9.
    const double fy = (r - p.origin_v) * double(d.height) / double(p.texture_height);
    const long ny = clampi(std::floor(fy), 0, dh - 1);
    uint8_t* out = &c.pixels[(size_t(y) * c.width + size_t(x0)) * 4];
    for (long x = x0; x < x1; ++x, out += 4) {
      const double s = q.u_min + (double(x) + 0.5) * Wf / wf;
      if (!(p.visible_u <= s && s < double(p.visible_u) + p.visible_width)) continue;
      const double fx = (s - p.origin_u) * double(d.width) / double(p.texture_width);
      const long nx = clampi(std::floor(fx), 0, dw - 1);
      const uint8_t* near = src(nx, ny);
      // The nearest pixel alone decides transparency and alpha, even with linear filtering, so
      // edges between classes stay hard and alpha takes only the values 0, 128 and 255.
      const int cls = pixel_class(near, semi);
      if (!cls) {
        // A transparent replacement pixel erases what lies beneath; otherwise the draw's original
        // texels would show through the holes.
        std::memset(out, 0, 4);
        continue;
      }
      out[3] = uint8_t(cls);
      if (!linear) {
        std::memcpy(out, near, 3);
        continue;
      }
      // Pixel centres lie at halves, hence the shift. For fx = 2.75, gx is 2.25, so column 2
      // weighs 0.75 and column 3 weighs 0.25.
      const double gx = fx - 0.5, gy = fy - 0.5;
      const double bx = std::floor(gx), by = std::floor(gy);
      const double ax = gx - bx, ay = gy - by;
      double sum[3] = {0, 0, 0}, weight = 0;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          const long sx = clampi(bx + i, 0, dw - 1), sy = clampi(by + j, 0, dh - 1);
          const uint8_t* sp = src(sx, sy);
          // Neighbours of another class are left out and the sum is divided by the remaining
          // weight, so the colour of transparent pixels does not bleed into the edges.
          if (pixel_class(sp, semi) != cls) continue;
          const double w = (i ? ax : 1.0 - ax) * (j ? ay : 1.0 - ay);
          for (int k = 0; k < 3; ++k) sum[k] += w * sp[k];
          weight += w;
        }
      // The nearest pixel is one of the four and carries at least a quarter of the weight, so this
      // merely guards the division.
      if (weight <= 0) {
        std::memcpy(out, near, 3);
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        const double v = std::floor(sum[k] / weight + 0.5);
        out[k] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
}

void image_from(const Composition& c, const HdTextureDrawQuery& q, GpuHdTextureImage* img) {
  // Borrowed from the composition: the hold must own a reference before the image is handed out,
  // as compose sees to on each path.
  img->pixels = c.pixels.data();
  img->width = c.width;
  img->height = c.height;
  img->stride = int32_t(c.width * 4);
  img->key = c.id;
  img->origin_u = q.u_min;
  img->origin_v = q.v_min;
  img->extent_u = int32_t(q.u_max) - q.u_min + 1;
  img->extent_v = int32_t(q.v_max) - q.v_min + 1;
  img->kind = 4;
}

// Looks for an image holding all pieces, then asks for their decodes and looks for one with just
// the ready pieces, and builds only when both miss. A partial image is stored under its own mask,
// so the draw gets a fuller one once more pieces are decoded. False means that nothing is ready or
// the size is not allowed.
bool compose(HdTextureSession* s, const HdTextureDrawQuery& q, const XxhTextureMatch* pieces, size_t n,
             HdTextureImageHold* hold, GpuHdTextureImage* img) {
  const unsigned t = texels_per_word(q.depth);
  const uint32_t W = uint32_t(q.u_max) - q.u_min + 1, H = uint32_t(q.v_max) - q.v_min + 1;
  uint16_t palette[256] = {};
  const unsigned palette_words = q.depth == 0 ? 16 : q.depth == 1 ? 256 : 0;
  const uint16_t* clut_row = q.vram + size_t(q.clut_y & 511) * 1024;
  // Copied once, so the key's palette hash and base_layer see the same colours; the column wraps
  // within the VRAM row.
  for (unsigned i = 0; i < palette_words; ++i) palette[i] = clut_row[(q.clut_x + i) & 1023];
  const bool linear = xxh_texture_pack_linear_filter(s->xxh_pack) != 0;
  std::vector<uint64_t> key;
  key.reserve(5 + 10 * n);
  key.push_back(uint64_t(q.page_x) | uint64_t(q.page_y) << 16 | uint64_t(q.depth) << 32);
  // This word and the texel hash after it must stay at positions 1 and 2, where find_composition
  // looks for them.
  key.push_back(uint64_t(q.u_min) | uint64_t(q.v_min) << 8 | uint64_t(q.u_max) << 16 | uint64_t(q.v_max) << 24);
  // Hashes whole words, including partly sampled ones: with t = 4, u 6..13 spans words 1 to 3, a
  // width of 3.
  key.push_back(xxh_texture_hash_rect(q.vram, q.vram_words, uint16_t(q.page_x + q.u_min / t), uint16_t(q.page_y + q.v_min),
                                      uint16_t(q.u_max / t - q.u_min / t + 1), uint16_t(H)));
  key.push_back(xxh_texture_hash_words_le(palette, palette_words));
  // The filter changes the pixels made from the same pieces, so it belongs to the identity.
  key.push_back(linear ? 1 : 0);
  for (size_t i = 0; i < n; ++i) {
    const XxhTextureMatch& p = pieces[i];
    const uint64_t words[10] = {p.entry,
                                uint64_t(uint32_t(p.origin_u)),
                                uint64_t(uint32_t(p.origin_v)),
                                p.texture_width,
                                p.texture_height,
                                uint64_t(uint32_t(p.visible_u)),
                                uint64_t(uint32_t(p.visible_v)),
                                p.visible_width,
                                p.visible_height,
                                p.key.semitransparent};
    key.insert(key.end(), words, words + 10);
  }
  // Shifting a 64-bit value by 64 is undefined, hence the special case; three pieces give 7.
  const uint64_t all = n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
  if (std::shared_ptr<Composition> hit = find_composition(s, key, all)) {
    hold->composition = std::move(hit);
    image_from(*hold->composition, q, img);
    return true;
  }
  ReadyPieces ready;
  uint64_t mask = 0;
  for (size_t i = 0; i < n; ++i) {
    // Requested for each piece, ready or not, so that missing ones arrive for later draws.
    xxh_texture_pack_request_decode(s->xxh_pack, pieces[i].entry);
    if (xxh_texture_pack_acquire_decoded(s->xxh_pack, pieces[i].entry, &ready.px[i]) == 1) mask |= uint64_t(1) << i;
  }
  if (!mask) return false;
  if (q.page_x + q.u_max / t > 1023 || q.page_y + q.v_max > 511) return false;
  // The sharpest ready piece sets the output scale for each axis: pieces at 2x and 4x give 4x.
  // Starting at 1 keeps the output from falling below the draw's own resolution.
  double scale_x = 1.0, scale_y = 1.0;
  for (size_t i = 0; i < n; ++i) {
    if (!(mask >> i & 1)) continue;
    if (pieces[i].texture_width) scale_x = std::max(scale_x, double(ready.px[i].width) / pieces[i].texture_width);
    if (pieces[i].texture_height) scale_y = std::max(scale_y, double(ready.px[i].height) / pieces[i].texture_height);
  }
  if (std::shared_ptr<Composition> hit = find_composition(s, key, mask)) {
    hold->composition = std::move(hit);
    image_from(*hold->composition, q, img);
    return true;
  }
  const double cw = std::ceil(scale_x * W), ch = std::ceil(scale_y * H);
  if (cw > kMaxCompositionSide || ch > kMaxCompositionSide) return false;
  const uint64_t bytes = uint64_t(cw) * uint64_t(ch) * 4;
  // Still needed after the side check: 8192 by 8192 would take 256 MiB, while 8192 by 2048 just
  // fits.
  if (bytes > kMaxCompositionBytes) return false;
  // Makes room before building. One image never exceeds the byte limit, so the loop ends at the
  // latest with an empty cache.
  while (!s->compositions.empty() &&
         (s->compositions.size() > kMaxCompositions - 1 || s->composition_bytes + bytes > kMaxCompositionBytes)) {
    size_t oldest = 0;
    for (size_t i = 1; i < s->compositions.size(); ++i)
      if (s->compositions[i]->last_used < s->compositions[oldest]->last_used) oldest = i;
    s->composition_bytes -= s->compositions[oldest]->pixels.size();
    s->compositions.erase(s->compositions.begin() + std::ptrdiff_t(oldest));
  }
  auto c = std::make_shared<Composition>();
  c->width = uint32_t(cw);
  c->height = uint32_t(ch);
  c->pixels.assign(size_t(bytes), 0);
  // Both words are read before the key is moved away below.
  c->rect_word = key[1];
  c->texel_word = key[2];
  c->parts_key = std::move(key);
  c->parts_mask = mask;
  s->stats.composition_builds++;
  s->stats.composition_pixels += uint64_t(c->width) * c->height;
  base_layer(*c, q, palette, t, W, H);
  for (size_t i = 0; i < n; ++i)
    if (mask >> i & 1) overlay_piece(*c, q, pieces[i], ready.px[i], W, H, linear);
  c->id = ++composition_serial | (uint64_t(1) << 63);
  c->last_used = ++s->composition_clock;
  s->compositions.push_back(c);
  // Added only after push_back has succeeded, so an allocation failure leaves the byte total in
  // step with the list.
  s->composition_bytes += bytes;
  hold->composition = c;
  image_from(*c, q, img);
  return true;
}

// A single piece that covers the draw is handed out as decoded, with no composition; anything else
// goes to compose.
bool acquire_xxh(HdTextureSession* s, const HdTextureDrawQuery& q, int semi, bool gl_cache, HdTextureImageHold* hold,
                 GpuHdTextureImage* img) {
  XxhTextureMatch pieces[kMaxPieces];
  uint64_t n = 0;
  if (xxh_texture_pack_match_parts(s->xxh_pack, &q, semi, pieces, kMaxPieces, &n) != 1 || n < 1) return false;
  s->stats.matched_draws++;
  if (n == 1 && covers(pieces[0], q)) {
    const XxhTextureMatch& p = pieces[0];
    int32_t w = 0, h = 0;
    if (gl_cache && gl_renderer_hd_texture_cached(p.entry, generation, &w, &h)) {
      // The renderer already holds this texture, so no decode is requested and the image carries
      // only its size and key, with null pixels and an empty hold.
      img->pixels = nullptr;
      img->width = uint32_t(w);
      img->height = uint32_t(h);
      img->stride = w * 4;
    } else {
      xxh_texture_pack_request_decode(s->xxh_pack, p.entry);
      if (xxh_texture_pack_acquire_decoded(s->xxh_pack, p.entry, &hold->xxh) != 1) return false;
      img->pixels = hold->xxh.rgba;
      img->width = hold->xxh.width;
      img->height = hold->xxh.height;
      img->stride = int32_t(hold->xxh.stride);
    }
    img->key = p.entry;
    img->origin_u = p.origin_u;
    img->origin_v = p.origin_v;
    img->extent_u = p.texture_width;
    img->extent_v = p.texture_height;
    img->kind = p.key.semitransparent ? 3 : 2;
    return true;
  }
  return compose(s, q, pieces, size_t(n), hold, img);
}

// The image is cleared first and again on failure, so a result of 0 always leaves it empty. On 1
// the caller owns the hold and returns it through gpu_hd_textures_release_image.
int acquire(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int32_t* lim, uint32_t window, int semi,
            GpuHdTextureImage* img, bool gl_cache) {
  if (!img) return 0;
  *img = GpuHdTextureImage{};
  HdTextureSession* s = session;
  if (!s) return 0;
  s->stats.draw_queries++;
  HdTextureDrawQuery q{};
  if (!build_query(page, clut_x, clut_y, lim, window, &q)) return 0;
  // Comes before the replacements test, so dumping also works with replacements switched off.
  dump_query(s, q, semi);
  if (!s->replacements) return 0;
  HdTextureImageHold* hold = new (std::nothrow) HdTextureImageHold();
  if (!hold) return 0;
  bool ok = false;
  try {
    ok = s->hd_pack ? acquire_crc(s, q, hold, img) : acquire_xxh(s, q, semi, gl_cache, hold, img);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // The hold may already own pixels or a composition when a path fails, so it is released rather
  // than just deleted.
  if (!ok) {
    release_hold(hold);
    *img = GpuHdTextureImage{};
    return 0;
  }
  img->generation = generation;
  img->hold = hold;
  s->stats.ready_draws++;
  return 1;
}

}  // namespace

// Callers must accept null pixels on success, which mean that the renderer's cache has the texture
// under the image's key; the other entry point never takes that shortcut.
int gpu_hd_textures_acquire_gl_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int32_t limits[4],
                                    uint32_t window, int semi, GpuHdTextureImage* image) {
  return acquire(page, clut_x, clut_y, limits, window, semi, image, true);
}

int gpu_hd_textures_acquire_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int32_t limits[4],
                                 uint32_t window, int semi, GpuHdTextureImage* image) {
  return acquire(page, clut_x, clut_y, limits, window, semi, image, false);
}

void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
  // A released image is cleared, so releasing the same one again does nothing.
  if (!image || !image->hold) return;
  release_hold(image->hold);
  *image = GpuHdTextureImage{};
}

// Only feeds the dumper and acquires nothing. A result of 1 says that the draw was described and
// offered, not that anything was written.
int gpu_hd_textures_observe_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int32_t limits[4],
                                 uint32_t window, int semi) {
  HdTextureSession* s = session;
  if (!s || !s->dumps || s->dump_failed) return 0;
  HdTextureDrawQuery q{};
  if (!build_query(page, clut_x, clut_y, limits, window, &q)) return 0;
  s->stats.draw_queries++;
  dump_query(s, q, semi);
  return 1;
}

void gpu_hd_textures_note_applied() {
  if (session) session->stats.applied_draws++;
}

void gpu_hd_textures_note_gl_cache(int evicted) {
  if (!session) return;
  if (evicted)
    session->stats.gl_evictions++;
  else
    session->stats.gl_uploads++;
}

// Module state rather than session state, so it can be set while no session exists.
void gpu_hd_textures_suppress_dumps(int flag) { dumps_suppressed = flag != 0; }
