// Interrupt controller (I_STAT / I_MASK), the VBlank and audio sample events,
// and delivery of interrupts as guest exceptions. Devices raise their line
// with psx_irq_raise.
//
// I_STAT bits: 0 VBlank, 1 GPU, 2 CD-ROM, 3 DMA, 4-6 root counters 0-2,
// 7 controller and memory-card port, 9 sound unit.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

enum : uint32_t {
  kIrqVblank = 0,
  kIrqGpu = 1,
  kIrqCdrom = 2,
  kIrqDma = 3,
  kIrqTimer0 = 4,
  kIrqTimer1 = 5,
  kIrqTimer2 = 6,
  kIrqSio = 7,
  kIrqSpu = 9,
};

constexpr uint32_t kIrqLineMask = 0x7FF;     // bits that count for Cause IP2
constexpr uint32_t kCauseIp2Bit = 1u << 10;
constexpr uint32_t kSpuSamplePeriodCycles = 768;  // one 44.1 kHz output sample

// I_STAT |= 1 << (bit & 31); refreshes CAUSE.IP2. source is a free-form tag for the device trace.
void psx_irq_raise(uint32_t bit, uint32_t source = 0);
// Current I_STAT / I_MASK (for devices and tests that need to look).
uint32_t psx_irq_stat();
uint32_t psx_irq_mask();
// Register writes as the routing performs them (guest semantics: acknowledge
// by writing zeros; the mask kept to 11 bits). Both refresh IP2.
void psx_irq_acknowledge(uint32_t written_bits, uint32_t lane_mask);
void psx_irq_set_mask_raw(uint32_t mask);
// State loads: replace the registers as they were saved.
void psx_irq_set_state(uint32_t stat, uint32_t mask);
void psx_irq_refresh_cause_ip2();
void psx_irq_set_cause_ptr(uint32_t* cause);
uint32_t psx_get_in_exception();

// VBlank and sample events (driven by the device scheduler).
uint32_t interrupts_cycles_to_vblank();
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events();
uint32_t interrupts_get_cycles_since_vblank();
void interrupts_set_cycles_since_vblank(uint32_t value);
uint64_t interrupts_vblank_raise_count();
void psx_set_midframe_audio_pump(void (*fn)());
uint32_t psx_spu_sample_event_cycles_to_next();
void psx_spu_sample_event_service();
uint32_t cycles_to_next_event();

void interrupts_init();
int interrupts_debug_json(char* buf, size_t cap);
