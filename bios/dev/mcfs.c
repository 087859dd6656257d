/*
 * Memory card file system: see mcfs.h.
 */
#include "bios/dev/mcfs.h"

#define kNextOffset 8
#define kNameOffset 10
#define kSizeOffset 4
#define kNoNext 0xFFFFu

static uint32_t le16(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
static uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }
static void put16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = v >> 8;
}
static void put32(uint8_t *p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
static void fill(uint8_t *p, uint8_t v, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) p[i] = v;
}

uint8_t mc_checksum(const uint8_t *frame) {
  uint8_t x = 0;
  for (int i = 0; i < 127; i++) x ^= frame[i];
  return x;
}

int mc_dir_formatted(const mc_dir *d) { return d->frame[0][0] == 'M' && d->frame[0][1] == 'C'; }

static uint8_t *entry(mc_dir *d, int block) { return d->frame[block + 1]; }
static const uint8_t *centry(const mc_dir *d, int block) { return d->frame[block + 1]; }

static void touch(mc_dir *d, int block, uint32_t *dirty) {
  uint8_t *f = entry(d, block);
  f[127] = mc_checksum(f);
  *dirty |= 1u << (block + 1);
}

const char *mc_file_name(const mc_dir *d, int block) {
  /* The name field is 21 bytes and byte 1Fh is zero on every card we
     write; a card with garbage there still ends at byte 1Fh because the
     caller copies at most MC_NAME_MAX characters. */
  return (const char *)centry(d, block) + kNameOffset;
}

/* Pattern against a frame's name, at most MC_NAME_MAX characters of it.
   A "?" that meets the name's end matches it and ends the compare, as in
   the console's kernel: "FILE?.DAT" finds "FILE" too. "*" ends the
   compare only for firstfile/nextfile (star=1); the kernel's other file
   functions take "?" but compare a "*" as a plain character. */
static int name_match(const char *pattern, const uint8_t *name, int star) {
  int i = 0;
  for (; i <= MC_NAME_MAX; i++) {
    char pc = pattern[i];
    char nc = i < MC_NAME_MAX ? (char)name[i] : 0;
    if (pc == '*' && star) return 1;
    if (pc == 0) return nc == 0;
    if (nc == 0) return pc == '?';
    if (pc == '?') continue;
    if (pc != nc) return 0; /* card names are case sensitive */
  }
  return 0;
}

static int find(const mc_dir *d, const char *pattern, int deleted, int start, int star) {
  uint8_t want = deleted ? MC_STATE_DELETED_FIRST : MC_STATE_FIRST;
  for (int b = start < 0 ? 0 : start; b < MC_BLOCKS; b++) {
    const uint8_t *f = centry(d, b);
    if (f[0] == want && name_match(pattern, f + kNameOffset, star)) return b;
  }
  return -1;
}

int mc_find(const mc_dir *d, const char *pattern, int deleted, int start) { return find(d, pattern, deleted, start, 1); }
int mc_lookup(const mc_dir *d, const char *name, int deleted) { return find(d, name, deleted, 0, 0); }

int mc_chain(const mc_dir *d, int first, uint8_t blocks[MC_BLOCKS]) {
  if (first < 0 || first >= MC_BLOCKS) return -1;
  uint32_t seen = 0;
  int n = 0, b = first;
  uint8_t base = centry(d, first)[0] & 0xF0u; /* 50h live, A0h deleted */
  for (;;) {
    if (seen & (1u << b)) return -1; /* loops back into itself */
    seen |= 1u << b;
    const uint8_t *f = centry(d, b);
    uint8_t st = f[0];
    if (n == 0 ? (st != (base | 1u)) : (st != (base | 2u) && st != (base | 3u))) return -1;
    blocks[n++] = (uint8_t)b;
    uint32_t next = le16(f + kNextOffset);
    if (next == kNoNext) {
      /* A file of more than one block must end in a "last" frame. */
      if (n > 1 && st != (base | 3u)) return -1;
      return n;
    }
    if (st == (base | 3u) || next >= MC_BLOCKS) return -1;
    b = (int)next;
  }
}

uint32_t mc_file_size(const mc_dir *d, int first, int nblocks) {
  uint32_t size = le32(centry(d, first) + kSizeOffset);
  uint32_t cap = (uint32_t)nblocks * MC_BLOCK_BYTES;
  return size > cap ? cap : size;
}

int mc_free_blocks(const mc_dir *d) {
  int n = 0;
  for (int b = 0; b < MC_BLOCKS; b++)
    if ((centry(d, b)[0] & 0xF0u) == 0xA0u) n++;
  return n;
}

static int valid_name(const char *name) {
  int i = 0;
  for (; name[i]; i++) {
    if (i >= MC_NAME_MAX) return 0;
    if (name[i] == '?' || name[i] == '*' || (uint8_t)name[i] < 0x20) return 0;
  }
  return i > 0;
}

