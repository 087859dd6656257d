// BIOS image files for the netplay offers and the BIOS check (see
// psx_bios_files.h).
#include "runtime/overlay/psx_bios_files.h"

#include "runtime/checksum/crc32.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "runtime/platform/path_text.h"
#include "runtime/platform/platform_file.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// No BIOS image is larger than this; bigger files are not looked at.
constexpr uintmax_t kMaxBiosFile = 4u << 20;
constexpr size_t kMaxCachedPath = 4096;  // one path line of a sidecar file

bool regular_file(const fs::path& p) {
  // The error_code overload turns a missing file or a folder that cannot be searched into false
  // instead of an exception.
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

fs::path absolute_of(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  // Normalizing works on the text alone: "." and ".." are folded away, links stay unresolved. If
  // no absolute form can be made, the path comes back as given.
  return ec ? p : a.lexically_normal();
}

}  // namespace

BiosBackendDesc* bios_backend_for_file(const fs::path& path, uint32_t* crc_out, uint32_t* size_out) {
  std::error_code ec;
  if (!regular_file(path)) return nullptr;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size == 0 || size > kMaxBiosFile) return nullptr;
  std::string bytes;
  // A file that grew or shrank between the size query and the read is refused, so the CRC and the
  // size describe the same bytes.
  if (!plat_file_read_all(path.string(), &bytes) || bytes.size() != size) return nullptr;
  const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
  // Set before the lookup, so a caller also learns the CRC and size of an image that no backend
  // matches. The earlier returns leave both outputs untouched.
  if (crc_out) *crc_out = crc;
  if (size_out) *size_out = static_cast<uint32_t>(size);
  for (uint32_t i = 0;; ++i) {
    BiosBackendDesc* b = psx_bios_registry_at(i);
    if (!b) return nullptr;
    if (b->image && b->image->size == size && b->image->crc32 == crc) return b;
  }
}

fs::path resolve_bios_path(const std::string& option, const std::string& exe_dir) {
  if (option.empty()) return {};
  const fs::path wanted(option);
  if (regular_file(wanted)) return absolute_of(wanted);
  const fs::path dir = exe_dir.empty() ? fs::path(".") : fs::path(exe_dir);
  if (!wanted.has_parent_path()) {
    for (const fs::path& p : {dir / wanted, dir / "bios" / wanted, dir / "BIOS" / wanted})
      if (regular_file(p)) return absolute_of(p);
  }
  if (wanted.is_relative()) {
    // For the folder /opt/game and the option roms/a.bin this tries /opt/game/roms/a.bin,
    // /opt/roms/a.bin and /roms/a.bin. The root is its own parent, which ends the loop.
    for (fs::path d = absolute_of(dir);; d = d.parent_path()) {
      if (regular_file(d / wanted)) return (d / wanted).lexically_normal();
      if (d == d.parent_path()) break;
    }
  }
  return {};
}

fs::path read_cached_path(const std::string& folder, const char* name) {
  if (!name || !name[0]) return {};
  std::string line;
  read_line_file((fs::path(folder.empty() ? "." : folder) / name).string(), &line, kMaxCachedPath);
  return fs::path(line);
}

fs::path discover_retail_bios_near(const std::string& folder) {
  const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
  for (const fs::path& d : {dir, dir / "bios", dir / "BIOS"}) {
    std::error_code ec;
    fs::directory_iterator it(d, ec), end;
    if (ec) continue;
    std::vector<fs::path> files;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      files.push_back(it->path());
    }
    // A listing order of its own would make the choice depend on the file
    // system: the first name in order wins.
    std::sort(files.begin(), files.end());
    // Folder order goes before name order: a match in the folder itself wins over one in "bios".
    // Subfolders, empty files and oversized files drop out in bios_backend_for_file.
    for (const fs::path& p : files) {
      BiosBackendDesc* b = bios_backend_for_file(p, nullptr, nullptr);
      if (b && b->image && !b->image->bundled && b->image->crc32 != 0) return absolute_of(p);
    }
  }
  return {};
}
