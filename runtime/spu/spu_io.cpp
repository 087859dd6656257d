// The SPU's entries in the machine core's device table: the register window
// 0x1F801C00-0x1F801FFF and the SPUCNT reader the core's audio sample event
// asks for its IRQ enable.
//
// The SPU sits on a 16-bit bus. A word access is two halfword accesses, low
// half first. A byte read returns its lane of the halfword; a byte write to
// an even address is carried out as a halfword write, one to an odd address
// is ignored.
#include "runtime/core/device_table.h"
#include "runtime/core/interrupts.h"
#include "runtime/spu/spu.h"

namespace {

uint32_t spu_io_read(uint32_t a, int size) {
  if (size == 4) return (spu_read(a) & 0xFFFF) | (spu_read(a + 2) & 0xFFFF) << 16;
  if (size == 1) return (spu_read(a & ~1u) >> ((a & 1) * 8)) & 0xFF;
  return spu_read(a) & 0xFFFF;
}

void spu_io_write(uint32_t a, uint32_t v, int size) {
  if (size == 4) {
    spu_write(a, v & 0xFFFF);
    spu_write(a + 2, v >> 16);
  } else if (size == 1) {
    if (!(a & 1)) spu_write(a, v);
    else psx_io_open_write();
  } else {
    spu_write(a, v);
  }
}

}  // namespace

void spu_attach_to_core() {
  psx_io_window_set(PsxIoWindow{0x1F801C00, 0x1F801FFF, spu_io_read, spu_io_write});
  psx_spu_sample_set_ctrl_reader(spu_ctrl_read);
}

// Present from program start, before any init runs.
static const bool s_attached = (spu_attach_to_core(), true);
