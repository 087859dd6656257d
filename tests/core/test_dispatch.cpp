// Dispatcher: matched returns and bails, vector trampolines, resume labels
// and the title-text tests, on tables of hand-written functions.
#include "machine_fixture.h"
#include "runtime/core/dirty_ram.h"

using namespace fixture;

namespace {

// Runs small hand-written guest functions through the dispatcher and reads the path it took from
// the order of names in g_log. Each function ends as generated code does: pc 0 means it returned,
// any other pc asks the dispatcher to go on there. The BIOS rows serve the call, vector and label
// tests, while the last test installs a title table over a registered text image. Globals carry
// the stack pointer and the callee's behaviour between functions and tests, so SetUp must run
// before each case.
constexpr uint32_t kRet = 0x80010000u;
uint32_t g_sp_at_entry;
bool g_callee_moves_sp;

// Returns to kRet, with the stack pointer either as it was at entry or 0x20 lower. The lower one
// makes the return look as if it belonged to another frame, so the dispatcher cannot treat it as
// the end of this call.
void callee(CPUState* ctx) {
  g_log += "callee ";
  g_sp_at_entry = ctx->r[29];
  if (g_callee_moves_sp) ctx->r[29] -= 0x20;
  ctx->r[31] = kRet;
  ctx->pc = 0;
}
void after(CPUState* ctx) {
  g_log += "after ";
  ctx->r[29] = g_sp_at_entry;  // the caller's frame is back
  ctx->pc = 0;
}
void vector_fallback(CPUState* ctx) {
  g_log += "b0-row ";
  ctx->pc = 0;
}
void ram_fn(CPUState* ctx) {
  g_log += "ram ";
  ctx->pc = 0;
}
// One body with two ways in: pc tells whether it was entered at its start or at the label
// 0x80007004.
void fn2(CPUState* ctx) {
  if (ctx->pc == 0x80007004u) g_log += "fn2@label ";
  else g_log += "fn2 ";
  ctx->pc = 0;
}
// The label's row points here. It sets pc before calling fn2, which would otherwise start from the
// top.
void fn2_cont_80007004(CPUState* ctx) {
  ctx->pc = 0x80007004u;
  fn2(ctx);
}
void fn1(CPUState* ctx) {
  g_log += "fn1 ";
  ctx->pc = 0x80007004u;
}

// Sorted by key, as the generator emits them.
const PsxBiosDispatchRow kRows[] = {
    {0xB0, 0, vector_fallback},      {0x7000, 0, ram_fn},           {0x7004, 0, fn2_cont_80007004},
    {0x7100, 0, fn1},                {0x10000, 0, after},           {0x1FC01000, 0, callee},
};

class Dispatch : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    psx_dispatch_install_bios_table(kRows, sizeof kRows / sizeof kRows[0]);
    g_callee_moves_sp = false;
  }
  void put_words(uint32_t addr, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      wr32(addr, w);
      addr += 4;
    }
  }
};

TEST_F(Dispatch, CallReturnsAtOnceOnSameStackAndBailsToRaOtherwise) {
  // With r29 unchanged the call simply returns. With r29 moved from 0x801FFF00 to 0x801FFEE0 it
  // bails once, and the outermost dispatch continues at r31, 0x80010000, which is the row of
  // after.
  struct Case {
    bool moves_sp;
    const char* log;
    uint64_t bails;
  } cases[] = {{false, "callee ", 0}, {true, "callee after ", 1}};
  for (const Case& c : cases) {
    SetUp();
    g_callee_moves_sp = c.moves_sp;
    // SetUp does not reset the bail counters, so each case compares differences.
    uint64_t first = g_psx_bail_first, flat = g_psx_bail_flattened;
    uint32_t sp = ctx.r[29];
    psx_dispatch_call(&ctx, 0xBFC01000u, kRet);
    EXPECT_EQ(g_log, c.log) << c.moves_sp;
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.r[29], sp);
    EXPECT_EQ(g_psx_bail_first - first, c.bails);
    EXPECT_EQ(g_psx_bail_flattened - flat, c.bails);
    EXPECT_EQ(g_psx_call_bail, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
  }
}

