// Host frame diagnostics (frame report, runtime performance accounting with
// its benchmark window, FPS telemetry, stack sample), each switched on by an
// environment variable. They only read state and print; inert until built.
#pragma once
#include <cstdint>

// The diagnostics of one VBlank, run early in the host frame.
void host_frame_diagnostics(uint64_t frame);
// The end-of-host-frame stamp of the runtime performance accounting.
void host_frame_diagnostics_end();

// Host stack profile of the session loop: a sample every 128th frame into a
// ring of 512. Writes {"now":{"f","kb"},"max_kb","stride","count","samples":[...]}
// and returns the length (the text is cut at capacity).
int stack_profile_json(char* buf, int capacity);
