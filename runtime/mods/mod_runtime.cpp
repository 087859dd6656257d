// Mod runtime hooks (stub bodies until the mod runtime lands).
#include "runtime/mods/mod_runtime.h"

int psx_mod_host_output_scope() { return 0; }
bool psx_mod_function_entry_active() { return false; }
void mod_runtime_note_vsync_forced_off() {}
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
  if (out) *out = ModFunctionEntryContext{};
}
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext*) {}
int g_psx_mod_guest_functions;
int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }
void mod_runtime_on_dispatch(uint32_t) {}

int mod_runtime_disc_request(int* armed) {
    if (armed) *armed = 0;
    return 0;
}

// No provider of snapshot records exists: nothing to capture, and only a
// state without records (cookie 0) matches. A record blob is never accepted,
// since nothing could read it.
int psx_mod_snapshot_ready() { return 1; }
int psx_mod_snapshot_capture(uint8_t** out, size_t* length) {
  if (out) *out = nullptr;
  if (length) *length = 0;
  return 1;
}
uint32_t psx_mod_snapshot_layout_cookie() { return 0; }
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) { return cookie == 0; }
int psx_mod_snapshot_validate(const uint8_t*, size_t) { return 0; }
int psx_mod_snapshot_read(const uint8_t*, size_t) { return 0; }
void psx_mod_snapshot_notify_loaded(const uint8_t*, size_t) {}

int mod_texture_bank_batchable(int, int, int) { return 0; }
