// The GPU's and the MDEC's register windows in the machine core's device
// table, and the GPU's VBlank and render-pass hooks: GP0/GPUREAD at 0x1F801810 and GP1/GPUSTAT at 0x1F801814 (words
// only), the MDEC's data and status at 0x1F801820 and 0x1F801824 (words, and
// halves and bytes merged into the register they belong to).
#include "runtime/core/device_table.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/mdec.h"

namespace {

constexpr uint32_t kGp0 = 0x1F801810;
constexpr uint32_t kGp1 = 0x1F801814;
constexpr uint32_t kMdecEnd = 0x1F801828;

uint32_t gpu_io_read(uint32_t a, int size) {
  if (size == 4 && a == kGp0) return gpu_read_gpuread();
  if (size == 4 && a == kGp1) return gpu_read_gpustat();
  return psx_io_open_read();
}

void gpu_io_write(uint32_t a, uint32_t v, int size) {
  if (size == 4 && a == kGp0) {
    gpu_set_gp0_source(psx_gp0_packet_source());
    gpu_write_gp0(v);
  } else if (size == 4 && a == kGp1) {
    gpu_write_gp1(v);
  } else {
    psx_io_open_write();
  }
}

uint32_t mdec_io_read(uint32_t a, int size) {
  if (a >= kMdecEnd) return psx_io_open_read();
  return size == 4 ? mdec_read(a) : psx_io_lane(mdec_read(a & ~3u), a, size);
}

void mdec_io_write(uint32_t a, uint32_t v, int size) {
  if (a >= kMdecEnd) {
    psx_io_open_write();
  } else if (size == 4) {
    mdec_write(a, v);
  } else {
    uint32_t m = psx_io_lane_mask(a, size);
    uint32_t old = mdec_read(a & ~3u);
    mdec_write(a & ~3u, (old & ~m) | (psx_io_lane_value(a, v) & m));
  }
}

}  // namespace

void gpu_attach_to_core() {
  psx_io_window_set(PsxIoWindow{0x1F801810, 0x1F80181F, gpu_io_read, gpu_io_write});
  g_psx_gpu_hooks = PsxGpuHooks{gpu_vblank_tick, gpu_vblank_flush_present, gpu_vblank_clear_deferred_present,
                                render_pass_mmio_read_allowed, render_pass_store_to};
}

void mdec_attach_to_core() { psx_io_window_set(PsxIoWindow{0x1F801820, 0x1F80182F, mdec_io_read, mdec_io_write}); }

// Present from program start, before any init runs.
static const bool s_attached = (gpu_attach_to_core(), mdec_attach_to_core(), true);
