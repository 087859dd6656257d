// Guest memory map. Devices and host code read and bulk-write main RAM
// through memory_get_ram_ptr; single guest words change through the host
// write paths so that code-page tracking sees them.
#pragma once
#include <cstdint>

// Base of main RAM (2 MB, or 8 MB when a mod asks for it).
uint8_t* memory_get_ram_ptr();
// Size of main RAM in bytes.
uint32_t memory_get_ram_size();

// Guest address of the most recent store instruction (written before every store).
extern uint32_t g_debug_last_store_pc;
