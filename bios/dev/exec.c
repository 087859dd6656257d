/*
 * Program loading: LoadTest, Load, Exec and LoadExec, and the disc boot the
 * kernel calls (bios_boot_disc): SYSTEM.CNF read through "cdrom:", its
 * TCB/EVENT/STACK applied with SetConf, the BOOT program loaded and
 * entered with its argument string at 0x180 and interrupts on. A boot
 * program that returns stops the machine with SystemError B 38Ch, as on the
 * console.
 *
 * A PS-X EXE is a 2048-byte header ("PS-X EXE", entry pc, gp, text
 * address and size, bss, stack) followed by its text. The header's bytes
 * 10h..4Bh are the "headerbuf" the calls exchange; Exec keeps the caller's
 * sp, fp, gp, ra and s0 in its last 20 bytes so a program that returns
 * comes back to the caller. Text that would not land wholly in user RAM
 * (above the kernel's first 64 KB, below 2 MB) is refused.
 */
#include "bios/dev/dev.h"
#include "bios/dev/syscnf.h"

#define kHeaderBytes 2048u
#define kUserRamStart 0x00010000u
#define kRamEnd 0x00200000u
#define kArgArea 0x80000180u
#define kArgBytes 0x80u
#define kNameMax 64

typedef struct exe_hdr {
  uint32_t pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
  uint32_t saved[5];
} exe_hdr;

static uint8_t s_header[kHeaderBytes] __attribute__((aligned(4)));
static char s_boot_name[kNameMax];
static uint32_t s_boot_stack = SYSCNF_DEFAULT_STACK;
static int s_have_boot;

int bios_a0_43(exe_hdr *hdr, uint32_t param1, uint32_t param2);

/* Exec(headerbuf, param1, param2): clears the program's bss, sets its
   stack (when a base is given) and gp, calls its entry with the two
   parameters; returns 1 if the program returns. Written with noreorder, so
   no loaded register is read in the instruction after its load. */
__asm__(
    "  .text\n"
    "  .globl bios_a0_43\n"
    "  .type bios_a0_43, @function\n"
    "  .set push\n"
    "  .set noreorder\n"
    "bios_a0_43:\n"
    "  sw $sp, 0x28($a0)\n"
    "  sw $fp, 0x2C($a0)\n"
    "  sw $gp, 0x30($a0)\n"
    "  sw $ra, 0x34($a0)\n"
    "  sw $s0, 0x38($a0)\n"
    "  move $s0, $a0\n"
    "  lw $t0, 0x18($s0)\n"      /* bss address */
    "  lw $t1, 0x1C($s0)\n"      /* bss size */
    "  nop\n"                     /* load delay: t1 not yet loaded */
    "1:\n"
    "  blez $t1, 2f\n"
    "  nop\n"
    "  sw $zero, 0($t0)\n"
    "  addiu $t0, $t0, 4\n"
    "  b 1b\n"
    "  addiu $t1, $t1, -4\n"
    "2:\n"
    "  lw $t0, 0x20($s0)\n"      /* stack base */
    "  lw $t1, 0x24($s0)\n"      /* stack offset */
    "  beqz $t0, 3f\n"
    "  nop\n"
    "  addu $sp, $t0, $t1\n"
    "  move $fp, $sp\n"
    "3:\n"
    "  lw $gp, 0x04($s0)\n"
    "  lw $t0, 0x00($s0)\n"
    "  move $a0, $a1\n"
    "  jalr $t0\n"
    "  move $a1, $a2\n"
    "  move $a0, $s0\n"
    "  lw $sp, 0x28($a0)\n"
    "  lw $fp, 0x2C($a0)\n"
    "  lw $gp, 0x30($a0)\n"
    "  lw $ra, 0x34($a0)\n"
    "  lw $s0, 0x38($a0)\n"
    "  jr $ra\n"
    "  li $v0, 1\n"
    "  .set pop\n"
    "  .size bios_a0_43, . - bios_a0_43\n");

static int fits_ram(uint32_t addr, uint32_t size) {
  uint32_t phys = addr & 0x1FFFFFFFu;
  return phys >= kUserRamStart && phys < kRamEnd && size <= kRamEnd - phys;
}

/* Opens name, reads its header into hdr; with body also its text. Returns
   1 on success. */
