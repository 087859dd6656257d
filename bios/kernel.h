/*
 * The BIOS kernel's services for the rest of the BIOS (boot, shell, the A0
 * library and the devices in bios/dev/). Everything here is callable as a
 * plain C function; the same functions fill the A0, B0 and C0 table slots
 * named beside them.
 *
 * Kernel RAM map (fixed addresses in the first 64 KB):
 *   0x0080  exception vector (lui k0 / addiu k0 / jr k0 / nop)
 *   0x00A0, 0x00B0, 0x00C0  the A, B and C function vectors
 *   0x0100  table of tables: {base, size in bytes} pairs
 *           0x100 ExCB (4 chains), 0x108 PCB (first word: current TCB),
 *           0x110 TCBs (192 bytes each), 0x120 EvCBs (28 bytes each),
 *           0x140 FCBs, 0x150 DCBs (filled by the devices)
 *   0x0180  command line argument from SYSTEM.CNF (128 bytes)
 *   0x0200  A function table (0xC0 entries)
 *   0x0500  kernel code and data, then the BIOS's .bss
 *   0xE000  kernel memory (alloc_kernel_memory): ExCBs, EvCBs, TCBs
 */
#ifndef KESTROVA_BIOS_KERNEL_H
#define KESTROVA_BIOS_KERNEL_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Hardware registers the kernel uses ------------------------------- */

#define K_REG32(a) (*(volatile uint32_t *)(a))
#define K_REG16(a) (*(volatile uint16_t *)(a))
#define K_REG8(a) (*(volatile uint8_t *)(a))
#define K_I_STAT K_REG32(0xBF801070u)
#define K_I_MASK K_REG32(0xBF801074u)
#define K_GP0 K_REG32(0xBF801810u)
#define K_GP1 K_REG32(0xBF801814u)
/* The console port: one byte store per character (DUART channel A). */
#define K_TTY_TX K_REG8(0xBF802023u)

/* Interrupt lines (bits of I_STAT / I_MASK). */
enum {
  K_IRQ_VBLANK = 0,
  K_IRQ_GPU = 1,
  K_IRQ_CDROM = 2,
  K_IRQ_DMA = 3,
  K_IRQ_TIMER0 = 4,
  K_IRQ_TIMER1 = 5,
  K_IRQ_TIMER2 = 6,
  K_IRQ_SIO0 = 7,
  K_IRQ_SIO1 = 8,
  K_IRQ_SPU = 9,
  K_IRQ_PIO = 10,
};

/* ---- Control blocks ---------------------------------------------------- */

#define K_TOT ((volatile uint32_t *)0x80000100u)
#define K_TOT_EXCB 0
#define K_TOT_PCB 2
#define K_TOT_TCB 4
#define K_TOT_EVCB 8
#define K_TOT_FCB 16
#define K_TOT_DCB 20
#define K_CMDLINE ((char *)0x80000180u)

typedef struct KTcb {
  uint32_t status; /* 0x1000 free, 0x4000 in use */
  uint32_t mode;
  uint32_t r[32];  /* r0 and r26 unused */
  uint32_t epc;
  uint32_t hi, lo;
  uint32_t sr;     /* as seen inside the exception (before RFE) */
  uint32_t cause;
  uint32_t unused[9];
} KTcb;

typedef struct KEvcb {
  uint32_t cls;
  uint32_t status; /* 0 free, 0x1000 disabled, 0x2000 enabled, 0x4000 delivered */
  uint32_t spec;
  uint32_t mode;   /* 0x1000 call the handler, 0x2000 mark delivered */
  uint32_t (*handler)(void);
  uint32_t unused[2];
} KEvcb;

/* An element of an interrupt priority chain (SysEnqIntRP). func1 runs
   first; when it returns non-zero and func2 is set, func2 runs with that
   value as its argument. */
typedef struct KIntRP {
  struct KIntRP *next;
  uint32_t (*func2)(uint32_t);
  uint32_t (*func1)(void);
  uint32_t unused;
} KIntRP;

#define K_TCB_FREE 0x1000u
#define K_TCB_USED 0x4000u
#define K_EV_FREE 0u
#define K_EV_DISABLED 0x1000u
#define K_EV_ENABLED 0x2000u
#define K_EV_DELIVERED 0x4000u
#define K_EV_MODE_CALL 0x1000u
#define K_EV_MODE_MARK 0x2000u

/* Event classes and specs the kernel delivers. */
#define K_EVCLASS_RCNT(t) (0xF2000000u | (t)) /* t = 0..2 timers, 3 VBlank */
#define K_EVCLASS_EXCEPTION 0xF0000010u
#define K_EVSPEC_INTERRUPTED 0x0002u
#define K_EVSPEC_GENERAL 0x1000u
#define K_EVSPEC_SYSCALL 0x4000u

