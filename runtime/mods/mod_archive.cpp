// The ZIP reader of mod archives (PKWARE's APPNOTE layout, without ZIP64,
// encryption or multiple disks) and the extraction of members into a
// staging folder.
//
// The reader trusts nothing the archive says about itself: the end record
// is searched for only where a comment could have pushed it, the directory
// must lie inside the file, each record's fixed part, name, extra field and
// comment must lie inside it too, and member names are judged safe before
// any is used as a path. Sizes are judged twice: declared sizes against the
// expansion limit while the directory is read (so an archive that claims
// more than 256 MiB is refused before anything is allocated or written), and
// against the bytes really there while each member is read.
//
// Extraction writes only folders and regular files. A member the archive
// marks as a symbolic link is written as a file holding the link's text;
// files are opened without following a link, and the staging folder is new
// and holds nothing the archive did not put there, so no write can leave it.
#include "runtime/mods/mod_archive.h"
#include "runtime/mods/mod_packages.h"

#include "runtime/checksum/crc32.h"
#include "runtime/platform/platform_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace TolvaneV4 {

static constexpr uint32_t kEndRecordSignature = 0x06054b50;
static constexpr uint32_t kCentralRecordSignature = 0x02014b50;
static constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
static constexpr size_t kEndRecordBytes = 22;
static constexpr size_t kMaxCommentBytes = 65535;
static constexpr size_t kCentralRecordBytes = 46;
static constexpr size_t kLocalHeaderBytes = 30;
static constexpr uint16_t kFlagEncrypted = 1;
static constexpr uint16_t kMethodStored = 0;
static constexpr uint16_t kMethodDeflate = 8;
// A DEFLATE stream yields at most 258 bytes for every two bits (a match of
// the longest length with one-bit length and distance codes), so 1032 bytes
// per input byte. A member that declares more cannot be what it says; it is
// refused before a buffer of the declared size is allocated.
static constexpr uint64_t kMaxDeflateRatio = 1032;

static uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
static uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Whether [offset, offset + length) lies inside a buffer of size bytes,
// without the sum overflowing.
static bool inside(uint64_t offset, uint64_t length, size_t size) {
  return offset <= size && length <= size - offset;
}

bool mod_zip_read_directory(const uint8_t* data, size_t size, std::vector<ModZipMember>& members, std::string* error) {
  members.clear();
  if (size < kEndRecordBytes) return fail(error, "not a ZIP archive");
  // The end record closes the file unless a comment follows it; a comment
  // is at most 65,535 bytes, so nowhere earlier needs looking at.
  const size_t last = size - kEndRecordBytes;
  const size_t lowest = last > kMaxCommentBytes ? last - kMaxCommentBytes : 0;
  size_t end_record = SIZE_MAX;
  for (size_t pos = last + 1; pos-- > lowest;)
    if (rd32(data + pos) == kEndRecordSignature) {
      end_record = pos;
      break;
    }
  if (end_record == SIZE_MAX) return fail(error, "ZIP end record is missing");
  const uint8_t* e = data + end_record;
  const uint32_t records = rd16(e + 10);
  const uint32_t directory_size = rd32(e + 12);
  const uint32_t directory_offset = rd32(e + 16);
  if (records > kModMaxZipRecords || !inside(directory_offset, directory_size, size))
    return fail(error, "ZIP central directory is invalid");
  if (records == 0) return fail(error, "archive root does not contain manifest.toml");

  uint64_t expanded = 0;
  uint64_t pos = directory_offset;
  members.reserve(records);
  for (uint32_t i = 0; i < records; i++) {
    if (!inside(pos, kCentralRecordBytes, size) || rd32(data + pos) != kCentralRecordSignature)
      return fail(error, "ZIP entry record is invalid");
    const uint8_t* r = data + pos;
    ModZipMember m;
    m.flags = rd16(r + 8);
    m.method = rd16(r + 10);
    m.crc32 = rd32(r + 16);
    m.compressed_size = rd32(r + 20);
    m.uncompressed_size = rd32(r + 24);
    const uint32_t name_bytes = rd16(r + 28), extra_bytes = rd16(r + 30), comment_bytes = rd16(r + 32);
    m.local_header_offset = rd32(r + 42);
    if (m.flags & kFlagEncrypted) return fail(error, "encrypted ZIP entries are not supported");
    if (m.method != kMethodStored && m.method != kMethodDeflate)
      return fail(error, "ZIP compression method is not supported");
    const uint64_t variable = uint64_t(name_bytes) + extra_bytes + comment_bytes;
    if (!inside(pos + kCentralRecordBytes, variable, size)) return fail(error, "ZIP entry name is truncated");
    m.name.assign(reinterpret_cast<const char*>(r + kCentralRecordBytes), name_bytes);
    std::replace(m.name.begin(), m.name.end(), '\\', '/');
    if (!m.name.empty() && m.name.back() == '/') {
      m.folder = true;
      m.name.pop_back();
    }
    if (!safe_archive_name(m.name)) return fail(error, "unsafe ZIP path: " + m.name);
    expanded += m.uncompressed_size;
    if (expanded > kModMaxExpandedBytes) return fail(error, "expanded archive exceeds the size limit");
    members.push_back(std::move(m));
    pos += kCentralRecordBytes + variable;
  }
  // Two files that land on one path would leave whichever comes last: the
  // installation would read one manifest and a tool listing the archive
  // another. Names are compared as extraction writes them.
  std::set<std::string> files;
  for (const ModZipMember& m : members) {
    if (m.folder) continue;
    const std::string written = fs::path(m.name).lexically_normal().generic_string();
    if (!files.insert(written).second) return fail(error, "ZIP archive has two entries named " + written);
  }
  const bool manifest = std::any_of(members.begin(), members.end(),
                                    [](const ModZipMember& m) { return !m.folder && m.name == "manifest.toml"; });
  if (!manifest) return fail(error, "archive root does not contain manifest.toml");
  return true;
}

