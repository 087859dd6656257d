// Reading and writing "HDT1" tracking states in the tests, to look at the
// fragments a pack tracks and to build states by hand.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/gpu/textures/hd_texture_pack.h"

// A piece of an upload: x and y are its place in VRAM, sx and sy its offset inside the upload.
struct TFrag {
  uint16_t x, y, w, h, sx, sy;
  bool operator==(const TFrag& o) const {
    return x == o.x && y == o.y && w == o.w && h == o.h && sx == o.sx && sy == o.sy;
  }
};
struct TUpload {
  uint64_t serial;
  uint32_t crc;
  uint16_t w, h;
  std::vector<TFrag> frags;
};
struct TState {
  uint64_t next = 1;
  std::vector<TUpload> uploads;
};

// Low byte first: put_le(b, 0x0102, 2) appends 02 01.
inline void put_le(std::vector<uint8_t>& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) b.push_back(uint8_t(v >> (8 * i)));
}

// A 24-byte head, then 20 bytes for each upload followed by 12 for each of its fragments.
// saved_state reads the fields back in this order, so the two must change together.
inline std::vector<uint8_t> make_blob(const TState& s) {
  std::vector<uint8_t> b = {'H', 'D', 'T', '1'};
  put_le(b, 1, 4);
  put_le(b, s.next, 8);
  put_le(b, s.uploads.size(), 8);
  for (const auto& u : s.uploads) {
    put_le(b, u.serial, 8);
    put_le(b, u.crc, 4);
    put_le(b, u.w, 2);
    put_le(b, u.h, 2);
    put_le(b, u.frags.size(), 4);
    for (const auto& f : u.frags)
      for (uint16_t v : {f.x, f.y, f.w, f.h, f.sx, f.sy}) put_le(b, v, 2);
  }
  return b;
}

// Moves the caller's pointer forward, so the order of calls decides which field is read. It has no
// end check; the counts in the blob must be right.
inline uint64_t get_le(const uint8_t*& p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v |= uint64_t(*p++) << (8 * i);
  return v;
}

// The pack's tracking as its saved state shows it.
inline TState saved_state(const HdTexturePack* pack) {
  void* blob = nullptr;
  size_t size = 0;
  TState s;
  // A failed save gives the default state, which looks the same as an empty one.
  if (!hd_texture_pack_tracking_state_save(pack, &blob, &size)) return s;
  // Skips the four tag bytes and the 4-byte value after them.
  const uint8_t* p = static_cast<const uint8_t*>(blob) + 8;
  s.next = get_le(p, 8);
  uint64_t n = get_le(p, 8);
  for (uint64_t i = 0; i < n; i++) {
    TUpload u;
    u.serial = get_le(p, 8);
    u.crc = uint32_t(get_le(p, 4));
    u.w = uint16_t(get_le(p, 2));
    u.h = uint16_t(get_le(p, 2));
    uint32_t k = uint32_t(get_le(p, 4));
    for (uint32_t j = 0; j < k; j++) {
      TFrag f;
      f.x = uint16_t(get_le(p, 2));
      f.y = uint16_t(get_le(p, 2));
      f.w = uint16_t(get_le(p, 2));
      f.h = uint16_t(get_le(p, 2));
      f.sx = uint16_t(get_le(p, 2));
      f.sy = uint16_t(get_le(p, 2));
      u.frags.push_back(f);
    }
    s.uploads.push_back(u);
  }
  // The blob is the caller's to release, and its fields have been copied out by now.
  std::free(blob);
  return s;
}
