// Host span and frame-stamp rings: host work timed in microseconds (disc
// reads, overlay capture, mod work, presentation) and one stamp per host
// frame, for the debug server. Writers may run on any thread: a slot is
// claimed by a compare-and-swap of its busy flag, so recording is lock-free
// and allocation-free; a reader copies under the same flag and checks the
// stored sequence, so a torn or overwritten slot is skipped, never returned.
#pragma once
#include <cstdint>

enum : int {
  kHostSpanNone = 0,
  kHostSpanAutocapture = 1,
  kHostSpanProviderPoll = 2,
  kHostSpanPublishCommit = 3,
  kHostSpanLoaderRescan = 4,
  kHostSpanDllRegister = 5,
  kHostSpanLazyLoad = 6,
  kHostSpanCaptureOnDma = 7,
  kHostSpanCaptureBeforeDma = 8,
  kHostSpanAcRequest = 9,
  kHostSpanAcDoneJoin = 10,
  kHostSpanAcPrepareImage = 11,
  kHostSpanAcChild = 12,
  kHostSpanOverlayDispatch = 13,
  kHostSpanModWork = 14,
  kHostSpanFramePresent = 15,
  kHostSpanDiscRead = 16,  // the argument is the LBA
};

constexpr uint32_t kHostSpanSlots = 65536;
constexpr uint32_t kHostFrameStampSlots = 131072;
// Spans shorter than this are not recorded.
constexpr uint64_t kHostSpanMinUs = 50;

struct HostSpan {
  uint64_t seq;
  uint64_t start_us;
  uint32_t duration_us;  // saturated at 0xFFFFFFFF
  uint32_t frame;        // host frame of the last stamp
  uint32_t arg;
  uint16_t kind;
  uint16_t on_emu_thread;
};

struct HostFrameStamp {
  uint64_t seq;
  uint64_t time_us;
  uint32_t frame;
  uint32_t v1, v2;
  uint32_t page_faults;
  uint32_t read_kib;
};

// Microseconds of the performance counter since its first reading.
uint64_t host_clock_us();
const char* host_span_kind_name(int kind);

uint64_t host_span_begin();
// Records the span from start_us to now (nothing under 50 us or when the
// clock went backwards). 1 when recorded.
int host_span_end(int kind, uint64_t start_us, uint32_t arg);
int host_span_record(int kind, uint64_t start_us, uint64_t duration_us, uint32_t arg);
uint64_t host_span_total();
// One span by sequence number: false when it is not older than the total,
// more than a ring behind, or its slot is busy or holds another sequence.
bool host_span_get(uint64_t seq, HostSpan* out);

// Stamps host frame `frame` (once per presented frame, by the host frame);
// its caller is taken as the emulation thread.
void host_frame_stamp(uint64_t frame, uint32_t v1, uint32_t v2);
uint64_t host_frame_stamp_total();
bool host_frame_stamp_get(uint64_t seq, HostFrameStamp* out);
// The last stamped host frame.
uint32_t host_span_current_frame();

// The host sampler is not built: start does nothing, supported is 0, the
// image base is null and the sequence stays 0.
void host_sampler_start();
int host_sampler_supported();
const void* host_sampler_image_base();
uint64_t host_sampler_sequence();
