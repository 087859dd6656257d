// config.yaml of an XXH3-layout pack: a small subset of YAML (top-level
// "Key: value" lines and one nested "Aliases" block). Every problem becomes a
// note on the pack and a bad value keeps its default; nothing here fails the
// pack except the hard limits of add_entry.
//
// An alias maps a further replacement name onto an image already in the
// pack. Its target must be a relative path that stays inside "replacements"
// once links are resolved.
#include "runtime/gpu/textures/xxh_texture_pack_internal.h"

#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace xxh_texture {
namespace {

// Reads config.yaml line by line into the pack's settings and alias entries. read_config splits a
// line at its first colon, then offers a top-level key to set_integer, set_flag and
// set_cache_limit in turn, while nested lines under Aliases go to add_alias. A setter returns true
// once it knows the key, even when the value is bad, so the unsupported-option note is left for
// keys that none of them knows. The constants bound the file, the length of a line and the cache
// sizes.
constexpr uint64_t kMaxConfigBytes = 1048576;
constexpr size_t kMaxLineChars = 4096;
constexpr uint64_t kMaxCacheBytes = 67108864;

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  // An all-blank string has to leave here, because substr with npos as its start would throw.
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string unquote(const std::string& raw) {
  std::string s = trim(raw);
  // Quoted text is returned before the comment search, so a " #" inside quotes survives. Unquoted,
  // "16 # wide" becomes "16", while "a#b" stays whole because no space precedes the sign.
  if (s.size() >= 2 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0]) return s.substr(1, s.size() - 2);
  size_t comment = s.find(" #");
  if (comment != std::string::npos) return trim(s.substr(0, comment));
  return s;
}

// Gives 1 or 0 for the accepted words in any letter case and -1 for other text, which set_flag
// turns into a note.
int boolean(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (s == "true" || s == "1" || s == "yes" || s == "on") return 1;
  if (s == "false" || s == "0" || s == "no" || s == "off") return 0;
  return -1;
}

bool set_integer(XxhTexturePack* pack, const std::string& key, const std::string& value) {
  uint16_t XxhTexturePackConfig::*field = nullptr;
  if (key == "MaxVRAMWriteSplits") field = &XxhTexturePackConfig::max_vram_write_splits;
  else if (key == "MaxVRAMWriteCoalesceWidth") field = &XxhTexturePackConfig::max_vram_write_coalesce_width;
  else if (key == "MaxVRAMWriteCoalesceHeight") field = &XxhTexturePackConfig::max_vram_write_coalesce_height;
  else if (key == "DumpTextureWidthThreshold") field = &XxhTexturePackConfig::dump_texture_width_threshold;
  else if (key == "DumpTextureHeightThreshold") field = &XxhTexturePackConfig::dump_texture_height_threshold;
  else if (key == "DumpVRAMWriteWidthThreshold") field = &XxhTexturePackConfig::dump_vram_write_width_threshold;
  else if (key == "DumpVRAMWriteHeightThreshold") field = &XxhTexturePackConfig::dump_vram_write_height_threshold;
  else return false;
  uint64_t v;
  // The cap of 65535 is what makes the narrowing to uint16_t lossless.
  if (decimal_number(value, 65535, &v)) pack->config.*field = uint16_t(v);
  else note(pack, "invalid config.yaml integer: " + key);
  return true;
}

bool set_flag(XxhTexturePack* pack, const std::string& key, const std::string& value) {
  bool XxhTexturePackConfig::*field = nullptr;
  if (key == "DumpTexturePages") field = &XxhTexturePackConfig::dump_texture_pages;
  else if (key == "DumpFullTexturePages") field = &XxhTexturePackConfig::dump_full_texture_pages;
  else if (key == "DumpTextureForceAlphaChannel") field = &XxhTexturePackConfig::dump_texture_force_alpha_channel;
  else if (key == "DumpVRAMWriteForceAlphaChannel") field = &XxhTexturePackConfig::dump_vram_write_force_alpha_channel;
  else if (key == "DumpC16Textures") field = &XxhTexturePackConfig::dump_c16_textures;
  else if (key == "ReducePaletteRange") field = &XxhTexturePackConfig::reduce_palette_range;
  else if (key == "ConvertCopiesToWrites") field = &XxhTexturePackConfig::convert_copies_to_writes;
  else if (key == "ReplacementScaleLinearFilter") field = &XxhTexturePackConfig::replacement_scale_linear_filter;
  else return false;
  int b = boolean(value);
  if (b < 0) note(pack, "invalid config.yaml boolean: " + key);
  else pack->config.*field = b == 1;
  return true;
}

