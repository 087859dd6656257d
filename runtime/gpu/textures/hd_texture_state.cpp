// The saved tracking state of a CRC-32 layout pack: a self-contained
// little-endian blob that carries the tracked uploads through a save state
// and through a pack reload.
//
//   header, 24 bytes: "HDT1", version 1 (u32), next serial (u64, not 0),
//                     upload count (u64, at most 8192)
//   per upload:       serial (u64), crc (u32), w (u16, 1..1024),
//                     h (u16, 1..512), fragment count n (u32, at least 1),
//                     n x {x, y, w, h, src_x, src_y} (u16 each)
//
// At most 262144 fragments and 8 MiB in all, no bytes after the last record.
// The loader never trusts the blob: every length is bounded before it is
// used, and a rejected blob leaves no trace in the pack. Boxes and index
// cells are not stored; loading computes them.
#include "runtime/gpu/textures/hd_texture_pack_internal.h"

#include <algorithm>
#include <cstdlib>
#include <queue>
#include <set>
#include <cstring>
#include <unordered_set>

namespace {

constexpr uint32_t kMagic = 0x31544448;  // "HDT1"
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = 24;
constexpr size_t kMaxBlobBytes = 8388608;  // 8 MiB

void append_u16_le(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
}
void append_u32_le(std::vector<uint8_t>* out, uint32_t v) {
  append_u16_le(out, uint16_t(v));
  append_u16_le(out, uint16_t(v >> 16));
}
void append_u64_le(std::vector<uint8_t>* out, uint64_t v) {
  append_u32_le(out, uint32_t(v));
  append_u32_le(out, uint32_t(v >> 32));
}

struct Cursor {
  const uint8_t* p;
  const uint8_t* end;
};

bool take_u16_le(Cursor* c, uint16_t* v) {
  if (c->end - c->p < 2) return false;
  *v = uint16_t(c->p[0] | c->p[1] << 8);
  c->p += 2;
  return true;
}
bool take_u32_le(Cursor* c, uint32_t* v) {
  if (c->end - c->p < 4) return false;
  uint16_t lo = 0, hi = 0;
  take_u16_le(c, &lo);
  take_u16_le(c, &hi);
  *v = uint32_t(lo) | uint32_t(hi) << 16;
  return true;
}
bool take_u64_le(Cursor* c, uint64_t* v) {
  uint32_t lo = 0, hi = 0;
  if (c->end - c->p < 8) return false;
  take_u32_le(c, &lo);
  take_u32_le(c, &hi);
  *v = uint64_t(lo) | uint64_t(hi) << 32;
  return true;
}

bool fragment_ok(const HdTextureFragment& f, uint32_t uw, uint32_t uh) {
  return f.w != 0 && f.h != 0 && f.x < 1024 && f.y < 512 && f.x + f.w <= 1024 && f.y + f.h <= 512 && f.src_x < uw &&
         f.src_y < uh && f.src_x + f.w <= uw && f.src_y + f.h <= uh;
}

// True when two fragments of the list overlap. A blob may hold one upload
// with 262144 fragments, so pairs are not compared one by one: a sweep from
// left to right keeps the fragments that reach the sweep line, ordered by y.
// Those are y-disjoint while no overlap has been found, so a new fragment can
// only overlap its neighbours in that order.
bool any_fragments_overlap(const std::vector<HdTextureFragment>& fr) {
  std::vector<uint32_t> order(fr.size());
  for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return fr[a].x < fr[b].x; });
  std::set<std::pair<uint32_t, uint32_t>> active;  // (y, index)
  std::priority_queue<std::pair<uint32_t, uint32_t>, std::vector<std::pair<uint32_t, uint32_t>>, std::greater<>> ends;
  for (uint32_t i : order) {
    const HdTextureFragment& f = fr[i];
    while (!ends.empty() && ends.top().first <= f.x) {
      uint32_t j = ends.top().second;
      active.erase({fr[j].y, j});
      ends.pop();
    }
    auto next = active.lower_bound({f.y, 0});
    if (next != active.end() && next->first < f.y + f.h) return true;
    if (next != active.begin()) {
      const HdTextureFragment& g = fr[std::prev(next)->second];
      if (g.y + g.h > f.y) return true;
    }
    active.insert({f.y, i});
    ends.push({f.x + f.w, i});
  }
  return false;
}

