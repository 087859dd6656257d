// Function-entry trace, called by the dispatcher at the start of every
// dispatch before the target runs. Of its duties this build keeps one: the
// game-started latch, which marks the moment the title's own code first
// runs (boot code and the BIOS shell come before it). Many paths behave
// differently before and after that moment, so the latch is part of the
// machine state and is restored with it. The trace rings are not kept.
// Emulation thread only.
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/debug/debug_server.h"
#include "runtime/disc/cdrom.h"
#include "runtime/overlay/translated_image.h"
#include "runtime/state/boot_state_capture_jobs.h"

uint32_t g_fntrace_game_entry_phys;

void fntrace_set_game_range(uint32_t entry, uint32_t) {
  g_fntrace_game_started = 0;
  g_fntrace_game_entry_phys = entry & 0x1FFFFFFFu;
}

void fntrace_restore_game_started(int flag) { g_fntrace_game_started = flag ? 1 : 0; }

void fntrace_game_started_check(CPUState* ctx, uint32_t target) {
  if (g_fntrace_game_started || !g_fntrace_game_entry_phys) return;
  // The entry itself, or (with a translated image) any translated title
  // function whose code is still the code that was translated: a title that
  // was started before the trace saw its entry is still recognised.
  bool entered = (target & 0x1FFFFFFFu) == g_fntrace_game_entry_phys ||
                 (dirty_ram_text_image_registered() && psx_game_address_in_text(target) &&
                  psx_game_text_native_ok(target));
  if (!entered) return;
  g_fntrace_game_started = 1;
  dirty_ram_clear_image_baseline();
  memory_clear_low_boot_scratch();
  cdrom_notify_game_started();
  boot_state_trigger_capture(ctx);
}

void fntrace_record(CPUState* ctx, uint32_t target) { fntrace_maybe_mark_game_started(ctx, target); }
