// The SPU's entries in the machine core's device table: the register window
// 0x1F801C00-0x1F801FFF and the SPUCNT reader the core's audio sample event
// asks for its IRQ enable.
//
// A word store is two halfword stores, low half first, so one word to the
// key-on pair reaches voices 16-23 as well. Loads of any width give the
// register at the address; bytes are open bus.
#include "runtime/core/device_table.h"
#include "runtime/core/interrupts.h"
#include "runtime/spu/spu.h"

namespace {

uint32_t spu_io_read(uint32_t a, int size) {
  if (size == 1) return psx_io_open_read();
  return spu_read(a) & psx_io_size_mask(size);
}

void spu_io_write(uint32_t a, uint32_t v, int size) {
  if (size == 1) {
    psx_io_open_write();
  } else if (size == 4) {
    spu_write(a, v & 0xFFFF);
    spu_write(a + 2, v >> 16);
  } else {
    spu_write(a, v);
  }
}

uint32_t spu_section_bytes() { return uint32_t(spu_snapshot_bytes()); }
void spu_section_write(uint8_t* out) { spu_snapshot_write(out); }

}  // namespace

void spu_attach_to_core() {
  psx_io_window_set(PsxIoWindow{0x1F801C00, 0x1F801FFF, spu_io_read, spu_io_write});
  psx_spu_sample_set_ctrl_reader(spu_ctrl_read);
  psx_state_section_set(kStateSectionSpu, PsxStateSectionOps{spu_section_bytes, spu_section_write});
}

// Present from program start, before any init runs.
static const bool s_attached = (spu_attach_to_core(), true);
