// DMA controller: seven channels (0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM,
// 4 SPU, 5 PIO, 6 ordering-table clear), DPCR, DICR and the transfer jobs
// that move data as guest time advances.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kDmaChannels = 7;
constexpr uint32_t kDmaDpcrReset = 0x07654321;

// Execution context while a transfer runs (the RAM fast path is off while
// g_dma_exec_depth is non-zero).
extern int32_t g_dma_exec_depth;
extern int32_t g_dma_cur_ch;  // -1 when idle
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

void dma_init();
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_internal_event();
uint32_t dma_cycles_to_irq(uint32_t imask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t imask);
uint32_t dma_get_dpcr();
uint32_t dma_get_dicr();
int dma_gpu_linked_list_active();
int dma_cdrom_transfer_active();
int dma_debug_json(char* buf, size_t cap);
