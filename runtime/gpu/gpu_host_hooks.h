// What the renderers ask of the host, reached through hooks they own: each
// is filled from a static initialiser of the host file that keeps the state
// (host_pause.cpp, host_present.cpp, host_fast_forward.cpp), so that these
// parts of runtime/gpu include no host header. A null hook means that file
// is not linked, so nothing could have set what it reads: no HUD to drop,
// no telemetry to record, no fast forward.
#pragma once

struct GpuHostHooks {
  // Drops the HUD draw callback (the context that drew it is going away).
  void (*clear_hud_draw)();
  // One present of the presenter thread, ok or failed, for the video
  // telemetry.
  void (*telemetry_present)(int ok);
  // Non-zero while the presentation runs fast forward.
  int (*presentation_fast_forward)();
};

extern GpuHostHooks g_gpu_host_hooks;
