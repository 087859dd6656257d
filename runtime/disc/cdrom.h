// CD-ROM drive model: register ports, command set, data reads to DMA
// channel 3, audio to the sound unit. Entry points the machine core calls.
#pragma once
#include <cstdint>

void cdrom_init();
void cdrom_reset();

uint32_t cdrom_read(uint32_t addr);               // register byte at 0x1F801800-0x1F801803
void cdrom_write(uint32_t addr, uint32_t value);
void cdrom_advance(uint32_t cycles);
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);  // 0xFFFFFFFF: nothing pending
bool cdrom_dma_ready();
uint32_t cdrom_dma_read();
uint32_t cdrom_dma_sector_word_count();
int32_t cdrom_get_setloc_lba();
int cdrom_load_in_progress();
