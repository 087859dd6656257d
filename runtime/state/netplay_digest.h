// Per-part digests of the machine state: what netplay peers compare, what
// the self-check records and what the save-state load trace prints. Every
// digest is the standard CRC-32 (register started at all ones, inverted at
// the end) of the part's bytes as the machine-state stream would store
// them. Main thread only.
#pragma once
#include <cstdint>

struct CPUState;

struct NetplayCoreDigestParts {
  uint32_t cpu;    // registers, pc, hi, lo, cop0, GTE data and control
  uint32_t clk;    // the guest cycle count
  uint32_t tim;    // the three root counters
  uint32_t ram;    // main RAM
  uint32_t dirty;  // the dirty-page bitmap
  uint32_t mod;    // mod memory windows (0 bytes digest when none)
  uint32_t core;   // CRC-32 of the six words above, little-endian, in that order
};

// cpu may be null (its part is then the digest of a zeroed context).
void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out);
// GPU snapshot section followed by all of VRAM.
uint32_t netplay_av_digest();
uint32_t netplay_cdrom_digest();
uint32_t netplay_spu_digest();  // sound unit section, then sound RAM
uint32_t netplay_mdec_digest();
// CRC-32 of the SPU digest's four bytes then the MDEC digest's four bytes.
uint32_t netplay_aux_digest();
uint32_t netplay_spad_digest();
uint32_t netplay_dma_digest();
// The serial-port section digested in its five parts (pads, cards, ...).
void netplay_sio_digest_parts(uint32_t out[5]);

