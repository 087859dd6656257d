// The serial ports' entries in the machine core's device table: the register
// window 0x1F801040-0x1F80105F and the scheduler entry.
#include "runtime/core/core_hooks.h"
#include "runtime/core/device_table.h"
#include "runtime/core/interrupts.h"
#include "runtime/sio/sio.h"
#include "runtime/sio/sio_internal.h"

namespace {

// Byte loads read the word below (the data register gives its byte). A byte
// store reaches the register that holds it: the data and status words take
// it at any lane, mode, control and baud at their low byte; a byte stored to
// their high byte goes nowhere.
uint32_t sio_io_read(uint32_t a, int size) {
  if (a < 0x1F801050) return sio_read(size == 1 ? a & ~3u : a) & psx_io_size_mask(size);
  if (size == 1) return psx_io_open_read();  // SIO1 has no byte reads
  return sio_read(a) & psx_io_size_mask(size);
}

void sio_io_write(uint32_t a, uint32_t v, int size) {
  if (a < 0x1F801050) sio_log_guest_write(a, v, size);
  if (size != 1) return sio_write(a, v);
  if ((a & 8) && (a & 1)) return psx_io_open_write();
  sio_write((a & 8) ? a : a & ~3u, v);
}

uint32_t sio_event_distance() { return sio_cycles_to_irq(0xFFFFFFFFu); }

// Without a timed transfer sio_advance steps nothing; the legacy interrupt
// countdown (walked by I_STAT reads) is the only other event source.
int sio_sched_idle() { return !g_sio_timing_active && !(sio_irq_pending && sio_irq_countdown > 0); }

// A guest read of I_STAT walks the legacy countdown first; with no transfer
// timer running and no countdown that walk does nothing.
int sio_istat_read_idle() { return !(sio_shift_active || sio_pending_ack || (sio_irq_pending && sio_irq_countdown > 0)); }
void sio_istat_read() {
  if (!sio_istat_read_idle()) sio_tick(0);
}

void sio_section_write(uint8_t* out) { sio_snapshot_write(out); }

}  // namespace

void sio_attach_to_core() {
  psx_io_window_set(PsxIoWindow{0x1F801040, 0x1F80105F, sio_io_read, sio_io_write});
  psx_io_set_interrupt_hooks(sio_istat_read, sio_card_handoff_on_imask);
  psx_io_set_istat_read_idle(sio_istat_read_idle);
  psx_irq_set_sio_hooks(sio_get_seq, sio_card_protocol_active);
  g_psx_card_write_watch_hook = card_data_writes_check;
  psx_sched_device_set(kSchedSio, PsxSchedOps{sio_event_distance, sio_cycles_to_irq, sio_advance, sio_sched_idle, sio_sched_idle, 0});
  psx_state_section_set(kStateSectionSio, PsxStateSectionOps{sio_snapshot_bytes, sio_section_write});
}

// Present from program start, before any init runs.
static const bool s_attached = (sio_attach_to_core(), true);
