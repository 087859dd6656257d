/*
 * CD-ROM drive driver: the kernel's CD interrupt handler (priority chain 0),
 * the asynchronous calls built on it (CdAsyncSeekL, CdAsyncReadSector,
 * CdAsyncGetStatus, CdAsyncSetMode, with completion delivered as events of
 * class F0000003h: 20h done, 10h sectors transferred, 80h data end, 8000h
 * error) and the synchronous reads the file functions use.
 *
 * One operation runs at a time: a short list of commands, each waiting for
 * its INT3 (and INT2 when the command has a second response), optionally
 * followed by a data phase in which every INT1 moves one sector to RAM
 * (DMA channel 3 when the destination is word-aligned main RAM, else byte
 * reads).
 * The data phase ends with a Pause. The same service routine runs from the
 * interrupt chain and from the synchronous waits, which poll it with
 * interrupts off so the two never race; a synchronous wait therefore also
 * works inside a critical section. Every wait has a bound: a drive that
 * stops answering ends the operation as an error.
 *
 * When no operation runs, the handler only acknowledges the interrupt
 * controller's line and leaves the drive's flags to a program that drives
 * the ports itself.
 *
 * Like the console's kernel, the driver keeps five events of class
 * F0000003h open and enabled (specs 10h, 20h, 40h, 80h and 8000h): they
 * take the first five event blocks after the boot and after every SetConf,
 * so a program's own events start at F1000005h and the default sixteen
 * blocks leave it eleven.
 */
#include "bios/dev/dev.h"
#include "bios/dev/iso9660.h"

#define CD_INDEX 0xBF801800u
#define CD_1 0xBF801801u
#define CD_2 0xBF801802u
#define CD_3 0xBF801803u
#define DMA3_MADR 0xBF8010B0u
#define DMA3_BCR 0xBF8010B4u
#define DMA3_CHCR 0xBF8010B8u

#define kIrqCdrom 2
#define kCdClass 0xF0000003u
#define kModeDouble 0x80u
#define kReadTries 3
/* Service polls before an operation is given up: a seek across the disc
   plus a sector at single speed stays far below this. */
#define kWaitPolls 3000000u
#define kStepsMax 4

enum { OP_NONE = 0, OP_RUN = 1 };
enum { PH_ACK = 0, PH_COMPLETE = 1, PH_DATA = 2, PH_PAUSE_ACK = 3, PH_PAUSE_DONE = 4 };

typedef struct cd_step {
  uint8_t cmd, nparam, second, pad;
  uint8_t param[4];
} cd_step;

static volatile struct {
  int op;
  int phase;
  int result; /* 1 ok, -1 error, 0 running */
  cd_step steps[kStepsMax];
  int nsteps, step;
  int data;   /* the last step starts a data phase */
  uint8_t *dst;
  uint32_t left, bytes, done_sectors;
  uint8_t *stat_dst;
  uint8_t stat;
} s_cd;

static uint8_t s_int5[2];
static uint8_t s_resp[16];
static uint32_t s_nresp;
static uint32_t s_mode = kModeDouble;
static dev_intrp s_cd_elem;
static int s_cd_ready;

static uint8_t s_cache[ISO_SECTOR_BYTES] __attribute__((aligned(4)));
static uint32_t s_cache_lba = 0xFFFFFFFFu;

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) * 16 + v % 10); }

static void deliver(uint32_t spec) { DeliverEvent(kCdClass, spec); }

static uint32_t hintsts(void) {
  K_REG8(CD_INDEX) = 1;
  return K_REG8(CD_3) & 7u;
}

static void ack_drive(void) {
  K_REG8(CD_INDEX) = 1;
  K_REG8(CD_3) = 0x1F;
}

static void read_response(void) {
  K_REG8(CD_INDEX) = 0;
  s_nresp = 0;
  while ((K_REG8(CD_INDEX) & 0x20u) && s_nresp < sizeof s_resp) s_resp[s_nresp++] = K_REG8(CD_1);
}

static void send(const volatile cd_step *st) {
  for (uint32_t i = 0; i < 100000u && (K_REG8(CD_INDEX) & 0x80u); i++) {
  }
  K_REG8(CD_INDEX) = 0;
  for (uint32_t i = 0; i < st->nparam; i++) K_REG8(CD_2) = st->param[i];
  K_REG8(CD_1) = st->cmd;
}

