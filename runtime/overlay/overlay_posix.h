// This platform's form of the native overlay shard files: shared libraries
// ("linux-x64", ".so") loaded through the platform loading layer, their
// exports taken from the dynamic symbol table.
//
// Nothing of a library runs before it passed every check: its canonical
// path lies under the cache root; it is a regular file of this user or the
// superuser that nobody else may write, nor any folder from its own up to
// the cache root; it is a well-formed ELF shared object for this machine;
// and its identity note gives the interface version, architecture tag,
// code-generator hash, pair id and every function's entry and CRC-32 equal
// to what the runtime and the manifest expect. Only then is it loaded, through the descriptor that was
// checked. A refused library is left where it is.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PlatLibrary;

// What the identity note must say.
struct OverlayShardExpect {
  uint64_t pair_id;
  int has_pair;
  uint32_t function_count;
  const uint32_t* entries;  // as the manifest writes them
  const uint32_t* crcs;
};

// What a file's ELF inspection found.
struct OverlayShardImage {
  int elf_ok;
  int note_found;
  uint32_t interface_version;
  std::string arch;
  uint32_t codegen_hash;
  int has_pair;
  uint64_t pair_id;
  std::vector<uint32_t> entries, crcs;
  std::vector<std::string> func_exports;  // defined "func_" functions of the dynamic symbol table
  // The descriptor of the first "tolvane" note of this type (a BIOS
  // module's identity) when inspect was asked for one.
  uint32_t other_note_type;
  std::vector<uint8_t> other_note;
};

// Inspects the bytes of a library file; false with *why when it is no
// well-formed ELF shared object for this machine. A nonzero note_type also
// collects the descriptor of that "tolvane" note type.
bool psx_overlay_posix_inspect(const uint8_t* bytes, size_t size, OverlayShardImage* out, std::string* why,
                               uint32_t note_type = 0);
// Checks the file at path (see above) and loads it; null with *why on refusal.
// func_exports receives the "func_" exports of its dynamic symbol table.
PlatLibrary* psx_overlay_posix_library_open(const char* path, const char* root, const OverlayShardExpect& expect,
                                            std::vector<std::string>* func_exports, std::string* why);
void* psx_overlay_posix_library_symbol(PlatLibrary* lib, const char* name);
void psx_overlay_posix_library_close(PlatLibrary* lib);
// Shard file names in folder (sorted), 0 when it cannot be read.
int psx_overlay_posix_scan_cache_dir(const char* folder, std::vector<std::string>* names);
// Another "cg*" folder than own_tag in tier_folder that holds shard files;
// 1 and its name when there is one.
int psx_overlay_posix_find_other_cache_tag(const char* tier_folder, const char* own_tag, std::string* other);
