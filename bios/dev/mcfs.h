/*
 * The memory card's file system, as other card tools read it: 16 blocks of
 * 8 KB; block 0 holds the header frame ("MC"), 15 directory frames (one
 * per data block: allocation state, file size, next block of the file,
 * name) each closed by an XOR checksum, the broken-sector list and the
 * write-test frame. A file is the chain of blocks its first directory
 * frame starts, linked through the next-block fields.
 *
 * Pure logic over the 16 cached directory frames, so it runs the same in
 * the ROM and in host unit tests. The frames come from the card and are
 * untrusted: a chain that loops, leaves the 15 blocks or passes a block
 * that is not part of a file is reported as broken, and names are cut to
 * the 20 characters a frame holds.
 *
 * Errors are the kernel's file error numbers (MC_E_*).
 */
#ifndef BIOS_DEV_MCFS_H
#define BIOS_DEV_MCFS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MC_SECTOR_BYTES 128u
#define MC_BLOCK_BYTES 0x2000u
#define MC_SECTORS_PER_BLOCK 64u
#define MC_BLOCKS 15
#define MC_SECTORS 1024u
#define MC_NAME_MAX 20 /* characters; the frame holds one more for the 0 */

enum {
  MC_E_NOT_FOUND = 0x02,
  MC_E_GENERAL = 0x10,
  MC_E_EXISTS = 0x11,
  MC_E_NO_BLOCKS = 0x1C,
};

/* Allocation states of a directory frame. */
enum {
  MC_STATE_FIRST = 0x51,
  MC_STATE_MIDDLE = 0x52,
  MC_STATE_LAST = 0x53,
  MC_STATE_FREE = 0xA0,
  MC_STATE_DELETED_FIRST = 0xA1,
};

/* Frames 0..15 of block 0: the header, then block n's entry at frame n. */
typedef struct mc_dir {
  uint8_t frame[16][128];
} mc_dir;

uint8_t mc_checksum(const uint8_t *frame); /* XOR of bytes 0..126 */
int mc_dir_formatted(const mc_dir *d);

/* Data block (0..14) whose file name matches pattern ("?" one character,
   "*" the rest); deleted=1 looks at deleted files instead of live ones.
   start is the first block to look at (for nextfile). -1 when none. */
int mc_find(const mc_dir *d, const char *pattern, int deleted, int start);

/* Data block of the first file named name for open, erase, undelete and
   rename: "?" still matches one character there, "*" only itself. -1
   when none. */
int mc_lookup(const mc_dir *d, const char *name, int deleted);

/* Blocks of the file starting at block first, in order, into blocks[15].
   Returns their number, or -1 when the chain is broken. */
int mc_chain(const mc_dir *d, int first, uint8_t blocks[MC_BLOCKS]);

/* File size as the first frame gives it, capped to what the chain holds. */
uint32_t mc_file_size(const mc_dir *d, int first, int nblocks);
const char *mc_file_name(const mc_dir *d, int block); /* points into the frame; 0-terminated */
int mc_free_blocks(const mc_dir *d);

/* Directory changes. Each sets bit n of *dirty for every frame n it
   rewrote (checksums recomputed), for the caller to write back. */
int mc_create(mc_dir *d, const char *name, uint32_t nblocks, uint32_t *dirty); /* first block or -error */
int mc_erase(mc_dir *d, int first, uint32_t *dirty);                           /* 0 or -error */
int mc_undelete(mc_dir *d, int first, uint32_t *dirty);
int mc_rename(mc_dir *d, int first, const char *name, uint32_t *dirty);

/* Card sector of byte offset pos of a file with these blocks, or
   0xFFFFFFFF past the chain. */
uint32_t mc_file_sector(const uint8_t *blocks, int nblocks, uint32_t pos);

/* Contents of block 0's sector s (0..63) on a freshly formatted card. */
void mc_format_frame(uint32_t s, uint8_t out[128]);

#ifdef __cplusplus
}
#endif

#endif
