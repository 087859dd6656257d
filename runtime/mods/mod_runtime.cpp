// Mod runtime hooks (stub bodies until the mod runtime lands).
#include "runtime/mods/mod_runtime.h"

int psx_mod_host_output_scope() { return 0; }
bool psx_mod_function_entry_active() { return false; }
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
  if (out) *out = ModFunctionEntryContext{};
}
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext*) {}
int g_psx_mod_guest_functions;
int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }

int mod_runtime_disc_request(int* armed) {
    if (armed) *armed = 0;
    return 0;
}
