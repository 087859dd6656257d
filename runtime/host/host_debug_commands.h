// The session's own debug commands (host_debug_commands.cpp), one table per
// host file that keeps the state they read; that file adds its table to the
// debug server from a static initialiser.
#pragma once
#include "runtime/debug/debug_internal.h"

extern const DebugCommand g_host_video_debug_commands[];
extern const DebugCommand g_host_present_debug_commands[];
extern const DebugCommand g_host_pacing_debug_commands[];
extern const DebugCommand g_host_osd_debug_commands[];
extern const DebugCommand g_host_fast_debug_commands[];
extern const DebugCommand g_host_events_debug_commands[];
extern const DebugCommand g_host_pause_debug_commands[];
extern const DebugCommand g_host_menu_debug_commands[];
extern const DebugCommand g_host_disc_tray_debug_commands[];
