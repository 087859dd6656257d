// Files of a package: the bounded whole-file reader that manifests, archives
// and plans read payloads with, the hex SHA-256 form every package hash is
// compared in, and the test that a name inside a package, with its links
// followed, still lands inside the package.
//
// A package is outside input: its payload files may be large, change under
// the reader or be links. The reader stops at 256 MiB whatever the file
// claims, and the containment test is what keeps a link in a package from
// pointing the reader at any file of the machine.
#include "runtime/checksum/sha256.h"
#include "runtime/mods/mod_packages.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace TolvaneV4 {

std::string fingerprint_text(const std::string& text) {
  uint8_t digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  return psx_sha256_hex(digest);
}

namespace {

// An open file and the size it had when opened (already within the bound).
struct BoundedFile {
  std::ifstream in;
  int64_t size = 0;
};

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

bool open_bounded(const fs::path& path, BoundedFile& f, std::string* error) {
  f.in.open(path, std::ios::binary);
  if (!f.in.is_open()) return fail(error, "cannot open " + path.string());
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > uintmax_t(kModMaxFileBytes)) return fail(error, "archive is too large");
  f.size = int64_t(size);
  return true;
}

// Pieces of this size stay in the processor's caches between the read and
// the digest, so a payload is digested at nearly the speed of the digest
// alone.
constexpr size_t kPieceBytes = size_t(1) << 18;

// Reads the rest of the file in pieces into take(data, n); the total stays
// within the bound even when the file grew after it was opened.
template <typename Take>
bool read_pieces(const fs::path& path, BoundedFile& f, int64_t total, std::string* error, Take take) {
  std::vector<char> piece(kPieceBytes);
  for (;;) {
    f.in.read(piece.data(), std::streamsize(piece.size()));
    const int64_t n = int64_t(f.in.gcount());
    if (n > 0) {
      total += n;
      if (total > kModMaxFileBytes) return fail(error, "archive is too large");
      take(piece.data(), size_t(n));
    }
    if (f.in.eof()) return true;
    if (!f.in) return fail(error, "cannot read " + path.string());
  }
}

}  // namespace

bool read_file(const fs::path& path, std::string& bytes, std::string* error) {
  BoundedFile f;
  if (!open_bounded(path, f, error)) return false;
  // The size known at the open is read straight into place; pieces only
  // follow when the file grew meanwhile.
  std::string out(size_t(f.size), '\0');
  f.in.read(out.data(), std::streamsize(out.size()));
  const int64_t got = int64_t(f.in.gcount());
  if (got < f.size) {
    if (!f.in.eof()) return fail(error, "cannot read " + path.string());
    out.resize(size_t(got));  // it shrank
  } else if (!read_pieces(path, f, got, error, [&](const char* d, size_t n) { out.append(d, n); })) {
    return false;
  }
  bytes = std::move(out);
  return true;
}

bool read_file_sha256(const fs::path& path, std::string& sha256, int64_t& size, std::string* error) {
  BoundedFile f;
  if (!open_bounded(path, f, error)) return false;
  psx_sha256_ctx ctx;
  psx_sha256_init(&ctx);
  int64_t total = 0;
  if (!read_pieces(path, f, 0, error, [&](const char* d, size_t n) {
        psx_sha256_update(&ctx, d, n);
        total += int64_t(n);
      }))
    return false;
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  sha256 = psx_sha256_hex(digest);
  size = total;
  return true;
}

fs::path mod_package_file(const fs::path& folder, const std::string& name) {
  std::string generic = name;
  std::replace(generic.begin(), generic.end(), '\\', '/');
  return folder / fs::path(generic);
}

bool mod_path_inside_folder(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return false;
  // Empty when the two lie on different roots (another drive).
  const fs::path rel = target.lexically_relative(base);
  if (rel.empty() || rel == "." || rel.has_root_name() || rel.has_root_directory()) return false;
  return *rel.begin() != "..";
}

}  // namespace TolvaneV4
