/*
 * Calls into the kernel's function tables the way SDK libraries make them:
 * jump to 0xA0, 0xB0 or 0xC0 with the function number in t1 and the
 * arguments in a0..a3 (and on the stack past four), the kernel's return
 * value in v0.
 *
 *   GUEST_BIOS_FN(b0, 32, int, bios_open, (const char *name, uint32_t mode))
 *
 * defines bios_open() as a three-instruction stub for B(32h). The table is
 * written as a0/b0/c0 and the number as two hex digits.
 */
#ifndef KESTROVA_GUEST_BIOSCALL_H
#define KESTROVA_GUEST_BIOSCALL_H

#include <stdint.h>

#ifndef GUEST_BIOS_FN
#define GUEST_BIOS_FN(table, num, ret, name, params)                                     \
  ret name params;                                                                       \
  __asm__(".text\n.globl " #name "\n.type " #name ", @function\n.set push\n.set noreorder\n" #name \
          ":\n  li $t2, 0x" #table "\n  jr $t2\n  li $t1, 0x" #num "\n.set pop\n")
#endif

/* An interrupt handler entry of the kernel's priority chains (SysEnqIntRP). */
typedef struct IntRP {
  struct IntRP *next;
  uint32_t (*func2)(uint32_t);
  uint32_t (*func1)(void);
  uint32_t unused;
} IntRP;

#endif
