// BIOS HLE: the plan truth table, the event control blocks answered in the
// host, the one-time shell skip and the call-record ring.
#include <cstring>

#include "machine_fixture.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/bios_hle_plan.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/checksum/crc32.h"
#include "runtime/checksum/sha256.h"
#include "runtime/overlay/psx_bios_backend.h"

using namespace fixture;

// Drives the host-side BIOS services directly, as the dispatcher would, and checks what they leave
// in guest RAM, registers and the call ring. The fixture activates a backend with both anchors,
// then builds a four-block event table that the tests fill through b0() or set_block() and read
// back through status(). Hook, tiers and ring are process-wide, so configuration must follow
// activation, and ring checks count from the current sequence number. The last test takes the
// built-in backend instead and compares its descriptor with the ROM bytes.
uint32_t OpenBIOS_psx_dispatch(CPUState* ctx, uint32_t target);
uint32_t OpenBIOS_psx_dispatch_call(CPUState* ctx, uint32_t target, uint32_t ret);

namespace {

constexpr uint32_t kShell = 0x1FC18000u;
constexpr uint32_t kAnchor = 0x80001234u;
constexpr uint32_t kEvBase = 0x80003000u;
constexpr uint32_t kBlocks = 4;

// Return address the handler saw; DeliverEvent has to call it with r31 at the backend's anchor,
// not at the guest caller's address.
uint32_t g_handler_ra;
void event_handler(CPUState* ctx) {
  g_log += "handler ";
  g_handler_ra = ctx->r[31];
  ctx->r[4] = 0x5555;  // handlers clobber argument registers
  ctx->pc = ctx->r[31];
}
// Keys are physical addresses: a handler registered as 0x80007000 is found under 0x7000.
const PsxBiosDispatchRow kRows[] = {{0x7000, 0, event_handler}};

// Both anchors are non-zero here, which lets psx_bios_hle_configure(1, 1) turn both tiers on.
const BiosImageDesc kImage = {0, 0, 0, kShell, kAnchor, 524288, 0, 0, "", "HLETEST", 0, 0};
BiosBackendDesc kBackend = {&kImage, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, nullptr, 0, nullptr, 0};

class BiosHle : public Machine {
 protected:
  // The base SetUp clears RAM and activates the bundled backend, so this backend and the table
  // pointers must come after it.
  void SetUp() override {
    Machine::SetUp();
    psx_bios_activate(&kBackend);
    psx_dispatch_install_bios_table(kRows, 1);
    wr32(0x120, kEvBase);
    // The word at 0x124 holds the table's size in bytes, not its number of blocks.
    wr32(0x124, kBlocks * kEventBlockBytes);
    psx_bios_hle_configure(1, 1);
  }
  // Makes one B0-table call: function number in r9, arguments in r4 to r7, result in r2. Filling
  // r2 with 0xCCCC first exposes a service that reports success without writing its result.
  uint32_t b0(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    ctx.r[9] = fn;
    ctx.r[4] = a0;
    ctx.r[5] = a1;
    ctx.r[6] = a2;
    ctx.r[7] = a3;
    ctx.r[2] = 0xCCCC;
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0xB0), 1) << fn;
    return ctx.r[2];
  }
  uint32_t status(uint32_t i) { return rd32(kEvBase + i * kEventBlockBytes + 4); }
  // Writes a block straight into guest RAM, so a test can start from a state such as delivered
  // without going through OpenEvent.
  void set_block(uint32_t i, uint32_t cls, uint32_t st, uint32_t spec, uint32_t mode, uint32_t handler) {
    uint32_t a = kEvBase + i * kEventBlockBytes;
    wr32(a, cls);
    wr32(a + 4, st);
    wr32(a + 8, spec);
    wr32(a + 12, mode);
    wr32(a + 16, handler);
  }
};