static void finish(int result, uint32_t spec) {
  s_cd.result = result;
  s_cd.op = OP_NONE;
  deliver(spec);
}

static void start_pause(void) {
  static const cd_step kPause = {0x09, 0, 1, 0, {0, 0, 0, 0}};
  s_cd.phase = PH_PAUSE_ACK;
  send(&kPause);
}

/* Moves the sector the drive announced with INT1 to s_cd.dst. */
static void take_sector(void) {
  K_REG8(CD_INDEX) = 0;
  K_REG8(CD_3) = 0x80; /* BFRD: want data */
  uint32_t words = s_cd.bytes / 4u;
  uint8_t *dst = s_cd.dst;
  /* DMA reaches main RAM only (not the scratchpad, whose address would
     wrap onto the kernel's first bytes) and moves whole words. */
  if (((uint32_t)dst & 3u) == 0 && ((uint32_t)dst & 0x1FFFFFFFu) < 0x00200000u) {
    K_REG32(DEV_DPCR) = K_REG32(DEV_DPCR) | 0x8000u;
    K_REG32(DMA3_MADR) = (uint32_t)dst & 0x1FFFFCu;
    K_REG32(DMA3_BCR) = 0x00010000u | words;
    K_REG32(DMA3_CHCR) = 0x11000000u;
    for (uint32_t i = 0; i < 200000u && (K_REG32(DMA3_CHCR) & 0x01000000u); i++) {
    }
  } else {
    for (uint32_t i = 0; i < s_cd.bytes; i++) dst[i] = K_REG8(CD_2);
  }
  K_REG8(CD_INDEX) = 0;
  K_REG8(CD_3) = 0x00;
  s_cd.dst = dst + s_cd.bytes;
  s_cd.done_sectors++;
}

static void next_step(void) {
  s_cd.step++;
  if (s_cd.step < s_cd.nsteps) {
    s_cd.phase = PH_ACK;
    send(&s_cd.steps[s_cd.step]);
  } else if (s_cd.data) {
    s_cd.phase = PH_DATA;
  } else {
    if (s_cd.stat_dst) *s_cd.stat_dst = s_cd.stat;
    finish(1, 0x20);
  }
}

/* Handles one pending drive interrupt; 0 when none was pending. */
static int service_one(void) {
  uint32_t t = hintsts();
  if (t == 0) return 0;
  t = hintsts(); /* the flags can be read unstable once; read them again */
  read_response();
  if (t == 1 && s_cd.op != OP_NONE && s_cd.phase == PH_DATA) {
    take_sector(); /* BFRD comes before the acknowledge */
    ack_drive();
    if (--s_cd.left == 0) {
      deliver(0x10);
      start_pause();
    }
    return 1;
  }
  ack_drive();
  if (s_cd.op == OP_NONE) return 1; /* stray: nothing of ours runs */
  switch (t) {
  case 5:
    s_int5[0] = s_nresp > 0 ? s_resp[0] : 0;
    s_int5[1] = s_nresp > 1 ? s_resp[1] : 0;
    finish(-1, 0x8000);
    break;
  case 4:
    finish(-1, 0x80);
    break;
  case 3:
    if (s_nresp) s_cd.stat = s_resp[0];
    if (s_cd.phase == PH_ACK) {
      if (s_cd.steps[s_cd.step].second) s_cd.phase = PH_COMPLETE;
      else next_step();
    } else if (s_cd.phase == PH_PAUSE_ACK) {
      s_cd.phase = PH_PAUSE_DONE;
    }
    break;
  case 2:
    if (s_cd.phase == PH_COMPLETE) next_step();
    else if (s_cd.phase == PH_PAUSE_DONE) finish(1, 0x20);
    break;
  default:
    break; /* INT1 of sectors still arriving while the pause is pending */
  }
  return 1;
}

static void service(void) {
  for (int i = 0; i < 8 && service_one(); i++) {
  }
}

/* Chain element: runs for every exception the kernel passes down. */
static uint32_t cd_irq(void) {
  if (!(K_REG32(DEV_I_STAT) & K_REG32(DEV_I_MASK) & (1u << kIrqCdrom))) return 0;
  dev_irq_ack(kIrqCdrom); /* before the drive, so a new edge is not lost */
  if (s_cd.op != OP_NONE) service();
  return 0;
}

static void cd_relink(void) {
  s_cd_elem.func1 = cd_irq;
  s_cd_elem.func2 = 0;
  dev_chain_add(0, &s_cd_elem);
}

