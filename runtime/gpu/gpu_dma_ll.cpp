// GPU linked-list walker.
#include "runtime/gpu/gpu_dma_ll.h"

#include <cstring>

void dma_gpu_ll_start(DmaGpuLlWalker* w, uint32_t start_addr, uint32_t node_limit) {
  memset(w, 0, sizeof *w);
  w->active = 1;
  w->phase = 1;
  w->start_addr = start_addr & 0x1FFFFCu;
  w->cur_addr = w->start_addr;
  w->cycles_to_next = 1;
  w->node_limit = node_limit;
  w->rank = -1;
}

static void finish(DmaGpuLlWalker* w, int error, const DmaGpuLlCallbacks* cb, void* ctx) {
  w->active = 0;
  w->error = error;
  if (cb && cb->complete) cb->complete(ctx, error);
}

void dma_gpu_ll_advance(DmaGpuLlWalker* w, uint32_t cycles, const DmaGpuLlCallbacks* cb, void* ctx) {
  while (w->active && cycles > 0) {
    if (cycles != 0xFFFFFFFFu) cycles--;
    uint32_t addr = cb->resolve_addr ? cb->resolve_addr(ctx, w->cur_addr) : w->cur_addr;
    switch (w->phase) {
      case 1: {
        uint32_t header = cb->read_word(ctx, addr);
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
        w->cur_addr = (w->node_addr + 4) & 0x1FFFFCu;
        w->phase = 3;
        break;
      case 3:
        if (w->words_left == 0) {
          // End marker: bit 23 set in the next pointer (0xFFFFFF, or any value the hardware treats alike).
          if (w->next_addr & 0x800000u) {
            finish(w, 0, cb, ctx);
            return;
          }
          w->cur_addr = w->next_addr & 0x1FFFFCu;
          w->phase = 1;
          continue;
        }
        if (cb->emit_word) cb->emit_word(ctx, w->cur_addr, cb->read_word(ctx, addr));
        w->words_left--;
        w->cur_addr = (w->cur_addr + 4) & 0x1FFFFCu;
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