TEST(BiosHlePlan, TruthTable) {
  // requested, keep intro, skip allowed, DeliverEvent anchor, shell anchor, skip requested
  struct Case {
    // Two rows are easy to misread. {1, 0, 0, 1, 1, 1} still skips the boot: requesting HLE
    // without keeping the intro is enough, even where the skip is not allowed by itself. {1, 1, 0,
    // 0, 0, 1} refuses only HLE: the intro is kept, so no skip was wanted and the missing shell
    // anchor refuses nothing.
    PsxBiosHlePlanInputs in;
    PsxBiosHlePlan out;
  } cases[] = {
      {{1, 0, 1, 1, 1, 1}, {1, 1, 0, 0}}, {{1, 0, 1, 0, 1, 1}, {0, 1, 1, 0}}, {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},
      {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}}, {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}}, {{0, 0, 1, 1, 0, 1}, {0, 0, 0, 1}},
      {{0, 1, 1, 1, 1, 0}, {0, 0, 0, 0}}, {{1, 1, 0, 0, 0, 1}, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    PsxBiosHlePlan p = psx_bios_hle_plan(c.in);
    EXPECT_EQ(p.hle, c.out.hle);
    EXPECT_EQ(p.boot_skip, c.out.boot_skip);
    EXPECT_EQ(p.hle_refused, c.out.hle_refused);
    EXPECT_EQ(p.boot_skip_refused, c.out.boot_skip_refused);
  }
}

TEST_F(BiosHle, OpenEventFillsFreeBlocksAndReportsAFullTable) {
  // The handle is 0xF1000000 with the block index in its low bits, so the third open returns
  // 0xF1000002.
  for (uint32_t i = 0; i < kBlocks; i++) EXPECT_EQ(b0(8, 0xF0000003u, 0x20, 0x2000, 0), 0xF1000000u | i);
  // An opened event starts disabled and needs EnableEvent before it can be delivered.
  EXPECT_EQ(status(2), (uint32_t)kEventStatusDisabled);
  EXPECT_EQ(rd32(kEvBase + 2 * kEventBlockBytes), 0xF0000003u);
  // All four blocks are taken, so the fifth open fails with all bits set. After block 1 is closed,
  // the same call gets that slot and its old handle back.
  EXPECT_EQ(b0(8, 1, 2, 3, 4), 0xFFFFFFFFu);
  EXPECT_EQ(b0(9, 0xF1000001u), 1u);  // CloseEvent frees the block
  EXPECT_EQ(status(1), 0u);
  EXPECT_EQ(b0(8, 1, 2, 3, 4), 0xF1000001u);
}

TEST_F(BiosHle, TestEnableDisableFollowTheBlockStates) {
  set_block(0, 1, kEventStatusEnabled, 1, kEventModeMarkDelivered, 0);
  set_block(1, 1, kEventStatusDelivered, 1, kEventModeMarkDelivered, 0);
  // TestEvent on an enabled but undelivered event returns 0 and leaves the state alone.
  EXPECT_EQ(b0(11, 0xF1000000u), 0u);
  EXPECT_EQ(status(0), (uint32_t)kEventStatusEnabled);
  // Testing a delivered event consumes the delivery: it returns 1 once and puts the block back to
  // enabled.
  EXPECT_EQ(b0(11, 0xF1000001u), 1u);
  EXPECT_EQ(status(1), (uint32_t)kEventStatusEnabled);
  EXPECT_EQ(b0(13, 0xF1000001u), 1u);
  EXPECT_EQ(status(1), (uint32_t)kEventStatusDisabled);
  // The call still returns 1 here, so its result does not tell whether a block was changed.
  EXPECT_EQ(b0(12, 0xF1000002u), 1u);  // a free block stays free
  EXPECT_EQ(status(2), 0u);
  EXPECT_EQ(b0(12, 0xF1000001u), 1u);
  EXPECT_EQ(status(1), (uint32_t)kEventStatusEnabled);
}

TEST_F(BiosHle, DeliverEventMarksOrCallsTheHandlerAsAGuestCall) {
  set_block(0, 0xF0000003u, kEventStatusEnabled, 0x20, kEventModeMarkDelivered, 0);
  set_block(1, 0xF0000003u, kEventStatusEnabled, 0x20, kEventModeCallHandler, 0x80007000u);
  // Same class but spec 0x40 instead of 0x20: delivery needs both to match, so this block must
  // stay enabled.
  set_block(2, 0xF0000003u, kEventStatusEnabled, 0x40, kEventModeMarkDelivered, 0);
  ctx.r[31] = 0x80050000u;
  uint64_t before = psx_cycle_count;
  EXPECT_EQ(b0(7, 0xF0000003u, 0x20), 0u);
  EXPECT_EQ(status(0), (uint32_t)kEventStatusDelivered);
  EXPECT_EQ(status(2), (uint32_t)kEventStatusEnabled);
  EXPECT_EQ(g_log, "handler ");
  EXPECT_EQ(g_handler_ra, kAnchor);
  // The guest call replaces r31 with the anchor, so the service has to put the caller's value
  // back.
  EXPECT_EQ(ctx.r[31], 0x80050000u);
  // A lower bound on the guest time charged: 36 plus 12 for each block of the table, 84 cycles for
  // four blocks.
  EXPECT_GE(psx_cycle_count - before, 36u + 12 * kBlocks);
}

