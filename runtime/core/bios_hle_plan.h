// BIOS high-level emulation plan: which of the two HLE tiers a session gets,
// from what was requested and what the BIOS backend offers. Pure function;
// start-up prints the refusals and calls psx_bios_hle_configure.
#pragma once

struct PsxBiosHlePlanInputs {
  int hle_requested;
  int keep_intro;
  int boot_skip_allowed;
  int deliver_event_anchor;  // the backend has a DeliverEvent anchor
  int shell_entry_anchor;    // the backend has a shell entry anchor
  int boot_skip_requested;
};

struct PsxBiosHlePlan {
  int hle;
  int boot_skip;
  int hle_refused;
  int boot_skip_refused;
};

PsxBiosHlePlan psx_bios_hle_plan(const PsxBiosHlePlanInputs& in);
