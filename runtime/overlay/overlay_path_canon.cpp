// Paths of the native overlay shard cache (see overlay_path_canon.h).
#include "runtime/overlay/overlay_path_canon.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/platform/platform_dl.h"

namespace {

// Turns paths into canonical form, compares them and reads facts out of shard paths and file
// names. The two canonicalizers differ in their source, a path or an open descriptor, and share
// one copy step that writes the whole string with its NUL or nothing. The name parser checks the
// length and every digit before it converts, because the conversion itself tests nothing. No state
// is kept between calls.
int copy_out(const std::string& s, char* dst, size_t size) {
  if (!dst || s.size() + 1 > size) return 0;
  memcpy(dst, s.c_str(), s.size() + 1);
  return 1;
}

bool hex8(const char* p) {
  for (int i = 0; i < 8; i++)
    if (!isxdigit((unsigned char)p[i])) return false;
  return true;
}

uint32_t hex_value(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 8; i++) {
    char c = p[i];
    // Setting bit 0x20 folds A-F onto a-f, so 'C' and 'c' both give 12. This holds only for digits
    // that hex8 has accepted.
    v = v * 16 + (uint32_t)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

}  // namespace

int overlay_path_canonicalize(const char* path, char* dst, size_t dst_size) {
  std::string out;
  if (!path || !*path || !plat_dl_canonical_path(path, &out)) return 0;
  return copy_out(out, dst, dst_size);
}

int overlay_path_canonicalize_handle(int fd, char* dst, size_t dst_size) {
  if (fd < 0 || !dst || dst_size < 2) return 0;
  char via[64];
  snprintf(via, sizeof via, "/proc/self/fd/%d", fd);
  char buf[4096];
  // readlink writes no NUL, so one byte of buf is held back for it.
  ssize_t n = readlink(via, buf, sizeof buf - 1);
  if (n <= 0) return 0;
  buf[n] = 0;
  return copy_out(buf, dst, dst_size);
}

int cache_path_equal(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

int path_component_eq(const char* path, const char* name) {
  if (!path || !name) return 0;
  const size_t n = strlen(name);
  const char* p = path;
  while (*p) {
    while (*p == '/') p++;
    const char* e = p;
    while (*e && *e != '/') e++;
    if ((size_t)(e - p) == n && strncasecmp(p, name, n) == 0) return 1;
    p = e;
  }
  return 0;
}

uint32_t cache_seg_from_path(const char* path) {
  if (!path) return 0x80000000u;
  const char* end = strrchr(path, '/');
  if (!end) return 0x80000000u;
  // For "cache/seg-kseg1/x.so" end is the last slash and start walks back to the 's', so n becomes
  // 9.
  const char* start = end;
  while (start > path && start[-1] != '/') start--;
  const size_t n = (size_t)(end - start);
  if (n == 9 && strncasecmp(start, "seg-kuseg", 9) == 0) return 0x00000000u;
  if (n == 9 && strncasecmp(start, "seg-kseg1", 9) == 0) return 0xA0000000u;
  return 0x80000000u;
}

int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* region_crc) {
  if (!name) return 0;
  const size_t n = strlen(name);
  // 8 + 1 + 8 + 3 = 20, and a third field with its "_" adds 9. The fixed indexes below rely on
  // this length.
  if (n != 20 && n != 29) return 0;
  if (strcmp(name + n - 3, ".so") != 0) return 0;
  if (name[8] != '_' || !hex8(name) || !hex8(name + 9)) return 0;
  if (n == 29 && (name[17] != '_' || !hex8(name + 18))) return 0;
  if (region) *region = hex_value(name);
  if (region_crc) *region_crc = hex_value(name + 9);
  return 1;
}

int overlay_path_under_root(const char* path, const char* root) {
  return path && root && plat_dl_path_under_root(path, root);
}
