/*
 * The kernel's file layer: the device table (DCBs), the 16 file control
 * blocks (FCBs, fd 0 and 1 held by std_io on "tty"), the file functions of
 * the A0 and B0 tables (open, lseek, read, write, close, ioctl, isatty,
 * getc, putc, cd, firstfile, nextfile, rename, erase, undelete, format,
 * testdevice, _get_errno, _get_error, AddDrv, DelDrv) and the "tty"
 * device. Both tables' entries for one function reach the same code.
 *
 * A file name is "device[port]:path": the device name is the lower-case
 * letters before the colon minus any trailing hex digits, which give the
 * port ("bu10:" is device "bu", port 10h). Device functions return 0 on
 * success or a file error number, which lands in the FCB's error word and
 * in the value _get_errno reports. firstfile/nextfile and the functions
 * that need a scratch FCB (erase, rename, format, cd, testdevice) use FCBs
 * of their own, so they work however many files are open.
 */
#include "bios/dev/dev.h"

#define kFcbCount 16
#define kDcbCount 10
#define kDevNameMax 16
#define kTableFcb 0x80000140u
#define kTableDcb 0x80000150u

static dev_fcb s_fcb[kFcbCount];
static dev_dcb s_dcb[kDcbCount];
static dev_fcb s_scratch[2];
static dev_fcb s_search;
static uint32_t s_errno;
static int s_ready;

/* ---- Device names ---------------------------------------------------------- */

static int is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
static uint32_t hex_value(char c) {
  if (c <= '9') return (uint32_t)(c - '0');
  return (uint32_t)((char)toupper(c) - 'A' + 10);
}

static int streq(const char *a, const char *b) {
  for (int i = 0; i < kDevNameMax; i++) {
    if (a[i] != b[i]) return 0;
    if (a[i] == 0) return 1;
  }
  return 0;
}

/* Splits "dev[port]:path"; returns the DCB or 0, with *path after the
   colon and *port the port number. */
static dev_dcb *parse(const char *name, const char **path, uint32_t *port) {
  char dev[kDevNameMax];
  int n = 0;
  if (!name) return 0;
  while (name[n] && name[n] != ':') {
    if (n >= kDevNameMax - 1) return 0;
    dev[n] = name[n];
    n++;
  }
  if (name[n] != ':') return 0;
  *path = name + n + 1;
  int end = n;
  while (end > 0 && is_hex(dev[end - 1])) end--;
  uint32_t p = 0;
  for (int i = end; i < n; i++) p = p << 4 | hex_value(dev[i]);
  dev[end] = 0;
  *port = p;
  for (int i = 0; i < kDcbCount; i++)
    if (s_dcb[i].name && streq(s_dcb[i].name, dev)) return &s_dcb[i];
  return 0;
}

static void fcb_setup(dev_fcb *f, dev_dcb *d, uint32_t port, uint32_t mode) {
  uint32_t number = f->number;
  memset(f, 0, sizeof *f);
  f->number = number;
  f->status = mode ? mode : 1;
  f->port = port;
  f->dcb = d;
  f->devflags = d->flags;
}

static dev_fcb *fd_fcb(int fd) {
  if (fd < 0 || fd >= kFcbCount || s_fcb[fd].status == 0) {
    s_errno = DEV_E_BAD_FD;
    return 0;
  }
  return &s_fcb[fd];
}

static int fail(dev_fcb *f, uint32_t err) {
  if (f) f->error = err;
  s_errno = err;
  return -1;
}

/* ---- tty ------------------------------------------------------------------ */

