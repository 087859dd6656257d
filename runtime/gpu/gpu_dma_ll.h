// The GPU linked-list (ordering table) walker behind DMA channel 2 mode 2.
//
// The walk advances one step per guest cycle: a header read, a node start, or
// one packet word. A header's top byte is the node's word count and its low
// 24 bits the next address; 0xFFFFFF ends the walk, and so does a pointer
// with bit 23 set that the resolve callback does not keep (past the largest
// RAM and outside the mod GPU-data window).
#pragma once
#include <cstdint>

struct DmaGpuLlCallbacks {
  uint32_t (*resolve_addr)(void* ctx, uint32_t addr);      // guest address -> RAM offset
  uint32_t (*read_word)(void* ctx, uint32_t addr);
  void (*observe_header)(void* ctx, uint32_t addr, uint32_t header);
  void (*begin_node)(void* ctx, uint32_t addr, uint32_t word_count);
  void (*emit_word)(void* ctx, uint32_t addr, uint32_t word);
  void (*complete)(void* ctx, int error);
};

struct DmaGpuLlWalker {
  int active;
  int phase;  // 1 read header, 2 begin node, 3 emit words
  uint32_t start_addr;
  uint32_t cur_addr;
  uint32_t node_addr;
  uint32_t words_left;
  uint32_t next_addr;
  uint32_t cycles_to_next;
  uint32_t node_limit;
  uint32_t nodes;
  int32_t rank;
  int error;
};

void dma_gpu_ll_start(DmaGpuLlWalker* w, uint32_t start_addr, uint32_t node_limit);
// Walks for up to `cycles` steps (0xFFFFFFFF: to the end).
void dma_gpu_ll_advance(DmaGpuLlWalker* w, uint32_t cycles, const DmaGpuLlCallbacks* cb, void* ctx);
void dma_gpu_ll_cancel(DmaGpuLlWalker* w);
uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLlWalker* w);
