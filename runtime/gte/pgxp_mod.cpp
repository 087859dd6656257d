// The built-in PGXP mod: the native plugin of the bundled package
// "psx.enhancement.pgxp". Activated for a session, it asks the precision
// shadow for PGXP with the feature's options (CPU mode, precise culling);
// the session's arm takes the request. Deactivated, it withdraws it.
#include "runtime/gte/pgxp.h"
#include "runtime/mods/mod_interface.h"
#include "runtime/mods/mod_plugins.h"

#include <cstring>

namespace {

bool option_on(const char* option) {
  char value[16];
  return psx_mod_current_option_value(option, value, sizeof value) && std::strcmp(value, "true") == 0;
}

void pgxp_mod_activate(int active) {
  if (!active) return pgxp_mod_request(0, 0, 0);
  pgxp_mod_request(1, option_on("cpu_mode") ? 1 : 0, option_on("culling") ? 1 : 0);
}

}  // namespace

extern const int g_pgxp_mod_registered;
const int g_pgxp_mod_registered = psx_mod_register_activation_plugin("psx.enhancement.pgxp", pgxp_mod_activate);
