// Crash handling: the one fatal-halt routine through which fatal guest faults
// stop emulation.
#pragma once

// Stops the system with the message; never returns.
[[noreturn]] void psx_fatal_halt(const char* msg);
