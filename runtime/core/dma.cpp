// DMA controller register file (transfers join with the DMA work).
#include "runtime/core/dma.h"

#include <cstdio>

#include "runtime/core/memory.h"

int32_t g_dma_exec_depth;
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr;
uint32_t g_dma_cur_bcr;
uint32_t g_dma_initiator_pc;

struct DmaChannelRegs {
  uint32_t madr, bcr, chcr;
};
static DmaChannelRegs channels[kDmaChannels];
static uint32_t dpcr = kDmaDpcrReset;
static uint32_t dicr;

static uint32_t dicr_read() {
  bool master = (dicr & 0x8000u) || ((dicr & 0x800000u) && (dicr & 0x7F000000u));
  return dicr | (master ? 0x80000000u : 0);
}

void dma_init() {
  for (auto& c : channels) c = DmaChannelRegs{};
  dpcr = kDmaDpcrReset;
  dicr = 0;
}

uint32_t dma_read(uint32_t addr) {
  if (addr == 0x1F8010F0) return dpcr;
  if (addr == 0x1F8010F4) return dicr_read();
  if (addr >= 0x1F801080 && addr < 0x1F8010F0) {
    const DmaChannelRegs& c = channels[(addr - 0x1F801080) >> 4];
    switch (addr & 0xC) {
      case 0: return c.madr;
      case 4: return c.bcr;
      case 8: return c.chcr;
      default: return 0;
    }
  }
  g_io_openbus_reads++;
  return 0;
}

void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask) {
  uint32_t old = dma_read(addr);
  uint32_t v = (value & mask) | (old & ~mask);
  if (addr == 0x1F8010F0) dpcr = v;
  else if (addr == 0x1F8010F4) dicr = v & 0x7FFFFFFFu;
  else if (addr >= 0x1F801080 && addr < 0x1F8010F0) {
    DmaChannelRegs& c = channels[(addr - 0x1F801080) >> 4];
    switch (addr & 0xC) {
      case 0: c.madr = v; break;
      case 4: c.bcr = v; break;
      case 8: c.chcr = v; break;
      default: break;
    }
  } else {
    g_io_openbus_writes++;
  }
}

void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }
void dma_advance(uint32_t) {}
uint32_t dma_cycles_to_internal_event() { return 0xFFFFFFFFu; }
uint32_t dma_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return 0xFFFFFFFFu; }
uint32_t dma_get_dpcr() { return dpcr; }
uint32_t dma_get_dicr() { return dicr_read(); }
int dma_gpu_linked_list_active() { return 0; }
int dma_cdrom_transfer_active() { return 0; }
int dma_debug_json(char* buf, size_t cap) { return snprintf(buf, cap, "{\"dpcr\":%u,\"dicr\":%u}", dpcr, dicr_read()); }
