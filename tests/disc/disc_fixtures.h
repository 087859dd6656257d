// Test-side disc writers: a small ISO-9660 data track as raw Mode 2 Form 1
// (or Mode 1) sectors, audio sectors with a known pattern, cue/bin/iso files,
// and a CHD version 5 writer with the CD codecs. Everything a test reads is
// built here from known bytes, so expected values come from the writer.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fixtures {

using Sector = std::vector<uint8_t>;  // 2352 bytes

struct IsoFile {
  std::string name;            // e.g. "SYSTEM.CNF" (";1" is appended on disc)
  std::string dir;             // "" root, else one directory below the root
  std::vector<uint8_t> data;
};

// Builds a data track: system area, PVD at 16, terminator at 17, root
// directory (and one level of subdirectories), then the files. min_sectors
// pads the track. mode1: Mode 1 sectors instead of Mode 2 Form 1.
std::vector<Sector> build_data_track(const std::string& volume, const std::vector<IsoFile>& files,
                                     uint32_t min_sectors, bool mode1 = false);
// Raw Mode 2 sector header + subheader for lba (used by XA tests too).
Sector make_mode2_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                         const uint8_t* data, size_t len);
// An audio sector whose 16-bit samples are a function of (lba, index).
Sector make_audio_sector(uint32_t lba);
// The 2048 user bytes of a data sector.
std::vector<uint8_t> user_data(const Sector& s, bool mode1 = false);
// Byte pattern for file content.
std::vector<uint8_t> pattern(size_t n, uint32_t seed);

void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
void write_text(const std::filesystem::path& p, const std::string& text);
std::vector<uint8_t> raw_bytes(const std::vector<Sector>& sectors);
std::vector<uint8_t> cooked_bytes(const std::vector<Sector>& sectors, bool mode1 = false);

enum class ChdCodec { None, CdZlib, CdLzma, CdZstd, CdFlac, Zlib, Lzma, Zstd, Flac };

struct ChdTrack {
  std::string type;     // "MODE2_RAW", "MODE1_RAW", "AUDIO", ...
  std::vector<Sector> sectors;  // stored frames (pregap included when pgtype starts with V)
  int pregap = 0;
  std::string pgtype = "MODE1";
  bool use_chtr = false;  // older "CHTR" entry without pregap fields
};

struct ChdOptions {
  ChdCodec codec = ChdCodec::CdZlib;
  uint32_t frames_per_hunk = 8;
  bool first_track_number_two = false;  // forged track list
  // Map the way CHD tools write it: identical hunks as references to the
  // first copy (with the short forms for repeats), runs of one entry kind
  // run-length coded, and a Huffman table of unequal code lengths.
  bool compact_map = false;
  // Mode 1 frames are stored without sync and ECC parity (the reader
  // regenerates them), as CHD tools do for sectors whose parity checks out.
  bool drop_mode1_ecc = false;
};

// Builds the CHD bytes; audio tracks are stored big-endian as CHD does.
std::vector<uint8_t> build_chd(const std::vector<ChdTrack>& tracks, const ChdOptions& opt = {});
// Offset of hunk n's compressed data and its length, for corruption tests.
struct ChdLayout {
  uint64_t map_offset = 0;
  uint64_t meta_offset = 0;
  std::vector<uint64_t> hunk_offset;
  std::vector<uint32_t> hunk_length;
};
std::vector<uint8_t> build_chd(const std::vector<ChdTrack>& tracks, const ChdOptions& opt, ChdLayout* layout);

// A fresh folder under the system temp directory, removed by the destructor.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

}  // namespace fixtures
