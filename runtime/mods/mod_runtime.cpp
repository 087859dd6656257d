// Mod runtime hooks (stub bodies until the mod runtime lands).
#include "runtime/mods/mod_runtime.h"

#include "launcher/velmor_launcher_c.h"
#include "runtime/core/core_hooks.h"
#include "runtime/overlay/func_override.h"

int psx_mod_host_output_scope() { return 0; }
// A running guest function override counts as function-entry activity.
bool psx_mod_function_entry_active() { return func_override_active() != 0; }
void mod_runtime_note_vsync_forced_off() {}
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
  if (out) *out = ModFunctionEntryContext{};
}
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext*) {}
int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }

// The machine core reaches the mod runtime only through the hooks it owns.
static const bool s_core_hooks_installed = [] {
  g_psx_mod_hooks = PsxModHooks{psx_mod_host_output_scope, psx_mod_function_entry_active,
                                mod_runtime_function_entry_context_save, mod_runtime_function_entry_context_restore,
                                psx_mod_dispatch_guest_function};
  return true;
}();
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

// No mod manager: nothing to query or change.
int psx_mod_option_value(const char*, const char*, const char*, char* buffer, size_t length) {
  if (buffer && length) buffer[0] = '\0';
  return 0;
}
int psx_mod_option_live_host_only(const char*, const char*) { return 0; }
int psx_mod_option_live_capable(const char*, const char*) { return 0; }
int psx_mod_feature_set_option(const char*, const char*, const char*, const char*) { return 0; }
int psx_mod_set_option_live(const char*, const char*, const char*, const char*) { return 0; }
int psx_mod_feature_enable(const char*, const char*, int) { return 0; }
int psx_mod_save_selection() { return 0; }

// The launcher's mod provider: the host's one table. No slot is served yet,
// so every function slot is null and the Mods screens hide their controls;
// the texts are null (the picker's defaults) and concealment is not enforced.
static VelmorLauncherCModProvider s_launcher_provider = {};
VelmorLauncherCModProvider* TolvaneV4::mod_runtime_launcher_provider() { return &s_launcher_provider; }
// No netplay profile switches loads by lobby view yet.
void TolvaneV4::mod_runtime_set_netplay_lobby_view(bool) {}

int mod_texture_bank_batchable(int, int, int) { return 0; }
