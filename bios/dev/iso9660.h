/*
 * ISO-9660 reader for the "cdrom:" device: the primary volume descriptor,
 * directory extents walked record by record, names matched the way the
 * kernel's callers write them ("\DIR\NAME.EXT;1", any case, the ";1"
 * optional, "?" and a trailing "*" as wildcards).
 *
 * Pure logic over a sector-read callback, so it runs the same in the ROM
 * and in host unit tests. Everything read from the disc is untrusted: a
 * record never reaches past its sector, names are cut to the buffer they go
 * into, a directory extent is walked for at most kIsoMaxDirSectors sectors
 * and a path has at most kIsoMaxDepth components, so a disc whose records
 * loop or point off the disc ends in an error, never a hang.
 */
#ifndef BIOS_DEV_ISO9660_H
#define BIOS_DEV_ISO9660_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ISO_SECTOR_BYTES 2048u
#define ISO_NAME_MAX 32 /* bytes of a name kept, with its terminating 0 */
#define kIsoMaxDirSectors 64u
#define kIsoMaxDepth 8

/* Reads 2048 user bytes of sector lba into buf; 1 on success, 0 on error. */
typedef int (*iso_read_fn)(void *ctx, uint32_t lba, uint8_t *buf);

typedef struct iso_entry {
  uint32_t lba;
  uint32_t size;
  uint32_t is_dir;
  char name[ISO_NAME_MAX]; /* as on the disc, with its ";1" */
} iso_entry;

/* A directory walk in progress (firstfile/nextfile). */
typedef struct iso_iter {
  uint32_t dir_lba, dir_sectors;
  uint32_t sector; /* index within the extent */
  uint32_t offset; /* byte offset within that sector */
} iso_iter;

/* Result codes. */
enum { ISO_OK = 0, ISO_NOT_FOUND = 1, ISO_IO_ERROR = 2, ISO_BAD_DISC = 3 };

/* Reads the primary volume descriptor; fills the root directory's extent. */
int iso_read_root(iso_read_fn rd, void *ctx, uint8_t *buf, iso_entry *root);

/* Finds path below the directory dir (components split by '\' or '/'; a
   leading separator is allowed). buf is a 2048-byte work buffer. */
int iso_find(iso_read_fn rd, void *ctx, uint8_t *buf, const iso_entry *dir, const char *path, iso_entry *out);

/* Starts a walk of directory dir. */
void iso_iter_start(iso_iter *it, const iso_entry *dir);
/* Next entry whose name matches pattern (the "." and ".." records are
   skipped). ISO_NOT_FOUND when the directory ends. */
int iso_iter_next(iso_read_fn rd, void *ctx, uint8_t *buf, iso_iter *it, const char *pattern, iso_entry *out);

/* 1 when the disc name (with or without ";1") matches pattern: case is
   ignored, "?" matches one character, "*" the rest, and a pattern without
   a version matches any version. */
int iso_name_match(const char *pattern, const char *name);

#ifdef __cplusplus
}
#endif

#endif
