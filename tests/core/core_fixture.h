// A freshly booted machine core for tests: a synthetic BIOS image, zeroed
// memory, clock, interrupt controller, timers and DMA, and a CPU context whose
// slots are the guest access paths.
#pragma once
#include <string>

#include "runtime/core/psx_runtime.h"

// Writes a BIOS-like file of the given size (byte i = i * 7 + 3) and returns its path.
std::string write_test_bios(size_t bytes, const char* name = "bios.bin");
// Boots a session (2 MB RAM unless ram_8mb) and fills ctx's slots.
void boot_core(CPUState* ctx, bool ram_8mb = false);
