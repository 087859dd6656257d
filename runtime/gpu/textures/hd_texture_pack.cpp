// CRC-32 layout texture packs: finding the layout on disk, reading
// Hashes.ini, and the key index.
//
// A key is the texture CRC in the upper 32 bits and the palette CRC in the
// lower 32 ("-index" files stand for any palette, 0xFFFFFFFF). The index is
// built completely here or not at all, and never changes afterwards, so any
// thread may read it without a lock while the pack lives.
//
// A pack comes from outside: only files whose resolved path (links followed)
// stays inside the pack root are indexed; a link leading out is ignored like
// a name that does not parse. The flat layout's fallback Hashes.ini in the
// parent folder is part of the layout and only names are read from it.
#include "runtime/checksum/fnv1a.h"
#include "runtime/gpu/textures/hd_texture_pack_internal.h"
#include "runtime/gpu/textures/texture_names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Carries a build failure from build_pack and its helpers up to hd_texture_pack_create. It keeps
// only the pointer, so the message must outlive the throw; string literals do.
struct CreateError {
  const char* message;
};

void write_message(char* buf, size_t size, const char* msg) {
  if (buf && size) std::snprintf(buf, size, "%s", msg);
}

// Only A to Z change, whatever the locale, so bytes of non-ASCII names pass through untouched.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string lowered(std::string s) {
  for (char& c : s) c = ascii_lower(c);
  return s;
}

bool parse_hex32(const std::string& s, uint32_t* out) {
  uint64_t v;
  if (!texture_name_hex(s, 8, &v)) return false;
  *out = uint32_t(v);
  return true;
}

// "<texture hex>-<clut hex | index>", 1 to 8 digits each, one dash.
bool parse_key_text(const std::string& text, uint64_t* key) {
  size_t dash = text.find('-');
  // Text with no dash or with a second one gives no key, so "1a2b3c-0-1" is refused.
  if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) return false;
  uint32_t tex = 0, clut = 0;
  if (!parse_hex32(text.substr(0, dash), &tex)) return false;
  std::string rest = text.substr(dash + 1);
  // "1a2b3c-index" becomes 0x001A2B3CFFFFFFFF. The spelling "1a2b3c-ffffffff" yields the same key,
  // so two files named these ways count as duplicates.
  if (lowered(rest) == "index") clut = kHdTextureAnyClut;
  else if (!parse_hex32(rest, &clut)) return false;
  *key = hd_texture_key(tex, clut);
  return true;
}

bool parse_png_filename(const std::string& name, uint64_t* key) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || lowered(name.substr(dot)) != ".png") return false;
  return parse_key_text(name.substr(0, dot), key);
}

std::string trim(const std::string& s) {
  const char* ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  // Blank text has to leave here: b would be npos, and substr throws for a start past the end.
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Fills names line by line and skips lines that do not parse. A file that cannot be opened leaves
// the map empty rather than failing the pack. When a key repeats, the last line with a value wins.
void parse_hashes_ini(const fs::path& file, std::unordered_map<uint64_t, std::string>* names) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trim(line);
    // Section headers are skipped, not interpreted, so keys from every section land in one map.
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    // The first '=' splits the line, so a value may contain more of them: "1a2b3c-0=wall=old"
    // names the key "wall=old".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    uint64_t key;
    if (!parse_key_text(trim(line.substr(0, eq)), &key)) continue;
    std::string value = trim(line.substr(eq + 1));
    if (value.empty()) continue;
    (*names)[key] = value;
  }
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// True when p, with every link resolved, lies inside the resolved root.
bool inside_root(const fs::path& p, const fs::path& real_root) {
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  if (ec) return false;
  // Compares whole path components rather than text: with the root /packs/a, the file
  // /packs/ab/1-0.png is outside although its string starts the same.
  auto r = real_root.begin();
  auto q = real.begin();
  for (; r != real_root.end(); ++r, ++q) {
    if (q == real.end() || *q != *r) return false;
  }
  return true;
}

