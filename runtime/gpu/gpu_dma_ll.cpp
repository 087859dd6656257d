// GPU linked-list walker.
#include "runtime/gpu/gpu_dma_ll.h"

#include <cstring>

// The controller's address counter: 24 bits, word aligned. Where an address
// lands (main RAM of either size, or the mod GPU-data window just above it)
// is the resolve callback's business, so nothing here folds it to 2 MB.
static constexpr uint32_t kAddrMask = 0xFFFFFCu;
static constexpr uint32_t kEndMarker = 0xFFFFFFu;
static constexpr uint32_t kBeyondRam = 0x800000u;  // bit 23: past the largest RAM

void dma_gpu_ll_start(DmaGpuLlWalker* w, uint32_t start_addr, uint32_t node_limit) {
  memset(w, 0, sizeof *w);
  w->active = 1;
  w->phase = 1;
  w->start_addr = start_addr & kAddrMask;
  w->cur_addr = w->start_addr;
  w->cycles_to_next = 1;
  w->node_limit = node_limit;
  w->rank = -1;
}

// Where the counter's next word is read: the resolved address, so that the
// walker's addresses (the GP0 source, the node an error stops at) name the
// memory that answered.
static uint32_t land(const DmaGpuLlCallbacks* cb, void* ctx, uint32_t a) {
  a &= kAddrMask;
  return cb->resolve_addr ? cb->resolve_addr(ctx, a) : a;
}

static void finish(DmaGpuLlWalker* w, int error, const DmaGpuLlCallbacks* cb, void* ctx) {
  w->active = 0;
  w->error = error;
  if (cb && cb->complete) cb->complete(ctx, error);
}

void dma_gpu_ll_advance(DmaGpuLlWalker* w, uint32_t cycles, const DmaGpuLlCallbacks* cb, void* ctx) {
  while (w->active && cycles > 0) {
    if (cycles != 0xFFFFFFFFu) cycles--;
    switch (w->phase) {
      case 1: {
        // Every later address is resolved where it is set; the start is
        // resolved here, at its header.
        w->cur_addr = land(cb, ctx, w->cur_addr);
        uint32_t header = cb->read_word(ctx, w->cur_addr);
        if (cb->observe_header) cb->observe_header(ctx, w->cur_addr, header);
        w->node_addr = w->cur_addr;
        w->words_left = header >> 24;
        w->next_addr = header & 0xFFFFFFu;
        w->phase = 2;
        break;
      }
      case 2:
        if (++w->nodes > w->node_limit) {
          finish(w, 1, cb, ctx);
          return;
        }
        w->rank++;
        if (cb->begin_node) cb->begin_node(ctx, w->node_addr, w->words_left);
        w->cur_addr = land(cb, ctx, w->node_addr + 4);
        w->phase = 3;
        break;
      case 3:
        if (w->words_left == 0) {
          // 0xFFFFFF ends the list. Any other pointer with bit 23 set lies
          // past the largest RAM, where the bus stops the transfer as well
          // (titles end lists that way), unless it is in the GPU-data window.
          const uint32_t next = w->next_addr & kAddrMask, to = land(cb, ctx, next);
          if (w->next_addr == kEndMarker || ((next & kBeyondRam) && (!cb->resolve_addr || to != next))) {
            finish(w, 0, cb, ctx);
            return;
          }
          w->cur_addr = to;
          w->phase = 1;
          continue;
        }
        if (cb->emit_word) cb->emit_word(ctx, w->cur_addr, cb->read_word(ctx, w->cur_addr));
        w->words_left--;
        w->cur_addr = land(cb, ctx, w->cur_addr + 4);
        break;
      default:
        finish(w, 1, cb, ctx);
        return;
    }
  }
}

void dma_gpu_ll_cancel(DmaGpuLlWalker* w) { w->active = 0; }

uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLlWalker* w) {
  if (!w->active) return 0xFFFFFFFFu;
  return w->cycles_to_next ? w->cycles_to_next : 1;
}
