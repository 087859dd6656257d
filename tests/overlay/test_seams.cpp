// The recorders and hooks at the seam between interpreted and native guest
// code, on a booted machine core: the lockstep block and function checks
// and the shadow record and replay, segment misses, the cross-call probe
// and guest function overrides. The "native" code is a hand-written
// translated-function table with a C++ body, as the dispatcher tests use.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gpu.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/dirty_ram_xprobe.h"
#include "runtime/overlay/func_override.h"
#include "runtime/overlay/lockstep.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "runtime/overlay/psx_segment_miss.h"
#include "tests/core/core_fixture.h"
#include "tests/debug/debug_test_server.h"
#include "tests/overlay/guest_asm.h"

using nlohmann::json;
using namespace guest_asm;

namespace {

// Puts small MIPS routines into guest RAM, runs them through the interpreter, a hand-written
// native body or both, and then reads what the recorders kept. The Seams fixture installs
// native_fn over the guest code at kFn, and g_body chooses how the native run departs from it.
// Checks are armed with a frame window before the call and read through a status call afterwards.
// The recorders, tables and hooks are process-wide, so fixtures and tests reset them around each
// use. The last suite asks for the same records through the debug server.
constexpr uint32_t kFn = 0x80020000;      // the translated function
constexpr uint32_t kCaller = 0x800A0000;  // interpreted code above the overlay floor
constexpr uint32_t kEnd = 0x80011000;     // where the caller's run ends
constexpr uint32_t kData = 0x80040000;

uint32_t rd32(uint32_t a) {
  // Copies straight from RAM, so looking at a result does not pass through the access hooks and
  // cannot add to a trace. The mask drops the segment bits of the address.
  uint32_t v;
  memcpy(&v, memory_get_ram_ptr() + (a & g_psx_ram_mask), 4);
  return v;
}

// What the translated function's C++ body does, against its guest code
// t0 = [a0] + 1; [a0 + 4] = t0; return.
enum Body { kCorrect, kOtherValue, kExtraReadFirst, kOverflowReads, kExtraReadLast };
// native_fn reads this on entry, so it has to be set before call_fn and after SetUp, which puts
// kCorrect back.
Body g_body;

void native_fn(CPUState* ctx) {
  // The leader call tells the lockstep code that a function starts here, before any of its memory
  // accesses.
  ls_at_leader(kFn, ctx);
  const uint32_t a = ctx->r[a0];
  // The guest code reads a first, so this read makes the very first recorded address differ: kData
  // + 8 against kData.
  if (g_body == kExtraReadFirst) ctx->read32(a + 8);
  if (g_body == kOverflowReads)
    for (int i = 0; i < 65537; i++) ctx->read32(a + 8);
  const uint32_t v = ctx->read32(a) + 1;
  // The register gets the right value in every variant. With kOtherValue only memory is wrong: t0
  // holds 42 while 43 is stored.
  ctx->r[t0] = v;
  ctx->write32(a + 4, g_body == kOtherValue ? v + 1 : v);
  if (g_body == kExtraReadLast) ctx->read32(a + 8);
  // A pc of 0 reports an ordinary return, after which the interpreted caller goes on behind its
  // jal.
  ctx->pc = 0;
}

uint16_t g_index[kGameIndexEntries];
uint8_t g_ref[0x1000];
const GameDispatchEntry kRows[] = {{kFn, 0, 0, 1, native_fn}};
// 0x14 bytes are the five instructions of the guest routine, including the nop in the delay slot
// of its return.
const CodeRange kRanges[] = {{kFn, 0x14}};

// A booted core with the translated function installed over its guest code.
struct Seams : ::testing::Test {
  CPUState c{};
  void SetUp() override {
    boot_core(&c);
    ls_reset();
    psx_segment_miss_reset();
    // Inside the window 0 to 100 and outside 10 to 20, which the tests use to turn checking on and
    // off.
    s_frame_count = 5;
    // lw t0,0(a0); addiu t0,t0,1; sw t0,4(a0); jr ra; nop. native_fn has to make the same accesses
    // in the same order to pass the check.
    put(kFn, {I(0x23, t0, a0, 0), I(0x09, t0, t0, 1), I(0x2B, t0, a0, 4), R(0x08, 0, ra, 0), NOP});
    memset(g_index, 0, sizeof g_index);
    // An index value of 1 selects the first row, which leaves 0 for words without a function. The
    // loop marks all five instruction words.
    for (uint32_t a = 0x20000; a < 0x20014; a += 4) g_index[(a - kGameIndexLo) / 4] = 1;
    // Copied after the guest routine is in place, so the registered image and RAM agree.
    memcpy(g_ref, memory_get_ram_ptr() + 0x20000, sizeof g_ref);
    dirty_ram_register_text_image(0x20000, g_ref, sizeof g_ref);
    psx_dispatch_install_game_tables(g_index, kRows, 1, kRanges, 1);
    c.r[sp] = 0x801FF000;
    c.r[a0] = kData;
    // 41 makes the correct result 42, the number the cases expect in t0 and in the next word.
    wr32(kData, 41);
    g_body = kCorrect;
  }
  void TearDown() override {
    // The tables are taken out again because the dispatcher would otherwise keep offering
    // native_fn to later tests.
    psx_dispatch_install_game_tables(nullptr, nullptr, 0, nullptr, 0);
    dirty_ram_reset_for_boot();
    ls_reset();
    psx_interrupts_set_handler_runner(nullptr);
  }
  // Interpreted code that calls the translated function.
  int call_fn() {
    // The jal leaves kCaller + 8 in ra, so after the native return the interpreter runs the jump
    // to kEnd, and reaching that address ends the dispatch.
    put(kCaller, {Jt(0x03, kFn), NOP, Jt(0x02, kEnd), NOP});
    return dirty_ram_dispatch(&c, kCaller, kEnd);
  }
  static LsFuncStatus func_status() {
    LsFuncStatus s;
    ls_func_status(&s);
    return s;
  }
};

TEST_F(Seams, FunctionCheckReplaysTheNativeRunAndKeepsTheFirstDivergence) {
  // For kExtraReadLast the native run records read, write, read, while the guest code makes only
  // the first two. All compared operations agree, and the leftover shows as 3 recorded against 2
  // reached.
  struct Case {
    Body body;
    int found;
    uint32_t kind, expected, actual;
    uint64_t checked, overflow;
  } cases[] = {
      {kCorrect, 0, kLsFuncNone, 0, 0, 1, 0},
      {kOtherValue, 1, kLsFuncWriteVal, 42, 43, 1, 0},  // the interpreter's value is the expected one
      {kExtraReadFirst, 1, kLsFuncReadAddr, kData, kData + 8, 1, 0},
      {kExtraReadLast, 1, kLsFuncTraceLeftover, 3, 2, 1, 0},  // recorded count, position reached
      {kOverflowReads, 0, kLsFuncNone, 0, 0, 0, 1},          // 65537 operations: not replayed
  };
  for (const Case& k : cases) {
    // A found divergence stays and stops further checks, so each case needs a freshly reset
    // recorder and machine.
    SetUp();
    ls_func_set_window(0, 100);
    g_body = k.body;
    ASSERT_EQ(call_fn(), kDirtyRamHandled);
    EXPECT_EQ(c.pc, kEnd) << k.body;
    EXPECT_EQ(c.r[t0], 42u) << "the native result stands";
    LsFuncStatus s = func_status();
    EXPECT_EQ(s.found, k.found) << k.body;
    EXPECT_EQ(s.kind, k.kind) << k.body;
    EXPECT_EQ(s.expected, k.expected) << k.body;
    EXPECT_EQ(s.actual, k.actual) << k.body;
    EXPECT_EQ(s.segments_checked, k.checked) << k.body;
    EXPECT_EQ(s.skipped_overflow, k.overflow) << k.body;
    if (k.found) EXPECT_EQ(s.entry, kFn);
    EXPECT_EQ(rd32(kData + 4), k.body == kOtherValue ? 43u : 42u) << "the replay wrote nothing";
  }

  // After the first divergence no function is checked any more.
  SetUp();
  ls_func_set_window(0, 100);
  g_body = kOtherValue;
  call_fn();
  g_body = kCorrect;
  call_fn();
  call_fn();
  // Three calls were made, but only the first, diverging one was counted, and the two correct ones
  // did not replace its record.
  EXPECT_EQ(func_status().segments_checked, 1u);
  EXPECT_EQ(func_status().kind, kLsFuncWriteVal);

  // Outside the window it counts a disabled skip.
  SetUp();
  ls_func_set_window(10, 20);
  call_fn();
  EXPECT_EQ(func_status().skipped_disabled, 1u);
  EXPECT_EQ(func_status().segments_checked, 0u);
}

uint32_t enter_fn_in_handler(CPUState* ctx, uint32_t) {
  interp_enter_compiled(ctx, kFn);
  // Writing zero to the interrupt status register acknowledges every pending interrupt. Without it
  // the same request would still be waiting after the return.
  psx_write_word(0x1F801070, 0);
  uint32_t& sr = ctx->cop0[kCop0Sr];
  // Does the work of a return from exception by moving the older mode pairs down one place. Entry
  // turns 0x401 into 0x404, and this gives 0x400 | (0x04 >> 2) = 0x401 again.
  sr = (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu);
  psx_rfe_mark_escape();
  ctx->pc = ctx->cop0[kCop0Epc];
  return ctx->pc;
}

TEST_F(Seams, AFunctionEnteredInAnInterruptHandlerIsSkipped) {
  ls_func_set_window(0, 100);
  // 0x80000080 is the processor's general exception vector. The runner set below stands in for the
  // handler.
  psx_write_word(0x80000080, 0x3C1A8000);  // lui k0, 0x8000
  psx_write_word(0x80000084, 0x275A1234);  // addiu k0, k0, 0x1234
  psx_interrupts_set_handler_runner(enter_fn_in_handler);
  // Bit 0 enables interrupts and bit 10 unmasks the line the interrupt controller drives. These,
  // the controller's mask and a raised request are all needed before the interrupt is taken.
  c.cop0[kCop0Sr] = 0x401;
  psx_irq_set_mask_raw(1);
  psx_irq_raise(kIrqVblank);
  // This becomes the exception's return address, which the runner puts back into pc.
  c.pc = kCaller;
  psx_check_interrupts(&c);
  LsFuncStatus s = func_status();
  EXPECT_EQ(s.skipped_irq, 1u);
  EXPECT_EQ(s.segments_checked, 0u);
  EXPECT_EQ(rd32(kData + 4), 42u) << "the function ran natively all the same";
}

TEST_F(Seams, ShadowRecordAndReplayRefuseWhileBusyAndReportSpoiledRecordings) {
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  EXPECT_EQ(ls_shadow_record_begin(), 0) << "already recording";
  EXPECT_EQ(ls_shadow_replay_begin(), 0);
  psx_write_word(kData, 5);
  EXPECT_EQ(psx_read_word(kData + 8), 0u);
  // An exception during a recording only sets the flag returned at the end. The recording still
  // counts as good and can be replayed.
  ls_note_exception_entry();
  uint32_t n = 0;
  int exc = 0;
  ASSERT_EQ(ls_shadow_record_end(&n, &exc), 1);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(exc, 1);
  // Recording let the store of 5 reach RAM. Putting 41 back lets the loop below see that a replay
  // leaves memory alone.
  wr32(kData, 41);

  // The replay: reads fed from the trace, writes compared and not made.
  struct Case {
    uint32_t value;
    int ok;
    // Storing 5 matches and both operations are consumed. Storing 6 fails on the first one, so the
    // position is 1.
    uint32_t kind, position;
  } cases[] = {{5, 1, 0, 2}, {6, 0, 3, 1}};
  for (const Case& k : cases) {
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0) << "replaying";
    psx_write_word(kData, k.value);
    if (k.ok) EXPECT_EQ(psx_read_word(kData + 8), 0u);
    uint32_t pos = 0, kind = 9, pc, addr = 0, expected = 0, actual = 0;
    EXPECT_EQ(ls_shadow_replay_end(&pos, &kind, &pc, &addr, &expected, &actual), k.ok) << k.value;
    EXPECT_EQ(kind, k.kind);
    EXPECT_EQ(pos, k.position);
    if (!k.ok) {
      EXPECT_EQ(addr, kData);
      // The expected value is what the replaying side wrote and the actual one is what was
      // recorded, the same sense as in the function check.
      EXPECT_EQ(expected, 6u);
      EXPECT_EQ(actual, 5u);
    }
    EXPECT_EQ(rd32(kData), 41u);
  }
  // A replay that stops short of the recording does not match.
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  psx_write_word(kData, 5);
  // One of two recorded operations was made. The call also accepts null for every result the
  // caller does not want.
  EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

