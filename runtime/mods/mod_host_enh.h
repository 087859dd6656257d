// Host-enhancement requests: what the built-in host mods of the committed
// plan ask of the host's video, look, audio and rewind, read from their
// options, and the appliers the host registers to take a live change of
// them. Also the internal resolution any mod may ask for in display lines.
// Main and emulation thread (one at a time: start-up, then the in-game
// menu's live option changes).
#pragma once
#include <cstdint>

// The record the host reads. A group's fields count only with its flag
// set; inside a requested group -1 keeps the title's value.
struct PsxHostEnhRequests {
  int32_t resolution_requested;
  int32_t resolution;  // a resolution value: 0 the title's default, -2 auto, else as psx_ir_parse gives
  int32_t crt_requested;
  int32_t crt_screen;             // screen kind 0..3
  int32_t crt_scanlines;          // 0 off, 1 on
  int32_t crt_scanline_strength;  // percent 0..100
  int32_t image_requested;
  int32_t image_smoothing;        // 0 off, 1 on
  int32_t image_texture_filter;   // 0..2
  int32_t image_movie_filter;     // 0..3
  int32_t audio_requested;
  int32_t rewind_requested;
  int32_t rewind_depth;
  int32_t rewind_interval;
};
// Copies the record (null is ignored).
void psx_host_enh_requests(PsxHostEnhRequests* out);
// The functions run when a built-in option changes live: the resolution
// applier for the internal-resolution mod (1 when applied live), the live
// applier for the look mods. Null unregisters.
void psx_host_enh_set_resolution_applier(int (*fn)());
void psx_host_enh_set_live_applier(void (*fn)());

// The record from the committed plan's built-in mods and their live option
// values ("psx.enhancement.internal-resolution", "crt-filter",
// "image-filtering", "enhanced-audio" and "rewind"); nothing requested
// without a plan. The commit calls it, as start-up reads the record before
// any plugin is activated.
void mod_host_enh_refresh();
// A built-in option changed live: the record is read again and the
// matching applier runs (0 without one).
int mod_host_enh_apply_resolution();
void mod_host_enh_apply_look();

// The internal resolution a mod asks for, in display lines: 0 (none) or 120
// to 8192. 1 when taken (printed), 0 when refused (printed, nothing
// changed). The request goes at every session start.
int psx_mod_set_internal_resolution(uint32_t lines);
int psx_mod_internal_resolution_request();
void mod_internal_resolution_session_start();
