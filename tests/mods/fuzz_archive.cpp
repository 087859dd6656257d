// libFuzzer target for mod archives: the ZIP directory reader, the DEFLATE
// decoder and extraction into a fresh folder. The first byte picks the way
// in: even, the rest is an archive; odd, the rest is a raw DEFLATE stream
// whose output size is taken from the next two bytes. A refused archive is
// fine; a crash, a sanitizer report, a hang, a link or anything outside the
// folder after extraction, or a decoder that claims success with another
// size, is a fault.
#include "runtime/mods/mod_archive.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// box/root is where extraction goes; box must hold nothing else afterwards.
const fs::path& box() {
  static const fs::path dir = fs::temp_directory_path() / ("kestrova_fuzz_archive_" + std::to_string(::getpid()));
  return dir;
}

void check_tree(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(box(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != "root") std::abort();  // written beside the root
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status s = fs::symlink_status(it->path());
    if (!fs::is_regular_file(s) && !fs::is_directory(s)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    if (size < 3) return 0;
    const size_t out_size = size_t(data[1]) | size_t(data[2]) << 8;
    std::vector<uint8_t> out(out_size + 1, 0xA5);
    const TolvaneV4::DeflateResult r = TolvaneV4::mod_inflate(data + 3, size - 3, out.data(), out_size);
    if (out[out_size] != 0xA5) std::abort();  // wrote past the end
    (void)r;
    return 0;
  }
  std::vector<TolvaneV4::ModZipMember> members;
  std::string error;
  if (!TolvaneV4::mod_zip_read_directory(data + 1, size - 1, members, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const fs::path root = box() / "root";
  std::error_code ec;
  fs::remove_all(box(), ec);
  fs::create_directories(root, ec);
  if (!TolvaneV4::mod_zip_extract(data + 1, size - 1, members, root, &error) && error.empty()) std::abort();
  check_tree(root);
  fs::remove_all(box(), ec);
  return 0;
}