static int tty_open(dev_fcb *f, const char *path, uint32_t mode) {
  (void)path;
  (void)mode;
  if (f->port > 1) return DEV_E_BAD_PORT;
  return 0;
}
static int tty_close(dev_fcb *f) {
  (void)f;
  return 0;
}
static int tty_read(dev_fcb *f, void *dst, uint32_t len) {
  (void)f;
  (void)dst;
  (void)len;
  return 0; /* no console input on this machine */
}
static int tty_write(dev_fcb *f, const void *src, uint32_t len) {
  (void)f;
  const uint8_t *s = (const uint8_t *)src;
  for (uint32_t i = 0; i < len; i++) K_REG8(DEV_TTY_PORT) = s[i];
  return (int)len;
}
static int tty_ioctl(dev_fcb *f, uint32_t cmd, uint32_t arg) {
  (void)f;
  (void)cmd;
  (void)arg;
  return 0;
}

const dev_dcb dev_tty_dcb = {
    "tty", 3, 1, "CONSOLE", 0, tty_open, 0, tty_close, tty_ioctl, tty_read, tty_write,
    0, 0, 0, 0, 0, 0, 0, 0, 0};

/* ---- Device table ------------------------------------------------------- */

/* AddDrv(device_info): copies a DCB into a free slot; 1 ok, 0 full. */
int bios_b0_47(const dev_dcb *info) {
  for (int i = 0; i < kDcbCount; i++) {
    if (!s_dcb[i].name) {
      s_dcb[i] = *info;
      if (s_dcb[i].init) s_dcb[i].init();
      return 1;
    }
  }
  return 0;
}

/* DelDrv(name). */
int bios_b0_48(const char *name) {
  for (int i = 0; i < kDcbCount; i++) {
    if (s_dcb[i].name && streq(s_dcb[i].name, name)) {
      if (s_dcb[i].remove) s_dcb[i].remove();
      memset(&s_dcb[i], 0, sizeof s_dcb[i]);
      return 1;
    }
  }
  return 0;
}

static void add_once(const dev_dcb *d) {
  for (int i = 0; i < kDcbCount; i++)
    if (s_dcb[i].name && streq(s_dcb[i].name, d->name)) return;
  bios_b0_47(d);
}

/* AddCDROMDevice, AddMemCardDevice, AddDuartTtyDevice. */
void bios_a0_96(void) { add_once(&dev_cdrom_dcb); }
void bios_a0_97(void) { add_once(&dev_bu_dcb); }
void bios_a0_98(void) { add_once(&dev_tty_dcb); }

void dev_files_init(void) {
  if (s_ready) return;
  s_ready = 1;
  *(volatile uint32_t *)kTableFcb = (uint32_t)s_fcb;
  *(volatile uint32_t *)(kTableFcb + 4) = sizeof s_fcb;
  *(volatile uint32_t *)kTableDcb = (uint32_t)s_dcb;
  *(volatile uint32_t *)(kTableDcb + 4) = sizeof s_dcb;
  for (int i = 0; i < kFcbCount; i++) s_fcb[i].number = (uint32_t)i;
  bios_a0_98();
  bios_a0_96();
  bios_a0_97();
  /* std_io: fd 0 in, fd 1 out. */
  fcb_setup(&s_fcb[0], &s_dcb[0], 0, 1);
  fcb_setup(&s_fcb[1], &s_dcb[0], 0, 2);
}

/* InstallDevices(ttyflag). */
void bios_c0_12(uint32_t ttyflag) {
  (void)ttyflag;
  dev_files_init();
}

/* ---- File functions ------------------------------------------------------ */

int dev_open(const char *name, uint32_t mode) {
  dev_files_init();
  const char *path;
  uint32_t port;
  dev_dcb *d = parse(name, &path, &port);
  if (!d || !d->open) return fail(0, DEV_E_NO_DEVICE);
  int fd = -1;
  for (int i = 0; i < kFcbCount; i++) {
    if (s_fcb[i].status == 0) {
      fd = i;
      break;
    }
  }
  if (fd < 0) return fail(0, DEV_E_NO_FD);
  dev_fcb *f = &s_fcb[fd];
  fcb_setup(f, d, port, mode);
  int err = d->open(f, path, mode);
  if (err) {
    f->status = 0;
    return fail(0, (uint32_t)err);
  }
  return fd;
}

