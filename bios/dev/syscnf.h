/*
 * SYSTEM.CNF, the boot file of a disc: lines "KEY = VALUE" with BOOT (the
 * program to run, optionally followed by an argument string), TCB and
 * EVENT (numbers of thread and event control blocks) and STACK (initial
 * stack top), the numbers in hex. Unknown keys and malformed lines are
 * skipped; every value is cut to its field.
 *
 * Pure logic, shared by the ROM and the host unit tests.
 */
#ifndef BIOS_DEV_SYSCNF_H
#define BIOS_DEV_SYSCNF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYSCNF_BOOT_MAX 64
#define SYSCNF_ARG_MAX 128

typedef struct syscnf {
  char boot[SYSCNF_BOOT_MAX];
  char arg[SYSCNF_ARG_MAX];
  uint32_t tcb, event, stack;
  int has_boot;
} syscnf;

#define SYSCNF_DEFAULT_BOOT "cdrom:PSX.EXE;1"
#define SYSCNF_DEFAULT_TCB 4u
#define SYSCNF_DEFAULT_EVENT 0x10u
#define SYSCNF_DEFAULT_STACK 0x801FFF00u

/* Parses len bytes of text (need not be 0-terminated); fields not given
   keep the defaults above. */
void syscnf_parse(const char *text, uint32_t len, syscnf *out);

#ifdef __cplusplus
}
#endif

#endif
