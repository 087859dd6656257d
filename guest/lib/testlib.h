/*
 * Test helpers for guest programs that exercise one device: named device
 * registers, interrupt polling with a bound, GPU command ports, the root
 * counters and checks over memory blocks. Part of the guest support
 * library, so any program built with kestrova_guest_program() can use them
 * by including this header; nothing here runs unless called.
 *
 * Waiting helpers never spin forever: each takes a bound on polls and
 * reports whether the condition came true, so a device that never answers
 * shows up as a FAIL line instead of a hung program.
 */
#ifndef KESTROVA_GUEST_TESTLIB_H
#define KESTROVA_GUEST_TESTLIB_H

#include "guest/lib/guest.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Device registers (KSEG1, uncached) -------------------------------- */

#define GUEST_I_STAT 0xBF801070u
#define GUEST_I_MASK 0xBF801074u
#define GUEST_GPU_GP0 0xBF801810u   /* write: GP0 command/data; read: GPUREAD */
#define GUEST_GPU_GP1 0xBF801814u   /* write: GP1 command; read: GPUSTAT */
#define GUEST_TIMER_BASE 0xBF801100u /* counter n at +0x10 * n: value, mode, target */

/* Interrupt line numbers of I_STAT / I_MASK. */
enum {
  GUEST_IRQ_VBLANK = 0, GUEST_IRQ_GPU = 1, GUEST_IRQ_CDROM = 2, GUEST_IRQ_DMA = 3,
  GUEST_IRQ_TIMER0 = 4, GUEST_IRQ_TIMER1 = 5, GUEST_IRQ_TIMER2 = 6, GUEST_IRQ_SIO = 7,
  GUEST_IRQ_SIO1 = 8, GUEST_IRQ_SPU = 9, GUEST_IRQ_LIGHTPEN = 10
};

/* GPUSTAT bits a program polls before feeding commands. */
#define GUEST_GPUSTAT_READY_CMD (1u << 26)
#define GUEST_GPUSTAT_READY_VRAM_SEND (1u << 27)
#define GUEST_GPUSTAT_READY_DMA (1u << 28)

/* ---- Interrupt controller ---------------------------------------------- */

/* Clears the I_STAT bits set in mask (I_STAT is acknowledged by writing 0
   to a bit; bits written as 1 stay). */
void guest_irq_ack(uint32_t mask);
/* Polls I_STAT until line irq is set, at most max_polls reads. Returns 1
   when it was seen (the bit is left set), else 0. */
int guest_irq_wait(int irq, uint32_t max_polls);
/* Turns interrupts off in SR (IEc) and returns the old SR for
   guest_irq_restore(). */
uint32_t guest_irq_disable(void);
void guest_irq_restore(uint32_t sr);

/* ---- GPU ---------------------------------------------------------------- */

static inline uint32_t guest_gpu_stat(void) { return guest_read32(GUEST_GPU_GP1); }
static inline void guest_gp1(uint32_t cmd) { guest_write32(GUEST_GPU_GP1, cmd); }
/* Waits (bounded) for GPUSTAT.26, then writes one GP0 word. Returns 0 when
   the GPU never became ready; the word is written regardless. */
int guest_gp0(uint32_t word);
/* Writes one GP0 packet of n words: waits (bounded) for GPUSTAT.26 before
   the command word only, since the bit stays low while the GPU takes the
   packet's parameters, as games do. Returns guest_gp0()'s answer for the
   command word (1 for n = 0). */
int guest_gp0_words(const uint32_t *words, uint32_t n);

/* ---- DMA controller ----------------------------------------------------- */

#define GUEST_DMA_DPCR 0xBF8010F0u
#define GUEST_DMA_DICR 0xBF8010F4u
/* Channel n's registers: MADR at +0, BCR at +4, CHCR at +8. */
#define GUEST_DMA_MADR(n) (0xBF801080u + 0x10u * (uint32_t)(n))
#define GUEST_DMA_BCR(n) (GUEST_DMA_MADR(n) + 4u)
#define GUEST_DMA_CHCR(n) (GUEST_DMA_MADR(n) + 8u)
#define GUEST_DMA_CHCR_BUSY (1u << 24)

