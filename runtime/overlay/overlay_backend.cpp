// Compiler backend choice for native overlay shards (see overlay_backend.h).
#include "runtime/overlay/overlay_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Holds 0 until the first resolution, then gcc or tcc, because the resolver stores the kind it
// decided on and not the requested one.
int s_active;
char s_last_msg[256];

int kind_of(const char* name) {
  if (!name) return kOverlayBackendAuto;
  if (!strcmp(name, "gcc")) return kOverlayBackendGcc;
  if (!strcmp(name, "tcc")) return kOverlayBackendTcc;
  if (!strcmp(name, "auto-no-gcc")) return kOverlayBackendAutoNoGcc;
  return kOverlayBackendAuto;
}

}  // namespace

const char* overlay_backend_name(int kind) {
  switch (kind) {
    case kOverlayBackendGcc: return "gcc";
    case kOverlayBackendTcc: return "tcc";
    case kOverlayBackendAutoNoGcc: return "auto-no-gcc";
    default: return "auto";
  }
}

int overlay_backend_resolve(const char* requested, int gcc_available) {
  int want = kind_of(requested);
  const char* env = getenv("PSX_OVERLAY_BACKEND");
  // The value is checked before it is used because kind_of turns unknown text into auto, which
  // would displace a valid request. With the variable set to "clang", a request for "tcc" stays in
  // force.
  if (env && *env && (!strcmp(env, "gcc") || !strcmp(env, "tcc") || !strcmp(env, "auto-no-gcc") || !strcmp(env, "auto")))
    want = kind_of(env);
  // An explicit gcc stands even when gcc_available is 0, since the flag is consulted for auto
  // alone. Auto with 0 gives tcc, and auto-no-gcc gives tcc even with 1.
  int eff = want == kOverlayBackendGcc                                          ? kOverlayBackendGcc
            : (want == kOverlayBackendTcc || want == kOverlayBackendAutoNoGcc) ? kOverlayBackendTcc
            : gcc_available                                                      ? kOverlayBackendGcc
                                                                                 : kOverlayBackendTcc;
  s_active = eff;
  snprintf(s_last_msg, sizeof s_last_msg, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)",
           overlay_backend_name(want), overlay_backend_name(eff), gcc_available ? 1 : 0);
  return eff;
}

int overlay_backend_active() { return s_active; }
const char* overlay_backend_last_msg() { return s_last_msg; }
