// The menu host: applies the requests an in-game menu provider posted, on
// the emulation thread, once per host frame and per pause-loop iteration.
#pragma once

// Does nothing while no provider is attached.
void host_pause_service();
