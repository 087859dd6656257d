// The CD-ROM drive's entries in the machine core's device table: the
// register window 0x1F801800-0x1F801803 (byte and word access; halfwords and
// the rest of the granule are open bus) and the scheduler entry.
#include "runtime/core/device_table.h"
#include "runtime/disc/cdrom.h"
#include "runtime/disc/cdrom_internal.h"

namespace {

constexpr uint32_t kCdRegEnd = 0x1F801804;

uint32_t cdrom_io_read(uint32_t a, int size) {
  if (a >= kCdRegEnd || size == 2) return psx_io_open_read();
  return cdrom_read(a) & psx_io_size_mask(size);
}

void cdrom_io_write(uint32_t a, uint32_t v, int size) {
  if (a >= kCdRegEnd || size == 2) psx_io_open_write();
  else cdrom_write(a, v);
}

uint32_t cdrom_event_distance() { return cdrom_cycles_to_irq(0xFFFFFFFFu); }

// Nothing for cdrom_advance to do and no event to wait for: no lid change, no
// interrupt left to present, no command pending or queued, no read, no CD
// audio and no data-end response outstanding.
int cdrom_sched_idle() {
  if (cd.s_lid_irq_pending || (cd.s_lid.open && cd.s_lid.close_time)) return 0;
  if ((cd.irq_flag & cd.irq_enable & 7) && !cd.cdrom_intc_request_latched) return 0;
  if (cd.pending.active || cd.queued_cmd.valid || cd.pending_present_due || cd.reading) return 0;
  if (cd.cdda_playing || cd.cdda_data_end_pending || cd.xa_data_end_pending) return 0;
  return 1;
}

}  // namespace

void cdrom_attach_to_core() {
  psx_io_window_set(PsxIoWindow{0x1F801800, 0x1F80180F, cdrom_io_read, cdrom_io_write});
  psx_sched_device_set(kSchedCdrom,
                       PsxSchedOps{cdrom_event_distance, cdrom_cycles_to_irq, cdrom_advance, cdrom_sched_idle, cdrom_sched_idle, 0});
  psx_state_section_set(kStateSectionCdrom, PsxStateSectionOps{cdrom_snapshot_bytes, cdrom_snapshot_write});
}

// Present from program start, before any init runs.
static const bool s_attached = (cdrom_attach_to_core(), true);
