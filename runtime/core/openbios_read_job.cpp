// Native BIOS CD sector-read routine (see openbios_read_job.h).
//
// Register use follows the BIOS routine: s0 buffer, s1 poll limit, s2/s3
// retry counts, s4 0x10000, s5..s7 scratch; the frame (ra, s0..s7, a2, the
// three BCD position bytes) is laid out exactly as the BIOS lays it out, so
// the translated routine can take over at any of its own labels.
#include "runtime/core/openbios_read_job.h"

#include <cstring>

#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/core/traps.h"

// Runs one sector read as a state machine that the dispatcher steps. Each entry picks a case from
// ctx->pc, loads argument registers, points pc at a BIOS vector with ra holding the next label,
// and returns. Progress lives in guest registers and the guest stack, so host locals carry nothing
// from one step to the next. start pushes the frame that seek, read_call and finish address by
// offset; the counters are only statistics.
uint64_t g_psx_openbios_read_jobs[5];

enum : uint32_t { rV0 = 2, rA0 = 4, rA1 = 5, rA2 = 6, rT1 = 9, rS0 = 16, rS1, rS2, rS3, rS4, rS5, rS6, rS7, rSp = 29, rRa = 31 };

constexpr uint32_t kEntry = 0x1FC03A78;
// Largest sector for which adding 150 stays within 0x7FFFFFFF. The unsigned comparison also turns
// away negative numbers.
constexpr uint32_t kMaxSector = 0x7FFFFF69;
constexpr uint32_t kPollLimit = 99999;
constexpr uint32_t kFrameBytes = 64;
constexpr uint32_t kCallCycles = 32;
constexpr uint32_t kWaitCapCycles = 16384;
constexpr uint32_t kFail = 0xFFFFFFFFu;
// Kernel CD event handles polled with TestEvent.
constexpr uint32_t kEvCdReady = 0x80004BE0, kEvCdError = 0x80004BD4, kEvCdEnd = 0x80004BD8;

// Weak: the empty translated image has no BIOS code, and then nothing calls
// the host version either.
void psx_lle_OpenBIOS_func_1FC03A78(CPUState* ctx) __attribute__((weak));

static void run_translated(CPUState* ctx) {
  if (psx_lle_OpenBIOS_func_1FC03A78) {
    psx_lle_OpenBIOS_func_1FC03A78(ctx);
    return;
  }
  psx_fatal_guest_fault("OpenBIOS sector read: translated routine 0x1FC03A78 not linked");
}

// Does not run the BIOS function: it only sets up the jump, so the caller must return at once. The
// result arrives in v0 when the dispatcher enters at next.
static void call(CPUState* ctx, uint32_t vector, uint32_t fn, uint32_t next) {
  ctx->r[rT1] = fn;
  ctx->r[rRa] = next;
  ctx->pc = vector;
}
static void seek(CPUState* ctx) {
  // The BCD position bytes: start writes them at old sp - 48, which is sp + 16 once the 64-byte
  // frame is open.
  ctx->r[rA0] = ctx->r[rSp] + 16;
  call(ctx, 0xA0, 0x78, 0xBFC03B78);
}
static void test_event(CPUState* ctx, uint32_t handle, uint32_t next) {
  ctx->r[rA0] = ctx->read32(handle);
  call(ctx, 0xB0, 11, next);
}
static void report(CPUState* ctx, uint32_t code, uint32_t next) {
  ctx->r[rA0] = 0x44;
  ctx->r[rA1] = code;
  call(ctx, 0xA0, 0xA1, next);
}
static void read_call(CPUState* ctx) {
  ctx->r[rA0] = ctx->r[rS0];
  // 0x48 is 64 + 8, the slot in the caller's area where start saved a2; the register itself may
  // not survive the BIOS calls in between.
  ctx->r[rA1] = ctx->read32(ctx->r[rSp] + 0x48);
  ctx->r[rA2] = 0x80;
  call(ctx, 0xA0, 0x7E, 0xBFC03BC4);
}

static void finish(CPUState* ctx, uint32_t result) {
  g_psx_openbios_read_jobs[1]++;
  if (result == kFail) g_psx_openbios_read_jobs[2]++;
  // Offsets mirror start: sp + 0x3C is old sp - 4 (ra) and sp + 0x1C is old sp - 36 (s0).
  uint32_t sp = ctx->r[rSp];
  ctx->r[rV0] = result;
  ctx->r[rRa] = ctx->read32(sp + 0x3C);
  for (uint32_t i = 0; i < 8; i++) ctx->r[rS0 + i] = ctx->read32(sp + 0x1C + 4 * i);
  ctx->r[rSp] = sp + kFrameBytes;
  ctx->pc = ctx->r[rRa];
}

static uint8_t bcd(uint32_t v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }

static void start(CPUState* ctx) {
  g_psx_openbios_read_jobs[0]++;
  uint32_t sp = ctx->r[rSp];
  ctx->write32(sp - 4, ctx->r[rRa]);
  for (uint32_t i = 0; i < 8; i++) ctx->write32(sp - 36 + 4 * i, ctx->r[rS0 + i]);
  ctx->write32(sp + 8, ctx->r[rA2]);
  // Sector 16 gives n = 166, stored as minute 00, second 02, frame 16.
  uint32_t n = ctx->r[rA1] + 150;  // the two-second lead-in
  ctx->write8(sp - 48, bcd(n / 4500));
  ctx->write8(sp - 47, bcd((n / 75) % 60));
  ctx->write8(sp - 46, bcd(n % 75));
  ctx->r[rSp] = sp - kFrameBytes;
  ctx->r[rS0] = ctx->r[rA0];
  ctx->r[rS4] = 0x10000;
  ctx->r[rS2] = ctx->r[rS3] = 10;
  ctx->r[rS1] = kPollLimit;
  seek(ctx);
}

