// Host threads: start, join and name a thread.
//
// Threads other than the emulation thread (debug server I/O, heartbeat, audio
// helpers) are created here so a port changes one file. The handle is a small
// opaque record; a thread must be joined or detached exactly once.
#pragma once
#include <cstdint>

struct PlatThread;
typedef void (*plat_thread_fn)(void* arg);

// Starts fn(arg) on a new thread; returns null when the thread cannot start.
PlatThread* plat_thread_start(plat_thread_fn fn, void* arg, const char* name);
// Lets the thread run on its own until the process ends; the handle stays
// with the thread and must not be used again.
void plat_thread_detach(PlatThread* t);
// Waits for the thread to end and frees the handle.
void plat_thread_join(PlatThread* t);
// Lowers the calling thread below normal priority, so background work (image
// decoding) yields to the emulation and rendering threads. Best effort.
void plat_thread_lower_priority();
// Raises the calling thread above normal priority (the present thread, whose
// swaps pace the picture). Best effort.
void plat_thread_raise_priority();
// A small integer that identifies the calling thread (for diagnostics).
uint64_t plat_thread_self_id();
// Bounds of the calling thread's own stack ([*lo, *hi), the stack grows
// down from hi); false when the system does not say.
bool plat_thread_stack_bounds(uintptr_t* lo, uintptr_t* hi);
// KiB of the calling thread's stack in use, from its top down to the
// caller's frame; 0 when that frame lies outside the thread's own stack
// (code running on a fiber's stack) or the bounds are unknown. The bounds
// are taken once per thread, so the call is cheap.
uint32_t plat_thread_stack_used_kb();