// First step of the layout detection: does the root hold an image directly?
bool root_has_image(const fs::path& root, const fs::path& real_root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    uint64_t key;
    if (parse_png_filename(it->path().filename().string(), &key) && is_regular(it->path()) &&
        inside_root(it->path(), real_root))
      return true;
  }
  return false;
}

fs::path find_replacement_folder(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  const std::string suffix = "-texture-replacements";
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = lowered(it->path().filename().string());
    // The size test must come first, because the subtraction would wrap for a name shorter than
    // the suffix and compare would throw.
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    // A separate error code keeps a failed type check on one item from ending the scan through ec.
    std::error_code dec;
    if (fs::is_directory(it->path(), dec)) found.push_back(it->path());
  }
  if (found.size() != 1) throw CreateError{"pack root must contain exactly one *-texture-replacements directory"};
  return found[0].lexically_normal();
}

// Hashes the key set alone: renaming an entry in Hashes.ini or editing an image's pixels leaves
// the identity as it was, while adding or removing a key feeds different bytes to the hash.
// Ambiguous keys take part too.
uint32_t key_set_identity(const std::unordered_map<uint64_t, HdTextureEntry>& entries) {
  std::vector<uint64_t> keys;
  keys.reserve(entries.size());
  for (const auto& kv : entries) keys.push_back(kv.first);
  // Map iteration order is unspecified, and the hash depends on order.
  std::sort(keys.begin(), keys.end());
  uint32_t h = kFnv1aOffsetBasis;
  for (uint64_t k : keys) {
    uint8_t b[8];
    // Bytes are taken low first by shifting, so the result does not depend on the host's byte
    // order.
    for (int i = 0; i < 8; i++) b[i] = uint8_t(k >> (8 * i));
    h = fnv1a32(h, b, 8);
  }
  // Zero is what hd_texture_pack_identity returns for a null pack, so a real pack never gets it.
  return h ? h : 1;
}

// Fills the pack step by step and throws on failure, possibly leaving it half filled; the caller
// must then delete it.
void build_pack(HdTexturePack* pack, const char* root_arg) {
  std::string root_text = root_arg && root_arg[0] ? root_arg : "";
  if (root_text.empty()) {
    const char* env = std::getenv("TOLVANE_HD_TEXTURE_ROOT");
    if (!env || !env[0]) throw CreateError{"HD asset root is unset (TOLVANE_HD_TEXTURE_ROOT)"};
    root_text = env;
  }
  std::error_code ec;
  fs::path root = fs::absolute(fs::path(root_text), ec);
  if (ec) throw CreateError{"HD asset root is not a directory"};
  root = root.lexically_normal();
  // "/packs/a/" has an empty last component. Without dropping it, parent_path() below would give
  // "/packs/a" instead of "/packs", and the fallback Hashes.ini would be sought in the wrong
  // folder. The second test leaves a bare "/" alone.
  if (root.filename().empty() && root.has_relative_path()) root = root.parent_path();
  if (!fs::is_directory(root, ec) || ec) throw CreateError{"HD asset root is not a directory"};
  fs::path real_root = fs::canonical(root, ec);
  if (ec) throw CreateError{"HD asset root is not a directory"};

  fs::path folder, hashes;
  if (root_has_image(root, real_root)) {
    folder = root;
    hashes = is_regular(root / "Hashes.ini") ? root / "Hashes.ini" : root.parent_path() / "Hashes.ini";
  } else {
    if (!is_regular(root / "Hashes.ini")) throw CreateError{"no numeric PNGs or Hashes.ini + replacement directory found"};
    folder = find_replacement_folder(root);
    hashes = root / "Hashes.ini";
  }

  std::unordered_map<uint64_t, std::string> names;
  parse_hashes_ini(hashes, &names);
  // Counts names read, including those whose key has no image.
  pack->named_keys = names.size();

  std::vector<fs::path> files;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    uint64_t key;
    const fs::path& p = it->path();
    if (!parse_png_filename(p.filename().string(), &key) || !is_regular(p) || !inside_root(p, real_root)) continue;
    files.push_back(p);
  }
  // A scan that breaks off midway fails the whole pack, so a partial index is never kept.
  if (ec) throw CreateError{"failed to scan replacement directory"};
  if (files.empty()) throw CreateError{"replacement directory has no numeric PNGs"};
  // Directory order is unspecified; sorting makes the first file of a duplicate key, whose path
  // the entry keeps, the same on each run.
  std::sort(files.begin(), files.end());

  for (const fs::path& p : files) {
    uint64_t key;
    parse_png_filename(p.filename().string(), &key);
    pack->image_files++;
    auto found = pack->entries.find(key);
    if (found != pack->entries.end()) {
      // Counts keys, not files: "1a-0.png", "01a-0.png" and "001a-0.png" give three image files
      // but one ambiguous key.
      if (!found->second.ambiguous) pack->ambiguous_keys++;
      found->second.ambiguous = true;
      continue;
    }
    HdTextureEntry e;
    e.texture_hash = uint32_t(key >> 32);
    e.clut_hash = uint32_t(key);
    e.path = p.lexically_normal().string();
    auto name = names.find(key);
    if (name != names.end()) e.name = name->second;
    e.ambiguous = false;
    pack->entries.emplace(key, std::move(e));
    // Entered before a later duplicate can show up, so hd_texture_pack_has_texture answers 1 even
    // when the texture's only key is ambiguous.
    pack->texture_hashes.insert(uint32_t(key >> 32));
  }
  pack->identity = key_set_identity(pack->entries);
  pack->root = root.string();
  pack->replacement_folder = folder.string();
}

}  // namespace

