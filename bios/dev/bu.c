/*
 * The memory card devices "bu00:" (slot 1) and "bu10:" (slot 2): files of
 * the card's file system (mcfs.c) over the sector transfers of card.c.
 *
 * Each slot keeps a copy of its 16 directory frames, loaded on first use
 * and again after any failed transfer, _bu_init, _card_load or _new_card;
 * every directory change is written back frame by frame before the call
 * returns. A file is opened with its chain of blocks walked once; a broken
 * chain (a loop, a block number past the card, a frame that is not part of
 * a file) fails the open with error 10h. Reads and writes move whole
 * 128-byte sectors at sector-aligned positions (error 16h otherwise).
 * Open with mode bit 15 asks for asynchronous transfers: they complete
 * before the call returns, then the file's event (class fd, spec 4) and
 * F4000001h (spec 4, or 8000h on an error) are delivered.
 */
#include "bios/dev/dev.h"
#include "bios/dev/mcfs.h"

#define kModeCreate 0x200u
#define kModeAsync 0x8000u
#define kSwClass 0xF4000001u

static mc_dir s_dir[2];
static int s_dir_ok[2];
static uint8_t s_chain[16][MC_BLOCKS];
static uint8_t s_chain_n[16];
static int s_find_mode;
static int s_find_next;
static char s_find_pattern[MC_NAME_MAX + 2];

static int slot_of(const dev_fcb *f) {
  if (f->port != 0x00 && f->port != 0x10) return -1; /* no multitap */
  return (int)(f->port >> 4);
}

/* 0 when the slot's directory is loaded, 1 when a transfer failed, 2 when
   it read but has no "MC" header (_card_load reports the two apart). */
static int read_dir(int slot) {
  if (s_dir_ok[slot]) return 0;
  uint8_t flag;
  for (uint32_t s = 0; s < 16; s++)
    if (!card_sector_read(slot, s, s_dir[slot].frame[s], &flag)) return 1;
  if (!mc_dir_formatted(&s_dir[slot])) return 2;
  s_dir_ok[slot] = 1;
  return 0;
}

static int load_dir(int slot) { return read_dir(slot) ? DEV_E_GENERAL : 0; }

static int store_dir(int slot, uint32_t dirty) {
  uint8_t flag;
  for (uint32_t s = 0; s < 16; s++) {
    if (!(dirty & (1u << s))) continue;
    if (!card_sector_write(slot, s, s_dir[slot].frame[s], &flag)) {
      s_dir_ok[slot] = 0;
      return DEV_E_GENERAL;
    }
  }
  return 0;
}

static const char *strip(const char *path) {
  while (*path == '\\' || *path == '/') path++;
  return path;
}

static int bu_open(dev_fcb *f, const char *path, uint32_t mode) {
  int slot = slot_of(f);
  if (slot < 0) return DEV_E_BAD_PORT;
  int err = load_dir(slot);
  if (err) return err;
  const char *name = strip(path);
  mc_dir *d = &s_dir[slot];
  int first;
  if (mode & kModeCreate) {
    uint32_t dirty = 0;
    uint32_t blocks = mode >> 16;
    if (blocks == 0) blocks = 1;
    first = mc_create(d, name, blocks, &dirty);
    if (first < 0) return -first;
    err = store_dir(slot, dirty);
    if (err) return err;
  } else {
    first = mc_lookup(d, name, 0);
    if (first < 0) return DEV_E_NOT_FOUND;
  }
  int n = mc_chain(d, first, s_chain[f->number]);
  if (n < 0) return DEV_E_GENERAL;
  s_chain_n[f->number] = (uint8_t)n;
  f->lba = (uint32_t)first;
  f->size = mc_file_size(d, first, n);
  return 0;
}

static void async_done(dev_fcb *f, int ok) {
  if (!(f->status & kModeAsync)) return;
  if (ok) DeliverEvent(f->number, 0x4);
  DeliverEvent(kSwClass, ok ? 0x4 : 0x8000);
}

static int transfer(dev_fcb *f, uint8_t *buf, uint32_t len, int write) {
  int slot = slot_of(f);
  if (slot < 0) {
    f->error = DEV_E_BAD_PORT;
    return -1;
  }
  if ((len % MC_SECTOR_BYTES) || (f->pos % MC_SECTOR_BYTES) || f->pos >= f->size) {
    f->error = DEV_E_ALIGN;
    return -1;
  }
  if (len > f->size - f->pos) len = f->size - f->pos;
  uint8_t flag;
  for (uint32_t done = 0; done < len; done += MC_SECTOR_BYTES) {
    uint32_t sector = mc_file_sector(s_chain[f->number], s_chain_n[f->number], f->pos);
    int ok = sector != 0xFFFFFFFFu &&
             (write ? card_sector_write(slot, sector, buf + done, &flag) : card_sector_read(slot, sector, buf + done, &flag));
    if (!ok) {
      s_dir_ok[slot] = 0;
      f->error = DEV_E_GENERAL;
      async_done(f, 0);
      return -1;
    }
    f->pos += MC_SECTOR_BYTES;
  }
  async_done(f, 1);
  return (int)len;
}

