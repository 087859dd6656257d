// Host frame diagnostics (frame report, runtime performance accounting with
// its benchmark window, FPS telemetry, stack sample), each switched on by an
// environment variable. They only read state and print; inert until built.
#pragma once
#include <cstdint>

// The diagnostics of one VBlank, run early in the host frame.
void host_frame_diagnostics(uint64_t frame);
// The end-of-host-frame stamp of the runtime performance accounting.
void host_frame_diagnostics_end();
