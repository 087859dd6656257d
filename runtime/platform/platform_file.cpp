// POSIX implementation of the atomic file replace (write, fsync, rename) and
// of writes confined to a folder (openat one folder at a time, O_NOFOLLOW).
#include "runtime/platform/platform_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static void set_err(std::string* err, const std::string& what, const std::string& path) {
  if (err) *err = what + " " + path + ": " + strerror(errno);
}

static std::atomic<uint32_t> s_tmp_seq{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the temporary-name counter is used in signal handlers");

// Appends the decimal form of v at *p (bounded by end); async-signal-safe.
static void put_decimal(char** p, char* end, unsigned long long v) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v && n < 24);
  while (n > 0 && *p < end) *(*p)++ = digits[--n];
}

static void put_text(char** p, char* end, const char* s) {
  while (*s && *p < end) *(*p)++ = *s++;
}

int plat_dir_open(const char* path) {
  return open(path && path[0] ? path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void plat_dir_close(int dir) {
  if (dir >= 0) close(dir);
}

int plat_file_replace_begin(int dir, const char* name, PlatReplaceFile* r) {
  r->dir = dir;
  r->fd = -1;
  r->name[0] = r->tmp[0] = 0;
  size_t len = strlen(name);
  if (dir < 0 || len == 0 || len >= sizeof r->name || strchr(name, '/')) {
    errno = EINVAL;
    return kPlatReplaceErrCreate;
  }
  memcpy(r->name, name, len + 1);
  // The temporary file lives beside the target so the rename stays within one
  // filesystem. It is created exclusively under a fresh name, so two writers
  // (or a stale file from a crash) can never share it.
  for (int attempt = 0; attempt < 32 && r->fd < 0; attempt++) {
    char* p = r->tmp;
    char* end = r->tmp + sizeof r->tmp - 1;
    put_text(&p, end, name);
    put_text(&p, end, ".tmp.");
    put_decimal(&p, end, (unsigned long long)getpid());
    put_text(&p, end, ".");
    put_decimal(&p, end, s_tmp_seq.fetch_add(1));
    *p = 0;
    r->fd = openat(dir, r->tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (r->fd < 0 && errno != EEXIST) break;
  }
  return r->fd >= 0 ? kPlatReplaceOk : kPlatReplaceErrCreate;
}

int plat_file_replace_write(PlatReplaceFile* r, const void* data, size_t size) {
  const char* p = (const char*)data;
  while (size > 0) {
    ssize_t n = write(r->fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kPlatReplaceErrWrite;
    }
    p += n;
    size -= (size_t)n;
  }
  return kPlatReplaceOk;
}

void plat_file_replace_abort(PlatReplaceFile* r) {
  int saved = errno;
  if (r->fd >= 0) close(r->fd);
  r->fd = -1;
  // The name stays for messages; it is this process's own, so a second
  // unlink can only miss.
  if (r->tmp[0]) unlinkat(r->dir, r->tmp, 0);
  errno = saved;
}

int plat_file_replace_commit(PlatReplaceFile* r, int flags) {
  if (r->fd >= 0) {
    if ((flags & kPlatReplaceSync) && fsync(r->fd) != 0) {
      plat_file_replace_abort(r);
      return kPlatReplaceErrFlush;
    }
    int fd = r->fd;
    r->fd = -1;
    if (close(fd) != 0) {
      plat_file_replace_abort(r);
      return kPlatReplaceErrFlush;
    }
  }
  struct stat st;
  if ((flags & kPlatReplaceKeepSpecial) && fstatat(r->dir, r->name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(st.st_mode)) {
    plat_file_replace_abort(r);
    errno = EEXIST;
    return kPlatReplaceErrRefused;
  }
  if (flags & kPlatReplaceNoClobber) {
    // A hard link fails when the name exists, whatever it is; the temporary
    // name then goes.
    if (linkat(r->dir, r->tmp, r->dir, r->name, 0) != 0) {
      int rc = errno == EEXIST ? kPlatReplaceErrRefused : kPlatReplaceErrRename;
      plat_file_replace_abort(r);
      return rc;
    }
    unlinkat(r->dir, r->tmp, 0);
    r->tmp[0] = 0;
    return kPlatReplaceOk;
  }
  if (renameat(r->dir, r->tmp, r->dir, r->name) != 0) {
    plat_file_replace_abort(r);
    return kPlatReplaceErrRename;
  }
  r->tmp[0] = 0;
  return kPlatReplaceOk;
}

int plat_file_replace_at(int dir, const char* name, const void* data, size_t size, int flags) {
  PlatReplaceFile r;
  int rc = plat_file_replace_begin(dir, name, &r);
  if (rc != kPlatReplaceOk) return rc;
  rc = plat_file_replace_write(&r, data, size);
  if (rc != kPlatReplaceOk) {
    plat_file_replace_abort(&r);
    return rc;
  }
  return plat_file_replace_commit(&r, flags);
}

bool plat_file_exists_at(int dir, const char* name) {
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

FILE* plat_file_replace_stream(PlatReplaceFile* r) { return r->fd >= 0 ? fdopen(r->fd, "wb") : nullptr; }

bool plat_file_replace(const std::string& path, const void* data, size_t size, std::string* err) {
  const size_t cut = path.find_last_of('/');
  const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  int dir = plat_dir_open(folder.c_str());
  if (dir < 0) {
    set_err(err, "cannot create", path + ".tmp");
    return false;
  }
  PlatReplaceFile r;
  int rc = plat_file_replace_begin(dir, name.c_str(), &r);
  if (rc == kPlatReplaceOk) {
    rc = plat_file_replace_write(&r, data, size);
    if (rc != kPlatReplaceOk) plat_file_replace_abort(&r);
    else rc = plat_file_replace_commit(&r, kPlatReplaceSync);
  }
  const std::string tmp = folder + "/" + r.tmp;
  switch (rc) {
    case kPlatReplaceOk: break;
    case kPlatReplaceErrCreate: set_err(err, "cannot create", tmp); break;
    case kPlatReplaceErrWrite: set_err(err, "cannot write", tmp); break;
    case kPlatReplaceErrFlush: set_err(err, "cannot flush", tmp); break;
    default: set_err(err, "cannot replace", path); break;
  }
  plat_dir_close(dir);
  return rc == kPlatReplaceOk;
}

// Opens the folder that holds rel under root, one part at a time with
// O_NOFOLLOW, and gives the last part in *leaf. -1 (errno set) on failure.
static int confined_parent(const std::string& root, const std::string& rel, std::string* leaf) {
  if (rel.empty() || rel[0] == '/') {
    errno = ELOOP;
    return -1;
  }
  int dir = open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  size_t start = 0;
  for (;;) {
    size_t end = rel.find('/', start);
    std::string part = rel.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") {
      close(dir);
      errno = ELOOP;
      return -1;
    }
    if (end == std::string::npos) {
      *leaf = part;
      return dir;
    }
    start = end + 1;
    if (part.empty() || part == ".") continue;
    int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int saved = errno;
    // A link where a folder should be: ELOOP, whatever the system said.
    struct stat st;
    if (next < 0 && fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) saved = ELOOP;
    close(dir);
    errno = saved;
    if (next < 0) return -1;
    dir = next;
  }
}

bool plat_file_confined_parent_ok(const std::string& root, const std::string& rel) {
  std::string leaf;
  int dir = confined_parent(root, rel, &leaf);
  if (dir < 0) return false;
  close(dir);
  return true;
}

int plat_file_replace_begin_confined(const std::string& root, const std::string& rel, PlatReplaceFile* r) {
  r->dir = r->fd = -1;
  r->name[0] = r->tmp[0] = 0;
  std::string leaf;
  int dir = confined_parent(root, rel, &leaf);
  if (dir < 0) return kPlatReplaceErrCreate;
  if (leaf.empty() || leaf == ".") {
    close(dir);
    errno = EISDIR;
    return kPlatReplaceErrCreate;
  }
  const int rc = plat_file_replace_begin(dir, leaf.c_str(), r);
  if (rc != kPlatReplaceOk) {
    const int saved = errno;
    close(dir);
    r->dir = -1;
    errno = saved;
  }
  return rc;
}

// Decimal digits only, at least one.
static bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Removes the stale "NAME.tmp.PID.N" files in folder whose NAME is exactly
// name (exact) or begins with it.
static int sweep_stale_temps(const std::string& folder, const std::string& name, bool exact) {
  if (name.empty()) return 0;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (struct dirent* e = readdir(dir)) {
    const std::string file = e->d_name;
    const size_t mark = file.rfind(".tmp.");
    if (mark == std::string::npos || mark < name.size() || file.compare(0, name.size(), name) != 0) continue;
    if (exact && mark != name.size()) continue;
    const std::string rest = file.substr(mark + 5);
    const size_t dot = rest.find('.');
    if (dot == std::string::npos) continue;
    const std::string pid_text = rest.substr(0, dot);
    if (!all_digits(pid_text) || !all_digits(rest.substr(dot + 1)) || pid_text.size() > 9) continue;
    const long pid = std::stol(pid_text);
    if (pid <= 0 || pid == (long)getpid()) continue;
    // EPERM: the process exists but belongs to someone else; it is alive.
    if (kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;
    const std::string full = folder + "/" + file;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (unlink(full.c_str()) == 0) removed++;
  }
  closedir(dir);
  return removed;
}

int plat_file_sweep_stale_temps(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  return sweep_stale_temps(folder, cut == std::string::npos ? path : path.substr(cut + 1), true);
}

int plat_file_sweep_stale_temps_in(const std::string& folder, const std::string& name_prefix) {
  return sweep_stale_temps(folder.empty() ? "." : folder, name_prefix, false);
}

bool plat_file_read_all(const std::string& path, std::string* out, std::string* err) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    set_err(err, "cannot open", path);
    return false;
  }
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool bad = ferror(f) != 0;
  fclose(f);
  if (bad) {
    set_err(err, "cannot read", path);
    return false;
  }
  return true;
}

FILE* plat_file_open_write(const std::string& path, bool must_be_new) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (must_be_new ? O_EXCL : O_TRUNC);
  int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (!f) close(fd);
  return f;
}

int plat_file_publish_new(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u /* RENAME_NOREPLACE */) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
#endif
  // link() fails with EEXIST rather than replace a file.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

bool plat_file_stat(const std::string& path, int64_t* size, int64_t* mtime) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = int64_t(st.st_size);
  if (mtime) *mtime = int64_t(st.st_mtime);
  return true;
}

std::string plat_user_data_dir() {
  // An empty or relative XDG_DATA_HOME is invalid by the base-directory
  // rules and is ignored.
  const char* xdg = getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.local/share";
  return std::string();
}

void plat_file_name_charset(char* out, size_t size) {
  if (!out || size == 0) return;
  // The environment's locale (LANG, LC_ALL, LC_CTYPE) in a locale object of
  // our own: the process may still run in the "C" locale, whose set says
  // nothing about the names the player's desktop hands us.
  locale_t env = newlocale(LC_CTYPE_MASK, "", locale_t(0));
  const char* set = env ? nl_langinfo_l(CODESET, env) : nl_langinfo(CODESET);
  snprintf(out, size, "%s", set ? set : "");
  if (env) freelocale(env);
}

std::string plat_temp_dir_private(const char* prefix, std::string* err) {
  const char* tmp = getenv("TMPDIR");
  std::string base = (tmp && *tmp) ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string templ = base + "/" + (prefix && *prefix ? prefix : "kestrova-") + "XXXXXX";
  std::string buf = templ;
  if (!mkdtemp(&buf[0])) {
    set_err(err, "cannot create a private folder", templ);
    return "";
  }
  return buf;
}
