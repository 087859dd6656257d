// Native overlay shard files on this platform (see overlay_posix.h).
#include "runtime/overlay/overlay_posix.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "runtime/overlay/overlay_path_canon.h"
#include "runtime/overlay/overlay_shard_abi.h"
#include "runtime/platform/platform_dl.h"

namespace {

// Checks native shard libraries by reading their bytes, and finds them in cache folders. Opening
// runs in a fixed order: the platform layer checks and reads the file, the inspection walks its
// ELF sections into an OverlayShardImage, the image is compared with what the manifest expects,
// and only then is the library loaded. Offsets and counts taken from the file are held against its
// size before they are used. The folder scans recognise shards by name alone.
constexpr size_t kMaxLibraryBytes = 64u << 20;

#if defined(__x86_64__)
constexpr uint16_t kMachine = 62;  // EM_X86_64
#elif defined(__aarch64__)
constexpr uint16_t kMachine = 183;  // EM_AARCH64
#else
constexpr uint16_t kMachine = 0xFFFF;
#endif

template <typename T>
bool read_at(const uint8_t* b, size_t size, uint64_t off, T* out) {
  // The first test keeps size - off from wrapping. With size 64, a two-byte read at 62 fits and
  // one at 63 fails.
  if (off > size || size - off < sizeof(T)) return false;
  memcpy(out, b + off, sizeof(T));
  return true;
}

struct Shdr {
  uint32_t name, type;
  uint64_t flags, addr, offset, size;
  uint32_t link, info;
  uint64_t addralign, entsize;
};
static_assert(sizeof(Shdr) == 64, "ELF64 section header");
struct Sym {
  uint32_t name;
  uint8_t info, other;
  uint16_t shndx;
  uint64_t value, size;
};
static_assert(sizeof(Sym) == 24, "ELF64 symbol");

constexpr uint32_t kNoBits = 8;  // SHT_NOBITS: a section with no bytes in the file

// The section's bytes lie inside the file.
bool in_file(const Shdr& s, size_t size) { return s.offset <= size && size - s.offset >= s.size; }

bool bad(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// Walks note records: a 12-byte head, then the name and the descriptor, each padded to 4 bytes.
// The caller must have shown that off and size lie inside the file. With namesz 8 and descsz 56 in
// a record at 0, the descriptor starts at 20 and the next record at 76.
void parse_notes(const uint8_t* b, uint64_t off, uint64_t size, OverlayShardImage* out) {
  uint64_t p = off, end = off + size;
  while (p + 12 <= end) {
    uint32_t namesz, descsz, type;
    memcpy(&namesz, b + p, 4);
    memcpy(&descsz, b + p + 4, 4);
    memcpy(&type, b + p + 8, 4);
    // 3ull widens the sums to 64 bits, so a size near 0xFFFFFFFF gives a large next that the test
    // below rejects instead of a wrapped small one.
    uint64_t name_off = p + 12, desc_off = name_off + ((namesz + 3ull) & ~3ull);
    uint64_t next = desc_off + ((descsz + 3ull) & ~3ull);
    if (next > end) return;
    // The 8 counts the NUL after the seven letters. Only the first match with a non-empty
    // descriptor is kept.
    if (namesz == 8 && memcmp(b + name_off, "tolvane", 8) == 0 && out->other_note_type && type == out->other_note_type &&
        out->other_note.empty() && descsz)
      out->other_note.assign(b + desc_off, b + desc_off + descsz);
    if (namesz == 8 && memcmp(b + name_off, "tolvane", 8) == 0 && type == kOverlayIdentityNoteType &&
        descsz >= sizeof(OverlayIdentityHead) && !out->note_found) {
      OverlayIdentityHead h;
      memcpy(&h, b + desc_off, sizeof h);
      // Two functions need 40 + 2 * 8 = 56 bytes. A count larger than the descriptor holds leaves
      // note_found at 0, and a later note may still supply the identity.
      const uint64_t need = sizeof h + (uint64_t)h.function_count * sizeof(OverlayIdentityFunc);
      if (need <= descsz) {
        out->note_found = 1;
        out->interface_version = h.interface_version;
        out->arch.assign(h.arch, strnlen(h.arch, sizeof h.arch));
        out->codegen_hash = h.codegen_hash;
        out->has_pair = h.has_pair != 0;
        out->pair_id = ((uint64_t)h.pair_id_hi << 32) | h.pair_id_lo;
        for (uint32_t i = 0; i < h.function_count; i++) {
          OverlayIdentityFunc f;
          memcpy(&f, b + desc_off + sizeof h + i * sizeof f, sizeof f);
          out->entries.push_back(f.entry);
          out->crcs.push_back(f.crc);
        }
      }
    }
    p = next;
  }
}

}  // namespace

bool psx_overlay_posix_inspect(const uint8_t* b, size_t size, OverlayShardImage* out, std::string* why,
                               uint32_t note_type) {
  *out = OverlayShardImage{};
  out->other_note_type = note_type;
  // The ELF64 header is 64 bytes and the last field read below ends exactly there (62 + 2), so the
  // results of read_at need no test.
  if (size < 64 || memcmp(b, "\x7F" "ELF", 4) != 0) return bad(why, "not an ELF file");
  if (b[4] != 2 || b[5] != 1 || b[6] != 1) return bad(why, "not a 64-bit little-endian ELF file");
  uint16_t type, machine, shentsize, shnum, shstrndx;
  uint64_t shoff;
  read_at(b, size, 16, &type);
  read_at(b, size, 18, &machine);
  read_at(b, size, 40, &shoff);
  read_at(b, size, 58, &shentsize);
  read_at(b, size, 60, &shnum);
  read_at(b, size, 62, &shstrndx);
  if (type != 3) return bad(why, "not an ELF shared object");
  if (machine != kMachine) return bad(why, "an ELF object for another machine");
  // Dividing the remaining bytes avoids an overflowing product: with size 1000 and shoff 800, 200
  // / 64 = 3 headers fit, so a shnum of 4 is refused.
  if (shentsize != sizeof(Shdr) || shnum == 0 || shstrndx >= shnum || shoff > size ||
      (size - shoff) / sizeof(Shdr) < shnum)
    return bad(why, "truncated or malformed ELF section table");
  std::vector<Shdr> sh(shnum);
  memcpy(sh.data(), b + shoff, shnum * sizeof(Shdr));
  // Done for all sections before the contents of any are read; parse_notes and the symbol loop
  // depend on it.
  for (const Shdr& s : sh)
    if (s.type != kNoBits && !in_file(s, size)) return bad(why, "truncated ELF file (a section lies past its end)");
  for (const Shdr& s : sh) {
    if (s.type == 7 /* SHT_NOTE */) parse_notes(b, s.offset, s.size, out);
    if (s.type != 11 /* SHT_DYNSYM */ || s.entsize != sizeof(Sym) || s.link >= shnum) continue;
    const Shdr& str = sh[s.link];
    // The names are read at the string table's offset: a no-bits section
    // passed the check above with an offset that may point anywhere.
    if (str.type == kNoBits || !in_file(str, size))
      return bad(why, "malformed ELF file (the symbol names lie outside the file)");
    for (uint64_t off = s.offset; off + sizeof(Sym) <= s.offset + s.size; off += sizeof(Sym)) {
      Sym y;
      memcpy(&y, b + off, sizeof y);
      const uint8_t bind = y.info >> 4, stype = y.info & 15;
      // Skips imports (section 0), symbols that are not functions, and bindings other than global
      // (1) or weak (2). An info byte of 0x12 is a global function.
      if (y.shndx == 0 || stype != 2 /* STT_FUNC */ || (bind != 1 && bind != 2) || y.name >= str.size) continue;
      const char* name = (const char*)b + str.offset + y.name;
      const size_t n = strnlen(name, str.size - y.name);
      // No NUL before the end of the table means the name is cut off, so the symbol is skipped.
      if (n == str.size - y.name) continue;
      if (!strncmp(name, "func_", 5)) out->func_exports.emplace_back(name, n);
    }
  }
  out->elf_ok = 1;
  return true;
}

PlatLibrary* psx_overlay_posix_library_open(const char* path, const char* root, const OverlayShardExpect& expect,
                                            std::vector<std::string>* func_exports, std::string* why) {
  PlatCheckedLibrary f;
  std::string err;
  if (!plat_dl_check_open(path ? path : "", root ? root : "", kMaxLibraryBytes, &f, &err)) {
    if (why) *why = err;
    return nullptr;
  }
  OverlayShardImage img;
  // Closes the checked file as well, so a refusal between the check and the load has to go through
  // it.
  auto refuse = [&](const std::string& text) -> PlatLibrary* {
    plat_dl_check_close(&f);
    if (why) *why = f.canonical + ": " + text;
    return nullptr;
  };
  if (!psx_overlay_posix_inspect(f.bytes.data(), f.bytes.size(), &img, &err)) return refuse(err);
  if (!img.note_found) return refuse("no identity note");
  if (img.interface_version != (uint32_t)kOverlayShardAbi) return refuse("identity note names another interface version");
  if (img.arch != kOverlayArchTag) return refuse("identity note names another architecture (" + img.arch + ")");
  if (img.codegen_hash != kOverlayCodegenHash) return refuse("identity note names another code-generator hash");
  // The ids are compared only when both sides have one; without a pair the note's id is ignored.
  if (img.has_pair != (expect.has_pair != 0) || (img.has_pair && img.pair_id != expect.pair_id))
    return refuse("identity note names another pair id than the manifest");
  if (img.entries.size() != expect.function_count) return refuse("identity note lists other functions than the manifest");
  for (uint32_t i = 0; i < expect.function_count; i++) {
    // The note may list its functions in another order, so each expected entry is searched for and
    // its CRC taken at the same index.
    uint32_t k = 0;
    while (k < img.entries.size() && img.entries[k] != expect.entries[i]) k++;
    if (k == img.entries.size() || img.crcs[k] != expect.crcs[i])
      return refuse("identity note lists other functions or CRCs than the manifest");
  }
  PlatLibrary* lib = plat_dl_open_checked(&f, &err);
  if (!lib) {
    if (why) *why = f.canonical + ": " + err;
    return nullptr;
  }
  // Filled only on success; a refusal leaves the caller's list as it was.
  if (func_exports) *func_exports = std::move(img.func_exports);
  return lib;
}

void* psx_overlay_posix_library_symbol(PlatLibrary* lib, const char* name) { return plat_dl_symbol(lib, name); }
void psx_overlay_posix_library_close(PlatLibrary* lib) { plat_dl_close(lib); }

int psx_overlay_posix_scan_cache_dir(const char* folder, std::vector<std::string>* names) {
  names->clear();
  DIR* d = folder ? opendir(folder) : nullptr;
  if (!d) return 0;
  while (dirent* e = readdir(d))
    if (psx_overlay_cache_name_parse(e->d_name, nullptr, nullptr)) names->push_back(e->d_name);
  closedir(d);
  std::sort(names->begin(), names->end());
  return 1;
}

int psx_overlay_posix_find_other_cache_tag(const char* tier_folder, const char* own_tag, std::string* other) {
  DIR* d = tier_folder ? opendir(tier_folder) : nullptr;
  if (!d) return 0;
  int found = 0;
  while (dirent* e = readdir(d)) {
    if (strncmp(e->d_name, "cg", 2) != 0 || (own_tag && !strcmp(e->d_name, own_tag))) continue;
    std::vector<std::string> names;
    std::string sub = std::string(tier_folder) + "/" + e->d_name;
    // A folder with the prefix but no shard file does not count. The first hit in directory order
    // wins, and its name is copied before closedir ends the entry's life.
    if (psx_overlay_posix_scan_cache_dir(sub.c_str(), &names) && !names.empty()) {
      if (other) *other = e->d_name;
      found = 1;
      break;
    }
  }
  closedir(d);
  return found;
}
