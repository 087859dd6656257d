// Mod package archives: the ZIP reader that installation runs over a
// player's archive (end record, central directory, member records, local
// headers), the extraction of its members into a staging folder, and the
// DEFLATE decoder (RFC 1951) that expands compressed members.
//
// The archive is outside input held whole in memory (at most 256 MiB). Every
// offset, length and count it declares is checked against the bytes really
// there before it is used, and every output buffer has exactly the size the
// directory declared: a member that lies about its sizes fails, it is never
// allowed to write past its buffer or read past the archive.
//
// Callers: ModPackageManager::install_archive (mod_install.cpp); the tests,
// the fuzz target and the benchmark reach the pieces through this header.
// Nothing here keeps state; any thread may call it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TolvaneV4 {

// Limits of an archive: the sum of the members' declared uncompressed
// sizes, the count of central-directory records. The archive file itself
// stays within read_file's bound and member names within
// safe_archive_name's.
constexpr uint64_t kModMaxExpandedBytes = 268435456;  // 256 MiB
constexpr uint32_t kModMaxZipRecords = 4096;

// One central-directory record as installation keeps it. `name` has "\"
// turned into "/" and one trailing "/" removed; `folder` says the name
// ended with "/".
struct ModZipMember {
  std::string name;
  uint16_t method = 0;  // 0 stored, 8 DEFLATE
  uint16_t flags = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  bool folder = false;
};

// The central directory of an archive in memory, every record checked in
// directory order, and the presence of a root "manifest.toml". False with
// the first failure's message (the installation's own wording).
bool mod_zip_read_directory(const uint8_t* data, size_t size, std::vector<ModZipMember>& members, std::string* error);

// Expands every member, in directory order, below staging (an existing
// folder): folders with their parents, files checked against their local
// header, sizes and CRC-32 and written as regular files that are never
// reached through a link. False with the first failure's message; whatever
// was written stays for the caller to delete.
bool mod_zip_extract(const uint8_t* data, size_t size, const std::vector<ModZipMember>& members,
                     const std::filesystem::path& staging, std::string* error);

// ---- DEFLATE (RFC 1951) -------------------------------------------------------

// The compressed input, taken least-significant bit first. Bytes are loaded
// into the buffer ahead of use, but never beyond end.
struct DeflateBits {
  const uint8_t* in = nullptr;
  const uint8_t* end = nullptr;
  uint64_t buffer = 0;
  int count = 0;  // valid bits in buffer
};

// A canonical Huffman code: how many codes there are of each length 1 to 15
// (count[0] counts the unused symbols) and the symbols in code order.
struct DeflateHuffman {
  uint16_t count[16] = {};
  uint16_t symbol[288] = {};
};

enum class DeflateBuild : int32_t {
  complete = 0,
  incomplete = 1,      // some codes unused: accepted, a stream that uses one fails
  empty = 2,           // no symbol has a code
  oversubscribed = 3,  // more codes than the lengths can hold
  bad_length = 4,      // a length above 15, or more than 288 symbols
};

// Builds h from the code length of each of n symbols (0: no code).
DeflateBuild build_huffman(DeflateHuffman& h, const uint8_t* lengths, int n);

constexpr int kDeflateInputEnded = -1;  // decode_symbol: the input ran out
constexpr int kDeflateNoCode = -2;      // decode_symbol: no symbol has the bits read

// The next symbol of h, read one bit at a time, or one of the two negatives.
int decode_symbol(DeflateBits& bits, const DeflateHuffman& h);

enum class DeflateResult : int32_t {
  ok = 0,
  truncated = 1,         // the input ended inside a block
  bad_block_type = 2,    // block type 3
  stored_length = 3,     // LEN and NLEN of a stored block are not complements
  bad_code_lengths = 4,  // a dynamic block's code lengths are unusable
  bad_symbol = 5,        // bits that no code names, or a reserved symbol
  bad_distance = 6,      // a match reaching before the start of the output
  output_overflow = 7,   // more output than out_size
  size_mismatch = 8,     // the last block ended short of out_size
};

// Expands one raw DEFLATE stream into exactly out_size bytes at out.
// Anything after the final block is ignored.
DeflateResult mod_inflate(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size);

}  // namespace TolvaneV4
