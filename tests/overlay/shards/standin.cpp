// A stand-in native overlay shard for the fixture function, written as
// generated code would be; STANDIN_KIND selects its behaviour:
//   1 correct, 2 wrong result, 3 calls the fixture leaf out through slot 0,
//   4 refuses a resume pc that is not its entry (bad entry),
//   5 writes its own code (a store over the first word, the same value),
//   6 correct, with the fixture leaf as a second function (a bundle),
//   7 calls the mod slots of the callback table as generated code does at
//     a function entry, an instruction site and a store (mod_slots below).
// Except for 3, the fixture function keeps the guest's timing (instruction
// fetches, load-delay state and cycles) the way the interpreter does.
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

namespace {
// The timing of one guest instruction as generated code keeps it: the
// instruction fetch (slot 21), then the load-delay step with the registers
// the instruction names (roles: 1 rs, 2 rt, 4 rd).
void timed_step(CPUState* ctx, uint32_t pc, uint32_t insn, uint32_t roles) {
  ((void (*)(CPUState*, uint32_t))g_cb->slot[21])(ctx, pc);
  uint8_t* st = ctx->ld_stall;
  const uint32_t si = ctx->ld_stall_reg > 32 ? 32 : ctx->ld_stall_reg;
  const uint32_t pr = ctx->ld_pending_reg;
  if (st[si]) st[si]--;
  else g_pending++;
  const uint8_t sink = st[0];
  if (roles & 1u) st[(insn >> 21) & 31] = 0;
  if (roles & 2u) st[(insn >> 16) & 31] = 0;
  if (roles & 4u) st[(insn >> 11) & 31] = 0;
  st[0] = sink;
  const uint32_t p = pr > 32 ? 32 : pr;
  st[p] = (uint8_t)ctx->ld_pending_cycles;
  ctx->ld_last_reg = (uint8_t)p;
  if (pr != 32) {
    ctx->ld_pending_reg = 32;
    ctx->ld_stall_reg |= (uint8_t)(p & 31);
  }
}
#if STANDIN_KIND == 7
// a0 the function entry offered (slot 45, then slot 54): t0 = 1 when the
// entry hook took it, 2 when the replacement did; a1 and a2 an instruction
// site's pc and word (slot 51, then its immediate through slot 53 into
// t1); a3 the address a store of v1 goes to, remapped first (slot 52).
void mod_slots(CPUState* ctx) {
  uint32_t* r = ctx->r;
  using EntryFn = int (*)(CPUState*, uint32_t);
  const uint32_t target = r[4];
  r[8] = 0;
  if (((EntryFn)g_cb->slot[45])(ctx, target)) r[8] = 1;
  else if (((EntryFn)g_cb->slot[54])(ctx, target)) r[8] = 2;
  ((void (*)(CPUState*, uint32_t, uint32_t))g_cb->slot[51])(ctx, r[5], r[6]);
  r[9] = (uint32_t)((int32_t (*)(uint32_t, uint32_t))g_cb->slot[53])(r[5], r[6]);
  const uint32_t sw_v1 = 0xACE30000u;  // sw v1, 0(a3)
  const uint32_t a = ((uint32_t (*)(CPUState*, uint32_t, uint32_t, uint32_t))g_cb->slot[52])(ctx, kFixtureFn, sw_v1, r[7]);
  ctx->write32(a, r[3]);
  ctx->pc = 0;
}
#endif
}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint64_t overlay_pair_id() { return kFixturePairId; }

__attribute__((visibility("default"))) void func_800A0000(CPUState* ctx) {
  if (STANDIN_KIND == 4 && ctx->pc && (ctx->pc & 0x1FFFFFFFu) != (kFixtureFn & 0x1FFFFFFFu)) {
    ((ShardBadEntryFn)g_cb->slot[16])(ctx, 0, ctx->pc);
    return;
  }
#if STANDIN_KIND == 7
  mod_slots(ctx);
  return;
#endif
  uint32_t* r = ctx->r;
  if (STANDIN_KIND == 3) g_pending += 4;
  else {
    // Flushed before each fetch, as the interpreter charges a miss after the cycles before it.
    static const uint32_t kRoles[4] = {3, 6, 1, 6};
    for (uint32_t i = 0; i < 4; i++) {
      ((ShardChargeFn)g_cb->slot[3])(g_pending);
      g_pending = 0;
      timed_step(ctx, kFixtureFn + 4 * i, kFixtureFnWords[i], kRoles[i]);
    }
  }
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
