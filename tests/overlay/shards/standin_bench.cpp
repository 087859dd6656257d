// Stand-in shards for the shard benchmark (BENCH_KIND 1: the function that
// returns at once, 2: the loop), written as generated code would be.
#include <cstdint>

#include "runtime/core/psx_cpu.h"
#include "runtime/overlay/overlay_shard_abi.h"
#include "shard_fixture_crc.h"
#include "tests/overlay/shards/shard_fixture.h"

namespace {

const ShardCallbacks* g_cb;
uint32_t g_pending;

struct IdentityNote {
  uint32_t namesz, descsz, type;
  char name[8];
  OverlayIdentityHead head;
  OverlayIdentityFunc fn[1];
};

__attribute__((section(".note.tolvane"), used, aligned(4))) const IdentityNote kNote = {
    8,
    sizeof(OverlayIdentityHead) + sizeof(OverlayIdentityFunc),
    kOverlayIdentityNoteType,
    "tolvane",
    {(uint32_t)kOverlayShardAbi, "linux-x64", kOverlayCodegenHash, 0, 1, 0, 0},
    {{BENCH_KIND == 1 ? kBenchEmpty : kBenchLoop, BENCH_KIND == 1 ? kBenchEmptyCrc : kBenchLoopCrc}},
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int overlay_abi() { return kOverlayShardAbi; }
__attribute__((visibility("default"))) void overlay_init(const ShardCallbacks* cb) { g_cb = cb; }
__attribute__((visibility("default"))) void overlay_flush_cycles() {
  if (g_pending && g_cb) ((ShardChargeFn)g_cb->slot[3])(g_pending);
  g_pending = 0;
}

#if BENCH_KIND == 1
__attribute__((visibility("default"))) void func_800C0000(CPUState* ctx) {
  g_pending += 2;
  ctx->pc = 0;
}
#else
__attribute__((visibility("default"))) void func_800D0000(CPUState* ctx) {
  uint32_t* r = ctx->r;
  r[8] = 333;
  r[2] = 0;
  while (r[8]) {
    r[8]--;
    r[2]++;
    g_pending += 3;
  }
  g_pending += 4;
  ctx->pc = 0;
}
#endif
}
