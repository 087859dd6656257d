// Kernel patch ranges. The replacement BIOS patches a few spans of its own
// kernel after copying it to RAM; those bytes must not make a kernel body
// look modified. The tables are read-only rows of the BIOS backend; this file
// only walks them. Callers guarantee that [start, end) lies inside the RAM
// buffer and its ROM counterpart inside the image.
#include "runtime/core/kernel_patch_ranges.h"

#include <cstring>

static int span_differs(const uint8_t* ram, const uint8_t* rom, uint32_t window_start, uint32_t rom_offset,
                        uint32_t a, uint32_t b) {
  if (a >= b) return 0;
  return memcmp(ram + a, rom + rom_offset + (a - window_start), b - a) != 0;
}

int psx_kernel_patch_cmp(const BiosKernelPatchRange* ranges, uint32_t count, const uint8_t* ram,
                         const uint8_t* rom, uint32_t window_start, uint32_t rom_offset, uint32_t start,
                         uint32_t end, uint64_t* skips) {
  uint32_t pos = start;
  if (pos < end && count > 0 && ranges) {
    for (uint32_t i = 0; i < count; i++) {
      const BiosKernelPatchRange& r = ranges[i];
      if (pos >= r.end) continue;
      if (r.start >= end) break;
      if (pos < r.start && span_differs(ram, rom, window_start, rom_offset, pos, r.start)) return 1;
      if (skips) (*skips)++;
      pos = r.end < end ? r.end : end;
      if (pos >= end) return 0;
    }
  }
  return span_differs(ram, rom, window_start, rom_offset, pos, end);
}

int psx_kernel_patch_ends_at(const BiosKernelPatchRange* ranges, uint32_t count, uint32_t address) {
  if (!ranges) return 0;
  for (uint32_t i = 0; i < count; i++)
    if (ranges[i].end == address) return 1;
  return 0;
}
