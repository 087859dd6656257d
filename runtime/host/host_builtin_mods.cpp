// The built-in host mods: the native plugins of the bundled packages
// "psx.enhancement.fast-loading", "psx.enhancement.disc-speed",
// "psx.enhancement.ram-8mb", "psx.enhancement.debug-server",
// "psx.enhancement.internal-resolution", "psx.enhancement.crt-filter",
// "psx.enhancement.image-filtering", "psx.enhancement.enhanced-audio" and
// "psx.enhancement.rewind". The last five ask through the
// host-enhancement record, which the plan's commit fills from their
// options (start-up reads it before any plugin is activated); a live
// change of a resolution or look option runs the host's applier.
// Activated for a session (after the host cleared the last session's
// requests), each stores its request with the feature's options; the host
// applies the stored requests right after activation. Deactivation needs
// nothing for the pacing requests: the next session start clears them.
// The 8 MB request is made when the plan is committed (mod_runtime.cpp),
// as memory is set up before any plugin is activated; its activation only
// repeats it.
#include "runtime/core/memory.h"
#include "runtime/debug/debug_server.h"
#include "runtime/host/host_mod_requests.h"
#include "runtime/host/host_video.h"
#include "runtime/mods/mod_host_enh.h"
#include "runtime/mods/mod_host_hooks.h"
#include "runtime/mods/mod_interface.h"
#include "runtime/mods/mod_plugins.h"

#include <cstdlib>

namespace {

// The option's integer value; fallback when it cannot be read (the plan
// checked it against the manifest's range).
uint32_t option_u32(const char* option, uint32_t fallback) {
  char value[32];
  if (!psx_mod_current_option_value(option, value, sizeof value)) return fallback;
  char* end = nullptr;
  const long v = std::strtol(value, &end, 10);
  return end != value && *end == 0 && v >= 0 ? uint32_t(v) : fallback;
}

void fast_loading_activate(int active) {
  if (active) psx_mod_set_load_acceleration(option_u32("multiplier", 4), option_u32("release_frames", 6));
}

void disc_speed_activate(int active) {
  if (active) psx_mod_set_disc_speed(option_u32("divisor", 2), option_u32("instant_budget", 16));
}

void ram_8mb_activate(int active) {
  if (active) psx_mod_set_main_ram_8mb(1);
}

// The server starts once the host applies the request again after
// activation; a later session without the mod withdraws it.
void debug_server_activate(int active) { debug_server_request(active ? 1 : 0); }

int resolution_option_changed(const char*, const char*) {
  mod_host_enh_apply_resolution();
  return 1;
}

int look_option_changed(const char*, const char*) {
  mod_host_enh_apply_look();
  return 1;
}

// Enhanced audio and rewind take effect at the next start: activation has
// nothing left to do.
void from_next_start(int) {}

}  // namespace

extern const int g_host_builtin_mods_registered;
const int g_host_builtin_mods_registered =
    psx_mod_register_activation_plugin("psx.enhancement.fast-loading", fast_loading_activate) +
    psx_mod_register_activation_plugin("psx.enhancement.disc-speed", disc_speed_activate) +
    psx_mod_register_activation_plugin("psx.enhancement.ram-8mb", ram_8mb_activate) +
    psx_mod_register_activation_plugin("psx.enhancement.debug-server", debug_server_activate) +
    psx_mod_register_option_changed_plugin("psx.enhancement.internal-resolution", resolution_option_changed) +
    psx_mod_register_option_changed_plugin("psx.enhancement.crt-filter", look_option_changed) +
    psx_mod_register_option_changed_plugin("psx.enhancement.image-filtering", look_option_changed) +
    psx_mod_register_activation_plugin("psx.enhancement.enhanced-audio", from_next_start) +
    psx_mod_register_activation_plugin("psx.enhancement.rewind", from_next_start);

// The widescreen plugin, linked beside these, fixes the picture at 16:9
// when it comes on.
static const bool s_mod_aspect_hook_installed = [] {
  g_mod_host_hooks.set_fixed_display_aspect = psx_mod_set_fixed_display_aspect;
  return true;
}();
