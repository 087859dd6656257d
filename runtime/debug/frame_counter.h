// The host's VBlank counter, read by the frame recorder and stamped into
// records of the GTE and the widescreen engine. The counter is the machine
// core's (s_frame_count in core_hooks.h), so that the core and the
// interpreter stamp their records without this module; the debug server's
// frame record advances it by one first thing in every guest VBlank.
#pragma once
#include "runtime/core/core_hooks.h"
