// A stand-in native overlay shard for the fixture function, written as
// generated code would be; STANDIN_KIND selects its behaviour:
//   1 correct, 2 wrong result, 3 calls the fixture leaf out through slot 0,
//   4 refuses a resume pc that is not its entry (bad entry),
//   5 writes its own code (a store over the first word, the same value),
//   6 correct, with the fixture leaf as a second function (a bundle).
#define STANDIN_NOTE_HAS_PAIR 1
#define STANDIN_NOTE_PAIR kFixturePairId
#if STANDIN_KIND == 6
#define STANDIN_NOTE_COUNT 2
#define STANDIN_NOTE_FUNCS {kFixtureFn, kFixtureFnCrc}, {kFixtureLeaf, kFixtureLeafCrc}
#else
#define STANDIN_NOTE_COUNT 1
#define STANDIN_NOTE_FUNCS {kFixtureFn, kFixtureFnCrc}
#endif
#include "tests/overlay/shards/standin_common.h"

extern "C" {

__attribute__((visibility("default"))) uint64_t overlay_pair_id() { return kFixturePairId; }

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

#if STANDIN_KIND == 6
__attribute__((visibility("default"))) void func_800B0000(CPUState* ctx) {
  ctx->r[2] = 7;
  ctx->pc = 0;
}
#endif
}
