// The render thread's executor: runs each recorded command on the thread
// that owns the GL context. The executor is not part of this build; its
// present entry does nothing.
#pragma once

#include <cstdint>

// Performs one recorded present (opcode 31 or 32) from its payload.
void rth_present_payload(uint16_t opcode, const void* payload);
