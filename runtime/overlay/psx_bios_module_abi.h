// What the runtime and a native BIOS module agree on: the module's exports,
// the host table it is handed, and the identity note the runtime reads from
// the library file before any of its code runs.
//
// A BIOS module is a shared library built once for one known BIOS image
// ("<id>_<CRC>.so" in the BIOS module cache) that exports
//   uint32_t psx_bios_module_abi(void)           -> kBiosModuleAbiTag
//   uint32_t psx_bios_module_codegen_hash(void)  -> kBiosModuleCodegenHash
//   int psx_bios_module_init(const ShardCallbacks*, const BiosModuleHostCallbacks*)
//   BiosBackendDesc* psx_bios_module_backend(void)
// and carries one ELF note (owner "tolvane", type kBiosModuleIdentityNoteType)
// whose descriptor is a BiosModuleIdentity.
// Header only: the stand-in module of the tests includes it too.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kBiosModuleAbiTag = 2;
constexpr uint32_t kBiosModuleCodegenHash = 0xE060FA62u;
constexpr uint32_t kBiosModuleIdentityNoteType = 2;

struct BiosModuleIdentity {
  uint32_t abi_tag;       // kBiosModuleAbiTag
  char arch[16];          // "linux-x64", NUL padded
  uint32_t codegen_hash;  // kBiosModuleCodegenHash
  uint32_t image_crc32;   // the BIOS image the module was built from
  uint32_t image_size;
};
static_assert(sizeof(BiosModuleIdentity) == 32, "identity layout");

// The host table handed to psx_bios_module_init: valid only during the call.
// Slots in order: psx_arith_overflow, psx_break, psx_unaligned_access,
// psx_rfe_escape_check, dirty_ram_dispatch, dirty_ram_is_dirty,
// dirty_ram_text_native_ok, psx_kernel_bless_dispatchable,
// psx_game_address_in_text, fntrace_is_game_started, fntrace_record,
// debug_server_trace_dispatch, debug_server_log_probe,
// psx_segment_miss_record_kind, then the addresses of g_psx_bios_hle_hook,
// g_psx_dispatch_depth, g_dispatch_static_hits, g_debug_current_func_addr,
// g_psx_bail_flattened, g_psx_ram_mask, s_frame_count and
// g_psx_mod_guest_functions, and psx_mod_dispatch_guest_function.
constexpr int kBiosModuleHostSlots = 23;
struct BiosModuleHostCallbacks {
  uint32_t size;  // sizeof(BiosModuleHostCallbacks), 192
  uint32_t reserved;
  void* slot[kBiosModuleHostSlots];
};
static_assert(sizeof(BiosModuleHostCallbacks) == 192 && offsetof(BiosModuleHostCallbacks, slot) == 8,
              "BiosModuleHostCallbacks is shared with BIOS modules");
enum : int {
  kBiosHostRfeEscapeCheck = 3,
  kBiosHostDirtyRamDispatch = 4,
  kBiosHostDispatchDepth = 15,
};
