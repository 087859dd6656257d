// Host frame diagnostics, each switched on by an environment variable read
// once: the periodic frame report (PSX_FRAME_REPORT_MS), runtime performance
// accounting with its benchmark window (PSX_RUNTIME_PERF_DIAG,
// PSX_RUNTIME_PERF_DIAG_MS, PSX_BENCH_WINDOW) and FPS telemetry in the
// window title and status line (PSX_FPS_TELEMETRY, PSX_NETPLAY_TIMING); and the
// stack profile of the session loop, always kept (a sample every 128th frame).
// They only read state and print; none changes what the guest or the
// presentation does. Emulation thread only.
#pragma once
#include <cstdint>

// The diagnostics of one VBlank, run early in the host frame.
void host_frame_diagnostics(uint64_t frame);
// The end-of-host-frame stamp of the runtime performance accounting.
void host_frame_diagnostics_end();

// Counters of one moment for the benchmark window. Counters of parts not in
// this build (the overlay loader and capture) stay 0.
struct RuntimePerfSnapshot {
    uint64_t counter;  // performance counter when taken
    uint64_t frame;
    uint64_t guest_work_ticks, pacer_ticks, autocapture_ticks, provider_poll_ticks;
    uint64_t dirty_insns, dirty_dispatches;
    uint64_t overlay_native, overlay_interp;
    uint32_t overlay_loads, overlay_invalidations, overlay_unregistered;
    uint64_t overlay_stale;
    uint32_t overlay_revalidations, capture_triggers;
    int32_t capture_overlays;
    uint64_t capture_last_dispatch_delta;
};

struct RuntimePerf {
    int enabled;
    uint32_t interval_ms;  // periodic report, 250 .. 600000 (5000)
    uint64_t frequency;
    uint64_t host_frame_end;  // counter at the end of the last host frame
    uint64_t guest_work_ticks, pacer_ticks, autocapture_ticks, provider_poll_ticks;
    int bench_on, bench_started, bench_done;
    uint64_t bench_start, bench_end;
    RuntimePerfSnapshot bench_snapshot;
};
extern RuntimePerf g_runtime_perf;

// Timing of the host's own work into the accounting: mark before, add after
// (a mark is 0, and adding does nothing, while the accounting is off).
enum RuntimePerfBucket { kRuntimePerfAutocapture, kRuntimePerfProviderPoll };
uint64_t runtime_perf_mark();
void runtime_perf_add(RuntimePerfBucket bucket, uint64_t mark);
// Ticks the frame pacer waited (kept always: the frame report reads them).
void host_diag_note_pacer_wait(uint64_t ticks);
uint64_t host_diag_pacer_wait_total();

// Netplay timing totals the netplay start barrier accumulates (ticks).
extern uint64_t s_np_admit_ticks;
extern uint64_t s_np_guest_ticks;
extern uint64_t s_np_timing_frames;

// Host stack profile of the session loop: a sample every 128th frame into a
// ring of 512. Writes {"now":{"f","kb"},"max_kb","stride","count","samples":[...]}
// and returns the length (the text is cut at capacity).
int stack_profile_json(char* buf, int capacity);
