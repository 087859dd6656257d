// XXH3-layout draw matching: which replacements cover what a draw samples.
//
// "texupload" entries are found through the tracked uploads whose snapshot
// hash they name, "texpage" entries by hashing the VRAM rectangles their page
// geometry names. Palettes are checked per candidate; duplicates, ambiguous
// entries and the fixed order follow. Each call is bounded (4096 entries and
// geometries examined, 4 MiB hashed, 256 raw candidates); rectangle hashes and
// whole answers are cached until a write makes them stale.
#include "runtime/gpu/textures/xxh_texture_pack_internal.h"

#include <algorithm>
#include <cstring>

using namespace xxh_texture;

namespace {

// Counted over the upload pass and the page pass together, not for each of them.
constexpr uint32_t kMaxCandidateEntries = 4096;
constexpr uint32_t kMaxGeometries = 4096;
// One whole VRAM is 524288 words or 1 MiB, so this allows four of them per call.
constexpr uint64_t kMaxHashBytes = 4194304;
constexpr size_t kMaxRaw = 256;
// Must not exceed the 64-element array in xxh_texture_pack_match_draw, or that call would fail for
// lack of room.
constexpr size_t kMaxDistinct = 64;
constexpr size_t kMatchCacheEntries = 256;

// Tells whether the palette the draw uses is the one the entry was named for, by hashing the CLUT
// words in VRAM and comparing with the key.
bool palette_ok(const XxhTextureKey& k, const HdTextureDrawQuery& q) {
  if (q.depth == 2) return k.palette_hash == 0;
  if (k.palette_min > k.palette_max || (q.depth == 0 && k.palette_max > 15)) return false;
  // A CLUT starts on a multiple of 16 words, so the largest accepted clut_x is 1008.
  if (q.clut_x > 1023 || q.clut_x % 16 != 0 || q.clut_y >= 512) return false;
  const uint32_t full = q.depth == 0 ? 15 : 255;
  uint32_t n;
  // A full-range palette is clipped at the right edge of VRAM instead of refused: an 8-bit CLUT at
  // x 1008 hashes 16 words, not 256.
  if (k.palette_min == 0 && k.palette_max == full) {
    n = std::min<uint32_t>(full + 1, 1024 - q.clut_x);
  } else {
    if (uint32_t(q.clut_x) + k.palette_max > 1023) return false;
    n = uint32_t(k.palette_max) - k.palette_min + 1;
  }
  return xxh_texture_hash_words_le(q.vram + uint64_t(q.clut_y) * 1024 + q.clut_x, n) == k.palette_hash;
}

// The entry number, path and semitransparent flag are left out on purpose of the comparison: an
// "ST" name and its plain twin at the same place count as one candidate, and the caller chooses
// between them.
bool same_candidate(const XxhTextureMatch& a, const XxhTextureMatch& b) {
  return a.key.page == b.key.page && a.key.format == b.key.format && a.key.texture_hash == b.key.texture_hash &&
         a.key.palette_hash == b.key.palette_hash && a.key.palette_min == b.key.palette_min &&
         a.key.palette_max == b.key.palette_max && a.origin_u == b.origin_u && a.origin_v == b.origin_v &&
         a.texture_width == b.texture_width && a.texture_height == b.texture_height && a.visible_u == b.visible_u &&
         a.visible_v == b.visible_v && a.visible_width == b.visible_width && a.visible_height == b.visible_height;
}

// Pages come before uploads, then larger textures before smaller, then pack order. One entry can
// appear several times through different uploads, so the visible position settles the remaining
// ties and keeps the order repeatable.
bool goes_first(const XxhTextureMatch& a, const XxhTextureMatch& b) {
  if (a.key.page != b.key.page) return a.key.page > b.key.page;
  uint32_t area_a = uint32_t(a.texture_width) * a.texture_height, area_b = uint32_t(b.texture_width) * b.texture_height;
  if (area_a != area_b) return area_a > area_b;
  if (a.entry != b.entry) return a.entry < b.entry;
  if (a.visible_v != b.visible_v) return a.visible_v < b.visible_v;
  return a.visible_u < b.visible_u;
}

// Callers pass a non-empty half-open rectangle. The entry number is the index plus one, which
// leaves 0 for "no match" in a cleared struct. The path points into the pack's entry and lives no
// longer than that string does.
XxhTextureMatch candidate(const XxhTexturePack* pack, uint64_t e, int32_t ou, int32_t ov, int32_t left, int32_t top,
                          int32_t right, int32_t bottom) {
  const XxhTextureEntry& entry = pack->entries[e];
  XxhTextureMatch m{};
  m.key = entry.key;
  m.entry = e + 1;
  m.path = entry.path.c_str();
  m.origin_u = ou;
  m.origin_v = ov;
  m.texture_width = entry.key.width;
  m.texture_height = entry.key.height;
  m.visible_u = left;
  m.visible_v = top;
  m.visible_width = uint16_t(right - left);
  m.visible_height = uint16_t(bottom - top);
  return m;
}

int answer(const std::vector<XxhTextureMatch>& matches, int result, XxhTextureMatch* out, uint64_t capacity,
           uint64_t* out_count) {
  // Too little room yields no partial list: out and out_count stay untouched, and the caller has
  // already set the count to 0.
  if (matches.size() > capacity) return -1;
  // The check for empty keeps a null out, allowed with capacity 0, away from memcpy.
  if (!matches.empty()) std::memcpy(out, matches.data(), matches.size() * sizeof(XxhTextureMatch));
  *out_count = matches.size();
  return result;
}

}  // namespace

