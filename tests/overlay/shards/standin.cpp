// A stand-in native overlay shard for the fixture function, written as
// generated code would be; STANDIN_KIND selects its behaviour:
//   1 correct, 2 wrong result, 3 calls the fixture leaf out through slot 0,
//   4 refuses a resume pc that is not its entry (bad entry),
//   5 writes its own code (a store over the first word, the same value).
#include <cstdint>
#include <cstring>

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
    {(uint32_t)kOverlayShardAbi, "linux-x64", kOverlayCodegenHash, 1, 1, (uint32_t)kFixturePairId,
     (uint32_t)(kFixturePairId >> 32)},
    {{kFixtureFn, kFixtureFnCrc}},
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int overlay_abi() { return kOverlayShardAbi; }
__attribute__((visibility("default"))) uint64_t overlay_pair_id() { return kFixturePairId; }
__attribute__((visibility("default"))) void overlay_init(const ShardCallbacks* cb) { g_cb = cb; }
__attribute__((visibility("default"))) void overlay_flush_cycles() {
  if (g_pending && g_cb) ((ShardChargeFn)g_cb->slot[3])(g_pending);
  g_pending = 0;
}

__attribute__((visibility("default"))) void func_800A0000(CPUState* ctx) {
  if (STANDIN_KIND == 4 && ctx->pc && (ctx->pc & 0x1FFFFFFFu) != (kFixtureFn & 0x1FFFFFFFu)) {
    ((ShardBadEntryFn)g_cb->slot[16])(ctx, 0, ctx->pc);
    return;
  }
  uint32_t* r = ctx->r;
  g_pending += 4;
  if (STANDIN_KIND == 3) {
    const uint32_t ra = r[31];
    r[31] = kFixtureFn + 8;
    ((ShardDispatchCallFn)g_cb->slot[0])(ctx, kFixtureLeaf, kFixtureFn + 8);
    r[31] = ra;
    r[2] = (r[2] + r[4] + 3) * 2;  // the leaf's 7 joins the result
  } else {
    r[2] = (r[4] + 3) << (STANDIN_KIND == 2 ? 2 : 1);
  }
  if (STANDIN_KIND == 5) ctx->write32(kFixtureFn, kFixtureFnWords[0]);
  ctx->pc = 0;
}
}