static void set_name(uint8_t *f, const char *name) {
  fill(f + kNameOffset, 0, 0x20 - kNameOffset);
  for (int i = 0; i < MC_NAME_MAX && name[i]; i++) f[kNameOffset + i] = (uint8_t)name[i];
}

int mc_create(mc_dir *d, const char *name, uint32_t nblocks, uint32_t *dirty) {
  if (!valid_name(name)) return -MC_E_GENERAL;
  if (nblocks < 1 || nblocks > MC_BLOCKS) return -MC_E_NO_BLOCKS;
  if (mc_lookup(d, name, 0) >= 0) return -MC_E_EXISTS;
  uint8_t pick[MC_BLOCKS];
  uint32_t n = 0;
  for (int b = 0; b < MC_BLOCKS && n < nblocks; b++)
    if ((centry(d, b)[0] & 0xF0u) == 0xA0u) pick[n++] = (uint8_t)b;
  if (n < nblocks) return -MC_E_NO_BLOCKS;
  for (uint32_t i = 0; i < n; i++) {
    uint8_t *f = entry(d, pick[i]);
    fill(f, 0, 128);
    f[0] = i == 0 ? MC_STATE_FIRST : (i + 1 == n ? MC_STATE_LAST : MC_STATE_MIDDLE);
    put16(f + kNextOffset, i + 1 < n ? pick[i + 1] : kNoNext);
    if (i == 0) {
      put32(f + kSizeOffset, nblocks * MC_BLOCK_BYTES);
      set_name(f, name);
    }
    touch(d, pick[i], dirty);
  }
  return pick[0];
}

/* Flips every frame of the chain between live (5xh) and deleted (Axh). */
static int flip(mc_dir *d, int first, uint8_t to, uint32_t *dirty) {
  uint8_t blocks[MC_BLOCKS];
  int n = mc_chain(d, first, blocks);
  if (n < 0) return -MC_E_GENERAL;
  for (int i = 0; i < n; i++) {
    uint8_t *f = entry(d, blocks[i]);
    f[0] = (uint8_t)(to | (f[0] & 0x0Fu));
    touch(d, blocks[i], dirty);
  }
  return 0;
}

int mc_erase(mc_dir *d, int first, uint32_t *dirty) {
  if (first < 0 || first >= MC_BLOCKS || centry(d, first)[0] != MC_STATE_FIRST) return -MC_E_NOT_FOUND;
  return flip(d, first, 0xA0u, dirty);
}

int mc_undelete(mc_dir *d, int first, uint32_t *dirty) {
  if (first < 0 || first >= MC_BLOCKS || centry(d, first)[0] != MC_STATE_DELETED_FIRST) return -MC_E_NOT_FOUND;
  const uint8_t *f = centry(d, first);
  char name[MC_NAME_MAX + 1];
  int i = 0;
  for (; i < MC_NAME_MAX && f[kNameOffset + i]; i++) name[i] = (char)f[kNameOffset + i];
  name[i] = 0;
  if (mc_lookup(d, name, 0) >= 0) return -MC_E_EXISTS;
  return flip(d, first, 0x50u, dirty);
}

int mc_rename(mc_dir *d, int first, const char *name, uint32_t *dirty) {
  if (first < 0 || first >= MC_BLOCKS || centry(d, first)[0] != MC_STATE_FIRST) return -MC_E_NOT_FOUND;
  if (!valid_name(name)) return -MC_E_GENERAL;
  int other = mc_lookup(d, name, 0);
  if (other >= 0 && other != first) return -MC_E_EXISTS;
  set_name(entry(d, first), name);
  touch(d, first, dirty);
  return 0;
}

uint32_t mc_file_sector(const uint8_t *blocks, int nblocks, uint32_t pos) {
  uint32_t i = pos / MC_BLOCK_BYTES;
  if (i >= (uint32_t)nblocks) return 0xFFFFFFFFu;
  return (blocks[i] + 1u) * MC_SECTORS_PER_BLOCK + (pos % MC_BLOCK_BYTES) / MC_SECTOR_BYTES;
}

void mc_format_frame(uint32_t s, uint8_t out[128]) {
  if (s == 0 || s == 63) {
    fill(out, 0, 128);
    out[0] = 'M';
    out[1] = 'C';
  } else if (s <= 15) {
    fill(out, 0, 128);
    out[0] = MC_STATE_FREE;
    put16(out + kNextOffset, kNoNext);
  } else if (s <= 35) {
    fill(out, 0, 128);
    put32(out, 0xFFFFFFFFu); /* no broken sector */
    put16(out + 8, 0xFFFFu);
  } else {
    fill(out, 0xFF, 128); /* replacement data and unused frames */
    return;
  }
  out[127] = mc_checksum(out);
}
