// Disc image reader: the one object through which the program reads a disc.
//
// PS1::ISOReader opens a cue sheet with its bin files, a single raw (2352
// bytes a sector) or cooked (2048) image, or a CHD image, and then answers by
// LBA: 2048 bytes of user data, the 2352-byte raw sector, a synthesised
// subchannel Q block, the track table and the sector count. LBA 0 is disc
// time 00:02:00 (absolute frame = LBA + 150, 75 frames a second).
//
// It also reads the ISO-9660 file system of the data track (root directory
// and directories directly inside it) for the host: SYSTEM.CNF, the boot
// executable.
//
// One instance belongs to one thread; every user opens its own. Image files
// stay open while the reader is open; a CHD keeps one decoded hunk.
// Reads report failure by result only. Open can say why it failed through
// its optional message argument (nothing is logged here).
#pragma once
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

struct ChdFile;

namespace PS1 {

constexpr uint32_t kSectorRawBytes = 2352;
constexpr uint32_t kSectorUserBytes = 2048;
constexpr uint32_t kSubQBytes = 12;
constexpr uint32_t kLbaToAbsoluteFrames = 150;  // LBA 0 is 00:02:00
constexpr uint32_t kFramesPerSecond = 75;
constexpr uint32_t kMaxDirectoryBytes = 4u << 20;  // larger directory extents are refused

struct CDTrack {
  int32_t number = 0;
  bool is_audio = false;
  uint32_t start_lba = 0;   // INDEX 01
  uint32_t pregap_lba = 0;  // INDEX 00 or start of inserted silence; = start_lba without pregap
};

struct BinSegment {
  std::string path;
  std::ifstream stream;
  uint32_t first_lba = 0;
  uint32_t sector_count = 0;
  bool raw = false;  // 2352-byte sectors; false: 2048-byte user data
  // Where the stream stands after the last whole read (UINT64_MAX: not
  // known). A read there needs no seek, and a seek would throw away the
  // stream's buffer: sequential sectors then cost one system call per
  // buffer instead of two per sector.
  uint64_t next_offset = UINT64_MAX;
};

struct BinSpan {
  uint32_t lba = 0;
  uint32_t count = 0;
  int32_t file = -1;  // index in segments; -1 reads as zeros (PREGAP/POSTGAP)
  uint32_t file_sector = 0;
};

enum CHDTrackMode : uint32_t {
  kChdModeMode1 = 0,
  kChdModeMode1Raw = 1,
  kChdModeMode2 = 2,
  kChdModeMode2Form1 = 3,
  kChdModeMode2Form2 = 4,
  kChdModeMode2FormMix = 5,
  kChdModeMode2Raw = 6,
  kChdModeAudio = 7,
};

struct CHDSpan {
  uint32_t lba = 0;
  uint32_t count = 0;
  uint64_t chd_frame = 0;
  CHDTrackMode mode = kChdModeMode1;
  bool has_data = false;  // false: a pregap the CHD does not store (zeros)
};

struct CHDState {
  ChdFile* chd = nullptr;
  uint32_t hunk_bytes = 0;
  uint32_t frames_per_hunk = 0;
  int32_t cached_hunk = -1;
  uint32_t total_frames = 0;
  std::vector<uint8_t> hunk;
  std::vector<CHDSpan> spans;
  ~CHDState();
};

struct ISOFileEntry {
  std::string name;  // identifier without ";1"; "." / ".." for 00 / 01
  uint32_t lba = 0;
  uint32_t size = 0;
  bool is_directory = false;
};

class ISOReader {
 public:
  ISOReader();
  ~ISOReader();
  ISOReader(const ISOReader&) = delete;
  ISOReader& operator=(const ISOReader&) = delete;

  // why (optional) receives the reason of a failure, for the player.
  bool Open(const std::string& path, std::string* why = nullptr);
  void Close();
  bool IsOpen() const { return is_open; }

  bool ReadSector(uint32_t lba, uint8_t* buffer);     // 2048 bytes
  bool ReadRawSector(uint32_t lba, uint8_t* buffer);  // 2352 bytes
  bool ReadSubChannelQ(uint32_t lba, uint8_t* buffer, bool* valid) const;  // 12 bytes

  const BinSpan* SpanForLBA(uint32_t lba) const;
  uint32_t GetSectorCount() const;
  int TrackCount() const { return int(tracks.size()); }
  uint32_t TrackStartLBA(int track) const;
  uint32_t TrackPregapLBA(int track) const;
  bool TrackIsAudio(int track) const;
  std::string GetBinPath() const { return bin_path; }
  bool IsChd() const { return chd != nullptr; }

  static bool FirstFileIsRaw(const std::string& path, bool* raw);

  // ISO-9660
  bool ParseVolumeDescriptor();
  std::string GetVolumeID() const { return volume_id; }
  uint64_t GetRootDirectory() const { return root_directory; }
  uint32_t Read733(const uint8_t* p) const;
  bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry* out) const;
  std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
  std::vector<ISOFileEntry> ListFiles(const std::string& directory);
  bool FindFile(const std::string& path, ISOFileEntry* out);
  uint64_t ReadFile(const std::string& path, uint8_t* dest, uint64_t max_bytes);
  uint64_t GetFileSize(const std::string& path);

 private:
  bool open_files(const std::string& path, bool is_cue, std::string* why);
  bool open_chd(const std::string& path, std::string* why);
  bool read_chd_raw(uint32_t lba, uint8_t* out, CHDTrackMode* mode);

  bool is_open = false;
  std::string volume_id;
  std::string bin_path;
  uint64_t root_directory = 0;
  std::vector<CDTrack> tracks;
  std::vector<BinSegment> segments;
  std::vector<BinSpan> spans;
  uint32_t total_sectors = 0;
  std::unique_ptr<CHDState> chd;
};

// Where the 2048 user bytes of a raw sector start: 16 for a Mode 1 sector
// (sync present, header mode byte 1), 24 (after the Mode 2 subheader) for
// everything else. mode1_hint decides for a sector without sync.
uint32_t iso_user_data_offset(const uint8_t* raw, bool mode1_hint);

// Builds a 12-byte subchannel Q block: control/ADR, track, index 01, relative
// and absolute times (frames, written as BCD minute:second:frame), and the
// complemented CRC-16 of bytes 0..9 stored low byte first.
void iso_build_subq(uint8_t control, uint32_t track, uint32_t rel_frames, uint32_t abs_frames, uint8_t* q);

}  // namespace PS1