// The kernel this routine was written for: the replacement BIOS's B0
// vector, its B0 table pointer and its B0 dispatcher body.
static int kernel_signature_matches(CPUState* ctx) {
  if (ctx->read32(0x800000B0u) != 0x24082AA0u || ctx->read32(0x800000B4u) != 0x01000008u ||
      ctx->read32(0x800000B8u) != 0)
    return 0;
  // Masking the segment bits accepts the same ROM address through any mirror.
  if ((ctx->read32(0x800049F8u) & 0x1FFFFFFFu) != 0x1FC0574Cu) return 0;
  const uint8_t* rom = memory_get_bios_ptr();
  if (!rom) return 0;
  // Comes to 0x20A74, the ROM source of the words at RAM 0x2AA0.
  const uint32_t rom_off = 0x1E4D4 + (0x2AA0 - 0x500);  // the kernel copy starts at RAM 0x500
  for (uint32_t i = 0; i < 8; i++) {
    uint32_t w;
    memcpy(&w, rom + rom_off + 4 * i, 4);
    if (ctx->read32(0x80002AA0u + 4 * i) != w) return 0;
  }
  return 1;
}

static void wait(CPUState* ctx, uint32_t loop_pc) {
  // Set before the interrupt check so that polling resumes at the top of the round.
  ctx->pc = loop_pc;
  if (!psx_interrupt_delivery_needed(ctx)) {
    uint32_t n = kCallCycles;
    if (kernel_signature_matches(ctx)) {
      n = psx_idle_cycles_to_next_observable_event();
      if (n == 0) n = 1;
      // A longer wait is split: the guest polls again after at most 16384 skipped cycles.
      if (n > kWaitCapCycles) n = kWaitCapCycles;
      g_psx_openbios_read_jobs[3]++;
      g_psx_openbios_read_jobs[4] += n;
    }
    psx_advance_cycles(n);
  }
  psx_check_interrupts_at(ctx, loop_pc);
}

void OpenBIOS_func_1FC03A78(CPUState* ctx) {
  psx_cpu_charge(kCallCycles);
  uint32_t label = ctx->pc & 0x1FFFFFFFu;
  uint32_t v0 = ctx->r[rV0];
  // A reference, so countdown changes persist in the guest register across dispatcher passes.
  uint32_t& s1 = ctx->r[rS1];
  if (ctx->pc == 0 || label == kEntry) {
    if (ctx->r[rA1] > kMaxSector) return run_translated(ctx);
    ctx->pc = 0;
    return start(ctx);
  }
  switch (label) {
    case 0x1FC03B68:
      s1 = kPollLimit;
      return seek(ctx);
    case 0x1FC03B70:
      return seek(ctx);
    case 0x1FC03B78:
      if (v0) {
        // From here s1 is no countdown; the event polls that follow have no limit.
        s1 = 0xB0;
        ctx->r[rS5] = ctx->r[rS6] = 0;
        return test_event(ctx, kEvCdReady, 0xBFC03B9C);
      }
      // Counts failed calls: from 99999, the 99999th failure reaches zero and gives up.
      if (--s1) return seek(ctx);
      return report(ctx, 0x0B, 0xBFC03C38);
    case 0x1FC03B90:
      return test_event(ctx, kEvCdReady, 0xBFC03B9C);
    case 0x1FC03B9C:
      if (v0) {
        s1 = kPollLimit;
        ctx->r[rS6] = 0xA0;
        return read_call(ctx);
      }
      return test_event(ctx, kEvCdError, 0xBFC03C78);
    case 0x1FC03C78:
      if (!v0) return wait(ctx, 0xBFC03B90);
      // An error event after the seek fails the job without a retry, unlike one after the read.
      return report(ctx, 0x0C, 0xBFC03C90);
    case 0x1FC03BB4:
      return read_call(ctx);
    case 0x1FC03BC4:
      if (v0) {
        s1 = 0xB0;
        ctx->r[rS6] = ctx->r[rS7] = 0;
        return test_event(ctx, kEvCdReady, 0xBFC03BE8);
      }
      if (--s1) return read_call(ctx);
      return report(ctx, 0x0C, 0xBFC03CB0);
    case 0x1FC03BDC:
      return test_event(ctx, kEvCdReady, 0xBFC03BE8);
    case 0x1FC03BE8:
      if (v0) return finish(ctx, ctx->r[rS0]);
      return test_event(ctx, kEvCdError, 0xBFC03BFC);
    case 0x1FC03BFC:
      if (v0) {
        // Starting from 10, nine errors each lead to a new seek and the tenth leaves zero, which
        // ends the job at the next label.
        ctx->r[rS2]--;
        return report(ctx, 0x16, 0xBFC03CD0);
      }
      return test_event(ctx, kEvCdEnd, 0xBFC03C10);
    case 0x1FC03C10:
      if (!v0) return wait(ctx, 0xBFC03BDC);
      return report(ctx, 0x17, 0xBFC03C90);
    case 0x1FC03CD0:
      if (ctx->r[rS2]) {
        s1 = kPollLimit;
        return seek(ctx);
      }
      return report(ctx, 0x0C, 0xBFC03CE4);
    case 0x1FC03C38:
    case 0x1FC03C90:
    case 0x1FC03CB0:
    case 0x1FC03CE4:
      return finish(ctx, kFail);
    default:
      return run_translated(ctx);
  }
}