  // A store with the cache isolated bypasses the hooks: the recording is spoiled.
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  // Bit 16 of the status register isolates the cache, which on the console keeps stores away from
  // RAM.
  c.cop0[kCop0Sr] |= 0x10000;
  psx_write_word(kData, 1);
  c.cop0[kCop0Sr] &= ~0x10000u;
  EXPECT_EQ(ls_shadow_record_end(&n, &exc), 0);
  // The exception flag of the first recording does not carry over into this one.
  EXPECT_EQ(exc, 0);
  EXPECT_EQ(ls_shadow_replay_begin(), 0);
  ls_shadow_abort();
  EXPECT_EQ(g_ls_mode, 0);
}

constexpr uint32_t kBlockA = 0x80050000, kBlockB = 0x80050100;

// The block check as translated code drives it: a leader call at each block
// start, the block's accesses in between.
void run_block_a(CPUState* c, uint32_t store_addr) {
  ls_at_leader(kBlockA, c);
  psx_write_word(store_addr, c->r[t0]);
  psx_read_word(kData + 4);
  // Reaching the next leader closes block A, and only then are its accesses compared with the
  // interpreted block.
  ls_at_leader(kBlockB, c);
}

TEST_F(Seams, BlockCheckKeepsAWriteAddressDivergenceWithItsTrace) {
  put(kBlockA, {I(0x2B, t0, a0, 0), I(0x23, t1, a0, 4), Jt(0x02, kBlockB), NOP});  // sw t0,0(a0); lw t1,4(a0)
  // B jumps back to A, so the leader for A at the start of the next run_block_a is where the guest
  // code of B really leads.
  put(kBlockB, {Jt(0x02, kBlockA), NOP});
  ls_set_window(0, 100);
  c.r[t0] = 7;
  run_block_a(&c, kData);
  LsBlockStatus s;
  ls_block_status(&s);
  EXPECT_EQ(s.found, 0);
  EXPECT_EQ(s.blocks_checked, 1u);

  run_block_a(&c, kData + 8);  // the native block stores to the wrong word
  ls_block_status(&s);
  ASSERT_EQ(s.found, 1);
  EXPECT_EQ(s.kind, kLsBlockWriteAddr);
  EXPECT_EQ(s.block, kBlockA);
  EXPECT_EQ(s.pc, kBlockA);
  EXPECT_EQ(s.expected, kData);
  EXPECT_EQ(s.actual, kData + 8);
  // The trace keeps both accesses of the block, although the first one already diverged.
  EXPECT_EQ(s.trace_n, 2u);
  const uint64_t checked = s.blocks_checked;
  run_block_a(&c, kData);
  ls_block_status(&s);
  EXPECT_EQ(s.blocks_checked, checked) << "nothing is checked after the divergence";
  EXPECT_EQ(g_ls_mode, 0);

  char buf[4096];
  ls_get_diverge_json(buf, sizeof buf);
  json j = json::parse(buf);
  EXPECT_EQ(j["kind"], "write-addr");
  // Each entry gives direction, size in bytes, address and value, so the first is a four-byte
  // write of t0's 7 to kData + 8.
  EXPECT_EQ(j["trace"], json::array({"W4:80040008=00000007", "R4:80040004=00000000"})) << buf;
}

