// Donor media reader. See mod_media.h.
//
// The media are the player's files, so the identity is checked before the
// bytes are trusted and the file's own claims are checked before memory is
// spent on them: the expected size is known up front (from the manifest),
// it is compared with what the image or file says it holds before anything
// is read, the buffer is reserved once to exactly that size (no growth
// while sectors are copied, and never more than the manifest declared), and
// the buffer leaves this file only after its SHA-256 matched.
//
// Mode-2 media must come from raw sectors (BIN/CUE or a raw image): a
// cooked 2048-byte image has already dropped the subheaders and the Form 2
// payloads that XA audio and video live in, so it cannot yield the
// canonical form and is refused with a message that says why.
//
// Directory walks in ModMode2Disc read bytes the player supplied after the
// hash matched, but the hash only proves the package author shipped the
// same bytes; every record length, name length and extent is still checked
// against the view before it is used.
#include "runtime/mods/mod_media.h"

#include "runtime/disc/iso_reader.h"
#include "runtime/checksum/sha256.h"
#include "runtime/mods/mod_packages.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace TolvaneV4 {

namespace {

constexpr size_t kRawBytes = PS1::kSectorRawBytes;    // 2352
constexpr size_t kUserBytes = PS1::kSectorUserBytes;  // 2048
constexpr size_t kRawModeOffset = 15;
constexpr size_t kRawSubheaderOffset = 16;       // 4 bytes, then their copy
constexpr size_t kRawMode1DataOffset = 16;
constexpr size_t kRawMode2DataOffset = 24;
constexpr size_t kMode2UserOffset = 8;           // user data inside a 2336-byte sector
constexpr size_t kMode2SubmodeOffset = 2;
constexpr uint8_t kSubmodeForm2 = 0x20;
constexpr uint32_t kVolumeDescriptorSector = 16;
constexpr uint32_t kMinDataSectors = 17;          // system area and the volume descriptor
constexpr int64_t kMaxMediaBytes = 536870912;     // 0x20000000
constexpr int64_t kMaxMode2Bytes = 1051200000;    // 0x3EA80A00
constexpr int64_t kMinRomBytes = 64;
constexpr int64_t kMaxRomBytes = 67108864;        // 0x4000000
constexpr uint32_t kMaxLookupBytes = 16777216;    // directories walked and files read by ModMode2Disc

// Primary volume descriptor fields (offsets in its 2048 bytes).
constexpr size_t kPvdSpaceSize = 80;       // both-endian 32-bit
constexpr size_t kPvdBlockSize = 128;      // both-endian 16-bit
constexpr size_t kPvdRootRecord = 156;
// Directory record fields.
constexpr size_t kRecExtent = 2;           // both-endian 32-bit
constexpr size_t kRecLength = 10;          // both-endian 32-bit
constexpr size_t kRecFlags = 25;
constexpr size_t kRecNameLength = 32;
constexpr size_t kRecName = 33;
constexpr size_t kRecMinBytes = 34;
constexpr uint8_t kRecFlagDirectory = 0x02;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint16_t be16(const uint8_t* p) { return uint16_t(p[1] | p[0] << 8); }
// A both-endian field whose two copies agree.
bool both32(const uint8_t* p, uint32_t& out) {
  out = le32(p);
  return out == be32(p + 4);
}

bool is_primary_descriptor(const uint8_t* pvd) {
  return pvd[0] == 1 && std::memcmp(pvd + 1, "CD001", 5) == 0 && pvd[6] == 1;
}
bool block_size_2048(const uint8_t* pvd) {
  return le16(pvd + kPvdBlockSize) == kUserBytes && be16(pvd + kPvdBlockSize + 2) == kUserBytes;
}

// The data track: the whole image without a second track, else everything
// before the second track's pregap.
uint32_t data_track_sectors(const PS1::ISOReader& reader) {
  return reader.TrackCount() < 2 ? reader.GetSectorCount() : reader.TrackPregapLBA(2);
}
bool first_track_is_data_at_zero(const PS1::ISOReader& reader) {
  return reader.TrackCount() >= 1 && !reader.TrackIsAudio(1) && reader.TrackStartLBA(1) == 0;
}

using Buffer = std::vector<uint8_t>;

void load_mode2(const fs::path& path, int64_t size, Buffer& out) {
  PS1::ISOReader reader;
  if (!reader.Open(path.string())) fail("cannot open Mode-2 donor disc");
  const uint32_t sectors = data_track_sectors(reader);
  if (!first_track_is_data_at_zero(reader) || sectors < kMinDataSectors ||
      uint64_t(sectors) * kModMode2SectorBytes != uint64_t(size))
    fail("Mode-2 donor data-track size does not match");
  out.reserve(size_t(size));
  uint8_t raw[kRawBytes];
  for (uint32_t lba = 0; lba < sectors; lba++) {
    if (!reader.ReadRawSector(lba, raw) || raw[kRawModeOffset] != 2 ||
        std::memcmp(raw + kRawSubheaderOffset, raw + kRawSubheaderOffset + 4, 4) != 0)
      fail("donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
    out.insert(out.end(), raw + kRawSubheaderOffset, raw + kRawBytes);
  }
  const uint8_t* pvd = out.data() + size_t(kVolumeDescriptorSector) * kModMode2SectorBytes + kMode2UserOffset;
  uint32_t space = 0;
  if (!is_primary_descriptor(pvd) || !both32(pvd + kPvdSpaceSize, space) || space < sectors || !block_size_2048(pvd))
    fail("Mode-2 donor has an invalid ISO9660 volume");
}

void load_disc(const fs::path& path, int64_t size, Buffer& out) {
  PS1::ISOReader reader;
  if (!reader.Open(path.string())) fail("cannot open donor disc");
  uint8_t pvd[kUserBytes];
  read_disc_sector(reader, kVolumeDescriptorSector, pvd);
  if (!is_primary_descriptor(pvd) || !block_size_2048(pvd)) fail("donor disc is not a 2048-byte ISO9660 volume");
  const uint32_t sectors = data_track_sectors(reader);
  uint32_t space = 0;
  if (!first_track_is_data_at_zero(reader) || !both32(pvd + kPvdSpaceSize, space) || space < sectors ||
      sectors < kMinDataSectors || uint64_t(sectors) * kUserBytes != uint64_t(size))
    fail("donor data-track size does not match");
  out.reserve(size_t(size));
  uint8_t user[kUserBytes];
  for (uint32_t lba = 0; lba < sectors; lba++) {
    read_disc_sector(reader, lba, user);
    out.insert(out.end(), user, user + kUserBytes);
  }
}

// Puts a ROM in big-endian order, told apart by its first word.
void n64_to_big_endian(Buffer& rom) {
  static const uint8_t kBig[4] = {0x80, 0x37, 0x12, 0x40};
  static const uint8_t kPairSwapped[4] = {0x37, 0x80, 0x40, 0x12};
  static const uint8_t kWordReversed[4] = {0x40, 0x12, 0x37, 0x80};
  if (std::memcmp(rom.data(), kBig, 4) == 0) return;
  if (std::memcmp(rom.data(), kPairSwapped, 4) == 0) {
    for (size_t i = 0; i < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
  } else if (std::memcmp(rom.data(), kWordReversed, 4) == 0) {
    for (size_t i = 0; i < rom.size(); i += 4) {
      std::swap(rom[i], rom[i + 3]);
      std::swap(rom[i + 1], rom[i + 2]);
    }
  } else {
    fail("unrecognized N64 ROM byte order");
  }
}

void load_file(const fs::path& path, int64_t size, bool rom, Buffer& out) {
  std::error_code ec;
  const uintmax_t on_disk = fs::file_size(path, ec);
  if (ec || on_disk != uintmax_t(size)) fail("donor file size does not match");
  if (rom && (size < kMinRomBytes || size > kMaxRomBytes || size % 4 != 0)) fail("invalid N64 ROM size");
  std::ifstream in(path, std::ios::binary);
  out.resize(size_t(size));
  // A file that shrank or grew since its size was taken is not the file
  // that was measured.
  if (!in.read(reinterpret_cast<char*>(out.data()), std::streamsize(size)) ||
      in.peek() != std::ifstream::traits_type::eof())
    fail("cannot read complete donor file");
  if (rom) n64_to_big_endian(out);
}

}  // namespace

void read_disc_sector(PS1::ISOReader& reader, uint32_t sector, uint8_t* dest) {
  uint8_t raw[kRawBytes];
  if (reader.ReadRawSector(sector, raw)) {
    if (raw[kRawModeOffset] == 1) std::memcpy(dest, raw + kRawMode1DataOffset, kUserBytes);
    else if (raw[kRawModeOffset] == 2) std::memcpy(dest, raw + kRawMode2DataOffset, kUserBytes);
    else fail("donor volume contains a non-data sector");
    return;
  }
  if (!reader.ReadSector(sector, dest)) fail("cannot read donor volume sector");
}

bool load_mod_media(const fs::path& path, const std::string& format, int64_t expected_size,
                    const std::string& expected_sha256, std::shared_ptr<const std::vector<uint8_t>>& out,
                    std::string* error) {
  out.reset();
  if (error) error->clear();
  try {
    const int64_t limit = format == "psx-mode2" ? kMaxMode2Bytes : kMaxMediaBytes;
    if (expected_size < 1 || expected_size > limit || !valid_sha256_hex(expected_sha256))
      fail("invalid donor size or SHA-256");
    auto bytes = std::make_shared<Buffer>();
    if (format == "psx-mode2") load_mode2(path, expected_size, *bytes);
    else if (format == "psx-disc") load_disc(path, expected_size, *bytes);
    else if (format == "file" || format == "n64-rom") load_file(path, expected_size, format == "n64-rom", *bytes);
    else fail("unsupported donor media format");
    uint8_t digest[32];
    psx_sha256_compute(bytes->data(), bytes->size(), digest);
    if (psx_sha256_hex(digest) != expected_sha256) fail("donor SHA-256 does not match");
    out = std::move(bytes);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

// ---- Files inside a loaded Mode-2 disc -------------------------------------------------

namespace {

// One step of a lookup: where an entry's bytes are and what it is.
struct Extent {
  uint32_t sector = 0;
  uint32_t length = 0;
  bool directory = false;
};

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

}  // namespace

// Read by find and read alone; the view's bytes are never written.
static bool extent_inside(const Extent& e, size_t sectors) {
  const uint64_t needed = (uint64_t(e.length) + kUserBytes - 1) / kUserBytes;
  return uint64_t(e.sector) + needed <= sectors;
}

static const uint8_t* sector_at(const uint8_t* data, uint64_t n) { return data + n * kModMode2SectorBytes; }

static bool is_form2(const uint8_t* data, uint64_t n) {
  return (sector_at(data, n)[kMode2SubmodeOffset] & kSubmodeForm2) != 0;
}

// Looks name (upper case) up in the directory dir; false when it is not
// there or the directory cannot be walked safely.
static bool search_directory(const uint8_t* data, size_t sectors, const Extent& dir, const std::string& name,
                             Extent& found) {
  if (dir.length > kMaxLookupBytes || !extent_inside(dir, sectors)) return false;
  uint32_t remaining = dir.length;
  for (uint64_t n = dir.sector; remaining > 0; n++) {
    if (is_form2(data, n)) return false;
    const uint8_t* user = sector_at(data, n) + kMode2UserOffset;
    const size_t limit = std::min<size_t>(remaining, kUserBytes);
    for (size_t off = 0; off < limit;) {
      const uint8_t* rec = user + off;
      const size_t length = rec[0];
      if (length == 0) break;  // the rest of this sector is padding
      if (length < kRecMinBytes || length > limit - off || length < kRecName + rec[kRecNameLength]) return false;
      std::string entry(reinterpret_cast<const char*>(rec + kRecName), rec[kRecNameLength]);
      entry = upper(entry.substr(0, entry.find(';')));
      if (entry == name) {
        if (!both32(rec + kRecExtent, found.sector) || !both32(rec + kRecLength, found.length)) return false;
        found.directory = (rec[kRecFlags] & kRecFlagDirectory) != 0;
        return true;
      }
      off += length;
    }
    remaining -= uint32_t(limit);
  }
  return false;
}

bool ModMode2Disc::find(const std::string& path, uint32_t& first_sector, uint32_t& byte_size) const {
  first_sector = 0;
  byte_size = 0;
  if (!data_ || length_ % kModMode2SectorBytes != 0 || path.empty()) return false;
  const size_t sectors = length_ / kModMode2SectorBytes;
  if (sectors < kMinDataSectors) return false;
  const uint8_t* pvd = sector_at(data_, kVolumeDescriptorSector) + kMode2UserOffset;
  if (!is_primary_descriptor(pvd)) return false;
  // The root record's little-endian copies, as the console's own reader
  // takes them; every record below is checked in both byte orders.
  Extent at{le32(pvd + kPvdRootRecord + kRecExtent), le32(pvd + kPvdRootRecord + kRecLength), true};
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    const std::string element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty()) continue;
    if (element == "." || element == ".." || !at.directory) return false;
    Extent next;
    if (!search_directory(data_, sectors, at, upper(element), next)) return false;
    at = next;
  }
  if (at.directory || at.length == 0 || !extent_inside(at, sectors)) return false;
  first_sector = at.sector;
  byte_size = at.length;
  return true;
}

bool ModMode2Disc::read(const std::string& path, std::vector<uint8_t>& out) const {
  out.clear();
  uint32_t first = 0, length = 0;
  if (!find(path, first, length) || length > kMaxLookupBytes) return false;
  out.reserve(length);
  for (uint64_t n = first; out.size() < length; n++) {
    if (is_form2(data_, n)) {
      out.clear();
      return false;
    }
    const uint8_t* user = sector_at(data_, n) + kMode2UserOffset;
    out.insert(out.end(), user, user + std::min<size_t>(kUserBytes, length - out.size()));
  }
  return true;
}

}  // namespace TolvaneV4
