#include "runtime/platform/platform_memory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr uintptr_t kPage = 4096;

// Writes each page's first byte back to itself: the write faults the page in
// without changing what it holds.
void touch_pages(volatile unsigned char* p, size_t bytes) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const uintptr_t end = a + bytes;
  for (uintptr_t q = a; q < end; q = (q & ~(kPage - 1)) + kPage) {
    volatile unsigned char* c = reinterpret_cast<volatile unsigned char*>(q);
    *c = *c;
  }
}

}  // namespace

void plat_memory_commit(void* p, size_t bytes) {
  if (!p || bytes == 0) return;
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const uintptr_t lo = a & ~(kPage - 1);
  const uintptr_t hi = (a + bytes + kPage - 1) & ~(kPage - 1);
  if (madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE) == 0) return;
#endif
  touch_pages(static_cast<volatile unsigned char*>(p), bytes);
}
