// The host-stack guard of translated functions entered from interpreted
// code, with PSX_MIXED_STACK_KB at its floor (the setting is read once, so
// this program sets it before anything runs).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "runtime/platform/platform_thread.h"
#include "tests/core/core_fixture.h"
#include "tests/overlay/guest_asm.h"

using namespace guest_asm;

namespace {

const int kFloorSet = [] { return setenv("PSX_MIXED_STACK_KB", "1", 1); }();  // below the floor: 64

constexpr uint32_t kFn = 0x80020000;      // translated
constexpr uint32_t kCaller = 0x800A0000;  // interpreted: jal kFn; nop; j kEnd; nop
constexpr uint32_t kEnd = 0x80011000;
constexpr int kTotalCalls = 3000;

int g_calls, g_depth, g_max_depth;
uint32_t g_max_kb;

// The translated function runs the interpreted caller again, which calls
// it again: each level nests host frames, until kTotalCalls calls were made.
void nesting_fn(CPUState* ctx) {
  g_calls++;
  g_depth++;
  if (g_depth > g_max_depth) g_max_depth = g_depth;
  const uint32_t kb = plat_thread_stack_used_kb();
  if (kb > g_max_kb) g_max_kb = kb;
  if (g_calls < kTotalCalls) {
    const uint32_t ra = ctx->r[31];
    dirty_ram_dispatch(ctx, kCaller, kEnd);
    g_depth--;
    if (g_psx_call_bail) return;  // unwinding: pc says where the restart is
    ctx->r[31] = ra;
  } else {
    g_depth--;
  }
  ctx->pc = 0;
}

uint16_t g_index[kGameIndexEntries];
uint8_t g_ref[0x1000];
const GameDispatchEntry kRows[] = {{kFn, 0, 0, 1, nesting_fn}};
const CodeRange kRanges[] = {{kFn, 8}};

TEST(MixedStack, DeepNestingBailsAndRestartsAtTheTargetInsteadOfGrowingTheHostStack) {
  ASSERT_EQ(kFloorSet, 0);
  CPUState c;
  boot_core(&c);
  psx_bios_activate(psx_bios_bundled());
  put(kFn, {R(0x08, 0, ra, 0), NOP});
  put(kCaller, {Jt(0x03, kFn), NOP, Jt(0x02, kEnd), NOP});
  for (uint32_t a = 0x20000; a < 0x20008; a += 4) g_index[(a - kGameIndexLo) / 4] = 1;
  memcpy(g_ref, memory_get_ram_ptr() + 0x20000, sizeof g_ref);
  dirty_ram_register_text_image(0x20000, g_ref, sizeof g_ref);
  psx_dispatch_install_game_tables(g_index, kRows, 1, kRanges, 1);
  c.r[sp] = 0x801FF000;

  const uint64_t flattened = g_psx_bail_flattened;
  // The dispatcher loop is the outermost level: it takes the bail and
  // restarts at the translated function.
  psx_dispatch_impl(&c, kCaller, 0);
  EXPECT_EQ(g_calls, kTotalCalls);
  EXPECT_GT(g_psx_bail_flattened, flattened) << "the guard unwound at least once";
  EXPECT_LT(g_max_depth, kTotalCalls / 2) << "the host stack did not grow with every call";
  EXPECT_GT(g_max_kb, 0u);
  EXPECT_LE(g_max_kb, 64u + 8u) << "at most one more level beyond the 64 KB floor";
  EXPECT_EQ(g_psx_call_bail, 0u);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(g_mixed_depth, 0);

  psx_dispatch_install_game_tables(nullptr, nullptr, 0, nullptr, 0);
  dirty_ram_reset_for_boot();
}

}  // namespace
