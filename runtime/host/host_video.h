// Internal resolution, live video settings, display aspect and window mode.
//
// A resolution value is one signed word: 0 not set, 1 native, 2..8640
// target display lines, -1 match the display, -2 automatic, -(100 + N) a
// fixed scale N of 1..32. The scale rule turns it into the renderer's
// integer internal scale for the display at hand.
#pragma once
#include <cstdint>

#include "runtime/config/resolution_text.h"

struct SDL_Window;

struct PsxHostVideoSettings {
    int32_t fullscreen;        // 0 windowed, 1 borderless desktop, 2 exclusive
    int32_t frame_generation;
    int32_t renderer;          // 0 software, 1 OpenGL, 2 Vulkan
    int32_t internal_resolution;
    int32_t scale;
    int32_t render_thread;
    int32_t present_thread;
    int32_t supersample;       // thousandths, 1000..4000
};

extern int g_video_internal_res;
extern int g_video_internal_res_env;
extern int g_video_dynres;
extern int g_video_dynres_env;
extern int g_video_ss_milli;
extern int g_video_scale;
extern int g_video_requested_scale;
extern int g_video_ref_lines;
extern int g_video_match_max_lines;
extern int g_video_ss_disable_at_lines;
extern int g_video_renderer;
extern int g_title_scale;
extern int g_title_ss_milli;
extern int g_title_resolution[2];
extern bool g_video_scale_applies;
extern bool g_gl_active, g_vk_active;
extern int g_frame_generation;
// 0 command-list replay ("redraw"), 1 depth reprojection.
extern int g_frame_generation_method;

int effective_internal_resolution();
int psx_sdl_display_pixel_height(SDL_Window* window);
int psx_resolve_internal_scale_ss_cap(int request, int ref_lines, int display_lines, int cap, int ss_milli,
                                      int match_cap);
void apply_internal_resolution(int display_lines);
int video_resolution_apply_live(int resolution, int dynres, int ss_milli);
// Start-up: the title's pair (the resolution and dynamic-resolution flag
// filled so far) is kept, then the built-in internal-resolution mod's
// request is taken: none or "default" keeps the pair, another value v
// gives v, with dynamic resolution exactly for auto (-2).
void host_resolution_request_at_start();
// The resolution applier of the mod runtime: the same request applied
// live; 0 during a match, when the renderer cannot change live, or when
// the change needs a relaunch.
int host_resolution_apply_live();
void psx_video_current(PsxHostVideoSettings* out);
int psx_video_apply_live(const PsxHostVideoSettings* s);
// The settings latched by the first psx_video_current of the process (the
// values the program started with); the current ones until then.
void psx_video_boot(PsxHostVideoSettings* out);
void psx_video_resolution_applied(int* ir, int* ss, int* live_capable, int* live_failed);
void psx_video_resolution_info(int* effective, int* ref_lines, int* requested_scale, int* hidpi, int* win_w,
                               int* win_h, int* px_w, int* px_h);
// Reads PSX_INTERNAL_RESOLUTION, PSX_SUPERSAMPLE and PSX_DYNRES.
void host_video_read_environment();

// A match's GPU: the software rasterizer's VRAM at native scale is the
// authority every peer hashes. With OpenGL running it only presents (dual
// raster, software at 1x beside it, until the process ends); a Vulkan run
// reads its VRAM back and shuts the Vulkan renderer down for the match;
// otherwise the software renderer presents at scale 1. The first call
// switches; later ones repair what changed since. Once locked, the mode
// stays for the rest of the process.
void psx_frontend_netplay_force_sw_gpu();
// Tests: whether the netplay GPU mode is locked and OpenGL presents it.
int psx_frontend_netplay_sw_gpu_locked(int* gl_present);

// Display aspect and window mode.
extern int g_video_aspect_num, g_video_aspect_den;
extern bool g_ws_adaptive_view;
extern int g_ws_adaptive_max_num, g_ws_adaptive_max_den;
extern int g_ws_native_wide;
// The title's HUD anchor address and HUD sprite flag, pushed with every
// widescreen configuration.
extern uint32_t g_ws_anchor_addr;
extern int g_ws_hud_sprite;
extern int g_ws_projection_mode;
extern double g_fov_scale;
// The title's [netplay] local viewport: on ("vertical_split"), drawn by the
// projection renderer (else native wide), and its aspect code (1 "16:9",
// 2 "21:9", 3 "adaptive", 4 "fixed", 0 none).
extern int g_netplay_local_viewport, g_netplay_local_viewport_projection, g_netplay_local_viewport_aspect;
void refresh_widescreen_projection();
// At a match start (on) or end: the engine's local viewport and its aspect.
void apply_netplay_local_viewport_aspect(int on);
int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den);
int psx_mod_set_adaptive_display_aspect(unsigned max_num, unsigned max_den);
int psx_debug_display_aspect(unsigned num, unsigned den, int adaptive);
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide();
int psx_window_fullscreen_set(SDL_Window* window, int mode);
int host_window_fullscreen_mode();
int psx_debug_window_size(int w, int h);
// Logical size of the software presenter for the current aspect and scale.
void host_apply_logical_presentation();

// Host look: CRT screen kind, scanlines, filters, enhanced audio, rewind.
extern int g_title_look[7];
extern int g_video_screen, g_video_scanlines, g_video_texfilter, g_video_fmv_filter, g_audio_spu_hq;
extern double g_video_scanline_strength;
extern int g_rewind_enabled, g_rewind_depth, g_rewind_interval, g_mod_texfilter;
// The look when play starts: the title's merged with the requested groups
// of the built-in look mods, enhanced audio and rewind, and the line that
// names the requested groups.
void session_host_look();
// The live applier of the mod runtime: the same merge without audio and
// rewind, handed to the renderers.
void host_look_apply_live();
void psx_video_set_scanlines(int on, double strength);
// Hands the screen kind's colour table to the OpenGL presenter, which maps
// the console's pictures through it (at any internal scale).
void host_screen_colours_to_renderer();
int psx_video_get_scanlines(double* strength);
void psx_mod_set_texture_filter(int f);
int psx_mod_set_bezel_artwork(const char* path);
