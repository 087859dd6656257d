// Installation check of XXH3-layout texture packs; see texture_pack_install.h.
#include "runtime/gpu/textures/texture_pack_install.h"

#include "runtime/gpu/textures/hd_texture_pack_internal.h"
#include "runtime/gpu/textures/texture_image.h"
#include "runtime/gpu/textures/xxh_texture_key.h"
#include "runtime/gpu/textures/xxh_texture_pack.h"

#include <toml.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Narrows the player's selection down to one pack that targets the game, then proves that pack
// usable by opening it and decoding its images one by one. Control runs from
// gpu_hd_textures_validate_install into validate, which calls candidates, opens the pack and calls
// check_images before it writes the path out. Refusals inside travel as exceptions, and the entry
// point turns them into the player's message and a 0. The limits here bound the folder scan and
// the image reads.
constexpr uint64_t kMaxSearchEntries = 4096;
constexpr int kMaxSearchDepth = 3;
constexpr uint64_t kMaxImageBytes = 67108864;
constexpr uint64_t kMaxTotalBytes = 4294967296ull;
constexpr uint64_t kMaxImages = 65536;

struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Keeps only ASCII letters and digits, in upper case, so "ab-12.3" and "AB123" compare equal.
std::string normalized(const std::string& id) {
  std::string out;
  for (char c : id) {
    if (c >= 'a' && c <= 'z') out.push_back(char(c - 'a' + 'A'));
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

bool targets(const fs::path& folder, const std::string& game) {
  std::error_code ec;
  if (!fs::is_directory(folder / "replacements", ec)) return false;
  fs::path toml_file = folder / "texture-pack.toml";
  // A texture-pack.toml decides alone: when none of its ids match, the folder name is not tried. A
  // parse error or a missing game_ids throws, which ends the whole search.
  if (fs::is_regular_file(toml_file, ec)) {
    const toml::value doc = toml::parse(toml_file.string());
    if (!doc.is_table()) throw Refusal("texture-pack.toml is not a table");
    const auto ids = toml::find<std::vector<std::string>>(doc, "game_ids");
    for (const std::string& id : ids)
      if (normalized(id) == normalized(game)) return true;
    return false;
  }
  return normalized(folder.filename().string()) == normalized(game);
}

std::vector<fs::path> candidates(const fs::path& selected, const std::string& game) {
  if (targets(selected, game)) return {selected};
  std::vector<fs::path> found;
  uint64_t visited = 0;
  fs::recursive_directory_iterator it(selected, fs::directory_options::none);
  for (fs::recursive_directory_iterator end; it != end; ++it) {
    // Files and links count as well as folders, so the 4097th entry visited ends the scan.
    if (visited >= kMaxSearchEntries) throw Refusal("Folder scan limit reached; select the pack folder itself.");
    ++visited;
    const fs::directory_entry& e = *it;
    // is_directory follows links, so without this test a linked folder could be taken as a
    // candidate.
    if (e.is_symlink()) {
      it.disable_recursion_pending();
      continue;
    }
    if (!e.is_directory()) continue;
    std::string name = e.path().filename().string();
    // Direct children have depth 0, so folders at depths 0 to 3 are tested and those at depth 4
    // are passed over.
    if (name == "replacements" || name == "dumps" || it.depth() > kMaxSearchDepth) {
      it.disable_recursion_pending();
      continue;
    }
    if (targets(e.path(), game)) found.push_back(e.path());
  }
  return found;
}

std::string lower_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

// Every image under replacements: name, limits, decode and scale. Returns
// the count.
uint64_t check_images(const fs::path& pack_dir) {
  uint64_t count = 0, total = 0;
  fs::recursive_directory_iterator it(pack_dir / "replacements", fs::directory_options::none);
  for (fs::recursive_directory_iterator end; it != end; ++it) {
    const fs::directory_entry& e = *it;
    // Tested before the extension, so a link of any kind refuses the pack, not only a linked
    // image.
    if (e.is_symlink()) throw Refusal("Linked replacement files are not supported.");
    if (!e.is_regular_file()) continue;
    std::string ext = lower_extension(e.path());
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".webp") continue;
    std::string name = e.path().filename().string();
    XxhTextureKey key;
    if (!xxh_texture_parse_name(name.c_str(), &key)) throw Refusal("Invalid replacement filename: " + name);
    uint64_t size = e.file_size();
    total += size;
    ++count;
    // Works on the file size alone, before the bytes are read into memory. An empty file gets the
    // same refusal as an oversized one.
    if (size == 0 || size > kMaxImageBytes || total > kMaxTotalBytes || count > kMaxImages)
      throw Refusal("Replacement image exceeds installer limits.");
    std::vector<uint8_t> bytes;
    if (!hd_texture_read_file(e.path().string(), &bytes)) throw Refusal("Invalid image " + name + ": ");
    DecodedTextureImage img;
    std::string error;
    // A full decode rather than a header probe, so damaged pixel data is found now and not during
    // play.
    if (!texture_image_decode(bytes.data(), bytes.size(), kTextureImageMaxDecodedBytes, img, error))
      throw Refusal("Invalid image " + name + ": " + error);
    uint64_t W = uint64_t(img.width), H = img.height;
    // Both sides must be whole multiples with the same factor. For a name of 64x32, an image of
    // 256x128 gives 4 and 4 and passes; 256x64 gives 4 and 2 and is refused.
    if (W % key.width || H % key.height || W / key.width != H / key.height)
      throw Refusal("Replacement image has an incompatible scale: " + name);
  }
  return count;
}

// Destroys the opened pack on each way out of validate, a thrown Refusal included.
struct PackHolder {
  XxhTexturePack* pack = nullptr;
  ~PackHolder() { xxh_texture_pack_destroy(pack); }
};

// Writes a complete message itself where it returns 0; a thrown Refusal instead gets the "Not
// installed - " prefix from the caller.
int validate(const char* source, const std::string& game, char* out_dir, size_t out_dir_size, std::string& message) {
  if (!source || !*source) {
    message = "No texture pack installed";
    return 0;
  }
  fs::path selected = fs::path(source);
  std::error_code ec;
  if (!fs::is_directory(selected, ec)) {
    message = "No texture pack installed - selected folder is missing.";
    return 0;
  }
  selected = fs::absolute(selected).lexically_normal();
  // A trailing separator leaves an empty filename, which would defeat the name comparisons that
  // follow.
  if (selected.has_parent_path() && selected.filename().empty()) selected = selected.parent_path();
  // Choosing the inner folder means its pack: targets looks for replacements as a child, so the
  // search has to start one level up.
  if (selected.filename() == "replacements") selected = selected.parent_path();

  std::vector<fs::path> found = candidates(selected, game);
  if (found.empty())
    throw Refusal("Incompatible or unidentified pack: no target for " + game +
                  ". Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
  if (found.size() > 1) throw Refusal("Several compatible packs found; select the desired pack folder.");
  const fs::path pack_dir = found[0];

  PackHolder held;
  char err[1024];
  if (!xxh_texture_pack_create(pack_dir.string().c_str(), &held.pack, err, sizeof err)) throw Refusal(err);
  XxhTexturePackInfo info;
  xxh_texture_pack_get_info(held.pack, &info);
  std::string notes = info.message ? info.message : "";
  if (info.ambiguous != 0 || !notes.empty()) throw Refusal(notes.empty() ? "Ambiguous replacement names." : notes);
  uint64_t entries = info.replacements;

  uint64_t count = check_images(pack_dir);
  if (count == 0) {
    message = "No texture pack installed";
    return 0;
  }
  // Entries come from the opened pack, the count from files on disk. An alias adds a name without
  // a file, so ten images and one alias give 11 against 10.
  if (count != entries) throw Refusal("Incomplete or aliased pack: replacement/image counts differ.");
  std::string path = pack_dir.string();
  if (!out_dir || out_dir_size < path.size() + 1) throw Refusal("Selected path is too long.");
  std::memcpy(out_dir, path.c_str(), path.size() + 1);
  message = "Installed - " + std::to_string(count) + " validated images; target " + game +
            ". Asset coverage depends on the pack.";
  return 1;
}

}  // namespace

int gpu_hd_textures_validate_install(const char* source, const char* game_id, char* out_pack_dir,
                                     size_t out_pack_dir_size, char* out_message, size_t out_message_size) {
  if (out_pack_dir && out_pack_dir_size) out_pack_dir[0] = 0;
  std::string game = game_id ? game_id : "";
  std::string message;
  int rc = 0;
  try {
    rc = validate(source, game, out_pack_dir, out_pack_dir_size, message);
  } catch (const std::exception& e) {
    message = std::string("Not installed - ") + e.what();
    rc = 0;
  } catch (...) {
    message = "Not installed - unexpected failure";
    rc = 0;
  }
  // Repeated after the call so that a refusal cannot leave a path in the caller's buffer.
  if (rc == 0 && out_pack_dir && out_pack_dir_size) out_pack_dir[0] = 0;
  if (out_message && out_message_size) std::snprintf(out_message, out_message_size, "%s", message.c_str());
  return rc;
}