static int load(const char *name, exe_hdr *hdr, int body) {
  int fd = dev_open(name, 1);
  if (fd < 0) return 0;
  int ok = dev_read(fd, s_header, kHeaderBytes) == (int)kHeaderBytes;
  static const char kMagic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
  for (int i = 0; ok && i < 8; i++) ok = s_header[i] == (uint8_t)kMagic[i];
  if (ok) {
    memcpy(hdr, s_header + 0x10, 0x3C);
    /* Exec clears the bss a word at a time. */
    ok = fits_ram(hdr->t_addr, hdr->t_size) &&
         (hdr->b_size == 0 || (fits_ram(hdr->b_addr, hdr->b_size) && (hdr->b_addr & 3u) == 0));
  }
  if (ok && body && hdr->t_size) ok = dev_read(fd, (void *)hdr->t_addr, hdr->t_size) == (int)hdr->t_size;
  dev_close(fd);
  if (ok && body) FlushCache();
  return ok;
}

/* LoadTest(filename, headerbuf): the header only; returns the entry or 0. */
uint32_t bios_a0_41(const char *name, exe_hdr *hdr) { return load(name, hdr, 0) ? hdr->pc0 : 0; }

/* Load(filename, headerbuf): header and text; 1 ok, 0 failed. */
int bios_a0_42(const char *name, exe_hdr *hdr) { return load(name, hdr, 1); }

/* The name as LoadExec takes it: the device part as given, the rest in
   upper case, ";1" added when no version is given. */
static void exec_name(const char *src, char *dst) {
  uint32_t n = 0;
  int colon = 0, version = 0;
  for (const char *p = src; *p; p++)
    if (*p == ':') colon = 1;
  int after = !colon;
  for (uint32_t i = 0; src[i] && n + 3 < kNameMax; i++) {
    char c = src[i];
    if (after) {
      c = (char)toupper(c);
      if (c == ';') version = 1;
    }
    if (c == ':') after = 1;
    dst[n++] = c;
  }
  if (!version) {
    dst[n++] = ';';
    dst[n++] = '1';
  }
  dst[n] = 0;
}

/* (Inlined into LoadExec, with the header out of the stack: the program
   may run its stack over these frames, and after it returns nothing may be
   read from them.) */
static inline __attribute__((always_inline)) void run(const char *name, uint32_t stackbase,
                                                      uint32_t stackoffset) {
  static exe_hdr hdr;
  ExitCriticalSection();
  if (!load(name, &hdr, 1)) return;
  hdr.s_addr = stackbase;
  hdr.s_size = stackoffset;
  bios_a0_43(&hdr, 1, 0);
}

/* LoadExec(filename, stackbase, stackoffset): runs the program; when it
   returns or cannot be loaded, the boot program runs again; when that
   returns too, the machine stops here. */
void bios_a0_51(const char *name, uint32_t stackbase, uint32_t stackoffset) {
  static char fixed[kNameMax];
  exec_name(name, fixed);
  run(fixed, stackbase, stackoffset);
  if (s_have_boot) run(s_boot_name, s_boot_stack, 0);
  for (;;) {
  }
}

int bios_boot_disc(void) {
  bios_a0_54();
  syscnf cnf;
  int fd = dev_open("cdrom:\\SYSTEM.CNF;1", 1);
  int n = 0;
  if (fd >= 0) {
    n = dev_read(fd, s_header, sizeof s_header); /* the header buffer is free until the load */
    dev_close(fd);
    if (n < 0) n = 0;
  } else if (bios_b0_54() != DEV_E_NOT_FOUND) {
    return -1; /* no disc, or it cannot be read */
  }
  syscnf_parse((const char *)s_header, (uint32_t)n, &cnf);
  SetConf(cnf.event, cnf.tcb, cnf.stack); /* relinks the handlers through bios_dev_kernel_reset */
  volatile char *arg = (volatile char *)kArgArea;
  int end = 0;
  for (uint32_t i = 0; i < kArgBytes; i++) {
    if (i + 1 == kArgBytes || cnf.arg[i] == 0) end = 1;
    arg[i] = end ? 0 : cnf.arg[i];
  }
  exec_name(cnf.boot, s_boot_name);
  s_boot_stack = cnf.stack;
  s_have_boot = 1;
  /* The boot program is loaded and started with interrupts on, as
     LoadExec starts one: programs that only call PAD_init2 or open a VBlank
     event and then wait rely on the kernel's VBlank handler running. A
     program that wants them off turns them off itself. */
  ExitCriticalSection();
  /* Not on this stack: the boot program's stack starts at the same top
     and runs over these frames, and Exec keeps its way back in here. */
  static exe_hdr hdr;
  if (!load(s_boot_name, &hdr, 1)) {
    EnterCriticalSection(); /* back to the shell's "no disc" screen, which polls */
    return -2;
  }
  hdr.s_addr = cnf.stack;
  hdr.s_size = 0;
  bios_a0_43(&hdr, 1, 0);
  /* The boot program returned: the console stops with this error. */
  SystemError('B', 0x38C);
}
