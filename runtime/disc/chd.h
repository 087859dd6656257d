// CHD (compressed hunks of data) version 5 container reader.
//
// A CHD file is a 124-byte big-endian header, a hunk map, a linked list of
// metadata entries and the hunks themselves, each compressed with one of up
// to four codecs named in the header. For CD images a hunk holds whole
// 2448-byte frames (2352 sector bytes + 96 subcode bytes).
//
// Supported: version 5 only, without a parent image; the Huffman-coded map
// (checked against its CRC-16) and the uncompressed map; codecs "zlib",
// "lzma", "zstd", "flac" and the CD forms "cdzl", "cdlz", "cdzs", "cdfl";
// hunks that copy an earlier hunk of the same file. Every hunk is checked
// against the CRC-16 the map records for it. Everything else is refused with
// a message: older versions, unknown codecs, parent references, a map or hunk
// that does not decode.
//
// The file is outside input: every offset and length is checked against the
// file and the hunk size before it is used, and no size read from the file
// drives an allocation without a bound. One ChdFile belongs to one thread.
#pragma once
#include <cstdint>
#include <string>

struct ChdFile;

constexpr uint32_t chd_tag(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

constexpr uint32_t kChdFrameBytes = 2448;      // one CD frame in a hunk
constexpr uint32_t kChdSectorBytes = 2352;     // its sector part
constexpr uint32_t kChdSubcodeBytes = 96;      // its subcode part
constexpr uint32_t kChdHeaderBytesV5 = 124;
constexpr uint32_t kChdMaxHunkBytes = 1u << 24;  // larger hunks are refused (allocation bound)

// Opens path; nullptr on failure with the reason in *err.
ChdFile* chd_open(const std::string& path, std::string* err);
void chd_close(ChdFile* chd);

uint32_t chd_hunk_bytes(const ChdFile* chd);
uint32_t chd_unit_bytes(const ChdFile* chd);
uint32_t chd_hunk_count(const ChdFile* chd);
uint64_t chd_logical_bytes(const ChdFile* chd);

// Metadata entry number `index` among those with `tag`: 1 found (bytes in
// *out, at most max_bytes of them), 0 no such entry, -1 broken metadata list.
int chd_get_metadata(ChdFile* chd, uint32_t tag, uint32_t index, std::string* out, size_t max_bytes,
                     std::string* err);

// Decompresses hunk `hunk` into dest (chd_hunk_bytes bytes): 1 or 0 with the
// reason in *err (err may be null). Uses only buffers allocated at open.
int chd_read_hunk(ChdFile* chd, uint32_t hunk, uint8_t* dest, std::string* err);

// Regenerates the ECC P and Q parity of a raw Mode 1 sector (bytes 0x81C to
// 0x92F) from bytes 0x00C to 0x81B, as the CD codecs store sectors whose
// parity they could drop.
void chd_cd_ecc_generate(uint8_t* sector);