// ---------------------------------------------------------------------------
// Segment misses

TEST(SegmentMiss, RingOverwritesTheOldestAndTheSummaryBreaksTiesByPc) {
  psx_segment_miss_reset();
  // 4097 records are one more than the ring holds, and i % 8 spreads them over eight addresses, so
  // the total and the unique count differ.
  for (uint32_t i = 0; i < 4097; i++) psx_segment_miss_record(0x80030000u + 4 * (i % 8), 0, 0, 0, i);
  EXPECT_EQ(psx_segment_miss_total(), 4097u);
  EXPECT_EQ(psx_segment_miss_unique(), 8u);
  // The index is a slot and not an age: slot 0 now holds the newest record.
  PsxSegmentMiss m = psx_segment_miss_get(0);
  EXPECT_EQ(m.seq, 4096u) << "the 4097th record took the first one's slot";
  EXPECT_EQ(m.frame, 4096u);

  psx_segment_miss_reset();
  // The higher address is recorded first, so the order of arrival cannot produce the expected
  // order by chance.
  for (int i = 0; i < 5; i++) psx_segment_miss_record(0x80001000u, 0x00001000u, 0, 0, 0);
  for (int i = 0; i < 5; i++) psx_segment_miss_record(0x80000800u, 0x00000800u, 0, 0, 0);
  for (int i = 0; i < 7; i++) psx_segment_miss_record_kind(0x9FC00100u, 0xBFC00100u, 0, 0, 0, 1);
  psx_segment_miss_record(0, 0, 0, 0, 0);  // recorded, not counted
  uint32_t pcs[8], kinds[8];
  uint64_t counts[8];
  ASSERT_EQ(psx_segment_miss_summary(pcs, nullptr, counts, kinds, 8), 3);
  EXPECT_EQ(pcs[0], 0x9FC00100u);
  EXPECT_EQ(counts[0], 7u);
  EXPECT_STREQ(psx_segment_miss_kind_name(kinds[0]), "bios");
  EXPECT_EQ(pcs[1], 0x80000800u) << "equal counts: the lower pc first";
  EXPECT_EQ(pcs[2], 0x80001000u);
  EXPECT_STREQ(psx_segment_miss_kind_name(kinds[2]), "game");
  // The array size limits the rows returned, and columns passed as null are left out.
  EXPECT_EQ(psx_segment_miss_summary(pcs, nullptr, nullptr, nullptr, 1), 1);
}

