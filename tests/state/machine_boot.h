// The whole machine booted for state tests, the fuzz driver and the state
// benchmark: the core (2 MB RAM, synthetic BIOS), then every device whose
// payload a machine state carries.
#pragma once
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_icache.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/mdec.h"
#include "runtime/sio/sio.h"
#include "runtime/spu/spu.h"
#include "tests/core/core_fixture.h"

// GP0 fill of a VRAM rectangle (marks its rows dirty).
inline void fill_vram(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t bgr) {
  gpu_write_gp0(0x02000000u | bgr);
  gpu_write_gp0(y << 16 | x);
  gpu_write_gp0(h << 16 | w);
}

inline void boot_whole_machine(CPUState* cpu) {
  boot_core(cpu);
  psx_icache_reset();
  gpu_init();
  mdec_init();
  cdrom_init(static_cast<const char*>(nullptr));
  sio_init();
  spu_init();
}
