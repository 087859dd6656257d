// Mod runtime disc services: the committed plan's disc writes and overlays
// applied to every sector the drive reads, in both read layouts.
//
// At installation every write and overlay is cut into pieces of one
// sector each and filed under its LBA in an index sorted by LBA; the
// pieces' bytes live in one pool owned by the index. A read binary-searches
// the index once: an untouched sector costs that one lookup and nothing
// else, and a touched one copies its pieces in plan order. The index is
// built on the main thread before the devices start and replaced only at a
// session start, so the emulation thread reads it without a lock.
//
// A piece keeps the layout its bytes were aimed at: raw-target bytes are
// offsets into the 2352-byte sector, user-target bytes into its 2048 user
// bytes. Each touched sector also records where its user data starts in
// the raw sector (16 for Mode 1, 24 for Mode 2, read from the stock sector
// at installation), so raw-target bytes inside the user data show in
// 2048-byte reads and user-target bytes show in raw reads.
//
// Appended extents and replacement CD-DA tracks come from the active
// plugins (mod_plugins.h): the session lays them out when it activates the
// plugins, the extents from the end of the mounted image (whose sector
// count is read then), the tracks after the last extent, each right after
// the one before. Like the index, the layout changes only at a session
// start or end, outside guest execution.
#include "runtime/mods/mod_disc.h"

#include "runtime/disc/iso_reader.h"
#include "runtime/checksum/sha256.h"
#include "runtime/mods/mod_packages_internal.h"

#include "runtime/mods/mod_plugins.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

constexpr uint32_t kRawBytes = PS1::kSectorRawBytes;    // 2352
constexpr uint32_t kUserBytes = PS1::kSectorUserBytes;  // 2048

struct Piece {
  uint8_t raw;           // 1: offsets into the raw sector, 0: into the user data
  uint16_t offset;       // first byte in its layout
  uint16_t length;       // bytes
  uint32_t pool_offset;  // where its bytes are in the pool
};

struct SectorEdits {
  uint32_t lba;
  uint16_t user_offset;  // user data in the raw sector: 16 or 24
  uint32_t first_piece;  // into s_pieces
  uint32_t piece_count;
};

// The installed index; s_sectors is sorted by lba and empty without a plan.
std::vector<SectorEdits> s_sectors;
std::vector<Piece> s_pieces;
std::vector<uint8_t> s_pool;

}  // namespace

namespace {

constexpr uint32_t kStoredBytes = 2336;  // an extent's sector from its Mode 2 subheader on

// One laid-out extent or track: its first LBA on the disc the guest sees.
struct PlacedMedia {
  uint32_t first;
  ModPluginDiscMedia media;
};

std::string s_base_disc;                 // the mounted image of the installed plan
std::vector<ModPluginDiscMedia> s_pending_extents, s_pending_tracks;
std::vector<PlacedMedia> s_extents, s_tracks;  // the session's, by first LBA
uint32_t s_extent_start;                 // 0: no extent is served

const PlacedMedia* find_placed(const std::vector<PlacedMedia>& list, uint32_t lba) {
  const auto it = std::upper_bound(list.begin(), list.end(), lba,
                                   [](uint32_t l, const PlacedMedia& p) { return l < p.first; });
  if (it == list.begin()) return nullptr;
  const PlacedMedia& p = *(it - 1);
  return lba - p.first < p.media.sectors ? &p : nullptr;
}

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

}  // namespace

void mod_disc_note_base_disc(const std::string& path) { s_base_disc = path; }

void mod_disc_session_clear() {
  s_pending_extents.clear();
  s_pending_tracks.clear();
  s_extents.clear();
  s_tracks.clear();
  s_extent_start = 0;
}

void mod_disc_session_add(const ModPluginDiscMedia& media, bool cdda) {
  (cdda ? s_pending_tracks : s_pending_extents).push_back(media);
}

void mod_disc_session_lay_out() {
  s_extents.clear();
  s_tracks.clear();
  s_extent_start = 0;
  if (s_pending_extents.empty() && s_pending_tracks.empty()) return;
  uint32_t base = 0;
  PS1::ISOReader reader;
  if (!s_base_disc.empty() && reader.Open(s_base_disc)) base = reader.GetSectorCount();
  uint64_t next = base;
  // Without a disc there is nothing to append to: an extent start of 0
  // means none is served.
  if (base != 0)
    for (const ModPluginDiscMedia& m : s_pending_extents) {
      if (next + m.sectors > 0x7FFFFF00u) {
        std::fprintf(stderr, "tolvane: mod disc extent of %u sectors does not fit on the disc; left out\n", m.sectors);
        continue;
      }
      s_extents.push_back({uint32_t(next), m});
      next += m.sectors;
    }
  if (!s_extents.empty()) s_extent_start = base;
  for (const ModPluginDiscMedia& m : s_pending_tracks) {
    if (next + m.sectors > 0x7FFFFF00u) {
      std::fprintf(stderr, "tolvane: mod CD-DA track of %u sectors does not fit on the disc; left out\n", m.sectors);
      continue;
    }
    s_tracks.push_back({uint32_t(next), m});
    next += m.sectors;
  }
}