void bios_fn(CPUState* ctx) { ctx->pc = 0; }
// The row is keyed by the physical address. 0x9FC01000 and 0xBFC01000 both reduce to 0x1FC01000,
// so either segment finds it.
const PsxBiosDispatchRow kBiosRows[] = {{0x1FC01000, 0, bios_fn}};

TEST_F(Seams, TargetsReachedThroughAnotherSegmentAreRecordedWithTheirHome) {
  // A BIOS-table function through KSEG0 instead of its KSEG1 table address.
  psx_dispatch_install_bios_table(kBiosRows, 1);
  psx_dispatch_impl(&c, 0x9FC01000u, 0);
  // Taken out before the assertions, because a failing ASSERT leaves the test at once and would
  // leave the table installed.
  psx_dispatch_install_bios_table(nullptr, 0);
  ASSERT_EQ(psx_segment_miss_total(), 1u);
  PsxSegmentMiss m = psx_segment_miss_get(0);
  EXPECT_EQ(m.pc, 0x9FC01000u);
  EXPECT_EQ(m.home, 0xBFC01000u);
  EXPECT_EQ(m.kind, 1u);

  // A title function entered through KUSEG at the interpreter's entry.
  c.r[ra] = kEnd;
  ASSERT_EQ(dirty_ram_dispatch(&c, kFn & 0x1FFFFFFFu, kEnd), kDirtyRamHandled);
  ASSERT_EQ(psx_segment_miss_total(), 2u);
  m = psx_segment_miss_get(1);
  EXPECT_EQ(m.pc, kFn & 0x1FFFFFFFu);
  EXPECT_EQ(m.home, kFn);
  EXPECT_EQ(m.kind, 0u);
  EXPECT_EQ(m.frame, 5u);
  EXPECT_EQ(psx_segment_miss_home(kFn, psx_game_is_function_entry), 0u) << "the entry itself is no miss";
}