static int bu_read(dev_fcb *f, void *dst, uint32_t len) { return transfer(f, (uint8_t *)dst, len, 0); }
static int bu_write(dev_fcb *f, const void *src, uint32_t len) { return transfer(f, (uint8_t *)src, len, 1); }

static int bu_close(dev_fcb *f) {
  s_chain_n[f->number] = 0;
  return 0;
}

static dev_direntry *fill(dev_direntry *e, const mc_dir *d, int b) {
  /* The entry's 20 bytes hold a card name of up to 20 characters; the 0
     after it is written only when it fits, as SDK code compares these
     names over 20 bytes. */
  const char *name = mc_file_name(d, b);
  uint32_t i = 0;
  for (; i < MC_NAME_MAX && i < sizeof e->name && name[i]; i++) e->name[i] = name[i];
  if (i < sizeof e->name) e->name[i] = 0;
  e->attr = d->frame[b + 1][0] == MC_STATE_FIRST ? 0x50 : 0xA0;
  uint8_t blocks[MC_BLOCKS];
  int n = mc_chain(d, b, blocks);
  e->size = n > 0 ? mc_file_size(d, b, n) : 0;
  e->next = 0;
  e->sector = (uint32_t)b + 1;
  e->reserved = 0;
  return e;
}

static dev_direntry *bu_nextfile(dev_fcb *f, dev_direntry *e) {
  int slot = slot_of(f);
  if (slot < 0 || !s_dir_ok[slot]) return 0;
  int b = mc_find(&s_dir[slot], s_find_pattern, s_find_mode, s_find_next);
  if (b < 0) return 0;
  s_find_next = b + 1;
  return fill(e, &s_dir[slot], b);
}

static dev_direntry *bu_firstfile(dev_fcb *f, const char *path, dev_direntry *e) {
  int slot = slot_of(f);
  if (slot < 0 || load_dir(slot)) return 0;
  const char *p = strip(path);
  dev_strlcpy(s_find_pattern, p[0] ? p : "*", sizeof s_find_pattern);
  s_find_next = 0;
  return bu_nextfile(f, e);
}

static int change(dev_fcb *f, const char *path, int undelete) {
  int slot = slot_of(f);
  if (slot < 0) return DEV_E_BAD_PORT;
  int err = load_dir(slot);
  if (err) return err;
  int b = mc_lookup(&s_dir[slot], strip(path), undelete);
  if (b < 0) return DEV_E_NOT_FOUND;
  uint32_t dirty = 0;
  int r = undelete ? mc_undelete(&s_dir[slot], b, &dirty) : mc_erase(&s_dir[slot], b, &dirty);
  if (r < 0) return -r;
  return store_dir(slot, dirty);
}

static int bu_erase(dev_fcb *f, const char *path) { return change(f, path, 0); }
static int bu_undelete(dev_fcb *f, const char *path) { return change(f, path, 1); }

static int bu_rename(dev_fcb *f1, const char *p1, dev_fcb *f2, const char *p2) {
  (void)f2;
  int slot = slot_of(f1);
  if (slot < 0) return DEV_E_BAD_PORT;
  int err = load_dir(slot);
  if (err) return err;
  int b = mc_lookup(&s_dir[slot], strip(p1), 0);
  if (b < 0) return DEV_E_NOT_FOUND;
  uint32_t dirty = 0;
  int r = mc_rename(&s_dir[slot], b, strip(p2), &dirty);
  if (r < 0) return -r;
  return store_dir(slot, dirty);
}

static int bu_format(dev_fcb *f) {
  int slot = slot_of(f);
  if (slot < 0) return DEV_E_BAD_PORT;
  s_dir_ok[slot] = 0;
  static uint8_t frame[128];
  uint8_t flag;
  for (uint32_t s = 0; s < MC_SECTORS_PER_BLOCK; s++) {
    mc_format_frame(s, frame);
    if (!card_sector_write(slot, s, frame, &flag)) return DEV_E_GENERAL;
  }
  return load_dir(slot);
}

static int bu_init(void) {
  s_dir_ok[0] = s_dir_ok[1] = 0;
  return 0;
}

const dev_dcb dev_bu_dcb = {
    "bu", 0x14, 0x80, "MEMORY CARD", bu_init, bu_open, 0, bu_close, 0, bu_read, bu_write,
    bu_erase, bu_undelete, bu_firstfile, bu_nextfile, bu_format, 0, bu_rename, 0, 0};

/* _bu_init (both slots). */
void bios_a0_55(void) {
  dev_files_init();
  bu_init();
  card_init();
}
void bios_a0_70(void) { bios_a0_55(); }

/* _card_load(port): reads the slot's directory again; a card without the
   "MC" header is reported as 2000h (unformatted), a failed read as 8000h. */
int bios_a0_ac(uint32_t port) {
  if (port != 0x00 && port != 0x10) return 0;
  int slot = (int)(port >> 4);
  s_dir_ok[slot] = 0;
  int r = read_dir(slot);
  DeliverEvent(kSwClass, r == 0 ? 0x4 : r == 2 ? 0x2000 : 0x8000);
  return 1;
}

/* set_card_find_mode(mode), get_card_find_mode(). */
void bios_c0_1a(int mode) { s_find_mode = mode != 0; }
int bios_c0_1d(void) { return s_find_mode; }
