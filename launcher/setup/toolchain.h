// The portable toolchain packs on disk: where they are looked for, which
// pack's "bin" folder is active, activation for the host's children, the
// version manifest and minimum version, health (the tools present and
// running, and a compile-and-link smoke test), and self-repair (a broken
// "latest" link removed, an unhealthy pack set aside as ".broken").
//
// A pack is a folder holding bin/cmake (that file makes it a pack root),
// bin/clang, bin/ld.lld or bin/lld, optionally python/bin/python3, and the
// manifest "selkhar-toolchain.json" whose "version" is the pack's version.
// Cache bases hold installed packs, one folder per version, "offline",
// "latest" (a symbolic link to a pack, or a copy of one), ".staging-host"
// and ".broken" folders. The project's "toolchain" (a link to a pack, or a
// pack) holds the stamp ".tolvane-bin" naming the last bin folder used.
//
// State: g_toolchain_bin, g_cli_toolchain_bin, g_cmake and g_tc_repair_note
// of setup_host.h. Runs on the launcher thread (readiness) or the
// background job (ensure, generate), never both at once.
//
// Invariants: links are removed as links and never followed into their
// targets; only packs inside a cache base are ever moved or removed (a
// failing pack named by a variable, or the project's own folder, is only
// reported); every child runs from an argument list with a time limit;
// activation changes the host's children's environment, never the
// program's (setup_host.h).
#pragma once
#include <string>
#include <vector>

// 1 when folder/bin/cmake is a file.
int pack_root_has_cmake_direct(const std::string& folder);
// 1 with the bin folder of the pack in folder or one level below it (child
// folders by name, names starting with "." skipped).
int resolve_toolchain_bin_under(const std::string& folder, std::string* bin);
// 1 with the pack root one level below folder.
int unwrap_toolchain_pack_root(const std::string& folder, std::string* root);
// 1 with the pack root that folder is or holds one level down.
int pack_root_in_or_below(const std::string& folder, std::string* root);
// The cache bases in search order, duplicates removed; their count.
int collect_toolchain_cache_bases(std::vector<std::string>* out);
// 1 with the shared toolchain cache: the first base whose path contains
// "selkhar", else the first base.
int shared_toolchain_cache(std::string* out);
// 1 with the active bin folder.
int resolve_toolchain_bin(std::string* bin);
// Activation from g_toolchain_bin for the host's children.
void activate_toolchain_path();
// 1 when the pack in or one level below folder became active and healthy.
int activate_installed_pack_root(const std::string& folder);
void write_project_toolchain_stamp(const std::string& bin);
void clear_project_toolchain_stamp();
// 1 with the manifest's "version" (at most 63 characters).
int read_pack_version(const std::string& pack_root, std::string* version);
// -1, 0 or 1: dotted decimal components compared as numbers, a leading "v"
// skipped, a suffix ignored; a side that ends first is the smaller.
int version_cmp(const char* a, const char* b);
// 1 when SELKHAR_TOOLCHAIN_MIN_VERSION switches the minimum off.
int toolchain_min_version_off();
int active_toolchain_meets_min();
int toolchain_bin_is_healthy(const std::string& bin);
// 1 when the active toolchain is usable (cmake found and running, the
// minimum version met, the active bin folder healthy).
int host_portable_cmake_ready();
// The game-info slots toolchain_is_ready and toolchain_repair_note.
int host_toolchain_is_ready();
const char* host_toolchain_repair_note();
void heal_broken_toolchain_pointers();
void discard_unhealthy_active_toolchain();
int path_is_toolchain_latest_leaf(const std::string& path);
// Makes link a symbolic link to the folder target: 1 also when link already
// is or holds a pack (whatever it points to); a link elsewhere is replaced;
// any other folder or file there is left and the result is 0.
int junction_dir(const std::string& link, const std::string& target);
// Removes path: a link as a link, a folder with everything in it (links
// inside removed as links). Nothing when it does not exist.
void host_remove_tree(const std::string& path);
// The older per-product cache and a store-installed Python's private
// storage exist only on Windows: here the first does nothing and the
// second answers 0.
void migrate_legacy_tolvane_toolchain();
int harvest_store_python_toolchain(int link_into_cache);
