// The code provider table (see code_provider.h).
#include "runtime/overlay/code_provider.h"

#include "runtime/overlay/autocompile.h"
#include "runtime/overlay/overlay_backend.h"

namespace {
const CodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                            autocompile_poll_main};
// Set from the start, so code_provider_active returns a usable table even before
// code_provider_init has run.
const CodeProvider* s_active = &s_gcc;
}  // namespace

// A null name reaches the resolver as an empty string; the provider chosen here does not depend on
// what it resolves.
void code_provider_init(const char* backend, int gcc_available) {
  overlay_backend_resolve(backend ? backend : "", gcc_available);
  s_active = &s_gcc;
}

const CodeProvider* code_provider_active() { return s_active; }
