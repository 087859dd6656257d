// A stand-in native BIOS module for the first known image (SCPH1001, CRC-32
// 0x37157331), written as a generated module would be: its identity note,
// the four exports, and a backend whose two dispatch entries run guest code
// in the interpreter (the host's dirty_ram_dispatch) with the dispatcher's
// loop around it. It has no kernel tables and no anchors. STANDIN_BIOS_KIND
// selects a variant: 1 the module, 2 another codegen hash in its exports
// (its identity note is right), 3 an init that refuses the tables.
#include <cstdint>

#include "runtime/core/psx_cpu.h"
#include "runtime/overlay/overlay_shard_abi.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "runtime/overlay/psx_bios_module_abi.h"

namespace {

struct IdentityNote {
  uint32_t namesz, descsz, type;
  char name[8];
  BiosModuleIdentity id;
};

__attribute__((section(".note.tolvane"), used, aligned(4))) const IdentityNote kNote = {
    8, sizeof(BiosModuleIdentity), kBiosModuleIdentityNoteType, "tolvane",
    {kBiosModuleAbiTag, "linux-x64", kBiosModuleCodegenHash, 0x37157331u, 524288u}};

typedef int (*InterpFn)(CPUState*, uint32_t, uint32_t);
typedef void (*CtxFn)(CPUState*);
typedef void (*CtxAtFn)(CPUState*, uint32_t);
typedef void (*UnknownFn)(CPUState*, uint32_t, uint32_t);

InterpFn g_interp;
CtxFn g_rfe_check, g_irq_check;
CtxAtFn g_irq_check_at;
UnknownFn g_unknown;
int32_t* g_depth;
uint32_t* g_bail;

uint32_t leave(int32_t d, uint32_t ret, CPUState* ctx) {
  --*g_depth;
  ctx->pc = 0;
  if (d == 0) {
    g_irq_check_at(ctx, ret);
    if (ctx->pc == ret) ctx->pc = 0;
  }
  return ctx->pc;
}

// Runs from target until control returns to ret (0: one plain dispatch).
uint32_t run(CPUState* ctx, uint32_t target, uint32_t ret) {
  const int32_t d = (*g_depth)++;
  const uint32_t s0 = ctx->r[29];
  uint32_t t = target;
  for (;;) {
    ctx->pc = 0;
    if (g_interp(ctx, t, ret) == 0) g_unknown(ctx, t, t & 0x1FFFFFFFu);
    g_rfe_check(ctx);
    if (*g_bail) {
      if (ret && ctx->pc == ret && ctx->r[29] == s0) {
        *g_bail = 0;
        return leave(d, ret, ctx);
      }
      if (d > 0) {
        --*g_depth;
        return ctx->pc;
      }
      *g_bail = 0;
      t = ctx->pc;
      continue;
    }
    if (ctx->pc) {
      if (ret && ctx->pc == ret && ctx->r[29] == s0) return leave(d, ret, ctx);
      t = ctx->pc;
      continue;
    }
    if (!ret) {
      --*g_depth;
      if (d == 0) g_irq_check(ctx);
      return ctx->pc;
    }
    if (ctx->r[29] == s0 && ctx->r[31] == ret) return leave(d, ret, ctx);
    ctx->pc = ctx->r[31];
    *g_bail = 1;
    if (d > 0) {
      --*g_depth;
      return ctx->pc;
    }
    *g_bail = 0;
    t = ctx->pc;
  }
}

uint32_t standin_dispatch(CPUState* ctx, uint32_t addr) { return run(ctx, addr, 0); }
uint32_t standin_dispatch_call(CPUState* ctx, uint32_t addr, uint32_t ret) { return run(ctx, addr, ret); }

const BiosImageDesc kImage = {0, 0, 0, 0, 0, 524288u, 0x37157331u, 0, "", "SCPH1001", 0, 0};
BiosBackendDesc g_backend = {&kImage, standin_dispatch, standin_dispatch_call, nullptr, 0, nullptr, 0};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) uint32_t psx_bios_module_abi() { return kBiosModuleAbiTag; }
__attribute__((visibility("default"))) uint32_t psx_bios_module_codegen_hash() {
  return STANDIN_BIOS_KIND == 2 ? 0x12345678u : kBiosModuleCodegenHash;
}
__attribute__((visibility("default"))) int psx_bios_module_init(const ShardCallbacks* shard,
                                                                 const BiosModuleHostCallbacks* host) {
  if (STANDIN_BIOS_KIND == 3 || !shard || !host || host->size != sizeof(BiosModuleHostCallbacks)) return 0;
  g_interp = (InterpFn)host->slot[kBiosHostDirtyRamDispatch];
  g_rfe_check = (CtxFn)host->slot[kBiosHostRfeEscapeCheck];
  g_depth = (int32_t*)host->slot[kBiosHostDispatchDepth];
  g_irq_check = (CtxFn)shard->slot[1];
  g_irq_check_at = (CtxAtFn)shard->slot[2];
  g_unknown = (UnknownFn)shard->slot[6];
  g_bail = (uint32_t*)shard->slot[9];
  return g_interp && g_rfe_check && g_depth && g_irq_check && g_irq_check_at && g_unknown && g_bail;
}
__attribute__((visibility("default"))) BiosBackendDesc* psx_bios_module_backend() { return &g_backend; }
}
