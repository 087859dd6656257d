// Guest time: the 64-bit count of guest CPU cycles since boot and the cycle
// of the next device event. Devices read psx_cycle_count; only the core
// charges it.
#pragma once
#include <cstdint>

extern uint64_t psx_cycle_count;
extern uint64_t psx_next_service_cycle;

constexpr uint32_t kPsxCpuClockHz = 33868800;
constexpr uint32_t kFrameCyclesNtsc = 564480;
constexpr uint32_t kFrameCyclesPal = 677376;
