// The producer of native overlay code, as overlay capture, the VBlank hook
// and the debug server see it: is it configured, start a compile, is it
// busy, poll. This build has one provider, the overlay compile job ("gcc").
// Every slot may be null; callers skip a null slot.
#pragma once

struct CodeProvider {
  const char* name;
  int (*configured)();  // nonzero when a compile command is set
  int (*request)();     // start a compile now; nonzero when a child was started
  int (*busy)();        // nonzero while a compile runs or is being taken in
  void (*poll)();       // once per VBlank on the emulation thread
};

// Resolves the overlay compiler backend (backend name may be null) and makes
// the compile job the active provider.
void code_provider_init(const char* backend, int gcc_available);
// The active provider (never null).
const CodeProvider* code_provider_active();
