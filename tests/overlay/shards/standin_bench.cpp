// Stand-in shards for the shard benchmark (BENCH_KIND 1: the function that
// returns at once, 2: the loop), written as generated code would be.
#define STANDIN_NOTE_HAS_PAIR 0
#define STANDIN_NOTE_PAIR 0
#define STANDIN_NOTE_COUNT 1
#define STANDIN_NOTE_FUNCS {BENCH_KIND == 1 ? kBenchEmpty : kBenchLoop, BENCH_KIND == 1 ? kBenchEmptyCrc : kBenchLoopCrc}
#include "tests/overlay/shards/standin_common.h"

extern "C" {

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
