// BIOS HLE plan (see bios_hle_plan.h).
#include "runtime/core/bios_hle_plan.h"

PsxBiosHlePlan psx_bios_hle_plan(const PsxBiosHlePlanInputs& in) {
  PsxBiosHlePlan out{};
  out.hle = in.hle_requested && in.deliver_event_anchor;
  out.hle_refused = in.hle_requested && !in.deliver_event_anchor;
  // Keeping the intro with HLE on is a request for the real shell: no skip.
  if (in.hle_requested && in.keep_intro && !in.boot_skip_allowed) return out;
  if (!in.hle_requested && !in.boot_skip_allowed) return PsxBiosHlePlan{};
  out.boot_skip = in.boot_skip_requested && in.shell_entry_anchor;
  out.boot_skip_refused = in.boot_skip_requested && !in.shell_entry_anchor;
  return out;
}
