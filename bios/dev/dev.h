/*
 * Shared declarations of the BIOS's device half (bios/dev/): the CD-ROM
 * drive, the "cdrom:", "bu" and "tty" devices behind the kernel's file
 * functions, the pads, the memory cards, program loading and the GPU
 * services. Each table slot a module fills is a function named after the
 * slot (bios_a0_XX, bios_b0_XX, bios_c0_XX); the names here are the
 * modules' own entry points that other modules of this folder call.
 *
 * Kernel services (events, interrupt chains, SetConf, FlushCache) come
 * from bios/kernel.h; the kernel calls bios_dev_init at boot and
 * bios_dev_kernel_reset after every SetConf (devlib.c).
 */
#ifndef BIOS_DEV_DEV_H
#define BIOS_DEV_DEV_H

#include <stddef.h>
#include <stdint.h>

#include "bios/kernel.h"

void bios_a0_54(void); /* _96_init (cdrom.c) */

/* ---- Registers ---------------------------------------------------------- */

#define DEV_I_STAT 0xBF801070u
#define DEV_I_MASK 0xBF801074u
#define DEV_DPCR 0xBF8010F0u
#define DEV_TTY_PORT 0xBF802023u


/* Interrupts off in SR (IEc) for a short driver section; returns the old
   SR for dev_irq_restore. */
static inline uint32_t dev_irq_off(void) {
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
  __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr & ~1u) : "memory");
  return sr;
}
static inline void dev_irq_restore(uint32_t sr) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr) : "memory"); }
static inline void dev_irq_ack(uint32_t line) { K_I_STAT = ~(1u << line); }

typedef KIntRP dev_intrp;

/* Links elem into chain prio unless it is there already (SetConf may have
   emptied the chains, so the device inits re-link their handlers). */
void dev_chain_add(int prio, dev_intrp *elem);
void dev_chain_remove(int prio, dev_intrp *elem);

/* Copies src into dst cut to cap-1 characters, always terminated. */
uint32_t dev_strlcpy(char *dst, const char *src, uint32_t cap);

/* ---- CD-ROM drive (cdrom.c) -------------------------------------------- */

void cd_init(void);
void cd_kernel_reset(void); /* after SetConf: the handler and the kernel's CD events */
void pad_relink(void);
/* Reads count sectors from lba into dst (2048 bytes each) at double speed,
   retrying a failed read. 1 on success, 0 when every try failed. */
int cd_read(uint32_t lba, uint32_t count, void *dst);
int cd_read_sector_cached(uint32_t lba, uint8_t **out); /* one sector through the cache */
void cd_cache_drop(void);

/* ---- Devices and files (file.c, cdfs.c, bu.c) --------------------------- */

/* File control block, as the kernel's table of tables describes it. */
typedef struct dev_fcb {
  uint32_t status;   /* 0 free, else the access mode */
  uint32_t port;     /* card: 00h or 10h; cdrom: disc id */
  uint32_t taddr;
  uint32_t tlen;
  uint32_t pos;
  uint32_t devflags;
  uint32_t error;
  struct dev_dcb *dcb;
  uint32_t size;
  uint32_t lba;      /* cdrom: first sector; card: first block */
  uint32_t number;
} dev_fcb;

typedef struct dev_direntry {
  char name[20];
  uint32_t attr;
  uint32_t size;
  struct dev_direntry *next;
  uint32_t sector;
  uint32_t reserved;
} dev_direntry;

/* Device control block. */
typedef struct dev_dcb {
  const char *name;
  uint32_t flags;
  uint32_t sector_size;
  const char *long_name;
  int (*init)(void);
  int (*open)(dev_fcb *f, const char *path, uint32_t mode);
  int (*inout)(dev_fcb *f, uint32_t cmd);
  int (*close)(dev_fcb *f);
  int (*ioctl)(dev_fcb *f, uint32_t cmd, uint32_t arg);
  int (*read)(dev_fcb *f, void *dst, uint32_t len);
  int (*write)(dev_fcb *f, const void *src, uint32_t len);
  int (*erase)(dev_fcb *f, const char *path);
  int (*undelete)(dev_fcb *f, const char *path);
  dev_direntry *(*firstfile)(dev_fcb *f, const char *path, dev_direntry *d);
  dev_direntry *(*nextfile)(dev_fcb *f, dev_direntry *d);
  int (*format)(dev_fcb *f);
  int (*cd)(dev_fcb *f, const char *path);
  int (*rename)(dev_fcb *f1, const char *p1, dev_fcb *f2, const char *p2);
  int (*remove)(void);
  int (*testdevice)(dev_fcb *f, const char *path);
} dev_dcb;

void dev_files_init(void); /* installs the devices and std_io once */
int dev_open(const char *name, uint32_t mode);
int dev_read(int fd, void *dst, uint32_t len);
int dev_lseek(int fd, int32_t off, int whence);
int dev_close(int fd);
uint32_t bios_b0_54(void); /* _get_errno */
extern const dev_dcb dev_cdrom_dcb;
extern const dev_dcb dev_bu_dcb;
extern const dev_dcb dev_tty_dcb;

/* File error numbers. */
enum {
  DEV_E_OK = 0x00, DEV_E_NOT_FOUND = 0x02, DEV_E_BAD_PORT = 0x06, DEV_E_BAD_FD = 0x09,
  DEV_E_GENERAL = 0x10, DEV_E_EXISTS = 0x11, DEV_E_CROSS_DEVICE = 0x12, DEV_E_NO_DEVICE = 0x13,
  DEV_E_ALIGN = 0x16, DEV_E_NO_FD = 0x18, DEV_E_NO_BLOCKS = 0x1C
};

/* ---- Memory cards (card.c) ---------------------------------------------- */

/* Synchronous sector transfer on slot 0/1; returns 1, or 0 on any error
   (no card, bad checksum, bad sector); *flag gets the card's FLAG byte. */
int card_sector_read(int slot, uint32_t sector, uint8_t *dst, uint8_t *flag);
int card_sector_write(int slot, uint32_t sector, const uint8_t *src, uint8_t *flag);
void card_init(void);
/* SIO0 exchange used by both the pads and the cards: selects port
   (0/1), sends n bytes of out (0 past out_n), stores the replies; stops
   early when the device does not acknowledge, and with pad_reply after
   the length the pad's ID byte gives. Returns bytes exchanged. */
int sio0_exchange(int port, const uint8_t *out, int out_n, uint8_t *in, int n, int pad_reply);

#endif
