// Save-state slots and the save and load requests.
//
// Twelve slots (0 to 11) per title, BIOS, disc and mod set. A slot is a
// machine-state file "state_<entry pc>[_disc<n>][_mods_<plan>]_slot<NN>.pst"
// in the state folder, with a thumbnail ".thumb" and, when texture
// replacement keeps one, a residency ".hdres" beside it. Every file is
// replaced through a temporary file and a rename: a crash or a full disk
// leaves the old file or the new one.
//
// Requests from menus, hotkeys, the debug server, start-up and netplay are
// only queued (one save, one load); savestate_poll, the machine core's
// safe-point service for them (the guest's interrupt checks and the
// interpreter's resume points), performs them when the guest stands at a
// safe resume point. A load the loader refuses leaves the machine as it was.
//
// Module state, main (guest) thread only; no locks. Results are 1 or 0.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/core_hooks.h"
#include "runtime/state/psx_rewind.h"
#include "runtime/state/psx_selfcheck.h"

struct CPUState;

constexpr int kSavestateSlots = 12;
constexpr uint32_t kSavestateThumbMagic = 0x48545350u;  // "PSTH"
constexpr int kSavestateThumbW = 128;
constexpr int kSavestateThumbH = 96;
constexpr size_t kSavestateThumbBytes = 12 + size_t(kSavestateThumbW) * kSavestateThumbH * 4;  // 49164
constexpr size_t kSavestateMaxSlotBytes = 16u << 20;
constexpr size_t kSavestateMaxBlobBytes = 64u << 20;
constexpr uint64_t kSavestateSaveDeferMs = 2000;

// The machine-state loader sets g_boot_state_cpu_timing_restored when the
// loaded state carried CPU timing; g_psx_savestate_pending is non-zero while
// the guest's block edges should poll (bit 0 while a save or load request is
// queued, bit 1 while the self-check waits for a block edge). Both are the
// machine core's (core_hooks.h).

// ---- configuration and slot files ---------------------------------------------------
// root: the folder that holds the per-BIOS folders (empty: none, files in
// the working folder). With a BIOS token the states live in root/token and
// old unsorted files of root are moved there once; without one in root.
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum);
// Disc token "_disc<n>" for n above 0 (the disc of a multi-disc set), else none.
void savestate_set_disc_scope(int disc_index);
// The mod set: null or "" for none, else exactly 64 lower-case hexadecimal
// digits. Anything else makes every request refused. A change cancels the
// queued requests. Returns the new valid flag.
int savestate_set_content_scope(const char* hex);
void savestate_set_title_blocked(int on);
int savestate_title_blocked();
const char* savestate_dir();
const char* savestate_root_dir();
const char* savestate_bios_token();
uint32_t savestate_openbios_wordsum();
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);

// The slot's ".pst" name; 1 when it fits.
int savestate_slot_path(int slot, char* buffer, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, int64_t* out_time);
// The whole ".pst" (1 byte to 16 MiB) in a new buffer the caller frees.
int savestate_read_slot(int slot, uint8_t** out, size_t* out_length);
int savestate_write_slot(int slot, const uint8_t* data, size_t length);
// The machine-state check on the slot file; reasons "not_configured" or
// "missing" when it cannot be checked.
int savestate_slot_compatible(int slot, char* reason, size_t reason_size);
int savestate_capture_thumb(int slot);
// pixels: w x h (must be 128 x 96) 0xAARRGGBB words.
int savestate_read_thumb(int slot, uint32_t* pixels, int w, int h);

// ---- requests -----------------------------------------------------------------------
int savestate_request_save(int slot);
int savestate_request_load(int slot);
// Netplay's synchronised path: no netplay refusal.
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
// Copies a state blob (1 byte to 64 MiB) and queues its load.
int savestate_request_load_blob_protocol(const uint8_t* data, size_t length);
int savestate_pending();

struct SavestateStatus {
  uint32_t generation;  // finished operations
  int32_t pending;
  int32_t last_ok;
  int32_t last_load;  // the last operation was a load
  int32_t last_slot;  // -1 before any
};
void savestate_get_status(SavestateStatus* out);
// The status as JSON members (no braces); the characters written.
int savestate_status_json(char* buffer, size_t size);
int savestate_take_load_completed();
int savestate_take_load_failed();
int savestate_take_save_failed();
// Why the last finished save or load failed, in a few words for the player
// ("the folder is not writable", "the file is damaged", "it was made with
// another BIOS"); "" when it worked.
const char* savestate_last_failure();
uint32_t savestate_last_save_pc();

// The resume rule: not 0, 0x80000000, 0x80000080 or 0xBFC00180, a multiple
// of 4, dispatchable.
int savestate_resume_pc_ok(uint32_t pc);
// The first acceptable pc of the interrupt-resume snapshot, the hint, the
// context's pc, the compiled and last interrupt-check pcs, the sticky block
// pc and r31; 0 when none is.
uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint);
// The core's safe-point service (every interrupt check, the interpreter's
// resume points). A successful load resumes the guest at the state's pc
// through the scheduler and does not return.
void savestate_poll(CPUState* cpu, uint32_t hint);

// Tests: the millisecond clock of the save deferral (null: the real one).
void savestate_set_clock_ms(uint64_t (*now_ms)());
// Tests: back to the start-up state (unconfigured, nothing queued).
void savestate_reset_for_test();

// The front end hears of loads, finished operations and refusals through
// the hooks of state_host_hooks.h.
