// The device table (see device_table.h). The core's own scheduled devices
// (DMA, root counters, the interrupt controller's VBlank and the audio sample
// event) are filled here; the others fill their entries from their init.
#include "runtime/core/device_table.h"

#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/timers.h"

static void sample_event_advance(uint32_t) { psx_spu_sample_event_service(); }
static uint32_t timers_event_distance() { return timers_cycles_to_irq(0xFFFFFFFFu); }
static int always() { return 1; }

// Constant-initialised, so devices may fill their entries from static
// initialisers in any order.
constinit PsxSchedOps g_psx_sched_devices[kSchedCount] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {dma_cycles_to_internal_event, dma_cycles_to_deliverable_irq, dma_advance, dma_idle, dma_idle, 0},
    {timers_event_distance, timers_cycles_to_irq, timers_advance, nullptr, always, 1},
    {interrupts_cycles_to_vblank, nullptr, interrupts_advance_cycles, nullptr, interrupts_can_lag, 1},
    // Between two sample events its service only counts: it may always lag.
    {psx_spu_sample_event_cycles_to_next, nullptr, sample_event_advance, psx_spu_sample_events_idle, always, 0},
};

void psx_sched_device_set(PsxSchedDevice id, const PsxSchedOps& ops) {
  if (id >= kSchedCount) return;
  psx_devices_catch_up();
  g_psx_sched_devices[id] = ops;
  psx_devices_state_changed();
}

constinit PsxStateSectionOps g_psx_state_sections[kStateSectionCount] = {};

void psx_state_section_set(PsxStateSection id, const PsxStateSectionOps& ops) {
  if (id < kStateSectionCount) g_psx_state_sections[id] = ops;
}

constinit static PsxIoWindow s_windows[kPsxIoGranules] = {};
constinit static uint8_t s_window_claimed[kPsxIoGranules] = {};

bool psx_io_window_set(const PsxIoWindow& w) {
  if (!w.read || !w.write || w.first < kPsxIoWindowBase || w.last < w.first) return false;
  if ((w.first & 15u) || ((w.last + 1) & 15u)) return false;
  uint32_t g0 = (w.first - kPsxIoWindowBase) >> 4, g1 = (w.last - kPsxIoWindowBase) >> 4;
  if (g1 >= kPsxIoGranules) return false;
  for (uint32_t g = g0; g <= g1; g++) {
    s_windows[g] = w;
    s_window_claimed[g] = 1;
  }
  return true;
}

const PsxIoWindow* psx_io_window_at(uint32_t phys) {
  uint32_t off = phys - kPsxIoWindowBase;
  if (off >= kPsxIoGranules * 16) return nullptr;
  return s_window_claimed[off >> 4] ? &s_windows[off >> 4] : nullptr;
}