static int s_cd_events_open;

static void open_cd_events(void) {
  static const uint16_t kSpecs[5] = {0x10, 0x20, 0x40, 0x80, 0x8000};
  if (s_cd_events_open) return;
  s_cd_events_open = 1;
  for (int i = 0; i < 5; i++) {
    uint32_t ev = OpenEvent(kCdClass, kSpecs[i], K_EV_MODE_MARK, 0);
    if (ev != 0xFFFFFFFFu) EnableEvent(ev);
  }
}

void cd_kernel_reset(void) {
  s_cd_events_open = 0; /* SetConf dropped every event */
  cd_relink();
  open_cd_events();
}

void cd_init(void) {
  cd_relink();
  open_cd_events();
  if (!s_cd_ready) {
    s_cd_ready = 1;
    K_REG8(CD_INDEX) = 1;
    K_REG8(CD_2) = 0x1F; /* HINTMSK: all drive interrupts */
    ack_drive();
    K_REG8(CD_INDEX) = 0;
    K_REG8(CD_3) = 0x00;
  }
  K_REG32(DEV_I_MASK) = K_REG32(DEV_I_MASK) | (1u << kIrqCdrom);
}

/* Starts an operation of n steps; 0 when one is still running. */
static int start(const cd_step *steps, int n, int data, void *dst, uint32_t count, uint32_t bytes, uint8_t *stat_dst) {
  uint32_t sr = dev_irq_off();
  if (s_cd.op != OP_NONE) {
    dev_irq_restore(sr);
    return 0;
  }
  /* A flag left by a program that drove the drive itself would be taken
     for our first answer. */
  for (int i = 0; i < 4 && hintsts(); i++) {
    read_response();
    ack_drive();
  }
  for (int i = 0; i < n; i++) s_cd.steps[i] = steps[i];
  s_cd.nsteps = n;
  s_cd.step = 0;
  s_cd.data = data;
  s_cd.dst = (uint8_t *)dst;
  s_cd.left = count;
  s_cd.bytes = bytes;
  s_cd.done_sectors = 0;
  s_cd.stat_dst = stat_dst;
  s_cd.result = 0;
  s_cd.phase = PH_ACK;
  s_cd.op = OP_RUN;
  send(&s_cd.steps[0]);
  dev_irq_restore(sr);
  return 1;
}

/* Waits for the running operation; 1 ok, 0 error or timeout. */
static int wait_done(void) {
  for (uint32_t i = 0; i < kWaitPolls; i++) {
    uint32_t sr = dev_irq_off();
    if (s_cd.op != OP_NONE) {
      dev_irq_ack(kIrqCdrom);
      service();
    }
    int op = s_cd.op;
    dev_irq_restore(sr);
    if (op == OP_NONE) return s_cd.result > 0;
  }
  uint32_t sr = dev_irq_off();
  s_cd.op = OP_NONE;
  s_cd.result = -1;
  dev_irq_restore(sr);
  /* Stop whatever the drive still does, without waiting for it. */
  ack_drive();
  static const cd_step kPause = {0x09, 0, 1, 0, {0, 0, 0, 0}};
  send(&kPause);
  return 0;
}

static uint32_t sector_bytes(uint32_t mode) {
  if (mode & 0x10u) return 0x918;
  if (mode & 0x20u) return 0x924;
  return 0x800;
}

static void setloc_step(cd_step *st, const uint8_t *msf) {
  st->cmd = 0x02;
  st->nparam = 3;
  st->second = 0;
  for (int i = 0; i < 3; i++) st->param[i] = msf[i];
}

static void lba_to_msf(uint32_t lba, uint8_t *msf) {
  uint32_t a = lba + 150;
  msf[0] = bcd(a / 4500);
  msf[1] = bcd((a / 75) % 60);
  msf[2] = bcd(a % 75);
}

/* One try of a synchronous read of 2048-byte sectors. */
static int read_once(uint32_t lba, uint32_t count, void *dst) {
  cd_step st[3];
  st[0].cmd = 0x0E;
  st[0].nparam = 1;
  st[0].second = 0;
  st[0].param[0] = kModeDouble;
  uint8_t msf[3];
  lba_to_msf(lba, msf);
  setloc_step(&st[1], msf);
  st[2].cmd = 0x06;
  st[2].nparam = 0;
  st[2].second = 0;
  if (!start(st, 3, 1, dst, count, ISO_SECTOR_BYTES, 0)) return 0;
  s_mode = kModeDouble;
  return wait_done();
}

