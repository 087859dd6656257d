// Path services shared by the configuration readers and start-up.
#include "runtime/config/config_paths.h"

#include <system_error>

namespace fs = std::filesystem;

namespace TolvaneV4 {

// Tells absolute paths from relative ones, anchors the relative ones to a base, and finds a BIOS
// image in a folder by the model token in its file name. host_resolve puts both its input and the
// joined result through host_path_is_absolute, and resolve_bios_rom compares the bios_model_token
// of each candidate with the wanted text. No state is kept between calls.
static bool is_sep(char c) {
  return c == '/' || c == (char)fs::path::preferred_separator;
}

bool host_path_is_absolute(const fs::path& p) {
  if (p.has_root_name() && p.has_root_directory()) return true;
  const std::string s = p.string();
  if (s.size() >= 3 && is_sep(s[0]) && is_sep(s[1]) && !is_sep(s[2])) return true;
  return p.is_absolute();
}

fs::path host_resolve(const fs::path& base, const fs::path& p) {
  if (host_path_is_absolute(p)) return p;
  fs::path joined = base / p;
  // The base may itself be relative, so the joined path is tested again.
  if (!host_path_is_absolute(joined)) joined = fs::absolute(joined);
  return joined;
}

static std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return s;
}

static std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

std::string bios_model_token(const fs::path& p) {
  std::string stem = p.stem().string();
  size_t dash = stem.rfind('-');
  // Without a dash the whole stem stays: "scph1001.bin" gives "SCPH1001".
  if (dash != std::string::npos) stem = stem.substr(dash + 1);
  return ascii_upper(stem);
}

fs::path resolve_bios_rom(const std::string& wanted, const fs::path& folder) {
  if (wanted.empty() || folder.empty()) return {};
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return {};
  for (; it != end; it.increment(ec)) {
    if (ec) return {};
    std::error_code fec;
    if (!it->is_regular_file(fec) || fec) continue;
    const fs::path& entry = it->path();
    std::string ext = ascii_lower(entry.extension().string());
    if (ext != ".bin" && ext != ".rom") continue;
    // The wanted text is compared as given, so a lower-case token never matches.
    if (bios_model_token(entry) == wanted) return entry;
  }
  return {};
}

}  // namespace TolvaneV4
