/*
 * The "cdrom:" device: files found through the disc's ISO-9660 directories
 * (iso9660.c) from the root or from the directory cd chose, read through
 * the drive driver (cdrom.c). Whole sectors of a read go straight to the
 * caller's buffer in one ReadN; a partial first or last sector goes through
 * the driver's one-sector cache. A failed read (after the driver's
 * retries) is file error 10h; the root is read again from the volume
 * descriptor on the next open, so a changed disc is found.
 *
 * Also CdGetLbn (A(A4h)).
 */
#include "bios/dev/dev.h"
#include "bios/dev/iso9660.h"

static iso_entry s_root, s_cwd;
static int s_root_ok;
static uint8_t s_dirbuf[ISO_SECTOR_BYTES] __attribute__((aligned(4)));
static uint32_t s_dirbuf_lba = 0xFFFFFFFFu;
static iso_iter s_iter;
static char s_pattern[ISO_NAME_MAX];

static int rd(void *ctx, uint32_t lba, uint8_t *buf) {
  (void)ctx;
  if (buf == s_dirbuf && s_dirbuf_lba == lba) return 1;
  if (buf == s_dirbuf) s_dirbuf_lba = 0xFFFFFFFFu;
  if (!cd_read(lba, 1, buf)) return 0;
  if (buf == s_dirbuf) s_dirbuf_lba = lba;
  return 1;
}

static int load_root(void) {
  s_dirbuf_lba = 0xFFFFFFFFu;
  cd_cache_drop();
  s_root_ok = iso_read_root(rd, 0, s_dirbuf, &s_root) == ISO_OK;
  if (s_root_ok) s_cwd = s_root;
  return s_root_ok;
}

/* Finds path from the root (leading separator) or the current directory. */
static int lookup(const char *path, iso_entry *out) {
  if (!s_root_ok && !load_root()) return DEV_E_GENERAL;
  const iso_entry *base = (path[0] == '\\' || path[0] == '/') ? &s_root : &s_cwd;
  int r = iso_find(rd, 0, s_dirbuf, base, path, out);
  if (r == ISO_OK) return 0;
  if (r == ISO_NOT_FOUND) return DEV_E_NOT_FOUND;
  s_root_ok = 0; /* read error: start again from the volume descriptor */
  return DEV_E_GENERAL;
}

static int cdfs_open(dev_fcb *f, const char *path, uint32_t mode) {
  (void)mode;
  iso_entry e;
  int err = lookup(path, &e);
  if (err) return err;
  if (e.is_dir) return DEV_E_NOT_FOUND;
  f->lba = e.lba;
  f->size = e.size;
  return 0;
}

static int cdfs_read(dev_fcb *f, void *dst, uint32_t len) {
  if (f->pos >= f->size) {
    f->error = DEV_E_ALIGN;
    return -1;
  }
  if (len > f->size - f->pos) len = f->size - f->pos;
  uint8_t *d = (uint8_t *)dst;
  uint32_t left = len;
  while (left) {
    uint32_t lba = f->lba + f->pos / ISO_SECTOR_BYTES;
    uint32_t off = f->pos % ISO_SECTOR_BYTES;
    uint32_t n;
    if (off == 0 && left >= ISO_SECTOR_BYTES) {
      uint32_t count = left / ISO_SECTOR_BYTES;
      cd_cache_drop();
      if (!cd_read(lba, count, d)) goto io_error;
      n = count * ISO_SECTOR_BYTES;
    } else {
      uint8_t *sec;
      if (!cd_read_sector_cached(lba, &sec)) goto io_error;
      n = ISO_SECTOR_BYTES - off;
      if (n > left) n = left;
      memcpy(d, sec + off, n);
    }
    d += n;
    left -= n;
    f->pos += n;
  }
  return (int)len;
io_error:
  f->error = DEV_E_GENERAL;
  s_root_ok = 0;
  return -1;
}

static int cdfs_close(dev_fcb *f) {
  (void)f;
  return 0;
}

/* Splits "DIR\PATTERN" into the directory and the last component. */
static int open_dir_of(const char *path, iso_entry *dir, const char **pattern) {
  const char *last = path;
  for (const char *p = path; *p; p++)
    if (*p == '\\' || *p == '/') last = p + 1;
  char dpath[64];
  uint32_t n = last - path;
  if (n >= sizeof dpath) return DEV_E_NOT_FOUND;
  for (uint32_t i = 0; i < n; i++) dpath[i] = path[i];
  dpath[n] = 0;
  *pattern = last;
  if (n == 0) {
    if (!s_root_ok && !load_root()) return DEV_E_GENERAL;
    *dir = s_cwd;
    return 0;
  }
  int err = lookup(dpath, dir);
  if (err) return err;
  return dir->is_dir ? 0 : DEV_E_NOT_FOUND;
}

static dev_direntry *fill(dev_direntry *d, const iso_entry *e) {
  dev_strlcpy(d->name, e->name, sizeof d->name);
  d->attr = 0;
  d->size = e->size;
  d->next = 0;
  d->sector = e->lba;
  d->reserved = 0;
  return d;
}

static dev_direntry *cdfs_nextfile(dev_fcb *f, dev_direntry *d) {
  (void)f;
  iso_entry e;
  if (iso_iter_next(rd, 0, s_dirbuf, &s_iter, s_pattern, &e) != ISO_OK) return 0;
  return fill(d, &e);
}

static dev_direntry *cdfs_firstfile(dev_fcb *f, const char *path, dev_direntry *d) {
  iso_entry dir;
  const char *pattern;
  if (open_dir_of(path, &dir, &pattern)) return 0;
  dev_strlcpy(s_pattern, pattern[0] ? pattern : "*", sizeof s_pattern);
  iso_iter_start(&s_iter, &dir);
  return cdfs_nextfile(f, d);
}

/* cd: reads the disc's root again, as the original always reloads its
   directory information here. */
static int cdfs_cd(dev_fcb *f, const char *path) {
  (void)f;
  iso_entry old = s_cwd;
  int had = s_root_ok;
  if (!load_root()) return DEV_E_GENERAL;
  if (had && !(path[0] == '\\' || path[0] == '/')) s_cwd = old;
  iso_entry e;
  int err = lookup(path, &e);
  if (err) return err;
  if (!e.is_dir) return DEV_E_NOT_FOUND;
  s_cwd = e;
  return 0;
}

const dev_dcb dev_cdrom_dcb = {
    "cdrom", 0x14, 0x800, "CD-ROM", 0, cdfs_open, 0, cdfs_close, 0, cdfs_read, 0,
    0, 0, cdfs_firstfile, cdfs_nextfile, 0, cdfs_cd, 0, 0, 0};

/* CdGetLbn(filename): first sector of the file, or -1. */
int bios_a0_a4(const char *name) {
  const char *p = name;
  for (const char *q = name; *q; q++)
    if (*q == ':') p = q + 1;
  iso_entry e;
  if (lookup(p, &e)) return -1;
  return (int)e.lba;
}
