// Interrupt controller: I_STAT, I_MASK and the Cause IP2 line, plus the two
// scheduled events that live beside it (VBlank, raised once per video frame,
// and the audio sample event every 768 guest cycles).
//
// Emulation thread only. Invariant: after every change of I_STAT or I_MASK
// the registered Cause word has bit 10 set exactly when
// I_STAT & I_MASK & 0x7FF is non-zero.
#include "runtime/core/interrupts.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "runtime/core/dma.h"
#include "runtime/debug/debug_server.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "runtime/sio/sio.h"
#include "runtime/spu/spu.h"

// A card exchange that made progress within this many frames holds the VBlank back.
constexpr uint64_t kVblankCardHoldFrames = 10;
constexpr uint32_t kSpuCtrlIrqEnable = 1u << 6;

static uint32_t i_stat;
static uint32_t i_mask;
static uint32_t* s_cause_ptr;
static uint32_t in_exception;

static uint32_t cycles_since_vblank;
static int32_t last_sio_seq_seen;
static uint64_t last_sio_progress_cycle;
static uint32_t dispatch_count;
static uint64_t g_vblank_raise_count;
static void (*s_midframe_audio_pump)();

static uint64_t g_spu_sample_deadline_queries, g_spu_sample_enabled_queries, g_spu_sample_mode_rejects,
    g_spu_sample_pump_null_rejects, g_spu_sample_ctrl_rejects, g_spu_sample_service_checks,
    g_spu_sample_enabled_services, g_spu_sample_service_pumps, g_spu_sample_raw_boundaries,
    g_spu_sample_deferred_mismatches;
static uint32_t g_spu_sample_last_query_phase, g_spu_sample_last_query_delta, g_spu_sample_last_service_phase;

void psx_irq_refresh_cause_ip2() {
  if (!s_cause_ptr) return;
  if (i_stat & i_mask & kIrqLineMask) *s_cause_ptr |= kCauseIp2Bit;
  else *s_cause_ptr &= ~kCauseIp2Bit;
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
  s_cause_ptr = cause;
  psx_irq_refresh_cause_ip2();
}

void psx_irq_raise(uint32_t bit, uint32_t source) {
  i_stat |= 1u << (bit & 31);
  psx_irq_refresh_cause_ip2();
  device_trace_note(bit, source);
}

uint32_t psx_irq_stat() { return i_stat; }
uint32_t psx_irq_mask() { return i_mask; }

void psx_irq_acknowledge(uint32_t written_bits, uint32_t lane_mask) {
  i_stat &= ~(lane_mask & kIrqLineMask & ~written_bits);
  psx_irq_refresh_cause_ip2();
}

void psx_irq_set_mask_raw(uint32_t mask) {
  i_mask = mask & kIrqLineMask;
  psx_irq_refresh_cause_ip2();
}

void psx_irq_set_state(uint32_t stat, uint32_t mask) {
  i_stat = stat;
  i_mask = mask & kIrqLineMask;
  psx_irq_refresh_cause_ip2();
}

uint32_t psx_get_in_exception() { return in_exception; }

// --- VBlank and sample events ---

static void note_sio_progress() {
  int32_t seq = sio_get_seq();
  if (seq != last_sio_seq_seen) {
    last_sio_seq_seen = seq;
    last_sio_progress_cycle = psx_cycle_count;
  }
}

static void vblank_service() {
  if (in_exception) return;
  while (cycles_since_vblank >= g_psx_vblank_cycles) {
    if (sio_card_protocol_active()) {
      uint64_t now = psx_cycle_count;
      uint64_t since = last_sio_progress_cycle > now ? 0 : now - last_sio_progress_cycle;
      if (since < kVblankCardHoldFrames * g_psx_vblank_cycles) return;
    }
    cycles_since_vblank -= g_psx_vblank_cycles;
    dispatch_count = 0;
    event_ring_record_aux(10, 16, psx_cycle_count);
    event_ring_record_aux(9, 16, psx_cycle_count + g_psx_vblank_cycles);
    i_stat |= 1u << kIrqVblank;
    psx_irq_refresh_cause_ip2();
    device_trace_note(0, 0);
    g_vblank_raise_count++;
    event_ring_record(3, 0);
    gpu_vblank_tick();
    psx_guest_cycle_scale_vblank();
    if (s_midframe_audio_pump) s_midframe_audio_pump();
  }
}

uint32_t interrupts_cycles_to_vblank() {
  return cycles_since_vblank >= g_psx_vblank_cycles ? 0 : g_psx_vblank_cycles - cycles_since_vblank;
}

void interrupts_advance_cycles(uint32_t n) {
  cycles_since_vblank += n;
  note_sio_progress();
  vblank_service();
}

void interrupts_service_scheduled_events() {
  note_sio_progress();
  vblank_service();
}