int cd_read(uint32_t lba, uint32_t count, void *dst) {
  if (count == 0) return 1;
  if (!s_cd_ready) cd_init();
  for (int t = 0; t < kReadTries; t++) {
    if (read_once(lba, count, dst)) return 1;
  }
  return 0;
}

int cd_read_sector_cached(uint32_t lba, uint8_t **out) {
  if (s_cache_lba != lba) {
    s_cache_lba = 0xFFFFFFFFu;
    if (!cd_read(lba, 1, s_cache)) return 0;
    s_cache_lba = lba;
  }
  *out = s_cache;
  return 1;
}

void cd_cache_drop(void) { s_cache_lba = 0xFFFFFFFFu; }

/* ---- Table slots ---------------------------------------------------------- */

/* _96_init (and its second slot): the handler and the devices. */
void bios_a0_54(void) {
  cd_init();
  dev_files_init();
}
void bios_a0_71(void) { bios_a0_54(); }

/* _96_remove: unlinks the handler (the chain code here removes any
   element, not only the first). */
void bios_a0_56(void) {
  dev_chain_remove(0, &s_cd_elem);
  K_REG32(DEV_I_MASK) = K_REG32(DEV_I_MASK) & ~(1u << kIrqCdrom);
}
void bios_a0_72(void) { bios_a0_56(); }

/* EnqueueCdIntr / DequeueCdIntr. */
void bios_a0_a2(void) { dev_chain_add(0, &s_cd_elem); }
void bios_a0_a3(void) { dev_chain_remove(0, &s_cd_elem); }

/* CdAsyncSeekL(src): Setloc and SeekL; src is MM,SS,FF in BCD. */
int bios_a0_78(const uint8_t *src) {
  if (!s_cd_ready) cd_init();
  cd_step st[2];
  setloc_step(&st[0], src);
  st[1].cmd = 0x15;
  st[1].nparam = 0;
  st[1].second = 1;
  return start(st, 2, 0, 0, 0, 0, 0);
}

/* CdAsyncGetStatus(dst). */
int bios_a0_7c(uint8_t *dst) {
  if (!s_cd_ready) cd_init();
  cd_step st = {0x01, 0, 0, 0, {0, 0, 0, 0}};
  return start(&st, 1, 0, 0, 0, 0, dst);
}

/* CdAsyncReadSector(count, dst, mode): Setmode then ReadN (ReadS when
   mode bit 8 is set) from the last seek position. */
int bios_a0_7e(uint32_t count, void *dst, uint32_t mode) {
  if (!s_cd_ready) cd_init();
  if (count == 0) return 0;
  cd_step st[2];
  st[0].cmd = 0x0E;
  st[0].nparam = 1;
  st[0].second = 0;
  st[0].param[0] = (uint8_t)mode;
  st[1].cmd = (mode & 0x100u) ? 0x1B : 0x06;
  st[1].nparam = 0;
  st[1].second = 0;
  s_mode = mode & 0xFFu;
  cd_cache_drop();
  return start(st, 2, 1, dst, count, sector_bytes(mode), 0);
}

/* CdAsyncSetMode(mode). */
int bios_a0_81(uint32_t mode) {
  if (!s_cd_ready) cd_init();
  cd_step st = {0x0E, 1, 0, 0, {(uint8_t)mode, 0, 0, 0}};
  s_mode = mode & 0xFFu;
  return start(&st, 1, 0, 0, 0, 0, 0);
}

/* CdromGetInt5errCode(dst1, dst2). */
void bios_a0_94(uint8_t *dst1, uint8_t *dst2) {
  if (dst1) *dst1 = s_int5[0];
  if (dst2) *dst2 = s_int5[1];
}

/* CdInitSubFunc. */
void bios_a0_95(void) { cd_init(); }

/* CdReadSector(count, sector, buffer). */
int bios_a0_a5(int count, uint32_t sector, void *buffer) {
  if (count <= 0) return -1;
  cd_cache_drop();
  return cd_read(sector, (uint32_t)count, buffer) ? count : -1;
}

/* CdGetStatus(). */
int bios_a0_a6(void) {
  uint8_t st = 0;
  if (!bios_a0_7c(&st)) return -1;
  return wait_done() ? st : -1;
}
