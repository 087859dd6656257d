// Upload tracking and draw matching of CRC-32 layout packs.
//
// Every tracked CPU-to-VRAM upload keeps the list of VRAM pieces (fragments)
// that still hold its data: a later upload or VRAM write cuts the overwritten
// part out of every older upload, so each VRAM pixel belongs to at most one
// tracked upload. A grid of 32 x 32-pixel cells (32 columns, 16 rows) finds
// the uploads near a rectangle. The cells and the serial map refer to uploads
// by their place in the list, so they are rebuilt whenever uploads are
// removed; that costs in proportion to the number tracked, which is one
// reason the number is capped: at most 8192 uploads and 262144 fragments, the
// oldest uploads are dropped first. The same caps bound the saved state, so
// whatever is tracked can always be saved and loaded again.
//
// A draw matches an upload when the upload still holds the whole VRAM area
// the draw can sample; the key is then the upload's CRC with the draw's
// palette CRC (or the any-palette key). Nothing here takes a lock.
#include "runtime/checksum/crc32.h"
#include "runtime/gpu/textures/hd_texture_pack_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kVramWidth = 1024;
constexpr uint32_t kVramHeight = 512;

bool overlaps(const HdTextureRect& a, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  return a.x < x + w && x < a.x + a.w && a.y < y + h && y < a.y + a.h;
}

HdTextureRect merge_box(const HdTextureRect& into, const HdTextureRect& b) {
  if (into.w == 0 || into.h == 0) return b;
  uint32_t x0 = std::min(into.x, b.x), y0 = std::min(into.y, b.y);
  uint32_t x1 = std::max(into.x + into.w, b.x + b.w), y1 = std::max(into.y + into.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Splits a rectangle at the VRAM's right and bottom edges into up to four
// pieces; returns how many.
int physical_split(uint32_t x, uint32_t y, uint32_t w, uint32_t h, HdTextureFragment out[4]) {
  if (w < 1 || w > kVramWidth || h < 1 || h > kVramHeight) return 0;
  uint32_t x0 = x % kVramWidth, y0 = y % kVramHeight;
  uint32_t w0 = std::min(w, kVramWidth - x0), h0 = std::min(h, kVramHeight - y0);
  int n = 0;
  out[n++] = {x0, y0, w0, h0, 0, 0};
  if (w > w0) out[n++] = {0, y0, w - w0, h0, w0, 0};
  if (h > h0) {
    out[n++] = {x0, 0, w0, h - h0, 0, h0};
    if (w > w0) out[n++] = {0, 0, w - w0, h - h0, w0, h0};
  }
  return n;
}

void physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h, std::vector<HdTextureFragment>* out) {
  HdTextureFragment f[4];
  int n = physical_split(x, y, w, h, f);
  out->assign(f, f + n);
}

void physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h, std::vector<HdTextureRect>* out) {
  HdTextureFragment f[4];
  int n = physical_split(x, y, w, h, f);
  for (int i = 0; i < n; i++) out->push_back({f[i].x, f[i].y, f[i].w, f[i].h});
}

// Appends what is left of F after cutting R out of it.
void subtract_fragment(const HdTextureFragment& f, const HdTextureRect& r, std::vector<HdTextureFragment>* out) {
  if (!(f.x < r.x + r.w && r.x < f.x + f.w && f.y < r.y + r.h && r.y < f.y + f.h)) {
    out->push_back(f);
    return;
  }
  uint32_t ix0 = std::max(f.x, r.x), ix1 = std::min(f.x + f.w, r.x + r.w);
  uint32_t iy0 = std::max(f.y, r.y), iy1 = std::min(f.y + f.h, r.y + r.h);
  if (iy0 > f.y) out->push_back({f.x, f.y, f.w, iy0 - f.y, f.src_x, f.src_y});
  if (f.y + f.h > iy1) out->push_back({f.x, iy1, f.w, f.y + f.h - iy1, f.src_x, f.src_y + (iy1 - f.y)});
  if (ix0 > f.x) out->push_back({f.x, iy0, ix0 - f.x, iy1 - iy0, f.src_x, f.src_y + (iy0 - f.y)});
  if (f.x + f.w > ix1) out->push_back({ix1, iy0, f.x + f.w - ix1, iy1 - iy0, f.src_x + (ix1 - f.x), f.src_y + (iy0 - f.y)});
}

