// Disc path resolution (see disc_path.h).
//
// Cue sheets are read with parse_cue_sheet, which already refuses FILE names
// that would leave the sheet's folder; such a sheet is unusable here too and
// the message says why.
#include "runtime/disc/disc_path.h"

#include "runtime/disc/cue_sheet.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace TolvaneV4 {

// Turns a picked path into the path to mount, the path of the data file and, where needed, a
// sentence for the player. resolve_disc_path makes the path absolute and branches on its
// extension: a .chd is returned as it is, a .cue is kept if its sheet is usable or else swapped
// for an image, and a track image is swapped for a sheet that lists it. The file-system checks
// report through std::error_code, so a missing file selects another branch. Nothing is kept
// between calls.
static const char* const kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

static bool is_sep(char c) { return c == '/' || c == '\\'; }

// Two separators followed by a character that is not one, as in //host/share; three slashes in a
// row do not count.
static bool is_network_path(const std::string& s) {
  return s.size() >= 3 && is_sep(s[0]) && is_sep(s[1]) && !is_sep(s[2]);
}

static fs::path absolute_or_self(const fs::path& p) {
  if ((p.has_root_name() && p.has_root_directory()) || is_network_path(p.string())) return p;
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

// When both paths exist the file system decides, so two spellings of one file, or a link to it,
// compare equal. Otherwise only the normalised text is compared.
static bool same_file_path(const fs::path& a, const fs::path& b) {
  std::error_code e1, e2, e3;
  if (fs::exists(a, e1) && fs::exists(b, e2) && !e1 && !e2) {
    bool same = fs::equivalent(a, b, e3);
    if (!e3) return same;
  }
  return a.lexically_normal() == b.lexically_normal();
}

static bool is_regular_like(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

static bool lists_image(const CueSheet& sheet, const fs::path& image) {
  if (!sheet.usable()) return false;
  for (const auto& f : sheet.files)
    if (same_file_path(f.path, image)) return true;
  return false;
}

// Tries the sheet with the image's own stem first, then the other .cue files of the folder in
// directory order, which is unspecified. A sheet must list this image, so game.bin beside a
// game.cue that names other files is not redirected to it. An empty result means no sheet
// qualified.
static fs::path find_owning_cue(const fs::path& image) {
  fs::path candidate = image;
  candidate.replace_extension(".cue");
  std::error_code ec;
  if (fs::exists(candidate, ec) && lists_image(parse_cue_sheet(candidate), image)) return candidate;
  fs::path parent = image.parent_path();
  if (!fs::is_directory(parent, ec)) return {};
  fs::directory_iterator it(parent, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // The candidate was already parsed and rejected above.
    if (!path_has_extension_ci(p, ".cue") || same_file_path(p, candidate)) continue;
    if (lists_image(parse_cue_sheet(p), image)) return p;
  }
  return {};
}

// Swaps in the extensions in table order first, so game.bin wins over game.iso. The folder scan
// afterwards also finds other letter cases, such as game.BIN on a case-sensitive file system.
static fs::path find_sibling_image(const fs::path& path) {
  for (const char* ext : kImageExtensions) {
    fs::path c = path;
    c.replace_extension(ext);
    if (is_regular_like(c)) return c;
  }
  std::error_code ec;
  fs::path parent = path.parent_path();
  if (!fs::is_directory(parent, ec)) return {};
  std::string stem = path.stem().string();
  fs::directory_iterator it(parent, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.stem().string() != stem) continue;
    for (const char* ext : kImageExtensions)
      if (path_has_extension_ci(p, ext)) return p;
  }
  return {};
}

static std::string quoted_name(const fs::path& p) { return "\"" + p.filename().string() + "\""; }

DiscPathResolution resolve_disc_path(const fs::path& picked) {
  DiscPathResolution r;
  r.input_path = picked.empty() ? picked : absolute_or_self(picked);
  // Both start as the picked path, so the early returns below hand back a complete result.
  r.mount_path = r.data_path = r.input_path;
  if (r.input_path.empty() || path_has_extension_ci(r.input_path, ".chd")) return r;

  if (path_has_extension_ci(r.input_path, ".cue")) {
    CueSheet sheet = parse_cue_sheet(r.input_path);
    uint64_t di = sheet.data_file_index();
    if (sheet.usable()) {
      r.used_cue_sheet = true;
      // The index can lie outside the file list, so it is compared with the size before each use.
      if (di < sheet.files.size()) r.data_path = sheet.files[di].path;
      return r;
    }
    // Order of preference: the sheet's data file, then its first existing BINARY file, then an
    // image that shares the sheet's stem.
    fs::path fallback;
    if (di < sheet.files.size() && sheet.files[di].is_binary && sheet.files[di].exists) fallback = sheet.files[di].path;
    for (size_t i = 0; fallback.empty() && i < sheet.files.size(); i++)
      if (sheet.files[i].is_binary && sheet.files[i].exists) fallback = sheet.files[i].path;
    if (fallback.empty()) fallback = find_sibling_image(r.input_path);
    if (!fallback.empty()) {
      r.mount_path = r.data_path = absolute_or_self(fallback);
      r.used_fallback_image = true;
      r.message = "The cue sheet " + quoted_name(r.input_path) +
                  " does not resolve to a usable BINARY payload; falling back to " + quoted_name(r.mount_path) +
                  ". CD audio tracks described by the cue will not be available.";
      return r;
    }
    r.message = "The cue sheet " + quoted_name(r.input_path);
    // The first matching cause supplies the sentence, so the order of these tests decides what the
    // player reads when several apply.
    if (!sheet.ok) {
      r.message += " could not be read.";
    } else if (sheet.has_outside_file()) {
      r.message += " names files outside its own folder, which are not read: ";
      bool first = true;
      for (const auto& f : sheet.files)
        if (f.outside_folder) {
          r.message += (first ? "\"" : ", \"") + f.name + "\"";
          first = false;
        }
      r.message += ".";
    } else if (sheet.has_non_binary_file()) {
      r.message += " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                   "cannot be mounted.";
    } else if (sheet.files.empty()) {
      r.message += " names no FILE.";
    } else if (!sheet.error.empty() && std::all_of(sheet.files.begin(), sheet.files.end(),
                                                   [](const CueFileRef& f) { return f.exists; })) {
      // Reached only when every named file exists; if one is missing, the branch below names it
      // instead of giving the parse error.
      r.message += " is refused: " + sheet.error + ".";
    } else {
      r.message += " references files that are not next to it: ";
      bool first = true;
      for (const auto& f : sheet.files)
        if (!f.exists) {
          r.message += (first ? "\"" : ", \"") + f.name + "\"";
          first = false;
        }
      r.message += ".";
    }
    return r;
  }

  for (const char* ext : kImageExtensions) {
    if (!path_has_extension_ci(r.input_path, ext)) continue;
    fs::path cue = find_owning_cue(r.input_path);
    if (cue.empty()) return r;
    CueSheet sheet = parse_cue_sheet(cue);
    r.mount_path = absolute_or_self(cue);
    uint64_t di = sheet.data_file_index();
    // The data file can differ from the pick: choosing the .bin of an audio track mounts the sheet
    // and points data_path at the file of its data track.
    r.data_path = di < sheet.files.size() ? sheet.files[di].path : r.input_path;
    r.used_cue_sheet = r.redirected_to_cue = true;
    // With a single track the redirect takes place without a message.
    if (sheet.tracks.size() >= 2)
      r.message = "Mounting " + quoted_name(r.mount_path) + " instead of " + quoted_name(r.input_path) +
                  " so the disc's " + std::to_string(sheet.tracks.size()) +
                  " tracks (including CD audio) are available.";
    return r;
  }
  return r;
}

}  // namespace TolvaneV4