// ---------------------------------------------------------------------------
// Cross-call probe

// Declared first of the probe cases: the environment is read only until a
// list has been set.
TEST(XProbe, TheEnvironmentGivesTheWatchListAndThresholds) {
  setenv("PSX_XPROBE_WATCH", "0x8001A954, 0x80046264;0x1234", 1);
  setenv("PSX_XPROBE_FRAME_TRIP", "1000", 1);
  static char buf[1 << 16];
  // This call makes the probe read its settings, so the variables may be removed only after it.
  dirty_ram_xprobe_json(buf, sizeof buf);
  unsetenv("PSX_XPROBE_WATCH");
  unsetenv("PSX_XPROBE_FRAME_TRIP");
  ASSERT_EQ(dirty_ram_xprobe_watch_count(), 3);
  uint32_t a[3] = {};
  for (int i = 0; i < 3; i++) dirty_ram_xprobe_watch_get(i, &a[i]);
  // Watched addresses are kept without their segment bits: 0x8001A954 becomes 0x0001A954.
  EXPECT_EQ(a[0], 0x0001A954u);
  EXPECT_EQ(a[1], 0x00046264u);
  EXPECT_EQ(a[2], 0x00001234u);
  EXPECT_EQ(json::parse(buf)["frame_trip"], 1000);
}

TEST(XProbe, WatchListsParseNumbersUntilTheFirstOtherText) {
  struct Case {
    const char* text;
    std::initializer_list<uint32_t> want;
  } cases[] = {
      {"0x8001A954, 0x80046264;0x1234", {0x1A954, 0x46264, 0x1234}},
      {"\t010 12 x 7", {8, 12}},  // octal, decimal, then text ends the list
      {"", {}},
      {nullptr, {}},
      {"0xA0000010;;,0x9FC00000", {0x10, 0x1FC00000}},
  };
  for (const Case& k : cases) {
    // Setting a list replaces the former one, and a null or empty text leaves nothing watched.
    dirty_ram_xprobe_watch_set(k.text);
    ASSERT_EQ(dirty_ram_xprobe_watch_count(), (int)k.want.size()) << (k.text ? k.text : "(none)");
    int i = 0;
    for (uint32_t w : k.want) {
      uint32_t a = 0;
      EXPECT_EQ(dirty_ram_xprobe_watch_get(i++, &a), 1);
      EXPECT_EQ(a, w);
    }
    // i now equals the count, one past the last entry. The call reports failure there and accepts
    // a null result pointer.
    EXPECT_EQ(dirty_ram_xprobe_watch_get(i, nullptr), 0);
  }
  std::string many;
  // Forty numbers are offered and the list keeps 32.
  for (int i = 1; i <= 40; i++) many += std::to_string(i) + " ";
  dirty_ram_xprobe_watch_set(many.c_str());
  EXPECT_EQ(dirty_ram_xprobe_watch_count(), 32);
}

TEST(XProbe, TheFourthCrossingOfAFrameOverTheTripStopsTheSystem) {
  CPUState c;
  boot_core(&c);
  dirty_ram_xprobe_watch_set("0x80046264");
  // Allows three crossings in a frame, with counting towards the trip held off until after the
  // warm-up frames.
  dirty_ram_xprobe_arm(3, 0, 8);
  s_frame_count = 7;  // before the warm-up: no trip however many
  for (int i = 0; i < 10; i++) dirty_ram_xprobe_call_note(&c, 0x80046264u, 0x80010008u, i & 1);
  s_frame_count = 9;
  // Three crossings only reach the limit of 3. The trip needs one more, and the ten from frame 7
  // do not count towards it.
  for (int i = 0; i < 3; i++) dirty_ram_xprobe_call_note(&c, 0x80046264u, 0x80010008u, i & 1);
  dirty_ram_xprobe_call_note(&c, 0x80012345u, 0, 0);  // not watched
  static char buf[1 << 16];
  dirty_ram_xprobe_json(buf, sizeof buf);
  json j = json::parse(buf);
  EXPECT_EQ(j["tripped"], 0);
  EXPECT_EQ(j["trip_frame"], 9);
  EXPECT_GE(j["watched"].size(), 13u);
  // EXPECT_EXIT makes the call in a child process, so the exit does not end the test program.
  EXPECT_EXIT(dirty_ram_xprobe_call_note(&c, 0x80046264u, 0x80010008u, 1), ::testing::ExitedWithCode(1),
              "FATAL: xprobe: interp<->compiled boundary onset trip");
}

