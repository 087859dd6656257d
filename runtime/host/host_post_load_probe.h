// Post-load probe: a diagnostic of stalls after a save-state load. With
// PSX_POST_LOAD_PROBE starting with "1" (read once per process) every load
// arms it for 300 VBlanks; each of those prints deltas of the machine's
// progress counters to standard error at a fixed cadence, tracks runs of
// VBlanks in which the GPU received no command words (stalls) with the guest
// PCs seen in them, and ends with a summary. It changes no machine state.
// Emulation thread only.
#pragma once

constexpr int kPostLoadProbeVblanks = 300;

// Called by the host's save-state load hook; does nothing while the
// variable is off.
void post_load_probe_arm();
// turbo: this VBlank's load-turbo flag; presented: the VBlank reached the
// presentation step. Called on every exit of the host frame.
void post_load_probe_on_vblank(int turbo, int presented);
// VBlanks left of the armed probe (0 when off or done).
int post_load_probe_left();
