/*
 * The kernel functions the BIOS device tests call, as stubs that jump
 * through the 0xA0/0xB0/0xC0 tables.
 */
#ifndef KESTROVA_GUEST_TESTS_BIOS_CALLS_H
#define KESTROVA_GUEST_TESTS_BIOS_CALLS_H

#include "guest/lib/bioscall.h"
#include "guest/lib/testlib.h"

/* The fields add up to 40 bytes (20 for the name, five words after it). A 20-character name fills
   the array and leaves no terminator, so compare names with a length limit, as the card test does
   with memcmp over 20. */
typedef struct bios_direntry {
  char name[20];
  uint32_t attr, size, next, sector, reserved;
} bios_direntry;

/* Sizes are in bytes. Exec starts the stack at s_addr + s_size, so 0x801F0000 and 0x40 give
   0x801F0040; a zero s_addr keeps the caller's stack. */
typedef struct bios_exe_hdr {
  uint32_t pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
  uint32_t saved[5];
} bios_exe_hdr;

GUEST_BIOS_FN(a0, 00, int, bios_a_open, (const char *name, uint32_t mode));
GUEST_BIOS_FN(a0, 02, int, bios_a_read, (int fd, void *dst, uint32_t len));
GUEST_BIOS_FN(a0, 04, int, bios_a_close, (int fd));
/* Reads the header alone and gives back its pc0, so it can examine a program whose load address
   overlaps the caller. */
GUEST_BIOS_FN(a0, 41, uint32_t, bios_load_test, (const char *name, bios_exe_hdr *hdr));
GUEST_BIOS_FN(a0, 43, int, bios_exec, (bios_exe_hdr *hdr, uint32_t param1, uint32_t param2));
GUEST_BIOS_FN(a0, 51, void, bios_load_exec, (const char *name, uint32_t stackbase, uint32_t stackoffset));
/* The three bytes are BCD minute, second and sector: 00 02 16 is LBA 16, because addresses start
   150 sectors in. A return of 1 means only that the seek began; an event reports its end. */
GUEST_BIOS_FN(a0, 78, int, bios_cd_async_seekl, (const uint8_t *msf));
GUEST_BIOS_FN(a0, 7e, int, bios_cd_async_read_sector, (uint32_t count, void *dst, uint32_t mode));
GUEST_BIOS_FN(a0, a4, int, bios_cd_get_lbn, (const char *name));
GUEST_BIOS_FN(a0, a5, int, bios_cd_read_sector, (int count, uint32_t sector, void *dst));
GUEST_BIOS_FN(a0, a6, int, bios_cd_get_status, (void));
GUEST_BIOS_FN(a0, 55, void, bios_bu_init, (void));
GUEST_BIOS_FN(a0, ab, int, bios_card_info, (uint32_t port));
GUEST_BIOS_FN(a0, ac, int, bios_card_load, (uint32_t port));
/* Takes the address of the file's control block, not its descriptor: the table pointer at
   0x80000140 plus fd * 0x2C. */
GUEST_BIOS_FN(a0, 6f, void, bios_card_clear_error, (void *fcb));
GUEST_BIOS_FN(a0, 46, const uint32_t *, bios_gpu_dw, (uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint32_t *src));
GUEST_BIOS_FN(a0, 47, uint32_t, bios_gpu_send_dma, (uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint32_t *src));
GUEST_BIOS_FN(a0, 48, void, bios_send_gp1, (uint32_t cmd));
GUEST_BIOS_FN(a0, 49, int, bios_gpu_cw, (uint32_t cmd));
GUEST_BIOS_FN(a0, 4a, int, bios_gpu_cwp, (const uint32_t *src, uint32_t num));
GUEST_BIOS_FN(a0, 4b, void, bios_send_gpu_linked_list, (const uint32_t *src));
GUEST_BIOS_FN(a0, 4d, uint32_t, bios_get_gpu_status, (void));
GUEST_BIOS_FN(a0, 4e, int, bios_gpu_sync, (void));