// Writes size bytes as the whole content of a new or truncated regular file.
static bool write_member(const fs::path& target, const uint8_t* bytes, size_t size) {
  FILE* f = plat_file_open_write(target.string(), false);
  if (!f) return false;
  const bool written = size == 0 || std::fwrite(bytes, 1, size, f) == size;
  const bool closed = std::fclose(f) == 0;
  return written && closed;
}

// The expanded bytes of one file member, checked against its local header,
// the archive's end, its sizes and its CRC-32. out_owned holds them when
// they had to be expanded; a stored member's bytes are the archive's own.
static bool member_bytes(const uint8_t* data, size_t size, const ModZipMember& m,
                         std::unique_ptr<uint8_t[]>& out_owned, const uint8_t*& bytes, std::string* error) {
  const uint64_t local = m.local_header_offset;
  if (!inside(local, kLocalHeaderBytes, size) || rd32(data + local) != kLocalHeaderSignature)
    return fail(error, "ZIP local entry is invalid");
  // The local name and extra field may differ from the central record's;
  // only their lengths matter, to find the data.
  const uint64_t payload = local + kLocalHeaderBytes + rd16(data + local + 26) + rd16(data + local + 28);
  if (!inside(payload, m.compressed_size, size)) return fail(error, "ZIP entry payload is invalid");
  const uint8_t* in = data + payload;
  if (m.method == kMethodStored) {
    if (m.compressed_size != m.uncompressed_size) return fail(error, "stored ZIP entry has inconsistent size");
    bytes = in;
  } else {
    if (m.uncompressed_size > (m.compressed_size + 1) * kMaxDeflateRatio)
      return fail(error, "cannot inflate ZIP entry: " + m.name);
    out_owned = std::make_unique_for_overwrite<uint8_t[]>(size_t(std::max<uint64_t>(m.uncompressed_size, 1)));
    if (mod_inflate(in, size_t(m.compressed_size), out_owned.get(), size_t(m.uncompressed_size)) != DeflateResult::ok)
      return fail(error, "cannot inflate ZIP entry: " + m.name);
    bytes = out_owned.get();
  }
  if (crc32_compute(bytes, m.uncompressed_size) != m.crc32) return fail(error, "ZIP entry checksum failed: " + m.name);
  return true;
}

bool mod_zip_extract(const uint8_t* data, size_t size, const std::vector<ModZipMember>& members,
                     const fs::path& staging, std::string* error) {
  for (const ModZipMember& m : members) {
    // The normal form of a safe name has no "." or ".." left, so the target
    // is reached without passing through a folder the name only named.
    const fs::path target = staging / fs::path(m.name).lexically_normal();
    std::error_code ec;
    if (m.folder) {
      fs::create_directories(target, ec);
      if (ec) return fail(error, "cannot create archive directory: " + ec.message());
      continue;
    }
    std::unique_ptr<uint8_t[]> owned;
    const uint8_t* bytes = nullptr;
    if (!member_bytes(data, size, m, owned, bytes, error)) return false;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(error, "cannot create archive parent directory: " + ec.message());
    if (!write_member(target, bytes, size_t(m.uncompressed_size)))
      return fail(error, "cannot extract archive entry: " + m.name);
  }
  return true;
}

}  // namespace TolvaneV4
