// Dynamic loading of native modules (overlay shards, BIOS modules, mod plugins).
#pragma once
#include <string>

struct PlatLibrary;

// Loads a shared library; null on failure with the loader's message in *err.
PlatLibrary* plat_dl_open(const std::string& path, std::string* err = nullptr);
// Looks up an exported symbol; null when absent.
void* plat_dl_symbol(PlatLibrary* lib, const char* name);
void plat_dl_close(PlatLibrary* lib);

// ---- checked loading ------------------------------------------------------
//
// A library that came from outside the program (a compile job's output in a
// cache) is checked before any of its code runs, constructors included:
// plat_dl_check_open opens it once and reads it through that descriptor,
// the caller inspects the bytes, and plat_dl_open_checked loads exactly the
// file behind the same descriptor, so the file checked is the file loaded.
#include <cstdint>
#include <vector>

struct PlatCheckedLibrary {
  int fd = -1;
  std::string canonical;       // the real path of the file (links resolved)
  std::vector<uint8_t> bytes;  // the whole file as read through fd
};

// Opens path for checking. Refused (false, *err says why) unless its
// canonical path lies under the canonical form of root (compared exactly,
// component by component; a root of only separators is refused), it is a
// regular file owned by this user or the superuser that neither group nor
// others may write, so is every folder from its own up to the root (one
// line naming the first that is not refuses it), and it is at most max_bytes.
bool plat_dl_check_open(const std::string& path, const std::string& root, size_t max_bytes, PlatCheckedLibrary* out,
                        std::string* err);
// Loads the checked file through its descriptor, which stays open until
// plat_dl_close; null on failure (the descriptor closed) with the loader's
// message in *err.
PlatLibrary* plat_dl_open_checked(PlatCheckedLibrary* lib, std::string* err = nullptr);
// Closes the descriptor of a file that is not loaded after all.
void plat_dl_check_close(PlatCheckedLibrary* lib);
// Canonical path of an existing file or folder (links resolved); false when
// it does not exist.
bool plat_dl_canonical_path(const std::string& path, std::string* out);
// True when path lies under root: both canonical, root without trailing
// separators, the next character of path a separator. A root of only
// separators (or empty) is refused.
bool plat_dl_path_under_root(const std::string& path, const std::string& root);
