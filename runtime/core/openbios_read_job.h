// The host version of the replacement BIOS's CD sector-read routine (guest
// 0x1FC03A78). The translated routine seeks, then polls the kernel's CD
// events with TestEvent in tight loops; every poll is a dispatcher pass. The
// host version does the same guest-visible work but issues the BIOS calls
// as returns to the dispatcher with explicit resume labels, and replaces an
// unsuccessful poll round by a jump of the guest clock to the next event
// that could change the answer. Called like a generated function: pc on
// entry is 0 or a resume label. Anything it does not know (a resume label
// outside its table, a sector number out of range) runs the translated
// routine psx_lle_OpenBIOS_func_1FC03A78 instead. Emulation thread only.
#pragma once
#include <cstdint>

struct CPUState;

// Jobs started, finished, finished with 0xFFFFFFFF, fast-forwarded waits, cycles skipped.
extern uint64_t g_psx_openbios_read_jobs[5];

void OpenBIOS_func_1FC03A78(CPUState* ctx);
// The translated routine (generated code).
void psx_lle_OpenBIOS_func_1FC03A78(CPUState* ctx);
