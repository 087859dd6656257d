/*
 * The first-fit allocator behind kernel memory (alloc_kernel_memory) and
 * the program heap (InitHeap/malloc/free). A heap is a range [lo, hi) of
 * 8-byte aligned addresses; each block starts with a word holding its size
 * in bytes (header included, a multiple of 8) and bit 0 set while in use.
 * Allocation merges runs of free blocks while it searches, free merges a
 * block with the free blocks after it. A header that points outside the
 * range (the heap was overwritten) ends the search with no block.
 */
#include "bios/kernel_heap.h"

static uint32_t merged_len(uint32_t p, uint32_t len, uint32_t hi) {
  while (p + len < hi && !(*(uint32_t *)(p + len) & 1)) {
    uint32_t next = *(uint32_t *)(p + len);
    if (next < 8 || p + len + next > hi) break;
    len += next;
  }
  return len;
}

void k_heap_init(uint32_t lo, uint32_t hi) { *(uint32_t *)lo = hi - lo; }

void *k_heap_alloc(uint32_t lo, uint32_t hi, uint32_t size) {
  if (size == 0 || size > hi - lo) return 0;
  uint32_t need = (size + 4 + 7) & ~7u;
  for (uint32_t p = lo; p < hi;) {
    uint32_t h = *(uint32_t *)p, len = h & ~1u;
    if (len < 8 || p + len > hi) return 0;
    if (!(h & 1)) {
      len = merged_len(p, len, hi);
      if (len >= need) {
        if (len - need >= 16) {
          *(uint32_t *)(p + need) = len - need;
          len = need;
        }
        *(uint32_t *)p = len | 1;
        return (void *)(p + 4);
      }
      *(uint32_t *)p = len;
    }
    p += len;
  }
  return 0;
}

void k_heap_free(uint32_t lo, uint32_t hi, void *ptr) {
  uint32_t p = (uint32_t)ptr - 4;
  if (!ptr || p < lo || p >= hi) return;
  uint32_t h = *(uint32_t *)p;
  if (!(h & 1)) return;
  *(uint32_t *)p = merged_len(p, h & ~1u, hi);
}

uint32_t k_heap_usable(void *ptr) { return ptr ? (*(uint32_t *)((uint32_t)ptr - 4) & ~1u) - 4 : 0; }