TEST(XProbe, ReadingTheStateTwiceGivesTheSameSummary) {
  CPUState c;
  boot_core(&c);
  dirty_ram_xprobe_watch_set("0x8001A954");
  dirty_ram_xprobe_arm(0, 0, 0);
  // Frame 20 gets one call and frame 21 two. The change to 21 closes frame 20, while 21 is still
  // open when the state is read.
  for (uint64_t f : {20u, 21u, 21u}) {
    s_frame_count = f;
    c.r[4] = uint32_t(f);
    dirty_ram_xprobe_call_note(&c, 0x8001A954u, 0x80010008u, 0);
  }
  static char a[1 << 16], b[1 << 16];
  dirty_ram_xprobe_json(a, sizeof a);
  dirty_ram_xprobe_json(b, sizeof b);
  EXPECT_STREQ(a, b);
  json j = json::parse(a);
  const json& sum = j["summary"];
  ASSERT_GE(sum.size(), 2u) << a;
  // Counted from the end, because earlier probe cases in the same process may have left rows in
  // front.
  EXPECT_EQ(sum[sum.size() - 2]["f"], 20);
  EXPECT_EQ(sum.back()["f"], 21) << "the open frame, shown without being stored";
  EXPECT_EQ(sum.back()["cr"], 2);
  EXPECT_EQ(sum.back()["a954"], 2);
  // 0x15 is 21, the frame number the loop put into register 4 before the call.
  EXPECT_EQ(j["detail"].back()["ds"], "0x00000015");
  EXPECT_EQ(j["detail"].back()["site"], 20);
}

// ---------------------------------------------------------------------------
// Guest function overrides

int answer_99(CPUState* ctx) {
  // v0 is the guest's return value register. Returning 1 says the call was answered, so the guest
  // code is not run.
  ctx->r[v0] = 99;
  return 1;
}
// Returning 0 hands the call back, and the guest code runs as if there were no override.
int declines(CPUState*) { return 0; }
int wrapper(CPUState* ctx, func_override_fn fn, void*) { return fn(ctx); }
int g_wrapper_ctx;

