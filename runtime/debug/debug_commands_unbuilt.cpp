// Names of the debug commands whose handlers are not part of this build.
// Tools written for the full command set send them; each one answers
// "<name> is not available in this build" instead of "unknown command", so
// a tool can tell a command it may use elsewhere from a misspelt one. A
// name moves out of this table when its handler joins one of the command
// tables; the dispatcher looks the handlers up first, so a name left in both
// places still runs its handler.
#include "runtime/debug/debug_internal.h"

#include <cstring>

namespace {

const char* const kUnbuiltCommands[] = {
    // Native overlays, overlay capture and the autocompiler.
    "autocompile_run", "autocompile_status", "overlay_candidates", "overlay_capture_dump",
    "overlay_cps_probe", "overlay_diff_off", "overlay_diff_on", "overlay_fp_dump",
    "overlay_irq_ratelimit", "overlay_irq_suppress_off", "overlay_irq_suppress_on", "overlay_loader_status",
    "overlay_native_block", "overlay_native_off", "overlay_native_on",
    "overlay_native_ring", "overlay_rescan", "overlay_shadow_detail", "overlay_shadow_dump",
    // Cycle profile, starvation ring, exceptions and profiling.
    "qzv6_freshfix",
    // Read, write and MMIO traces.
    "mmio_clear", "mmio_dump", "rtrace_arm", "rtrace_clear", "rtrace_dump", "rtrace_ranges", "rtrace_stats",
    "wtrace_add", "wtrace_all_dump", "wtrace_all_reset", "wtrace_all_stats", "wtrace_arm", "wtrace_boot_dump",
    "wtrace_boot_reset", "wtrace_boot_stats", "wtrace_boot_summary", "wtrace_clear", "wtrace_del",
    "wtrace_disarm", "wtrace_disarm_all", "wtrace_dump", "wtrace_range", "wtrace_ranges", "wtrace_reset",
    "wtrace_stats", "wtrace_trans_dump", "wtrace_trans_reset", "wtrace_trans_stats",
    // Call focus, pc probe, cycle watch and probes.
    "call_focus_dump", "call_focus_reset", "call_focus_stats", "callret_watch", "cyc_watch",
    "cyc_watch_clear", "cyc_watch_dump", "pc_probe_arm", "pc_probe_clear", "pc_probe_dump", "probe_clear",
    "probe_trace",
    // Run-time status and control.
    "host_launch_timings", "mod_cmd", "mod_counters", "netplay_status", "resident_events",
    "resident_status",
    // MDEC and full-motion video.
    "fmv_chroma", "fmv_hd",
    // GPU state, display, VRAM and resolution.
    "dynres", "dynres_check", "dynres_force",
    "hd_textures", "hd_uploads",
    // OpenGL renderer toggles and diagnostics.
    "bloom", "frame_gen", "gl_fbo_peek", "gl_interp", "gl_present_ring", "gl_vram_diff",
    "gl_wide_fast", "gl_ws_ablate", "post_aa", "post_shader", "render_thread",
    // GTE and PGXP.
    "geom_correction", "pgxp", "pgxp_miss_ring", "pgxp_shadow", "pgxp_store_ring", "pgxp_tri_ring",
    // Widescreen engine.
    "ws_aspect", "ws_aspect_cone_site", "ws_backdrop_margin", "ws_backdrop_ring", "ws_backdrop_stretch",
    "ws_census", "ws_dbg_stretch", "ws_dome", "ws_dome_probe", "ws_far_threshold", "ws_hud_mode", "ws_margin",
    "ws_nw", "ws_tag_stats", "ws_ui_groups",
    // Render passes, stereo pairs and presentation rings.
    "frame_perf", "render_pass_dump", "render_pass_refuse", "render_pass_stats",
    "stereo_dump", "stereo_stats",
    // OpenXR bridge.
    "openxr_control", "openxr_hands", "openxr_input", "openxr_stats", "openxr_views",
    nullptr,
};

}  // namespace

bool debug_command_unbuilt(const char* name) {
  if (!name || !*name) return false;
  for (const char* const* n = kUnbuiltCommands; *n; ++n)
    if (std::strcmp(name, *n) == 0) return true;
  return false;
}