GUEST_BIOS_FN(b0, 08, uint32_t, bios_open_event, (uint32_t cls, uint32_t spec, uint32_t mode, void *func));
GUEST_BIOS_FN(b0, 09, int, bios_close_event, (uint32_t ev));
GUEST_BIOS_FN(b0, 57, uint32_t *, bios_get_b0_table, (void));
/* A result of 1 also consumes the event, so a second test waits for a new delivery. */
GUEST_BIOS_FN(b0, 0b, int, bios_test_event, (uint32_t ev));
GUEST_BIOS_FN(b0, 0c, int, bios_enable_event, (uint32_t ev));
GUEST_BIOS_FN(b0, 12, int, bios_init_pad, (uint8_t *buf1, uint32_t siz1, uint8_t *buf2, uint32_t siz2));
GUEST_BIOS_FN(b0, 13, int, bios_start_pad, (void));
GUEST_BIOS_FN(b0, 14, int, bios_stop_pad, (void));
GUEST_BIOS_FN(b0, 15, int, bios_pad_init, (uint32_t type, uint32_t *dest, uint32_t u1, uint32_t u2));
/* To create a card file, the block count goes in the upper half of mode: 2 << 16 with 0x200 makes
   a 16384-byte file. Failure returns -1 and leaves the reason for bios_get_errno. */
GUEST_BIOS_FN(b0, 32, int, bios_open, (const char *name, uint32_t mode));
GUEST_BIOS_FN(b0, 33, int, bios_lseek, (int fd, int32_t off, int whence));
/* On a card file len must be a multiple of 128; a length of 100 returns -1 with error 0x16. */
GUEST_BIOS_FN(b0, 34, int, bios_read, (int fd, void *dst, uint32_t len));
GUEST_BIOS_FN(b0, 35, int, bios_write, (int fd, const void *src, uint32_t len));
GUEST_BIOS_FN(b0, 36, int, bios_close, (int fd));
GUEST_BIOS_FN(b0, 40, int, bios_cd, (const char *path));
GUEST_BIOS_FN(b0, 42, bios_direntry *, bios_firstfile, (const char *name, bios_direntry *d));
GUEST_BIOS_FN(b0, 43, bios_direntry *, bios_nextfile, (bios_direntry *d));
GUEST_BIOS_FN(b0, 41, int, bios_format, (const char *device));
GUEST_BIOS_FN(b0, 44, int, bios_rename, (const char *old_name, const char *new_name));
/* Returns 1 on success and 0 on failure, unlike open's -1. */
GUEST_BIOS_FN(b0, 45, int, bios_erase, (const char *name));
GUEST_BIOS_FN(b0, 46, int, bios_undelete, (const char *name));
GUEST_BIOS_FN(b0, 4a, void, bios_init_card, (int pad_enable));
GUEST_BIOS_FN(b0, 4b, void, bios_start_card, (void));
GUEST_BIOS_FN(b0, 50, void, bios_new_card, (void));
GUEST_BIOS_FN(b0, 4e, int, bios_card_write, (uint32_t port, uint32_t sector, const void *src));
GUEST_BIOS_FN(b0, 4f, int, bios_card_read, (uint32_t port, uint32_t sector, void *dst));
GUEST_BIOS_FN(b0, 54, int, bios_get_errno, (void));
GUEST_BIOS_FN(b0, 55, int, bios_get_error, (int fd));
GUEST_BIOS_FN(b0, 5b, int, bios_change_clear_pad, (int flag));
GUEST_BIOS_FN(b0, 5c, int, bios_card_status, (uint32_t slot));
GUEST_BIOS_FN(c0, 1a, void, bios_set_card_find_mode, (int mode));

/* Interrupts on or off through the kernel's syscalls. */
static inline void bios_exit_critical(void) {
  register uint32_t a0 __asm__("$a0") = 2;
  /* The kernel picks the service from a0 and may change v0 and v1, and the memory clobber stops
     the compiler moving loads and stores across the switch. */
  __asm__ volatile("syscall" : "+r"(a0) : : "$v0", "$v1", "memory");
}
static inline void bios_enter_critical(void) {
  /* Service 1 turns interrupts off. Its result is dropped, so a later bios_exit_critical enables
     them even if they were off before. */
  register uint32_t a0 __asm__("$a0") = 1;
  __asm__ volatile("syscall" : "+r"(a0) : : "$v0", "$v1", "memory");
}

#endif