/* Physical address of a RAM object, as MADR and list headers take it. */
static inline uint32_t guest_dma_addr(const void *p) { return (uint32_t)p & 0x1FFFFFu; }
/* Sets channel n's enable bit in DPCR, keeping the others. */
void guest_dma_enable(int n);
/* Writes MADR, BCR, then CHCR (which should include the busy bit) and
   polls, at most max_polls reads, until the channel drops its busy bit.
   Returns 1 when the transfer finished. */
int guest_dma_run(int n, uint32_t madr, uint32_t bcr, uint32_t chcr, uint32_t max_polls);

/* ---- Sound unit ---------------------------------------------------------- */

#define GUEST_SPU_BASE 0xBF801C00u
#define GUEST_SPU_VOICE(v, off) (GUEST_SPU_BASE + 16u * (uint32_t)(v) + (off))
#define GUEST_SPU_MAIN_L (GUEST_SPU_BASE + 0x180u)
#define GUEST_SPU_MAIN_R (GUEST_SPU_BASE + 0x182u)
#define GUEST_SPU_KON_LO (GUEST_SPU_BASE + 0x188u)
#define GUEST_SPU_ENDX_LO (GUEST_SPU_BASE + 0x19Cu)
#define GUEST_SPU_XFER_ADDR (GUEST_SPU_BASE + 0x1A6u)
#define GUEST_SPU_FIFO (GUEST_SPU_BASE + 0x1A8u)
#define GUEST_SPU_CNT (GUEST_SPU_BASE + 0x1AAu)
#define GUEST_SPU_XFER_CTRL (GUEST_SPU_BASE + 0x1ACu)
#define GUEST_SPU_STAT (GUEST_SPU_BASE + 0x1AEu)

/* ---- Root counters ------------------------------------------------------ */

static inline uint32_t guest_timer_value(int n) { return guest_read32(GUEST_TIMER_BASE + 0x10u * (uint32_t)n) & 0xFFFFu; }
static inline void guest_timer_set_mode(int n, uint32_t mode) { guest_write32(GUEST_TIMER_BASE + 0x10u * (uint32_t)n + 4u, mode); }
static inline uint32_t guest_timer_mode(int n) { return guest_read32(GUEST_TIMER_BASE + 0x10u * (uint32_t)n + 4u); }
static inline void guest_timer_set_target(int n, uint32_t t) { guest_write32(GUEST_TIMER_BASE + 0x10u * (uint32_t)n + 8u, t); }

/* ---- CD-ROM drive ------------------------------------------------------ */
#define GUEST_CD_INDEX 0xBF801800u /* index/status; bits 0-1 select the bank of ports 1-3 */
#define GUEST_CD_1 0xBF801801u
#define GUEST_CD_2 0xBF801802u
#define GUEST_CD_3 0xBF801803u
static inline void guest_cd_bank(int b) { guest_write8(GUEST_CD_INDEX, (uint8_t)b); }
/* Sends command c with n parameter bytes (bank 0: parameters to port 2,
   the command to port 1). */
static inline void guest_cd_cmd(uint8_t c, const uint8_t *p, int n) {
  guest_cd_bank(0);
  for (int i = 0; i < n; i++) guest_write8(GUEST_CD_2, p[i]);
  guest_write8(GUEST_CD_1, c);
}
/* Binary to the drive's BCD (0..99). */
static inline uint8_t guest_bcd(uint32_t v) { return (uint8_t)((v / 10) * 16 + v % 10); }

/* ---- Checks ------------------------------------------------------------- */

/* PASS when the n bytes at got equal those at want; else FAIL naming the
   first differing offset and both bytes. Returns 1 on pass. */
int guest_check_mem(const char *name, const void *got, const void *want, size_t n);
/* PASS when lo <= got <= hi (unsigned); else FAIL with got and the range. */
int guest_check_range(const char *name, uint32_t got, uint32_t lo, uint32_t hi);

/* Burns about n loop iterations (a few instructions each); for giving a
   device time without a timer. */
void guest_delay(uint32_t n);

#ifdef __cplusplus
}
#endif

#endif
