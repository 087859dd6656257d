// Title dispatch source of the empty translated image: no translated title
// functions, so no title text window, no dispatch index and no code ranges.
// The code generator's output replaces this file.
#include "runtime/core/dispatch.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/overlay/translated_image.h"

// Bytes of title text this image translated.
const uint32_t g_psx_game_text_bytes = 0;
// The empty image's own codegen hash: it has no generated code.
const uint32_t g_psx_codegen_hash = 0x45D4F1A0u;

void psx_game_dispatch_install() {
  g_psx_cps_mode = 1;
  psx_dispatch_install_game_tables(nullptr, nullptr, 0, nullptr, 0);
}