uint32_t mod_runtime_disc_extent_start() { return s_extent_start; }

uint32_t mod_runtime_disc_sector_count(uint32_t n) {
  if (s_extents.empty() || s_extent_start == 0) return n;
  const PlacedMedia& last = s_extents.back();
  return std::max(n, last.first + last.media.sectors);
}

int mod_runtime_read_disc_extent(uint32_t lba, int layout, uint8_t* dest, size_t dest_len) {
  if (!dest || s_extents.empty() || s_extent_start == 0) return 0;
  if (dest_len < (layout ? kRawBytes : kUserBytes)) return 0;
  const PlacedMedia* p = find_placed(s_extents, lba);
  if (!p) return 0;
  const uint8_t* stored = p->media.data->data() + size_t(lba - p->first) * kStoredBytes;
  if (!layout) {
    std::memcpy(dest, stored + 8, kUserBytes);  // after the subheader's two copies
    return 1;
  }
  dest[0] = 0;
  std::memset(dest + 1, 0xFF, 10);
  dest[11] = 0;
  const uint32_t a = lba + 150;
  dest[12] = bcd(a / 4500);
  dest[13] = bcd(a / 75 % 60);
  dest[14] = bcd(a % 75);
  dest[15] = 2;
  std::memcpy(dest + 16, stored, kStoredBytes);
  return 1;
}

uint32_t mod_runtime_cdda_track_count() { return s_tracks.empty() ? 0 : uint32_t(s_tracks.size()) + 1; }

uint32_t mod_runtime_cdda_track_start(int track) {
  if (s_tracks.empty()) return 0;
  if (track == 0) return s_tracks.back().first + s_tracks.back().media.sectors;  // the lead-out
  if (track <= 1) return 0;
  const size_t k = size_t(track) - 2;
  return k < s_tracks.size() ? s_tracks[k].first : 0;
}

int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* dest, size_t dest_len, uint32_t* source_lba) {
  if (!dest || !source_lba || dest_len < kRawBytes || s_tracks.empty()) return 0;
  const PlacedMedia* p = find_placed(s_tracks, lba);
  if (!p) return 0;
  if (p->media.data) {
    std::memcpy(dest, p->media.data->data() + size_t(lba - p->first) * kRawBytes, kRawBytes);
    return 1;
  }
  *source_lba = lba - p->first + p->media.source_lba;
  return 2;
}

int mod_runtime_patch_disc_sector(uint32_t lba, int layout, uint8_t* sector, size_t len) {
  if (s_sectors.empty() || !sector) return 0;
  const auto it = std::lower_bound(s_sectors.begin(), s_sectors.end(), lba,
                                   [](const SectorEdits& s, uint32_t l) { return s.lba < l; });
  if (it == s_sectors.end() || it->lba != lba) return 0;
  const bool raw_read = layout != 0;
  if (len < (raw_read ? kRawBytes : kUserBytes)) return 0;
  const uint32_t uo = it->user_offset;
  for (uint32_t i = 0; i < it->piece_count; i++) {
    const Piece& p = s_pieces[it->first_piece + i];
    const uint8_t* bytes = s_pool.data() + p.pool_offset;
    // The piece's span in the layout of this read.
    int64_t at = p.offset;
    if (p.raw && !raw_read)
      at -= int64_t(uo);
    else if (!p.raw && raw_read)
      at += int64_t(uo);
    const int64_t size = raw_read ? kRawBytes : kUserBytes;
    const int64_t first = std::max<int64_t>(at, 0), end = std::min<int64_t>(at + p.length, size);
    if (first < end) std::memcpy(sector + first, bytes + (first - at), size_t(end - first));
  }
  return 1;
}

namespace {

struct Pending {
  uint32_t lba;
  uint32_t order;  // plan order, kept among the pieces of one sector
  Piece piece;
};

// The stock sector through the reader, both layouts and its user offset. A
// cooked (2048-byte) image has no raw sectors: its user data sit where a
// Mode 2 sector keeps them, and raw-target bytes cannot be checked there.
struct StockSector {
  uint32_t lba = UINT32_MAX;
  bool has_raw = false;
  uint8_t raw[kRawBytes];
  uint8_t user[kUserBytes];
  uint16_t user_offset = 24;
};

bool read_stock(PS1::ISOReader& reader, uint32_t lba, StockSector& s) {
  if (s.lba == lba) return true;
  s.lba = UINT32_MAX;
  if (!reader.ReadSector(lba, s.user)) return false;
  s.has_raw = reader.ReadRawSector(lba, s.raw);
  s.user_offset = s.has_raw ? uint16_t(PS1::iso_user_data_offset(s.raw, false)) : uint16_t(24);
  s.lba = lba;
  return true;
}

// The stock bytes of [offset, offset + length) of the target's layout.
bool stock_bytes(PS1::ISOReader& reader, TolvaneV4::ModPatchTarget target, uint64_t offset, uint64_t length,
                 StockSector& s, const std::function<void(const uint8_t*, size_t)>& take) {
  const uint64_t sector_bytes = target == TolvaneV4::ModPatchTarget::disc_raw ? kRawBytes : kUserBytes;
  while (length) {
    const uint64_t lba = offset / sector_bytes, in = offset % sector_bytes;
    const uint64_t n = std::min(length, sector_bytes - in);
    if (lba > UINT32_MAX - 1 || !read_stock(reader, uint32_t(lba), s)) return false;
    if (sector_bytes == kRawBytes && !s.has_raw) return false;
    take((sector_bytes == kRawBytes ? s.raw : s.user) + in, size_t(n));
    offset += n;
    length -= n;
  }
  return true;
}

}  // namespace

