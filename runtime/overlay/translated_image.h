// What the interpreter asks of the translated image: how much title text it
// translated, and (through the dispatcher) its function entries and whether
// their code is still the code that was translated. The image's dispatch
// sources live in generated/; the build ships the empty image
// (generated/empty/), which holds no text and no translated BIOS code.
#pragma once
#include <cstdint>

struct CPUState;

// Bytes of title text the image translated (0 for the empty image).
extern const uint32_t g_psx_game_text_bytes;

// Implemented by the dispatcher (runtime/core/dispatch.h) over the image's tables.
int psx_game_address_in_text(uint32_t addr);
int psx_game_is_function_entry(uint32_t addr);
int psx_game_text_native_ok(uint32_t addr);
int psx_dispatch_game_compiled(CPUState* ctx, uint32_t addr);