int upload_index_cell(int cx, int cy) { return cx + kHdTextureCellCols * cy; }

void upload_index_add(HdTexturePack* p, size_t place) {
  HdTextureUpload& u = p->uploads[place];
  if (u.fragments.empty() || u.box.w == 0 || u.box.h == 0) return;
  p->serial_map[u.serial] = place;
  uint32_t last_x = u.box.x + u.box.w - 1, last_y = u.box.y + u.box.h - 1;
  int c0 = int(u.box.x / 32), c1 = last_x >= kVramWidth ? kHdTextureCellCols - 1 : int(last_x / 32);
  int r0 = int(u.box.y / 32), r1 = last_y >= kVramHeight ? kHdTextureCellRows - 1 : int(last_y / 32);
  for (int r = r0; r <= r1; r++)
    for (int c = c0; c <= c1; c++) {
      int cell = upload_index_cell(c, r);
      p->cells[size_t(cell)].push_back(u.serial);
      u.cells.push_back(uint16_t(cell));
    }
}

void upload_index_remove(HdTexturePack* p, HdTextureUpload& u) {
  for (uint16_t cell : u.cells) {
    auto& list = p->cells[cell];
    list.erase(std::remove(list.begin(), list.end(), u.serial), list.end());
  }
  u.cells.clear();
  p->serial_map.erase(u.serial);
}

void upload_index_collect(const HdTexturePack* p, const std::vector<HdTextureRect>& rects, std::vector<uint64_t>* out) {
  out->clear();
  for (const auto& r : rects) {
    if (r.w == 0 || r.h == 0) continue;
    uint32_t r0 = r.y / 32, r1 = std::min<uint32_t>(15, (r.y + r.h - 1) / 32);
    uint32_t c0 = r.x / 32, c1 = std::min<uint32_t>(31, (r.x + r.w - 1) / 32);
    for (uint32_t row = r0; row <= r1; row++)
      for (uint32_t col = c0; col <= c1; col++) {
        const auto& list = p->cells[size_t(upload_index_cell(int(col), int(row)))];
        out->insert(out->end(), list.begin(), list.end());
      }
  }
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
}

void upload_index_clear(HdTexturePack* p) {
  for (auto& c : p->cells) c.clear();
  p->serial_map.clear();
  for (auto& u : p->uploads) u.cells.clear();
}

// After uploads left the list: the cells hold serials and are already
// right (a removed upload left them when it was removed), so only the places
// in the serial map and the tracked box need renewing. This gives the same
// index as a full rebuild without clearing and refilling every cell.
void renew_places(HdTexturePack* p, size_t from) {
  for (size_t i = from; i < p->uploads.size(); i++) p->serial_map[p->uploads[i].serial] = i;
  p->tracked_box = {0, 0, 0, 0};
  for (const auto& u : p->uploads) p->tracked_box = merge_box(p->tracked_box, u.box);
}

// Drops the oldest uploads until the caps hold again.
void enforce_caps(HdTexturePack* p) {
  size_t drop = 0, fragments = p->fragment_total;
  while (p->uploads.size() - drop > kHdTextureMaxTrackedUploads ||
         (fragments > kHdTextureMaxTrackedFragments && p->uploads.size() - drop > 1)) {
    fragments -= p->uploads[drop].fragments.size();
    drop++;
  }
  if (drop == 0) return;
  for (size_t i = 0; i < drop; i++) upload_index_remove(p, p->uploads[i]);
  p->uploads.erase(p->uploads.begin(), p->uploads.begin() + std::ptrdiff_t(drop));
  p->fragment_total = fragments;
  renew_places(p, 0);
}

