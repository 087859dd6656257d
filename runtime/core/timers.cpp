// Root counters. Each counter has a 16-bit count, a mode word, a 16-bit target
// and a toggle bit; counters clocked slower than the CPU keep the guest cycles
// not yet turned into ticks in timer_frac. The device scheduler advances them
// by elapsed cycles (never per instruction) and asks timers_cycles_to_irq how
// far the next interrupt is, so it can step exactly onto it. Emulation thread
// only.
//
// Invariants: a count equal to the target is reached again only after a full
// wrap; a mode write restarts the counter (count, fraction and toggle 0); the
// read of a mode clears its "reached" bits 11 and 12.
#include "runtime/core/timers.h"

#include <cstdio>

#include "runtime/core/core_hooks.h"
#include "runtime/core/device_table.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_video_timing.h"

// Models three counters reached through 16-byte register blocks. Elapsed cycles enter at
// timers_advance, become ticks at each counter's own clock and go to timer_step, which stops at
// each target or wrap and lets timer_fire raise the interrupt. timers_cycles_to_irq runs the same
// arithmetic the other way and changes nothing, so both must use the same rates. Apart from those
// two and timers_peek, the entry points call psx_devices_catch_up before touching a counter.
constexpr uint32_t kTimerBase = 0x1F801100;
constexpr uint32_t kTimerEnd = 0x1F80112F;
constexpr uint32_t kTimerWrapTicks = 0x10000;

static RootCounter timers[kTimerCount];
static uint32_t timer_frac[kTimerCount];
// Counts calls of timer_fire, including toggle-mode ones that raise nothing; timers_init leaves it
// alone.
static uint64_t g_timer_irq_fired[kTimerCount];
static const uint32_t timer_irq[kTimerCount] = {kIrqTimer0, kIrqTimer1, kIrqTimer2};

void timers_init() {
  psx_devices_catch_up();
  psx_devices_state_changed();
  for (uint32_t i = 0; i < kTimerCount; i++) {
    timers[i] = RootCounter{};
    timer_frac[i] = 0;
  }
}

uint32_t timers_read(uint32_t addr) {
  if (addr < kTimerBase || addr > kTimerEnd) return 0;
  psx_devices_catch_up();
  // Each block is 16 bytes: 0x1F801114 gives counter 1, register 4 (mode).
  uint32_t n = (addr - kTimerBase) >> 4;
  RootCounter& t = timers[n];
  switch (addr & 0xF) {
    case 0: return t.count;
    case 4: {
      // The caller gets the flags as they stood before this read clears them.
      uint32_t v = t.mode;
      t.mode &= ~(kTimerModeReachedTarget | kTimerModeReachedWrap);
      return v;
    }
    case 8: return t.target;
    default: return 0;
  }
}

void timers_write(uint32_t addr, uint32_t value) {
  if (addr < kTimerBase || addr > kTimerEnd) return;
  // Cycles already elapsed must be counted under the old mode and target, so this comes before the
  // register changes.
  psx_devices_catch_up();
  psx_devices_state_changed();
  uint32_t n = (addr - kTimerBase) >> 4;
  RootCounter& t = timers[n];
  switch (addr & 0xF) {
    case 0: t.count = (uint16_t)value; break;
    case 4:
      // Only the low ten bits come from the guest, so the reached flags start clear and the line
      // bit starts high, its idle level. Writing the mode also re-arms a one-shot counter whose
      // enable bits timer_fire removed.
      t.mode = (value & 0x3FF) | kTimerModeIrqLine;
      t.count = 0;
      timer_frac[n] = 0;
      t.toggle = 0;
      psx_trace_event_aux(9, 24 + n, t.target);
      break;
    case 8: t.target = (uint16_t)value; break;
    default: break;
  }
}

static bool timer2_div8(const RootCounter& t) { return (t.mode & kTimerModeClockBit9) != 0; }

// In toggle mode every second call raises the interrupt: the first pulls the line bit low and
// raises, the next only sets it high again. Otherwise the bit drops and returns within the call,
// so a later mode read sees it high.
static void timer_fire(uint32_t n) {
  RootCounter& t = timers[n];
  g_timer_irq_fired[n]++;
  if (t.mode & kTimerModeToggle) {
    t.toggle ^= 1;
    if (t.toggle) {
      t.mode &= ~kTimerModeIrqLine;
      psx_irq_raise(timer_irq[n], n);
    } else {
      t.mode |= kTimerModeIrqLine;
    }
  } else {
    t.mode &= ~kTimerModeIrqLine;
    psx_irq_raise(timer_irq[n], n);
    t.mode |= kTimerModeIrqLine;
  }
  // Without repeat, both enable bits go, so no further reach fires until they are set again.
  if (!(t.mode & kTimerModeRepeat)) t.mode &= ~(kTimerModeIrqAtTarget | kTimerModeIrqAtWrap);
  psx_trace_event_aux(10, 24 + n, t.count);
}

