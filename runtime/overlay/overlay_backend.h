// Choice of the external compiler backend that builds native overlay
// shards: "gcc" or "tcc".
#pragma once
#include <cstdint>

enum : int {
  kOverlayBackendAuto = 0,
  kOverlayBackendGcc = 1,
  kOverlayBackendTcc = 3,
  kOverlayBackendAutoNoGcc = 4,
};

// Effective backend (gcc or tcc) for a requested name ("gcc", "tcc",
// "auto-no-gcc"; anything else means "auto"); PSX_OVERLAY_BACKEND, when it
// names one of those or "auto", overrides the request.
int overlay_backend_resolve(const char* requested, int gcc_available);
// The kind's name ("auto" for an unknown kind).
const char* overlay_backend_name(int kind);
// The effective kind of the last resolution (0 before any).
int overlay_backend_active();
// The last resolution's message.
const char* overlay_backend_last_msg();
