// Disc path resolution: which file of a picked dump the disc reader mounts.
//
// A picked track image is replaced by the cue sheet that lists it (so CD
// audio tracks are mounted too); an unusable cue sheet is replaced, where
// possible, by a single image of the same dump; each decision or the reason a
// sheet cannot be used is one sentence for the player. Never fails: missing
// files and file-system errors only change the outcome. Main thread.
#pragma once
#include <filesystem>
#include <string>

namespace TolvaneV4 {

struct DiscPathResolution {
  std::filesystem::path input_path;  // the picked path, made absolute
  std::filesystem::path mount_path;  // what the disc reader opens
  std::filesystem::path data_path;   // the file that holds the data track
  bool used_cue_sheet = false;
  bool redirected_to_cue = false;
  bool used_fallback_image = false;
  std::string message;               // empty when nothing needs explaining
};

DiscPathResolution resolve_disc_path(const std::filesystem::path& picked);

}  // namespace TolvaneV4