static uint32_t ticks_to_target(const RootCounter& t) {
  // The subtraction wraps at 16 bits: count 0xFFF0 and target 0x0010 give 32 ticks. Equal values
  // give a full 65536, never 0, so timer_step always makes progress.
  uint32_t d = (uint32_t)(uint16_t)(t.target - t.count);
  return d ? d : kTimerWrapTicks;
}

// Splits the ticks so that no target or wrap is jumped over. With count 0xFFFE, target 2, reset at
// target and 10 ticks, it wraps after 2, reaches the target after 2 more, then reaches it three
// more times.
static void timer_step(uint32_t n, uint64_t ticks) {
  RootCounter& t = timers[n];
  while (ticks > 0) {
    uint32_t to_target = ticks_to_target(t);
    uint32_t to_wrap = kTimerWrapTicks - t.count;
    uint64_t step = ticks;
    if (step > to_target) step = to_target;
    if (step > to_wrap) step = to_wrap;
    uint32_t old = t.count;
    t.count = (uint16_t)(old + step);
    ticks -= step;
    if (step == to_target) {
      t.mode |= kTimerModeReachedTarget;
      if (t.mode & kTimerModeIrqAtTarget) timer_fire(n);
      if (t.mode & kTimerModeResetAtTarget) t.count = 0;
    }
    // Tests the sum because the stored count is already truncated and may have been reset. With
    // target 0, one step is both target and wrap; a one-shot then fires once, as the first call
    // clears both enables.
    if (old + step > 0xFFFF) {
      t.mode |= kTimerModeReachedWrap;
      if (t.mode & kTimerModeIrqAtWrap) timer_fire(n);
    }
  }
}

void timers_advance(uint32_t cycles) {
  if (!cycles) return;
  uint64_t ticks[kTimerCount];
  if (timers[0].mode & kTimerModeClockBit8) {
    uint64_t f = (uint64_t)timer_frac[0] + cycles;
    ticks[0] = f / kTimerDotClockCycles;
    timer_frac[0] = (uint32_t)(f % kTimerDotClockCycles);
  } else {
    ticks[0] = cycles;
  }
  if (timers[1].mode & kTimerModeClockBit8) {
    // The fallback to 1 keeps the division defined if the line length is 0. At 2146 cycles per
    // line, 5000 cycles give 2 ticks and leave 708 in the fraction.
    uint32_t per = g_psx_hblank_cycles ? g_psx_hblank_cycles : 1;
    uint64_t f = (uint64_t)timer_frac[1] + cycles;
    ticks[1] = f / per;
    timer_frac[1] = (uint32_t)(f % per);
  } else {
    ticks[1] = cycles;
  }
  if (timer2_div8(timers[2])) {
    uint64_t f = (uint64_t)timer_frac[2] + cycles;
    // Must match kTimerSysDiv8Cycles, which the interrupt prediction multiplies by.
    ticks[2] = f >> 3;
    timer_frac[2] = (uint32_t)(f & 7);
  } else {
    ticks[2] = cycles;
  }
  for (uint32_t n = 0; n < kTimerCount; n++) timer_step(n, ticks[n]);
}

// Returns the smallest distance in cycles among counters whose interrupt is in irq_mask and
// enabled, or 0xFFFFFFFF when there is none. The toggle bit is not consulted, so in toggle mode
// the result may be a reach that raises nothing.
uint32_t timers_cycles_to_irq(uint32_t irq_mask) {
  uint32_t best = 0xFFFFFFFFu;
  for (uint32_t n = 0; n < kTimerCount; n++) {
    if (!(irq_mask & (1u << timer_irq[n]))) continue;
    const RootCounter& t = timers[n];
    if (!(t.mode & (kTimerModeIrqAtTarget | kTimerModeIrqAtWrap))) continue;
    uint64_t to_target = ticks_to_target(t);
    uint64_t to_wrap = kTimerWrapTicks - t.count;
    uint64_t ticks;
    if (t.mode & kTimerModeIrqAtTarget) {
      ticks = to_target;
      if ((t.mode & kTimerModeIrqAtWrap) && to_wrap < ticks) ticks = to_wrap;
    } else {
      ticks = to_wrap;
    }
    uint64_t cycles;
    if (n == 0 && (t.mode & kTimerModeClockBit8)) cycles = ticks * kTimerDotClockCycles;
    else if (n == 1 && (t.mode & kTimerModeClockBit8)) cycles = ticks * (g_psx_hblank_cycles ? g_psx_hblank_cycles : 1);
    else if (n == 2 && timer2_div8(t)) cycles = ticks * kTimerSysDiv8Cycles;
    else cycles = ticks;
    // Cycles already held count towards the next tick: 3 lines away at 2146 with 708 held is 6438
    // - 708 = 5730.
    uint64_t frac = timer_frac[n];
    // A held fraction can exceed the distance when the line gets shorter: 2150 cycles kept under
    // PAL already cover one NTSC line of 2146. The interrupt is then due now.
    if (frac >= cycles) {
      if (n == 2) return 0;
      cycles = 0;
    } else {
      cycles -= frac;
    }
    if (cycles > 0xFFFFFFFFu) continue;  // farther than the scheduler can express
    if (cycles < best) best = (uint32_t)cycles;
  }
  return best;
}