namespace xxh_texture {

// Turns the draw's inclusive texel window into a rectangle of VRAM words, and refuses a query
// whose page or window would leave VRAM.
bool query_rect(const HdTextureDrawQuery* q, XxhRect* out) {
  // The mask 0xFC3F leaves only multiples of 64 below 1024 for page_x.
  if (!q || !q->vram || q->vram_words < kXxhVramWords || q->depth > 2 || q->u_max < q->u_min ||
      q->v_max < q->v_min || (q->page_x & 0xFC3F) || (q->page_y != 0 && q->page_y != 256))
    return false;
  const uint32_t t = texels_per_word(q->depth);
  // The page width depends on the depth: at page_x 960 a 4-bit page of 64 words fits, but an 8-bit
  // page of 128 words would end at 1088.
  if (uint32_t(q->page_x) + 256 / t > 1024) return false;
  // Both ends are rounded to whole words before subtracting. At 4 bits u 5 to 10 touches words 1
  // and 2: 10 / 4 + 1 - 5 / 4 = 2.
  XxhRect r{q->page_x + q->u_min / t, uint32_t(q->page_y) + q->v_min, q->u_max / t + 1 - q->u_min / t,
            uint32_t(q->v_max) - q->v_min + 1};
  if (r.x + r.w > 1024 || r.y + r.h > 512) return false;
  *out = r;
  return true;
}

}  // namespace xxh_texture