bool parse_tracking_state(const void* blob, size_t size, std::vector<HdTextureUpload>* uploads, uint64_t* next_serial,
                          size_t* fragment_total) {
  if (!blob || size < kHeaderBytes || size > kMaxBlobBytes) return false;
  Cursor c{static_cast<const uint8_t*>(blob), static_cast<const uint8_t*>(blob) + size};
  uint32_t magic = 0, version = 0;
  uint64_t next = 0, count = 0;
  take_u32_le(&c, &magic);
  take_u32_le(&c, &version);
  take_u64_le(&c, &next);
  take_u64_le(&c, &count);
  if (magic != kMagic || version != kVersion || next == 0 || (count >> 32) != 0 || count > kHdTextureMaxTrackedUploads)
    return false;
  uploads->clear();
  uploads->reserve(size_t(count));
  std::unordered_set<uint64_t> seen;
  size_t total = 0;
  for (uint64_t i = 0; i < count; i++) {
    HdTextureUpload u;
    uint32_t n;
    if (!take_u64_le(&c, &u.serial) || !take_u32_le(&c, &u.crc) || !take_u16_le(&c, &u.w) || !take_u16_le(&c, &u.h) ||
        !take_u32_le(&c, &n))
      return false;
    if (u.serial == 0 || u.w < 1 || u.w > 1024 || u.h < 1 || u.h > 512) return false;
    if (n == 0 || n > kHdTextureMaxTrackedFragments - total) return false;
    if (size_t(c.end - c.p) < size_t(n) * 12) return false;
    total += n;
    u.fragments.reserve(n);
    for (uint32_t k = 0; k < n; k++) {
      uint16_t v[6] = {0, 0, 0, 0, 0, 0};
      for (auto& x : v) take_u16_le(&c, &x);
      HdTextureFragment f{v[0], v[1], v[2], v[3], v[4], v[5]};
      if (!fragment_ok(f, u.w, u.h)) return false;
      u.fragments.push_back(f);
    }
    if (any_fragments_overlap(u.fragments)) return false;
    if (!seen.insert(u.serial).second) return false;
    u.box = hd_texture_fragments_box(u.fragments);
    uploads->push_back(std::move(u));
  }
  if (c.p != c.end) return false;
  for (const auto& u : *uploads)
    if (u.serial >= next) return false;
  *next_serial = next;
  *fragment_total = total;
  return true;
}

}  // namespace

int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, void** out_blob, size_t* out_size) {
  if (!out_blob || !out_size) return 0;
  *out_blob = nullptr;
  *out_size = 0;
  try {
    std::vector<uint8_t> bytes;
    uint64_t next = pack ? pack->next_serial : 1;
    size_t count = pack ? pack->uploads.size() : 0;
    if (pack) {
      if (next == 0 || count > kHdTextureMaxTrackedUploads) return 0;
      size_t fragments = 0, total_bytes = kHeaderBytes;
      for (const auto& u : pack->uploads) {
        if (u.serial == 0 || u.serial >= next || u.w == 0 || u.w > 1024 || u.h == 0 || u.h > 512 || u.fragments.empty())
          return 0;
        fragments += u.fragments.size();
        if (fragments > kHdTextureMaxTrackedFragments) return 0;
        for (const auto& f : u.fragments)
          if (!fragment_ok(f, u.w, u.h)) return 0;
        total_bytes += 20 + 12 * u.fragments.size();
      }
      if (total_bytes > kMaxBlobBytes) return 0;
      bytes.reserve(total_bytes);
    }
    append_u32_le(&bytes, kMagic);
    append_u32_le(&bytes, kVersion);
    append_u64_le(&bytes, next);
    append_u64_le(&bytes, count);
    if (pack) {
      for (const auto& u : pack->uploads) {
        append_u64_le(&bytes, u.serial);
        append_u32_le(&bytes, u.crc);
        append_u16_le(&bytes, u.w);
        append_u16_le(&bytes, u.h);
        append_u32_le(&bytes, uint32_t(u.fragments.size()));
        for (const auto& f : u.fragments) {
          const uint32_t v[6] = {f.x, f.y, f.w, f.h, f.src_x, f.src_y};
          for (uint32_t x : v) append_u16_le(&bytes, uint16_t(x));
        }
      }
    }
    void* blob = std::malloc(bytes.size());
    if (!blob) return 0;
    std::memcpy(blob, bytes.data(), bytes.size());
    *out_blob = blob;
    *out_size = bytes.size();
    return 1;
  } catch (...) {
    return 0;
  }
}

int hd_texture_pack_tracking_state_check(const void* blob, size_t size) {
  try {
    std::vector<HdTextureUpload> uploads;
    uint64_t next;
    size_t fragments;
    return parse_tracking_state(blob, size, &uploads, &next, &fragments) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const void* blob, size_t size) {
  try {
    std::vector<HdTextureUpload> uploads;
    uint64_t next;
    size_t fragments;
    if (!parse_tracking_state(blob, size, &uploads, &next, &fragments)) return 0;
    if (!pack) return 1;
    pack->uploads.swap(uploads);
    pack->next_serial = next;
    pack->fragment_total = fragments;
    hd_texture_upload_index_rebuild(pack);
    return 1;
  } catch (...) {
    return 0;
  }
}