bool mod_disc_install(const TolvaneV4::ModResolution& plan, PS1::ISOReader* reader, std::string* error) {
  using TolvaneV4::ModPatchTarget;
  mod_disc_uninstall();
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::vector<Pending> pending;
  std::vector<uint8_t> pool;
  uint32_t order = 0;
  // Cuts bytes aimed at [offset, offset + n) of target into sector pieces.
  const auto add = [&](ModPatchTarget target, uint64_t offset, const uint8_t* bytes, uint64_t n) {
    const bool raw = target == ModPatchTarget::disc_raw;
    const uint64_t sector_bytes = raw ? kRawBytes : kUserBytes;
    while (n) {
      const uint64_t lba = offset / sector_bytes, in = offset % sector_bytes;
      const uint64_t take = std::min(n, sector_bytes - in);
      if (lba > UINT32_MAX - 1) return false;
      pending.push_back(
          {uint32_t(lba), order++, Piece{uint8_t(raw), uint16_t(in), uint16_t(take), uint32_t(pool.size())}});
      pool.insert(pool.end(), bytes, bytes + take);
      offset += take;
      bytes += take;
      n -= take;
    }
    return true;
  };
  StockSector stock;
  for (const TolvaneV4::ModResolution::Write& w : plan.writes) {
    if (w.target == ModPatchTarget::main_exe) continue;
    const std::string where = std::string(TolvaneV4::mod_patch_target_name(w.target)) + ":0x" + [&] {
      char t[24];
      std::snprintf(t, sizeof t, "%llx", (unsigned long long)w.address);
      return std::string(t);
    }();
    if (!reader) return fail(w.package + "/" + w.feature + ": disc write without a disc at " + where);
    // The guard states the stock bytes: on another disc the write would
    // corrupt data, so it refuses the plan instead.
    std::vector<uint8_t> now;
    if (!stock_bytes(*reader, w.target, w.address, w.expected.size(), stock,
                     [&](const uint8_t* b, size_t n) { now.insert(now.end(), b, b + n); }))
      return fail(w.package + "/" + w.feature + ": disc write outside the disc at " + where);
    if (now != w.expected) return fail(w.package + "/" + w.feature + ": disc guard mismatch at " + where);
    bool ok = true;
    if (w.fields.empty()) ok = add(w.target, w.address, w.data.data(), w.data.size());
    for (const TolvaneV4::ModResolution::Write::Field& f : w.fields)
      ok = ok && add(w.target, w.address + f.offset, f.bytes.data(), f.bytes.size());
    if (!ok) return fail(w.package + "/" + w.feature + ": disc write outside the disc at " + where);
  }
  for (const TolvaneV4::ModResolution::Overlay& o : plan.overlays) {
    const std::string who = o.package + "/" + o.feature;
    if (!reader) return fail(who + ": disc overlay without a disc");
    if (!o.expected_sha256.empty()) {
      psx_sha256_ctx ctx;
      psx_sha256_init(&ctx);
      if (!stock_bytes(*reader, o.target, o.offset, o.payload.size(), stock,
                       [&](const uint8_t* b, size_t n) { psx_sha256_update(&ctx, b, n); }))
        return fail(who + ": stock overlay range checksum failed");
      uint8_t digest[32];
      psx_sha256_final(&ctx, digest);
      if (psx_sha256_hex(digest) != o.expected_sha256) return fail(who + ": stock overlay range checksum failed");
    }
    if (!add(o.target, o.offset, o.payload.data(), o.payload.size()))
      return fail(who + ": disc overlay outside the disc");
  }
  if (pending.empty()) return true;
  if (pool.size() > UINT32_MAX) return fail("mod plan disc contents are too large");
  std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    return a.lba < b.lba || (a.lba == b.lba && a.order < b.order);
  });
  std::vector<SectorEdits> sectors;
  std::vector<Piece> pieces;
  pieces.reserve(pending.size());
  for (const Pending& p : pending) {
    if (sectors.empty() || sectors.back().lba != p.lba) {
      uint16_t uo = 24;
      if (reader && read_stock(*reader, p.lba, stock)) uo = stock.user_offset;
      sectors.push_back({p.lba, uo, uint32_t(pieces.size()), 0});
    }
    pieces.push_back(p.piece);
    sectors.back().piece_count++;
  }
  s_pool = std::move(pool);
  s_pieces = std::move(pieces);
  s_sectors = std::move(sectors);
  return true;
}

void mod_disc_uninstall() {
  s_sectors.clear();
  s_pieces.clear();
  s_pool.clear();
}

size_t mod_disc_patched_sector_count() { return s_sectors.size(); }
