// Donor media: files and discs the player supplies whose exact content a
// mod package relies on (resources that declare `size` and `sha256`). They
// are read whole into memory in one canonical form per format and proved
// by size and SHA-256 before anyone sees a byte of them; a loaded Mode-2
// disc can then be searched for files by path.
//
// Canonical forms: "file" the file's bytes; "n64-rom" the ROM in big-endian
// byte order whatever order the file has; "psx-disc" the data track's
// sectors as 2048 bytes of user data each; "psx-mode2" the data track's
// sectors as 2336 bytes each (subheader and everything after the 16-byte
// sync and header), which keeps the Form 2 sectors of XA audio and video.
//
// A loaded medium is one immutable buffer shared by every holder. Any
// thread may load; the buffer, once handed out, is only read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace PS1 {
class ISOReader;
}

namespace TolvaneV4 {

constexpr size_t kModMode2SectorBytes = 2336;

// Reads the medium at path in the format's canonical form and checks it
// against expected_size bytes and expected_sha256 (64 lower-case hex
// digits). out is released first and set only on success; error is cleared
// first and on failure holds one line.
bool load_mod_media(const std::filesystem::path& path, const std::string& format, int64_t expected_size,
                    const std::string& expected_sha256, std::shared_ptr<const std::vector<uint8_t>>& out,
                    std::string* error);

// The 2048 user bytes of one sector of an open disc: from the raw sector of
// a Mode 1 or Mode 2 sector, else the image's cooked sector. Throws
// std::runtime_error ("donor volume contains a non-data sector", "cannot
// read donor volume sector").
void read_disc_sector(PS1::ISOReader& reader, uint32_t sector, uint8_t* dest);

// A view of a "psx-mode2" canonical buffer; it does not own the bytes, which
// must outlive it. Lookups walk the ISO-9660 tree with every length and
// extent checked against the view, and answer false for anything they
// cannot follow.
class ModMode2Disc {
 public:
  ModMode2Disc() = default;
  ModMode2Disc(const uint8_t* data, size_t length) : data_(data), length_(length) {}

  // The first sector and byte length of the file at path ("/" or "\"
  // between names, case-insensitive, version suffixes ignored). Both 0
  // unless found; "." and ".." elements are never followed.
  bool find(const std::string& path, uint32_t& first_sector, uint32_t& byte_size) const;
  // The file's bytes (at most 16 MiB) into out, emptied first; a Form 2
  // sector in the file fails.
  bool read(const std::string& path, std::vector<uint8_t>& out) const;

 private:
  const uint8_t* data_ = nullptr;
  size_t length_ = 0;
};

}  // namespace TolvaneV4
