// What the runtime and a native overlay shard agree on: the shard's
// exports, the callback table it is handed, and the identity note the
// runtime reads from the library file before any of its code runs.
//
// A shard is a shared library ("<region>_<crc>.so", with a ".ranges"
// manifest beside it) that exports
//   int overlay_abi(void)                 -> kOverlayShardAbi
//   uint64_t overlay_pair_id(void)        optional; equals the manifest's "P" line
//   void overlay_init(const ShardCallbacks*)
//   void overlay_flush_cycles(void)
//   void func_XXXXXXXX(CPUState*)         one per manifest function (entry in
//                                         eight upper-case hexadecimal digits)
// and carries one ELF note (owner "tolvane", type kOverlayIdentityNoteType)
// whose descriptor is an OverlayIdentityHead followed by its functions.
// Header only: the stand-in shards of the tests include it too.
#pragma once
#include <cstdint>

constexpr int kOverlayShardAbi = 35;
constexpr uint32_t kOverlayIdentityNoteType = 1;
constexpr const char* kOverlayIdentityOwner = "tolvane";
constexpr const char* kOverlayArchTag = "linux-x64";
constexpr uint32_t kOverlayCodegenHash = 0xE060FA62u;
constexpr uint32_t kOverlayCodegenVersion = 18;

struct OverlayIdentityHead {
  uint32_t interface_version;  // kOverlayShardAbi
  char arch[16];               // kOverlayArchTag, NUL padded
  uint32_t codegen_hash;       // kOverlayCodegenHash
  uint32_t has_pair;           // 1 when pair_id is meaningful
  uint32_t function_count;
  uint32_t pair_id_lo, pair_id_hi;  // the pair id, low word first (4-byte aligned, as notes are)
};
struct OverlayIdentityFunc {
  uint32_t entry;  // as the manifest writes it
  uint32_t crc;    // CRC-32 of the function's ranges
};
static_assert(sizeof(OverlayIdentityHead) == 40, "identity head layout");

// The 55 callback slots handed to overlay_init, in order.
constexpr int kShardCallbackSlots = 55;
struct ShardCallbacks {
  void* slot[kShardCallbackSlots];
};
// Slot 0: a guest call that leaves native code (context, target, return address).
typedef uint32_t (*ShardDispatchCallFn)(struct CPUState* ctx, uint32_t target, uint32_t ret);
// Slot 3: charge guest cycles.
typedef void (*ShardChargeFn)(uint32_t cycles);
// Slot 16: the shard was entered at a pc it cannot resume.
typedef void (*ShardBadEntryFn)(struct CPUState* ctx, int owner, uint32_t pc);
