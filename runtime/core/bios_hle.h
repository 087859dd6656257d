// BIOS high-level emulation: the event functions of the B0 table answered in
// the host, and a one-time skip of the BIOS shell (the intro) at boot. Both
// work through one hook the dispatcher asks before it runs any target
// (g_psx_bios_hle_hook). Every A0, B0 and C0 call is also logged into a ring
// of call records for the debug server.
//
// Guest event control blocks: [0x120] array base, [0x124] size in bytes;
// 28 bytes each: class, status, spec, mode, handler, two more words. All
// guest memory goes through the context's access slots. Emulation thread only.
#pragma once
#include <cstdint>

struct CPUState;

constexpr uint32_t kHleRingRecords = 16384;
constexpr uint32_t kEventBlockBytes = 28;
constexpr uint32_t kEventMaxBlocks = 4096;
enum : uint32_t {
  kEventStatusFree = 0,
  kEventStatusDisabled = 0x1000,
  kEventStatusEnabled = 0x2000,
  kEventStatusDelivered = 0x4000,
  kEventModeCallHandler = 0x1000,
  kEventModeMarkDelivered = 0x2000,
};

struct HleCallRecord {
  uint64_t seq;
  uint64_t first_cycle;
  uint64_t last_cycle;
  uint32_t table;  // 0xA0, 0xB0, 0xC0, or the shell entry for a skip
  uint32_t fn;     // t1
  uint32_t a0, a1, a2, a3;
  uint32_t ra;
  uint32_t result;
  uint32_t repeat;
  uint32_t tcb;
  uint8_t kind;  // 0 logged only, 1 handled, 2 shell skipped
  uint8_t in_exception;
};

void psx_bios_hle_configure(int hle, int boot_skip);
int psx_bios_hle_enabled();
int psx_bios_hle_boot_skip_enabled();
int psx_bios_hle_boot_turbo_active();
const char* psx_bios_hle_backend_name();
uint64_t psx_hle_ring_seq();
const HleCallRecord* psx_hle_ring_entry(uint64_t seq);
// The dispatcher hook: 1 when the call was handled (the caller returns to ra).
int bios_hle_dispatch(CPUState* ctx, uint32_t phys);
// A one-time replacement of the shell: the next call of the shell entry runs
// fn instead, which sets up the guest to go on at ra (an executable the host
// loaded, started the way Exec starts one). Installs the hook until then;
// null cancels it. Takes precedence over the boot skip.
using PsxShellExecFn = void (*)(CPUState* ctx);
void psx_bios_hle_set_shell_exec(PsxShellExecFn fn);
