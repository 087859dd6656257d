// XXH3-layout tracking of uploads and copies: which uploads still stand
// unchanged in VRAM, and where.
//
// Every upload is captured as a source (small adjacent uploads merged when
// config.yaml asks for it); writes cut or drop the uploads they touch and
// trim the hash and match caches by area; a VRAM copy into the inside of an
// upload captures it again when ConvertCopiesToWrites is set. A write that
// touches nothing tracked changes nothing, not even the revision.
#include "runtime/gpu/textures/xxh_texture_pack_internal.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

using namespace xxh_texture;

namespace {

// Applied while cut_uploads rebuilds the list: once it is full, even an upload the write missed is
// let go.
constexpr size_t kMaxUploads = 8192;

bool have_vram(const uint16_t* vram, uint64_t words) { return vram && words >= kXxhVramWords; }

// Width of a 256-texel page in VRAM words: four 4-bit texels share a word, hence 64, and two 8-bit
// ones, hence 128.
uint32_t page_width(uint8_t depth) { return depth == 0 ? 64 : depth == 1 ? 128 : 256; }

bool contains(const XxhRect& outer, const XxhRect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

// A page source also depends on the palettes its records were drawn with, so a write to one CLUT
// row counts even when the texels are untouched.
bool page_source_touches(const XxhPageSource& p, const XxhRect& piece) {
  if (overlaps(p.source->rect, piece)) return true;
  for (const XxhPaletteRecord& r : p.source->records)
    if (r.format < 2 && r.palette_count && overlaps(XxhRect{r.clut_x, r.clut_y, r.palette_count, 1}, piece))
      return true;
  return false;
}

bool hash_entry_touches(const XxhHashCacheEntry& e, const XxhRect& piece) {
  return overlaps(XxhRect{e.x, e.y, e.w, e.h}, piece);
}

// The palette row is clamped at the right edge of VRAM: an 8-bit entry with clut_x 1016 covers
// min(256, 1024 - 1016) = 8 words.
bool match_entry_touches(const XxhMatchCache& m, const XxhRect& piece) {
  if (overlaps(XxhRect{m.page_x, m.page_y, page_width(m.depth), 256}, piece)) return true;
  if (m.depth < 2 && m.clut_x < 1024) {
    uint32_t n = std::min<uint32_t>(m.depth == 0 ? 16 : 256, 1024 - m.clut_x);
    if (overlaps(XxhRect{m.clut_x, m.clut_y, n, 1}, piece)) return true;
  }
  return false;
}

// Uses the same tests as the erasing in xxh_texture_pack_invalidate and must stay in step with
// them: a case missing here makes that function return early and leaves a stale entry behind.
bool anything_touched(const XxhTexturePack* pack, const XxhRect& piece) {
  for (const XxhUpload& u : pack->uploads)
    if (overlaps(u.rect, piece)) return true;
  for (const XxhPageSource& p : pack->page_sources)
    if (page_source_touches(p, piece)) return true;
  for (const XxhHashCacheEntry& e : pack->hash_cache)
    if (hash_entry_touches(e, piece)) return true;
  for (const XxhMatchCache& m : pack->match_cache)
    if (match_entry_touches(m, piece)) return true;
  return false;
}

// Drops or splits the uploads under one written piece; true when any changed.
bool cut_uploads(XxhTexturePack* pack, const XxhRect& piece) {
  bool changed = false;
  std::vector<XxhUpload> next;
  next.reserve(pack->uploads.size() + 4);
  const uint32_t max_splits = pack->config.max_vram_write_splits;
  for (XxhUpload& u : pack->uploads) {
    if (!overlaps(u.rect, piece)) {
      if (next.size() >= kMaxUploads) {
        changed = true;
        continue;
      }
      next.push_back(std::move(u));
      continue;
    }
    changed = true;
    // Dropped whole when it has been split often enough, when nothing of it would remain, or when
    // four more parts might not fit. With max_splits 0 any touching write drops the upload.
    if (u.splits >= max_splits || contains(piece, u.rect) || next.size() > kMaxUploads - 4) continue;
    const XxhRect& r = u.rect;
    uint32_t ix = std::max(r.x, piece.x), iy = std::max(r.y, piece.y);
    uint32_t ix1 = std::min(r.x + r.w, piece.x + piece.w), iy1 = std::min(r.y + r.h, piece.y + piece.h);
    // The remainder as up to four disjoint rectangles. A write of 8x8 at (16,16) into a 64x64
    // upload at the origin leaves 64x16 above, 64x40 below, 16x8 left and 40x8 right: 4096 - 64 =
    // 4032 words. Each part keeps the full source and only narrows the area known to stand.
    const XxhRect parts[4] = {
        {r.x, r.y, r.w, iy - r.y},                    // above
        {r.x, iy1, r.w, r.y + r.h - iy1},             // below
        {r.x, iy, ix - r.x, iy1 - iy},                // left
        {ix1, iy, r.x + r.w - ix1, iy1 - iy},         // right
    };
    for (const XxhRect& part : parts)
      if (part.w && part.h) next.push_back(XxhUpload{u.source, part, u.splits + 1});
  }
  pack->uploads.swap(next);
  return changed;
}

// Leaves the sources and their counters alone; only the lists that vouch for VRAM contents are
// emptied.
void clear_trackers(XxhTexturePack* pack) {
  pack->uploads.clear();
  pack->page_sources.clear();
  pack->hash_cache.clear();
  pack->match_cache.clear();
}

}  // namespace

void xxh_texture_pack_invalidate(XxhTexturePack* pack, unsigned x, unsigned y, unsigned w, unsigned h) {
  if (!pack) return;
  w &= 0xFFFF;
  h &= 0xFFFF;
  if (w == 0 || h == 0) return;
  if (w > 1024 || h > 512) {
    xxh_texture_pack_reset_tracking(pack);
    return;
  }
  x = (x & 0xFFFF) % 1024;
  y = (y & 0xFFFF) % 512;
  const uint32_t mw = std::min<uint32_t>(w, 1024 - x), mh = std::min<uint32_t>(h, 512 - y);
  // A rectangle over the edge wraps to the other side. With x 1000, y 0, w 48 and h 16, mw is 24,
  // so the pieces are 24 words at x 1000 and 24 at x 0; the two lower ones have height 0 and are
  // skipped.
  const XxhRect pieces[4] = {{x, y, mw, mh}, {0, y, w - mw, mh}, {x, 0, mw, h - mh}, {0, 0, w - mw, h - mh}};
  bool touched = false;
  for (const XxhRect& p : pieces)
    if (p.w && p.h && anything_touched(pack, p)) touched = true;
  if (!touched) return;
  // Raised before the trimming, so the change shows even if an exception ends it early.
  ++pack->revision;
  try {
    bool changed = false;
    for (const XxhRect& p : pieces) {
      if (!p.w || !p.h) continue;
      if (cut_uploads(pack, p)) changed = true;
      auto& pages = pack->page_sources;
      size_t before = pages.size();
      pages.erase(std::remove_if(pages.begin(), pages.end(),
                                 [&](const XxhPageSource& s) { return page_source_touches(s, p); }),
                  pages.end());
      if (pages.size() != before) changed = true;
      auto& hc = pack->hash_cache;
      hc.erase(std::remove_if(hc.begin(), hc.end(), [&](const XxhHashCacheEntry& e) { return hash_entry_touches(e, p); }),
               hc.end());
      auto& mc = pack->match_cache;
      mc.erase(std::remove_if(mc.begin(), mc.end(), [&](const XxhMatchCache& m) { return match_entry_touches(m, p); }),
               mc.end());
    }
    // Uploads and page sources hold references to sources, so only losing or cutting one of those
    // calls for this; trimming the hash or match cache does not.
    if (changed) retire_unused(pack);
  } catch (...) {
    // An exception midway may leave uploads already moved from, or entries for overwritten words.
    // Forgetting everything loses matches but can't produce a wrong one.
    clear_trackers(pack);
  }
}

int xxh_texture_pack_track_upload(XxhTexturePack* pack, unsigned x, unsigned y, unsigned w, unsigned h,
                                  const uint16_t* vram, uint64_t vram_words) {
  if (!pack) return 0;
  // Runs before the checks below, so an upload that wraps or comes without VRAM still invalidates
  // what it overwrote, though it isn't tracked itself.
  xxh_texture_pack_invalidate(pack, x, y, w, h);
  x &= 0xFFFF;
  y &= 0xFFFF;
  w &= 0xFFFF;
  h &= 0xFFFF;
  if (!have_vram(vram, vram_words) || w == 0 || h == 0 || x + w > 1024 || y + h > 512) return 0;
  try {
    XxhRect rect{x, y, w, h};
    if (!pack->uploads.empty()) {
      const XxhUpload& last = pack->uploads.back();
      // Copied by value, because pop_back below destroys the upload that last refers to.
      const XxhRect s = last.source->rect;
      const XxhTexturePackConfig& cfg = pack->config;
      // Joins strips sent one after another: 16x256 at x 320, then at x 336, become one 32x256
      // source if the width limit allows 16. Only the latest upload is considered, and splits must
      // be 0 so that its whole rectangle still stands for the new capture.
      bool right = y == s.y && h == s.h && x == s.x + s.w && w <= cfg.max_vram_write_coalesce_width;
      bool below = x == s.x && w == s.w && y == s.y + s.h && h <= cfg.max_vram_write_coalesce_height;
      if ((right || below) && last.splits == 0 && !last.source->drawn) {
        rect = right ? XxhRect{s.x, s.y, s.w + w, s.h} : XxhRect{s.x, s.y, s.w, s.h + h};
        pack->uploads.pop_back();
        retire_unused(pack);
      }
    }
    XxhSourceRef source = capture_source(pack, rect, vram, 0);
    if (!source) return 0;
    pack->uploads.push_back(XxhUpload{source, rect, 0});
    pack->match_cache.clear();
    return 1;
  } catch (...) {
    return 0;
  }
}

int xxh_texture_pack_begin_copy(XxhTexturePack* pack, unsigned src_x, unsigned src_y, unsigned dst_x,
                                unsigned dst_y, unsigned w, unsigned h, const uint16_t* vram, uint64_t vram_words) {
  if (!pack || !have_vram(vram, vram_words)) return 0;
  pack->copy_captures.clear();
  pack->copy_in_progress = false;
  const uint32_t cw = w & 0xFFFF, ch = h & 0xFFFF;
  // The sums are 64-bit so that a huge coordinate can't wrap past the test. A copy crossing the
  // edge only invalidates its target, and copy_in_progress stays false, so end_copy does nothing.
  if (cw == 0 || ch == 0 || uint64_t(src_x) + cw > 1024 || uint64_t(src_y) + ch > 512 ||
      uint64_t(dst_x) + cw > 1024 || uint64_t(dst_y) + ch > 512) {
    xxh_texture_pack_invalidate(pack, dst_x, dst_y, w, h);
    return 0;
  }
  try {
    if (pack->config.convert_copies_to_writes) {
      const XxhRect dst{dst_x, dst_y, cw, ch};
      for (size_t i = 0; i < pack->uploads.size(); ++i) {
        XxhUpload& u = pack->uploads[i];
        if (!overlaps(u.rect, dst)) continue;
        XxhSourceRef s = u.source;
        if (!finalize_source(pack, *s, false)) return 0;
        if (contains(u.rect, dst)) pack->copy_captures.push_back(XxhCopyCapture{s->rect, u.rect, u.splits});
      }
      // Taken out before the invalidation, which would otherwise split them and leave parts beside
      // the whole upload that end_copy puts back.
      auto& ups = pack->uploads;
      ups.erase(std::remove_if(ups.begin(), ups.end(), [&](const XxhUpload& u) { return contains(u.rect, dst); }),
                ups.end());
    }
    xxh_texture_pack_invalidate(pack, dst_x, dst_y, w, h);
    pack->copy_in_progress = true;
    return 1;
  } catch (...) {
    pack->copy_captures.clear();
    return 0;
  }
}

int xxh_texture_pack_end_copy(XxhTexturePack* pack, const uint16_t* vram, uint64_t vram_words) {
  if (!pack || !pack->copy_in_progress || !have_vram(vram, vram_words)) return 0;
  // Cleared first, so each begin_copy allows one end_copy, even if the capture fails.
  pack->copy_in_progress = false;
  try {
    for (const XxhCopyCapture& c : pack->copy_captures) {
      // The full source rectangle is read again after the copy, while the upload keeps its
      // earlier, perhaps smaller, area and split count.
      XxhSourceRef s = capture_source(pack, c.source_rect, vram, 0);
      if (!s) {
        pack->copy_captures.clear();
        return 0;
      }
      pack->uploads.push_back(XxhUpload{s, c.upload_rect, c.splits});
    }
    pack->copy_captures.clear();
    pack->match_cache.clear();
    ++pack->revision;
    return 1;
  } catch (...) {
    pack->copy_captures.clear();
    return 0;
  }
}

// Everything is built in locals and swapped in at the end, so a failure leaves dst's uploads and
// sources in place.
int xxh_texture_pack_copy_tracking(XxhTexturePack* dst, XxhTexturePack* src) {
  if (!dst || !src) return 0;
  if (dst == src) return 1;
  try {
    const bool same_root = dst->root == src->root;
    std::unordered_map<const XxhSource*, XxhSourceRef> clones;
    std::deque<XxhSourceRef> fifo;
    uint64_t bytes = 0, records = 0;
    // Makes one clone per source however many uploads and pages share it, so four parts of a 64x64
    // source add its 8192 bytes once.
    auto clone_of = [&](const XxhSourceRef& s) {
      auto found = clones.find(s.get());
      if (found != clones.end()) return found->second;
      auto c = std::make_shared<XxhSource>(*s);
      c->owner = dst;
      if (!same_root && !c->records.empty()) c->pending = true;
      bytes += uint64_t(c->rect.w) * c->rect.h * 2;
      records += c->records.size();
      clones.emplace(s.get(), c);
      fifo.push_back(c);
      return c;
    };
    std::vector<XxhUpload> uploads = src->uploads;
    for (XxhUpload& u : uploads) u.source = clone_of(u.source);
    std::vector<XxhPageSource> pages = src->page_sources;
    for (XxhPageSource& p : pages) p.source = clone_of(p.source);
    if (bytes > dst->hash_cache_bytes_limit) return 0;
    // Must come before the swap, which discards dst's old sources; on -1 they are kept.
    if (xxh_texture_pack_flush_dumps(dst, nullptr, 0) == -1) return 0;
    dst->uploads.swap(uploads);
    dst->page_sources.swap(pages);
    // Holds just the clones reached from an upload or page source, and the two totals below were
    // summed over exactly these.
    dst->sources.swap(fifo);
    dst->snapshot_bytes = bytes;
    dst->usage_records = records;
    if (same_root) dst->history = src->history;
    dst->copy_captures.clear();
    dst->copy_in_progress = false;
    dst->hash_cache.clear();
    dst->match_cache.clear();
    ++dst->revision;
    return 1;
  } catch (...) {
    return 0;
  }
}

void xxh_texture_pack_reset_tracking(XxhTexturePack* pack) {
  if (!pack) return;
  int r = xxh_texture_pack_flush_dumps(pack, nullptr, 0);
  pack->uploads.clear();
  pack->page_sources.clear();
  pack->copy_captures.clear();
  pack->copy_in_progress = false;
  // If the flush failed, the sources stay for a later one. Their byte and record counts describe
  // that list, so they are cleared with it or not at all.
  if (r != -1) {
    pack->sources.clear();
    pack->snapshot_bytes = 0;
    pack->usage_records = 0;
  }
  pack->hash_cache.clear();
  pack->match_cache.clear();
  ++pack->revision;
}
