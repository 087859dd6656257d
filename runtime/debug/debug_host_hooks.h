// What the debug server's own answers take from the host, reached through
// hooks it owns: each is filled from a static initialiser of the host file
// that keeps the state (host_services.cpp, host_diag.cpp, host_present.cpp,
// host_pacing.cpp, host_video.cpp, host_dynres.cpp), so that runtime/debug
// includes no host header. Commands that are wholly about the host (its
// menus, disc tray, video settings, fast forward, on-screen text) live in
// runtime/host and join the dispatcher through debug_server_add_commands.
//
// A null hook means that file is not linked, so nothing could have set what
// it reads: the answer is what a run without a window sees (no session to
// end, no stack samples, no presents, native wide off, dynamic resolution
// off, no present shot).
#pragma once
#include <cstddef>
#include <cstdint>

// Writes one staged present shot (RGB rows, top first); 1 when written.
typedef int (*DebugPresentShotWriter)(const char* path, const uint8_t* rgb, int width, int height);

struct DebugHostHooks {
  // The session's orderly end (memory cards written out) before quit exits.
  void (*shutdown)();
  // The session loop's stack profile as a JSON object; its length.
  int (*stack_profile_json)(char* buf, int capacity);
  // Presents that came late, and whether the presenter turned vsync off
  // for them (read by the freeze heartbeat's thread).
  uint64_t (*present_slow_count)();
  int (*present_vsync_disabled)();
  // The native-wide switch of the widescreen presentation.
  int (*native_wide)();
  void (*set_native_wide)(int on);
  // Dynamic resolution: force a level (0 releases; negative when it is
  // not on), and its status fields as JSON object members (their length).
  int (*dynres_force)(int level);
  int (*dynres_status_json)(char* buf, size_t size);
  // The present shot: stages path for the next present with the writer
  // (0 when there is no presenter), the shots taken and the shots written.
  int (*present_shot_request)(const char* path, DebugPresentShotWriter writer);
  uint32_t (*present_shot_seq)();
  uint32_t (*present_shot_ok)();
};

extern DebugHostHooks g_debug_host_hooks;
