// The store rule of render passes: while a pass re-runs guest code, main RAM
// and scratchpad stores are performed (the transaction's restore undoes
// them), the few device writes a drawing span needs (GPU commands, interrupt
// registers, the GPU's DMA channel and DMA control) go to the pass's device
// write function (the checkpoint restores that state), and every other store
// is dropped before it reaches a device, with the class it is counted in.
// Called by the memory layer for each guest store during a pass.
#include "runtime/gpu/gpu.h"

namespace {

constexpr uint32_t kGp0 = 0x1F801810u, kGp1 = 0x1F801814u;
constexpr uint32_t kScratchpadBase = 0x1F800000u;
constexpr uint32_t kIoBase = 0x1F801000u, kIoEnd = 0x1F803FFFu;

void store_bytes(uint8_t* base, uint32_t offset, uint32_t mask, uint32_t value, int size) {
  for (int i = 0; i < size; i++) base[(offset + (uint32_t)i) & mask] = (uint8_t)(value >> (8 * i));
}

}  // namespace

int render_pass_mmio_class(uint32_t p, uint32_t value, int size) {
  if (p == kGp0 && size == 4) return kRenderPassAllowed;
  if (p == kGp1 && size == 4 && ((value >> 24) == 0x04u || (value >> 24) == 0x10u)) return kRenderPassAllowed;
  if (p >= 0x1F801070u && p <= 0x1F801077u) return kRenderPassAllowed;  // interrupt status and mask
  if (p >= 0x1F8010A0u && p <= 0x1F8010AFu) return kRenderPassAllowed;  // DMA channel 2 (GPU)
  // DMA control and interrupt; the range reaches into the first root counter.
  if (p >= 0x1F8010F0u && p <= 0x1F801107u) return kRenderPassAllowed;
  if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return kRenderPassClassSpu;
  if (p >= 0x1F801800u && p <= 0x1F801803u) return kRenderPassClassCdrom;
  if (p >= 0x1F801100u && p <= 0x1F80112Fu) return kRenderPassClassTimers;
  if (p >= 0x1F801080u && p <= 0x1F8010FFu) return kRenderPassClassDma;
  if (p >= kGp0 && p <= kGp1 + 3u) return kRenderPassClassGpu;
  return kRenderPassClassOther;
}

int render_pass_store_to(const RenderPassStoreTarget* t, uint32_t addr, uint32_t value, int size) {
  if (addr > 0xBFFFFFFFu) return kRenderPassClassOther;
  if (t->isolated) return kRenderPassAllowed;  // the store already went to the cache model
  const uint32_t p = addr & 0x1FFFFFFFu;
  if (!(p & 0x1F800000u)) {
    store_bytes(t->ram, p, t->ram_size - 1u, value, size);  // mirrors fold by the RAM size
    return kRenderPassAllowed;
  }
  if (p < kScratchpadBase) return kRenderPassClassOther;
  if (p - kScratchpadBase < t->scratchpad_size) {
    uint32_t off = p - kScratchpadBase;
    for (int i = 0; i < size && off + (uint32_t)i < t->scratchpad_size; i++)
      t->scratchpad[off + (uint32_t)i] = (uint8_t)(value >> (8 * i));
    return kRenderPassAllowed;
  }
  if (p < kIoBase || p > kIoEnd) return kRenderPassClassOther;
  int cls = render_pass_mmio_class(p, value, size);
  if (cls == kRenderPassAllowed && t->mmio_write) t->mmio_write(p, value, size);
  return cls;
}