/* ---- Kernel services ---------------------------------------------------- */

/* Critical sections (SYSCALL 1 and 2). Enter returns 1 when interrupts
   were enabled before. */
int EnterCriticalSection(void);
void ExitCriticalSection(void);

/* Events (B(07h)..B(0Dh), B(20h)). Handles are 0xF1000000 | index. */
int DeliverEvent(uint32_t cls, uint32_t spec);
int UnDeliverEvent(uint32_t cls, uint32_t spec);
uint32_t OpenEvent(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t (*handler)(void));
int CloseEvent(uint32_t event);
int WaitEvent(uint32_t event);
int TestEvent(uint32_t event);
int EnableEvent(uint32_t event);
int DisableEvent(uint32_t event);

/* Threads (B(0Eh)..B(10h)). Handles are 0xFF000000 | index. */
uint32_t OpenTh(uint32_t pc, uint32_t sp, uint32_t gp);
int CloseTh(uint32_t handle);
int ChangeTh(uint32_t handle);

/* Interrupt priority chains (C(02h), C(03h)); prio 0..3, 0 runs first. */
void SysEnqIntRP(int prio, KIntRP *elem);
void SysDeqIntRP(int prio, KIntRP *elem);

/* Exception return and the hook run after a fully handled interrupt. */
void ReturnFromException(void) __attribute__((noreturn));
void *ResetEntryInt(void);
void HookEntryInt(void *jmpbuf);

/* Root counters (B(02h)..B(06h), C(0Ah)). */
int init_timer(uint32_t t, uint32_t reload, uint32_t flags);
uint32_t get_timer(uint32_t t);
int enable_timer_irq(uint32_t t);
int disable_timer_irq(uint32_t t);
int restart_timer(uint32_t t);
int ChangeClearRCnt(uint32_t t, uint32_t flag);
/* C(0Dh): whether the default interrupt handler acknowledges line irq. */
int SetIrqAutoAck(uint32_t irq, uint32_t flag);

/* Configuration (A(9Ch), A(9Dh)). SetConf rebuilds every control block
   and the default interrupt handlers, then calls bios_dev_kernel_reset. */
void SetConf(uint32_t num_evcb, uint32_t num_tcb, uint32_t stacktop);
void GetConf(uint32_t *num_evcb, uint32_t *num_tcb, uint32_t *stacktop);

/* Kernel memory (B(00h), B(01h)): 0xE000..0x10000, released by SetConf. */
void *alloc_kernel_memory(uint32_t size);
void free_kernel_memory(void *p);

/* Current thread's control block. */
KTcb *k_current_tcb(void);

/* ---- Console ----------------------------------------------------------- */

int putchar(int c);       /* A(3Ch): tab and line-feed expansion */
int puts(const char *s);  /* A(3Eh) */
int printf(const char *fmt, ...);
int vprintf(const char *fmt, va_list ap);
int sprintf(char *dst, const char *fmt, ...);
int vsprintf(char *dst, const char *fmt, va_list ap);
/* One raw byte to the console port. */
void k_tty_raw(int c);

/* Stops the machine after printing the error on the console (A(A1h)). */
void SystemError(int type, int code) __attribute__((noreturn));
void FlushCache(void);

/* ---- Library (A0 table) ------------------------------------------------ */

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
char *strcpy(char *dst, const char *src);
char *strncpy(char *dst, const char *src, size_t n);
char *strcat(char *dst, const char *src);
char *strncat(char *dst, const char *src, size_t n);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
int toupper(int c);
int tolower(int c);
long strtol(const char *s, char **end, int base);
unsigned long strtoul(const char *s, char **end, int base);
int atoi(const char *s);
void *malloc(size_t n);
void free(void *p);
void *calloc(size_t n, size_t size);
void *realloc(void *p, size_t n);
void InitHeap(void *base, size_t size);

/* ---- Boot hooks the devices provide (bios/dev/) ------------------------ */

/* Called once at boot after the kernel is ready (control blocks, vectors
   and default handlers in place, interrupts still off): install devices,
   open the kernel's device events, enqueue device interrupt handlers. */
void bios_dev_init(void) __attribute__((weak));
/* Called after every SetConf, which drops every event, handler chain and
   kernel allocation: reopen the events and re-enqueue the handlers. */
void bios_dev_kernel_reset(void) __attribute__((weak));
/* Boots the disc: reads SYSTEM.CNF through "cdrom:", applies TCB, EVENT and
   STACK with SetConf and LoadExecs BOOT. Returns only when that failed
   (no disc, no SYSTEM.CNF, no executable), with a non-zero code; a boot
   program that returns ends in SystemError B 38Ch. */
int bios_boot_disc(void) __attribute__((weak));

#ifdef __cplusplus
}
#endif

#endif
