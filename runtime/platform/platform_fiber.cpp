// Fibers on ucontext. Stacks are anonymous mappings with a guard page below
// them, so a runaway guest call chain faults instead of corrupting the heap.
// swapcontext saves the signal mask too; that costs a system call per switch,
// which is acceptable because switches happen per guest thread switch, not
// per instruction.
#include "runtime/platform/platform_fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

struct PlatFiber {
  ucontext_t uc;
  void* map;          // whole mapping (guard page included), null for the thread fiber
  size_t map_bytes;
  size_t stack_bytes;
  plat_fiber_fn entry;
  void* param;
};

static thread_local PlatFiber* t_current;
static thread_local PlatFiber* t_thread_fiber;

static size_t page_bytes() {
  long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? (size_t)p : 4096;
}

PlatFiber* plat_fiber_convert_thread() {
  if (t_current) return t_current;
  PlatFiber* f = new (std::nothrow) PlatFiber{};
  if (!f) return nullptr;
  t_thread_fiber = f;
  t_current = f;
  return f;
}

PlatFiber* plat_fiber_current() { return t_current; }

// makecontext passes int arguments only; the fiber pointer travels in two halves.
static void trampoline(unsigned lo, unsigned hi) {
  PlatFiber* f = (PlatFiber*)(((uintptr_t)hi << 32) | (uintptr_t)lo);
  f->entry(f->param);
  // An entry that returns has nowhere to go: that is a fault of the caller.
  abort();
}

PlatFiber* plat_fiber_create(size_t stack_bytes, plat_fiber_fn entry, void* param) {
  if (!entry || stack_bytes == 0) return nullptr;
  size_t pg = page_bytes();
  size_t stack = (stack_bytes + pg - 1) / pg * pg;
  size_t total = stack + pg;
  void* map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  mprotect(map, pg, PROT_NONE);
  PlatFiber* f = new (std::nothrow) PlatFiber{};
  if (!f || getcontext(&f->uc) != 0) {
    delete f;
    munmap(map, total);
    return nullptr;
  }
  f->map = map;
  f->map_bytes = total;
  f->stack_bytes = stack;
  f->entry = entry;
  f->param = param;
  f->uc.uc_stack.ss_sp = (char*)map + pg;
  f->uc.uc_stack.ss_size = stack;
  f->uc.uc_link = nullptr;
  uintptr_t p = (uintptr_t)f;
  makecontext(&f->uc, (void (*)())trampoline, 2, (unsigned)(p & 0xFFFFFFFFu), (unsigned)(p >> 32));
  return f;
}

void plat_fiber_switch(PlatFiber* f) {
  PlatFiber* cur = t_current;
  if (!f || !cur || f == cur) return;
  t_current = f;
  swapcontext(&cur->uc, &f->uc);
}

void plat_fiber_destroy(PlatFiber* f) {
  if (!f || f == t_current) return;
  if (f == t_thread_fiber) t_thread_fiber = nullptr;
  if (f->map) munmap(f->map, f->map_bytes);
  delete f;
}

size_t plat_fiber_stack_bytes(const PlatFiber* f) { return f ? f->stack_bytes : 0; }
