// The empty translated image: no title text, no translated functions, no
// built-in BIOS backend. With it every guest program runs in the interpreter.
// A generated image (dispatch tables and functions) replaces this file.
#include "runtime/overlay/psx_bios_backend.h"
#include "runtime/overlay/translated_image.h"

const uint32_t g_psx_game_text_bytes = 0;

int psx_game_address_in_text(uint32_t) { return 0; }
int psx_game_is_function_entry(uint32_t) { return 0; }
int psx_game_text_native_ok(uint32_t) { return 0; }
int psx_dispatch_game_compiled(CPUState*, uint32_t) { return 0; }

BiosBackendDesc* const psx_bios_builtin_registry[1] = {nullptr};
const uint32_t psx_bios_builtin_registry_count = 0;