// Returns 1 with matches, 0 when nothing matches or the query is unusable, 2 when an ambiguous
// entry is involved and -1 on bad arguments, an exceeded limit, too little room or an exception.
// The scratch vectors belong to the pack, so two calls on one pack must not overlap.
int xxh_texture_pack_match_parts(XxhTexturePack* pack, const HdTextureDrawQuery* query, int semitransparent,
                                 XxhTextureMatch* out, uint64_t capacity, uint64_t* out_count) {
  if (!out_count) return -1;
  *out_count = 0;
  if (!pack || !query || (!out && capacity != 0)) return -1;
  XxhRect R;
  if (!query_rect(query, &R)) return 0;
  const HdTextureDrawQuery& q = *query;
  const int32_t pref = semitransparent ? 1 : 0;
  try {
    for (const XxhMatchCache& m : pack->match_cache) {
      // The semitransparent preference is part of the lookup because it decides which of two twin
      // entries is kept.
      if (m.semitransparent != pref || m.vram != q.vram || m.page_x != q.page_x || m.page_y != q.page_y ||
          m.depth != q.depth || m.clut_x != q.clut_x || m.clut_y != q.clut_y || m.u_min != q.u_min ||
          m.u_max != q.u_max || m.v_min != q.v_min || m.v_max != q.v_max)
        continue;
      return answer(m.matches, m.result, out, capacity, out_count);
    }

    const uint32_t t = texels_per_word(q.depth);
    const int32_t px = q.page_x, py = q.page_y;
    std::vector<XxhTextureMatch>& raw = pack->scratch_raw;
    raw.clear();
    uint32_t examined = 0;
    bool over = false;

    // Uploads whose snapshot hash an entry names.
    const auto& uploads_of = pack->upload_index[q.depth];
    for (size_t ui = 0; ui < pack->uploads.size() && !over; ++ui) {
      const XxhUpload& U = pack->uploads[ui];
      if (!overlaps(U.rect, R)) continue;
      XxhSource& S = *U.source;
      // Set before the lookup, so a source is marked as drawn even when no entry names its hash.
      S.drawn = true;
      auto found = uploads_of.find(S.hash);
      if (found == uploads_of.end()) continue;
      for (uint64_t e : found->second) {
        // Counted before the size and overlap tests, so the limit bounds the work done and not
        // just the matches found.
        if (++examined > kMaxCandidateEntries) {
          over = true;
          break;
        }
        const XxhTextureKey& K = pack->entries[e].key;
        // The hash says nothing about shape, so an upload with the same words but other dimensions
        // must be told apart here.
        if (K.vram_width != S.rect.w || K.vram_height != S.rect.h) continue;
        XxhRect er{S.rect.x + K.offset_x / t, S.rect.y + K.offset_y, K.width / t, K.height};
        if (!overlaps(er, R)) continue;
        // Tested before palette_ok, which also bounds the number of palette hashes computed.
        if (raw.size() >= kMaxRaw) {
          over = true;
          break;
        }
        if (!palette_ok(K, q)) continue;
        // The origin is where the texture's left edge falls in page coordinates. At 4 bits, with
        // offset 0 and the page at word 256, a source at word 272 gives 4 * 16 = 64; one at word
        // 240 gives -64, hence the signed arithmetic.
        int32_t ou = int32_t(K.offset_x) + int32_t(t) * (int32_t(S.rect.x) - px);
        int32_t ov = int32_t(K.offset_y) + (int32_t(S.rect.y) - py);
        // The visible part is the overlap of the draw, the texture and U.rect, whereas the origin
        // comes from S.rect, which the key's offsets refer to. Right and bottom are exclusive: a
        // draw of u 0 to 127 over a texture at 64 with width 128 shows 64 to 128.
        int32_t left = std::max({int32_t(q.u_min), ou, int32_t(t) * (int32_t(U.rect.x) - px)});
        int32_t top = std::max({int32_t(q.v_min), ov, int32_t(U.rect.y) - py});
        int32_t right = std::min({int32_t(q.u_max) + 1, ou + int32_t(K.width), int32_t(t) * (int32_t(U.rect.x + U.rect.w) - px)});
        int32_t bottom = std::min({int32_t(q.v_max) + 1, ov + int32_t(K.height), int32_t(U.rect.y + U.rect.h) - py});
        if (left < right && top < bottom) raw.push_back(candidate(pack, e, ou, ov, left, top, right, bottom));
      }
    }

    // Texture-page geometries, hashed from VRAM.
    uint32_t geometries = 0;
    uint64_t hashed = 0;
    for (auto g = pack->page_index[q.depth].begin(); g != pack->page_index[q.depth].end() && !over; ++g) {
      const XxhTexturePageGroup& G = g->second;
      // Group offsets are texels within the page. For P4, x 128 and width 64 become 32 words past
      // page_x and 16 words of width.
      const uint32_t X = q.page_x + G.x / t, Y = q.page_y + G.y, W = G.w / t, H = G.h;
      if (!overlaps(XxhRect{X, Y, W, H}, R)) continue;
      if (++geometries > kMaxGeometries) {
        over = true;
        break;
      }
      const XxhHashCacheEntry* cached = nullptr;
      for (const XxhHashCacheEntry& h : pack->hash_cache)
        if (h.vram == q.vram && h.x == X && h.y == Y && h.w == W && h.h == H) {
          cached = &h;
          break;
        }
      uint64_t hash;
      if (cached) {
        hash = cached->hash;
      } else {
        // Only cache misses use up the budget. A full 4-bit page is 64 * 256 * 2 = 32768 bytes, so
        // 128 rectangles of that size fit in one call.
        hashed += uint64_t(W) * H * 2;
        if (hashed > kMaxHashBytes) {
          over = true;
          break;
        }
        // valid_key keeps page rectangles within 256 x 256 texels and query_rect keeps the page
        // within VRAM, so the casts lose nothing and the rectangle is in range.
        hash = xxh_texture_hash_rect(q.vram, q.vram_words, uint16_t(X), uint16_t(Y), uint16_t(W), uint16_t(H));
        // A limit of 0 turns the cache off; otherwise the oldest hash makes room for the new one.
        if (pack->hash_cache_entries_limit) {
          if (pack->hash_cache.size() >= pack->hash_cache_entries_limit) pack->hash_cache.pop_front();
          pack->hash_cache.push_back(XxhHashCacheEntry{X, Y, W, H, hash, q.vram});
        }
      }
      auto found = G.by_hash.find(hash);
      if (found == G.by_hash.end()) continue;
      for (uint64_t e : found->second) {
        if (++examined > kMaxCandidateEntries) {
          over = true;
          break;
        }
        if (raw.size() >= kMaxRaw) {
          over = true;
          continue;
        }
        const XxhTextureKey& K = pack->entries[e].key;
        if (!palette_ok(K, q)) continue;
        // Page entries are already placed relative to the page, so the group's offsets serve
        // directly as the origin.
        int32_t left = std::max<int32_t>(q.u_min, int32_t(G.x));
        int32_t top = std::max<int32_t>(q.v_min, int32_t(G.y));
        int32_t right = std::min({int32_t(q.u_max) + 1, int32_t(t) * (int32_t(X + W) - px), int32_t(G.x + K.width)});
        int32_t bottom = std::min({int32_t(q.v_max) + 1, int32_t(G.y + G.h), int32_t(G.y + K.height)});
        if (left < right && top < bottom)
          raw.push_back(candidate(pack, e, int32_t(G.x), int32_t(G.y), left, top, right, bottom));
      }
    }

    int result;
    std::vector<XxhTextureMatch>& kept = pack->scratch_kept;
    kept.clear();
    // Once a limit is hit the candidates found so far are dropped, since a partial list could hide
    // duplicates or ambiguous entries. The note is added once per pack, not for each draw.
    if (over) {
      if (!pack->budget_noted) {
        note(pack, "page candidate geometry/hash budget exceeded");
        pack->budget_noted = true;
      }
      result = -1;
    } else {
      for (const XxhTextureMatch& c : raw) {
        auto same = std::find_if(kept.begin(), kept.end(), [&](const XxhTextureMatch& k) { return same_candidate(k, c); });
        if (same == kept.end()) {
          // The first of several twins stays unless a later one has the wanted semitransparent
          // flag and the kept one has not. An entry with the other flag is still used when it has
          // no twin.
          kept.push_back(c);
        } else if (int32_t(c.key.semitransparent) == pref && int32_t(same->key.semitransparent) != pref) {
          *same = c;
        }
      }
      // Checked after the twins are merged, so only a surviving entry counts. One ambiguous
      // survivor empties the whole answer. The subtraction undoes the plus one from candidate().
      bool ambiguous = std::any_of(kept.begin(), kept.end(),
                                   [&](const XxhTextureMatch& c) { return pack->entries[c.entry - 1].ambiguous; });
      if (kept.empty()) {
        result = 0;
      } else if (ambiguous) {
        result = 2;
        kept.clear();
      } else if (kept.size() > kMaxDistinct) {
        result = -1;
        kept.clear();
      } else {
        std::sort(kept.begin(), kept.end(), goes_first);
        result = 1;
      }
    }

    // Empty and failed results are stored too, so repeating the same draw does not repeat the
    // search. The oldest answer is dropped first.
    if (pack->match_cache.size() >= kMatchCacheEntries) pack->match_cache.pop_front();
    XxhMatchCache entry;
    entry.page_x = q.page_x;
    entry.page_y = q.page_y;
    entry.depth = q.depth;
    entry.u_min = q.u_min;
    entry.u_max = q.u_max;
    entry.v_min = q.v_min;
    entry.v_max = q.v_max;
    entry.clut_x = q.clut_x;
    entry.clut_y = q.clut_y;
    entry.vram = q.vram;
    entry.vram_words = q.vram_words;
    entry.semitransparent = pref;
    entry.result = result;
    entry.matches = kept;
    pack->match_cache.push_back(std::move(entry));
    // The answer is stored before the capacity check, so a retry with a larger array can be served
    // from the cache.
    return answer(pack->match_cache.back().matches, result, out, capacity, out_count);
  } catch (...) {
    *out_count = 0;
    return -1;
  }
}