TEST(FuncOverride, RegistrationResults) {
  func_override_reset_package_armed();
  const uint32_t words[2] = {1, 2};
  struct Case {
    // Lambdas without captures convert to plain function pointers. Each registration therefore
    // happens in the loop, in table order, which the duplicate cases need because "a" must already
    // be in.
    int (*add)();
    int want;
    const char* what;
  } cases[] = {
      {[] { return func_override_add_package("a", 0x80030000u, answer_99, nullptr, 0, 0); }, 0, "added"},
      {[] { return func_override_add_package("b", 0x00030000u, answer_99, nullptr, 0, 0); }, 3, "other segment"},
      {[] { return func_override_add_package("c", 0xA0030000u, answer_99, nullptr, 0, 0); }, 3, "KSEG1"},
      {[] { return func_override_add_package("d", 0x80030100u, nullptr, nullptr, 0, 0); }, 2, "no function"},
      {[] { return func_override_add_package("e", 0x80000000u, answer_99, nullptr, 0, 0); }, 2, "physical 0"},
      {[] { return func_override_add_package("f", 0x80030200u, answer_99, nullptr, 1, 0); }, 2, "no guard words"},
      {[] { return func_override_add_package("g", 0x80030300u, answer_99, nullptr, 0, -2); }, 2, "credit -2"},
      {[] { return func_override_add_guarded("h", 0x80030400u, answer_99, nullptr, 0, 0); }, 2, "guarded, 0 words"},
      {[] {
         return func_override_add_package_scoped("i", 0x80030500u, answer_99, nullptr, 0, 0, nullptr, &g_wrapper_ctx);
       },
       2, "scoped, no wrapper"},
      {[] { return func_override_add(nullptr, 0x80030600u, nullptr, 0); }, 2, "plain, no function"},
  };
  (void)words;
  for (const Case& k : cases) EXPECT_EQ(k.add(), k.want) << k.what;
  // The words are there this time, so it is the count of five that is refused.
  const uint32_t five[5] = {};
  EXPECT_EQ(func_override_add_package("j", 0x80030700u, answer_99, five, 5, 0), 2) << "five guard words";
  // Starts at 1 because "a" already takes one place: 127 more fill the table to 128.
  for (uint32_t i = 1; i < kFuncOverrideMax; i++)
    ASSERT_EQ(func_override_add_package_scoped("n", 0x80100000u + 4 * i, answer_99, words, 2, -1, wrapper,
                                               &g_wrapper_ctx),
              0)
        << i;
  EXPECT_EQ(func_override_count(), 128);
  EXPECT_EQ(func_override_add_package("full", 0x80200000u, answer_99, nullptr, 0, 0), 1) << "the 129th";
  // Physical address 0 gives 2 while there is room. Getting 1 here shows that the full table is
  // tested first.
  EXPECT_EQ(func_override_add_package("full", 0x80000000u, answer_99, nullptr, 0, 0), 1) << "full before address";
  char name[8];
  uint32_t addr = 0, guards = 0;
  int32_t credit = 0;
  ASSERT_EQ(func_override_get_ex(0, name, sizeof name, &addr, nullptr, nullptr, &guards, &credit), 1);
  EXPECT_STREQ(name, "a");
  // The address is reported in physical form, which is why the same address in another segment was
  // refused as taken.
  EXPECT_EQ(addr, 0x00030000u);
  EXPECT_EQ(func_override_get(128, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(func_override_reset_package_armed(), 128);
  EXPECT_EQ(func_override_count(), 0);
}

constexpr uint32_t kCode = 0x80010000, kCallee = 0x80010200, kDone = 0x80011000;

// Interpreted code with the empty image: a call of kCallee (v0 = 5), then
// the caller adds 1 to v0 after the call.
struct Overrides : ::testing::Test {
  CPUState c{};
  void SetUp() override {
    boot_core(&c);
    psx_bios_activate(psx_bios_bundled());
    func_override_reset_package_armed();
    c.r[sp] = 0x801FF000;
    put(kCallee, {I(0x09, v0, zero, 5), R(0x08, 0, ra, 0), NOP});
    // jal kCallee; nop; addiu v0,v0,1; j kDone; nop. The added 1 proves that the caller went on
    // after the call, so the plain result is 5 + 1 = 6.
    put(kCode, {Jt(0x03, kCallee), NOP, I(0x09, v0, v0, 1), Jt(0x02, kDone), NOP});
  }
  void TearDown() override {
    func_override_reset_package_armed();
    g_psx_func_override_hook = nullptr;
  }
  uint32_t run() {
    // Cleared so that a value left by the run before cannot pass for this one's result.
    c.r[v0] = 0;
    EXPECT_EQ(dirty_ram_dispatch(&c, kCode, kDone), kDirtyRamHandled);
    EXPECT_EQ(c.pc, kDone);
    return c.r[v0];
  }
  static uint64_t calls(uint64_t* misses = nullptr) {
    uint64_t n = 0;
    // Reads the counters of entry 0, the first override the test registered after the reset in
    // SetUp.
    func_override_get_ex(0, nullptr, 0, nullptr, &n, misses, nullptr, nullptr);
    return n;
  }
};

TEST_F(Overrides, AGuardedOverrideAnswersUntilTheGuestCodeChanges) {
  ASSERT_TRUE(dirty_ram_translation_empty());
  EXPECT_EQ(run(), 6u) << "no override installed";
  // The guard is the word now in RAM at the callee's start. The override applies only while that
  // word is unchanged.
  const uint32_t guard[1] = {rd32(kCallee)};
  ASSERT_EQ(func_override_add_package("answer", kCallee, answer_99, guard, 1, 0), 0);
  func_override_install();
  EXPECT_EQ(run(), 100u) << "the override's result, then the caller went on at the return address";
  EXPECT_EQ(calls(), 1u);
  // Replaces only the first instruction, and the return behind it stays. The guard no longer
  // matches, so the guest code gives 7 + 1 = 8 and a miss is counted instead of a call.
  put(kCallee, {I(0x09, v0, zero, 7)});
  uint64_t misses = 0;
  EXPECT_EQ(run(), 8u) << "changed code runs as guest code";
  EXPECT_EQ(calls(&misses), 1u);
  EXPECT_EQ(misses, 1u);
}

int g_depth, g_max_depth;
int call_original_plus_100(CPUState* ctx) {
  g_max_depth = ++g_depth > g_max_depth ? g_depth : g_max_depth;
  EXPECT_EQ(func_override_active(), 1);
  // Runs the guest callee, which sets v0 to 5. Adding 100 here and 1 in the caller gives 106. If
  // this call were overridden too, g_depth would go past 1.
  func_override_call_original(ctx);
  g_depth--;
  ctx->r[v0] += 100;
  return 1;
}

TEST_F(Overrides, CallingTheOriginalDoesNotRecurseAndTheNextCallIsOverriddenAgain) {
  ASSERT_EQ(func_override_add_package("wrap", kCallee, call_original_plus_100, nullptr, 0, -1), 0);
  func_override_install();
  g_depth = g_max_depth = 0;
  EXPECT_EQ(run(), 106u);
  EXPECT_EQ(run(), 106u);
  EXPECT_EQ(calls(), 2u);
  EXPECT_EQ(g_max_depth, 1);
  EXPECT_EQ(func_override_active(), 0);
  func_override_call_original(&c);  // outside an override: nothing
  EXPECT_EQ(calls(), 2u);
}

TEST_F(Overrides, DecliningOverridesAndAPackageResetLeaveTheGuestCode) {
  ASSERT_EQ(func_override_add_package("no", kCallee, declines, nullptr, 0, 0), 0);
  ASSERT_EQ(func_override_add_package("other", 0x80010300u, answer_99, nullptr, 0, 0), 0);
  func_override_install();
  ASSERT_NE(g_psx_func_override_hook, nullptr);
  EXPECT_EQ(run(), 6u);
  // A declined call is counted as well, since the override was asked.
  EXPECT_EQ(calls(), 1u);
  EXPECT_EQ(func_override_reset_package_armed(), 2);
  EXPECT_EQ(g_psx_func_override_hook, nullptr);
  EXPECT_EQ(run(), 6u);
}

// ---------------------------------------------------------------------------
// The debug commands over a loopback socket, with this thread as the
// emulation thread.

class SeamCommands : public Seams {
 protected:
  static void SetUpTestSuite() {
    // Static because the server is given its address and goes on using it after this function
    // returns. It is a different machine state from the fixture's c.
    static CPUState g;
    boot_core(&g);
    gpu_init();
    out_dir_ = debug_test_server_open("seams", 23, &port_);
    debug_server_set_cpu(&g);
  }
  static void TearDownTestSuite() { debug_test_server_close(out_dir_); }
  static json ask(const std::string& request) { return debug_test_ask(port_, request); }
  static inline std::filesystem::path out_dir_;
  static inline int port_ = 0;
};

TEST_F(SeamCommands, LockstepSegmentMissAndOverrideCommandsShowTheRecords) {
  put(kBlockA, {I(0x2B, t0, a0, 0), I(0x23, t1, a0, 4), Jt(0x02, kBlockB), NOP});
  // With lo and hi the command sets the window. Without them, as further down, it only reports.
  json w = ask("{\"cmd\":\"lockstep\",\"id\":3,\"lo\":0,\"hi\":100}");
  EXPECT_EQ(w["lockstep"]["window"], json::array({0, 100})) << w.dump();
  c.r[t0] = 7;
  run_block_a(&c, kData + 8);
  json ls = ask("{\"cmd\":\"lockstep\",\"id\":4}");
  ASSERT_EQ(ls["lockstep"]["found"], true) << ls.dump();
  EXPECT_EQ(ls["lockstep"]["kind"], "write-addr");
  EXPECT_EQ(ls["lockstep"]["interp_expected"], "0x80040000");
  EXPECT_EQ(ls["lockstep"]["compiled_actual"], "0x80040008");
  EXPECT_EQ(ls["lockstep"]["trace"].size(), 2u);

  ask("{\"cmd\":\"lockstep_func\",\"lo\":0,\"hi\":100}");
  g_body = kOtherValue;
  call_fn();
  json lf = ask("{\"cmd\":\"lockstep_func\"}");
  EXPECT_EQ(lf["lockstep_func"]["kind"], "write-val") << lf.dump();
  EXPECT_EQ(lf["lockstep_func"]["entry"], "0x80020000");
  // The two operations are the read of kData and the write after it.
  EXPECT_EQ(lf["lockstep_func"]["trace_ops"], 2);

  for (int i = 0; i < 3; i++) psx_segment_miss_record_kind(0x9FC00100u, 0xBFC00100u, 0x80010008u, 0x801FF000u, 5, 1);
  psx_segment_miss_record(0x00020000u, 0x80020000u, 0, 0, 6);
  json sm = ask("{\"cmd\":\"segment_misses\"}");
  EXPECT_EQ(sm["total"], 4);
  EXPECT_EQ(sm["unique"], 2);
  ASSERT_EQ(sm["summary"].size(), 2u) << sm.dump();
  EXPECT_EQ(sm["summary"][0]["pc"], "0x9FC00100");
  EXPECT_EQ(sm["summary"][0]["kind"], "bios");
  EXPECT_EQ(sm["summary"][0]["count"], 3);
  json tail = ask("{\"cmd\":\"segment_misses\",\"tail\":2}");
  ASSERT_EQ(tail["entries"].size(), 2u) << tail.dump();
  // The tail is listed oldest first, so the record made last is at index 1.
  EXPECT_EQ(tail["entries"][1]["pc"], "0x00020000");
  EXPECT_EQ(tail["entries"][1]["frame"], 6);

  func_override_reset_package_armed();
  const uint32_t guard[2] = {1, 2};
  // The quotes in the name check that it is escaped in the reply. A credit of -1 is shown as
  // "self", and 12 as a number.
  ASSERT_EQ(func_override_add_package("plugin \"x\"", 0x80030000u, answer_99, guard, 2, -1), 0);
  ASSERT_EQ(func_override_add_package("credited", 0x80030100u, answer_99, nullptr, 0, 12), 0);
  json fo = ask("{\"cmd\":\"func_override\"}");
  EXPECT_EQ(fo["count"], 2);
  ASSERT_EQ(fo["overrides"].size(), 2u) << fo.dump();
  EXPECT_EQ(fo["overrides"][0]["id"], "plugin \"x\"");
  EXPECT_EQ(fo["overrides"][0]["addr"], "0x00030000");
  EXPECT_EQ(fo["overrides"][0]["guarded"], true);
  EXPECT_EQ(fo["overrides"][0]["credit"], "self");
  EXPECT_EQ(fo["overrides"][1]["credit"], 12);
  EXPECT_EQ(fo["overrides"][1]["guarded"], false);
  func_override_reset_package_armed();
}

}  // namespace