int dev_lseek(int fd, int32_t off, int whence) {
  dev_fcb *f = fd_fcb(fd);
  if (!f) return -1;
  int32_t base;
  if (whence == 0) base = 0;
  else if (whence == 1) base = (int32_t)f->pos;
  else if (whence == 2) base = (int32_t)f->size;
  else return fail(f, DEV_E_ALIGN);
  int32_t pos = base + off;
  if (pos < 0) return fail(f, DEV_E_ALIGN);
  f->pos = (uint32_t)pos;
  return pos;
}

int dev_read(int fd, void *dst, uint32_t len) {
  dev_fcb *f = fd_fcb(fd);
  if (!f) return -1;
  if (!f->dcb->read) return fail(f, DEV_E_GENERAL);
  if (len == 0) return 0;
  f->taddr = (uint32_t)dst;
  f->tlen = len;
  int r = f->dcb->read(f, dst, len);
  if (r < 0) s_errno = f->error;
  return r;
}

int dev_write(int fd, const void *src, uint32_t len) {
  dev_fcb *f = fd_fcb(fd);
  if (!f) return -1;
  if (!f->dcb->write) return 0; /* read-only device: nothing written */
  if (len == 0) return 0;
  f->taddr = (uint32_t)src;
  f->tlen = len;
  int r = f->dcb->write(f, src, len);
  if (r < 0) s_errno = f->error;
  return r;
}

int dev_close(int fd) {
  dev_fcb *f = fd_fcb(fd);
  if (!f) return -1;
  if (f->dcb->close) f->dcb->close(f);
  f->status = 0;
  return fd;
}

/* Runs a device function that takes one name on a scratch FCB; 1 ok. */
typedef int (*name_fn)(dev_fcb *f, const char *path);
static int by_name(const char *name, uint32_t which) {
  dev_files_init();
  const char *path;
  uint32_t port;
  dev_dcb *d = parse(name, &path, &port);
  if (!d) return fail(0, DEV_E_NO_DEVICE), 0;
  name_fn fn = which == 0 ? d->erase : which == 1 ? d->undelete : which == 2 ? d->cd : d->testdevice;
  dev_fcb *f = &s_scratch[0];
  fcb_setup(f, d, port, 1);
  if (which == 3 && !fn) return 1; /* testdevice: nothing to check */
  if (!fn) return fail(0, DEV_E_GENERAL), 0;
  int err = fn(f, path);
  if (err) return fail(0, (uint32_t)err), 0;
  return 1;
}

/* A0 00h..09h and B0 32h..3Bh. */
int bios_a0_00(const char *name, uint32_t mode) { return dev_open(name, mode); }
int bios_a0_01(int fd, int32_t off, int whence) { return dev_lseek(fd, off, whence); }
int bios_a0_02(int fd, void *dst, uint32_t len) { return dev_read(fd, dst, len); }
int bios_a0_03(int fd, const void *src, uint32_t len) { return dev_write(fd, src, len); }
int bios_a0_04(int fd) { return dev_close(fd); }
int bios_a0_05(int fd, uint32_t cmd, uint32_t arg) {
  dev_fcb *f = fd_fcb(fd);
  if (!f) return -1;
  if (!f->dcb->ioctl) return fail(f, DEV_E_ALIGN);
  return f->dcb->ioctl(f, cmd, arg);
}
int bios_a0_07(int fd) {
  dev_fcb *f = fd_fcb(fd);
  if (!f) return -1;
  return (int)((f->devflags >> 1) & 1u);
}
int bios_a0_08(int fd) {
  int8_t c;
  if (dev_read(fd, &c, 1) != 1) return -1;
  return c; /* sign-extended, as the original */
}
int bios_a0_09(int c, int fd) {
  uint8_t b = (uint8_t)c;
  return dev_write(fd, &b, 1);
}
int bios_b0_32(const char *name, uint32_t mode) { return bios_a0_00(name, mode); }
int bios_b0_33(int fd, int32_t off, int whence) { return bios_a0_01(fd, off, whence); }
int bios_b0_34(int fd, void *dst, uint32_t len) { return bios_a0_02(fd, dst, len); }
int bios_b0_35(int fd, const void *src, uint32_t len) { return bios_a0_03(fd, src, len); }
int bios_b0_36(int fd) { return bios_a0_04(fd); }
int bios_b0_37(int fd, uint32_t cmd, uint32_t arg) { return bios_a0_05(fd, cmd, arg); }
int bios_b0_39(int fd) { return bios_a0_07(fd); }
int bios_b0_3a(int fd) { return bios_a0_08(fd); }
int bios_b0_3b(int c, int fd) { return bios_a0_09(c, fd); }

