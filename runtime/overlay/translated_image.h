// What the interpreter asks of the translated image: the title's text window,
// its function entries and whether their code is still the code that was
// translated. The image in generated/ provides the text size; the dispatcher
// answers the rest from the image's dispatch tables (the empty image ships
// none).
#pragma once
#include <cstdint>

struct CPUState;

// Bytes of title text the image translated (0 for the empty image).
extern const uint32_t g_psx_game_text_bytes;
// Hash the code generator computed over the image's generated code: machine
// states record it, and a state from other generated code is refused.
extern const uint32_t g_psx_codegen_hash;
// The generated-code calling contract and the generated-code format this
// runtime is built for (the generator checks the same two numbers).
constexpr uint32_t kPsxCodegenAbiTag = 35;
constexpr uint32_t kPsxCodegenVersion = 18;

// Nonzero when the physical address lies in the translated title text.
int psx_game_address_in_text(uint32_t addr);
// Nonzero when the aligned address is the entry of a translated function.
int psx_game_is_function_entry(uint32_t addr);
// Nonzero when the address is the entry of a translated function whose RAM
// still holds the code it was translated from.
int psx_game_text_native_ok(uint32_t addr);
// Runs the translated function at addr when psx_game_text_native_ok accepts
// it; 1 when it ran, else 0.
int psx_dispatch_game_compiled(CPUState* ctx, uint32_t addr);
// 1 when the installed dispatch tables hold no BIOS and no title rows.
int psx_dispatch_tables_empty();