void cut_out(HdTexturePack* p, unsigned x, unsigned y, unsigned w, unsigned h) {
  uint16_t w16 = uint16_t(w), h16 = uint16_t(h);
  if (w16 < 1 || w16 > kVramWidth || h16 < 1 || h16 > kVramHeight) return;
  if (p->tracked_box.w == 0 || p->tracked_box.h == 0) return;
  uint16_t x16 = uint16_t(x), y16 = uint16_t(y);
  if (uint32_t(x16) + w16 <= kVramWidth && uint32_t(y16) + h16 <= kVramHeight &&
      !overlaps(p->tracked_box, x16, y16, w16, h16))
    return;
  std::vector<HdTextureRect>& rects = p->scratch_rects;
  rects.clear();
  physical_rects(x, y, w16, h16, &rects);
  std::vector<uint64_t>& serials = p->scratch_serials;
  upload_index_collect(p, rects, &serials);
  size_t first_emptied = SIZE_MAX;
  std::vector<HdTextureFragment>& next = p->scratch_next;
  for (uint64_t serial : serials) {
    auto found = p->serial_map.find(serial);
    if (found == p->serial_map.end()) continue;
    size_t place = found->second;
    for (const auto& r : rects) {
      HdTextureUpload& u = p->uploads[place];
      if (!overlaps(u.box, r.x, r.y, r.w, r.h)) continue;
      next.clear();
      for (const auto& f : u.fragments) subtract_fragment(f, r, &next);
      p->fragment_total = p->fragment_total - u.fragments.size() + next.size();
      u.fragments.swap(next);
      upload_index_remove(p, u);
      if (u.fragments.empty()) {
        u.box = {0, 0, 0, 0};
        first_emptied = std::min(first_emptied, place);
        break;
      }
      u.box = hd_texture_fragments_box(u.fragments);
      upload_index_add(p, place);
    }
  }
  if (first_emptied != SIZE_MAX) {
    p->uploads.erase(std::remove_if(p->uploads.begin() + std::ptrdiff_t(first_emptied), p->uploads.end(),
                                    [](const HdTextureUpload& u) { return u.fragments.empty(); }),
                     p->uploads.end());
    renew_places(p, first_emptied);
  }
}

// True when every rectangle lies entirely inside the upload's fragments.
bool upload_covers(const HdTexturePack* p, const HdTextureUpload& u, const std::vector<HdTextureRect>& rects) {
  if (u.fragments.empty()) return false;
  std::vector<HdTextureFragment>& left = p->scratch_left;
  std::vector<HdTextureFragment>& next = p->scratch_next;
  for (const auto& r : rects) {
    left.assign(1, HdTextureFragment{r.x, r.y, r.w, r.h, 0, 0});
    bool covered = false;
    for (const auto& f : u.fragments) {
      next.clear();
      HdTextureRect cut{f.x, f.y, f.w, f.h};
      for (const auto& piece : left) subtract_fragment(piece, cut, &next);
      left.swap(next);
      if (left.empty()) {
        covered = true;
        break;
      }
    }
    if (!covered) return false;
  }
  return true;
}

}  // namespace

HdTextureRect hd_texture_fragments_box(const std::vector<HdTextureFragment>& fragments) {
  HdTextureRect box{0, 0, 0, 0};
  for (const auto& f : fragments) box = merge_box(box, {f.x, f.y, f.w, f.h});
  return box;
}

void hd_texture_upload_index_rebuild(HdTexturePack* p) {
  upload_index_clear(p);
  p->tracked_box = {0, 0, 0, 0};
  for (size_t i = 0; i < p->uploads.size(); i++) {
    p->uploads[i].cells.clear();
    upload_index_add(p, i);
    p->tracked_box = merge_box(p->tracked_box, p->uploads[i].box);
  }
}

uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count) {
  if (!words || count == 0) return 0;
  // The words' little-endian byte image, in pieces so nothing is allocated.
  uint8_t buf[512];
  uint32_t crc = 0xFFFFFFFFu;
  while (count) {
    size_t n = std::min<size_t>(count, sizeof buf / 2);
    for (size_t i = 0; i < n; i++) {
      buf[2 * i] = uint8_t(words[i]);
      buf[2 * i + 1] = uint8_t(words[i] >> 8);
    }
    crc = crc32_update(crc, buf, 2 * n);
    words += n;
    count -= n;
  }
  return ~crc;
}

uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_words, int clut_x, int clut_y, int depth) {
  int d = depth & 0xFF;
  if (!vram || vram_words < kHdTextureVramWords || (d != 0 && d != 1)) return 0;
  uint16_t entries[256];
  int n = d == 0 ? 16 : 256;
  uint32_t row = uint32_t(clut_y) % kVramHeight;
  for (int i = 0; i < n; i++) entries[i] = vram[row * kVramWidth + (uint32_t(clut_x) + uint32_t(i)) % kVramWidth];
  return hd_texture_crc32_words_le(entries, size_t(n));
}

int hd_texture_pack_track_upload(HdTexturePack* pack, int x, int y, unsigned w, unsigned h, const uint16_t* pixels,
                                 size_t count, uint32_t* out_crc) {
  if (out_crc) *out_crc = 0;
  uint16_t w16 = uint16_t(w), h16 = uint16_t(h);
  if (!pack || !pixels || h16 < 1 || h16 > kVramHeight || w16 < 1 || w16 > kVramWidth || count < size_t(w16) * h16)
    return 0;
  // Serials stay below the next serial; a loaded state may have used them
  // all up, and issuing the last one would leave a state that cannot be saved.
  if (pack->next_serial == UINT64_MAX) return 0;
  uint32_t crc = hd_texture_crc32_words_le(pixels, size_t(w16) * h16);
  cut_out(pack, unsigned(x), unsigned(y), w16, h16);
  // Appending keeps every other upload's place, so only the new one enters
  // the index; a removal (in cut_out or the caps) rebuilds it whole.
  HdTextureUpload u;
  u.serial = pack->next_serial++;
  u.crc = crc;
  u.w = w16;
  u.h = h16;
  physical_fragments(uint32_t(x), uint32_t(y), w16, h16, &u.fragments);
  u.box = hd_texture_fragments_box(u.fragments);
  pack->tracked_box = merge_box(pack->tracked_box, u.box);
  pack->fragment_total += u.fragments.size();
  pack->uploads.push_back(std::move(u));
  upload_index_add(pack, pack->uploads.size() - 1);
  enforce_caps(pack);
  if (out_crc) *out_crc = crc;
  return 1;
}

void hd_texture_pack_invalidate(HdTexturePack* pack, unsigned x, unsigned y, unsigned w, unsigned h) {
  if (!pack) return;
  cut_out(pack, x, y, w, h);
  enforce_caps(pack);
}

void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
  if (!pack) return;
  pack->uploads.clear();
  pack->fragment_total = 0;
  upload_index_clear(pack);
  pack->tracked_box = {0, 0, 0, 0};
}

size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) { return pack ? pack->uploads.size() : 0; }

