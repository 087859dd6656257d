// The machine core's table of devices. Each device fills its own entries at
// start-up (at program start, and again from its init), and the core then
// knows it only through them: its register window with the read and write handlers, and, for the
// devices the scheduler steps, the distance to its next event, its advance
// and its idle test. Core code includes this header, never a device's own;
// calls run from the devices down into the core.
//
// Emulation thread only. The entries are plain globals read on every device
// service and register access: no locks, no virtual calls.
#pragma once
#include <cstdint>

// Devices the scheduler steps, in the order it advances them through one
// cycle: devices due at the same cycle are served in this order.
enum PsxSchedDevice : uint32_t {
  kSchedSio,
  kSchedCdrom,
  kSchedDma,
  kSchedTimers,
  kSchedInterrupts,
  kSchedSpuSample,
  kSchedCount
};

struct PsxSchedOps {
  // Cycles to the next event with every interrupt source counted
  // (0xFFFFFFFF: none); null for a device with no events.
  uint32_t (*cycles_to_event)();
  // Cycles to the next interrupt among the sources in the mask; null: never.
  uint32_t (*cycles_to_irq)(uint32_t irq_mask);
  // Steps the device by n cycles; null: nothing to step.
  void (*advance)(uint32_t n);
  // Non-null and 1 while the device has nothing to do: advance would change
  // nothing and no event is pending, so the scheduler neither asks its
  // distance nor steps it. Must never answer 1 when either could matter.
  int (*idle)();
  // Non-null and 1 while the device may be left behind the clock until its
  // next event or register access: until then its advance either does
  // nothing or only moves counters that one longer advance moves the same
  // way, and its distance shrinks by exactly the cycles that pass.
  int (*can_lag)();
  // 1 for a device whose counters move while it lags (the root counters, the
  // VBlank count): the scheduler brings it to the clock with one advance
  // before it is read or stepped again. 0: its lagging advance does nothing.
  int steps_when_lagging;
};

// Devices left behind by the register-access sync are brought to the clock;
// called by the scheduler before it asks or steps any device, and by any core
// code that reads a lagging counter.
void psx_devices_catch_up();
// A device's state changed other than by the passing of time (a register
// write, a direct call from a service): the published distances are asked
// again before any device is left behind.
void psx_devices_state_changed();

// A device's part of the machine state in the form its save-state section
// takes: its size and its writer. The render passes hash these to check
// that a pass left the machine as it found it. Filled by each device with
// its other entries; an empty entry hashes as nothing.
enum PsxStateSection : uint32_t { kStateSectionCdrom, kStateSectionSpu, kStateSectionSio, kStateSectionCount };
struct PsxStateSectionOps {
  uint32_t (*bytes)();
  void (*write)(uint8_t* out);
};
void psx_state_section_set(PsxStateSection id, const PsxStateSectionOps& ops);
extern PsxStateSectionOps g_psx_state_sections[kStateSectionCount];

// Fills (or, with all-null ops, empties) one scheduler entry.
void psx_sched_device_set(PsxSchedDevice id, const PsxSchedOps& ops);
extern PsxSchedOps g_psx_sched_devices[kSchedCount];

// A device's register window inside 0x1F801000-0x1F801FFF, in 16-byte
// granules: first is a multiple of 16, last the last byte (first + 16k - 1).
// The handlers see the physical address and the access size (1, 2, 4) and
// apply the device's own width rules, answering an access no register takes
// with psx_io_open_read / psx_io_open_write.
typedef uint32_t (*psx_io_read_fn)(uint32_t addr, int size);
typedef void (*psx_io_write_fn)(uint32_t addr, uint32_t value, int size);
struct PsxIoWindow {
  uint32_t first, last;
  psx_io_read_fn read;
  psx_io_write_fn write;
};
constexpr uint32_t kPsxIoWindowBase = 0x1F801000u;
constexpr uint32_t kPsxIoGranules = 256;

// Claims the window's granules (an earlier claim is replaced). False, and
// nothing claimed, when the window is not granule-aligned, lies outside the
// device-register page or a handler is missing.
bool psx_io_window_set(const PsxIoWindow& w);
// The window holding a granule, or null when no device claimed it.
const PsxIoWindow* psx_io_window_at(uint32_t phys);
// The serial port's part in the interrupt controller's registers: a call
// before each guest read of I_STAT, and one after each I_MASK write with the
// old and new mask. Either may be null.
void psx_io_set_interrupt_hooks(void (*istat_read)(), void (*imask_written)(uint32_t old_mask, uint32_t new_mask));
// Whether the I_STAT read call would do nothing now (null: it always may).
void psx_io_set_istat_read_idle(int (*idle)());

// An access no register takes: counted as open bus; the read gives 0.
uint32_t psx_io_open_read();
void psx_io_open_write();

// Width helpers for the handlers: the mask of an access size, and the lane
// of a 32-bit register that an access of that size at addr sees.
inline uint32_t psx_io_size_mask(int size) { return size == 4 ? 0xFFFFFFFFu : size == 2 ? 0xFFFFu : 0xFFu; }
inline uint32_t psx_io_lane(uint32_t word, uint32_t addr, int size) {
  return (word >> ((addr & 3u) * 8)) & psx_io_size_mask(size);
}
// The register bits a halfword or byte store at addr replaces, and the
// stored value moved to its lane.
inline uint32_t psx_io_lane_mask(uint32_t addr, int size) { return psx_io_size_mask(size) << ((addr & 3u) * 8); }
inline uint32_t psx_io_lane_value(uint32_t addr, uint32_t value) { return value << ((addr & 3u) * 8); }
