// Guest-call dispatcher: turns a guest address into a call of a generated
// function and keeps running until the guest call is over. Generated
// functions never call each other for guest calls; they set pc and return
// here. The dispatch tables come from the translated image in generated/,
// which installs them before main; with the empty image both are empty and
// every target goes to the interpreter.
//
// Invariants: g_psx_dispatch_depth and g_psx_call_bail describe the host
// frames of running dispatches; the scheduler resets both whenever it
// regains control by a long jump. Emulation thread only.
#pragma once
#include <cstdint>

struct CPUState;
typedef void (*psx_generated_fn)(CPUState* ctx);

// BIOS table row (sorted by key).
struct PsxBiosDispatchRow {
  uint32_t key;
  uint32_t reserved;
  psx_generated_fn fn;
};
// Title table row.
struct GameDispatchEntry {
  uint32_t addr;
  uint32_t resume;  // 0 for a function entry, else the guest address itself
  uint32_t range_first;
  uint32_t range_count;
  psx_generated_fn fn;
};
struct CodeRange {
  uint32_t start;
  uint32_t length;
};

// Title dispatch index: one u16 per word of physical [lo, hi].
constexpr uint32_t kGameIndexLo = 0x137C8;
constexpr uint32_t kGameIndexHi = 0xC3EB4;
constexpr uint32_t kGameIndexEntries = (kGameIndexHi - kGameIndexLo) / 4 + 1;

// Installed by the translated image (static initialisers of its two
// dispatch sources); tests install tables of their own.
void psx_dispatch_install_bios_table(const PsxBiosDispatchRow* rows, uint32_t count);
void psx_dispatch_install_game_tables(const uint16_t* index, const GameDispatchEntry* rows, uint32_t row_count,
                                      const CodeRange* ranges, uint32_t range_count);

// Runs guest code from target; ret 0 = plain dispatch, else the return
// address of a guest call. Returns the context's pc at the end.
uint32_t psx_dispatch_impl(CPUState* ctx, uint32_t target, uint32_t ret);

int psx_game_address_in_text(uint32_t addr);
int psx_game_is_function_entry(uint32_t addr);
int psx_game_text_native_ok(uint32_t addr);
int psx_game_text_native_ok_full(uint32_t addr);
int psx_dispatch_game_compiled(CPUState* ctx, uint32_t addr);

extern int32_t g_psx_dispatch_depth;
extern uint32_t g_psx_call_bail;
extern uint64_t g_psx_bail_first, g_psx_bail_resolved, g_psx_bail_flattened;
extern uint64_t g_dispatch_static_hits;

typedef int (*psx_dispatch_hook_fn)(CPUState* ctx, uint32_t phys);
extern psx_dispatch_hook_fn g_psx_bios_hle_hook;
extern psx_dispatch_hook_fn g_psx_func_override_hook;
// Called at every A0/B0/C0 vector call the dispatcher decodes, before the
// table function runs: table (0xA0, 0xB0, 0xC0), function number (t1) and
// the table function's address. Null when nobody listens.
typedef void (*psx_bios_vector_fn)(CPUState* ctx, uint32_t table, uint32_t index, uint32_t target);
extern psx_bios_vector_fn g_psx_bios_vector_hook;
// For code that runs a vector call itself (the interpreter following a jump
// to 0xA0, 0xB0 or 0xC0): tells the hook, with the table address the
// trampoline there would jump to (0 when it has no known shape).
void psx_bios_vector_note(CPUState* ctx, uint32_t phys);
