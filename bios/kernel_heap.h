/*
 * First-fit allocator over an address range (see kernel_heap.c).
 */
#ifndef KESTROVA_BIOS_KERNEL_HEAP_H
#define KESTROVA_BIOS_KERNEL_HEAP_H

#include <stdint.h>

void k_heap_init(uint32_t lo, uint32_t hi);
void *k_heap_alloc(uint32_t lo, uint32_t hi, uint32_t size);
void k_heap_free(uint32_t lo, uint32_t hi, void *ptr);
/* Bytes a block returned by k_heap_alloc can hold. */
uint32_t k_heap_usable(void *ptr);

#endif