int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* q, HdTexturePackMatch* out) {
  if (out) *out = HdTexturePackMatch{};
  if (!pack || !q || q->depth > 2 || !q->vram || q->vram_words < kHdTextureVramWords) return -1;
  const uint32_t t = q->depth == 0 ? 4 : q->depth == 1 ? 2 : 1;
  uint32_t us[2][2], vs[2][2];
  int nu = 1, nv = 1;
  us[0][0] = q->u_min;
  us[0][1] = q->u_max;
  if (q->u_max < q->u_min) {
    us[0][1] = 255;
    us[1][0] = 0;
    us[1][1] = q->u_max;
    nu = 2;
  }
  vs[0][0] = q->v_min;
  vs[0][1] = q->v_max;
  if (q->v_max < q->v_min) {
    vs[0][1] = 255;
    vs[1][0] = 0;
    vs[1][1] = q->v_max;
    nv = 2;
  }
  std::vector<HdTextureRect>& rects = pack->scratch_rects;
  rects.clear();
  for (int vi = 0; vi < nv; vi++)
    for (int ui = 0; ui < nu; ui++) {
      uint32_t ua = us[ui][0], ub = us[ui][1], va = vs[vi][0], vb = vs[vi][1];
      physical_rects(q->page_x + ua / t, q->page_y + va, ub / t - ua / t + 1, vb - va + 1, &rects);
    }
  if (rects.empty()) return -1;
  uint32_t clut = q->depth == 2 ? 0 : hd_texture_hash_clut(q->vram, size_t(q->vram_words), q->clut_x, q->clut_y, q->depth);
  std::vector<uint64_t>& serials = pack->scratch_serials;
  upload_index_collect(pack, rects, &serials);
  const HdTextureEntry* found_entry = nullptr;
  const HdTextureUpload* found_upload = nullptr;
  for (uint64_t serial : serials) {
    auto at = pack->serial_map.find(serial);
    if (at == pack->serial_map.end()) continue;
    const HdTextureUpload& u = pack->uploads[at->second];
    auto e = pack->entries.find(hd_texture_key(u.crc, clut));
    if (e == pack->entries.end() && q->depth != 2) e = pack->entries.find(hd_texture_key(u.crc, kHdTextureAnyClut));
    if (e == pack->entries.end()) continue;
    if (!upload_covers(pack, u, rects)) continue;
    if (e->second.ambiguous || found_entry) return 2;
    found_entry = &e->second;
    found_upload = &u;
  }
  if (!found_entry) return 0;
  if (out) {
    out->texture_hash = found_entry->texture_hash;
    out->clut_hash = found_entry->clut_hash;
    out->path = found_entry->path.c_str();
    out->name = found_entry->name.c_str();
    out->serial = found_upload->serial;
    out->w = found_upload->w;
    out->h = found_upload->h;
    uint32_t px = (q->u_min / t + q->page_x) % kVramWidth, py = (q->page_y + q->v_min) % kVramHeight;
    for (const auto& f : found_upload->fragments) {
      if (px >= f.x && px < f.x + f.w && py >= f.y && py < f.y + f.h) {
        out->origin_x = uint16_t(px + f.src_x - f.x);
        out->origin_y = uint16_t(py + f.src_y - f.y);
        break;
      }
    }
  }
  return 1;
}

int hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t page_attr, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               size_t vram_words, HdTexturePackMatch* out) {
  uint8_t depth = uint8_t((page_attr >> 7) & 3);
  if (depth == 3) {
    if (out) *out = HdTexturePackMatch{};
    return -1;
  }
  HdTextureDrawQuery q{};
  q.page_x = uint16_t((page_attr & 0xF) * 64);
  q.page_y = (page_attr & 0x10) ? 256 : 0;
  q.depth = depth;
  q.u_min = u_min;
  q.u_max = u_max;
  q.v_min = v_min;
  q.v_max = v_max;
  q.clut_x = clut_x;
  q.clut_y = clut_y;
  q.vram = vram;
  q.vram_words = vram_words;
  return hd_texture_pack_match(pack, &q, out);
}

int hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, uint32_t x, uint32_t y, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = 0;
  if (!pack) return 0;
  size_t len = 0;
  int count = 0;
  for (size_t i = pack->uploads.size(); i-- > 0;) {
    const HdTextureUpload& u = pack->uploads[i];
    const HdTextureFragment* hit = nullptr;
    for (const auto& f : u.fragments)
      if (f.x <= x && x < f.x + f.w && f.y <= y && y < f.y + f.h) {
        hit = &f;
        break;
      }
    if (!hit) continue;
    char obj[256];
    int n = std::snprintf(obj, sizeof obj,
                          "%s{\"serial\":%llu,\"hash\":\"%08x\",\"w\":%u,\"h\":%u,\"rect\":[%u,%u,%u,%u],\"src\":[%u,%u],"
                          "\"in_pack\":%d}",
                          count ? "," : "", (unsigned long long)u.serial, u.crc, unsigned(u.w), unsigned(u.h), hit->x,
                          hit->y, hit->w, hit->h, hit->src_x, hit->src_y, hd_texture_pack_has_texture(pack, u.crc));
    if (n < 0 || len + size_t(n) + 1 > size) break;
    std::memcpy(buf + len, obj, size_t(n) + 1);
    len += size_t(n);
    count++;
  }
  return count;
}
