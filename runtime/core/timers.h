// Root counters 0-2 (0x1F801100, 0x1F801110, 0x1F801120). Advanced in bulk by
// the device scheduler; they raise I_STAT bits 4-6 at target or wrap and tell
// the scheduler how far their next interrupt is.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kTimerCount = 3;
constexpr uint32_t kTimerDotClockCycles = 5;    // timer 0 source 1: one tick per 5 guest cycles
constexpr uint32_t kTimerSysDiv8Cycles = 8;     // timer 2 source 2/3: one tick per 8 guest cycles

enum : uint32_t {
  kTimerModeSyncMask = 0x7,
  kTimerModeResetAtTarget = 0x8,
  kTimerModeIrqAtTarget = 0x10,
  kTimerModeIrqAtWrap = 0x20,
  kTimerModeRepeat = 0x40,
  kTimerModeToggle = 0x80,
  kTimerModeClockBit8 = 0x100,
  kTimerModeClockBit9 = 0x200,
  kTimerModeIrqLine = 0x400,  // 1 = no request
  kTimerModeReachedTarget = 0x800,
  kTimerModeReachedWrap = 0x1000,
};

struct RootCounter {
  uint16_t count;
  uint32_t mode;
  uint16_t target;
  uint32_t toggle;
};

void timers_init();
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
void timers_advance(uint32_t cycles);
uint32_t timers_cycles_to_irq(uint32_t irq_mask);
void timers_tick(uint32_t cycles);
void timers_get_snapshot(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t fractions[3]);
void timers_set_snapshot(const uint16_t counts[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t fractions[3]);
void timers_get_debug(int counter, uint16_t* count, uint16_t* target, uint32_t* mode, uint64_t* fired);
// The same as last brought up to date, without catching the devices up: for
// the freeze heartbeat's thread, which must not change the clock (its values
// may be stale or torn).
void timers_peek(int counter, uint16_t* count, uint16_t* target, uint32_t* mode, uint64_t* fired);
int timers_debug_json(char* buf, size_t cap);
