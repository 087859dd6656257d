// POSIX implementation of dynamic loading (dlopen).
#include "runtime/platform/platform_dl.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

PlatLibrary* plat_dl_open(const std::string& path, std::string* err) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && err) {
    const char* m = dlerror();
    *err = m ? m : "dlopen failed";
  }
  return (PlatLibrary*)h;
}

void* plat_dl_symbol(PlatLibrary* lib, const char* name) {
  if (!lib) return nullptr;
  return dlsym((void*)lib, name);
}

namespace {
// Descriptors of libraries loaded through plat_dl_open_checked: they stay
// open while the library is loaded, so no other library can be opened
// under the same descriptor path (which the system loader would take for
// the library already loaded).
std::mutex s_checked_mutex;
std::map<void*, std::vector<int>> s_checked_fds;
}  // namespace

void plat_dl_close(PlatLibrary* lib) {
  if (!lib) return;
  dlclose((void*)lib);
  std::lock_guard<std::mutex> lock(s_checked_mutex);
  auto it = s_checked_fds.find((void*)lib);
  if (it == s_checked_fds.end()) return;
  close(it->second.back());
  it->second.pop_back();
  if (it->second.empty()) s_checked_fds.erase(it);
}

// ---- checked loading ------------------------------------------------------

bool plat_dl_canonical_path(const std::string& path, std::string* out) {
  if (path.empty()) return false;
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return false;
  *out = r;
  free(r);
  return true;
}

bool plat_dl_path_under_root(const std::string& path, const std::string& root) {
  size_t n = root.size();
  while (n > 0 && root[n - 1] == '/') n--;
  if (n == 0) return false;
  return path.size() > n + 1 && path.compare(0, n, root, 0, n) == 0 && path[n] == '/';
}

namespace {

bool fail(std::string* err, const std::string& why) {
  if (err) *err = why;
  return false;
}

// Owned by this user or the superuser, not writable by group or others.
bool owner_ok(const struct stat& st) {
  return (st.st_uid == getuid() || st.st_uid == 0) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

}  // namespace

bool plat_dl_check_open(const std::string& path, const std::string& root, size_t max_bytes, PlatCheckedLibrary* out,
                        std::string* err) {
  *out = PlatCheckedLibrary{};
  std::string canon, canon_root;
  if (!plat_dl_canonical_path(root, &canon_root)) return fail(err, "cache root " + root + " does not exist");
  if (!plat_dl_canonical_path(path, &canon)) return fail(err, path + " does not exist");
  if (!plat_dl_path_under_root(canon, canon_root))
    return fail(err, canon + " is not under the cache root " + canon_root);
  int fd = open(canon.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(err, canon + ": " + strerror(errno));
  // The file opened must be the one named (no link swapped in on the way).
  char via[64], real[4096];
  snprintf(via, sizeof via, "/proc/self/fd/%d", fd);
  const ssize_t rn = readlink(via, real, sizeof real - 1);
  if (rn <= 0 || std::string(real, (size_t)rn) != canon) {
    close(fd);
    return fail(err, canon + " changed while it was opened");
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail(err, canon + " is not a regular file");
  }
  if (!owner_ok(st)) {
    close(fd);
    return fail(err, canon + " may be written by another user (owner or mode)");
  }
  // Every folder from the file's own up to the cache root: another user
  // who may write any of them could swap what lies below it.
  std::string root_dir = canon_root;
  while (root_dir.size() > 1 && root_dir.back() == '/') root_dir.pop_back();
  for (std::string folder = canon.substr(0, canon.rfind('/'));; folder = folder.substr(0, folder.rfind('/'))) {
    struct stat fst;
    if (folder.empty() || stat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode) || !owner_ok(fst)) {
      close(fd);
      return fail(err, "folder " + (folder.empty() ? std::string("/") : folder) +
                           " may be written by another user (owner or mode); " + canon + " is not loaded");
    }
    if (folder.size() <= root_dir.size()) break;
  }
  if ((uint64_t)st.st_size > max_bytes) {
    close(fd);
    return fail(err, canon + " is too large");
  }
  out->bytes.resize((size_t)st.st_size);
  size_t got = 0;
  while (got < out->bytes.size()) {
    ssize_t r = pread(fd, out->bytes.data() + got, out->bytes.size() - got, (off_t)got);
    if (r <= 0) break;
    got += (size_t)r;
  }
  if (got != out->bytes.size()) {
    close(fd);
    out->bytes.clear();
    return fail(err, canon + ": short read");
  }
  out->fd = fd;
  out->canonical = canon;
  return true;
}

PlatLibrary* plat_dl_open_checked(PlatCheckedLibrary* lib, std::string* err) {
  if (!lib || lib->fd < 0) {
    if (err) *err = "no checked file";
    return nullptr;
  }
  // The descriptor's own path: the loader maps exactly the file checked.
  char via[64];
  snprintf(via, sizeof via, "/proc/self/fd/%d", lib->fd);
  PlatLibrary* h = plat_dl_open(via, err);
  if (!h) {
    plat_dl_check_close(lib);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(s_checked_mutex);
  s_checked_fds[(void*)h].push_back(lib->fd);
  lib->fd = -1;
  return h;
}

void plat_dl_check_close(PlatCheckedLibrary* lib) {
  if (lib && lib->fd >= 0) {
    close(lib->fd);
    lib->fd = -1;
  }
}
