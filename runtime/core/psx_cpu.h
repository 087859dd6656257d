// The guest CPU context that every translated function, the dispatcher, the
// interpreter and the trap handlers receive as their only argument.
//
// The field order is part of the contract with the external code generator:
// translated sources are compiled against this exact record, so fields are
// never reordered or removed. One instance exists for the whole run; start-up
// creates it zeroed and fills the six memory-access slots.
#pragma once
#include <cstdint>

typedef uint32_t (*psx_read_fn)(uint32_t addr);
typedef void (*psx_write_fn)(uint32_t addr, uint32_t value);

struct CPUState {
  uint32_t r[32];        // general registers; r[0] reads 0
  uint32_t pc;           // entry: resume label (0 = function start); exit: next guest pc (0 = plain return)
  uint32_t hi, lo;
  uint32_t cop0[32];     // 12 SR, 13 CAUSE, 14 EPC
  uint32_t gte_data[32];
  uint32_t gte_ctrl[32];
  // CpuMemoryAccessSlots, in slot order.
  psx_read_fn read32;
  psx_write_fn write32;
  psx_read_fn read16;
  psx_write_fn write16;
  psx_read_fn read8;
  psx_write_fn write8;
  uint64_t muldiv_ready;  // guest cycle at which HI/LO are ready
  uint64_t gte_ready;     // guest cycle at which the running GTE command completes
  uint8_t ld_stall[33];   // per-register interlock counters; 32 = no register
  uint8_t ld_stall_reg;
  uint8_t ld_last_reg;
  uint8_t ld_pending_reg;  // 32 = none
  int32_t ld_pending_cycles;
};

enum : uint32_t {
  kCop0BadVaddr = 8,
  kCop0Sr = 12,
  kCop0Cause = 13,
  kCop0Epc = 14,
  kCop0Prid = 15,
};
