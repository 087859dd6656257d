// Data-shard access notes (the recorder joins with the data-shard work).
#include "runtime/core/data_shards.h"

int g_ds_recording;
void ds_note_read(uint32_t, int) {}
void ds_note_write(uint32_t, int) {}
void ds_note_dma_write(uint32_t, int) {}
void ds_note_thread_switch(uint32_t, uint32_t) {}