// Reduces the parts to one replacement that covers the entire draw. Several partial covers that
// would fill it together count as no match.
int xxh_texture_pack_match_draw(XxhTexturePack* pack, const HdTextureDrawQuery* query, unsigned semitransparent,
                                XxhTextureMatch* out) {
  if (out) *out = XxhTextureMatch{};
  if (!out || !pack || !query) return -1;
  XxhTextureMatch parts[64];
  uint64_t n = 0;
  int rc = xxh_texture_pack_match_parts(pack, query, semitransparent ? 1 : 0, parts, 64, &n);
  if (rc != 1) return rc;
  int covering = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const XxhTextureMatch& m = parts[i];
    // u_max is inclusive and the visible end exclusive, hence the strict comparison: u 0 to 63 is
    // covered by a part at 0 of width 64, since 63 < 64.
    if (m.visible_u <= query->u_min && m.visible_v <= query->v_min &&
        int32_t(query->u_max) < m.visible_u + m.visible_width && int32_t(query->v_max) < m.visible_v + m.visible_height) {
      if (++covering == 1) *out = m;
    }
  }
  if (covering == 1) return 1;
  *out = XxhTextureMatch{};
  // Two or more full covers give 2, and the first one, copied in the loop, is cleared again.
  return covering == 0 ? 0 : 2;
}

// The plain preference only settles ties between twins; an "ST" entry without a twin can still be
// returned.
int xxh_texture_pack_match(XxhTexturePack* pack, const HdTextureDrawQuery* query, XxhTextureMatch* out) {
  return xxh_texture_pack_match_draw(pack, query, 0, out);
}
