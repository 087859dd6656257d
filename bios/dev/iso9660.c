/*
 * ISO-9660 reader: see iso9660.h. Directory records are 33 bytes of fixed
 * fields followed by the name; a record never crosses a sector, and a
 * zero length byte means the rest of the sector is padding.
 */
#include "bios/dev/iso9660.h"
#include "bios/dev/ascii.h"

#define kPvdLba 16u
#define kRecordMinBytes 34u

/* Assembled from bytes because the fields sit at offsets 2 and 10 of a record, which need not be
   word-aligned. */
static uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}


/* Rounds a byte size up to whole sectors, so ISO_SECTOR_BYTES + 1 gives 2. Size 0 still gives 1,
   and the cap bounds a directory scan whatever size the disc claims. */
static uint32_t extent_sectors(uint32_t size) {
  uint32_t n = (size + ISO_SECTOR_BYTES - 1) / ISO_SECTOR_BYTES;
  if (n == 0) n = 1;
  return n > kIsoMaxDirSectors ? kIsoMaxDirSectors : n;
}

int iso_read_root(iso_read_fn rd, void *ctx, uint8_t *buf, iso_entry *root) {
  if (!rd(ctx, kPvdLba, buf)) return ISO_IO_ERROR;
  static const char kId[6] = {1, 'C', 'D', '0', '0', '1'};
  for (int i = 0; i < 6; i++)
    if (buf[i] != (uint8_t)kId[i]) return ISO_BAD_DISC;
  /* The root directory's own record is embedded in the volume descriptor at byte 156. */
  const uint8_t *r = buf + 156;
  root->lba = le32(r + 2);
  root->size = le32(r + 10);
  root->is_dir = 1;
  root->name[0] = 0;
  return ISO_OK;
}

/* Case-insensitive match in which '*' accepts whatever remains, ignoring any pattern text after
   it. A pattern without a version matches any version: "A.B" accepts "A.B;1". */
int iso_name_match(const char *pattern, const char *name) {
  const char *p = pattern, *n = name;
  for (int guard = 0; guard < 256; guard++) {
    char pc = dev_ascii_upper(*p), nc = dev_ascii_upper(*n);
    if (pc == '*') return 1;
    if (pc == 0) {
      if (nc == 0 || nc == ';') return 1;
      /* "NAME" names the disc's "NAME.;1" too. */
      return nc == '.' && (n[1] == 0 || n[1] == ';');
    }
    if (nc == 0) return pc == ';'; /* a version asked of a name without one */
    if (pc == '?') {
      p++;
      n++;
      continue;
    }
    if (pc != nc) return 0;
    p++;
    n++;
  }
  return 0;
}

void iso_iter_start(iso_iter *it, const iso_entry *dir) {
  it->dir_lba = dir->lba;
  it->dir_sectors = extent_sectors(dir->size);
  it->sector = 0;
  it->offset = 0;
}

/* Decodes the record at buf[off]; returns its length, 0 at the end of the
   sector's records. */
static uint32_t decode_record(const uint8_t *buf, uint32_t off, iso_entry *e, int *dot) {
  /* Checked before the length byte is read, so a scan ending near the sector's end stays inside
     buf. */
  if (off + kRecordMinBytes > ISO_SECTOR_BYTES) return 0;
  uint32_t len = buf[off];
  if (len < kRecordMinBytes || off + len > ISO_SECTOR_BYTES) return 0;
  uint32_t nlen = buf[off + 32];
  if (nlen == 0 || 33u + nlen > len) return 0;
  const uint8_t *r = buf + off;
  e->lba = le32(r + 2);
  e->size = le32(r + 10);
  e->is_dir = (r[25] & 2u) ? 1u : 0u;
  *dot = nlen == 1 && (r[33] == 0 || r[33] == 1);
  uint32_t k = nlen < ISO_NAME_MAX - 1 ? nlen : ISO_NAME_MAX - 1;
  for (uint32_t i = 0; i < k; i++) e->name[i] = (char)r[33 + i];
  e->name[k] = 0;
  return len;
}

/* Each call reads the current sector again, so the caller may reuse buf between calls.
   Non-matching records also overwrite out, so it is meaningful only on ISO_OK. */
int iso_iter_next(iso_read_fn rd, void *ctx, uint8_t *buf, iso_iter *it, const char *pattern, iso_entry *out) {
  uint32_t loaded = 0xFFFFFFFFu;
  while (it->sector < it->dir_sectors) {
    if (loaded != it->sector) {
      if (!rd(ctx, it->dir_lba + it->sector, buf)) return ISO_IO_ERROR;
      loaded = it->sector;
    }
    int dot = 0;
    uint32_t len = decode_record(buf, it->offset, out, &dot);
    if (len == 0) {
      it->sector++;
      it->offset = 0;
      continue;
    }
    /* Advanced before the match test, so the next call resumes after the record returned here. */
    it->offset += len;
    if (!dot && iso_name_match(pattern, out->name)) return ISO_OK;
  }
  return ISO_NOT_FOUND;
}

/* Resolves one path component per pass, taking the first match in each directory. An empty path
   yields dir itself. */
int iso_find(iso_read_fn rd, void *ctx, uint8_t *buf, const iso_entry *dir, const char *path, iso_entry *out) {
  iso_entry cur = *dir;
  const char *p = path;
  /* The bound is inclusive because a path of kIsoMaxDepth components needs one more pass to see
     its end. */
  for (int depth = 0; depth <= kIsoMaxDepth; depth++) {
    while (*p == '\\' || *p == '/') p++;
    if (*p == 0) {
      *out = cur;
      return ISO_OK;
    }
    /* Components remain, so a plain file here cannot be descended into. */
    if (!cur.is_dir) return ISO_NOT_FOUND;
    char comp[ISO_NAME_MAX];
    uint32_t k = 0;
    while (*p && *p != '\\' && *p != '/') {
      if (k >= ISO_NAME_MAX - 1) return ISO_NOT_FOUND; /* no disc name is that long */
      comp[k++] = *p++;
    }
    comp[k] = 0;
    iso_iter it;
    iso_iter_start(&it, &cur);
    iso_entry e;
    int r = iso_iter_next(rd, ctx, buf, &it, comp, &e);
    if (r != ISO_OK) return r;
    cur = e;
  }
  return ISO_NOT_FOUND;
}
