// SPU reverb: same-side and cross-side reflections, four comb taps and two
// all-pass stages whose delay lines live in sound RAM, from the work-area
// start (mBASE) to the end of RAM.
//
// The mixer calls reverb_step every second sample (22050 Hz) with the
// average of two inputs. SPUCNT bit 7 gates only the writes into the work
// area: a disabled reverb keeps reading, so it plays out what the buffer
// holds. Every address is reduced into base..0x7FFFF and forced even, so
// no register value reaches outside sound RAM. Emulation thread only.
#include "runtime/spu/spu_internal.h"

enum : uint32_t {
  kRdAPF1 = 0xE0, kRdAPF2, kRvIIR, kRvCOMB1, kRvCOMB2, kRvCOMB3, kRvCOMB4, kRvWALL,
  kRvAPF1, kRvAPF2, kRmLSAME, kRmRSAME, kRmLCOMB1, kRmRCOMB1, kRmLCOMB2, kRmRCOMB2,
  kRdLSAME, kRdRSAME, kRmLDIFF, kRmRDIFF, kRmLCOMB3, kRmRCOMB3, kRmLCOMB4, kRmRCOMB4,
  kRdLDIFF, kRdRDIFF, kRmLAPF1, kRmRAPF1, kRmLAPF2, kRmRAPF2, kRvLIN, kRvRIN,
};

static inline int32_t clamp16(int64_t v) {
  return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : (int32_t)v);
}

static inline int64_t vol(uint32_t idx) { return (int16_t)spu_core.regs[idx]; }

uint32_t spu_reverb_address(uint16_t reg, int32_t byte_offset) {
  int32_t base = (int32_t)spu_core.regs[kRegRevBase] * 8;
  int32_t size = (int32_t)kSpuRamBytes - base;
  int32_t g = ((int32_t)reg * 8 + (int32_t)spu_core.rev_cur + byte_offset - base) % size;
  int32_t a = g < 0 ? (int32_t)kSpuRamBytes + g : base + g;
  return (uint32_t)a & 0x7FFFE;
}

static int32_t rev_read(uint32_t reg_idx, int32_t off) {
  uint32_t a = spu_reverb_address(spu_core.regs[reg_idx], off);
  if (spu_core.regs[kRegSpucnt] & kCntIrqEnable) spu_irq_check(a, 2);
  return (int16_t)(uint16_t)(spu_ram[a] | (spu_ram[a + 1] << 8));
}

static void rev_write(uint32_t reg_idx, int64_t value) {
  uint32_t a = spu_reverb_address(spu_core.regs[reg_idx], 0);
  if (spu_core.regs[kRegSpucnt] & kCntIrqEnable) spu_irq_check(a, 2);
  uint16_t v = (uint16_t)(int16_t)clamp16(value);
  spu_ram[a] = (uint8_t)v;
  spu_ram[a + 1] = (uint8_t)(v >> 8);
}

// One reflection line: [m] = [m - 2] + (vIIR * (([d] * vWALL >> 15) + in - [m - 2]) >> 15).
static void reflect(uint32_t m, uint32_t d, int64_t in, int enable) {
  int64_t prev = rev_read(m, -2);
  int64_t src = rev_read(d, 0);
  if (!enable) return;
  int64_t wall = (src * vol(kRvWALL)) >> 15;
  rev_write(m, prev + ((vol(kRvIIR) * (wall + in - prev)) >> 15));
}

void reverb_step(int32_t in_left, int32_t in_right, int enable) {
  int64_t in_l = ((int64_t)in_left * vol(kRvLIN)) >> 15;
  int64_t in_r = ((int64_t)in_right * vol(kRvRIN)) >> 15;
  reflect(kRmLSAME, kRdLSAME, in_l, enable);
  reflect(kRmRSAME, kRdRSAME, in_r, enable);
  reflect(kRmLDIFF, kRdRDIFF, in_l, enable);
  reflect(kRmRDIFF, kRdLDIFF, in_r, enable);

  int64_t l = 0, r = 0;
  static const uint32_t kCombL[4] = {kRmLCOMB1, kRmLCOMB2, kRmLCOMB3, kRmLCOMB4};
  static const uint32_t kCombR[4] = {kRmRCOMB1, kRmRCOMB2, kRmRCOMB3, kRmRCOMB4};
  for (int k = 0; k < 4; k++) l += (vol(kRvCOMB1 + k) * rev_read(kCombL[k], 0)) >> 15;
  for (int k = 0; k < 4; k++) r += (vol(kRvCOMB1 + k) * rev_read(kCombR[k], 0)) >> 15;

  // All-pass 1.
  int32_t d1 = -(int32_t)spu_core.regs[kRdAPF1] * 8;
  int64_t va1 = vol(kRvAPF1);
  l = l - ((va1 * rev_read(kRmLAPF1, d1)) >> 15);
  int64_t out_l = (va1 * clamp16(l)) >> 15;
  if (enable) {
    rev_write(kRmLAPF1, l);
    out_l += rev_read(kRmLAPF1, d1);
    r = r - ((va1 * rev_read(kRmRAPF1, d1)) >> 15);
    rev_write(kRmRAPF1, r);
  } else {
    out_l += rev_read(kRmLAPF1, d1);
    r = r - ((va1 * rev_read(kRmRAPF1, d1)) >> 15);
  }
  int64_t out_r = rev_read(kRmRAPF1, d1) + ((va1 * clamp16(r)) >> 15);

  // All-pass 2.
  int32_t d2 = -(int32_t)spu_core.regs[kRdAPF2] * 8;
  int64_t va2 = vol(kRvAPF2);
  int64_t l2 = out_l - ((rev_read(kRmLAPF2, d2) * va2) >> 15);
  if (enable) rev_write(kRmLAPF2, l2);
  int64_t fin_l = ((va2 * clamp16(l2)) >> 15) + rev_read(kRmLAPF2, d2);
  int64_t r2 = out_r - ((va2 * rev_read(kRmRAPF2, d2)) >> 15);
  if (enable) rev_write(kRmRAPF2, r2);
  int64_t fin_r = rev_read(kRmRAPF2, d2) + ((va2 * clamp16(r2)) >> 15);

  spu_core.rev_out_l = (int32_t)((clamp16(fin_l) * vol(kRegRevVolL)) >> 15);
  spu_core.rev_out_r = (int32_t)((clamp16(fin_r) * vol(kRegRevVolR)) >> 15);

  uint32_t base = (uint32_t)spu_core.regs[kRegRevBase] * 8;
  spu_core.rev_cur = (spu_core.rev_cur + 2) & 0x7FFFE;
  if (spu_core.rev_cur < base) spu_core.rev_cur = base;
}
