// Guest cycle profile: a sampling profiler on the scheduler's cycle sample
// hook. Every sample says where the guest was (block, function, return
// address, current dispatch) when the devices were brought up to a sample
// time, weighted by the sampling periods it covers. Emulation thread only;
// the recorder takes no lock and allocates nothing.
#pragma once
#include <cstdint>

constexpr uint32_t kGcpCapacity = 524288;
struct GcpSample {
  uint64_t cycle;
  uint32_t frame, block, fn, ra, native, disp, weight;
  uint8_t phase, flags;
};

// Reads PSX_GCP_PERIOD (base detected; missing or empty gives 4096, 0 turns
// sampling off), allocates the ring once and installs the recorder with that
// period. Returns the period.
uint32_t guest_cycle_profile_install();
// The recorder (the hook calls it): appends one sample.
void gcp_record(uint64_t cycle, uint32_t weight);
uint32_t guest_cycle_profile_period();
uint64_t guest_cycle_profile_total();
uint32_t guest_cycle_profile_capacity();
uint64_t guest_cycle_profile_oldest();
// 1 with the sample while it is still held, else 0.
int guest_cycle_profile_get(uint64_t seq, GcpSample* out);
// Writes the samples whose frame lies in [frame_lo, frame_hi] as CSV to an
// open file; the row count and weight sum go to the outputs.
void guest_cycle_profile_write_csv_file(void* file, uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows,
                                        uint64_t* weight);
// The same into a new file at path; 0 when it cannot be opened.
int guest_cycle_profile_write_csv(const char* path, uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows,
                                  uint64_t* weight);
// Drops every sample (tests).
void guest_cycle_profile_reset();

