// The device table and the event-driven scheduler: idle devices are left
// alone, register reads that see no scheduled device leave the others behind
// the clock, and a device that lags still meets each of its events on the
// exact cycle with the same state as stepping it all along.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/core/device_table.h"
#include "runtime/core/timers.h"
#include "tests/core/core_fixture.h"

namespace {

constexpr uint32_t kIStat = 0x1F801070;

// A stand-in device in the serial port's scheduler slot: an event every
// `period` cycles of its own time.
struct FakeDevice {
  uint32_t period = 500;
  uint64_t own_time = 0;  // cycles it has been stepped
  int idle = 0;
  int lag = 0;
  uint64_t asked = 0, advances = 0;
  std::vector<uint64_t> fired;  // clock at each event
};
FakeDevice* g_fake;

uint32_t fake_distance() {
  g_fake->asked++;
  return g_fake->period - uint32_t(g_fake->own_time % g_fake->period);
}
void fake_advance(uint32_t n) {
  g_fake->advances++;
  uint64_t before = g_fake->own_time;
  g_fake->own_time += n;
  if (g_fake->own_time / g_fake->period != before / g_fake->period) g_fake->fired.push_back(psx_cycle_count);
}
int fake_idle() { return g_fake->idle; }
int fake_can_lag() { return g_fake->lag; }

class Scheduler : public ::testing::Test {
 protected:
  CPUState ctx;
  PsxSchedOps saved;
  FakeDevice fake;
  void SetUp() override {
    boot_core(&ctx);
    saved = g_psx_sched_devices[kSchedSio];
    g_fake = &fake;
  }
  void TearDown() override {
    psx_sched_device_set(kSchedSio, saved);
    g_fake = nullptr;
  }
  void install(int steps_when_lagging) {
    psx_sched_device_set(kSchedSio,
                         PsxSchedOps{fake_distance, nullptr, fake_advance, fake_idle, fake_can_lag, steps_when_lagging});
    psx_devices_mmio_sync();
  }
};

TEST_F(Scheduler, IdleDeviceIsNeitherAskedNorStepped) {
  fake.idle = 1;
  install(0);
  fake.asked = fake.advances = 0;
  psx_cycles_charge_raw(40000);  // several services
  EXPECT_EQ(fake.asked, 0u);
  EXPECT_EQ(fake.advances, 0u);
  // It gets work the way a register write gives it: the state change is
  // reported, and the next sync asks its distance.
  fake.idle = 0;
  psx_devices_state_changed();
  psx_devices_mmio_sync();
  uint64_t c0 = psx_cycle_count;
  psx_cycles_charge_raw(2000);
  EXPECT_GT(fake.asked, 0u);
  EXPECT_EQ(fake.own_time, psx_cycle_count - c0);
  // Its events fall on their cycles: every 500 cycles of its own time.
  ASSERT_EQ(fake.fired.size(), 4u);
  for (size_t i = 0; i < fake.fired.size(); i++) EXPECT_EQ(fake.fired[i], c0 + 500 * (i + 1)) << i;
}

// The same charges, with a register read that sees no scheduled device after
// each, once while the device may lag and once while it may not: the event
// cycles and the device's time agree, and lagging needed fewer advances.
TEST_F(Scheduler, LaggingDeviceMeetsItsEventsAsSteppingWould) {
  struct Run {
    std::vector<uint64_t> fired;
    uint64_t own_time, advances;
  } runs[2];
  for (int lag = 0; lag < 2; lag++) {
    boot_core(&ctx);
    fake = FakeDevice{};
    fake.lag = lag;
    install(1);
    uint64_t c0 = psx_cycle_count;
    for (int i = 0; i < 400; i++) {
      psx_cycles_charge_raw(7);
      (void)psx_read_word(kIStat);
    }
    // A read of a scheduled device's register brings it to the clock.
    (void)psx_read_word(0x1F801100);
    EXPECT_EQ(fake.own_time, psx_cycle_count - c0) << "lag " << lag;
    for (uint64_t& f : fake.fired) f -= c0;
    runs[lag] = Run{fake.fired, fake.own_time, fake.advances};
  }
  EXPECT_EQ(runs[1].fired, runs[0].fired);
  EXPECT_EQ(runs[1].own_time, runs[0].own_time);
  ASSERT_EQ(runs[0].fired.size(), 5u);
  for (size_t i = 0; i < runs[0].fired.size(); i++) EXPECT_EQ(runs[0].fired[i], 500 * (i + 1)) << i;
  EXPECT_LT(runs[1].advances, runs[0].advances / 4);
}

// Root counters and the VBlank count lag behind I_STAT polling and read back
// exactly; the counter's interrupt still arrives on its cycle.
TEST_F(Scheduler, RootCountersReadExactAfterPolling) {
  psx_write_word(0x1F801108, 1000);
  psx_write_word(0x1F801104, kTimerModeResetAtTarget | kTimerModeIrqAtTarget | kTimerModeRepeat);
  psx_write_word(0x1F801124, 0);  // timer 2: system clock, free running
  psx_write_word(kIStat, 0);
  uint64_t c0 = psx_cycle_count;
  uint32_t vblank0 = interrupts_get_cycles_since_vblank();
  uint64_t irq_seen = 0;
  for (int i = 0; i < 300; i++) {
    psx_cycles_charge_raw(11);
    uint32_t stat = psx_read_word(kIStat);
    if (!irq_seen && (stat & (1u << kIrqTimer0))) irq_seen = psx_cycle_count - c0;
  }
  uint64_t elapsed = psx_cycle_count - c0;
  EXPECT_EQ(irq_seen, 1001u);  // the first poll at or after cycle 1000
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), vblank0 + elapsed);
  EXPECT_EQ(psx_read_word(0x1F801120), elapsed & 0xFFFFu);
  EXPECT_EQ(psx_read_word(0x1F801100), elapsed % 1000);
  uint64_t fired;
  timers_get_debug(0, nullptr, nullptr, nullptr, &fired);
  EXPECT_EQ(fired, elapsed / 1000);
}

TEST(DeviceTable, WindowClaimsAreWholeGranulesOfTheRegisterPage) {
  auto rd = [](uint32_t, int) { return 0x5Au; };
  auto wr = [](uint32_t, uint32_t, int) {};
  struct Case {
    uint32_t first, last;
    bool ok;
  } cases[] = {
      {0x1F801130, 0x1F80113F, true},  {0x1F801134, 0x1F80113F, false}, {0x1F801130, 0x1F801138, false},
      {0x1F800FF0, 0x1F800FFF, false}, {0x1F801FF0, 0x1F80200F, false}, {0x1F801140, 0x1F80113F, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(psx_io_window_set(PsxIoWindow{c.first, c.last, rd, wr}), c.ok) << std::hex << c.first;
  // The claimed granule routes to its handler; its neighbours stay unclaimed.
  ASSERT_NE(psx_io_window_at(0x1F801134), nullptr);
  EXPECT_EQ(psx_io_window_at(0x1F801134)->read(0x1F801134, 4), 0x5Au);
  EXPECT_EQ(psx_io_window_at(0x1F801140), nullptr);
  EXPECT_FALSE(psx_io_window_set(PsxIoWindow{0x1F801150, 0x1F80115F, nullptr, wr}));
}

}  // namespace
