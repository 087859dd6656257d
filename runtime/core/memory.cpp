// Guest memory map (seed: main RAM storage).
#include "runtime/core/memory.h"

static uint8_t s_ram[8u << 20];
static uint32_t s_ram_size = 2u << 20;

uint8_t* memory_get_ram_ptr() { return s_ram; }
uint32_t memory_get_ram_size() { return s_ram_size; }

uint32_t g_debug_last_store_pc;
