// The settings accessors: the one way the launcher screens read and change
// the settings being edited (the model's working copy of the host's settings
// record, handed back at commit). One family per setting (toggle, cycle,
// set, label, offered, count), each gated by what the host offered in the
// game information or by the active profile, holding the setting's value
// set, cycle order, clamps and label words, so a screen only draws a row
// with the label and calls the cycle on a click.
//
// A gated setter, toggle or cycle does nothing without its gate; a null
// model changes nothing and answers the default. Labels are constant texts,
// texts of the host's lists, or a static buffer of the label operation that
// stays valid until the same operation is called again. Main thread only.
#pragma once

#include "launcher/launcher_model.h"

// ---- Display and window ---------------------------------------------------------
int launcher_model_cycle_scale(LauncherModel* model);  // 1..6, then 1; returns it
void launcher_model_set_scale(LauncherModel* model, int scale);
int launcher_model_cycle_fullscreen(LauncherModel* model);  // off, borderless, exclusive
void launcher_model_set_fullscreen(LauncherModel* model, int mode);
int launcher_model_toggle_fullscreen(LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);
int launcher_model_cycle_window_size(LauncherModel* model);  // 960, 1280, 1600, 1920
const char* launcher_model_window_size_label(const LauncherModel* model);
void launcher_model_toggle_filter(LauncherModel* model);
void launcher_model_cycle_scaling_filter(LauncherModel* model);  // Nearest, Linear, Sharp fractional
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_toggle_frame_blend(LauncherModel* model);
void launcher_model_set_run_ahead(LauncherModel* model, int frames);
void launcher_model_cycle_display_layout(LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
void launcher_model_cycle_screen_kind(LauncherModel* model);
void launcher_model_set_screen_kind(LauncherModel* model, int kind);
int launcher_model_screen_kind_count(const LauncherModel* model);
const char* launcher_model_screen_kind_name(const LauncherModel* model, int kind);
const char* launcher_model_screen_kind_label(const LauncherModel* model);
void launcher_model_toggle_scanlines(LauncherModel* model);
void launcher_model_set_scanline_strength_pct(LauncherModel* model, int pct);
int launcher_model_scanline_strength_pct(const LauncherModel* model);
int launcher_model_toggle_frame_interp(LauncherModel* model);
void launcher_model_cycle_interp_fps(LauncherModel* model);  // display refresh, 90 .. 240 fps
const char* launcher_model_interp_fps_label(const LauncherModel* model);
void launcher_model_cycle_supersampling(LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
void launcher_model_cycle_aa(LauncherModel* model);  // off, 2x, 4x, 8x
const char* launcher_model_aa_label(const LauncherModel* model);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);
int launcher_model_toggle_texture_filter(LauncherModel* model);  // the next host value, or 0 and 1
const char* launcher_model_texture_filter_label(const LauncherModel* model);
int launcher_model_normalize_texture_filter(const LauncherModel* model, int value);
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);

// ---- Video output, renderer and vsync ----------------------------------------------
bool launcher_model_renderer_offered(const LauncherModel* model);
int launcher_model_renderer_count(const LauncherModel* model);
const char* launcher_model_renderer_label_at(const LauncherModel* model, int index);
const char* launcher_model_renderer_label(const LauncherModel* model);
const char* launcher_model_renderer_note(const LauncherModel* model);
void launcher_model_set_renderer(LauncherModel* model, int index);
void launcher_model_toggle_renderer(LauncherModel* model);
const char* launcher_model_renderer_id(const LauncherModel* model);
void launcher_model_set_renderer_id(LauncherModel* model, const char* id);
// Restores the renderer choice by identifier at init, so a renderer stored by
// identifier survives a host whose list order changed.
void launcher_model_apply_renderer_settings(LauncherModel* model);
bool launcher_model_render_pipeline_offered(const LauncherModel* model);
bool launcher_model_render_pipeline_children_enabled(const LauncherModel* model);
void launcher_model_set_vsync(LauncherModel* model, int mode);  // 1 on, 2 off, 3 adaptive
void launcher_model_cycle_vsync(LauncherModel* model);
void launcher_model_toggle_vsync(LauncherModel* model);
const char* launcher_model_vsync_label(const LauncherModel* model);
// The name of the first enabled mod feature that forces vsync off, or null.
const char* launcher_model_vsync_forced_off_by(const LauncherModel* model);
bool launcher_model_internal_resolution_offered(const LauncherModel* model);
int launcher_model_internal_resolution_count(const LauncherModel* model);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* model, int index);
int launcher_model_internal_resolution_index(const LauncherModel* model);  // -1 when not listed
const char* launcher_model_internal_resolution_label(const LauncherModel* model);
void launcher_model_set_internal_resolution(LauncherModel* model, int index);
const char* launcher_model_internal_resolution_note(const LauncherModel* model);
void launcher_model_apply_internal_resolution_settings(LauncherModel* model);

// ---- Aspect and view ------------------------------------------------------------------
void launcher_model_cycle_aspect(LauncherModel* model);
const char* launcher_model_aspect_label(const LauncherModel* model);
bool launcher_model_aspect_offered(const LauncherModel* model, int kind);  // 0 4:3, 1 16:9, 2 21:9
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_cycle_view_mode(LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);
int launcher_model_ws_cells_delta(LauncherModel* model, int delta);
const char* launcher_model_ws_cells_label(const LauncherModel* model);

// ---- Audio, language, rewind and other ----------------------------------------------------
int launcher_model_cycle_freq(LauncherModel* model);  // 32000, 44100, 48000, 32040
void launcher_model_volume_delta(LauncherModel* model, int delta);
void launcher_model_toggle_spu_hq(LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
void launcher_model_toggle_rewind_enabled(LauncherModel* model);
void launcher_model_cycle_rewind_depth(LauncherModel* model);  // 50, 100, 150, 200 snapshots
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);  // 1, 4, 8, 12, 15 frames
const char* launcher_model_rewind_interval_label(const LauncherModel* model);
int launcher_model_toggle_skip_fmv(LauncherModel* model);
int launcher_model_toggle_turbo_loads(LauncherModel* model);
int launcher_model_cycle_deadzone_pct(LauncherModel* model);  // players 1 and 2, 0..50 in steps of 5
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);

// ---- The label walk -----------------------------------------------------------------------
typedef void (*LauncherCycleFn)(LauncherModel* model);
typedef int (*LauncherCycleIntFn)(LauncherModel* model);
typedef const char* (*LauncherLabelFn)(const LauncherModel* model);
typedef void (*LauncherLabelEmitFn)(const char* label, void* user);

// Emits every label a cycling setting can show, the current one first and
// then in cycle order, stopping at the first repeated label (at most 64),
// without touching the model: the walk runs on a private copy. Returns the
// number of labels emitted (0 when a pointer is null). Not reentrant.
int launcher_model_each_cycle_label(const LauncherModel* model, LauncherCycleFn cycle, LauncherLabelFn label,
                                    LauncherLabelEmitFn emit, void* user);
// The same for the cycles that answer their new value.
int launcher_model_each_cycle_label(const LauncherModel* model, LauncherCycleIntFn cycle, LauncherLabelFn label,
                                    LauncherLabelEmitFn emit, void* user);
