// BIOS backend registry.
//
// Registrations may come from a launcher thread (BIOS preparation) while the
// emulation thread queries: each slot and the count are atomic words, a
// registration stores its slot before raising the count (release), readers
// load the count first (acquire) and skip empty slots. No lock is taken.
// Registrations themselves come from one thread at a time. Activation and
// dispatch run on the emulation thread only. A backend stays registered for
// the life of the process; lookups never reorder or remove entries.
#include "runtime/overlay/psx_bios_backend.h"

#include <atomic>
#include <cstring>

static std::atomic<BiosBackendDesc*> s_registry[kBiosRegistrySlots];
static std::atomic<uint32_t> s_registry_count;
static std::atomic<int> s_registry_seeded;

BiosBackendDesc* psx_bios_active;
BiosImageDesc psx_bios_image;
const BiosKernelBody* psx_bios_kernel_bodies;
uint32_t psx_bios_kernel_body_count;
const BiosKernelPatchRange* psx_bios_kernel_patch_ranges;
uint32_t psx_bios_kernel_patch_range_count;

// Switches BIOS high-level emulation and the boot skip; the machine core
// installs the real one with its BIOS-call hook.
void psx_bios_hle_configure(int hle_on, int boot_skip_on) __attribute__((weak));
void psx_bios_hle_configure(int, int) {}

static void append(BiosBackendDesc* b) {
  uint32_t n = s_registry_count.load(std::memory_order_relaxed);
  s_registry[n].store(b, std::memory_order_relaxed);
  s_registry_count.store(n + 1, std::memory_order_release);
}

static void seed() {
  if (s_registry_seeded.load(std::memory_order_acquire)) return;
  uint32_t n = psx_bios_builtin_registry_count;
  if (n > kBiosRegistrySlots) n = kBiosRegistrySlots;
  for (uint32_t i = 0; i < n; i++) {
    if (psx_bios_builtin_registry[i]) append(psx_bios_builtin_registry[i]);
  }
  s_registry_seeded.store(1, std::memory_order_release);
}

void psx_bios_registry_ctor() { seed(); }

// Seeded before main, so the launcher thread never races the seeding.
__attribute__((constructor)) static void registry_static_ctor() { psx_bios_registry_ctor(); }

int psx_bios_register(BiosBackendDesc* backend) {
  seed();
  if (!backend || !backend->image) return 0;
  uint32_t n = s_registry_count.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; i++) {
    if (s_registry[i].load(std::memory_order_relaxed) == backend) return 1;
  }
  if (n >= kBiosRegistrySlots) return 0;
  append(backend);
  return 1;
}

BiosBackendDesc* psx_bios_registry_at(uint32_t i) {
  seed();
  uint32_t n = s_registry_count.load(std::memory_order_acquire);
  return i < n ? s_registry[i].load(std::memory_order_relaxed) : nullptr;
}

BiosBackendDesc* psx_bios_find(const char* image_id) {
  seed();
  if (!image_id) return nullptr;
  uint32_t n = s_registry_count.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; i++) {
    BiosBackendDesc* b = s_registry[i].load(std::memory_order_relaxed);
    if (b && b->image && b->image->image_id && strcmp(b->image->image_id, image_id) == 0) return b;
  }
  return nullptr;
}

BiosBackendDesc* psx_bios_bundled() {
  seed();
  uint32_t n = s_registry_count.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; i++) {
    BiosBackendDesc* b = s_registry[i].load(std::memory_order_relaxed);
    if (b && b->image && b->image->bundled) return b;
  }
  return nullptr;
}

int psx_bios_has_selectable() {
  seed();
  uint32_t n = s_registry_count.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; i++) {
    BiosBackendDesc* b = s_registry[i].load(std::memory_order_relaxed);
    if (b && b->image && !b->image->bundled) return 1;
  }
  return 0;
}

uint32_t psx_bios_registry_seeded_count() {
  seed();
  return s_registry_count.load(std::memory_order_acquire);
}

int psx_bios_activate(BiosBackendDesc* backend) {
  if (!backend || !backend->image) return 0;
  psx_bios_active = backend;
  psx_bios_image = *backend->image;
  psx_bios_kernel_bodies = backend->kernel_bodies;
  psx_bios_kernel_body_count = backend->kernel_body_count;
  psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
  psx_bios_kernel_patch_range_count = backend->kernel_patch_range_count;
  psx_bios_hle_configure(0, 0);
  return 1;
}

uint32_t psx_dispatch(CPUState* ctx, uint32_t addr) {
  BiosBackendDesc* b = psx_bios_active;
  if (!b || !b->dispatch) return 0;
  return b->dispatch(ctx, addr);
}

uint32_t psx_dispatch_call(CPUState* ctx, uint32_t addr, uint32_t ret) {
  BiosBackendDesc* b = psx_bios_active;
  if (!b || !b->dispatch_call) return 0;
  return b->dispatch_call(ctx, addr, ret);
}