TEST_F(BiosHle, TheDispatcherReturnsToRaAfterAHandledCall) {
  ctx.r[9] = 8;
  // The return address is also the key of event_handler's row. If the dispatcher went on to run
  // the code at r31 instead of returning to its host caller, the log would hold "handler ".
  ctx.r[31] = 0x80007000u;
  psx_dispatch_call(&ctx, 0xB0, 0x80007000u);
  EXPECT_EQ(ctx.r[2], 0xF1000000u);
  EXPECT_EQ(g_log, "");
}

TEST_F(BiosHle, ShellIsSkippedOnceAndThenRunsForReal) {
  ctx.r[2] = 7;
  EXPECT_EQ(bios_hle_dispatch(&ctx, kShell), 1);
  EXPECT_EQ(ctx.r[2], 0u);
  // The sequence number is that of the next record, so the latest one is at seq - 1.
  EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq() - 1)->kind, 2);
  // The second entry returns 0, meaning not handled, and leaves the shell to the dispatcher.
  EXPECT_EQ(bios_hle_dispatch(&ctx, kShell), 0);
}

TEST_F(BiosHle, RingCountsRepeatsAndForgetsRecordsOlderThanItsSize) {
  uint64_t s0 = psx_hle_ring_seq();
  ctx.r[9] = 0x3F;
  ctx.r[4] = 1;
  EXPECT_EQ(bios_hle_dispatch(&ctx, 0xA0), 0);
  EXPECT_EQ(bios_hle_dispatch(&ctx, 0xA0), 0);
  // Two identical calls in a row share one record, whose repeat count becomes 2. Unhandled calls
  // are recorded too.
  ASSERT_EQ(psx_hle_ring_seq(), s0 + 1);
  EXPECT_EQ(psx_hle_ring_entry(s0)->repeat, 2u);
  for (uint32_t i = 0; i < kHleRingRecords; i++) {
    // A new r4 each time keeps the calls from merging, so each one takes a record of its own.
    ctx.r[4] = 100 + i;
    bios_hle_dispatch(&ctx, 0xC0);
  }
  uint64_t newest = psx_hle_ring_seq() - 1;
  // Records are addressed by absolute sequence number. With 16384 kept, newest - 16383 is the
  // oldest still readable; one further back has been overwritten, and newest + 1 is not written
  // yet.
  EXPECT_EQ(psx_hle_ring_entry(newest - 16384), nullptr);
  ASSERT_NE(psx_hle_ring_entry(newest - 16383), nullptr);
  EXPECT_EQ(psx_hle_ring_entry(newest + 1), nullptr);
  EXPECT_EQ(psx_hle_ring_entry(newest)->table, 0xC0u);
}

// A backend without anchors (a BIOS given as a file that matches no
// backend) keeps both tiers off.
TEST_F(BiosHle, WithoutAnchorsNothingIsHandled) {
  static const BiosImageDesc bare = {0, 0, 0, 0, 0, 524288, 0, 0, "", "FILE", 0, 0};
  // Static, because TearDown leaves the active backend as it is, and that outlasts the test body.
  static BiosBackendDesc bare_backend = {&bare, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, nullptr, 0,
                                         nullptr, 0};
  psx_bios_activate(&bare_backend);
  // SetUp already turned both tiers on for kBackend; configuring again must also remove the hook
  // it installed.
  psx_bios_hle_configure(1, 1);
  EXPECT_EQ(psx_bios_hle_enabled(), 0);
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
}

}  // namespace

