// The SPU's entries in the machine core's device table: the register window
// 0x1F801C00-0x1F801FFF (halfword and word access; bytes are open bus), and
// the SPUCNT reader the core's audio sample event asks for its IRQ enable.
#include "runtime/core/device_table.h"
#include "runtime/core/interrupts.h"
#include "runtime/spu/spu.h"

namespace {

uint32_t spu_io_read(uint32_t a, int size) {
  if (size == 1) return psx_io_open_read();
  return spu_read(a) & psx_io_size_mask(size);
}

void spu_io_write(uint32_t a, uint32_t v, int size) {
  if (size == 1) psx_io_open_write();
  else spu_write(a, v);
}

}  // namespace

void spu_attach_to_core() {
  psx_io_window_set(PsxIoWindow{0x1F801C00, 0x1F801FFF, spu_io_read, spu_io_write});
  psx_spu_sample_set_ctrl_reader(spu_ctrl_read);
}

// Present from program start, before any init runs.
static const bool s_attached = (spu_attach_to_core(), true);
