// Mod runtime services the machine core calls (stub bodies in mod_runtime.cpp
// until the mod runtime lands).
#pragma once
#include <cstdint>

// 0 when no mod call is serviced inside a host output scope; otherwise the
// code that mod-interface setters return unchanged to refuse the call.
int psx_mod_host_output_scope();
// The disc the active mods ask for (0 none); *armed is set when the request
// is armed. 0 without a provider, during netplay or before the title runs.
int mod_runtime_disc_request(int* armed);
// A mod function-entry hook, override or replacement is executing.
bool psx_mod_function_entry_active();

// Mod function-entry context saved around a nested guest call.
struct ModFunctionEntryContext {
  int depth;
  int current_plugin;
  int replacement_depth;
};
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* in);

struct CPUState;
// Non-zero while any mod guest-function plugin exists.
extern int g_psx_mod_guest_functions;
// Runs a plugin registered for the guest function; non-zero when it replaced
// the call (pc is then the call's result, 0 for a plain return).
int psx_mod_dispatch_guest_function(CPUState* ctx, uint32_t target);
