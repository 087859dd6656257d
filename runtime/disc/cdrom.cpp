// CD-ROM drive (do-nothing body until the drive model lands).
#include "runtime/disc/cdrom.h"

void cdrom_init() {}
void cdrom_reset() {}
uint32_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t) {}
void cdrom_advance(uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
bool cdrom_dma_ready() { return false; }
uint32_t cdrom_dma_read() { return 0; }
uint32_t cdrom_dma_sector_word_count() { return 512; }
int32_t cdrom_get_setloc_lba() { return -1; }
int cdrom_load_in_progress() { return 0; }