int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* err, size_t err_size) {
  if (!out_pack) {
    write_message(err, err_size, "out_pack is null");
    return 0;
  }
  *out_pack = nullptr;
  if (err && err_size) err[0] = 0;
  HdTexturePack* pack = nullptr;
  try {
    // Allocated inside the try, so running out of memory also becomes a message and a 0 result;
    // deleting the still null pack does nothing.
    pack = new HdTexturePack();
    build_pack(pack, root);
  } catch (const CreateError& e) {
    delete pack;
    write_message(err, err_size, e.message);
    return 0;
  } catch (const std::exception& e) {
    delete pack;
    write_message(err, err_size, e.what());
    return 0;
  }
  *out_pack = pack;
  return 1;
}

void hd_texture_pack_destroy(HdTexturePack* pack) {
  if (!pack) return;
  // The decode worker must be joined before the pack goes, since destroying a joinable std::thread
  // terminates the program.
  hd_texture_decode_shutdown(pack);
  delete pack;
}

void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info) {
  if (!info) return;
  *info = HdTexturePackInfo{};
  if (!pack) return;
  info->root = pack->root.c_str();
  info->replacement_folder = pack->replacement_folder.c_str();
  info->image_files = pack->image_files;
  // entries holds ambiguous keys as well: five keys with two ambiguous leave three unique.
  info->unique_keys = pack->entries.size() - pack->ambiguous_keys;
  info->ambiguous_keys = pack->ambiguous_keys;
  info->named_keys = pack->named_keys;
}

uint32_t hd_texture_pack_identity(const HdTexturePack* pack) { return pack ? pack->identity : 0; }

int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash) {
  return pack && pack->texture_hashes.count(texture_hash) ? 1 : 0;
}

// Looks up exactly the given pair, with no fallback to an any-palette entry; for that, pass
// kHdTextureAnyClut. For an ambiguous key, out stays cleared.
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash,
                           HdTexturePackEntryInfo* out) {
  if (out) *out = HdTexturePackEntryInfo{};
  if (!pack) return -1;
  auto it = pack->entries.find(hd_texture_key(texture_hash, clut_hash));
  if (it == pack->entries.end()) return 0;
  if (it->second.ambiguous) return 2;
  // The strings are borrowed from the entry and stay valid until the pack is destroyed, because
  // the index no longer changes.
  if (out) *out = {it->second.texture_hash, it->second.clut_hash, it->second.path.c_str(), it->second.name.c_str()};
  return 1;
}
