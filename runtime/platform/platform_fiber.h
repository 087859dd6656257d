// User-mode fibers: separate host stacks on one thread, switched explicitly.
//
// The BIOS thread model keeps one host stack per guest thread so that a guest
// thread switch leaves the old thread's host frames intact until it runs
// again. This layer is the only place that knows how a context switch is done
// on this system (ucontext here). All fibers of a thread belong to that
// thread; nothing here is thread-safe and nothing needs to be.
//
// Invariants: a fiber never switches to itself; the fiber converted from the
// thread (plat_fiber_convert_thread) owns no stack and is never destroyed
// while it runs; a fiber's entry function must not return (it switches away
// for the last time instead), since there is nowhere to return to.
#pragma once
#include <cstddef>

struct PlatFiber;
typedef void (*plat_fiber_fn)(void* param);

// Turns the calling thread into a fiber; when it already is one, returns the
// current fiber. Null only on allocation failure.
PlatFiber* plat_fiber_convert_thread();
// The running fiber, or null before plat_fiber_convert_thread.
PlatFiber* plat_fiber_current();
// A new fiber with its own stack of stack_bytes (rounded up to the page
// size); it starts running entry(param) on its first switch. Null on failure.
PlatFiber* plat_fiber_create(size_t stack_bytes, plat_fiber_fn entry, void* param);
// Suspends the running fiber and resumes f.
void plat_fiber_switch(PlatFiber* f);
// Frees a fiber that is not running; null is ignored.
void plat_fiber_destroy(PlatFiber* f);
// Usable stack bytes of a created fiber (0 for the converted thread).
size_t plat_fiber_stack_bytes(const PlatFiber* f);
