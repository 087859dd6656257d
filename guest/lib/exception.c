/*
 * Installing the guest exception handler and stepping over a faulting
 * instruction. The entry code is exception_entry.S.
 *
 * The general exception vector (0x80000080 with SR.BEV clear) has room for
 * a jump only, so four words go there: lui k0 / addiu k0 / jr k0 / nop.
 * They are built here from the entry address instead of being copied from
 * a template, so the stub is right wherever the program was linked. The
 * write goes through KSEG0, which the R3000's instruction cache sees
 * without a flush.
 */
#include "guest.h"

void guest_exception_entry(void);

enum { kVectorAddr = 0x80000080u, kStubWords = 4 };

static uint32_t s_saved[kStubWords];
static int s_installed;

void guest_install_exception_handler(void) {
  volatile uint32_t *vec = (volatile uint32_t *)kVectorAddr;
  uint32_t target = (uint32_t)&guest_exception_entry;
  /* addiu sign-extends its immediate: carry the borrow into the lui. */
  uint32_t hi = ((target + 0x8000u) >> 16) & 0xFFFFu;
  uint32_t lo = target & 0xFFFFu;
  if (!s_installed) {
    for (int i = 0; i < kStubWords; i++) s_saved[i] = vec[i];
    s_installed = 1;
  }
  vec[0] = 0x3C1A0000u | hi; /* lui   k0, hi     */
  vec[1] = 0x275A0000u | lo; /* addiu k0, k0, lo */
  vec[2] = 0x03400008u;      /* jr    k0         */
  vec[3] = 0x00000000u;      /* nop              */
}

void guest_remove_exception_handler(void) {
  volatile uint32_t *vec = (volatile uint32_t *)kVectorAddr;
  if (!s_installed) return;
  for (int i = 0; i < kStubWords; i++) vec[i] = s_saved[i];
  s_installed = 0;
}

uint32_t guest_exception_fault_pc(uint32_t cause, uint32_t epc) {
  return (cause & GUEST_CAUSE_BD) ? epc + 4u : epc;
}

uint32_t guest_exception_skip(const guest_frame *f) {
  uint32_t pc = f->epc;
  if (!(f->cause & GUEST_CAUSE_BD)) return pc + 4u;

  /* The fault sat in the delay slot of the branch at EPC: the branch has
     already executed, so skipping the slot means going where it goes. */
  uint32_t op = *(volatile const uint32_t *)pc;
  uint32_t rs = f->r[(op >> 21) & 31u];
  uint32_t rt = f->r[(op >> 16) & 31u];
  uint32_t rel = pc + 4u + ((uint32_t)(int32_t)(int16_t)(op & 0xFFFFu) << 2);
  uint32_t fall = pc + 8u;
  switch (op >> 26) {
    case 0: /* SPECIAL: JR, JALR */
      return ((op & 0x3Fu) == 8u || (op & 0x3Fu) == 9u) ? rs : fall;
    case 1: /* REGIMM: bit 16 picks BGEZ(AL) over BLTZ(AL) */
      if ((op >> 16) & 1u) return (int32_t)rs >= 0 ? rel : fall;
      return (int32_t)rs < 0 ? rel : fall;
    case 2: /* J */
    case 3: /* JAL */
      return ((pc + 4u) & 0xF0000000u) | ((op & 0x03FFFFFFu) << 2);
    case 4: return rs == rt ? rel : fall;             /* BEQ */
    case 5: return rs != rt ? rel : fall;             /* BNE */
    case 6: return (int32_t)rs <= 0 ? rel : fall;     /* BLEZ */
    case 7: return (int32_t)rs > 0 ? rel : fall;      /* BGTZ */
    default: return fall;
  }
}
