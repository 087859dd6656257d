// POSIX implementation of host threads (pthreads).
#include "runtime/platform/platform_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>

struct PlatThread {
  pthread_t tid;
  plat_thread_fn fn;
  void* arg;
  char name[16];
};

static void* thread_trampoline(void* p) {
  PlatThread* t = (PlatThread*)p;
  if (t->name[0]) pthread_setname_np(pthread_self(), t->name);
  t->fn(t->arg);
  return nullptr;
}

PlatThread* plat_thread_start(plat_thread_fn fn, void* arg, const char* name) {
  PlatThread* t = (PlatThread*)calloc(1, sizeof(PlatThread));
  if (!t) return nullptr;
  t->fn = fn;
  t->arg = arg;
  if (name) strncpy(t->name, name, sizeof(t->name) - 1);  // the kernel keeps 15 characters
  if (pthread_create(&t->tid, nullptr, thread_trampoline, t) != 0) {
    free(t);
    return nullptr;
  }
  return t;
}

void plat_thread_detach(PlatThread* t) {
  if (!t) return;
  pthread_detach(t->tid);
}

void plat_thread_join(PlatThread* t) {
  if (!t) return;
  pthread_join(t->tid, nullptr);
  free(t);
}

uint64_t plat_thread_self_id() { return (uint64_t)syscall(SYS_gettid); }

bool plat_thread_stack_bounds(uintptr_t* lo, uintptr_t* hi) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* addr = nullptr;
  size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || !addr || !size) return false;
  *lo = (uintptr_t)addr;
  *hi = (uintptr_t)addr + size;
  return true;
}

uint32_t plat_thread_stack_used_kb() {
  static thread_local int known = -1;
  static thread_local uintptr_t lo, hi;
  if (known < 0) known = plat_thread_stack_bounds(&lo, &hi) ? 1 : 0;
  uintptr_t here = (uintptr_t)__builtin_frame_address(0);
  if (!known || here < lo || here >= hi) return 0;
  return (uint32_t)((hi - here) / 1024);
}

void plat_thread_lower_priority() {
  // On Linux a thread's nice value is its own: raise the caller's by a few
  // steps. Failure (a sandbox that forbids it) leaves the priority as it was.
  pid_t tid = (pid_t)syscall(SYS_gettid);
  int now = getpriority(PRIO_PROCESS, (id_t)tid);
  if (now < 19) setpriority(PRIO_PROCESS, (id_t)tid, now + 5 > 19 ? 19 : now + 5);
}

void plat_thread_raise_priority() {
  // Lowering a nice value needs privilege on Linux; without it the call
  // fails and the thread keeps normal priority.
  pid_t tid = (pid_t)syscall(SYS_gettid);
  int now = getpriority(PRIO_PROCESS, (id_t)tid);
  if (now > -20) setpriority(PRIO_PROCESS, (id_t)tid, now - 2 < -20 ? -20 : now - 2);
}
