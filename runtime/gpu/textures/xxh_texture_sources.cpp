// XXH3-layout upload sources: hashed snapshots of uploads and texture pages,
// the usage draws record on them, and their finalisation into texture dumps.
//
// Snapshots are bounded by bytes (the hash-cache budget) and by count (8192
// sources, 8192 uploads); records by count (8192 per pack). Under pressure the
// oldest sources are finalised first, so their recorded usage still reaches
// the dump writer before they go. Everything here runs on the one thread that
// drives tracking and draws; only the hand-over to the writer takes the lock.
#include "runtime/gpu/textures/xxh_texture_pack_internal.h"

#include <algorithm>
#include <cstring>

namespace xxh_texture {
namespace {

constexpr size_t kMaxSources = 8192;
constexpr size_t kMaxUploads = 8192;
constexpr uint64_t kMaxRecords = 8192;

// This must give the same figure that capture_source added to snapshot_bytes, so a source's rect
// has to stay unchanged once it is captured.
uint64_t source_bytes(const XxhSource& s) { return uint64_t(s.rect.w) * s.rect.h * 2; }

// The palette index of texel column col of a row of snapshot words.
uint32_t texel_index(const uint16_t* row, uint32_t col, uint8_t format) {
  // The lowest bits hold the leftmost texel: in a 4-bit word 0x4321, column 0 gives 1 and column 3
  // gives 4.
  if (format == 0) return (row[col / 4] >> (4 * (col % 4))) & 15;
  return (row[col / 2] >> (8 * (col % 2))) & 255;
}

// Adding 15, half of 31 rounded down, rounds to the nearest value: 16 becomes 4095 / 31 = 132, and
// 31 becomes 255.
uint8_t widen5(uint32_t v) { return uint8_t((v * 255 + 15) / 31); }

}  // namespace

// Rectangles are half-open and do not wrap here, so two that only share an edge do not overlap.
bool overlaps(const XxhRect& a, const XxhRect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Evicts the oldest sources one by one until the new snapshot fits. The rectangle must lie inside
// VRAM, since rows are copied without wrapping. The new source is listed only in sources; the
// caller has to attach it to an upload or page source, or the next retire_unused drops it.
XxhSourceRef capture_source(XxhTexturePack* pack, XxhRect rect, const uint16_t* vram, uint8_t page) {
  const uint64_t bytes = uint64_t(rect.w) * rect.h * 2;
  // A snapshot larger than the whole budget could never fit, so it is refused before anything is
  // evicted for it.
  if (pack->hash_cache_bytes_limit < bytes) {
    pack->authoring_note = "upload snapshot exceeds bounded authoring budget";
    return nullptr;
  }
  for (;;) {
    if (pack->snapshot_bytes + bytes <= pack->hash_cache_bytes_limit && pack->uploads.size() < kMaxUploads &&
        pack->sources.size() < kMaxSources) {
      auto s = std::make_shared<XxhSource>();
      s->rect = rect;
      s->owner = pack;
      s->page = page;
      s->pixels.resize(size_t(rect.w) * rect.h);
      for (uint32_t r = 0; r < rect.h; ++r)
        std::memcpy(&s->pixels[size_t(r) * rect.w], vram + (uint64_t(rect.y) + r) * 1024 + rect.x, rect.w * 2);
      // The rows are packed without gaps first, so the hash depends on the words and not on where
      // in VRAM they lay.
      s->hash = xxh_texture_hash_words_le(s->pixels.data(), s->pixels.size());
      pack->sources.push_back(s);
      pack->snapshot_bytes += bytes;
      return s;
    }
    // With nothing left to evict the limits cannot be met, and looping on would never end.
    if (pack->sources.empty()) return nullptr;
    // This reference keeps the source alive while its uploads, page sources and list slot go; its
    // size is still read after the first two.
    XxhSourceRef oldest = pack->sources.front();
    // On failure the source stays listed with its records, so the usage is not lost and the new
    // capture is given up instead.
    if (!finalize_source(pack, *oldest, false)) return nullptr;
    auto& ups = pack->uploads;
    ups.erase(std::remove_if(ups.begin(), ups.end(), [&](const XxhUpload& u) { return u.source == oldest; }),
              ups.end());
    auto& pages = pack->page_sources;
    pages.erase(std::remove_if(pages.begin(), pages.end(),
                               [&](const XxhPageSource& p) { return p.source == oldest; }),
                pages.end());
    pack->snapshot_bytes -= source_bytes(*oldest);
    pack->sources.pop_front();
    // Cached matches may rest on the uploads just removed.
    pack->match_cache.clear();
  }
}

// The rectangle is relative to the source's origin, in words, and must lie inside it; the source's
// width serves as the row stride.
uint64_t snapshot_hash(const XxhSource& source, XxhRect rect) {
  return hash_rows(source.pixels.data() + size_t(rect.y) * source.rect.w + rect.x, source.rect.w, rect.w, rect.h);
}

// Returns true only when the draw added something new: a record, a larger area or first
// semitransparent use. A repeat, a bad palette position or a full record budget gives false,
// though the source is marked drawn in each case.
bool record_usage(XxhTexturePack* pack, XxhSource& source, XxhRect rect, const HdTextureDrawQuery& query,
                  bool semitransparent) {
  source.drawn = true;
  XxhPaletteRecord rec;
  // Stored relative to the source: a draw at x 336 on a source at x 320 gives 16. The draw must
  // start inside the source, because finalize_source turns these values back into unsigned ones.
  rec.x = int32_t(rect.x) - int32_t(source.rect.x);
  rec.y = int32_t(rect.y) - int32_t(source.rect.y);
  rec.w = int32_t(rect.w);
  rec.h = int32_t(rect.h);
  rec.page_x = query.page_x;
  rec.page_y = query.page_y;
  rec.clut_x = query.clut_x;
  rec.clut_y = query.clut_y;
  rec.format = query.depth;
  rec.semitransparent = semitransparent;
  if (query.depth < 2) {
    if (query.clut_x % 16 != 0 || query.clut_x >= 1024 || query.clut_y >= 512) return false;
    // An 8-bit palette at clut_x 960 has only 64 words left on its line. The remaining entries
    // stay zero, and the hash covers just the 64.
    rec.palette_count = std::min<uint32_t>(query.depth == 0 ? 16 : 256, 1024 - query.clut_x);
    std::memcpy(rec.palette, query.vram + uint64_t(query.clut_y) * 1024 + query.clut_x, rec.palette_count * 2);
    rec.palette_hash = xxh_texture_hash_words_le(rec.palette, rec.palette_count);
  }
  for (XxhPaletteRecord& old : source.records) {
    // The hash is a quick filter; comparing the full palettes keeps two that merely collide apart.
    if (old.format != rec.format || old.palette_hash != rec.palette_hash ||
        std::memcmp(old.palette, rec.palette, sizeof rec.palette) != 0)
      continue;
    if (rec.format < 2 && (old.clut_x != rec.clut_x || old.clut_y != rec.clut_y)) continue;
    // The union is a bounding box: areas at x 0 and x 48, each 16 wide, merge into x 0, width 64,
    // including the undrawn gap.
    int32_t x0 = std::min(old.x, rec.x), y0 = std::min(old.y, rec.y);
    int32_t x1 = std::max(old.x + old.w, rec.x + rec.w), y1 = std::max(old.y + old.h, rec.y + rec.h);
    bool changed = x0 != old.x || y0 != old.y || x1 - x0 != old.w || y1 - y0 != old.h;
    bool result = changed || (semitransparent && !old.semitransparent);
    old.x = x0;
    old.y = y0;
    old.w = x1 - x0;
    old.h = y1 - y0;
    old.semitransparent = old.semitransparent || semitransparent;
    source.pending = source.pending || result;
    return result;
  }
  if (pack->usage_records >= kMaxRecords) {
    // Frees records from the oldest source on, stopping as soon as one slot is free. The sources
    // themselves stay listed. This may empty the current source too, which is harmless as the new
    // record is still a local copy.
    for (size_t i = 0; i < pack->sources.size() && pack->usage_records >= kMaxRecords; ++i) {
      XxhSource& s = *pack->sources[i];
      if (s.owner != pack || s.records.empty()) continue;
      if (!finalize_source(pack, s, false)) return false;
    }
    if (pack->usage_records >= kMaxRecords) {
      pack->authoring_note = "palette record budget exhausted";
      return false;
    }
  }
  source.records.push_back(rec);
  ++pack->usage_records;
  source.pending = true;
  return true;
}

// Turns each record into a named image for the writer. With keep the records remain so that later
// draws can widen them; without it they are dropped, including those skipped below. After a
// failure all records and the pending mark stay for another attempt.
bool finalize_source(XxhTexturePack* pack, XxhSource& source, bool keep) {
  // Another pack's source counts as done, and its records are neither dumped nor subtracted from
  // this pack's count.
  if (source.owner != pack) return true;
  const XxhTexturePackConfig& cfg = pack->config;
  bool failed = false;
  for (const XxhPaletteRecord& rec : source.records) {
    const uint32_t c = texels_per_word(rec.format);
    XxhRect r{uint32_t(rec.x), uint32_t(rec.y), uint32_t(rec.w), uint32_t(rec.h)};
    if (source.page == 1 && cfg.dump_full_texture_pages) r = XxhRect{0, 0, source.rect.w, source.rect.h};
    if (rec.format == 2 && !cfg.dump_c16_textures) continue;
    // Width is compared in texels: 16 words of 4-bit data count as 64.
    if (c * r.w < cfg.dump_texture_width_threshold || r.h < cfg.dump_texture_height_threshold) continue;

    XxhTextureKey key{};
    // An upload is named by the hash of its whole snapshot, with the offsets locating the part; a
    // page is named by the hash of the dumped area alone, so changes elsewhere on the page leave
    // that hash as it was.
    key.texture_hash = source.page == 0 ? source.hash : snapshot_hash(source, r);
    key.palette_hash = rec.palette_hash;
    key.vram_width = uint16_t(source.rect.w);
    key.vram_height = uint16_t(source.rect.h);
    key.offset_x = uint16_t(c * r.x);
    key.offset_y = uint16_t(r.y);
    key.width = uint16_t(c * r.w);
    key.height = uint16_t(r.h);
    key.page = source.page;
    key.format = rec.format;
    key.semitransparent = rec.semitransparent && !cfg.dump_texture_force_alpha_channel ? 1 : 0;
    if (rec.format < 2) {
      if (!cfg.reduce_palette_range) {
        key.palette_min = 0;
        key.palette_max = rec.format == 0 ? 15 : 255;
      } else {
        // The bounds start reversed so that the first texel sets both.
        uint32_t lo = 255, hi = 0;
        for (uint32_t row = 0; row < r.h; ++row) {
          const uint16_t* words = source.pixels.data() + size_t(r.y + row) * source.rect.w;
          for (uint32_t col = c * r.x; col < c * (r.x + r.w); ++col) {
            uint32_t i = texel_index(words, col, rec.format);
            lo = std::min(lo, i);
            hi = std::max(hi, i);
          }
        }
        // Texels can index past a palette cut at the line end, so both bounds are held to the last
        // entry present.
        const uint32_t top = rec.palette_count ? rec.palette_count - 1 : 0;
        lo = std::min(lo, top);
        hi = std::min(hi, top);
        key.palette_min = uint8_t(lo);
        key.palette_max = uint8_t(hi);
        key.palette_hash = xxh_texture_hash_words_le(rec.palette, hi >= lo ? hi - lo + 1 : 0);
      }
    }
    char name[192];
    if (!xxh_texture_format_name(&key, name, sizeof name)) continue;
    {
      // The lock covers only the history lookup, so the worker is not held up while the pixels are
      // expanded.
      std::lock_guard<std::mutex> lock(pack->work.mutex);
      if (pack->history->names.count(name)) continue;
    }

    auto image = std::make_shared<XxhTextureImage>();
    image->width = c * r.w;
    image->height = r.h;
    image->rgba.resize(size_t(image->width) * image->height * 4);
    uint8_t* out = image->rgba.data();
    for (uint32_t row = 0; row < r.h; ++row) {
      const uint16_t* words = source.pixels.data() + size_t(r.y + row) * source.rect.w;
      for (uint32_t col = c * r.x; col < c * (r.x + r.w); ++col) {
        // Indices past a cut palette read its zero entries and so come out as colour 0.
        uint16_t colour = rec.format == 2 ? words[col] : rec.palette[texel_index(words, col, rec.format)];
        *out++ = widen5(colour & 31);
        *out++ = widen5((colour >> 5) & 31);
        *out++ = widen5((colour >> 10) & 31);
        // Without forced alpha, word 0 is fully transparent, and a word with bit 15 set gets 143
        // if the texture was drawn semitransparent. Black with bit 15 set is 0x8000, not 0, so it
        // stays visible.
        uint8_t a = 255;
        if (!cfg.dump_texture_force_alpha_channel) {
          if (colour == 0) a = 0;
          else if ((colour & 0x8000) && key.semitransparent) a = 143;
        }
        *out++ = a;
      }
    }
    // One failure does not stop the loop; the remaining records are still offered.
    if (!enqueue_dump(pack, name, std::move(image))) failed = true;
  }
  if (failed) return false;
  source.pending = false;
  if (keep) return true;
  pack->usage_records -= source.records.size();
  source.records.clear();
  return true;
}

// Drops sources that no upload or page source refers to any more, dumping their usage first. One
// that cannot be finalised stays listed and keeps counting towards the byte budget.
void retire_unused(XxhTexturePack* pack) {
  std::unordered_set<const XxhSource*> used;
  for (const XxhUpload& u : pack->uploads) used.insert(u.source.get());
  for (const XxhPageSource& p : pack->page_sources) used.insert(p.source.get());
  for (auto it = pack->sources.begin(); it != pack->sources.end();) {
    XxhSource& s = **it;
    if (used.count(&s)) {
      ++it;
      continue;
    }
    if (finalize_source(pack, s, false)) {
      // The size is read before the erase, which may free the source.
      pack->snapshot_bytes -= source_bytes(s);
      it = pack->sources.erase(it);
    } else {
      // An earlier, more specific note is kept.
      if (pack->authoring_note.empty()) pack->authoring_note = "texture dump could not be finalized";
      ++it;
    }
  }
}

}  // namespace xxh_texture
