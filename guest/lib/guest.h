/*
 * Freestanding support layer for the bare-metal guest programs that the
 * tests run on the R3000: register access, the few C library routines that
 * gcc expects, console output, a test-result reporter and an exception hook.
 *
 * Console convention (host runners rely on it):
 *   - every character is one byte store to the DUART Tx holding register A,
 *     physical 0x1F802023 (written through KSEG1, 0xBF802023);
 *   - lines end with '\n';
 *   - each check prints "PASS <name>" or "FAIL <name> <detail>";
 *   - the program ends with "DONE pass=<n> fail=<m>" and then spins in a
 *     closed loop, so a runner stops as soon as it sees the DONE line.
 * crt0 prints the DONE line itself when main() returns (a non-zero result
 * counts as one more failure, "FAIL main returned=0x...").
 *
 * Nothing here calls the BIOS: programs run the same with or without a
 * kernel in RAM.
 */
#ifndef KESTROVA_GUEST_H
#define KESTROVA_GUEST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Device register access ------------------------------------------- */

/* Every access is exactly one load or store of the named width: the
   volatile cast keeps gcc from merging, splitting or dropping them. */
static inline void guest_write8(uint32_t addr, uint8_t v) { *(volatile uint8_t *)addr = v; }
static inline void guest_write16(uint32_t addr, uint16_t v) { *(volatile uint16_t *)addr = v; }
static inline void guest_write32(uint32_t addr, uint32_t v) { *(volatile uint32_t *)addr = v; }
static inline uint8_t guest_read8(uint32_t addr) { return *(volatile uint8_t *)addr; }
static inline uint16_t guest_read16(uint32_t addr) { return *(volatile uint16_t *)addr; }
static inline uint32_t guest_read32(uint32_t addr) { return *(volatile uint32_t *)addr; }

/* ---- Coprocessor 0 ---------------------------------------------------- */

/* MFC0 has a load delay on the R3000: the nop keeps the result from being
   used by the very next instruction. */
#define GUEST_COP0_READ(reg)                                                \
  ({ uint32_t v__; __asm__ volatile("mfc0 %0, $" #reg "\n\tnop" : "=r"(v__)); v__; })
#define GUEST_COP0_WRITE(reg, v)                                            \
  __asm__ volatile("mtc0 %0, $" #reg "\n\tnop" : : "r"((uint32_t)(v)) : "memory")

static inline uint32_t guest_cop0_sr(void) { return GUEST_COP0_READ(12); }
static inline void guest_cop0_set_sr(uint32_t v) { GUEST_COP0_WRITE(12, v); }
static inline uint32_t guest_cop0_cause(void) { return GUEST_COP0_READ(13); }
static inline uint32_t guest_cop0_epc(void) { return GUEST_COP0_READ(14); }

/* ---- C library routines gcc may call ---------------------------------- */

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);

/* ---- Console ---------------------------------------------------------- */

#define GUEST_TTY_ADDR 0xBF802023u

void guest_putc(char c);
void guest_puts(const char *s);          /* no newline added */
void guest_print_hex(uint32_t v);        /* "0x" and eight upper-case digits */
void guest_print_udec(uint32_t v);
void guest_print_dec(int32_t v);

/* ---- Test reporter ---------------------------------------------------- */

void guest_pass(const char *name);
void guest_fail(const char *name, const char *detail);
/* Prints PASS or FAIL (with "got=0x... want=0x...") and returns 1 on pass. */
int guest_check_eq(const char *name, uint32_t got, uint32_t want);
/* Prints PASS when ok is non-zero, else FAIL; returns ok != 0. */
int guest_check(const char *name, int ok);
/* Counts one failure and prints "FAIL <name>" without ending the line, so
   a check can print its own detail (starting with a space) and '\n'. */
void guest_fail_begin(const char *name);
uint32_t guest_pass_count(void);
uint32_t guest_fail_count(void);
/* Prints "DONE pass=<n> fail=<m>" and spins forever. */
void guest_done(void) __attribute__((noreturn));
/* Called by crt0 with main's result. */
void guest_exit(int code) __attribute__((noreturn));

#define check_eq guest_check_eq
#define check guest_check

/* ---- Exceptions ------------------------------------------------------- */

/* CAUSE fields. */
#define GUEST_CAUSE_BD 0x80000000u
#define GUEST_CAUSE_EXCCODE(c) (((c) >> 2) & 0x1Fu)
enum {
  GUEST_EXC_INT = 0, GUEST_EXC_ADEL = 4, GUEST_EXC_ADES = 5, GUEST_EXC_IBE = 6,
  GUEST_EXC_DBE = 7, GUEST_EXC_SYS = 8, GUEST_EXC_BP = 9, GUEST_EXC_RI = 10,
  GUEST_EXC_CPU = 11, GUEST_EXC_OV = 12
};

/* The interrupted context. r[0] is 0; r[26] and r[27] (k0, k1) are not
   saved, the entry code needs them. The handler may change any r[] entry,
   hi or lo: the new values are what the interrupted code resumes with. */
typedef struct guest_frame {
  uint32_t r[32];
  uint32_t hi, lo;
  uint32_t epc, cause, sr, badvaddr;
} guest_frame;

/* Written by the program that installs the handler. Runs with interrupts
   off on a private 2 KB stack; returns the address to resume at (epc to
   retry or, for interrupts, to continue; guest_exception_skip() to step
   over the faulting instruction). The frame is one static area: an
   exception inside this function is not supported. */
uint32_t guest_exception(uint32_t cause, uint32_t epc, guest_frame *frame);

/* Writes a four-word jump to the entry code at the general exception
   vector 0x80000080 (SR.BEV must be 0, as every loader leaves it), keeping
   the previous words for guest_remove_exception_handler(). */
void guest_install_exception_handler(void);
void guest_remove_exception_handler(void);

/* Address of the instruction that raised the exception: EPC, or EPC + 4
   when CAUSE.BD says it sat in the delay slot of the branch at EPC. */
uint32_t guest_exception_fault_pc(uint32_t cause, uint32_t epc);
/* Resume address that steps over the faulting instruction. For a delay
   slot this is where the branch at EPC goes, worked out from the saved
   registers (taken target, or EPC + 8 when not taken). */
uint32_t guest_exception_skip(const guest_frame *frame);

#ifdef __cplusplus
}
#endif

#endif
