// Frame trace: one fixed-size record per stereo or extra-view render
// attempt (stage times, primitives and guest cycles per eye, whether the
// pair was published, shed or failed), kept in a static ring and exported
// as JSON, CSV or a Chrome trace-event document. Off unless PSX_FRAME_TRACE
// is set to a value that does not begin with '0'; while off every recording
// call does nothing. Emulation thread only; no lock, no allocation.
#pragma once
#include <cstdint>

constexpr int kFrameTraceStages = 29;
constexpr uint32_t kFrameTraceMaxCap = 4096;

enum : uint32_t {
  kFrameTracePublished = 1,
  kFrameTraceStale = 2,
  kFrameTraceShed = 4,
  kFrameTraceFailed = 8,
  kFrameTraceXrEmpty = 16,
  kFrameTraceScene = 32,
  kFrameTraceIo = 64,
  kFrameTraceNoTelemetry = 128,
  kFrameTraceBaselineReused = 256,
  kFrameTraceXrRepeat = 512,
};

struct FrameTraceRecord {
  uint64_t seq;
  uint64_t open_ms;
  uint64_t guest_frame;
  uint64_t guest_cycle;
  uint64_t attempt;
  uint64_t pair_id;
  uint64_t pair_age_ms;
  uint32_t stage_us[kFrameTraceStages];
  uint32_t shed;
  uint32_t shed_ms;
  uint32_t prims, tex_prims;
  uint32_t prims_l, prims_r;
  uint32_t tex_prims_l, tex_prims_r;
  uint32_t cycles_l, cycles_r;
  uint32_t vram_leaks;
  uint64_t tex_bytes;
  uint32_t xr_display_delta_us;
  uint32_t flags;
  int32_t eye_failed;
  uint8_t source;
  uint8_t xr_submit_fresh;
  char note[24];
  char failure[24];
};

typedef uint64_t (*FrameTraceClock)();

void psx_frame_trace_configure_from_env();
int psx_frame_trace_enabled();
void psx_frame_trace_set_enabled(int on);
void psx_frame_trace_set_clock(FrameTraceClock clock);
void psx_frame_trace_reset();
void psx_frame_trace_session(const char* runtime, uint32_t target_period_us);

int psx_frame_trace_open();
void psx_frame_trace_add(unsigned stage, uint64_t us);
void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle);
void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_ms);
void psx_frame_trace_result(int published, uint64_t pair_id, int failed_eye, const char* reason);
void psx_frame_trace_source(uint8_t source);
void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t tex_prims);
void psx_frame_trace_eye_cycles(int eye, uint32_t cycles);
void psx_frame_trace_gpu(uint64_t tex_bytes, uint32_t leaks);
void psx_frame_trace_xr_cadence(uint32_t display_delta_us, int fresh);
// ORs bits into the open record; 1 when one is open.
int psx_frame_trace_flag(uint32_t bits);
void psx_frame_trace_note(const char* text);
void psx_frame_trace_io(const char* text);
void psx_frame_trace_commit();

uint32_t psx_frame_trace_capacity();
uint64_t psx_frame_trace_committed();
uint64_t psx_frame_trace_dropped();
uint64_t psx_frame_trace_missing();
int psx_frame_trace_read(FrameTraceRecord* dst, int max);
// Each writes the newest max records (0: all) and returns the length of the
// complete text, also when out is null or too small (the text is cut and
// stays terminated); 0 for a negative size or a non-null out with size 0.
int psx_frame_trace_to_json(char* out, int size, int max);
int psx_frame_trace_to_csv(char* out, int size, int max);
int psx_frame_trace_to_chrome_json(char* out, int size, int max);
const char* psx_frame_trace_flag_names(uint32_t flags, char* out, int size);
const char* psx_frame_trace_stage_name(unsigned index);
