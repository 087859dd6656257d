// Sound processing unit. Entry points the machine core calls.
#pragma once
#include <cstdint>

void spu_init();
void spu_reset();

uint32_t spu_read(uint32_t addr);               // 0x1F801C00-0x1F801FFF, 16-bit value in the low half
void spu_write(uint32_t addr, uint32_t value);  // low 16 bits used
uint16_t spu_ctrl_read();
uint32_t spu_dma_read();
void spu_dma_write(uint32_t word);
void audio_trace_event(int kind, uint32_t count, uint32_t addr);
// CD audio input: interleaved stereo int16 frames at 44100 Hz from the drive
// (XA-ADPCM and CD-DA), and emptying that input ring.
void spu_cd_audio_push(const int16_t* frames, int count);
void spu_cd_audio_reset();
