/*
 * The kernel's GPU services: GP0/GP1 writes with the GPU's ready bits
 * waited for, VRAM uploads by software (GPU_dw) or DMA channel 2
 * (gpu_send_dma), ordering-table lists by DMA (send_gpu_linked_list),
 * gpu_sync, gpu_abort_dma and GetGPUStatus. Every wait is bounded: a GPU
 * that never becomes ready makes gpu_sync return -1 rather than hang.
 */
#include "bios/dev/dev.h"

#define GP0 0xBF801810u
#define GP1 0xBF801814u
#define DMA2_MADR 0xBF8010A0u
#define DMA2_BCR 0xBF8010A4u
#define DMA2_CHCR 0xBF8010A8u
#define DICR 0xBF8010F4u
#define kStatReadyCmd (1u << 26)
#define kStatReadyDma (1u << 28)
#define kWaitPolls 2000000u

static int wait_stat(uint32_t bit) {
  for (uint32_t i = 0; i < kWaitPolls; i++)
    if (K_REG32(GP1) & bit) return 1;
  return 0;
}

/* gpu_sync(). */
int bios_a0_4e(void) {
  if (((K_REG32(GP1) >> 29) & 3u) == 0) return wait_stat(kStatReadyDma) ? 0 : -1;
  uint32_t i = 0;
  while ((K_REG32(DMA2_CHCR) & 0x01000000u) && i < kWaitPolls) i++;
  int ok = i < kWaitPolls && wait_stat(kStatReadyDma);
  K_REG32(GP1) = 0x04000000u;
  return ok ? 0 : -1;
}

/* GPU_dw(x, y, w, h, src): w*h/2 words by software; returns the address
   after the last word sent. The console's function also leaves y, w, h and
   that end address in the caller's argument slots at sp+4..sp+10h, so the
   entry stores the three register arguments there and hands the body the
   slots, where it finds src (passed at sp+10h) and leaves the end. */
const uint32_t *bios_a0_46(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint32_t *src);
const uint32_t *gpu_dw_body(uint32_t x, uint32_t *slot);
__asm__(
    "  .text\n"
    "  .globl bios_a0_46\n"
    "  .type bios_a0_46, @function\n"
    "  .set push\n"
    "  .set noreorder\n"
    "bios_a0_46:\n"
    "  sw $a1, 4($sp)\n"
    "  sw $a2, 8($sp)\n"
    "  sw $a3, 12($sp)\n"
    "  j gpu_dw_body\n"
    "  move $a1, $sp\n"
    "  .set pop\n"
    "  .size bios_a0_46, . - bios_a0_46\n");

const uint32_t *gpu_dw_body(uint32_t x, uint32_t *slot) {
  uint32_t y = slot[1], w = slot[2], h = slot[3];
  const uint32_t *src = (const uint32_t *)slot[4];
  wait_stat(kStatReadyCmd);
  K_REG32(GP0) = 0xA0000000u;
  K_REG32(GP0) = (y & 0xFFFFu) << 16 | (x & 0xFFFFu);
  K_REG32(GP0) = (h & 0xFFFFu) << 16 | (w & 0xFFFFu);
  uint32_t n = (w & 0xFFFFu) * (h & 0xFFFFu) / 2;
  for (uint32_t i = 0; i < n; i++) K_REG32(GP0) = src[i];
  const uint32_t *end = src + n;
  slot[4] = (uint32_t)end;
  return end;
}

/* gpu_send_dma(x, y, w, h, src): the same upload by DMA in blocks of 16
   words; y, w and h are left at sp+4..sp+0Ch as GPU_dw leaves them. */
uint32_t bios_a0_47(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint32_t *src);
uint32_t gpu_send_dma_body(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint32_t *src);
__asm__(
    "  .text\n"
    "  .globl bios_a0_47\n"
    "  .type bios_a0_47, @function\n"
    "  .set push\n"
    "  .set noreorder\n"
    "bios_a0_47:\n"
    "  sw $a1, 4($sp)\n"
    "  sw $a2, 8($sp)\n"
    "  j gpu_send_dma_body\n"
    "  sw $a3, 12($sp)\n"
    "  .set pop\n"
    "  .size bios_a0_47, . - bios_a0_47\n");

uint32_t gpu_send_dma_body(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint32_t *src) {
  bios_a0_4e();
  K_REG32(GP0) = 0xA0000000u;
  K_REG32(GP0) = (y & 0xFFFFu) << 16 | (x & 0xFFFFu);
  K_REG32(GP0) = (h & 0xFFFFu) << 16 | (w & 0xFFFFu);
  K_REG32(GP1) = 0x04000002u;
  K_REG32(DEV_DPCR) = K_REG32(DEV_DPCR) | 0x800u;
  K_REG32(DMA2_MADR) = (uint32_t)src & 0x1FFFFCu;
  K_REG32(DMA2_BCR) = ((w & 0xFFFFu) * (h & 0xFFFFu) / 32u) << 16 | 0x10u;
  K_REG32(DMA2_CHCR) = 0x01000201u;
  return 0x1F801810u;
}

/* SendGP1Command(cmd): the console's function leaves r2 as the caller had
   it, and a compiler would pick v0 for the register's address, so it is
   written here with t0 alone. */
void bios_a0_48(uint32_t cmd);
__asm__(
    "  .text\n"
    "  .globl bios_a0_48\n"
    "  .type bios_a0_48, @function\n"
    "  .set push\n"
    "  .set noreorder\n"
    "bios_a0_48:\n"
    "  lui $t0, 0xBF80\n"
    "  jr $ra\n"
    "  sw $a0, 0x1814($t0)\n"
    "  .set pop\n"
    "  .size bios_a0_48, . - bios_a0_48\n");

/* GPU_cw(cmd). */
int bios_a0_49(uint32_t cmd) {
  int r = bios_a0_4e();
  K_REG32(GP0) = cmd;
  return r;
}

/* GPU_cwp(src, num). */
int bios_a0_4a(const uint32_t *src, uint32_t num) {
  bios_a0_4e();
  for (uint32_t i = 0; i < num; i++) K_REG32(GP0) = src[i];
  return 0;
}

/* send_gpu_linked_list(src): starts the list; does not wait for it. */
void bios_a0_4b(const uint32_t *src) {
  bios_a0_4e();
  K_REG32(GP1) = 0x04000002u;
  K_REG32(DICR) = 0;
  K_REG32(DEV_DPCR) = K_REG32(DEV_DPCR) | 0x800u;
  K_REG32(DMA2_MADR) = (uint32_t)src & 0x1FFFFCu;
  K_REG32(DMA2_BCR) = 0;
  K_REG32(DMA2_CHCR) = 0x01000401u;
}

/* gpu_abort_dma(). */
uint32_t bios_a0_4c(void) {
  K_REG32(DMA2_CHCR) = 0x401u;
  K_REG32(GP1) = 0x04000000u;
  K_REG32(GP1) = 0x02000000u;
  K_REG32(GP1) = 0x01000000u;
  return 0x1F801814u;
}

/* GetGPUStatus(). */
uint32_t bios_a0_4d(void) { return K_REG32(GP1); }
