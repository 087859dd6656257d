// Cue sheets: the text file that lists a disc's image files and tracks.
//
// parse_cue_sheet reads one sheet into a CueSheet value; the disc image
// reader, FirstFileIsRaw and disc path resolution query it. The parser prints
// nothing: a sheet it cannot open is not `ok`, lines it does not understand
// are skipped, and a sheet it refuses (bad times, nothing to boot) carries
// the reason in `error` for the caller to show.
//
// A sheet is outside input. A FILE name may only reach files in the sheet's
// own folder (or folders below it): absolute names, drive and network paths
// and any ".." component are refused (the entry is kept, flagged
// `outside_folder`, with an empty path, so callers can say why the sheet
// cannot be used). Only lines whose command word is FILE are FILE lines.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TolvaneV4 {

struct CueFileRef {
  std::string name;             // as written in the sheet, without quotes
  std::filesystem::path path;   // resolved against the sheet's folder; empty when refused
  bool is_binary = false;       // type word is BINARY (any case)
  bool exists = false;          // resolved path exists and is not a directory
  bool outside_folder = false;  // name refused: it would leave the sheet's folder
};

struct CueTrack {
  int32_t number = 0;
  bool is_audio = false;
  uint64_t file_index = 0;      // index in CueSheet::files of the file holding the track
  int32_t index01 = 0;          // frames from the start of its file
  int32_t index00 = 0;
  bool has_index00 = false;
  int32_t pregap = 0;           // frames of silence inserted before the track (PREGAP)
  int32_t postgap = 0;          // frames of silence inserted after it (POSTGAP)
  int32_t sector_size = 0;      // 2352 audio; 2048/2336/2352 from MODEx/nnnn; 0 unknown
};

struct CueSheet {
  bool ok = false;              // the file could be opened
  std::string error;            // why the sheet is refused ("line 7: INDEX time ..."); empty when it is not
  std::vector<CueFileRef> files;
  std::vector<CueTrack> tracks;

  bool usable() const;                // ok, not refused, has files, every file binary and present
  bool has_non_binary_file() const;
  bool has_outside_file() const;      // some FILE name was refused as leaving the folder
  uint64_t data_file_index() const;   // file of the first data track; 0 when none
};

CueSheet parse_cue_sheet(const std::filesystem::path& sheet);
// Resolves a FILE name against the sheet's folder, tolerating a different
// letter case on disk. Returns an empty path for a name that would leave the
// folder (see cue_file_name_is_local).
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& folder, const std::string& name);
// True when a FILE name stays inside the sheet's folder: not absolute, no
// drive letter, no network prefix, no ".." component.
bool cue_file_name_is_local(const std::string& name);
// Case-insensitive extension test; ext includes its dot (".cue").
bool path_has_extension_ci(const std::filesystem::path& p, const char* ext);

}  // namespace TolvaneV4
