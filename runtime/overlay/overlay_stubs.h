// Hooks of the code-outside-the-image subsystem that the machine core calls:
// the native overlay loader, overlay capture and the interpreter's resume
// bookkeeping, each from its own module.
#pragma once
#include <cstdint>

#include "runtime/overlay/lockstep.h"

// Installed by the native overlay loader; every write entry point calls it first.
extern void (*g_overlay_flush_pending_cycles)();
void overlay_loader_note_code_write();
void overlay_loader_active_write_check(uint32_t ram_offset, int size);
void overlay_loader_resync_validation_after_restore();
int overlay_loader_shadow_native_thread_switch_bail();
void overlay_loader_shadow_scheduler_escape_fixup();
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
#include "runtime/overlay/overlay_capture.h"
// While frozen (1), overlay code loads make no capture or compile changes,
// so replays see the same code; the freeze is kept even without a loader.
void overlay_loader_set_load_freeze(int on);
int overlay_loader_load_freeze();
// Forgets the lazily recorded missing overlays (after a state load).
void overlay_loader_clear_lazy_miss();

// Interpreter state read and written by the interrupt check, and the active
// BIOS backend's image record, come from their own modules.
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/psx_bios_backend.h"
extern int32_t g_call_unit_depth;

#include "runtime/overlay/psx_segment_miss.h"

// Native overlay function in progress (0 when none).
uint32_t overlay_loader_native_inprogress();
// The overlay compile job's degraded reason (null when it is not degraded).
const char* autocompile_degraded_reason();

// Non-zero while a native overlay shard is being re-run for comparison with
// the interpreter.
int psx_overlay_shadow_diff_active();

// The active code provider; its poll entry runs once per VBlank.
#include "runtime/overlay/code_provider.h"