// Values above the cap are lowered to it without a note. MaxReplacementCacheVRAMUsage 32 becomes
// 33554432 bytes, 100 would be 104857600 and is stored as 67108864, and 5000 hash cache entries
// become 4096.
bool set_cache_limit(XxhTexturePack* pack, const std::string& key, const std::string& value) {
  uint64_t* field = nullptr;
  uint64_t cap = kMaxCacheBytes;
  if (key == "MaxHashCacheEntries") {
    field = &pack->hash_cache_entries_limit;
    cap = 4096;
  } else if (key == "MaxHashCacheVRAMUsageMB") {
    field = &pack->hash_cache_bytes_limit;
  } else if (key == "MaxReplacementCacheVRAMUsage") {
    field = &pack->work.decode_budget;
  } else {
    return false;
  }
  uint64_t v;
  // Keeping the number within 32 bits means the multiplication by 1048576 below cannot overflow 64
  // bits.
  if (!decimal_number(value, 0xFFFFFFFFull, &v)) {
    note(pack, "invalid config.yaml cache limit: " + key);
    return true;
  }
  if (field != &pack->hash_cache_entries_limit) v *= 1048576;
  *field = v < cap ? v : cap;
  return true;
}

bool alias_path_acceptable(const fs::path& p) {
  // Both root tests are needed: on Windows "C:a.png" has a root name but no root directory, and
  // "/a.png" the reverse. Joining either to the replacements folder could discard that folder.
  if (p.empty() || p.has_root_name() || p.has_root_directory()) return false;
  for (const fs::path& part : p)
    if (part == "..") return false;
  return image_extension(p);
}

void add_alias(XxhTexturePack* pack, const XxhTextureKey& key, const std::string& value) {
  if (!valid_utf8(value)) throw std::runtime_error("alias path is not valid UTF-8");
  fs::path rel = fs::path(value);
  if (!alias_path_acceptable(rel)) {
    note(pack, "unsupported alias path");
    return;
  }
  fs::path target = pack->replacements_dir / rel;
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) {
    note(pack, "alias target missing");
    return;
  }
  fs::path real_dir = fs::canonical(pack->replacements_dir, ec);
  // The textual check cannot see links, so the target is resolved and compared with the real
  // folder.
  if (ec || !resolves_inside(target, real_dir)) {
    note(pack, "unsupported alias path");
    return;
  }
  // A name the pack already holds wins over an alias, and an earlier alias over a later one,
  // without a note.
  if (pack->names.count(stem(key))) return;
  add_entry(pack, key, target);
}

}  // namespace

XxhTexturePackConfig default_config() {
  // Value initialisation clears the fields first, so those not set below start as zero or false.
  XxhTexturePackConfig c{};
  c.dump_texture_width_threshold = 16;
  c.dump_texture_height_threshold = 16;
  c.dump_vram_write_width_threshold = 128;
  c.dump_vram_write_height_threshold = 128;
  c.dump_vram_write_force_alpha_channel = true;
  c.reduce_palette_range = true;
  return c;
}

void read_config(XxhTexturePack* pack, const fs::path& file) {
  std::error_code ec;
  fs::file_status st = fs::status(file, ec);
  // A missing config.yaml is normal and leaves no note.
  if (ec || !fs::exists(st)) return;
  uint64_t size = fs::file_size(file, ec);
  if (ec || size > kMaxConfigBytes) {
    note(pack, "config.yaml exceeds 1 MiB");
    return;
  }
  std::ifstream in(file, std::ios::binary);
  std::string line;
  bool in_aliases = false;
  while (std::getline(in, line)) {
    std::string trimmed = trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    if (line.size() > kMaxLineChars) {
      note(pack, "oversized config.yaml line");
      continue;
    }
    size_t colon = trimmed.find(':');
    if (colon == std::string::npos) {
      note(pack, "unsupported config.yaml syntax");
      continue;
    }
    std::string key = unquote(trimmed.substr(0, colon));
    std::string value = unquote(trimmed.substr(colon + 1));
    // Indentation is read from the untrimmed line; the empty-line test above guarantees that
    // line[0] exists.
    bool nested = line[0] == ' ' || line[0] == '\t';
    if (nested) {
      if (!in_aliases) {
        note(pack, "unsupported nested config.yaml option: " + key);
        continue;
      }
      XxhTextureKey alias_key;
      if (!xxh_texture_parse_name(key.c_str(), &alias_key)) {
        note(pack, "invalid alias key");
        continue;
      }
      // These markers put the path on the following line. Exactly one more line is read, and it
      // needs at least four leading spaces or tabs; a rejected line is consumed too and is not
      // parsed as an option.
      if (value == "|" || value == "|-" || value == ">" || value == ">-") {
        std::string next;
        bool have = static_cast<bool>(std::getline(in, next));
        size_t first = have ? next.find_first_not_of(" \t") : std::string::npos;
        if (!have || first == std::string::npos || first < 4) {
          note(pack, "unsupported alias block");
          continue;
        }
        value = trim(next);
      }
      add_alias(pack, alias_key, value);
      continue;
    }
    if (key == "Aliases") {
      in_aliases = true;
      continue;
    }
    // Another top-level key closes the alias block, whereas blank lines and comments leave it
    // open.
    in_aliases = false;
    if (set_integer(pack, key, value) || set_flag(pack, key, value) || set_cache_limit(pack, key, value)) continue;
    note(pack, "unsupported config.yaml option: " + key);
  }
}

}  // namespace xxh_texture
