// Kernel patch ranges: where the BIOS backend's kernel copy in low RAM may
// legitimately differ from the ROM image. The kernel bless (dirty_ram.cpp)
// compares kernel bodies outside these spans; the interpreter's dispatch
// asks whether a span ends at an address.
#pragma once
#include <cstdint>

#include "runtime/overlay/psx_bios_backend.h"

// 1 when RAM [start, end) differs from its ROM copy outside the ranges, 0
// when it matches. RAM offset x corresponds to ROM offset
// rom_offset + (x - window_start). ranges are ascending and disjoint, ends
// exclusive. skips (optional) counts the ranges stepped over.
int psx_kernel_patch_cmp(const BiosKernelPatchRange* ranges, uint32_t count, const uint8_t* ram,
                         const uint8_t* rom, uint32_t window_start, uint32_t rom_offset, uint32_t start,
                         uint32_t end, uint64_t* skips);
// 1 when some range ends exactly at address.
int psx_kernel_patch_ends_at(const BiosKernelPatchRange* ranges, uint32_t count, uint32_t address);
