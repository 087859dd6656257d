// The scheduler, fiber, dispatcher and idle-skip services that exception
// delivery and the DMA jobs call.
#pragma once
#include <cstdint>

#include "runtime/core/dispatch.h"
#include "runtime/core/idle_skip.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_fiber.h"
#include "runtime/core/traps.h"
#include "runtime/overlay/psx_bios_backend.h"

// Guest-call bail anomalies seen at exception entry.
extern uint64_t g_psx_bail_anomaly;
