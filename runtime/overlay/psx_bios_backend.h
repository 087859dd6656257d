// Registry of BIOS backends: everything needed to run one BIOS image as
// native code (identity, kernel layout, the two dispatch entry points and the
// kernel body and patch-range tables). Up to eight backends: the ones compiled
// into the program and BIOS modules loaded at run time. Exactly one is active;
// every host-initiated guest call goes through its dispatch entries.
//
// The two descriptor records are binary layouts shared with BIOS module
// libraries: fields are never reordered.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

struct BiosImageDesc {
  uint32_t kernel_ram_lo;     // physical start of the kernel code copied into low RAM
  uint32_t kernel_ram_hi;     // physical end of that range
  uint32_t kernel_rom_offset; // offset in the image of the copied kernel code
  uint32_t shell_entry;       // physical address of the shell entry
  uint32_t deliver_event_ret; // return address inside DeliverEvent, 0 when none
  uint32_t size;              // image size in bytes
  uint32_t crc32;
  uint32_t word_sum;          // sum of the image's 32-bit words
  const char* sha256;         // 64 lower-case hex digits
  const char* image_id;       // short identifier ("OPENBIOS" for the built-in one)
  uint32_t bundled;           // 1 compiled into the program, 0 selectable
  uint32_t reserved;
};

typedef uint32_t (*BiosDispatchFn)(CPUState* ctx, uint32_t addr);
typedef uint32_t (*BiosDispatchCallFn)(CPUState* ctx, uint32_t addr, uint32_t ret);

struct BiosKernelBody {
  uint32_t entry, start, end;
};
struct BiosKernelPatchRange {
  uint32_t start, end;
};

struct BiosBackendDesc {
  const BiosImageDesc* image;
  BiosDispatchFn dispatch;
  BiosDispatchCallFn dispatch_call;
  const BiosKernelBody* kernel_bodies;
  uint32_t kernel_body_count;
  const BiosKernelPatchRange* kernel_patch_ranges;
  uint32_t kernel_patch_range_count;
};

static_assert(offsetof(BiosImageDesc, sha256) == 32 && offsetof(BiosImageDesc, bundled) == 48 &&
                  sizeof(BiosImageDesc) == 56,
              "BiosImageDesc is shared with BIOS modules");
static_assert(offsetof(BiosBackendDesc, dispatch) == 8 && offsetof(BiosBackendDesc, kernel_bodies) == 24 &&
                  offsetof(BiosBackendDesc, kernel_patch_ranges) == 40 &&
                  offsetof(BiosBackendDesc, kernel_patch_range_count) == 48,
              "BiosBackendDesc is shared with BIOS modules");

constexpr uint32_t kBiosRegistrySlots = 8;

// Generated table of the compiled-in backends.
extern BiosBackendDesc* const psx_bios_builtin_registry[];
extern const uint32_t psx_bios_builtin_registry_count;
// The 512 KB ROM image of the built-in backend (the system's own BIOS), or
// null when the program was built without it.
const uint8_t* psx_bios_builtin_rom_image();

// The active backend and what it publishes.
extern BiosBackendDesc* psx_bios_active;
extern BiosImageDesc psx_bios_image;
extern const BiosKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const BiosKernelPatchRange* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

void psx_bios_registry_ctor();
// 1 when registered (or already registered), 0 for a null backend, one
// without image, or a full registry.
int psx_bios_register(BiosBackendDesc* backend);
BiosBackendDesc* psx_bios_find(const char* image_id);
BiosBackendDesc* psx_bios_bundled();
int psx_bios_has_selectable();
uint32_t psx_bios_registry_seeded_count();
// Registered backend in slot i (in registration order), null past the count.
BiosBackendDesc* psx_bios_registry_at(uint32_t i);
int psx_bios_activate(BiosBackendDesc* backend);

// Runs guest code through the active backend; 0 when none is active.
uint32_t psx_dispatch(CPUState* ctx, uint32_t addr);
uint32_t psx_dispatch_call(CPUState* ctx, uint32_t addr, uint32_t ret);