// A coarse step that bypasses timer_frac: timer 1 on its line clock gets one frame of lines
// whatever cycles is, timer 0 on its dot clock gets nothing, and timer 2 drops the division's
// remainder.
void timers_tick(uint32_t cycles) {
  psx_devices_catch_up();
  psx_devices_state_changed();
  uint64_t ticks[kTimerCount];
  ticks[0] = (timers[0].mode & kTimerModeClockBit8) ? 0 : cycles;
  ticks[1] = (timers[1].mode & kTimerModeClockBit8) ? g_psx_lines_per_frame : cycles;
  ticks[2] = timer2_div8(timers[2]) ? cycles / kTimerSysDiv8Cycles : cycles;
  for (uint32_t n = 0; n < kTimerCount; n++) timer_step(n, ticks[n]);
}

void timers_get_snapshot(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t fractions[3]) {
  psx_devices_catch_up();
  for (uint32_t n = 0; n < kTimerCount; n++) {
    counts[n] = timers[n].count;
    modes[n] = timers[n].mode;
    targets[n] = timers[n].target;
    toggles[n] = timers[n].toggle;
    fractions[n] = timer_frac[n];
  }
}

void timers_set_snapshot(const uint16_t counts[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t fractions[3]) {
  // Settles owed cycles on the old counters, so they are not added to the restored ones. Restoring
  // fires nothing.
  psx_devices_catch_up();
  psx_devices_state_changed();
  for (uint32_t n = 0; n < kTimerCount; n++) {
    timers[n].count = counts[n];
    timers[n].mode = modes[n];
    timers[n].target = targets[n];
    timers[n].toggle = toggles[n];
    timer_frac[n] = fractions[n];
  }
}

// Catching up can itself fire interrupts, so this is not a passive look. An invalid index leaves
// the outputs untouched, and null outputs are skipped.
void timers_get_debug(int counter, uint16_t* count, uint16_t* target, uint32_t* mode, uint64_t* fired) {
  if (counter < 0 || counter >= (int)kTimerCount) return;
  psx_devices_catch_up();
  if (count) *count = timers[counter].count;
  if (target) *target = timers[counter].target;
  if (mode) *mode = timers[counter].mode;
  if (fired) *fired = g_timer_irq_fired[counter];
}

// Reads without catching up, so values may lag behind the guest clock. Each load is atomic by
// itself; the four need not belong to the same moment.
void timers_peek(int counter, uint16_t* count, uint16_t* target, uint32_t* mode, uint64_t* fired) {
  if (counter < 0 || counter >= (int)kTimerCount) return;
  if (count) *count = __atomic_load_n(&timers[counter].count, __ATOMIC_RELAXED);
  if (target) *target = __atomic_load_n(&timers[counter].target, __ATOMIC_RELAXED);
  if (mode) *mode = __atomic_load_n(&timers[counter].mode, __ATOMIC_RELAXED);
  if (fired) *fired = __atomic_load_n(&g_timer_irq_fired[counter], __ATOMIC_RELAXED);
}

int timers_debug_json(char* buf, size_t cap) {
  psx_devices_catch_up();
  // Returns snprintf's result, the full length needed, so a value of cap or more means the text
  // was cut short.
  return snprintf(buf, cap,
                  "{\"timers\":[{\"count\":%u,\"mode\":%u,\"target\":%u,\"toggle\":%u,\"frac\":%u,\"fired\":%llu},"
                  "{\"count\":%u,\"mode\":%u,\"target\":%u,\"toggle\":%u,\"frac\":%u,\"fired\":%llu},"
                  "{\"count\":%u,\"mode\":%u,\"target\":%u,\"toggle\":%u,\"frac\":%u,\"fired\":%llu}]}",
                  timers[0].count, timers[0].mode, timers[0].target, timers[0].toggle, timer_frac[0],
                  (unsigned long long)g_timer_irq_fired[0], timers[1].count, timers[1].mode, timers[1].target,
                  timers[1].toggle, timer_frac[1], (unsigned long long)g_timer_irq_fired[1], timers[2].count,
                  timers[2].mode, timers[2].target, timers[2].toggle, timer_frac[2],
                  (unsigned long long)g_timer_irq_fired[2]);
}
