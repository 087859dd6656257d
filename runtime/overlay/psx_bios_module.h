// Native BIOS modules: backends for the four known retail BIOS images,
// built once by the overlay toolchain's build script into a shared library
// cached beside the executable:
//   <exe dir>/cache/bios/linux-x64/bm2_e060fa62_f0/<module id>_<CRC>.so
// A cached module is checked before any of its code runs (the file checks
// of the shard loader: a regular file of this user under the cache that
// nobody else may write, a well-formed library for this machine, and its
// identity note naming ABI tag 2, the codegen hash and the CRC-32 and size
// of the image), then loaded, handed the host's callback tables, and its
// backend registered in the BIOS backend registry.
//
// Building is started only with the build switch (the launcher's BIOS
// preparation); it runs the build script from its argument list, never
// through a shell, below normal priority and within a time limit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/overlay/psx_bios_backend.h"
#include "runtime/overlay/psx_bios_module_abi.h"

struct KnownBiosImage {
  const char* module_id;
  const char* label;
  uint32_t crc32;
  uint32_t size;
};
constexpr int kKnownBiosImages = 4;
extern const KnownBiosImage psx_known_bios_images[kKnownBiosImages];

// Time limit of one module build.
constexpr unsigned kBiosModuleBuildTimeLimitMs = 60u * 60u * 1000u;

// 1 when a built-in backend exists, exe_dir is not empty and the toolchain
// beside it can build a module.
int psx_bios_module_supported(const char* exe_dir);
// The label of the known image with that CRC-32 and size, null otherwise.
const char* psx_bios_module_known_id(uint32_t crc32, uint32_t size);
// 1 when the file is a known image and its module is at the cache path.
int psx_bios_module_is_cached(const char* bios_file, const char* exe_dir);
// The backend for a known image: already registered, loaded from the cache
// or (with build set) built. Null with the reason in err on failure.
BiosBackendDesc* psx_bios_module_acquire(const char* bios_file, const char* exe_dir, int build, char* err,
                                         size_t err_size);
// Checks and loads one module file (it must lie in the folder it names).
BiosBackendDesc* psx_bios_module_load(const char* path, char* err, size_t err_size);
// Build progress: (context, fraction or -1 to keep the fraction, text).
typedef void (*BiosModuleProgressFn)(void* ctx, float fraction, const char* text);
void psx_bios_module_set_progress(BiosModuleProgressFn fn, void* ctx);
const char* psx_bios_module_last_message();
// Formats the cache path; 0 for a null argument or when it does not fit.
int psx_bios_module_cache_path(const char* exe_dir, const char* module_id, uint32_t crc32, char* buf, size_t size);
void psx_bios_module_fill_callbacks(BiosModuleHostCallbacks* table);

// For tests: the time limit of a build.
void psx_bios_module_test_set_build_time_limit_ms(unsigned ms);
