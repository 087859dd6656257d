/*
 * Plays a tone on the sound unit: uploads one looping ADPCM block (a
 * 28-sample square wave) through the transfer FIFO, programs voice 0 at
 * pitch 0x1000 (one sample per output
 * sample, so the tone is 44100 / 28 = 1575 Hz), keys it on and waits until
 * the voice has passed its loop end a few times. The host measures the
 * frequency of what the SPU mixed meanwhile.
 */
#include "guest/lib/testlib.h"

#define TONE_ADDR 0x1000u

/* Shift 2, filter 0; flags loop start + end + repeat; nibbles 4 (14 samples)
   then 12 (-4, 14 samples). */
static const uint8_t tone_block[16] = {0x02, 0x07, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44,
                                       0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};

int main(void) {
  guest_write16(GUEST_SPU_CNT, 0);
  guest_write16(GUEST_SPU_XFER_ADDR, TONE_ADDR / 8);
  for (int i = 0; i < 16; i += 2) guest_write16(GUEST_SPU_FIFO, (uint16_t)(tone_block[i] | (tone_block[i + 1] << 8)));

  guest_write16(GUEST_SPU_VOICE(0, 0x0), 0x3FFF);  /* volume left, right */
  guest_write16(GUEST_SPU_VOICE(0, 0x2), 0x3FFF);
  guest_write16(GUEST_SPU_VOICE(0, 0x4), 0x1000);  /* pitch */
  guest_write16(GUEST_SPU_VOICE(0, 0x6), TONE_ADDR / 8);
  guest_write16(GUEST_SPU_VOICE(0, 0x8), 0x00FF);  /* fast attack, decay to a steady sustain */
  guest_write16(GUEST_SPU_VOICE(0, 0xA), 0x1FC0);
  guest_write16(GUEST_SPU_MAIN_L, 0x3FFF);
  guest_write16(GUEST_SPU_MAIN_R, 0x3FFF);
  guest_write16(GUEST_SPU_CNT, 0x8000);
  check_eq("spucnt_readback", guest_read16(GUEST_SPU_CNT), 0x8000);
  check_eq("spustat_mode_bits", guest_read16(GUEST_SPU_STAT) & 0x3F, 0);
  check_eq("voice_pitch_readback", guest_read16(GUEST_SPU_VOICE(0, 0x4)), 0x1000);

  guest_write16(GUEST_SPU_KON_LO, 1);
  check_eq("endx_cleared_by_key_on", guest_read16(GUEST_SPU_ENDX_LO) & 1, 0);

  /* Each read of a sound register brings the mix up to the guest's clock. */
  uint32_t polls = 0;
  while (!(guest_read16(GUEST_SPU_ENDX_LO) & 1) && polls < 1000000) polls++;
  check("endx_set_after_loop_end", (guest_read16(GUEST_SPU_ENDX_LO) & 1) != 0);
  uint32_t level = 0;
  for (uint32_t i = 0; i < 200000; i++) level |= guest_read16(GUEST_SPU_VOICE(0, 0xC));
  check("envelope_rose", level != 0);
  return 0;
}
