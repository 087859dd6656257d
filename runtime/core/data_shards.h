// Data shards: recording of the guest data accesses that a shard replaces.
// The store and load paths note accesses here while recording is on; the
// recorder itself joins with the data-shard work (until then recording is
// never switched on and the notes do nothing).
#pragma once
#include <cstdint>

extern int g_ds_recording;
void ds_note_read(uint32_t addr, int size);
void ds_note_write(uint32_t addr, int size);
void ds_note_dma_write(uint32_t addr, int size);
void ds_note_thread_switch(uint32_t from_tcb, uint32_t to_tcb);
