// XXH3-layout pack creation: the root, the recursive scan of "replacements",
// the name and hash indexes, notes and information.
//
// Everything in a pack comes from outside. The scan follows file links (a
// pack may link its images) but keeps only files whose resolved path stays
// inside the replacements folder; folder links are never entered.
#include "runtime/gpu/textures/xxh_texture_pack_internal.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace fs = std::filesystem;

namespace xxh_texture {
namespace {

// Counts each item the walk visits, folders and unrelated files included, so a huge tree fails
// even if it holds few textures.
constexpr uint64_t kMaxScanEntries = 1048576;
constexpr uint64_t kMaxFiles = 262144;
// The note in scan() spells out the number 16, so the two must change together; the same goes for
// kMaxFiles and the 262144 in its message.
constexpr int kMaxDepth = 16;
// Tested before appending, so the text can pass the limit by the last note added.
constexpr size_t kNotesLimit = 2048;

// UTF-16 code units of a path component; bytes that are not UTF-8 stand for
// themselves, so every name still has one place in the order.
std::u16string utf16(const std::string& s) {
  std::u16string out;
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // Only the bytes of this one sequence are checked, so a bad byte is passed through alone and
    // decoding resumes at the next one.
    if (len == 0 || i + len > n || !valid_utf8(s.substr(i, len))) {
      out.push_back(char16_t(c));
      ++i;
      continue;
    }
    // The mask strips the length bits of the lead byte: 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
    // gives D83D and DE00. They therefore sort before U+E000 to U+FFFF.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

// Holds the converted components so that sorting does not convert them again at each comparison.
// Comparing by component puts "a/b" before "a-b/c", which plain text order would reverse because
// '-' is less than '/'.
struct SortedPath {
  std::vector<std::u16string> parts;
  fs::path path;
};

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Collects candidate files in whatever order the file system gives; build() sorts them. Unusable
// files are noted and skipped, while an exceeded limit or a failed walk throws and ends the
// creation of the pack.
void scan(XxhTexturePack* pack, std::vector<fs::path>& kept) {
  std::error_code ec;
  fs::file_status st = fs::status(pack->replacements_dir, ec);
  if (!fs::is_directory(st)) {
    // A missing folder, or something there that is not a folder, is no error and simply gives a
    // pack without replacements.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      throw CreateFailure{"cannot inspect replacement directory: " + ec.message()};
    return;
  }
  // Resolved once here because resolves_inside compares against a path that must already be free
  // of links.
  fs::path real_dir = fs::canonical(pack->replacements_dir, ec);
  if (ec) throw CreateFailure{"cannot inspect replacement directory: " + ec.message()};
  // Links to folders are not followed by default, which also rules out endless loops.
  fs::recursive_directory_iterator it(pack->replacements_dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) throw CreateFailure{"cannot scan replacement directory: " + ec.message()};
  uint64_t visited = 0;
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw CreateFailure{"cannot scan replacement directory: " + ec.message()};
    if (++visited > kMaxScanEntries) throw CreateFailure{"texture replacement directory scan limit exceeded"};
    const fs::directory_entry& e = *it;
    std::error_code tec;
    bool link = e.is_symlink(tec);
    if (it.depth() >= kMaxDepth) {
      note(pack, "replacement nesting exceeds 16 levels");
      if (!link && e.is_directory(tec)) it.disable_recursion_pending();
    }
    if (!e.is_regular_file(tec)) continue;  // follows file links
    std::string name = e.path().filename().string();
    // "vram-write-" names are let through although the name parser does not know that kind, so
    // build() notes them instead of passing over them in silence.
    if (!starts_with(name, "texupload-") && !starts_with(name, "texpage-") && !starts_with(name, "vram-write-"))
      continue;
    if (!image_extension(e.path())) {
      note(pack, "unsupported replacement image format");
      continue;
    }
    // The walk enters no folder links, so only a file that is itself a link can lead outside and
    // needs the costlier path resolution.
    if (link && !resolves_inside(e.path(), real_dir)) {
      note(pack, "replacement outside the pack folder");
      continue;
    }
    if (kept.size() >= kMaxFiles) throw CreateFailure{"texture replacement file limit (262144) exceeded"};
    kept.push_back(e.path());
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop at once, so
  // the error must be checked again here.
  if (ec) throw CreateFailure{"cannot scan replacement directory: " + ec.message()};
}

void build(XxhTexturePack* pack, const char* root_text) {
  std::string text(root_text);
  if (!valid_utf8(text)) throw std::runtime_error("texture pack root is not valid UTF-8");
  std::error_code ec;
  fs::path root = fs::absolute(fs::path(text), ec);
  if (ec) throw CreateFailure{"texture pack root is not a directory"};
  root = root.lexically_normal();
  // After normalising, "/packs/a/" has an empty last component; dropping it makes filename() give
  // "a", which the test for "replacements" below relies on.
  if (root.has_parent_path() && root.filename().empty()) root = root.parent_path();
  fs::file_status st = fs::status(root, ec);
  // Only an existing root of the wrong kind is refused. A root that does not exist yet passes and
  // gives an empty pack.
  if (fs::exists(st) && !fs::is_directory(st)) throw CreateFailure{"texture pack root is not a directory"};
  // The caller may name the replacements folder itself in any letter case: "/packs/a/Replacements"
  // makes "/packs/a" the root, so "dumps" and the config file are still looked for beside it.
  if (ascii_lower(root.filename().string()) == "replacements") {
    pack->replacements_dir = root;
    root = root.parent_path();
  } else {
    pack->replacements_dir = root / "replacements";
  }
  pack->root = root.string();
  pack->dumps_dir = root / "dumps";

  std::vector<fs::path> kept;
  scan(pack, kept);
  std::vector<SortedPath> sorted(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    for (const fs::path& part : kept[i]) sorted[i].parts.push_back(utf16(part.string()));
    sorted[i].path = std::move(kept[i]);
  }
  // Directory order is unspecified. Sorting fixes the entry numbers, and with them which file wins
  // among equal names and how goes_first breaks ties, so the same files give the same results on
  // each load.
  std::sort(sorted.begin(), sorted.end(),
            [](const SortedPath& a, const SortedPath& b) { return a.parts < b.parts; });
  for (const SortedPath& s : sorted) {
    XxhTextureKey key;
    if (!xxh_texture_parse_name(s.path.filename().string().c_str(), &key)) {
      note(pack, "invalid or unsupported replacement filename");
      continue;
    }
    add_entry(pack, key, s.path);
  }
  read_config(pack, root / "config.yaml");
}

}  // namespace

// Long messages are cut to the buffer and terminated; without a buffer the message is dropped.
void write_message(char* buf, size_t size, const std::string& msg) {
  if (buf && size) std::snprintf(buf, size, "%s", msg.c_str());
}

// Strict UTF-8 check (no overlongs, no surrogates, at most U+10FFFF).
bool valid_utf8(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid, and this test also keeps the loop
    // below within the string.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    // The smallest code point that needs each length, indexed by len. C0 AF decodes to 0x2F, which
    // is below 0x80 and so is an overlong form.
    static const uint32_t min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_cp[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// The count rises even when the text is full, because the pack information reports it as the
// number of ignored items.
void note(XxhTexturePack* pack, const std::string& text) {
  ++pack->note_count;
  if (pack->notes.size() >= kNotesLimit) return;
  if (!pack->notes.empty()) pack->notes += "; ";
  pack->notes += text;
}

// Compares canonical names, so files that differ only in leading zeros or hash letter case
// collide. The later file is not stored; the earlier entry is marked, and the matcher then
// declines to use it.
void add_entry(XxhTexturePack* pack, const XxhTextureKey& key, const fs::path& path) {
  std::string name = stem(key);
  auto found = pack->names.find(name);
  if (found != pack->names.end()) {
    XxhTextureEntry& earlier = pack->entries[found->second];
    // Counts names and not files: three files with one canonical name add 1.
    if (!earlier.ambiguous) ++pack->ambiguous_count;
    earlier.ambiguous = true;
    return;
  }
  if (pack->entries.size() >= kMaxEntries) throw CreateFailure{"texture replacement entry limit (262144) exceeded"};
  // The indexes store this number before the entry exists, so it must be the position that the
  // push_back at the end will fill.
  uint64_t index = pack->entries.size();
  pack->names.emplace(name, index);
  if (key.page == 0) {
    pack->upload_index[key.format][key.texture_hash].push_back(index);
  } else {
    // Four 16-bit fields side by side, so different rectangles cannot share a key: x 64, y 0, 128
    // x 32 gives 0x0040000000800020. The page's own size is left out because valid_key fixes it
    // for each format.
    uint64_t rect = uint64_t(key.offset_x) << 48 | uint64_t(key.offset_y) << 32 | uint64_t(key.width) << 16 | key.height;
    XxhTexturePageGroup& group = pack->page_index[key.format][rect];
    group.x = key.offset_x;
    group.y = key.offset_y;
    group.w = key.width;
    group.h = key.height;
    group.by_hash[key.texture_hash].push_back(index);
  }
  pack->entries.push_back(XxhTextureEntry{key, path.string(), false});
}

// Compares whole components, so "/p/replacements-old/a" is not taken to be inside
// "/p/replacements" as a text prefix test would have it. A link that cannot be resolved counts as
// outside.
bool resolves_inside(const fs::path& p, const fs::path& real_dir) {
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  if (ec) return false;
  auto r = real_dir.begin();
  auto q = real.begin();
  for (; r != real_dir.end(); ++r, ++q)
    if (q == real.end() || *q != *r) return false;
  return true;
}

}  // namespace xxh_texture

// Runs before the members are destroyed, so the worker is stopped while the state it shares still
// exists.
XxhTexturePack::~XxhTexturePack() { xxh_texture::stop_worker(work); }

int xxh_texture_pack_create(const char* root, XxhTexturePack** out, char* error, size_t error_size) {
  using xxh_texture::write_message;
  // Cleared first, so each failure below leaves the caller with a null pack.
  if (out) *out = nullptr;
  if (!out || !root || !*root) {
    write_message(error, error_size, "texture pack root is unset");
    return 0;
  }
  XxhTexturePack* pack = nullptr;
  try {
    pack = new XxhTexturePack();
    pack->config = xxh_texture::default_config();
    xxh_texture::build(pack, root);
  } catch (const xxh_texture::CreateFailure& f) {
    // Also right when new itself threw, since pack is then still null and deleting null does
    // nothing.
    delete pack;
    write_message(error, error_size, f.message);
    return 0;
  } catch (const std::exception& e) {
    delete pack;
    write_message(error, error_size, e.what());
    return 0;
  } catch (...) {
    delete pack;
    write_message(error, error_size, "texture pack allocation failed");
    return 0;
  }
  *out = pack;
  return 1;
}

void xxh_texture_pack_destroy(XxhTexturePack* pack) {
  if (!pack) return;
  // Flushing needs a live pack, so it comes before the delete, whose destructor stops the worker.
  // Its outcome is not reported.
  xxh_texture_pack_flush_dumps(pack, nullptr, 0);
  delete pack;
}

// root and message point into the pack. The message text is rebuilt on each call, so an earlier
// message pointer must not be used after the next call, nor either pointer after the pack is
// destroyed.
void xxh_texture_pack_get_info(XxhTexturePack* pack, XxhTexturePackInfo* info) {
  if (!info) return;
  *info = XxhTexturePackInfo{};
  if (!pack) return;
  pack->info_text = pack->notes;
  if (!pack->authoring_note.empty()) pack->info_text += "; " + pack->authoring_note;
  {
    // These counters and the error text are shared with the worker, so they are copied under its
    // mutex; the lock ends before the remaining fields are read.
    std::lock_guard<std::mutex> lock(pack->work.mutex);
    info->decoded_count = pack->work.decoded_count;
    info->evictions = pack->work.evictions;
    info->decoded_bytes = pack->work.decoded_bytes;
    if (!pack->work.worker_error.empty()) pack->info_text += "; " + pack->work.worker_error;
  }
  info->root = pack->root.c_str();
  info->message = pack->info_text.c_str();
  info->replacements = pack->entries.size();
  info->ambiguous = pack->ambiguous_count;
  info->ignored = pack->note_count;
  info->dumps_queued = pack->dumps_queued;
  info->snapshot_bytes = pack->snapshot_bytes;
  for (const XxhSourceRef& s : pack->sources) {
    // Only sources that this pack owns, that are pending and that hold at least one record are
    // counted.
    if (s->owner != pack || !s->pending || s->records.empty()) continue;
    ++info->pending_sources;
    info->pending_records += s->records.size();
  }
}

// A null pack gives a value-initialised config, not the result of default_config().
void xxh_texture_pack_get_config(const XxhTexturePack* pack, XxhTexturePackConfig* out) {
  if (!out) return;
  *out = pack ? pack->config : XxhTexturePackConfig{};
}

int xxh_texture_pack_linear_filter(const XxhTexturePack* pack) {
  return pack && pack->config.replacement_scale_linear_filter ? 1 : 0;
}

uint64_t xxh_texture_pack_revision(const XxhTexturePack* pack) { return pack ? pack->revision : 0; }