uint32_t interrupts_get_cycles_since_vblank() { return cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(uint32_t value) { cycles_since_vblank = value; }
uint64_t interrupts_vblank_raise_count() { return g_vblank_raise_count; }

void psx_set_midframe_audio_pump(void (*fn)()) { s_midframe_audio_pump = fn; }

// PSX_SPU_SAMPLE_EVENTS: unset or empty is on; exactly "0" is off; "0" with
// anything after it, or any other first character, is on.
static int sample_events_on() {
  static int cached = -1;
  if (cached < 0) {
    const char* v = getenv("PSX_SPU_SAMPLE_EVENTS");
    cached = !(v && v[0] == '0' && v[1] == '\0');
  }
  return cached;
}

uint32_t psx_spu_sample_event_cycles_to_next() {
  g_spu_sample_deadline_queries++;
  if (!sample_events_on()) {
    g_spu_sample_mode_rejects++;
    return 0xFFFFFFFFu;
  }
  if (!s_midframe_audio_pump) {
    g_spu_sample_pump_null_rejects++;
    return 0xFFFFFFFFu;
  }
  if (!(spu_ctrl_read() & kSpuCtrlIrqEnable)) {
    g_spu_sample_ctrl_rejects++;
    return 0xFFFFFFFFu;
  }
  g_spu_sample_enabled_queries++;
  uint32_t phase = (uint32_t)(psx_get_cycle_count() % kSpuSamplePeriodCycles);
  uint32_t delta = kSpuSamplePeriodCycles - phase;
  g_spu_sample_last_query_phase = phase;
  g_spu_sample_last_query_delta = delta;
  return delta;
}

void psx_spu_sample_event_service() {
  g_spu_sample_service_checks++;
  if (!sample_events_on() || !s_midframe_audio_pump) return;
  uint16_t ctrl = spu_ctrl_read();
  uint32_t phase = (uint32_t)(psx_cycle_count % kSpuSamplePeriodCycles);
  bool enabled = (ctrl & kSpuCtrlIrqEnable) != 0;
  if (enabled) {
    g_spu_sample_enabled_services++;
    g_spu_sample_last_service_phase = phase;
  }
  uint64_t now = psx_get_cycle_count();
  if (phase == 0) {
    g_spu_sample_raw_boundaries++;
    if (now % kSpuSamplePeriodCycles) g_spu_sample_deferred_mismatches++;
  }
  if (enabled && now % kSpuSamplePeriodCycles == 0) {
    g_spu_sample_service_pumps++;
    s_midframe_audio_pump();
  }
}

uint32_t cycles_to_next_event() {
  uint32_t m = i_mask;
  uint32_t best = (m & 1u) ? interrupts_cycles_to_vblank() : 0xFFFFFFFFu;
  uint32_t v = timers_cycles_to_irq(m);
  if (v < best) best = v;
  v = cdrom_cycles_to_irq(m);
  if (v < best) best = v;
  v = dma_cycles_to_irq(m);
  if (v < best) best = v;
  v = sio_cycles_to_irq(m);
  if (v < best) best = v;
  return best;
}

void interrupts_init() {
  dispatch_count = 0;
  in_exception = 0;
  i_stat = 0;
  i_mask = 0;
  cycles_since_vblank = 0;
  g_vblank_raise_count = 0;
  last_sio_seq_seen = sio_get_seq();
  last_sio_progress_cycle = psx_cycle_count;
  psx_irq_refresh_cause_ip2();
}

int interrupts_debug_json(char* buf, size_t cap) {
  return snprintf(buf, cap,
                  "{\"i_stat\":%u,\"i_mask\":%u,\"in_exception\":%u,\"cycles_since_vblank\":%u,"
                  "\"vblank_raises\":%llu,\"dispatch_count\":%u,\"spu_sample\":{\"queries\":%llu,"
                  "\"enabled_queries\":%llu,\"mode_rejects\":%llu,\"pump_null_rejects\":%llu,\"ctrl_rejects\":%llu,"
                  "\"service_checks\":%llu,\"enabled_services\":%llu,\"pumps\":%llu,\"raw_boundaries\":%llu,"
                  "\"deferred_mismatches\":%llu,\"last_query_phase\":%u,\"last_query_delta\":%u,"
                  "\"last_service_phase\":%u}}",
                  i_stat, i_mask, in_exception, cycles_since_vblank, (unsigned long long)g_vblank_raise_count,
                  dispatch_count, (unsigned long long)g_spu_sample_deadline_queries,
                  (unsigned long long)g_spu_sample_enabled_queries, (unsigned long long)g_spu_sample_mode_rejects,
                  (unsigned long long)g_spu_sample_pump_null_rejects, (unsigned long long)g_spu_sample_ctrl_rejects,
                  (unsigned long long)g_spu_sample_service_checks, (unsigned long long)g_spu_sample_enabled_services,
                  (unsigned long long)g_spu_sample_service_pumps, (unsigned long long)g_spu_sample_raw_boundaries,
                  (unsigned long long)g_spu_sample_deferred_mismatches, g_spu_sample_last_query_phase,
                  g_spu_sample_last_query_delta, g_spu_sample_last_service_phase);
}
