// Post-load probe: a diagnostic of stalls after a save-state load
// (PSX_POST_LOAD_PROBE). The host frame reports every VBlank's exit to it.
#pragma once

// turbo: this VBlank's load-turbo flag; presented: the VBlank reached the
// presentation step.
void post_load_probe_on_vblank(int turbo, int presented);