TEST_F(Dispatch, VectorTrampolinesOfBothFormsJumpThroughT0AndOtherWordsRunAsATarget) {
  struct Case {
    uint32_t vector;
    // In the first case lui puts 0x1FC00000 in r8 and addiu adds 0x1000, giving 0x1FC01000, the
    // key of callee. The second shows that a recognised trampoline wins over the row for 0xB0
    // itself; the third falls back to that row and leaves r8 at 0.
    std::initializer_list<uint32_t> words;
    const char* log;
    uint32_t t0;
  } cases[] = {
      {0xA0, {0x3C081FC0u, 0x25081000u, 0x01000008u, 0}, "callee ", 0x1FC01000u},  // lui/addiu/jr/nop
      {0x800000B0u, {0x24087000u, 0x01000008u, 0, 0}, "ram ", 0x7000u},            // addiu/jr/nop/nop
      {0xB0, {0x24087000u, 0x01000009u, 0, 0}, "b0-row ", 0},                      // jalr: no form
  };
  for (const Case& c : cases) {
    SetUp();
    put_words(c.vector & 0x1FFFFFFFu, c.words);
    psx_dispatch_impl(&ctx, c.vector, 0);
    EXPECT_EQ(g_log, c.log) << std::hex << c.vector;
    EXPECT_EQ(ctx.r[8], c.t0);
  }
}

TEST_F(Dispatch, FunctionLeavingWithPcContinuesThroughTheLabelsContinuation) {
  // fn1 leaves with pc 0x80007004, which has a row of its own, so fn2 resumes at the label and not
  // at its start.
  psx_dispatch_impl(&ctx, 0x80007100u, 0);
  EXPECT_EQ(g_log, "fn1 fn2@label ");
  EXPECT_EQ(g_psx_dispatch_depth, 0);
}

void game_fn(CPUState* ctx) {
  g_log += ctx->pc ? "game@" + std::to_string(ctx->pc & 0xFF) + " " : "game ";
  ctx->pc = 0;
}

TEST_F(Dispatch, TitleTextRunsOnlyExactUnchangedEntries) {
  static uint16_t index[kGameIndexEntries];
  static const GameDispatchEntry rows[] = {
      {0x80020000u, 0, 0, 1, game_fn},
      {0x80020010u, 0x80020010u, 0, 1, game_fn},  // a resume point inside the same function
  };
  static const CodeRange ranges[] = {{0x80020000u, 0x40}};
  static uint8_t ref[0x1000];
  memset(index, 0, sizeof index);
  // An index entry is the row number plus one, with 0 for no row. Every word of the function maps
  // to row 0 except 0x20010, which maps to the resume row.
  for (uint32_t a = 0x20000; a < 0x20040; a += 4) index[(a - kGameIndexLo) / 4] = 1;
  index[(0x20010 - kGameIndexLo) / 4] = 2;
  for (uint32_t i = 0; i < 0x40; i++) memory_get_ram_ptr()[0x20000 + i] = (uint8_t)i;
  // The reference must be copied after the pattern is written, or the text would differ from it
  // from the start.
  memcpy(ref, memory_get_ram_ptr() + 0x20000, sizeof ref);
  dirty_ram_register_text_image(0x20000, ref, sizeof ref);
  psx_dispatch_install_game_tables(index, rows, 2, ranges, 1);

  EXPECT_TRUE(psx_game_address_in_text(0x80020000u));
  EXPECT_EQ(psx_game_is_function_entry(0x80020000u), 1);
  EXPECT_EQ(psx_game_text_native_ok(0x80020000u), 1);
  EXPECT_EQ(psx_game_text_native_ok(0x80020010u), 1);  // its row names this very address
  EXPECT_EQ(psx_game_text_native_ok(0x80020008u), 0);  // inside, but the row is the entry's
  EXPECT_EQ(psx_game_text_native_ok(0x80020002u), 0);  // misaligned: never looked up
  EXPECT_EQ(psx_game_is_function_entry(0x80020002u), 0);

  EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80020010u), 1);
  // The low byte of pc is logged in decimal, so 0x10 appears as 16.
  EXPECT_EQ(g_log, "game@16 ");

  // The guest rewrites a word of the function: it must not run natively any more.
  memory_get_ram_ptr()[0x20020] ^= 0xFF;
  // The raw write above bypasses the guest store path, so the change has to be reported here.
  // Offset 0x20 lies inside the function's range of 0x40 bytes, which blocks the entry at
  // 0x80020000 although its own word is unchanged.
  dirty_ram_note_store(0x20020, 1, memory_get_ram_ptr()[0x20020]);
  EXPECT_EQ(psx_game_text_native_ok(0x80020000u), 0);
  EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80020000u), 0);
  // Page marks are process-wide and the fixture's TearDown does not clear them.
  dirty_ram_reset_for_boot();
}

}  // namespace