namespace {

// The built-in backend describes the system's own BIOS: both anchors, a
// kernel window inside low RAM whose ROM copy matches the image, kernel
// bodies sorted inside it and three ascending patch ranges; with them the
// HLE plan turns both tiers on.
TEST(BuiltInBios, DescriptorMatchesTheEmbeddedImageAndTurnsBothTiersOn) {
  BiosBackendDesc* b = psx_bios_bundled();
  ASSERT_NE(b, nullptr);
  const uint8_t* rom = psx_bios_builtin_rom_image();
  if (!rom) GTEST_SKIP() << "built without the guest toolchain";
  const BiosImageDesc& d = *b->image;
  EXPECT_STREQ(d.image_id, "OPENBIOS");
  EXPECT_EQ(d.size, 524288u);
  EXPECT_EQ(d.crc32, crc32_compute(rom, d.size));
  uint32_t sum = 0;
  // Adds the image up as little-endian words, wrapping at 32 bits: bytes 78 56 34 12 count as
  // 0x12345678. The top byte is widened to unsigned before the shift, since a value of 0x80 or
  // more would not fit a signed int.
  for (uint32_t i = 0; i < d.size; i += 4) sum += rom[i] | rom[i + 1] << 8 | rom[i + 2] << 16 | uint32_t(rom[i + 3]) << 24;
  EXPECT_EQ(d.word_sum, sum);
  uint8_t digest[32];
  psx_sha256_compute(rom, d.size, digest);
  EXPECT_EQ(psx_sha256_hex(digest), d.sha256);
  EXPECT_EQ(d.kernel_ram_lo, 0x200u);
  EXPECT_GT(d.kernel_ram_hi, 0x500u);
  EXPECT_LE(d.kernel_ram_hi, 0xE000u);
  EXPECT_GE(d.shell_entry, 0x1FC00000u);
  EXPECT_LT(d.shell_entry, 0x1FC80000u);
  // The mask drops the segment bits, so 0x80001234 compares as 0x1234 against the physical kernel
  // window.
  EXPECT_GE(d.deliver_event_ret & 0x1FFFFFFFu, 0x500u);
  EXPECT_LT(d.deliver_event_ret & 0x1FFFFFFFu, d.kernel_ram_hi);
  ASSERT_GT(b->kernel_body_count, 10u);
  for (uint32_t i = 0; i < b->kernel_body_count; i++) {
    const BiosKernelBody& k = b->kernel_bodies[i];
    EXPECT_TRUE(k.start >= 0x500 && k.start < k.end && k.end <= d.kernel_ram_hi) << i;
    // Strictly ascending entries also rule out two bodies with the same entry.
    if (i) EXPECT_LT(b->kernel_bodies[i - 1].entry, k.entry) << i;
  }
  ASSERT_EQ(b->kernel_patch_range_count, 3u);
  EXPECT_EQ(b->kernel_patch_ranges[0].start, 0x200u);
  EXPECT_EQ(b->kernel_patch_ranges[0].end, 0x500u);
  // Range ends are exclusive, so neighbours may touch but not overlap.
  for (uint32_t i = 1; i < 3; i++) EXPECT_LE(b->kernel_patch_ranges[i - 1].end, b->kernel_patch_ranges[i].start);

  PsxBiosHlePlanInputs in{};
  in.hle_requested = 1;
  in.boot_skip_allowed = 1;
  in.boot_skip_requested = 1;
  in.deliver_event_anchor = d.deliver_event_ret != 0;
  in.shell_entry_anchor = d.shell_entry != 0;
  PsxBiosHlePlan plan = psx_bios_hle_plan(in);
  EXPECT_TRUE(plan.hle && plan.boot_skip && !plan.hle_refused && !plan.boot_skip_refused);
  psx_bios_activate(b);
  psx_bios_hle_configure(plan.hle, plan.boot_skip);
  EXPECT_EQ(psx_bios_hle_enabled(), 1);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
  // No fixture tears this test down, so the tiers are switched off by hand.
  psx_bios_hle_configure(0, 0);

  // The kernel bless finds the bodies of the kernel copy (as the reset code
  // leaves it in RAM) equal to the ROM, and a changed body is not blessed.
  memory_init_rom(rom);
  uint8_t* ram = memory_get_ram_ptr();
  std::memcpy(ram + d.kernel_ram_lo, rom + d.kernel_rom_offset, d.kernel_ram_hi - d.kernel_ram_lo);
  const BiosKernelBody& first = b->kernel_bodies[0];
  const BiosKernelBody& last = b->kernel_bodies[b->kernel_body_count - 1];
  EXPECT_EQ(psx_kernel_bless_dispatchable(first.entry), 1);
  // Written without a store note. The change is still seen because this body has not been checked
  // before, so its first lookup compares the bytes.
  ram[last.start] ^= 0xFF;
  EXPECT_EQ(psx_kernel_bless_dispatchable(last.entry), 0);
  memory_init(nullptr);
  psx_bios_active = nullptr;
}

}  // namespace