/* cd(name). */
int bios_b0_40(const char *name) { return by_name(name, 2); }

/* format(devicename). */
int bios_b0_41(const char *name) {
  dev_files_init();
  const char *path;
  uint32_t port;
  dev_dcb *d = parse(name, &path, &port);
  if (!d) return fail(0, DEV_E_NO_DEVICE), 0;
  if (!d->format) return fail(0, DEV_E_GENERAL), 0;
  dev_fcb *f = &s_scratch[0];
  fcb_setup(f, d, port, 1);
  int err = d->format(f);
  if (err) return fail(0, (uint32_t)err), 0;
  return 1;
}

/* firstfile2(name, direntry). */
dev_direntry *bios_b0_42(const char *name, dev_direntry *d) {
  dev_files_init();
  const char *path;
  uint32_t port;
  dev_dcb *dcb = parse(name, &path, &port);
  if (!dcb || !dcb->firstfile || !d) return 0;
  fcb_setup(&s_search, dcb, port, 1);
  return dcb->firstfile(&s_search, path, d);
}

/* nextfile(direntry). */
dev_direntry *bios_b0_43(dev_direntry *d) {
  if (!s_search.dcb || !s_search.dcb->nextfile || !d) return 0;
  return s_search.dcb->nextfile(&s_search, d);
}

/* rename(old, new). */
int bios_b0_44(const char *old_name, const char *new_name) {
  dev_files_init();
  const char *p1, *p2;
  uint32_t port1, port2;
  dev_dcb *d1 = parse(old_name, &p1, &port1);
  dev_dcb *d2 = parse(new_name, &p2, &port2);
  if (!d1 || !d2) return fail(0, DEV_E_NO_DEVICE), 0;
  if (d1 != d2 || port1 != port2) return fail(0, DEV_E_CROSS_DEVICE), 0;
  if (!d1->rename) return fail(0, DEV_E_GENERAL), 0;
  fcb_setup(&s_scratch[0], d1, port1, 1);
  fcb_setup(&s_scratch[1], d2, port2, 1);
  int err = d1->rename(&s_scratch[0], p1, &s_scratch[1], p2);
  if (err) return fail(0, (uint32_t)err), 0;
  return 1;
}

/* erase(name), undelete(name). */
int bios_b0_45(const char *name) { return by_name(name, 0); }
int bios_b0_46(const char *name) { return by_name(name, 1); }

/* _get_errno(), _get_error(fd). */
uint32_t bios_b0_54(void) { return s_errno; }
int bios_b0_55(int fd) {
  if (fd < 0 || fd >= kFcbCount || s_fcb[fd].status == 0) return -1;
  return (int)s_fcb[fd].error;
}

/* testdevice(name). */
int bios_b0_59(const char *name) { return by_name(name, 3); }

/* A(6Fh): clears a card file's error word. */
void bios_a0_6f(dev_fcb *f) {
  if (f) f->error = 0;
}
