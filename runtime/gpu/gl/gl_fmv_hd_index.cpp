// The HD movie index reader (see gl_fmv_hd.h): every field is bounded and
// the data must lie inside the file, which comes from outside.
#include <cstring>

#include "runtime/gpu/gl/gl_fmv_hd.h"

namespace {

// Decodes the little-endian header into a local FmvHdIndex, checks it against fixed limits and
// writes *out only when everything passed; the signature and sector pointers lead into the
// caller's buffer, so that buffer must outlive the result.
constexpr uint64_t kFileLimit = 67108864;  // 64 MiB

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

int fmv_hd_parse_index(const uint8_t* d, size_t size, int legacy_ok, FmvHdIndex* out) {
  if (!d || !out || size < 56) return 0;
  FmvHdIndex ix{};
  if (std::memcmp(d, "FMVHD003", 8) == 0) {
    if (size < 64) return 0;
  } else if (std::memcmp(d, "FMVHD002", 8) == 0 && legacy_ok) {
    ix.legacy = 1;
  } else {
    return 0;
  }
  ix.entries = le32(d + 8);
  ix.grid_w = le32(d + 12);
  ix.grid_h = le32(d + 16);
  ix.per_entry = le32(d + 20);
  ix.rate_num = le32(d + 24);
  ix.rate_den = le32(d + 28);
  ix.crop_w = le32(d + 32);
  ix.crop_h = le32(d + 36);
  ix.ref_w = le32(d + 40);
  ix.ref_h = le32(d + 44);
  ix.crop_x = int32_t(le32(d + 48));
  ix.crop_y = int32_t(le32(d + 52));
  if (ix.entries < 1 || ix.grid_w < 1 || ix.grid_w > 64 || ix.grid_h < 1 || ix.grid_h > 64) return 0;
  // The product is formed in 64 bits because two 32-bit factors could wrap and slip under the
  // limit.
  if (ix.per_entry == 0 || ix.per_entry >= (1u << 30) || uint64_t(ix.per_entry) * ix.entries >= 2147483616ull)
    return 0;
  if (ix.crop_w > 8192 || ix.crop_h > 8192 || ix.ref_w > 8192 || ix.ref_h > 8192) return 0;
  if (ix.crop_x < -1 || ix.crop_x > 8192 || ix.crop_y < -1 || ix.crop_y > 8192) return 0;
  const uint64_t header = ix.legacy ? 56 : 64;
  const uint64_t sig_bytes = uint64_t(ix.entries) * ix.grid_w * ix.grid_h;
  // The signature size is checked before the table is added. With both grid sides at most 64,
  // entries x 4096 cannot overflow 64 bits.
  if (sig_bytes > kFileLimit - header) return 0;
  const uint64_t table_bytes = ix.legacy ? 0 : uint64_t(ix.entries) * 4;
  if (header + sig_bytes + table_bytes > kFileLimit || header + sig_bytes + table_bytes > size) return 0;
  if (!ix.legacy) {
    ix.first_lba = int32_t(le32(d + 56));
    ix.last_lba = int32_t(le32(d + 60));
    if (ix.first_lba < 0 || ix.last_lba < ix.first_lba) return 0;
    ix.sectors = d + header + sig_bytes;
    uint32_t prev = 0;
    for (uint32_t e = 0; e < ix.entries; e++) {
      const uint32_t v = le32(ix.sectors + 4 * e);
      // Sectors must rise strictly: 10, 12, 15 passes, while 10, 12, 12 rejects the file. The
      // first entry has no predecessor, so it may be 0.
      if (v > (1u << 30) || (e > 0 && v <= prev)) return 0;
      prev = v;
    }
  }
  ix.signatures = d + header;
  *out = ix;
  return 1;
}

